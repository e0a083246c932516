#ifndef ZURERUZ_PATCHGEN_RECORD_LOOKUP_H_
#define ZURERUZ_PATCHGEN_RECORD_LOOKUP_H_

#include <cstdint>
#include <optional>
#include <string>

#include "patchgen/old_table_index.h"
#include "patchgen/table_file.h"

namespace patchgen {

// A table's records by id, as a run's search from the top of the old table
// finds them: the first line with the id. Built on the old-table index in its
// full form (one read of the table; 16 to 64 bytes a record); lines are read
// from the file when asked for.
class RecordLookup {
 public:
  // Opens the table (FileError as for any table) as the old table, reads its
  // column count (ConversionError, located, when it is not valid) and builds
  // the index.
  explicit RecordLookup(std::string table_path);

  int32_t column_count() const { return column_count_; }
  const TableFile& table() const { return table_; }

  // The first line with `id`, without its line end and read by the table's
  // rules (CRs dropped, 0x1A ends the text), or nullopt when the table has
  // none. A line whose id is not a valid literal ends a search from the top,
  // as it ends a run: when it comes before any line with `id`, this throws
  // its ConversionError, located.
  std::optional<std::string> Line(int32_t id);
  // The value of value column `column` (1-based) of that line, converted as
  // a run converts it; nullopt when the table has no such record. Throws
  // ConversionError, located, for a field that is not a valid literal (a
  // missing field is the empty text).
  std::optional<int32_t> Value(int32_t id, int32_t column);
  // Where the first line with `id` starts in the file.
  std::optional<uint64_t> Offset(int32_t id);

 private:
  std::optional<OldTableIndex::IndexedLine> Find(int32_t id);

  TableFile table_;
  int32_t column_count_ = 0;
  OldTableIndex index_;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_RECORD_LOOKUP_H_
