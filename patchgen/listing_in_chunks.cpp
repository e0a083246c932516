#include "patchgen/listing_in_chunks.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "patchgen/table_halves.h"

namespace patchgen {
namespace {

// The chunks of one run and the turn in which their lines go to the patch.
//
// Each thread takes the next chunk not taken and processes it into the slot
// of that chunk (chunk k has slot k % kSlots, free once chunk k - kSlots is
// in the patch); then, unless the other thread is writing, it writes every
// processed chunk whose turn it is. So a thread whose chunk is done goes on
// to the next one instead of waiting for the chunks before it, and waits
// only when that chunk's slot is taken and the chunk in turn is being
// processed or written by the other thread. Chunks are taken in rising
// order, so the chunk in turn is always processed. Against one part, and
// against two halves whose second half's lines go to a temporary file that
// is copied to the patch at the end, this writes every line once.
class ChunkRun {
 public:
  ChunkRun(TableFile& new_table, PatchWriter& patch, const MatchContext& context,
           uint64_t chunk_bytes, const std::function<void(uint64_t done, uint64_t total)>& progress)
      : patch_(patch),
        context_(context),
        progress_(progress),
        total_(new_table.size()),
        first_(new_table.Position()),
        chunk_bytes_(chunk_bytes),
        chunks_(first_ < total_ ? (total_ - first_ + chunk_bytes - 1) / chunk_bytes : 1) {
    written_end_ = first_;
    last_end_ = first_;
    for (Slot& slot : slots_) slot.lines.KeepInMemory();
  }

  size_t chunks() const { return chunks_; }

  // Processes chunks, reading them from `table` (a table of the thread's
  // own), until none is left or the run stops, and writes those in turn.
  // Never throws: what fails is left to the run in one part that follows.
  void Work(TableFile& table, bool report) {
    for (;;) {
      const size_t chunk = next_chunk_.fetch_add(1);
      if (chunk >= chunks() || stop_.load()) return;
      Slot& slot = slots_[chunk % kSlots];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (chunk >= turn_ + kSlots && !resume_at_) {
          if (!WriteInTurn(lock)) slot_freed_.wait(lock);
        }
        if (resume_at_) return;
      }
      Process(table, chunk, slot, report);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        slot.processed = true;
        WriteInTurn(lock);
        if (resume_at_) return;
      }
      if (report) Report();
    }
  }

  void Report() {
    if (progress_) progress_(written_end_.load(), total_);
  }

  // After both threads are done: what was written, and where the run in one
  // part must resume, if anywhere. Rethrows an error of writing the patch.
  std::optional<uint64_t> Finish(MatchCounts& counts) {
    if (write_error_) std::rethrow_exception(write_error_);
    counts.Add(counts_);
    if (!resume_at_ && turn_ < chunks()) resume_at_ = last_end_;
    return resume_at_;
  }

 private:
  // Chunks whose lines may be held at once (no old table, 1M x 150, on a
  // machine busy elsewhere, against chunks written by the thread that made
  // them: 1.01x the wall time with 4, 1.05x with 8, each thread asleep 1.0 s
  // of 1.4-2.0 s instead of 0.02-0.2 s).
  static constexpr size_t kSlots = 4;

  // One chunk's lines and what processing it found.
  struct Slot {
    PatchWriter lines;
    std::optional<uint64_t> start;  // where its first line starts, if found
    uint64_t end = 0;               // where its last line ends
    MatchCounts counts;
    bool done = false;       // processed to its end without an error
    bool processed = false;  // done or failed, not yet written
  };

