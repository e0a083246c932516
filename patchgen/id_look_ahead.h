#ifndef ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
#define ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_

#include <cstddef>
#include <cstdint>

#include "patchgen/table_file.h"

namespace patchgen {

// The ids of the lines that follow in a table's buffer, read without moving
// the table, so that their old lines can be fetched early.
class IdLookAhead {
 public:
  // `remember`: keep what was learnt of the lines looked at, so that looking
  // again from the next line scans each line once.
  explicit IdLookAhead(bool remember = true) : remember_(remember) {}

  // The ids of the next `count` lines from `table`'s position on, as far as
  // they are plain decimals followed by a comma and already in the buffer;
  // returns how many were found. Reads nothing from the file.
  int NextIds(const TableFile& table, int32_t* ids, int count);

 private:
  // Lines looked at before: file offsets of a line and the next, and the
  // line's id.
  struct SeenLine {
    uint64_t offset = UINT64_MAX;
    uint64_t next = 0;
    int32_t id = 0;
  };
  bool remember_;
  SeenLine seen_[4];
  size_t next_seen_ = 0;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ID_LOOK_AHEAD_H_
