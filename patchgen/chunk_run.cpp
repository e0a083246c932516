#include "patchgen/chunk_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "patchgen/assumed_rising_ids.h"
#include "patchgen/table_halves.h"

namespace patchgen {
namespace {

// The chunks of one run and the turn in which their lines go to the patch.
//
// Each thread takes the next chunk not taken, processes it into its own
// buffer and waits for the chunks before it to be written; then writes its
// own. A thread holds one chunk at a time and takes them in rising order, so
// the chunk whose turn it is always comes. Against one part, and against two
// halves whose second half's lines go to a temporary file that is copied to
// the patch at the end, this writes every line once.
class ChunkRun {
 public:
  ChunkRun(const ChunkRunOldTable* old, const TableFile& new_table, PatchWriter& patch,
           const MatchContext& context, uint64_t chunk_bytes,
           const std::function<void(uint64_t done, uint64_t total)>& progress)
      : old_(old),
        patch_(patch),
        context_(context),
        progress_(progress),
        total_(new_table.size()),
        first_(new_table.Position()),
        old_first_(old != nullptr ? old->start : 0),
        chunk_bytes_(chunk_bytes),
        chunks_(first_ < total_ ? (total_ - first_ + chunk_bytes - 1) / chunk_bytes : 1) {
    written_end_ = first_;
    last_end_ = first_;
    last_old_end_ = old_first_;
  }

  size_t chunks() const { return chunks_; }

  // Processes chunks, reading them from `table` and `old_table` (tables of
  // the thread's own; `old_table` null without an old table), until none is
  // left or the run stops. Never throws: what fails is left to the run in
  // one part that follows.
  //
  // Chunk k covers the lines that start from chunk_bytes_ * k bytes into the
  // records to before chunk_bytes_ * (k + 1): a run stops at the first line
  // that starts at or after its stop, which is where the next chunk's thread
  // finds its first line. Each thread finds its own chunk's first line and
  // old place, so no thread waits for all of them to be found (no old table,
  // 1M x 150: the second thread starts 4-5 ms after the program instead of
  // 16-25 ms).
  void Work(TableFile& table, TableFile* old_table, bool report) {
    PatchWriter lines;
    lines.KeepInMemory();
    FindOldStart find_old_start;
    if (old_table != nullptr) find_old_start = old_->old_start_finder(*old_table);
    // Where this thread's last chunk ended in both tables: the old places
    // are looked for from there.
    uint64_t known_end = first_;
    uint64_t known_old_end = old_first_;
    for (;;) {
      const size_t chunk = next_chunk_.fetch_add(1);
      if (chunk >= chunks() || stop_.load()) return;
      bool done = false;
      std::optional<uint64_t> start;
      std::optional<uint64_t> old_start;
      Chunk result;
      // Processes the chunk with the old table at `old_place` into `lines`
      // and notes where it ended; false when it failed. A RisingIdsNotMet
      // ends the whole run, and `ended` with it.
      bool ended = false;
      const auto process = [&](uint64_t old_place) {
        try {
          result =
              Process(table, old_table, &find_old_start, lines, chunk, *start, old_place, report);
        } catch (const RisingIdsNotMet&) {
          EndWith(std::current_exception());
          ended = true;
          return false;
        } catch (...) {
          return false;
        }
        known_end = result.end;
        known_old_end = result.old_end;
        return true;
      };
      try {
        start = chunk == 0 ? std::optional<uint64_t>(first_)
                           : LineStartAtOrAfter(table, first_ + chunk * chunk_bytes_, total_);
        if (start && old_table != nullptr) {
          old_start = chunk == 0 ? std::optional<uint64_t>(old_first_)
                                 : find_old_start(table, *start, known_end, known_old_end);
          if (chunk > 0) {
            PassLackingRecords(table, *old_table, find_old_start, known_end, known_old_end, *start,
                               old_start);
          }
        }
        if (start && (old_table == nullptr || old_start)) done = process(old_start.value_or(0));
      } catch (...) {
      }
      if (ended) return;
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return turn_ == chunk || resume_at_; });
      if (resume_at_) return;
      const bool old_start_wrong = old_table != nullptr && old_start != last_old_end_;
      if (!start || last_end_ != *start || (!done && !old_start_wrong)) {
        // This chunk failed, its first line was not found, or the table
        // ended in the chunk before (a chunk after it reads lines past its
        // end): the rest is done in one part.
        StopAt(last_end_, last_old_end_);
        return;
      }
      if (old_start_wrong) {
        // The old table's place was guessed wrong: the chunk is done again
        // from where the chunk before ended, while its turn waits.
        const uint64_t old_place = last_old_end_;
        lock.unlock();
        done = process(old_place);
        if (ended) return;
        lock.lock();
        if (!done) {
          StopAt(last_end_, last_old_end_);
          return;
        }
      }
      lock.unlock();
      try {
        patch_.Append(lines.written());
      } catch (...) {
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
        StopAt(result.end, result.old_end);
        return;
      }
      lock.lock();
      counts_.Add(result.counts);
      if (old_ != nullptr && old_->seen != nullptr) {
        old_->seen->assumed_rising_ids |= result.assumed_rising_ids;
        old_->seen->seen.Join(result.seen);
      }
      last_end_ = result.end;
      last_old_end_ = result.old_end;
      written_end_ = std::min(result.end, total_);
      ++turn_;
      turn_changed_.notify_all();
      lock.unlock();
      if (report) Report();
    }
  }

