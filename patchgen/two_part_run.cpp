#include "patchgen/two_part_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "patchgen/assumed_rising_ids.h"
#include "patchgen/comparing_in_chunks.h"
#include "patchgen/listing_in_chunks.h"
#include "patchgen/pop_field.h"
#include "patchgen/table_halves.h"

namespace patchgen {
namespace {

std::atomic<bool> second_part_writes_fail{false};

// Chunks of a run without an old table: a sixteenth of the table, at most
// this many bytes. Each chunk's lines (about twice its bytes) are still in
// the cache when they are written: 4 MiB chunks took 2.6x the system time
// of 128 KiB ones, copying the lines to the file from memory.
constexpr uint64_t kMaxListingChunkBytes = uint64_t{128} << 10;

// Chunks of a pair of tables compared in chunks: a sixteenth of the table,
// at most this many bytes (512 KiB, 1M x 150 in order against 128 KiB: every
// cell changed 1.14x the wall and 1.05x the processor time; half of them
// 0.99x and 1.00x).
constexpr uint64_t kMaxComparingChunkBytes = uint64_t{128} << 10;

// Where a pair of tables is cut in two: the new table's second part starts at
// `new_offset`, and the old table's next line when the first part is done is
// expected at `old_offset`, after the old line of `last_id`, the first
// part's last record, or at the first line when the old table lacks it.
// `by_index`: old_offset is a guess that the second part replaces with
// where the index has that line, once it is built.
struct Split {
  uint64_t new_offset;
  uint64_t old_offset;
  int32_t last_id = 0;
  bool by_index = false;
};

// A line found by FindSplit: where it ends (after its LF) and its id.
struct PlainLine {
  uint64_t end;
  int32_t id;
};

// Longest line that FindSplit looks at.
constexpr size_t kSplitLineBytes = size_t{64} << 10;

// The line that starts at `start`, when its id is a plain decimal followed by
// a comma and it ends within kSplitLineBytes; nullopt otherwise or without a
// start.
std::optional<PlainLine> PlainLineAt(const TableFile& table, std::optional<uint64_t> start,
                                     std::string& bytes) {
  if (!start) return std::nullopt;
  bytes.resize(kSplitLineBytes);
  const size_t got = table.ReadBytesAt(*start, bytes.data(), bytes.size());
  const std::string_view line(bytes.data(), got);
  const char* newline = static_cast<const char*>(std::memchr(line.data(), '\n', line.size()));
  int32_t id = 0;
  const char* id_end = ParsePlainField(line, id);
  if (newline == nullptr || id_end == nullptr || *id_end != ',') return std::nullopt;
  return PlainLine{*start + static_cast<uint64_t>(newline + 1 - line.data()), id};
}

// Picks where to cut a pair of tables whose records are (mostly) in one
// order: the new table at the line after one near its middle, the old table
// after that line's record as found by a binary search over ids that rise.
// That guess about the old table is checked when the first part is done; a
// wrong one only costs the work on the second part.
std::optional<Split> FindSplit(const TableFile& old_table, const TableFile& new_table) {
  std::string bytes;
  const uint64_t new_first = new_table.records_offset();
  const uint64_t middle = new_first + (new_table.size() - new_first) / 2;
  const std::optional<PlainLine> last_of_first =
      PlainLineAt(new_table, LineStartAtOrAfter(new_table, middle, new_table.size()), bytes);
  if (!last_of_first || last_of_first->end >= new_table.size()) return std::nullopt;

  // The first old line whose id is not below the one looked for.
  const uint64_t old_first = old_table.records_offset();
  const uint64_t old_end = old_table.size();
  uint64_t low = old_first;  // a line start; the lines before have lower ids
  uint64_t high = old_end;
  while (low < high) {
    const uint64_t probe = low + (high - low) / 2;
    const std::optional<PlainLine> line =
        PlainLineAt(old_table, LineStartAtOrAfter(old_table, probe, high, probe == low), bytes);
    if (line && line->id < last_of_first->id) {
      low = line->end;
    } else {
      high = probe;
    }
  }
  const std::optional<PlainLine> found =
      PlainLineAt(old_table, LineStartAtOrAfter(old_table, low, old_end, true), bytes);
  // A record the old table lacks sends its search back to the top.
  const uint64_t old_offset = found && found->id == last_of_first->id ? found->end : old_first;
  return Split{last_of_first->end, old_offset, last_of_first->id};
}

// Bytes about a place that LineEndNear looks through: more than records
// added and removed at random usually move a line from its share of the
// table.
constexpr size_t kNearBytes = size_t{1} << 20;

// Where the old table stands after the first line with `id` among the whole
// lines within kNearBytes about `around`; nullopt when none of them has it.
std::optional<uint64_t> LineEndNear(const TableFile& table, uint64_t around, int32_t id) {
  const uint64_t first = table.records_offset();
  const uint64_t from = std::max(first, around > kNearBytes / 2 ? around - kNearBytes / 2 : 0);
  const std::optional<uint64_t> start =
      LineStartAtOrAfter(table, from, table.size(), from == first);
  if (!start) return std::nullopt;
  std::string bytes(kNearBytes, '\0');
  std::string_view lines(bytes.data(), table.ReadBytesAt(*start, bytes.data(), bytes.size()));
  uint64_t at = *start;
  while (!lines.empty()) {
    const size_t feed = lines.find('\n');
    if (feed == std::string_view::npos) break;
    int32_t line_id = 0;
    const char* const id_end = ParsePlainField(lines.substr(0, feed + 1), line_id);
    at += feed + 1;
    if (id_end != nullptr && *id_end == ',' && line_id == id) return at;
    lines.remove_prefix(feed + 1);
  }
  return std::nullopt;
}

// The second part of a run in two parts: a table and a patch of its own, and
// a thread that processes the new table from the split on.
class SecondPart {
 public:
  SecondPart(const TableFile& old_table, const MatchContext& context, const Split& split,
             TwoPartProgress& progress)
      : context_(context), split_(split), progress_(progress) {
    old_table_.OpenDuplicate(old_table);
    old_table_.Seek(split.old_offset, 0);
  }
  ~SecondPart() {
    Stop();
    if (full_fd_ >= 0) ::close(full_fd_);
  }

