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
  // A pair of tables whose ids rise is processed in one part for the first
  // sixteenth of the new table's records (at least one record, at most
  // `sample_bytes`), then in chunks when that made at least
  // `chunks_from_patch_bytes_per_byte` bytes of patch per byte of the new
  // table, else in two halves.
  uint64_t sample_bytes = uint64_t{1} << 20;
  // Chunks against two halves at 1M records of 150 values in one order, by
  // the patch bytes per byte that the sample made, in the wall time on a
  // machine busy elsewhere: 0.09 (2% of cells changed) 1.04x and 1.26x; 0.25
  // (10%) 0.99x; 0.44 (20%) 0.94x and 1.01x; 1.96 (every cell) 0.77x and
  // 0.68x.
  double chunks_from_patch_bytes_per_byte = 0.5;
  // The second part's patch goes to a temporary file in this file's folder;
  // when empty, in $TMPDIR (or /tmp).
  std::string temporary_near;
  // Called now and then with the bytes of the new table processed and its
  // size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// How a run processed the records.
enum class RunForm {
  kOnePart,
  kTwoHalves,  // the second half's patch appended from a temporary file
  kChunks,     // ordered chunks on two threads
};

// Processes the records of the new table, from its first on, into `patch`.
// Without two cores or for a small new table, in one part. Without an old
// table, in chunks on two threads (ListInChunks). With an old table, when the
// ids of both tables rise where sampled, the first records (sample_bytes) in
// one part, then the rest in chunks on two threads (CompareInChunks) when
// they made a large patch (chunks_from_patch_bytes_per_byte); otherwise in
// two parts at once, the second on a thread of its own writing to a temporary
// file that is appended when both are done. The patch is the same either
// way. When no thread or temporary file can be had, the second part fails,
// or the first part does not end where the second started, the first part
// goes on alone. A run that took the old ids to rise
// (MatchContext::assume_rising_ids) checks that they do at its end, and
// throws RisingIdsNotMet when they do not. Adds what was done to `counts`.
RunForm RunRecords(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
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