  void Report() {
    if (progress_) progress_(written_end_.load(), total_);
  }

  // Where the run in one part must resume in both tables, when it must.
  struct Resume {
    uint64_t new_offset;
    uint64_t old_offset;
  };

  // After both threads are done: what was written, and where the run in one
  // part must resume, if anywhere. Rethrows an error of writing the patch
  // and a RisingIdsNotMet.
  std::optional<Resume> Finish(MatchCounts& counts) {
    if (failure_) std::rethrow_exception(failure_);
    counts.Add(counts_);
    if (!resume_at_ && turn_ < chunks()) StopAt(last_end_, last_old_end_);
    return resume_at_;
  }

 private:
  // What a chunk's work ended with.
  struct Chunk {
    uint64_t end = 0;
    uint64_t old_end = 0;
    MatchCounts counts;
    // What the matcher read and assumed, when it took the old ids to rise.
    bool assumed_rising_ids = false;
    OldTableIndex::SeenRecords seen;
  };

  // Ends the run with `failure`, which Finish throws.
  void EndWith(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
    StopAt(last_end_, last_old_end_);
  }

  // While the matchers take the old ids to rise, a chunk after the first
  // starts at the first of kMaxPassedLines lines from its share of the bytes
  // on that follows a record the old table has (as `find_old_start` tells;
  // at the first line when none does). Its matcher then starts where a run in
  // one part stands after that record's old line, and settles its first
  // searches as that run does without the index, noting the old lines from
  // where the chunk before stopped noting them. After a record the old table
  // lacks, that run has gone back to the old table's top, from which a
  // matcher of its own finds the next record only with the index, whose
  // build reads the whole old table again (every cell changed, in order,
  // against chunks that build it: 0.98x the instructions at 100k x 150, 0.89x
  // the user and 0.86x-0.95x the processor time at 1M x 150).
  // `line` and `old_place`: the first line at or after the share and the
  // place find_old_start gave for it; both move to the chunk's first line.
  void PassLackingRecords(const TableFile& table, const TableFile& old_table,
                          const FindOldStart& find_old_start, uint64_t known_end,
                          uint64_t known_old_end, uint64_t& line,
                          std::optional<uint64_t>& old_place) const {
    constexpr int kMaxPassedLines = 16;
    if (!context_.assume_rising_ids) return;
    const uint64_t top = old_table.records_offset();
    uint64_t next = line;
    std::optional<uint64_t> next_old = old_place;
    for (int passed = 1; passed < kMaxPassedLines && next_old == top; ++passed) {
      const std::optional<uint64_t> after = LineStartAtOrAfter(table, next + 1, total_);
      if (!after) return;
      next = *after;
      next_old = find_old_start(table, next, known_end, known_old_end);
    }
    if (next_old == top) return;
    line = next;
    old_place = next_old;
  }