  // Creates the temporary file and starts the thread; false when either
  // cannot be had.
  bool Start(const TableFile& new_table, const std::string& temporary_near) {
    if (second_part_writes_fail) {
      full_fd_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full_fd_ < 0) return false;
      patch_.Attach(full_fd_, "/dev/full", {});
    } else if (!patch_.CreateTemporary(temporary_near)) {
      return false;
    }
    return reader_.Start(new_table, [this](TableFile& new_half) { Process(new_half); });
  }
  // Where the part took the old table's next line to be when it started:
  // kOldOffsetUnknown until it knows (it may first wait for the index).
  static constexpr uint64_t kOldOffsetUnknown = UINT64_MAX;
  uint64_t old_offset() const { return old_offset_.load(); }
  // Ends the work early and waits for it.
  void Stop() {
    cancel_ = true;
    reader_.Wait();
  }
  // Waits for the part, calling `meanwhile` now and then; true when it went
  // through to its end.
  bool Finish(const std::function<void()>& meanwhile) { return reader_.Wait(meanwhile) == nullptr; }
  // Appends the part's lines to `patch` and its counts to `counts`.
  void AppendTo(PatchWriter& patch, MatchCounts& counts) {
    patch.AppendWritten(patch_);
    counts.Add(counts_);
  }
  // What its matcher assumed and saw, once it went through.
  bool assumed_rising_ids() const { return assumed_rising_ids_; }
  const OldTableIndex::SeenRecords& seen() const { return seen_; }

