#ifndef ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
#define ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "patchgen/byte_scan.h"
#include "patchgen/huge_page_array.h"
#include "patchgen/kept_records.h"
#include "patchgen/pop_field.h"
#include "patchgen/prefetch.h"
#include "patchgen/table_file.h"

namespace patchgen {

// Where the record ids of an old table lie, so that a search from the top of
// the table becomes a lookup: Locate(id) answers where to look. A search
// from the top finds the first line with the id, unless a line whose id is
// not a valid literal comes first; so only the records before the first
// invalid id are indexed, and where that one lies is noted. Holds ids and
// offsets, never line text.
//
// Two forms. When the ids rise strictly (the usual export order), every
// kSampleInterval-th record is kept as a sample: Locate gives the sample at
// or before the id, from which a search reads on, and memory stays small (on
// very long tables the samples are thinned out to stay within kMaxSamples).
// Otherwise, or when the caller finds that it searches a lot, the full form
// notes every id's first line: rising ids close together in an array by id
// (at most 12 bytes a record), rising ids further apart in an array of ids
// and offsets in file order with a directory by id (at most 12 bytes a
// record), other ids in that array too, with the records' numbers in order
// of id under the directory (at most 16 bytes a record). Locate then gives
// the line itself.
class OldTableIndex {
 public:
  static constexpr uint64_t kSampleInterval = 8;
  // Samples kept at most (16 bytes each). Thinning them out keeps the peak
  // at 16 MiB instead of 51 MiB at 10M one-column records in order.
  static constexpr size_t kMaxSamples = size_t{1} << 18;
  // Bytes of record ids and offsets that the first read keeps as well (about
  // three a record), so that turning to the full form needs no second read:
  // saves about 13% at 1M shuffled records.
  static constexpr size_t kMaxKeptBytes = size_t{24} << 20;
  // The array by id holds an entry of 4 bytes for every id from the first
  // to the last, so at most this many a record, and offsets below this.
  static constexpr uint64_t kMaxIdsPerRecord = 3;
  static constexpr uint64_t kMaxOffsetById = INT32_MAX;
  // Record numbers are 32-bit, the last one standing for the end.
  static constexpr uint64_t kMaxNumberedRecords = UINT32_MAX - 1;

  struct Sample {
    int32_t id;
    uint64_t offset;
  };

  // What follows a line: the next record's id, an invalid id, or the end.
  enum class Next : uint8_t { kEnd, kValid, kInvalid };
  // How a short line of two fields ends, when the index holds its bytes.
  enum class LineForm : uint8_t { kNone, kLineFeed, kCarriageReturnLineFeed };

  // A line of the full form: where it lies and what follows it, so that a
  // jump reads exactly its bytes and the next candidate needs no read.
  struct IndexedLine {
    int32_t id;
    int32_t next_id;  // when next is kValid
    uint64_t offset;  // kUnknownOffset when Locate was told not to work it out
    uint32_t length;  // bytes with the line end; 0 when too long to note
    uint8_t used;
    Next next;
    // kNone, or the line is short and the index holds its bytes: see
    // Location::value.
    LineForm form;
  };
  static constexpr uint64_t kUnknownOffset = UINT64_MAX;

  // Where to look for the first line with an id. `exact`: `line` is that
  // line. Otherwise only line.id and line.offset are set: a line with that
  // lower id starts there, and the line looked for, if the table has it,
  // comes after it and before any line with a higher id.
  struct Location {
    bool exact;
    // When line.form is not kNone: the line is its id and this value written
    // as plain decimals without leading zeros, a comma between, and the line
    // end that line.form tells.
    uint32_t value;
    IndexedLine line;
  };
  // The bytes after the id's comma of an exact line whose form is not
  // kNone, written to `out` (at least kMaxShortLineFieldBytes long); returns
  // their count.
  static size_t WriteShortLineFields(const Location& location, char* out);
  static constexpr size_t kMaxShortLineFieldBytes = 10;

