#ifndef ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
#define ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_

#include <cstddef>
#include <cstdint>

#include "patchgen/table_file.h"

namespace patchgen {

// The ids of the next `count` lines from `table`'s position on, as far as
// they are plain decimals followed by a comma and already in the table's
// buffer; returns how many were found. Reads nothing from the file and does
// not move the table: for fetching the lines' old lines early.
int LookAheadIds(const TableFile& table, int32_t* ids, int count);

// LookAheadIds kept from one record to the next, so that each line ahead is
// parsed once however far ahead it is looked at: the ids of the lines from a
// position on, as far as they are plain decimals followed by a comma and end
// in the table's buffer.
class IdLookAhead {
 public:
  static constexpr int kCapacity = 32;

  // Forgets the lines that start before `from`, a line start at or after the
  // table's position, then parses lines after the last one kept until
  // `depth` (at most kCapacity) are kept. Returns how many were kept before
  // the parsing: those after them are new.
  int Advance(const TableFile& table, uint64_t from, int depth);
  // How many lines are kept.
  int size() const { return size_; }
  // The id of the `i`-th line kept, from the one at `from` on.
  int32_t id(int i) const { return lines_[(first_ + i) % kCapacity].id; }
  // Where the `i`-th line kept starts, and how many bytes its id and the
  // comma after it take.
  uint64_t offset(int i) const { return lines_[(first_ + i) % kCapacity].offset; }
  size_t id_bytes(int i) const { return lines_[(first_ + i) % kCapacity].id_bytes; }
  // Where the `i`-th line kept is held, from 0 to kCapacity - 1, the same as
  // long as it is kept: for the caller's own notes on the line.
  int slot(int i) const { return (first_ + i) % kCapacity; }
  // A count of the caller's own for the `i`-th line kept, 0 when the line is
  // first kept (such as whether its notes are made).
  uint8_t& steps(int i) { return lines_[slot(i)].steps; }

 private:
  struct Line {
    int32_t id;
    uint8_t steps;
    uint8_t id_bytes;
    uint64_t offset;
  };
  Line lines_[kCapacity] = {};
  int first_ = 0;
  int size_ = 0;
  uint64_t next_offset_ = 0;  // where the line after the last kept one starts
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
