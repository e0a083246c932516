#include "patchgen/listing_in_chunks.h"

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
// Each thread takes the next chunk not taken, processes it into its own
// buffer and waits for the chunks before it to be written; then writes its
// own. A thread holds one chunk at a time and takes them in rising order, so
// the chunk whose turn it is always comes. Against one part, and against two
// halves whose second half's lines go to a temporary file that is copied to
// the patch at the end, this writes every line once.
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
  }

  size_t chunks() const { return chunks_; }

  // Processes chunks, reading them from `table` (a table of the thread's
  // own), until none is left or the run stops. Never throws: what fails is
  // left to the run in one part that follows.
  //
  // Chunk k covers the lines that start from chunk_bytes_ * k bytes into the
  // records to before chunk_bytes_ * (k + 1): a run stops at the first line
  // that starts at or after its stop, which is where the next chunk's thread
  // finds its first line. Each thread finds its own chunk's first line, so
  // no thread waits for all of them to be found (no old table, 1M x 150: the
  // second thread starts 4-5 ms after the program instead of 16-25 ms).
  void Work(TableFile& table, bool report) {
    PatchWriter lines;
    lines.KeepInMemory();
    for (;;) {
      const size_t chunk = next_chunk_.fetch_add(1);
      if (chunk >= chunks() || stop_.load()) return;
      lines.ClearWritten();
      bool done = false;
      std::optional<uint64_t> start;
      uint64_t end = 0;
      MatchCounts counts;
      try {
        start = chunk == 0 ? std::optional<uint64_t>(first_)
                           : LineStartAtOrAfter(table, first_ + chunk * chunk_bytes_, total_);
        if (start) {
          const uint64_t stop =
              chunk + 1 == chunks() ? UINT64_MAX : first_ + (chunk + 1) * chunk_bytes_;
          table.Seek(*start, chunk_bytes_);
          RecordMatcher matcher(nullptr, table, lines, context_);
          matcher.Run(
              stop,
              [&](uint64_t) {
                if (report) Report();
              },
              &stop_);
          end = table.Position();
          counts = matcher.counts();
          done = true;
        }
      } catch (...) {
      }
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return turn_ == chunk || resume_at_; });
      if (resume_at_) return;
      if (!done || last_end_ != *start) {
        // This chunk failed, its first line was not found, or the table
        // ended in the chunk before (a chunk after it reads lines past its
        // end): the rest is done in one part.
        resume_at_ = last_end_;
        Stop();
        return;
      }
      lock.unlock();
      try {
        patch_.Append(lines.written());
      } catch (...) {
        lock.lock();
        write_error_ = std::current_exception();
        resume_at_ = end;
        Stop();
        return;
      }
      lock.lock();
      counts_.Add(counts);
      last_end_ = end;
      written_end_ = std::min(end, total_);
      ++turn_;
      turn_changed_.notify_all();
      lock.unlock();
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
  // With mutex_ held.
  void Stop() {
    stop_ = true;
    turn_changed_.notify_all();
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

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  size_t turn_ = 0;                    // the chunk whose lines go next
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