  // The records a part of a run has read one after another from a line on,
  // noted as it reads them, so that Build reads only the rest of the table.
  // Noted only while their ids rise, for the sampled form.
  class SeenRecords {
   public:
    // `first_offset`: where the first line to be noted starts.
    explicit SeenRecords(uint64_t first_offset = 0, size_t max_samples = kMaxSamples)
        : max_samples_(max_samples), start_(first_offset), end_(first_offset) {}
    // Notes the line [offset, end) with a valid `id`. A line that does not
    // start where the last one ended, or whose id does not rise, ends the
    // noting for good.
    void Add(int32_t id, uint64_t offset, uint64_t end) {
      if (!usable_) return;
      if (offset != end_ || (records_ > 0 && id <= last_id_)) {
        EndNoting(id, offset);
        return;
      }
      // The interval is a power of two.
      if ((records_ & (sample_interval_ - 1)) == 0) AddSample(id, offset);
      if (records_ == 0) first_id_ = id;
      last_id_ = id;
      ++records_;
      end_ = end;
    }

    // Notes `lines`, which start at `offset` and are each a plain decimal id,
    // a comma and more fields, ending with LF, with 17 readable bytes after
    // them.
    void AddLines(std::string_view lines, uint64_t offset);
    // Takes on the records `next` noted, when they start where these end
    // and their ids rise across; takes `next` as it is when none of these
    // can be used; otherwise stays as it is. For records noted to the end
    // only.
    void Join(const SeenRecords& next);

    // Where the first noted line starts, and where the line after the last
    // noted one starts.
    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }
    // Whether the noting ended at a line whose id does not rise above that of
    // the line just before it in the table.
    bool ids_fall() const { return ids_fall_; }
    // The id of the last noted line when it ends at `offset`.
    std::optional<int32_t> IdOfLineEndingAt(uint64_t offset) const {
      if (!usable_ || records_ == 0 || end_ != offset) return std::nullopt;
      return last_id_;
    }

   private:
    friend class OldTableIndex;
    void AddSample(int32_t id, uint64_t offset);
    // Ends the noting at the line of `id` at `offset`; out of line (2M
    // one-column records in order: 0.65% fewer instructions in AddLines than
    // inline).
    void EndNoting(int32_t id, uint64_t offset);

    bool usable_ = true;
    bool ids_fall_ = false;
    uint64_t records_ = 0;
    int32_t first_id_ = 0;
    int32_t last_id_ = 0;
    std::vector<Sample> samples_;
    uint64_t sample_interval_ = kSampleInterval;
    size_t max_samples_;
    uint64_t start_;  // where the first noted line starts
    uint64_t end_;    // where the line after the last noted one starts
  };

  // The last stretch of a build's read, which a thread that waits for the
  // index may read meanwhile.
  class ScanShare;

  // `max_offset_by_id`: the array by id is built only for records that end
  // before it (at most kMaxOffsetById). `max_numbered_records`: the full
  // forms that number the records (all but the hash table) take at most so
  // many (at most kMaxNumberedRecords).
  explicit OldTableIndex(size_t max_kept_bytes = kMaxKeptBytes, size_t max_samples = kMaxSamples,
                         uint64_t max_offset_by_id = kMaxOffsetById,
                         uint64_t max_numbered_records = kMaxNumberedRecords)
      : max_kept_bytes_(max_kept_bytes),
        max_samples_(max_samples),
        max_offset_by_id_(std::min(max_offset_by_id, kMaxOffsetById)),
        max_numbered_records_(std::min(max_numbered_records, kMaxNumberedRecords)) {}

