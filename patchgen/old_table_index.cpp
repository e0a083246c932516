#include "patchgen/old_table_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "patchgen/byte_scan.h"
#include "patchgen/integer_literal.h"
#include "patchgen/pop_field.h"
#include "patchgen/table_halves.h"

namespace patchgen {

namespace {

// A line's length as IndexedLine and DirectLine note it: 0 when too long.
uint32_t NotedLength(uint64_t length) {
  return length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
}

// The value of the `count` (1 to 8) digits at the front of `offsets`, a
// word of bytes minus '0': moved to the top bytes, then combined pairwise.
inline uint64_t DigitsValue(uint64_t offsets, unsigned count) {
  uint64_t number = offsets << (8 * (8 - count));
  number = ((number & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  number = ((number & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return ((number & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// Of a word of bytes minus '0', the high bit of each byte that is not a
// digit; borrows and carries reach only later bytes, so the lowest is right.
inline uint64_t NotDigits(uint64_t offsets) {
  return (offsets | (offsets + 0x7676767676767676ull)) & 0x8080808080808080ull;
}

// ParsePlainFieldAndComma for the line at `p` (before `last`, with 17
// readable bytes from `p`), taking ids of up to 16 digits in two words; a
// table of 39M records has ids of 8 digits, which the one-word form leaves
// to a loop over the digits.
inline const char* ParseIdAndComma(const char* p, const char* last, int32_t& id) {
  const bool negative = *p == '-';
  const char* const digits = p + (negative ? 1 : 0);
  uint64_t word;
  std::memcpy(&word, digits, 8);
  const uint64_t offsets = word - 0x3030303030303030ull;
  const uint64_t other = NotDigits(offsets);
  uint64_t value;
  const char* end;
  if (other != 0) {
    const unsigned count = static_cast<unsigned>(std::countr_zero(other)) / 8;
    if (count == 0) return nullptr;
    value = DigitsValue(offsets, count);
    end = digits + count;
  } else {
    std::memcpy(&word, digits + 8, 8);
    const uint64_t more_offsets = word - 0x3030303030303030ull;
    const uint64_t more_other = NotDigits(more_offsets);
    if (more_other == 0) {
      return ParsePlainFieldAndComma({p, static_cast<size_t>(last - p)}, id);
    }
    static constexpr uint64_t kPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const unsigned more = static_cast<unsigned>(std::countr_zero(more_other)) / 8;
    value =
        DigitsValue(offsets, 8) * kPowers[more] + (more != 0 ? DigitsValue(more_offsets, more) : 0);
    end = digits + 8 + more;
  }
  if (end >= last || *end != ',') return nullptr;
  id = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - value : value));
  return end + 1;
}

// Calls on_line(start, feed) for the lines from `p` (a line start) on that
// start before `stop` and whose LF comes before `last`, until it returns
// false; returns where the first line not taken starts. Reads 64 bytes at a
// time from `p`, up to 63 past `last`. The line ends come from a chunk's LF
// mask, so that finding a line does not wait for the one before it to be
// parsed (39M one-column records in order, 1% added and removed: 0.82x the
// processor time, against finding each LF from the end of the line's id).
template <typename OnLine>
inline const char* ForEachLine(const char* p, const char* last, const char* stop, OnLine on_line) {
  const char* start = p;
  for (const char* chunk = p; chunk < last && start < stop; chunk += 64) {
    uint64_t feeds = ScanLineEnds(chunk).feeds;
    if (feeds == 0 && last - chunk > 64) {
      // Within a long line the next LF is found by memchr, and the next
      // chunk starts there (20k records of 1000 columns in order: 0.33x the
      // build's instructions, 0.91x the run's).
      const void* const feed =
          std::memchr(chunk + 64, '\n', static_cast<size_t>(last - chunk - 64));
      if (feed == nullptr) break;
      chunk = static_cast<const char*>(feed) - 64;
      continue;
    }
    if (last - chunk < 64) feeds &= LowBits64(static_cast<uint32_t>(last - chunk));
    for (; feeds != 0; feeds &= feeds - 1) {
      const char* const feed = chunk + std::countr_zero(feeds);
      if (start >= stop || !on_line(start, feed)) return start;
      start = feed + 1;
    }
  }
  return start;
}

// A short line's entry in the array by id: a flag, whether it ends with CR
// LF, and its value.
constexpr uint32_t kShortLineFlag = uint32_t{1} << 30;
constexpr uint32_t kShortLineCarriageReturn = uint32_t{1} << 29;
constexpr uint32_t kShortLineValues = kShortLineCarriageReturn - 1;

// The digits of `value` in decimal, from its bit width without a division
// per digit.
size_t DecimalLength(uint64_t value) {
  static constexpr uint64_t kPowers[20] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};
  // 1233 / 4096 is just above log10(2).
  const auto below = static_cast<size_t>(std::bit_width(value | 1) * 1233) >> 12;
  return below + ((value | 1) >= kPowers[below] ? 1 : 0);
}

// The bytes of a short line of `id` whose entry is `entry`.
uint64_t ShortLineLength(int32_t id, uint32_t entry) {
  const uint64_t id_length = id < 0 ? 1 + DecimalLength(0 - static_cast<uint64_t>(id))
                                    : DecimalLength(static_cast<uint64_t>(id));
  return id_length + 1 + DecimalLength(entry & kShortLineValues) +
         ((entry & kShortLineCarriageReturn) != 0 ? 2 : 1);
}

// The entry of the line from `start` to the LF at `feed`, whose
// fields begin at `fields` after the id's comma, when the line is its id and
// one value written as plain decimals without leading zeros, and a line end;
// otherwise 0. Such a line's bytes follow from the entry. Reads 8 bytes from
// `fields` whatever the line holds.
uint32_t ShortLineEntry(const char* start, const char* fields, const char* feed) {
  const char* end = feed;
  uint32_t entry = kShortLineFlag;
  if (end != fields && end[-1] == '\r') {
    --end;
    entry |= kShortLineCarriageReturn;
  }
  const size_t digits = static_cast<size_t>(end - fields);
  if (digits == 0 || digits > 8 || (*fields == '0' && digits > 1)) return 0;
  // The digits in one word, as ParseIdAndComma takes them.
  uint64_t word;
  std::memcpy(&word, fields, 8);
  const uint64_t offsets = word - 0x3030303030303030ull;
  const uint64_t ours = digits == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * digits)) - 1;
  if ((NotDigits(offsets) & ours) != 0) return 0;
  const auto value = static_cast<uint32_t>(DigitsValue(offsets, static_cast<unsigned>(digits)));
  // The id as written: at most 9 digits (no wrapping), no leading zeros, no
  // "-0".
  const char* const id_digits = start + (*start == '-' ? 1 : 0);
  const auto id_length = static_cast<size_t>(fields - 1 - id_digits);
  if (id_length == 0 || id_length > 9 ||
      (*id_digits == '0' && (id_length > 1 || id_digits != start))) {
    return 0;
  }
  return entry | value;
}

// The id of the line at `offset` when it is plain decimals and a comma,
// read without moving the table.
std::optional<int32_t> PlainIdAt(const TableFile& table, uint64_t offset) {
  char bytes[40] = {};
  const size_t got = table.ReadBytesAt(offset, bytes, 24);
  int32_t id = 0;
  if (ParsePlainFieldAndComma({bytes, got}, id) == nullptr) return std::nullopt;
  return id;
}

}  // namespace

size_t OldTableIndex::WriteShortLineFields(const Location& location, char* out) {
  const size_t digits = DecimalLength(location.value);
  uint32_t value = location.value;
  for (size_t i = digits; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  char* p = out + digits;
  if (location.line.form == LineForm::kCarriageReturnLineFeed) *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

bool OldTableIndex::ReadId(TableFile& table, int32_t& id) {
  // Most lines start with a plain decimal id and a comma: such a line is
  // passed over in the buffer, as nothing after the comma changes the id or
  // where the line ends.
  const std::string_view bytes = table.Unread();
  const char* const fields = ParsePlainFieldAndComma(bytes, id);
  const char* const newline =
      fields != nullptr ? LineFeedFrom(fields, bytes.data() + bytes.size()) : nullptr;
  if (newline != nullptr) {
    table.Consume(static_cast<size_t>(newline + 1 - bytes.data()));
    return true;
  }
  std::string_view line = table.ReadTableLine();
  const char* comma = static_cast<const char*>(std::memchr(line.data(), ',', line.size()));
  return ParseFieldLiteral(line.data(), comma ? comma : line.data() + line.size(), &id);
}

template <typename Visit>
std::optional<uint64_t> OldTableIndex::VisitRecords(TableFile& table, uint64_t from, uint64_t to,
                                                    Visit visit) {
  table.Seek(from, 0);
  while (table.Position() < to && !table.AtEnd()) {
    const uint64_t offset = table.Position();
    int32_t id;
    if (!ReadId(table, id)) return offset;
    visit(id, offset);
  }
  return std::nullopt;
}

template <typename Visit>
void OldTableIndex::VisitKept(HugePageArray<SortedRecord>& all, bool lines,
                              const std::vector<HeldApart>& apart,
                              const std::vector<uint32_t>& wraps, uint64_t count, bool release,
                              Visit visit) {
  constexpr size_t kReleaseEvery = size_t{1} << 18;
  size_t wrap = 0;
  // Where the walk stands after the record before: its id, offset and
  // ShortLineEntry.
  int32_t id = 0;
  uint64_t offset = 0;
  uint32_t line = 0;
  auto next_apart = apart.begin();
  for (size_t record = 0; record < count; ++record) {
    if (release && record % kReleaseEvery == 0) all.ReleaseBefore(record);
    const uint32_t stored = all[record].offset_low;
    if (lines && (stored & kShortLineFlag) != 0) {
      offset += ShortLineLength(id, line);
      line = stored;
    } else {
      while (wrap < wraps.size() && wraps[wrap] <= record) ++wrap;
      offset = (uint64_t{wrap} << 32) | stored;
      line = next_apart != apart.end() && next_apart->record == record ? next_apart++->line : 0;
    }
    id = all[record].id;
    if constexpr (std::is_invocable_v<Visit&, int32_t, uint64_t, uint32_t>) {
      visit(id, offset, line);
    } else {
      visit(id, offset);
    }
  }
}

void OldTableIndex::UnfoldLines() {
  if (!lines_noted_) return;
  // Each record is read before its offset is written over it.
  uint64_t record = 0;
  VisitKept(all_, lines_noted_, all_apart_, all_wraps_, records_ - all_after_records_,
            /*release=*/false, [&](int32_t, uint64_t offset) {
              all_[record++].offset_low = static_cast<uint32_t>(offset);
            });
  lines_noted_ = false;
  std::vector<HeldApart>().swap(all_apart_);
}

template <typename Visit>
void OldTableIndex::ForEachRecord(TableFile& table, Visit visit, bool release) {
  if (kept_all_ && !all_.empty()) {
    VisitKept(all_, lines_noted_, all_apart_, all_wraps_, records_ - all_after_records_, release,
              visit);
    VisitKept(all_after_, lines_noted_, all_after_apart_, all_after_wraps_, all_after_records_,
              release, visit);
  } else if (kept_all_) {
    kept_.ForEach(visit);
  } else {
    // Those before where the first read stopped.
    VisitRecords(table, table.records_offset(), end_offset_, visit);
  }
}

namespace {

// Adds the sample of record number `record` to `samples` (taken every
// `interval` records); past `max_samples`, every other sample goes and the
// interval doubles: those of records that are multiples of twice the
// interval stay.
void AddSampleOf(std::vector<OldTableIndex::Sample>& samples, uint64_t& interval,
                 size_t max_samples, int32_t id, uint64_t offset) {
  samples.push_back({id, offset});
  if (samples.size() > max_samples) {
    for (size_t i = 0; 2 * i < samples.size(); ++i) samples[i] = samples[2 * i];
    samples.resize((samples.size() + 1) / 2);
    interval *= 2;
  }
}

}  // namespace

// Lines found by ForEachLine, ids of two words, the sampling by a mask: 39M
// one-column records in order, none added or removed: 0.79x the processor
// time (the two-word ids and the mask alone: within noise).
void OldTableIndex::SeenRecords::AddLines(std::string_view lines, uint64_t offset) {
  const char* const first = lines.data();
  const char* const last = first + lines.size();
  ForEachLine(first, last, last, [&](const char* start, const char* feed) {
    int32_t id = 0;
    ParseIdAndComma(start, last, id);
    const uint64_t at = offset + static_cast<uint64_t>(start - first);
    Add(id, at, at + static_cast<uint64_t>(feed + 1 - start));
    return usable_;
  });
}

void OldTableIndex::SeenRecords::Join(const SeenRecords& next) {
  if (!usable_ || records_ == 0) {
    if (next.usable_) *this = next;
    return;
  }
  if (!next.usable_ || next.records_ == 0 || next.start_ != end_ || next.first_id_ <= last_id_) {
    return;
  }
  // Samples at most the larger interval apart stay so when thinned out.
  sample_interval_ = std::max(sample_interval_, next.sample_interval_);
  for (const Sample& sample : next.samples_) AddSample(sample.id, sample.offset);
  last_id_ = next.last_id_;
  records_ += next.records_;
  end_ = next.end_;
}

void OldTableIndex::SeenRecords::EndNoting(int32_t id, uint64_t offset) {
  usable_ = false;
  ids_fall_ = offset == end_ && records_ > 0 && id <= last_id_;
}

void OldTableIndex::SeenRecords::AddSample(int32_t id, uint64_t offset) {
  AddSampleOf(samples_, sample_interval_, max_samples_, id, offset);
}

inline bool OldTableIndex::DirectFill::Add(int32_t id, uint64_t offset, uint32_t line) {
  const size_t entry = static_cast<uint32_t>(id) - static_cast<uint32_t>(first_id);
  if (entry < lo || entry >= hi || (records > 0 && entry <= last_entry) ||
      entry - lo >= kMaxIdsPerRecord * (records + 1) + kDirectSlack) {
    return false;
  }
  Put(entry, offset, line);
  return true;
}

inline void OldTableIndex::DirectFill::Put(size_t entry, uint64_t offset, uint32_t line) {
  for (size_t absent = records > 0 ? last_entry + 1 : lo; absent < entry; ++absent) {
    by_id[absent] = kAbsentId | static_cast<uint32_t>(entry - absent);
  }
  if (anchors != nullptr) {
    while (next_anchor <= (entry >> kAnchorShift)) {
      anchors[next_anchor++] = static_cast<uint32_t>(offset);
    }
  }
  by_id[entry] = line != 0 ? line : static_cast<uint32_t>(offset);
  if (records == 0) {
    first_entry = entry;
    first_offset = offset;
  }
  last_entry = entry;
  ++records;
}

void OldTableIndex::Part::Note(int32_t id, uint64_t offset, uint32_t line) {
  if (keep_all) {
    if (direct.active() && !direct.Add(id, offset, line)) EndDirect(offset);
    if (direct.active()) {
      // Filled in.
    } else if (kept_all && records < all.size()) {
      while (all_wraps.size() < (offset >> 32)) all_wraps.push_back(static_cast<uint32_t>(records));
      all[records] = {id, static_cast<uint32_t>(offset)};
      if (note_lines) {
        // Folded in: 8 bytes a record instead of 12 with the entries beside
        // (39M shuffled one-column records: 0.90x-0.94x the processor time,
        // 0.69x the system time, wall time 0.90x-1.00x, 0.75x the peak
        // private memory; 2M: 1.05x the instructions).
        if (line != 0 && previous_held) {
          all[records].offset_low = line;
        } else if (line != 0) {
          all_apart.push_back({static_cast<uint32_t>(records), line});
        }
        previous_held = line != 0;
      }
    } else if (kept_all) {
      kept_all = false;
      all = {};
      std::vector<HeldApart>().swap(all_apart);
    }
  } else if (kept_all && !kept.Add(id, offset)) {
    kept_all = false;
    kept.Clear();
  }
  if (rising && records > 0 && id <= last_id) {
    rising = false;
    std::vector<Sample>().swap(samples);
  }
  // The interval is a power of two.
  if (rising && (sample_next || (records & (sample_interval - 1)) == 0)) {
    AddSampleOf(samples, sample_interval, max_samples, id, offset);
    sample_next = false;
  }
  if (records == 0) first_id = id;
  last_id = id;
  ++records;
}

void OldTableIndex::Part::EndDirect(uint64_t next_line) {
  const DirectFill fill = std::exchange(direct, DirectFill{});
  all = HugePageArray<SortedRecord>(all_capacity);
  if (fill.records > all.size()) {
    kept_all = false;
    all = {};
    return;
  }
  // From the last record back, each line's offset is the next one's less
  // its length when it is held, else its entry. A record's line is folded
  // in when the record before it is held too, so each record is written
  // once the one before it is known.
  // Each page of entries goes back once walked.
  const size_t page = fill.memory->page_elements();
  std::vector<HeldApart> apart;
  uint64_t next_offset = next_line;
  uint64_t record = fill.records;
  SortedRecord pending{};
  uint32_t pending_line = 0;
  const bool last_held = fill.records > 0 && (fill.by_id[fill.last_entry] & kShortLineFlag) != 0;
  size_t released_from = fill.records > 0 ? fill.last_entry + 1 : fill.lo;
  auto write_pending = [&](bool held_before) {
    if (pending_line != 0 && held_before) {
      pending.offset_low = pending_line;
    } else if (pending_line != 0) {
      apart.push_back({static_cast<uint32_t>(record), pending_line});
    }
    all[record] = pending;
  };
  for (size_t entry = released_from; entry > fill.lo && record > 0;) {
    --entry;
    const uint32_t held = fill.by_id[entry];
    if ((held & kAbsentId) == 0) {
      const auto id = static_cast<int32_t>(static_cast<uint32_t>(fill.first_id) + entry);
      const uint32_t line = (held & kShortLineFlag) != 0 ? held : 0;
      const uint64_t offset = line != 0 ? next_offset - ShortLineLength(id, line) : held;
      if (record < fill.records) write_pending(line != 0);
      --record;
      pending = {id, static_cast<uint32_t>(offset)};
      pending_line = line;
      next_offset = offset;
    }
    if (entry % page == 0) {
      fill.memory->ReleaseRange(entry, released_from);
      released_from = entry;
    }
  }
  fill.memory->ReleaseRange(fill.lo, released_from);
  if (fill.records > 0) write_pending(false);
  std::reverse(apart.begin(), apart.end());
  all_apart = std::move(apart);
  previous_held = last_held;
}

void OldTableIndex::ScanPart(TableFile& table, uint64_t from, uint64_t to, Part& part) {
  table.Seek(from, 0);
  part.first_invalid.reset();
  while (table.Position() < to && !table.AtEnd()) {
    // The lines in the buffer whose ids are plain decimals followed by a
    // comma are taken straight from its bytes, without a call per line: after
    // the comma nothing changes the id or where the line ends (2M one-column
    // records in order, 1% added and removed: 0.91x the run's instructions).
    const std::string_view bytes = table.Unread();
    const uint64_t base = table.Position();
    const char* const first = bytes.data();
    const char* const last = first + bytes.size();
    const char* const stop = first + std::min<uint64_t>(bytes.size(), to - base);
    const char* p = first;
    // A record whose id rises and that is not sampled only counts, which is
    // done here. With the two-word ids, 2M one-column records with 8-digit
    // ids: 0.54x the build's instructions (processor time at 39M within
    // noise: the read waits on memory).
    uint64_t records = part.records;
    int32_t last_id = part.last_id;
    uint64_t unsampled = part.sample_interval - 1;
    bool counts_only = part.rising && !part.keep_all && !part.kept_all && !part.sample_next;
    bool direct = part.direct.active();
    p = ForEachLine(first, last, stop, [&](const char* start, const char* feed) {
      int32_t id = 0;
      const char* const fields = ParseIdAndComma(start, last, id);
      if (fields == nullptr) return false;
      if (counts_only && records > 0 && id > last_id && (records & unsampled) != 0) {
        ++records;
        last_id = id;
        return true;
      }
      // A record the array by id takes needs nothing else: its ids rise, and
      // the build is a full one, which takes no samples (39M shuffled
      // one-column records, with ShortLineEntry in one word: 0.86x the
      // processor and the wall time).
      if (direct && part.direct.Add(id, base + static_cast<uint64_t>(start - first),
                                    ShortLineEntry(start, fields, feed))) {
        if (records == 0) part.first_id = id;
        ++records;
        last_id = id;
        return true;
      }
      direct = false;
      part.records = records;
      part.last_id = last_id;
      // Every record kept: its short line too, which the array by id may
      // then hold, so that a jump to it needs no fetch of the line (see
      // RecordMatcher::JumpInPlace for the gain).
      const uint32_t line =
          part.note_lines && part.kept_all ? ShortLineEntry(start, fields, feed) : 0;
      part.Note(id, base + static_cast<uint64_t>(start - first), line);
      records = part.records;
      last_id = part.last_id;
      unsampled = part.sample_interval - 1;
      counts_only = part.rising && !part.keep_all && !part.kept_all && !part.sample_next;
      return true;
    });
    part.records = records;
    part.last_id = last_id;
    if (p != first) {
      table.Consume(static_cast<size_t>(p - first));
      continue;
    }
    // Any other line, or one that the buffer does not hold whole.
    const uint64_t offset = table.Position();
    int32_t id;
    if (!ReadId(table, id)) {
      part.first_invalid = offset;
      break;
    }
    part.Note(id, offset);
  }
  part.end = part.first_invalid ? *part.first_invalid : table.Position();
}

void OldTableIndex::Part::Join(Part&& next) {
  const bool both_direct = direct.active() && next.direct.active();
  if (!both_direct) {
    if (direct.active()) EndDirect(end);
    if (next.direct.active()) next.EndDirect(next.end);
  }
  if (both_direct) {
    // The next part filled the stretch after this one's.
    direct_after = next.direct;
    all_after_records = next.records;
  } else if (keep_all && kept_all && next.kept_all && all_after.empty() && next.all_after.empty()) {
    // The records stay where the next part noted them.
    all_after = std::move(next.all);
    all_after_apart = std::move(next.all_apart);
    all_after_wraps = std::move(next.all_wraps);
    all_after_records = next.records;
  } else if (keep_all) {
    kept_all = false;
    all = {};
    std::vector<HeldApart>().swap(all_apart);
    all_after = {};
    std::vector<HeldApart>().swap(all_after_apart);
  }
  if (rising && (!next.rising || (records > 0 && next.records > 0 && next.first_id <= last_id))) {
    rising = false;
    std::vector<Sample>().swap(samples);
  }
  if (rising) {
    // Each part has a sample at most its interval before any of its records,
    // and the next part's first record is one.
    sample_interval = std::max(sample_interval, next.sample_interval);
    for (const Sample& sample : next.samples) {
      AddSampleOf(samples, sample_interval, max_samples, sample.id, sample.offset);
    }
  }
  if (kept_all && next.kept_all) {
    kept.Append(std::move(next.kept));
  } else {
    kept_all = false;
    kept.Clear();
  }
  if (records == 0) first_id = next.first_id;
  if (next.records > 0) last_id = next.last_id;
  records += next.records;
  first_invalid = next.first_invalid;
  end = next.end;
}

void OldTableIndex::ScanShare::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kNone || state_ == State::kOffered) state_ = State::kClosed;
  changed_.notify_all();
}

bool OldTableIndex::ScanShare::Help(TableFile& table) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::kNone; });
  if (state_ != State::kOffered) return false;
  state_ = State::kTaken;
  lock.unlock();
  State result = State::kDone;
  try {
    ScanPart(table, from_, UINT64_MAX, part_);
  } catch (...) {
    result = State::kFailed;
  }
  lock.lock();
  state_ = result;
  changed_.notify_all();
  return true;
}