  // Chunk k covers the lines that start from chunk_bytes_ * k bytes into the
  // records to before chunk_bytes_ * (k + 1): a run stops at the first line
  // that starts at or after its stop, which is where the next chunk's thread
  // finds its first line. Each thread finds its own chunk's first line, so
  // no thread waits for all of them to be found (no old table, 1M x 150: the
  // second thread starts 4-5 ms after the program instead of 16-25 ms).
  void Process(TableFile& table, size_t chunk, Slot& slot, bool report) {
    slot.lines.ClearWritten();
    slot.done = false;
    slot.start.reset();
    slot.end = 0;
    slot.counts = MatchCounts();
    try {
      slot.start = chunk == 0 ? std::optional<uint64_t>(first_)
                              : LineStartAtOrAfter(table, first_ + chunk * chunk_bytes_, total_);
      if (!slot.start) return;
      const uint64_t stop =
          chunk + 1 == chunks() ? UINT64_MAX : first_ + (chunk + 1) * chunk_bytes_;
      table.Seek(*slot.start, chunk_bytes_);
      RecordMatcher matcher(nullptr, table, slot.lines, context_);
      matcher.Run(
          stop,
          [&](uint64_t) {
            if (report) Report();
          },
          &stop_);
      slot.end = table.Position();
      slot.counts = matcher.counts();
      slot.done = true;
    } catch (...) {
    }
  }

  // With mutex_ held by `lock`: unless the other thread is writing, writes
  // the processed chunks in turn, unlocking while it writes. Returns whether
  // it wrote any.
  bool WriteInTurn(std::unique_lock<std::mutex>& lock) {
    if (writing_) return false;
    writing_ = true;
    bool wrote = false;
    while (!resume_at_ && turn_ < chunks() && slots_[turn_ % kSlots].processed) {
      Slot& slot = slots_[turn_ % kSlots];
      if (!slot.done || last_end_ != *slot.start) {
        // This chunk failed, its first line was not found, or the table
        // ended in the chunk before (a chunk after it reads lines past its
        // end): the rest is done in one part.
        resume_at_ = last_end_;
        Stop();
        break;
      }
      lock.unlock();
      std::exception_ptr error;
      try {
        patch_.Append(slot.lines.written());
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        write_error_ = error;
        resume_at_ = slot.end;
        Stop();
        break;
      }
      counts_.Add(slot.counts);
      last_end_ = slot.end;
      written_end_ = std::min(slot.end, total_);
      slot.processed = false;
      ++turn_;
      wrote = true;
      slot_freed_.notify_all();
    }
    writing_ = false;
    return wrote;
  }

  // With mutex_ held.
  void Stop() {
    stop_ = true;
    slot_freed_.notify_all();
  }

  PatchWriter& patch_;
  const MatchContext& context_;
  const std::function<void(uint64_t, uint64_t)>& progress_;
  const uint64_t total_;
  const uint64_t first_;  // where the first chunk starts
  const uint64_t chunk_bytes_;
  const size_t chunks_;
  std::atomic<size_t> next_chunk_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_end_{0};
  std::array<Slot, kSlots> slots_;

  std::mutex mutex_;
  std::condition_variable slot_freed_;
  size_t turn_ = 0;                    // the chunk whose lines go next
  bool writing_ = false;               // a thread is writing chunks in turn
  uint64_t last_end_ = 0;              // where the chunks written ended
  std::optional<uint64_t> resume_at_;  // set when the run stops
  std::exception_ptr write_error_;
  MatchCounts counts_;
};

}  // namespace

bool ListInChunks(TableFile& new_table, PatchWriter& patch, const MatchContext& context,
                  uint64_t chunk_bytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  MatchCounts& counts) {
  ChunkRun run(new_table, patch, context, chunk_bytes, progress);
  if (run.chunks() < 2) return false;
  TableFile table;
  table.OpenDuplicate(new_table);
  HalfReader helper;
  if (!helper.Start(new_table, [&](TableFile& own) { run.Work(own, false); })) return false;
  run.Work(table, true);
  helper.Wait([&] { run.Report(); });
  const std::optional<uint64_t> resume_at = run.Finish(counts);
  if (resume_at) {
    new_table.Seek(*resume_at, 0);
    RecordMatcher matcher(nullptr, new_table, patch, context);
    matcher.Run(
        UINT64_MAX,
        [&](uint64_t at) {
          if (progress) progress(at, new_table.size());
        },
        nullptr);
    counts.Add(matcher.counts());
  }
  return true;
}

}  // namespace patchgen