  // Reads `table` from its first record to its end, once, or twice when the
  // ids do not rise and the table has more records than max_kept_bytes
  // holds. `full`: builds the full form at once, from one read that keeps
  // every record (8 bytes each). `seen` (if any, and not `full`): the
  // records it noted are taken from it instead of being read, when they
  // follow the ones before them in rising order.
  // `share` (if any): offers the last part of the read, when it is at least
  // `min_share_bytes` long, to another thread.
  // Leaves the table's position undefined.
  void Build(TableFile& table, bool full = false, const SeenRecords* seen = nullptr,
             ScanShare* share = nullptr, uint64_t min_share_bytes = 0);
  // Turns to the full form, reading the table again unless Build kept every
  // record.
  void BuildFull(TableFile& table);

  // Where to look for the first line with `id`; nullopt when the table has
  // none before its first invalid id. Without `offsets`, an exact line whose
  // bytes the index holds may come with offset kUnknownOffset.
  std::optional<Location> Locate(int32_t id, bool offsets = true) const;
  // Where the line after the exact line of `id` starts.
  uint64_t LineEnd(int32_t id) const;
  // Asks the processor to fetch where Locate(id) will look first, in the
  // full form.
  void Prefetch(int32_t id) const {
    if (!slots_.empty()) {
      PrefetchForRead(&slots_[HashId(id) & (slots_.size() - 1)]);
    } else if (!by_id_.empty()) {
      if (InSortedRange(id)) PrefetchForRead(&by_id_[ByIdEntry(id)]);
    } else if (InSortedRange(id)) {
      PrefetchForRead(&directory_[DirectoryEntry(id)]);
    }
  }
  // Asks the processor to fetch where Locate(id) looks next, once what
  // Prefetch(id) fetched is at hand: the record the directory leads to, or
  // in file order its number.
  void PrefetchRecord(int32_t id) const {
    if (!directory_.empty() && InSortedRange(id)) {
      const uint32_t first = directory_[DirectoryEntry(id)];
      if (id_order_.empty()) {
        PrefetchForRead(&sorted_[first]);
      } else {
        PrefetchForRead(&id_order_[first]);
      }
    }
  }
  // In file order, asks the processor to fetch the records Locate(id) then
  // compares, once what PrefetchRecord(id) fetched is at hand: those of the
  // first two numbers under the directory's entry.
  void PrefetchOrderedRecords(int32_t id) const {
    if (id_order_.empty() || !InSortedRange(id)) return;
    const size_t entry = DirectoryEntry(id);
    const uint32_t first = directory_[entry];
    const uint32_t end = directory_[entry + 1];
    if (first < end) PrefetchForRead(&sorted_[id_order_[first]]);
    if (first + 1 < end) PrefetchForRead(&sorted_[id_order_[first + 1]]);
  }

  // The two forms' answers, which Locate gives; public for tests.
  // True while in the sampled form.
  bool sampled() const { return sampled_; }
  // True when the ids rise strictly up to the end or the first invalid id,
  // in either form.
  bool ids_rise() const { return ids_rise_; }
  // Full form: true when the rising ids are held in the array by id.
  bool indexed_by_id() const { return !by_id_.empty(); }
  // Full form: true when ids that do not rise are held in file order.
  bool indexed_in_file_order() const { return !id_order_.empty(); }
  // Sampled form: a sample is at most this many records before any record.
  uint64_t sample_interval() const { return sample_interval_; }
  // Sampled form: the last sample whose id is at most `id`; null when `id`
  // is below the first record's id or above the last one's, which the table
  // then lacks.
  const Sample* SampleAtOrBefore(int32_t id) const;
  // Full form: the first line with `id`, if there is one; `offsets` as
  // Locate takes it.
  std::optional<IndexedLine> Find(int32_t id, bool offsets = true) const;
  // Full form: true when the array by id holds some lines' bytes.
  bool holds_short_lines() const { return !anchors_.empty(); }

