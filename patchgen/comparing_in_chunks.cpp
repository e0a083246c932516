#include "patchgen/comparing_in_chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/pop_field.h"
#include "patchgen/table_halves.h"

namespace patchgen {
namespace {

// A whole line of a table with a plain id: where it starts and ends (after
// its LF).
struct IdLine {
  uint64_t start;
  uint64_t end;
  int32_t id;
};

// The id of a line's first field when it is a plain decimal ended by a comma
// or the line end; `line` holds the line from its start, with its LF if the
// line ends there.
std::optional<int32_t> PlainId(std::string_view line) {
  int32_t id = 0;
  if (ParsePlainField(line, id) == nullptr) return std::nullopt;
  return id;
}

// Finds where the old table stands after the old line of a record, as a run
// in one part leaves it: after the first line with the record's id, or at
// the first record when there is none. Reads a few KiB at a time from an
// estimate on, with the steps doubling until the place is passed, then
// halving: the old ids must rise (a guess that turns out wrong is caught by
// the chunks' join check).
class OldPlaceSearch {
 public:
  explicit OldPlaceSearch(const TableFile& old_table)
      : table_(old_table), first_(old_table.records_offset()), end_(old_table.size()) {}

  // The place after the old line of `id`, looked for from `estimate` on;
  // nullopt when the ids met do not rise, a line is too long, or too many
  // reads found nothing.
  std::optional<uint64_t> PlaceAfter(int32_t id, uint64_t estimate) {
    uint64_t low = first_;  // a line start; the lines before it have lower ids
    uint64_t high = end_;   // the lines that start at or after it have higher ids
    bool low_known = false;
    bool high_known = false;
    uint64_t step = kProbeBytes;
    uint64_t at = std::clamp<uint64_t>(estimate > kProbeBytes / 2 ? estimate - kProbeBytes / 2 : 0,
                                       first_, end_);
    for (int probe = 0; probe < kMaxProbes; ++probe) {
      if (low >= high) return first_;
      const bool at_line_start = at <= low;
      if (at_line_start) at = low;
      if (!ReadLines(at, at_line_start, high)) return std::nullopt;
      if (lines_.empty()) {
        if (at_line_start) return std::nullopt;  // a line longer than a read
        at = low;
        continue;
      }
      for (size_t i = 0; i < lines_.size(); ++i) {
        const IdLine& line = lines_[i];
        if (line.id == id) return line.end;
        if (i > 0 && line.id < lines_[i - 1].id) return std::nullopt;
        // A lower id followed by a higher one: the table lacks the record.
        if (i > 0 && lines_[i - 1].id < id && id < line.id) return first_;
      }
      if (lines_.front().id > id) {
        high = lines_.front().start;
        high_known = true;
      } else {
        low = lines_.back().end;
        low_known = true;
      }
      if (low_known && high_known) {
        at = low + (high - low) / 2;
        if (high - low <= kProbeBytes) at = low;
      } else if (low_known) {
        at = low + step;
        step *= 2;
      } else {
        at = high > first_ + step ? high - step : first_;
        step *= 2;
      }
      if (at >= high) at = low + (high - low) / 2;
    }
    return std::nullopt;
  }

 private:
  static constexpr uint64_t kProbeBytes = 4096;
  static constexpr int kMaxProbes = 48;

  // Reads the whole lines that start at or after `at` (at the first line
  // start after it unless `at_line_start`) and before `high` into lines_,
  // reading more when a few KiB hold no whole line; false when one of them
  // has no plain id.
  bool ReadLines(uint64_t at, bool at_line_start, uint64_t high) {
    lines_.clear();
    const uint64_t from = at_line_start ? at : at - 1;
    for (size_t size : {size_t{kProbeBytes}, size_t{64} << 10}) {
      bytes_.resize(size);
      const size_t got = table_.ReadBytesAt(from, bytes_.data(), size);
      const char* p = bytes_.data();
      const char* const last = p + got;
      if (!at_line_start) {
        p = static_cast<const char*>(std::memchr(p, '\n', got));
        if (p == nullptr) {
          if (got < size) return true;
          continue;
        }
        ++p;
      }
      for (;;) {
        const uint64_t start = from + static_cast<uint64_t>(p - bytes_.data());
        if (start >= high) break;
        const char* const newline =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(last - p)));
        if (newline == nullptr) break;
        const std::optional<int32_t> id = PlainId({p, static_cast<size_t>(newline + 1 - p)});
        if (!id) return false;
        lines_.push_back({start, start + static_cast<uint64_t>(newline + 1 - p), *id});
        p = newline + 1;
      }
      if (!lines_.empty() || got < size) return true;
    }
    return true;
  }

  const TableFile& table_;
  const uint64_t first_;
  const uint64_t end_;
  std::string bytes_;
  std::vector<IdLine> lines_;
};

