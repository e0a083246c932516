#ifndef ZURERUZ_PATCHGEN_ERROR_LOCATOR_H_
#define ZURERUZ_PATCHGEN_ERROR_LOCATOR_H_

#include <cstdint>

#include "patchgen/errors.h"
#include "patchgen/table_file.h"

namespace patchgen {

// Where bad data in a table stands, worked out once a ConversionError has
// been raised, so that reading pays nothing for it.

// Sets the location of an error in the new table's column count: line 2.
void LocateColumnCountError(ConversionError& error, const TableFile& new_table);

// Sets the location of `error`, raised while a record was processed: its new
// line is the one read last from `new_table`, its old line (if it has one) the
// one read last from `old_table` (null without an old table). The lines are
// read again through the open tables and converted in the order processing
// converts them; the first field that fails with the error's text is the
// location. Leaves the error as it is when none does (the file changed).
void LocateRecordError(ConversionError& error, const TableFile* old_table,
                       const TableFile& new_table, int32_t column_count);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ERROR_LOCATOR_H_