  // The array by id as it holds short lines' bytes, for a caller that
  // settles many records from it in a loop of its own: one entry read a
  // record, no IndexedLine made.
  class HeldLines {
   public:
    // The line whose fields begin at `fields`, after its id's comma, and
    // whose bytes end before `last` (8 readable bytes after them): sets
    // `line_end` after its LF, null when there is none before `last`, and
    // returns what the array holds for a line of its fields, 0 when it holds
    // no such line (only the ids' values matter: a new line's id bytes stand
    // in for the old line's, as JumpInPlace takes them).
    static uint32_t EntryOfLine(const char* fields, const char* last, const char*& line_end) {
      int32_t value = 0;
      const char* const end =
          ParsePlainFieldPadded({fields, static_cast<size_t>(last - fields)}, value);
      if (end == nullptr || *end == ',') {
        const char* const feed = LineFeedFrom(fields, last);
        line_end = feed != nullptr ? feed + 1 : nullptr;
        return 0;
      }
      // ParsePlainFieldPadded ends a field before a LF or a CR LF.
      const bool carriage_return = *end == '\r';
      line_end = end + (carriage_return ? 2 : 1);
      // The value as the index holds it: up to 8 digits, no sign, no
      // leading zero.
      const auto digits = end - fields;
      if (value < 0 || *fields == '-' || digits > 8 || (*fields == '0' && digits > 1)) return 0;
      return kShortLine | (carriage_return ? kHeldCarriageReturn : 0) |
             static_cast<uint32_t>(value);
    }
    // Whether the index holds the line of `id` and it is the same bytes as a
    // line of that id whose EntryOfLine is `line_entry` (not 0).
    bool Holds(int32_t id, uint32_t line_entry) const {
      const size_t entry = Entry(id);
      return entry < size_ && by_id_[entry] == line_entry;
    }
    // Asks the processor to fetch what Holds(id, ...) reads.
    void Prefetch(int32_t id) const {
      const size_t entry = Entry(id);
      if (entry >= size_) return;
      PrefetchForRead(&by_id_[entry]);
      // NextLineIsNot reads the entry after it, which starts the next cache
      // line for one id in 16 (39M shuffled one-column records: 0.91x-0.93x
      // the processor time, 0.93x-0.94x the wall time).
      if ((entry + 1) % 16 == 0 && entry + 1 < size_) PrefetchForRead(&by_id_[entry + 1]);
    }
    // Whether the line after the line of `id`, which the array holds, has a
    // valid id other than `other`, or there is none (the table ends): a
    // record of `other` that has it as its candidate then searches.
    bool NextLineIsNot(int32_t id, int32_t other) const {
      size_t next = Entry(id) + 1;
      if (next < size_ && (by_id_[next] & kAbsentId) != 0) next += by_id_[next] & ~kAbsentId;
      if (next >= size_) return !invalid_after_;
      return next != Entry(other);
    }

   private:
    friend class OldTableIndex;
    size_t Entry(int32_t id) const {
      return static_cast<uint32_t>(id) - static_cast<uint32_t>(first_id_);
    }
    const uint32_t* by_id_ = nullptr;
    size_t size_ = 0;
    int32_t first_id_ = 0;
    bool invalid_after_ = false;  // an invalid id follows the last record
  };
  // The array by id when it holds short lines; nullopt otherwise.
  std::optional<HeldLines> held_lines() const {
    if (!holds_short_lines()) return std::nullopt;
    HeldLines held;
    held.by_id_ = by_id_.data();
    held.size_ = by_id_.size();
    held.first_id_ = first_id_;
    held.invalid_after_ = first_invalid_.has_value();
    return held;
  }

  // What the first record line is, as IndexedLine::next and next_id tell of
  // the line after one: a valid id, an invalid one, or no line.
  IndexedLine FirstLine() const {
    IndexedLine line{};
    line.used = 1;
    if (records_ > 0) {
      line.next = Next::kValid;
      line.next_id = first_id_;
    } else {
      line.next = first_invalid_ ? Next::kInvalid : Next::kEnd;
    }
    return line;
  }