// The record before the line that starts at `start` (after the first
// record): where its line starts and its id, when it is a plain one and the
// line ends within 64 KiB.
std::optional<IdLine> LineBefore(const TableFile& table, uint64_t first, uint64_t start) {
  std::string bytes;
  for (uint64_t size : {uint64_t{4096}, uint64_t{64} << 10}) {
    const uint64_t from = start - std::min(size, start - first);
    bytes.resize(static_cast<size_t>(start - from));
    const size_t got = table.ReadBytesAt(from, bytes.data(), bytes.size());
    if (got != bytes.size() || got == 0 || bytes.back() != '\n') return std::nullopt;
    const void* newline = ::memrchr(bytes.data(), '\n', got - 1);
    if (newline == nullptr && from != first) continue;
    const size_t line_start =
        newline == nullptr
            ? 0
            : static_cast<size_t>(static_cast<const char*>(newline) + 1 - bytes.data());
    const std::optional<int32_t> id = PlainId(std::string_view(bytes).substr(line_start));
    if (!id) return std::nullopt;
    return IdLine{from + line_start, start, *id};
  }
  return std::nullopt;
}

// The chunks of one run and the turn in which their lines go to the patch.
//
// Each thread takes the next chunk not taken, processes it into its own
// buffer and waits for the chunks before it to be written; then writes its
// own. A thread holds one chunk at a time and takes them in rising order, so
// the chunk whose turn it is always comes. Against two halves whose second
// half's lines go to a temporary file that is copied to the patch at the
// end, this writes every line once.
class ChunkRun {
 public:
  ChunkRun(const TableFile& old_table, uint64_t old_start, const TableFile& new_table,
           PatchWriter& patch, const MatchContext& context, uint64_t chunk_bytes,
           const std::function<void(uint64_t done, uint64_t total)>& progress)
      : patch_(patch),
        context_(context),
        progress_(progress),
        total_(new_table.size()),
        first_(new_table.Position()),
        old_first_(old_start),
        chunk_bytes_(chunk_bytes),
        chunks_(first_ < total_ ? (total_ - first_ + chunk_bytes - 1) / chunk_bytes : 1) {
    written_end_ = first_;
    last_end_ = first_;
    last_old_end_ = old_first_;
    if (total_ > first_) {
      const uint64_t old_records = old_table.size() - std::min(old_table.size(), old_first_);
      old_bytes_per_new_ = static_cast<double>(old_records) / static_cast<double>(total_ - first_);
    }
  }

  size_t chunks() const { return chunks_; }

