#ifndef ZURERUZ_PATCHGEN_TWO_PART_RUN_H_
#define ZURERUZ_PATCHGEN_TWO_PART_RUN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/table_file.h"

namespace patchgen {

// How the records of a run are processed.
struct RecordRunOptions {
  // New tables at least this large are processed in two parts at once.
  uint64_t split_bytes = UINT64_MAX;
  // The second part's patch goes to a temporary file in this file's folder;
  // when empty, in $TMPDIR (or /tmp).
  std::string temporary_near;
  // Called now and then with the bytes of the new table processed and its
  // size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Processes the records of the new table, from its first on, into `patch`:
// in one part; for a large new table without an old table and two cores, in
// chunks on two threads (ListInChunks); or, for a large new table with an
// old table and two cores, in two parts at once, the second on a thread of its own writing to a
// temporary file that is appended when both are done. The patch is the same either way. When no
// thread or temporary file can be had, the second part fails, or the first part does not end where
// the second started, the first part goes on alone. A run that took the old ids to rise
// (MatchContext::assume_rising_ids) checks that they do at its end, and throws RisingIdsNotMet
// when they do not. Adds what was done to `counts`; returns the number of parts.
uint32_t RunRecords(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
                    const MatchContext& context, const RecordRunOptions& options,
                    MatchCounts& counts);

// The progress of a run in two parts: the first part's bytes and, while it
// counts, the second part's.
class TwoPartProgress {
 public:
  // `second_start`: where the second part starts in the new table.
  TwoPartProgress(uint64_t second_start, uint64_t total)
      : second_start_(second_start), total_(total), second_at_(second_start) {}

  // Where the parts are in the new table; SecondAt may be called from
  // another thread.
  void FirstAt(uint64_t position) { first_at_ = position; }
  void SecondAt(uint64_t position) { second_at_ = position; }
  // The second part's work is dropped: the first part does it again.
  void DropSecond() { second_counts_ = false; }

  // Bytes of the new table processed, at most the total.
  uint64_t done() const;

 private:
  uint64_t second_start_;
  uint64_t total_;
  uint64_t first_at_ = 0;
  std::atomic<uint64_t> second_at_;
  bool second_counts_ = true;
};

// For tests: makes the second part's temporary file one where every write
// fails, as on a full disk.
void SecondPartWritesFailForTesting(bool fail);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_TWO_PART_RUN_H_
