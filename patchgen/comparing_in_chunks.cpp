#include "patchgen/comparing_in_chunks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/chunk_run.h"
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

// Where the old table stands when the chunk that starts at `start` begins
// (the records starting at `first`), as far as a short search can tell; the
// estimate of the place scales the new table's bytes since the thread's last
// chunk (which ended at `known_end` and `known_old_end`) to the old table's.
std::optional<uint64_t> GuessOldStart(const TableFile& table, OldPlaceSearch& search,
                                      uint64_t first, double old_bytes_per_new, uint64_t start,
                                      uint64_t known_end, uint64_t known_old_end) {
  const std::optional<IdLine> before = LineBefore(table, first, start);
  if (!before) return std::nullopt;
  const double ahead = static_cast<double>(before->start) - static_cast<double>(known_end);
  const double estimate = static_cast<double>(known_old_end) + ahead * old_bytes_per_new;
  return search.PlaceAfter(before->id, estimate > 0 ? static_cast<uint64_t>(estimate) : 0);
}

// Lines sampled by IdsRiseWhereSampled, and how many of their ids may fall.
constexpr int kSampledLines = 16;
// Records added to a table in order often take ids above all others (1% of
// the lines in the benchmark's tables): a sample that meets one of them is
// followed by a lower id. Sixteen shuffled ids fall this few times once in
// about 500,000 tables (Eulerian numbers).
constexpr int kMaxSampledFalls = 2;

// How many times the ids of kSampledLines lines spread over a table's
// records from `first` on are not above the one before, up to
// kMaxSampledFalls + 1; nullopt when a line has no plain id.
std::optional<int> SampledFalls(const TableFile& table, uint64_t first) {
  const uint64_t size = table.size();
  if (first >= size) return std::nullopt;
  std::string bytes(64, '\0');
  std::optional<int32_t> previous;
  int falls = 0;
  for (int sample = 0; sample < kSampledLines; ++sample) {
    const uint64_t at = first + (size - first) * static_cast<uint64_t>(sample) / kSampledLines;
    const std::optional<uint64_t> start = LineStartAtOrAfter(table, at, size, sample == 0);
    if (!start) return std::nullopt;
    const size_t got = table.ReadBytesAt(*start, bytes.data(), bytes.size());
    const std::optional<int32_t> id = PlainId({bytes.data(), got});
    if (!id) return std::nullopt;
    if (previous && *id <= *previous && ++falls > kMaxSampledFalls) return falls;
    previous = id;
  }
  return falls;
}

}  // namespace

bool IdsRiseWhereSampled(const TableFile& table, uint64_t first) {
  const std::optional<int> falls = SampledFalls(table, first);
  return falls && *falls <= kMaxSampledFalls;
}

bool IdsFallWhereSampled(const TableFile& table, uint64_t first) {
  const std::optional<int> falls = SampledFalls(table, first);
  return falls && *falls > kMaxSampledFalls;
}

bool CompareInChunks(TableFile& old_table, uint64_t old_start, TableFile& new_table,
                     PatchWriter& patch, const MatchContext& context, uint64_t chunk_bytes,
                     const std::function<void(uint64_t done, uint64_t total)>& progress,
                     MatchCounts& counts, SeenOldLines* seen) {
  // The old table's record bytes to a byte of the new table's, for the
  // estimates of the chunks' old places.
  double old_bytes_per_new = 1;
  const uint64_t first = new_table.Position();
  if (new_table.size() > first) {
    const uint64_t old_records = old_table.size() - std::min(old_table.size(), old_start);
    old_bytes_per_new =
        static_cast<double>(old_records) / static_cast<double>(new_table.size() - first);
  }
  // One search a thread, its buffers kept from chunk to chunk (a search a
  // chunk: 0.2% more instructions, every cell changed).
  const auto old_start_finder = [&](const TableFile& old_own) -> FindOldStart {
    auto search = std::make_shared<OldPlaceSearch>(old_own);
    return [&, search](const TableFile& table, uint64_t start, uint64_t known_end,
                       uint64_t known_old_end) {
      return GuessOldStart(table, *search, first, old_bytes_per_new, start, known_end,
                           known_old_end);
    };
  };
  const ChunkRunOldTable old{old_table, old_start, old_start_finder, seen};
  return RunInChunks(&old, new_table, patch, context, chunk_bytes, progress, counts);
}

}  // namespace patchgen