void OldTableIndex::ScanRest(TableFile& table, uint64_t from, Part& part, ScanShare* share,
                             uint64_t min_share_bytes) const {
  const uint64_t size = table.size();
  std::optional<uint64_t> middle;
  if (share != nullptr && from < size && size - from >= std::max<uint64_t>(min_share_bytes, 2)) {
    middle = LineStartAtOrAfter(table, from + (size - from) / 2, size);
  }
  if (!middle) return ScanPart(table, from, UINT64_MAX, part);

  // A thread that waits for the index meanwhile reads the second half, with
  // what it keeps bounded as the first half's is (39M one-column records in
  // order, 1% added and removed: 0.75x the wall time).
  // So it does when every record is kept, the two parts' records then lying
  // in two arrays (1M shuffled 150-column records: 0.86x the wall time; 39M
  // shuffled one-column records: 0.95x).
  if (part.kept_all && part.kept.empty() && !part.keep_all) {
    part.kept = KeptRecords(max_kept_bytes_ / 2);
  }
  // When the array by id is filled as the table is read, the second half
  // fills the entries from its first id on, and the first half those before.
  DirectFill second_direct;
  const size_t direct_hi = part.direct.hi;
  if (part.direct.active()) {
    const std::optional<int32_t> middle_id = PlainIdAt(table, *middle);
    const size_t entry =
        middle_id ? static_cast<uint32_t>(*middle_id) - static_cast<uint32_t>(part.direct.first_id)
                  : 0;
    if (entry > part.direct.lo && entry < direct_hi) {
      second_direct = part.direct;
      second_direct.lo = entry;
      second_direct.next_anchor = (entry >> kAnchorShift) + 1;
      part.direct.hi = entry;
    } else {
      // Its ids cannot rise from those of the first half on.
      part.EndDirect(from);
    }
  }
  {
    std::unique_lock<std::mutex> lock(share->mutex_);
    share->from_ = *middle;
    share->part_.max_samples = part.max_samples;
    share->part_.kept_all = part.kept_all;
    share->part_.keep_all = part.keep_all;
    share->part_.note_lines = part.note_lines;
    if (second_direct.active()) {
      share->part_.direct = second_direct;
      share->part_.all_capacity = (size - *middle) / 2 + 1;
    } else if (part.keep_all && part.kept_all) {
      // Room for a record every 2 bytes, as Build makes for the whole table.
      share->part_.all = HugePageArray<SortedRecord>((size - *middle) / 2 + 1);
    } else if (part.kept_all) {
      share->part_.kept = KeptRecords(max_kept_bytes_ / 2);
    }
    share->state_ = ScanShare::State::kOffered;
    share->changed_.notify_all();
    if (share->wait_for_helper_) {
      share->changed_.wait(lock, [share] { return share->state_ != ScanShare::State::kOffered; });
    }
  }
  auto read = [share] {
    return share->state_ == ScanShare::State::kDone || share->state_ == ScanShare::State::kFailed;
  };
  try {
    ScanPart(table, from, *middle, part);
  } catch (...) {
    // The other thread may be filling entries of the array this thread's
    // caller owns: it ends before the error leaves.
    if (second_direct.active()) {
      std::unique_lock<std::mutex> lock(share->mutex_);
      if (share->state_ == ScanShare::State::kOffered) {
        share->state_ = ScanShare::State::kClosed;
      } else {
        share->changed_.wait(lock, read);
      }
    }
    throw;
  }
  // The second half counts only when the table did not end before it.
  const bool reached = !part.first_invalid && part.end == *middle;
  std::unique_lock<std::mutex> lock(share->mutex_);
  // Where this thread reads the second half itself, it fills the rest of the
  // array too.
  part.direct.hi = direct_hi;
  if (share->state_ == ScanShare::State::kOffered) {
    share->state_ = ScanShare::State::kClosed;
    lock.unlock();
    if (reached) ScanPart(table, *middle, UINT64_MAX, part);
    return;
  }
  if (!reached) {
    // The other thread fills entries of the array this thread owns: it ends
    // first.
    if (second_direct.active()) share->changed_.wait(lock, read);
    return;
  }
  share->changed_.wait(lock, read);
  const bool failed = share->state_ == ScanShare::State::kFailed;
  lock.unlock();
  // A failed read is read again here, to meet its error.
  if (failed) return ScanPart(table, *middle, UINT64_MAX, part);
  part.Join(std::move(share->part_));
}