  // The ids of the first and the last record, when there are records.
  std::optional<int32_t> first_id() const {
    return records_ > 0 ? std::optional<int32_t>(first_id_) : std::nullopt;
  }
  std::optional<int32_t> last_id() const {
    return records_ > 0 ? std::optional<int32_t>(last_id_) : std::nullopt;
  }

  // The offset of the first line whose id is not valid, if any.
  const std::optional<uint64_t>& first_invalid() const { return first_invalid_; }
  // The average size in bytes of the records before the first invalid id.
  uint64_t average_record_bytes() const { return average_record_bytes_; }

 private:
  // Calls visit(id, offset) for the records whose lines start in
  // [from, to), up to the first line whose id is not valid; returns that
  // line's offset, if there is one before `to`.
  template <typename Visit>
  static std::optional<uint64_t> VisitRecords(TableFile& table, uint64_t from, uint64_t to,
                                              Visit visit);
  // Reads the next line's id; false when it is not a valid literal.
  static bool ReadId(TableFile& table, int32_t& id);

  // A record of the sorted form, or of a read that keeps every record: its id and the low 32 bits
  // of its offset.
  struct SortedRecord {
    int32_t id;
    uint32_t offset_low;
  };
  // When a read that keeps every record notes their short lines, a record's
  // offset_low may hold its line's ShortLineEntry instead (its flag bit set,
  // which no offset then has): the offset is the record before's plus that
  // one's line length, which its id and entry tell. So it is when that
  // record's line is held too; the entries of the other held lines are kept
  // apart, in file order.
  struct HeldApart {
    uint32_t record;
    uint32_t line;
  };
  // The array by id (with its anchors) filled as a read that keeps every
  // record meets them, while their ids rise, instead of from records kept
  // first: the two halves of a read each fill their own stretch of entries,
  // [lo, hi), and their own anchors, so that they never write the same one.
  struct DirectFill {
    HugePageArray<uint32_t>* memory = nullptr;  // by_id's
    uint32_t* by_id = nullptr;                  // null: not filling
    uint32_t* anchors = nullptr;
    int32_t first_id = 0;  // the id of entry 0
    size_t lo = 0;
    size_t hi = 0;
    uint64_t records = 0;
    size_t first_entry = 0;  // of the first record, when there is one
    size_t last_entry = 0;   // of the last record, when there is one
    uint64_t first_offset = 0;
    size_t next_anchor = 0;  // the first anchor not written yet

    bool active() const { return by_id != nullptr; }
    // Fills in the record of `id` whose line starts at `offset` and whose
    // ShortLineEntry is `line` (0: none); false, having written nothing, when
    // its entry is outside the stretch, not above the last one's, or so far
    // into the stretch that the ids would lie too far apart for the array.
    bool Add(int32_t id, uint64_t offset, uint32_t line);
    // Fills in a record at `entry`, above the last one's: the absent entries
    // before it, the anchors up to its block (when there are anchors), and
    // its own entry, `line` when not 0, else its offset.
    void Put(size_t entry, uint64_t offset, uint32_t line);
  };
  // Entries a stretch may take beyond kMaxIdsPerRecord a record, so that a
  // few wide gaps among the first ids do not end the filling.
  static constexpr size_t kDirectSlack = size_t{1} << 16;