 private:
  // On the part's thread.
  void Process(TableFile& new_table) {
    if (split_.by_index) {
      // A search from the top finds the first line with the id, where the
      // first part then stands; without one, the search went back to the top.
      const std::shared_ptr<const OldTableIndex> index =
          context_.index->Get(old_table_, /*full=*/true);
      const std::optional<OldTableIndex::Location> location = index->Locate(split_.last_id);
      if (!location) {
        split_.old_offset = old_table_.records_offset();
      } else if (location->exact) {
        split_.old_offset = location->line.offset + location->line.length;
      }
      old_table_.Seek(split_.old_offset, 0);
    }
    old_offset_ = split_.old_offset;
    new_table.Seek(split_.new_offset, 0);
    RecordMatcher matcher(&old_table_, new_table, patch_, context_);
    matcher.Run(
        UINT64_MAX, [this](uint64_t at) { progress_.SecondAt(at); }, &cancel_);
    patch_.Flush();
    counts_ = matcher.counts();
    assumed_rising_ids_ = matcher.assumed_rising_ids();
    seen_ = matcher.seen();
  }

  TableFile old_table_;
  PatchWriter patch_;
  int full_fd_ = -1;
  MatchContext context_;
  Split split_;
  TwoPartProgress& progress_;
  MatchCounts counts_;
  bool assumed_rising_ids_ = false;
  OldTableIndex::SeenRecords seen_;
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> old_offset_{kOldOffsetUnknown};
  HalfReader reader_;
};

}  // namespace

uint64_t TwoPartProgress::done() const {
  const uint64_t second = second_counts_ ? second_at_ - second_start_ : 0;
  return std::min(first_at_ + second, total_);
}

void SecondPartWritesFailForTesting(bool fail) { second_part_writes_fail = fail; }