void OldTableIndex::Build(TableFile& table, bool full, const SeenRecords* seen, ScanShare* share,
                          uint64_t min_share_bytes) {
  table.Rewind();
  const uint64_t start = table.Position();
  uint64_t from = start;
  Part scanned;
  scanned.max_samples = max_samples_;
  HugePageArray<uint32_t> direct_by_id;
  HugePageArray<uint32_t> direct_anchors;
  if (full) {
    // Room for a record every 2 bytes, the shortest line with a line end;
    // only the pages the records fill are ever taken.
    const uint64_t bytes = table.size() > start ? table.size() - start : 0;
    scanned.keep_all = bytes / 2 + 1 < UINT32_MAX;
    if (scanned.keep_all) {
      // Short lines are noted when no offset has the flag of a line folded in
      // (nor of a held line in the array by id).
      scanned.note_lines = table.size() < kShortLineFlag;
      std::optional<int32_t> first_id;
      if (scanned.note_lines && table.size() <= max_offset_by_id_ && start != 0) {
        first_id = PlainIdAt(table, start);
      }
      if (first_id) {
        // The array by id is filled as the table is read, while the ids rise,
        // rather than from records kept for it, in room for ids
        // kMaxIdsPerRecord apart in lines of 3 bytes or more.
        const auto entries = static_cast<size_t>(bytes) + kDirectSlack;
        direct_by_id = HugePageArray<uint32_t>(entries);
        direct_anchors = HugePageArray<uint32_t>((entries >> kAnchorShift) + 2);
        scanned.direct.memory = &direct_by_id;
        scanned.direct.by_id = &direct_by_id[0];
        scanned.direct.anchors = &direct_anchors[0];
        scanned.direct.first_id = *first_id;
        scanned.direct.hi = entries;
        scanned.all_capacity = bytes / 2 + 1;
      } else {
        scanned.all = HugePageArray<SortedRecord>(bytes / 2 + 1);
      }
    }
  } else {
    scanned.kept = KeptRecords(max_kept_bytes_);
  }
  if (!full && seen != nullptr && seen->usable_ && seen->records_ > 0 && seen->start_ >= start) {
    // What comes before the records seen is read; they are taken as they
    // are when the ids still rise across them. A sample every
    // sample_interval records or closer is all a search needs, so the seen
    // records' samples join as they are, and the record after them is
    // sampled. The full form, should it be needed, reads the table again.
    // With one record appended to a table of 1M 150-column records: 0.87x
    // the processor time.
    // What is kept before them would be dropped when they join, which is the
    // usual case: nothing is kept (2M one-column records in order, the second
    // part building the index: 0.81x the run's instructions).
    scanned.kept_all = false;
    if (seen->start_ > start) ScanPart(table, start, seen->start_, scanned);
    from = table.Position();
    if (scanned.first_invalid) from = UINT64_MAX;  // nothing after it counts
    if (from == seen->start_ && scanned.rising &&
        (scanned.records == 0 || scanned.last_id < seen->first_id_)) {
      if (scanned.records == 0) scanned.first_id = seen->first_id_;
      scanned.last_id = seen->last_id_;
      scanned.records += seen->records_;
      scanned.sample_interval = std::max(scanned.sample_interval, seen->sample_interval_);
      for (const Sample& sample : seen->samples_) {
        AddSampleOf(scanned.samples, scanned.sample_interval, scanned.max_samples, sample.id,
                    sample.offset);
      }
      scanned.sample_next = true;
      scanned.kept_all = false;
      scanned.kept.Clear();
      from = seen->end_;
    }
  }
  if (from != UINT64_MAX) ScanRest(table, from, scanned, share, min_share_bytes);
  records_ = scanned.records;
  first_id_ = scanned.first_id;
  last_id_ = scanned.last_id;
  lowest_id_ = first_id_;
  highest_id_ = last_id_;
  first_invalid_ = scanned.first_invalid;
  end_offset_ = scanned.end;
  average_record_bytes_ = records_ ? (end_offset_ - start) / records_ : 0;
  sampled_ = scanned.rising;
  ids_rise_ = scanned.rising;
  samples_ = std::move(scanned.samples);
  sample_interval_ = scanned.sample_interval;
  if (scanned.direct.active()) {
    const uint64_t span =
        uint64_t{static_cast<uint32_t>(last_id_) - static_cast<uint32_t>(first_id_)};
    if (scanned.rising && records_ > 0 && span < kMaxIdsPerRecord * records_ && span < kAbsentId) {
      by_id_ = std::move(direct_by_id);
      anchors_ = std::move(direct_anchors);
      FinishDirect(span, scanned.direct, scanned.direct_after);
    }
    // Nothing was kept besides: without the array, the full form reads the
    // table again.
    scanned.kept_all = false;
  }
  kept_all_ = scanned.kept_all;
  kept_ = std::move(scanned.kept);
  lines_noted_ = scanned.note_lines && scanned.kept_all && !scanned.all.empty();
  all_ = std::move(scanned.all);
  all_apart_ = std::move(scanned.all_apart);
  all_wraps_ = std::move(scanned.all_wraps);
  all_after_ = std::move(scanned.all_after);
  all_after_apart_ = std::move(scanned.all_after_apart);
  all_after_wraps_ = std::move(scanned.all_after_wraps);
  all_after_records_ = scanned.all_after_records;
  if (!sampled_ || full) BuildFull(table);
}