  // What a first scan learns from the records in a part of the table.
  struct Part {
    uint64_t records = 0;
    bool rising = true;  // the ids rise strictly
    int32_t first_id = 0;
    int32_t last_id = 0;
    std::vector<Sample> samples;  // every sample_interval-th, while rising
    uint64_t sample_interval = kSampleInterval;
    bool sample_next = false;  // the next record is sampled whatever its number
    size_t max_samples = kMaxSamples;
    bool kept_all = true;  // `kept` (or `all`, when it is used) holds every record
    KeptRecords kept;
    bool keep_all = false;  // every record goes to `all`, not to `kept`
    HugePageArray<SortedRecord> all;
    // Instead of `all`, while it is active: the records fill the array by id
    // at once. `all` is then made only if the filling ends, with room for
    // all_capacity records.
    DirectFill direct;
    size_t all_capacity = 0;
    // When two parts that both filled the array are joined: the next one's
    // filling.
    DirectFill direct_after;
    // The records' short lines are noted, folded into `all` (see HeldApart);
    // only when every offset is below kShortLine.
    bool note_lines = false;
    bool previous_held = false;  // the last record noted has a held line
    std::vector<HeldApart> all_apart;
    std::vector<uint32_t> all_wraps;  // as offset_wraps_ for `all`
    // When `all` holds every record: the records of a part joined to this
    // one, which follow those in `all`.
    HugePageArray<SortedRecord> all_after;
    std::vector<HeldApart> all_after_apart;
    std::vector<uint32_t> all_after_wraps;
    uint64_t all_after_records = 0;
    std::optional<uint64_t> first_invalid;
    uint64_t end = 0;  // where the scan stopped

    // Notes the record of `id` whose line starts at `offset`, and whose
    // ShortLineEntry is `line` when the short lines are noted (0: none).
    void Note(int32_t id, uint64_t offset, uint32_t line = 0);
    // Ends the filling of the array by id: the records it took go to `all`,
    // as Note keeps them, and their entries' memory goes back. `next_line`:
    // where the line after the last of them starts.
    void EndDirect(uint64_t next_line);
    // Takes on the records of `next`, a scan that went on from where this
    // one ended.
    void Join(Part&& next);
  };
  // Scans the records from `from` to the end into `part`, offering the last
  // stretch to another thread through `share` when it is long enough.
  void ScanRest(TableFile& table, uint64_t from, Part& part, ScanShare* share,
                uint64_t min_share_bytes) const;
  // Scans the records whose lines start in [from, to), keeping their ids
  // and offsets while they fit in part.kept.
  static void ScanPart(TableFile& table, uint64_t from, uint64_t to, Part& part);
  // Calls visit(id, offset) for the records the first read found, from what
  // it kept or by reading them again. `release`: what it kept of them goes
  // back as it goes, and cannot be visited again.
  template <typename Visit>
  void ForEachRecord(TableFile& table, Visit visit, bool release = false);
  // Calls visit(id, offset) for the first `count` records of `all`, whose
  // offsets wrap as `wraps` tells; `release` as ForEachRecord takes it.
  // `lines`: whether their short lines are folded in, with `apart`; each
  // one's ShortLineEntry is passed on as a third argument when visit takes
  // one (0 when there is none).
  template <typename Visit>
  static void VisitKept(HugePageArray<SortedRecord>& all, bool lines,
                        const std::vector<HeldApart>& apart, const std::vector<uint32_t>& wraps,
                        uint64_t count, bool release, Visit visit);
  // Offsets in place of the lines folded into all_, which then holds the
  // records as the sorted form does.
  void UnfoldLines();
  // Adds `id` unless it is already there (the first occurrence wins);
  // returns whether it was added.
  bool Insert(int32_t id, uint64_t offset);
  // Notes the length of the line of `id` and what follows it.
  void Complete(int32_t id, uint64_t next_offset, Next next, int32_t next_id);
  size_t SlotOf(int32_t id) const;