  // Processes chunks, reading them from `table` and `old_table` (tables of
  // the thread's own), until none is left or the run stops. Never throws: what fails is left to the
  // run in one part that follows.
  //
  // Chunk k covers the lines that start from chunk_bytes_ * k bytes into the
  // records to before chunk_bytes_ * (k + 1): a run stops at the first line
  // that starts at or after its stop, which is where the next chunk's thread
  // finds its first line. Each thread finds its own chunk's first line and
  // old place, so no thread waits for all of them to be found.
  void Work(TableFile& table, TableFile& old_table, bool report) {
    PatchWriter lines;
    lines.KeepInMemory();
    OldPlaceSearch search(old_table);
    // Where this thread's last chunk ended in both tables: the estimates of
    // the old places start from there.
    uint64_t known_end = first_;
    uint64_t known_old_end = old_first_;
    for (;;) {
      const size_t chunk = next_chunk_.fetch_add(1);
      if (chunk >= chunks() || stop_.load()) return;
      bool done = false;
      std::optional<uint64_t> start;
      std::optional<uint64_t> old_start;
      Chunk result;
      try {
        start = chunk == 0 ? std::optional<uint64_t>(first_)
                           : LineStartAtOrAfter(table, first_ + chunk * chunk_bytes_, total_);
        if (start) {
          old_start = chunk == 0 ? std::optional<uint64_t>(old_first_)
                                 : GuessOldStart(table, search, *start, known_end, known_old_end);
        }
        if (start && old_start) {
          result = Process(table, old_table, lines, chunk, *start, old_start.value_or(0), report);
          known_end = result.end;
          known_old_end = result.old_end;
          done = true;
        }
      } catch (...) {
      }
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return turn_ == chunk || resume_at_; });
      if (resume_at_) return;
      const bool old_start_wrong = old_start != last_old_end_;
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
        done = false;
        try {
          result = Process(table, old_table, lines, chunk, *start, old_place, report);
          known_end = result.end;
          known_old_end = result.old_end;
          done = true;
        } catch (...) {
        }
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
        write_error_ = std::current_exception();
        StopAt(result.end, result.old_end);
        return;
      }
      lock.lock();
      counts_.Add(result.counts);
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
  // part must resume, if anywhere. Rethrows an error of writing the patch.
  std::optional<Resume> Finish(MatchCounts& counts) {
    if (write_error_) std::rethrow_exception(write_error_);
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
  };

  // Processes the chunk from `start` in the new table and `old_start` in the
  // old one into `lines`.
  Chunk Process(TableFile& table, TableFile& old_table, PatchWriter& lines, size_t chunk,
                uint64_t start, uint64_t old_start, bool report) {
    lines.ClearWritten();
    const uint64_t stop = chunk + 1 == chunks() ? UINT64_MAX : first_ + (chunk + 1) * chunk_bytes_;
    table.Seek(start, chunk_bytes_);
    old_table.Seek(old_start, chunk_bytes_);
    RecordMatcher matcher(&old_table, table, lines, context_);
    matcher.Run(
        stop,
        [&](uint64_t) {
          if (report) Report();
        },
        &stop_);
    Chunk result;
    result.end = table.Position();
    result.old_end = matcher.OldPosition();
    result.counts = matcher.counts();
    return result;
  }

  // Where the old table stands when the chunk that starts at `start` begins,
  // as far as a short search can tell; the estimate of the place scales the
  // new table's bytes since this thread's last chunk to the old table's.
  std::optional<uint64_t> GuessOldStart(const TableFile& table, OldPlaceSearch& search,
                                        uint64_t start, uint64_t known_end,
                                        uint64_t known_old_end) const {
    const std::optional<IdLine> before = LineBefore(table, first_, start);
    if (!before) return std::nullopt;
    const double ahead = static_cast<double>(before->start) - static_cast<double>(known_end);
    const double estimate = static_cast<double>(known_old_end) + ahead * old_bytes_per_new_;
    return search.PlaceAfter(before->id, estimate > 0 ? static_cast<uint64_t>(estimate) : 0);
  }

  // With mutex_ held.
  void StopAt(uint64_t new_offset, uint64_t old_offset) {
    resume_at_ = Resume{new_offset, old_offset};
    stop_ = true;
    turn_changed_.notify_all();
  }

  PatchWriter& patch_;
  const MatchContext& context_;
  const std::function<void(uint64_t, uint64_t)>& progress_;
  const uint64_t total_;
  const uint64_t first_;      // where the first chunk starts
  const uint64_t old_first_;  // where the old table stands at the first chunk
  const uint64_t chunk_bytes_;
  const size_t chunks_;
  double old_bytes_per_new_ = 1;
  std::atomic<size_t> next_chunk_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_end_{0};

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  size_t turn_ = 0;                  // the chunk whose lines go next
  uint64_t last_end_ = 0;            // where the chunks written ended
  uint64_t last_old_end_ = 0;        // where they left the old table
  std::optional<Resume> resume_at_;  // set when the run stops
  std::exception_ptr write_error_;
  MatchCounts counts_;
};

}  // namespace

bool IdsRiseWhereSampled(const TableFile& table, uint64_t first) {
  constexpr int kSamples = 16;
  // Records added to a table in order often take ids above all others (1%
  // of the lines in the benchmark's tables): a sample that meets one of
  // them is followed by a lower id. Sixteen shuffled ids fall this few times
  // once in about 500,000 tables (Eulerian numbers).
  constexpr int kMaxFalls = 2;
  const uint64_t size = table.size();
  if (first >= size) return false;
  std::string bytes(64, '\0');
  std::optional<int32_t> previous;
  int falls = 0;
  for (int sample = 0; sample < kSamples; ++sample) {
    const uint64_t at = first + (size - first) * static_cast<uint64_t>(sample) / kSamples;
    const std::optional<uint64_t> start = LineStartAtOrAfter(table, at, size, sample == 0);
    if (!start) return false;
    const size_t got = table.ReadBytesAt(*start, bytes.data(), bytes.size());
    const std::optional<int32_t> id = PlainId({bytes.data(), got});
    if (!id) return false;
    if (previous && *id <= *previous && ++falls > kMaxFalls) return false;
    previous = id;
  }
  return true;
}

bool CompareInChunks(TableFile& old_table, uint64_t old_start, TableFile& new_table,
                     PatchWriter& patch, const MatchContext& context, uint64_t chunk_bytes,
                     const std::function<void(uint64_t done, uint64_t total)>& progress,
                     MatchCounts& counts) {
  ChunkRun run(old_table, old_start, new_table, patch, context, chunk_bytes, progress);
  if (run.chunks() < 2) return false;
  TableFile table;
  table.OpenDuplicate(new_table);
  TableFile old_own;
  TableFile old_helper;
  old_own.OpenDuplicate(old_table);
  old_helper.OpenDuplicate(old_table);
  HalfReader helper;
  if (!helper.Start(new_table, [&](TableFile& own) { run.Work(own, old_helper, false); })) {
    return false;
  }
  run.Work(table, old_own, true);
  helper.Wait([&] { run.Report(); });
  const std::optional<ChunkRun::Resume> resume = run.Finish(counts);
  if (resume) {
    new_table.Seek(resume->new_offset, 0);
    old_table.Seek(resume->old_offset, 0);
    RecordMatcher matcher(&old_table, new_table, patch, context);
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