void OldTableIndex::BuildFull(TableFile& table) {
  if (sampled_ ? !BuildSorted(table) : !BuildInFileOrder(table)) BuildHashed(table);
  // What the first read kept is no longer needed.
  sampled_ = false;
  std::vector<Sample>().swap(samples_);
  kept_all_ = false;
  kept_.Clear();
  all_ = {};
  lines_noted_ = false;
  std::vector<HeldApart>().swap(all_apart_);
  std::vector<uint32_t>().swap(all_wraps_);
  all_after_ = {};
  std::vector<HeldApart>().swap(all_after_apart_);
  std::vector<uint32_t>().swap(all_after_wraps_);
  all_after_records_ = 0;
}

void OldTableIndex::BuildHashed(TableFile& table) {
  // A sampled scan that went before knows how many records there are, which
  // spares the growing.
  size_t capacity = 1024;
  while (capacity * 3 < records_ * 4) capacity *= 2;
  slots_.assign(capacity, IndexedLine{});
  used_slots_ = 0;
  // Records go in in file order, a batch at a time: the slots of a batch
  // are fetched before they are filled, so that their memory latencies
  // overlap.
  constexpr size_t kBatch = 256;
  std::vector<Sample> batch;
  batch.reserve(kBatch);
  bool previous_added = false;  // the record before waits for what follows it
  int32_t previous_id = 0;
  auto flush = [&] {
    for (const Sample& record : batch) Prefetch(record.id);
    for (const Sample& record : batch) {
      if (previous_added) Complete(previous_id, record.offset, Next::kValid, record.id);
      previous_added = Insert(record.id, record.offset);
      previous_id = record.id;
    }
    batch.clear();
  };
  auto add = [&](int32_t id, uint64_t offset) {
    batch.push_back({id, offset});
    if (batch.size() == kBatch) flush();
  };
  ForEachRecord(table, add);
  flush();
  // What follows the last record, once the scan has found where they end.
  if (previous_added)
    Complete(previous_id, end_offset_, first_invalid_ ? Next::kInvalid : Next::kEnd, 0);
}

