#ifndef ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
#define ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "patchgen/table_file.h"

namespace patchgen {

// Where a line lies in a table: [offset, next_offset) holds the line and its
// line end.
struct LineSpan {
  uint64_t offset = 0;
  uint64_t next_offset = 0;
};

// The record ids of an old table mapped to their lines, so that a search from
// the top of the table becomes one lookup. Records are indexed in file order
// up to the first record whose id is not a valid literal: a search from the
// top finds an id only before that record and fails on it otherwise. Holds
// ids and offsets, never line text.
class OldTableIndex {
 public:
  // Reads `table` from its first record to its end; leaves its position
  // undefined.
  void Build(TableFile& table);

  // The first line whose id is `id`, when it lies before the first invalid id.
  const LineSpan* Find(int32_t id) const;

  // The first line whose id is not a valid literal, if any.
  const std::optional<LineSpan>& first_invalid() const { return first_invalid_; }

 private:
  struct Slot {
    int32_t id = 0;
    bool used = false;
    LineSpan line;
  };
  // Adds `id` unless it is already there: the first occurrence wins.
  void Insert(int32_t id, const LineSpan& line);
  size_t SlotOf(int32_t id) const;
  void Grow();

  std::vector<Slot> slots_;
  size_t size_ = 0;
  std::optional<LineSpan> first_invalid_;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
