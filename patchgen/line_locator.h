#ifndef ZURERUZ_PATCHGEN_LINE_LOCATOR_H_
#define ZURERUZ_PATCHGEN_LINE_LOCATOR_H_

#include <cstdint>
#include <optional>

#include "patchgen/table_file.h"
#include "patchgen/table_location.h"

namespace patchgen {

// The line of a table that holds a byte offset, as an editor counts lines.
struct LineAt {
  uint64_t number = 0;    // 1 + the LF bytes before the offset
  uint64_t start = 0;     // offset of the line's first byte
  bool is_empty = false;  // the line holds nothing but CRs before its LF or the file's end
};

// Counts the LF bytes of the open `table` before `offset` (an offset past the
// end counts the whole file), reading through the table's own descriptor, so
// that it counts the file that was read even if its name now leads elsewhere.
// A lone CR ends no line. Empty when the file cannot be read. Meant for the
// cold path of an error: it reads the file from its start.
std::optional<LineAt> FindLineAt(const TableFile& table, uint64_t offset);

// The location of a field on the line of `table` that holds `offset`, with
// the line worked out by FindLineAt (line 0 when it cannot be).
TableLocation LocateField(TableLocation::Table which, const TableFile& table, uint64_t offset,
                          TableLocation::Field field, int32_t value_column = 0,
                          std::optional<int32_t> record_id = std::nullopt);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_LINE_LOCATOR_H_