  // Processes the chunk from `start` in the new table and `old_start` in the
  // old one (if any) into `lines`; past its share of the bytes up to where
  // the next chunk starts (PassLackingRecords).
  Chunk Process(TableFile& table, TableFile* old_table, const FindOldStart* find_old_start,
                PatchWriter& lines, size_t chunk, uint64_t start, uint64_t old_start, bool report) {
    lines.ClearWritten();
    const uint64_t stop = chunk + 1 == chunks() ? UINT64_MAX : first_ + (chunk + 1) * chunk_bytes_;
    table.Seek(start, chunk_bytes_);
    if (old_table != nullptr) old_table->Seek(old_start, chunk_bytes_);
    RecordMatcher matcher(old_table, table, lines, context_);
    const auto progress = [&](uint64_t) {
      if (report) Report();
    };
    matcher.Run(stop, progress, &stop_);
    if (context_.assume_rising_ids && old_table != nullptr && stop != UINT64_MAX &&
        table.Position() >= stop && !table.AtEnd() &&
        matcher.OldPosition() == old_table->records_offset()) {
      uint64_t next = table.Position();
      std::optional<uint64_t> next_old = (*find_old_start)(table, next, start, old_start);
      PassLackingRecords(table, *old_table, *find_old_start, start, old_start, next, next_old);
      matcher.Run(next, progress, &stop_);
    }
    Chunk result;
    result.end = table.Position();
    result.old_end = old_table != nullptr ? matcher.OldPosition() : 0;
    result.counts = matcher.counts();
    if (context_.assume_rising_ids) {
      result.assumed_rising_ids = matcher.assumed_rising_ids();
      result.seen = matcher.seen();
    }
    return result;
  }

  // With mutex_ held.
  void StopAt(uint64_t new_offset, uint64_t old_offset) {
    resume_at_ = Resume{new_offset, old_offset};
    stop_ = true;
    turn_changed_.notify_all();
  }

  const ChunkRunOldTable* const old_;
  PatchWriter& patch_;
  const MatchContext& context_;
  const std::function<void(uint64_t, uint64_t)>& progress_;
  const uint64_t total_;
  const uint64_t first_;      // where the first chunk starts
  const uint64_t old_first_;  // where the old table stands at the first chunk
  const uint64_t chunk_bytes_;
  const size_t chunks_;
  std::atomic<size_t> next_chunk_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_end_{0};

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  size_t turn_ = 0;                  // the chunk whose lines go next
  uint64_t last_end_ = 0;            // where the chunks written ended
  uint64_t last_old_end_ = 0;        // where they left the old table
  std::optional<Resume> resume_at_;  // set when the run stops
  std::exception_ptr failure_;       // of writing the patch, or a RisingIdsNotMet
  MatchCounts counts_;
};

}  // namespace

bool RunInChunks(const ChunkRunOldTable* old, TableFile& new_table, PatchWriter& patch,
                 const MatchContext& context, uint64_t chunk_bytes,
                 const std::function<void(uint64_t done, uint64_t total)>& progress,
                 MatchCounts& counts) {
  ChunkRun run(old, new_table, patch, context, chunk_bytes, progress);
  if (run.chunks() < 2) return false;
  TableFile table;
  table.OpenDuplicate(new_table);
  // Each thread reads the old table through a duplicate of its own.
  TableFile old_own;
  TableFile old_helper;
  if (old != nullptr) {
    old_own.OpenDuplicate(old->table);
    old_helper.OpenDuplicate(old->table);
  }
  TableFile* const old_for_own = old != nullptr ? &old_own : nullptr;
  TableFile* const old_for_helper = old != nullptr ? &old_helper : nullptr;
  HalfReader helper;
  if (!helper.Start(new_table, [&](TableFile& own) { run.Work(own, old_for_helper, false); })) {
    return false;
  }
  run.Work(table, old_for_own, true);
  helper.Wait([&] { run.Report(); });
  const std::optional<ChunkRun::Resume> resume = run.Finish(counts);
  if (resume) {
    new_table.Seek(resume->new_offset, 0);
    TableFile* old_table = nullptr;
    if (old != nullptr) {
      old_table = &old->table;
      old_table->Seek(resume->old_offset, 0);
    }
    RecordMatcher matcher(old_table, new_table, patch, context);
    matcher.Run(
        UINT64_MAX,
        [&](uint64_t at) {
          if (progress) progress(at, new_table.size());
        },
        nullptr);
    counts.Add(matcher.counts());
    if (old != nullptr && old->seen != nullptr) {
      old->seen->assumed_rising_ids |= matcher.assumed_rising_ids();
      old->seen->seen.Join(matcher.seen());
    }
  }
  return true;
}

}  // namespace patchgen