RunForm RunRecords(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
                   const MatchContext& context, const RecordRunOptions& options,
                   MatchCounts& counts) {
  const uint64_t total = new_table.size();
  // Without an old table, chunks on two threads: 0.84x the wall time and
  // 1.09x the processor time of one part at 1M records of 150 values, on a
  // machine busy elsewhere.
  if (old_table == nullptr && total >= options.split_bytes &&
      std::thread::hardware_concurrency() >= 2 &&
      ListInChunks(new_table, patch, context,
                   std::clamp<uint64_t>(total / 16, 1, kMaxListingChunkBytes), options.progress,
                   counts)) {
    return RunForm::kChunks;
  }
  const bool two_threads = old_table != nullptr && total >= options.split_bytes &&
                           std::thread::hardware_concurrency() >= 2;
  RecordMatcher first(old_table, new_table, patch, context);
  auto report_first = [&](uint64_t at) {
    if (options.progress) options.progress(at, total);
  };
  if (two_threads && IdsRiseWhereSampled(*old_table, old_table->Position()) &&
      IdsRiseWhereSampled(new_table, new_table.Position())) {
    // Tables in one order: the first records show how large the patch is.
    // The two halves copy the second half's patch from a temporary file at
    // the end, and the chunks cost a few short reads and waits per chunk;
    // a patch of many bytes per byte of the new table pays for the chunks.
    const uint64_t sample_start = new_table.Position();
    const uint64_t patch_start = patch.size();
    first.Run(sample_start + std::max<uint64_t>(
                                 1, std::min((total - sample_start) / 16, options.sample_bytes)),
              report_first, nullptr);
    const uint64_t sampled = new_table.Position() - sample_start;
    if (new_table.AtEnd()) {
      counts.Add(first.counts());
      if (first.assumed_rising_ids()) {
        CheckRisingIds(*old_table, *context.index, first.seen(), context.old_ends);
      }
      return RunForm::kOnePart;
    }
    if (static_cast<double>(patch.size() - patch_start) >=
        options.chunks_from_patch_bytes_per_byte * static_cast<double>(sampled)) {
      // What the sample and the chunks assumed is checked after them, with
      // the old lines they read one after another, in table order.
      SeenOldLines seen{first.assumed_rising_ids(), first.seen()};
      if (CompareInChunks(*old_table, first.OldPosition(), new_table, patch, context,
                          std::clamp<uint64_t>(total / 16, 1, kMaxComparingChunkBytes),
                          options.progress, counts, &seen)) {
        counts.Add(first.counts());
        if (seen.assumed_rising_ids) {
          CheckRisingIds(*old_table, *context.index, seen.seen, context.old_ends);
        }
        return RunForm::kChunks;
      }
    }
  }
  // Two parts at once save about 38% in order and 15% shuffled at 1M records
  // while the second core is free, nothing while it is busy elsewhere.
  std::optional<Split> split;
  if (two_threads) split = FindSplit(*old_table, new_table);
  // Where the old ids do not rise, the search over them guessed, so that the
  // second part's work was nearly always dropped and done again, and that
  // part built an index for its wrong start. When the tables list the
  // records in one order all the same, the first part's last record lies in
  // the old table about where it lies in the new one, and the run needs no
  // index (39M one-column records in one shuffled order: 0.05x the wall
  // time, a peak of 17 MiB instead of 1,847); otherwise it is looked up in
  // the index, which such a pair needs anyway (1M shuffled old records of
  // 150 values against them in order: 0.62x the wall time).
  if (split && context.index != nullptr &&
      IdsFallWhereSampled(*old_table, old_table->records_offset())) {
    const uint64_t new_first = new_table.records_offset();
    const uint64_t old_first = old_table->records_offset();
    const double share = static_cast<double>(split->new_offset - new_first) /
                         static_cast<double>(new_table.size() - new_first);
    const auto around = old_first + static_cast<uint64_t>(
                                        share * static_cast<double>(old_table->size() - old_first));
    const std::optional<uint64_t> near = LineEndNear(*old_table, around, split->last_id);
    if (near) {
      split->old_offset = *near;
    } else {
      split->by_index = true;
    }
  }
  TwoPartProgress progress(split ? split->new_offset : total, total);
  std::unique_ptr<SecondPart> second;
  if (split) {
    second = std::make_unique<SecondPart>(*old_table, context, *split, progress);
    if (!second->Start(new_table, options.temporary_near)) second.reset();
  }
  if (!second) progress.DropSecond();
  auto report = [&](uint64_t at) {
    progress.FirstAt(at);
    if (options.progress) options.progress(progress.done(), total);
  };

  first.Run(second ? split->new_offset : UINT64_MAX, report, nullptr);
  RunForm form = RunForm::kOnePart;
  if (second) {
    // The second part is right when the first one left both tables where it
    // started, and when it went through; otherwise the first part goes on
    // alone and meets any error of the second itself.
    // The second part may still be finding where it started: then it is
    // waited for.
    auto finish = [&] { return second->Finish([&] { report(split->new_offset); }); };
    std::optional<bool> went_through;
    if (second->old_offset() == SecondPart::kOldOffsetUnknown) went_through = finish();
    const bool joined =
        new_table.Position() == split->new_offset && first.OldPosition() == second->old_offset();
    if (joined && (went_through ? *went_through : finish())) {
      second->AppendTo(patch, counts);
      form = RunForm::kTwoHalves;
    } else {
      second->Stop();
      progress.DropSecond();
      first.Run(UINT64_MAX, report, nullptr);
    }
  }
  counts.Add(first.counts());
  // What the parts whose lines the patch takes assumed is checked against
  // the whole old table, of which they read most one after another.
  const bool halves = form == RunForm::kTwoHalves;
  if (first.assumed_rising_ids() || (halves && second->assumed_rising_ids())) {
    OldTableIndex::SeenRecords seen = first.seen();
    if (halves) seen.Join(second->seen());
    CheckRisingIds(*old_table, *context.index, seen, context.old_ends);
  }
  return form;
}

}  // namespace patchgen