  // The full form in a hash table, for more records than the others number.
  void BuildHashed(TableFile& table);
  // The full form in sorted_ and id_order_, from records in any order;
  // returns false, having filled nothing, when there are too many records
  // for it.
  bool BuildInFileOrder(TableFile& table);
  // Fills sorted_ with the records in file order, from what the first read
  // kept or by reading the table again, which must then hold as many records
  // before its first invalid id (else ThrowChanged).
  void TakeRecordsInFileOrder(TableFile& table);
  // The full form in sorted_, from records whose ids rise strictly; returns
  // false, having filled nothing, when there are too many records for it.
  bool BuildSorted(TableFile& table);
  // The full form in by_id_, from records whose ids rise strictly and span
  // `span` + 1 ids; returns false, having filled nothing, when they are too
  // far apart or end too far into the table for it.
  bool BuildById(TableFile& table, uint64_t span);
  // Completes by_id_ and anchors_ as the first read filled them, `first` the
  // first half's stretch and `second` the second's (inactive when one read
  // filled them): the entries between the stretches, and the ends.
  void FinishDirect(uint64_t span, const DirectFill& first, const DirectFill& second);
  // Anchors from `next_anchor` on hold where the records end.
  void AnchorTheEnd(size_t next_anchor);
  bool InSortedRange(int32_t id) const {
    return (!directory_.empty() || !by_id_.empty()) && id >= lowest_id_ && id <= highest_id_;
  }
  // `value`: set to Location::value.
  std::optional<IndexedLine> FindById(int32_t id, bool offsets, uint32_t& value) const;
  // The offset of the line of present entry `entry` of the array by id.
  uint64_t OffsetById(size_t entry) const;
  size_t ByIdEntry(int32_t id) const {
    return static_cast<uint32_t>(id) - static_cast<uint32_t>(first_id_);
  }
  size_t DirectoryEntry(int32_t id) const {
    return (static_cast<uint32_t>(id) - static_cast<uint32_t>(lowest_id_)) >> directory_shift_;
  }
  // The offset of the line of sorted_[record], or where the records end.
  uint64_t SortedOffset(size_t record) const;
  // The line of sorted_[record] and what follows it in the table.
  IndexedLine SortedLine(size_t record) const;
  static size_t HashId(int32_t id) {
    // Fibonacci hashing spreads runs of consecutive ids over the table.
    return static_cast<size_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >> 24);
  }

  bool sampled_ = false;
  bool ids_rise_ = false;
  std::vector<Sample> samples_;
  uint64_t sample_interval_ = kSampleInterval;
  size_t max_kept_bytes_;
  size_t max_samples_;
  uint64_t max_offset_by_id_;
  uint64_t max_numbered_records_;
  KeptRecords kept_;
  bool kept_all_ = false;
  std::vector<IndexedLine> slots_;
  size_t used_slots_ = 0;
  // Every record, in file order, when the first read kept them all (until
  // the full form is built from them).
  HugePageArray<SortedRecord> all_;
  bool lines_noted_ = false;  // with their short lines folded in
  std::vector<HeldApart> all_apart_;
  std::vector<uint32_t> all_wraps_;
  // The last all_after_records_ of them, when another thread read them.
  HugePageArray<SortedRecord> all_after_;
  std::vector<HeldApart> all_after_apart_;
  std::vector<uint32_t> all_after_wraps_;
  uint64_t all_after_records_ = 0;
  // The sorted form: the records in file order; entry e of the directory is
  // the first record whose id is at least lowest_id_ + (e << directory_shift_),
  // and a last entry holds the record count.
  // In file order, when the ids do not rise: the directory's entries are
  // places in id_order_, which holds the records' numbers by id, those of one
  // id in file order.
  HugePageArray<SortedRecord> sorted_;
  HugePageArray<uint32_t> directory_;
  unsigned directory_shift_ = 0;
  HugePageArray<uint32_t> id_order_;
  // The lowest and the highest id of the records, in the full forms other
  // than the hash table.
  int32_t lowest_id_ = 0;
  int32_t highest_id_ = 0;
  // The array by id: entry e for id first_id_ + e, the offset of its line,
  // or for an id the table lacks kAbsentId plus how many entries on the next
  // present one is (so that what follows a line is found in one step).
  // An entry may instead hold the bytes of a short line (kShortLine, see
  // ShortLineEntry), when the offsets are below kShortLine; the offset of
  // such a line is worked out from the next entry that holds an offset, or
  // from anchors_, less the lengths of the short lines between.
  static constexpr uint32_t kAbsentId = uint32_t{1} << 31;
  static constexpr uint32_t kShortLine = uint32_t{1} << 30;
  static constexpr uint32_t kHeldCarriageReturn = uint32_t{1} << 29;  // of a short line
  HugePageArray<uint32_t> by_id_;
  // Entry b: the offset of the first line whose entry is at least b
  // << kAnchorShift (or where the records end); empty unless by_id_ holds
  // short lines.
  static constexpr unsigned kAnchorShift = 6;
  HugePageArray<uint32_t> anchors_;
  // Entry k: the first record of sorted_ whose offset is at least (k+1) << 32.
  std::vector<uint32_t> offset_wraps_;
  std::optional<uint64_t> first_invalid_;
  uint64_t records_ = 0;
  int32_t first_id_ = 0;  // of the first record, when there is one
  int32_t last_id_ = 0;   // of the last record, when there is one
  uint64_t average_record_bytes_ = 0;
  uint64_t end_offset_ = 0;  // where the scan stopped: the end, or the first invalid id
};

