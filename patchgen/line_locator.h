#ifndef ZURERUZ_PATCHGEN_LINE_LOCATOR_H_
#define ZURERUZ_PATCHGEN_LINE_LOCATOR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "patchgen/table_location.h"

namespace patchgen {

// The line of a file that holds a byte offset, as an editor counts lines.
struct LineAt {
  uint64_t number = 0;    // 1 + the LF bytes before the offset
  bool is_empty = false;  // the line holds nothing but its line end (LF, CR LF or none)
};

// Counts the LF bytes of the regular file `path` before `offset` (an offset
// past the end counts the whole file). A lone CR ends no line. Empty when the
// file cannot be opened or read or is not a regular file. Meant for the cold
// path of an error: it reads the file from its start.
std::optional<LineAt> FindLineAt(const std::string& path, uint64_t offset);

// The location of a field that starts at `offset` in the table `path`, with
// the line worked out by FindLineAt (line 0 when it cannot be).
TableLocation LocateField(TableLocation::Table table, const std::string& path, uint64_t offset,
                          TableLocation::Field field, int32_t value_column = 0,
                          std::optional<int32_t> record_id = std::nullopt);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_LINE_LOCATOR_H_
