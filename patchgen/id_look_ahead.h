#ifndef ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
#define ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_

#include <cstdint>

#include "patchgen/table_file.h"

namespace patchgen {

// The ids of the next `count` lines from `table`'s position on, as far as
// they are plain decimals followed by a comma and already in the table's
// buffer; returns how many were found. Reads nothing from the file and does
// not move the table: for fetching the lines' old lines early.
int LookAheadIds(const TableFile& table, int32_t* ids, int count);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