bool OldTableIndex::BuildSorted(TableFile& table) {
  if (records_ == 0 || records_ > max_numbered_records_) return false;
  // A directory entry per 2^shift ids, at most one per record: with the
  // record (8 bytes) at most 12 bytes a record, where a table indexed by the
  // id itself took 16 bytes an id and the hash table takes 32 to 64 bytes a
  // record.
  const uint64_t span =
      uint64_t{static_cast<uint32_t>(last_id_) - static_cast<uint32_t>(first_id_)};
  if (BuildById(table, span)) return true;
  unsigned shift = 0;
  while ((span >> shift) + 1 > records_) ++shift;
  directory_shift_ = shift;
  directory_ = HugePageArray<uint32_t>(static_cast<size_t>((span >> shift) + 2));
  TakeRecordsInFileOrder(table);
  // Ids read again must still rise within the first read's range.
  size_t next_entry = 0;
  for (uint32_t record = 0; record < records_; ++record) {
    const int32_t id = sorted_[record].id;
    if (id < first_id_ || id > last_id_ || (record > 0 && id <= sorted_[record - 1].id)) {
      table.ThrowChanged();
    }
    const size_t entry = DirectoryEntry(id);
    while (next_entry <= entry) directory_[next_entry++] = record;
  }
  while (next_entry < directory_.size()) directory_[next_entry++] = static_cast<uint32_t>(records_);
  return true;
}