// The last stretch of a build's read that another thread may take on while
// it waits for the index: the records from a line near the middle of what is
// left to read on, read with a table of its own.
class OldTableIndex::ScanShare {
 public:
  // Reads the share when it is on offer and not taken yet; false when there
  // was none to take. An error of the read is left for the building thread
  // to meet when it reads the share again.
  bool Help(TableFile& table);
  // For the building thread, once its build has ended: ends the offer, or
  // the wait for one, unless the share is taken.
  void Close();
  // For tests: the build waits for the share to be taken once it offers it.
  void WaitForHelperForTesting() { wait_for_helper_ = true; }

 private:
  friend class OldTableIndex;
  // Not offered yet; on offer; being read; read, or its read failed; no
  // longer on offer.
  enum class State : uint8_t { kNone, kOffered, kTaken, kDone, kFailed, kClosed };

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kNone;
  bool wait_for_helper_ = false;
  uint64_t from_ = 0;
  Part part_;
};

// The old table's index as the parts of a run share it: built on the first
// search of any part, then never changed; turning to the full form makes a
// new index.
class SharedOldTableIndex {
 public:
  // The settings of the index it builds, as OldTableIndex takes them.
  // A build reads the last stretch of at least this many bytes with the help
  // of a part that waits for it.
  static constexpr uint64_t kMinShareBytes = uint64_t{1} << 20;

  // The settings of the index it builds, as OldTableIndex takes them.
  explicit SharedOldTableIndex(size_t max_kept_bytes = OldTableIndex::kMaxKeptBytes,
                               size_t max_samples = OldTableIndex::kMaxSamples,
                               uint64_t min_share_bytes = kMinShareBytes)
      : max_kept_bytes_(max_kept_bytes),
        max_samples_(max_samples),
        min_share_bytes_(min_share_bytes) {}

  // The index, built from `table` when no part has built one, and in the full
  // form when `full` (in one read when no part has built one). `seen`: what
  // the asking part has read, as Build takes it. A part that asks while
  // another builds helps it read the table. Leaves the table's position
  // undefined.
  std::shared_ptr<const OldTableIndex> Get(TableFile& table, bool full,
                                           const OldTableIndex::SeenRecords* seen = nullptr);
  // The index when a part has built it, else null; never waits or builds.
  std::shared_ptr<const OldTableIndex> Built();

 private:
  size_t max_kept_bytes_;
  size_t max_samples_;
  uint64_t min_share_bytes_;
  std::mutex mutex_;
  std::condition_variable built_;  // a build ended, with an index or an error
  bool building_ = false;
  // The share of the build under way, while there is one.
  std::shared_ptr<OldTableIndex::ScanShare> share_;
  std::shared_ptr<const OldTableIndex> index_;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