bool OldTableIndex::BuildInFileOrder(TableFile& table) {
  if (records_ == 0 || records_ > max_numbered_records_) return false;
  // Where a hash table took 32 to 64 bytes a record, this takes at most 16:
  // the record (8 bytes), its number (4) and a directory entry per 2^shift
  // ids, at most one per record (39M shuffled one-column old records: a
  // private peak of 532 MiB against the hash table's 1,538 MiB).
  TakeRecordsInFileOrder(table);
  const auto records = static_cast<uint32_t>(records_);
  lowest_id_ = highest_id_ = sorted_[0].id;
  for (uint32_t record = 1; record < records; ++record) {
    lowest_id_ = std::min(lowest_id_, sorted_[record].id);
    highest_id_ = std::max(highest_id_, sorted_[record].id);
  }
  const uint64_t span =
      uint64_t{static_cast<uint32_t>(highest_id_) - static_cast<uint32_t>(lowest_id_)};
  unsigned shift = 0;
  while ((span >> shift) + 1 > records_) ++shift;
  directory_shift_ = shift;
  const auto entries = static_cast<size_t>((span >> shift) + 1);
  directory_ = HugePageArray<uint32_t>(entries + 1);
  id_order_ = HugePageArray<uint32_t>(records);
  // Locals, which the stores into the arrays cannot change.
  const SortedRecord* const sorted = sorted_.data();
  uint32_t* const directory = &directory_[0];
  uint32_t* const order = &id_order_[0];
  const auto lowest = static_cast<uint32_t>(lowest_id_);
  auto entry_of = [&](uint32_t record) {
    return (static_cast<uint32_t>(sorted[record].id) - lowest) >> shift;
  };
  // The records' numbers go under their entries by counting: first how many
  // each entry has, then where each entry's numbers start, then the numbers,
  // each entry's counting up to where the next one starts.
  for (uint32_t record = 0; record < records; ++record) ++directory[entry_of(record)];
  uint32_t start = 0;
  for (size_t entry = 0; entry <= entries; ++entry) {
    start += std::exchange(directory[entry], start);
  }
  // Within an entry, by id and then in file order, so that a search finds an
  // id's first line first. An entry of a few ids is filled a pass for each
  // id below it, in file order, so that its numbers need no sorting (39M
  // shuffled one-column records, two ids an entry: 0.67x the build's
  // processor time against sorting them).
  constexpr unsigned kMaxPassShift = 2;
  const unsigned pass_shift = shift <= kMaxPassShift ? shift : 0;
  const uint32_t pass_mask = (uint32_t{1} << pass_shift) - 1;
  for (uint32_t pass = 0; pass <= pass_mask; ++pass) {
    for (uint32_t record = 0; record < records; ++record) {
      if (((static_cast<uint32_t>(sorted[record].id) - lowest) & pass_mask) != pass) continue;
      order[directory[entry_of(record)]++] = record;
    }
  }
  // Each entry now holds where the next one starts: moved up one.
  for (size_t entry = entries; entry > 0; --entry) directory[entry] = directory[entry - 1];
  directory[0] = 0;
  if (pass_shift == shift) return true;
  auto by_id = [sorted](uint32_t a, uint32_t b) {
    return sorted[a].id < sorted[b].id || (sorted[a].id == sorted[b].id && a < b);
  };
  for (size_t entry = 0; entry < entries; ++entry) {
    if (directory[entry + 1] - directory[entry] > 1) {
      std::sort(order + directory[entry], order + directory[entry + 1], by_id);
    }
  }
  return true;
}

void OldTableIndex::TakeRecordsInFileOrder(TableFile& table) {
  if (kept_all_ && !all_.empty() && all_after_.empty()) {
    // The first read kept them so.
    UnfoldLines();
    sorted_ = std::move(all_);
    offset_wraps_ = std::move(all_wraps_);
    return;
  }
  sorted_ = HugePageArray<SortedRecord>(static_cast<size_t>(records_));
  offset_wraps_.clear();
  // The same number of records again, when they are read again.
  uint64_t records = 0;
  bool changed = false;
  ForEachRecord(
      table,
      [&](int32_t id, uint64_t offset) {
        if (changed || records == records_) {
          changed = true;
          return;
        }
        while (offset_wraps_.size() < (offset >> 32)) {
          offset_wraps_.push_back(static_cast<uint32_t>(records));
        }
        sorted_[static_cast<size_t>(records++)] = {id, static_cast<uint32_t>(offset)};
      },
      /*release=*/true);
  if (changed || records != records_) table.ThrowChanged();
}

void OldTableIndex::FinishDirect(uint64_t span, const DirectFill& first, const DirectFill& second) {
  size_t next_anchor = first.next_anchor;
  if (second.active() && second.records > 0) {
    // The entries and anchors between the two halves' stretches.
    for (size_t absent = first.last_entry + 1; absent < second.lo; ++absent) {
      by_id_[absent] = kAbsentId | static_cast<uint32_t>(second.first_entry - absent);
    }
    for (; next_anchor <= (second.lo >> kAnchorShift); ++next_anchor) {
      anchors_[next_anchor] = static_cast<uint32_t>(second.first_offset);
    }
    next_anchor = std::max(next_anchor, second.next_anchor);
  }
  by_id_.Shrink(static_cast<size_t>(span + 1));
  anchors_.Shrink(static_cast<size_t>((span >> kAnchorShift) + 2));
  AnchorTheEnd(next_anchor);
}

void OldTableIndex::AnchorTheEnd(size_t next_anchor) {
  while (next_anchor < anchors_.size()) {
    anchors_[next_anchor++] = static_cast<uint32_t>(end_offset_);
  }
}

bool OldTableIndex::BuildById(TableFile& table, uint64_t span) {
  if (!by_id_.empty()) {
    // Filled as the first read met the records (Build), with no records
    // kept and no second pass over them (39M shuffled one-column records:
    // 0.93x the processor time, 0.81x the wall time; 1M shuffled 150-column
    // records: 0.97x, 0.95x).
    return true;
  }
  // A lookup then reads one entry where the directory and the records read
  // two, in no more memory (39M shuffled one-column records: 0.77x the
  // processor time, 0.79x the wall time).
  if (span >= kMaxIdsPerRecord * records_ || span >= kAbsentId || end_offset_ > max_offset_by_id_ ||
      table.records_offset() == 0) {
    return false;
  }
  by_id_ = HugePageArray<uint32_t>(static_cast<size_t>(span + 1));
  // Short lines are held when the first read noted them and every offset
  // leaves the entry's flag free.
  static_assert(kShortLine == kShortLineFlag && kHeldCarriageReturn == kShortLineCarriageReturn);
  const bool short_lines = lines_noted_ && kept_all_ && !all_.empty() && end_offset_ < kShortLine;
  if (short_lines)
    anchors_ = HugePageArray<uint32_t>(static_cast<size_t>((span >> kAnchorShift) + 2));
  DirectFill fill;
  fill.by_id = &by_id_[0];
  fill.anchors = short_lines ? &anchors_[0] : nullptr;
  bool changed = false;
  // The same records again when they are read again, whose ids must still
  // rise within the first read's range.
  auto add = [&](int32_t id, uint64_t offset, uint32_t short_line = 0) {
    const size_t entry = ByIdEntry(id);
    if (changed || fill.records == records_ || id < first_id_ || id > last_id_ ||
        (fill.records > 0 && entry <= fill.last_entry) || offset == 0 ||
        offset >= (short_lines ? kShortLine : kAbsentId)) {
      changed = true;
      return;
    }
    fill.Put(entry, offset, short_lines ? short_line : 0);
  };
  // The records kept go back as they are taken, so that the two arrays do
  // not take their memory at once (here when the first read did not fill
  // the array as it went).
  ForEachRecord(table, add, /*release=*/true);
  if (changed || fill.records != records_) {
    by_id_ = {};
    anchors_ = {};
    table.ThrowChanged();
  }
  AnchorTheEnd(fill.next_anchor);
  return true;
}

uint64_t OldTableIndex::SortedOffset(size_t record) const {
  if (record == records_) return end_offset_;
  uint64_t high = 0;
  while (high < offset_wraps_.size() && offset_wraps_[high] <= record) ++high;
  return (high << 32) | sorted_[record].offset_low;
}

const OldTableIndex::Sample* OldTableIndex::SampleAtOrBefore(int32_t id) const {
  if (records_ > 0 && id > last_id_) return nullptr;
  auto after =
      std::upper_bound(samples_.begin(), samples_.end(), id,
                       [](int32_t value, const Sample& sample) { return value < sample.id; });
  return after == samples_.begin() ? nullptr : &*(after - 1);
}

std::optional<OldTableIndex::Location> OldTableIndex::Locate(int32_t id, bool offsets) const {
  if (sampled_) {
    const Sample* sample = SampleAtOrBefore(id);
    if (sample == nullptr) return std::nullopt;
    Location location{false, 0, IndexedLine{}};
    location.line.id = sample->id;
    location.line.offset = sample->offset;
    return location;
  }
  uint32_t value = 0;
  const std::optional<IndexedLine> line =
      !by_id_.empty() && InSortedRange(id) ? FindById(id, offsets, value) : Find(id);
  if (!line) return std::nullopt;
  return Location{true, value, *line};
}

uint64_t OldTableIndex::LineEnd(int32_t id) const {
  const std::optional<IndexedLine> line = Find(id);
  return line->offset + line->length;
}

size_t OldTableIndex::SlotOf(int32_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = HashId(id) & mask;
  while (slots_[slot].used && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

std::optional<OldTableIndex::IndexedLine> OldTableIndex::Find(int32_t id, bool offsets) const {
  if (!slots_.empty()) {
    const IndexedLine& slot = slots_[SlotOf(id)];
    if (!slot.used) return std::nullopt;
    return slot;
  }
  if (!InSortedRange(id)) return std::nullopt;
  if (!by_id_.empty()) {
    uint32_t value = 0;
    return FindById(id, offsets, value);
  }
  const size_t entry = DirectoryEntry(id);
  if (!id_order_.empty()) {
    const uint32_t* const begin = id_order_.data() + directory_[entry];
    const uint32_t* const end = id_order_.data() + directory_[entry + 1];
    const uint32_t* const found = std::lower_bound(
        begin, end, id,
        [this](uint32_t record, int32_t value) { return sorted_[record].id < value; });
    if (found == end || sorted_[*found].id != id) return std::nullopt;
    return SortedLine(*found);
  }
  const SortedRecord* const begin = sorted_.data() + directory_[entry];
  const SortedRecord* const end = sorted_.data() + directory_[entry + 1];
  const SortedRecord* const found = std::lower_bound(
      begin, end, id, [](const SortedRecord& record, int32_t value) { return record.id < value; });
  if (found == end || found->id != id) return std::nullopt;
  return SortedLine(static_cast<size_t>(found - sorted_.data()));
}

OldTableIndex::IndexedLine OldTableIndex::SortedLine(size_t record) const {
  IndexedLine line{};
  line.id = sorted_[record].id;
  line.offset = SortedOffset(record);
  line.length = NotedLength(SortedOffset(record + 1) - line.offset);
  line.used = 1;
  if (record + 1 < records_) {
    line.next = Next::kValid;
    line.next_id = sorted_[record + 1].id;
  } else {
    line.next = first_invalid_ ? Next::kInvalid : Next::kEnd;
  }
  return line;
}

std::optional<OldTableIndex::IndexedLine> OldTableIndex::FindById(int32_t id, bool offsets,
                                                                  uint32_t& value) const {
  const size_t entry = ByIdEntry(id);
  const uint32_t held = by_id_[entry];
  if ((held & kAbsentId) != 0) return std::nullopt;
  size_t next = entry + 1;
  if (next < by_id_.size() && (by_id_[next] & kAbsentId) != 0) next += by_id_[next] & ~kAbsentId;
  IndexedLine line{};
  line.id = id;
  line.used = 1;
  if (next < by_id_.size()) {
    line.next = Next::kValid;
    line.next_id = static_cast<int32_t>(static_cast<uint32_t>(first_id_) + next);
  } else {
    line.next = first_invalid_ ? Next::kInvalid : Next::kEnd;
  }
  if ((held & kShortLine) != 0) {
    // A record whose line is held here is settled from this entry alone,
    // unless the caller needs to know where the line lies.
    value = held & kShortLineValues;
    line.form = (held & kShortLineCarriageReturn) != 0 ? LineForm::kCarriageReturnLineFeed
                                                       : LineForm::kLineFeed;
    line.length = static_cast<uint32_t>(ShortLineLength(id, held));
    line.offset = offsets ? OffsetById(entry) : kUnknownOffset;
    return line;
  }
  line.offset = held;
  const uint64_t next_offset = next < by_id_.size() ? OffsetById(next) : end_offset_;
  line.length = NotedLength(next_offset - held);
  return line;
}

uint64_t OldTableIndex::OffsetById(size_t entry) const {
  // A short line ends where the next line starts: the next entry with an
  // offset, or the first line of the next block of entries, less the short
  // lines between.
  uint64_t lengths = 0;
  for (size_t at = entry;;) {
    const uint32_t held = by_id_[at];
    if ((held & kShortLine) == 0) return held - lengths;
    lengths += ShortLineLength(static_cast<int32_t>(static_cast<uint32_t>(first_id_) + at), held);
    size_t next = at + 1;
    if (next < by_id_.size() && (by_id_[next] & kAbsentId) != 0) next += by_id_[next] & ~kAbsentId;
    if (next >= by_id_.size()) return end_offset_ - lengths;
    if ((next >> kAnchorShift) != (at >> kAnchorShift)) {
      return anchors_[next >> kAnchorShift] - lengths;
    }
    at = next;
  }
}

bool OldTableIndex::Insert(int32_t id, uint64_t offset) {
  IndexedLine& slot = slots_[SlotOf(id)];
  if (slot.used) return false;
  slot = IndexedLine{id, 0, offset, 0, 1, Next::kEnd, LineForm::kNone};
  if (++used_slots_ * 4 <= slots_.size() * 3) return true;
  // Grow at three quarters full.
  std::vector<IndexedLine> old = std::move(slots_);
  slots_.assign(old.size() * 2, IndexedLine{});
  for (const IndexedLine& kept : old) {
    if (kept.used) slots_[SlotOf(kept.id)] = kept;
  }
  return true;
}

void OldTableIndex::Complete(int32_t id, uint64_t next_offset, Next next, int32_t next_id) {
  IndexedLine& slot = slots_[SlotOf(id)];
  slot.length = NotedLength(next_offset - slot.offset);
  slot.next = next;
  slot.next_id = next_id;
}

std::shared_ptr<const OldTableIndex> SharedOldTableIndex::Built() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

std::shared_ptr<const OldTableIndex> SharedOldTableIndex::Get(
    TableFile& table, bool full, const OldTableIndex::SeenRecords* seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!index_) {
    if (building_) {
      // Another part builds it: read what it offers, then wait for the end.
      const std::shared_ptr<OldTableIndex::ScanShare> share = share_;
      lock.unlock();
      share->Help(table);
      lock.lock();
      built_.wait(lock, [&] { return !building_ || share_ != share; });
      continue;
    }
    building_ = true;
    const auto share = std::make_shared<OldTableIndex::ScanShare>();
    share_ = share;
    lock.unlock();
    std::shared_ptr<OldTableIndex> built;
    std::exception_ptr error;
    try {
      built = std::make_shared<OldTableIndex>(max_kept_bytes_, max_samples_);
      built->Build(table, full, seen, share.get(), min_share_bytes_);
    } catch (...) {
      error = std::current_exception();
    }
    share->Close();
    lock.lock();
    building_ = false;
    share_.reset();
    built_.notify_all();
    // A part that waited builds it again and meets the error itself.
    if (error) std::rethrow_exception(error);
    index_ = std::move(built);
  }
  if (full && index_->sampled()) {
    auto full_index = std::make_shared<OldTableIndex>(*index_);
    full_index->BuildFull(table);
    index_ = std::move(full_index);
  }
  return index_;
}

}  // namespace patchgen
