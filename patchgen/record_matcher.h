#ifndef ZURERUZ_PATCHGEN_RECORD_MATCHER_H_
#define ZURERUZ_PATCHGEN_RECORD_MATCHER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "patchgen/assumed_rising_ids.h"
#include "patchgen/id_look_ahead.h"
#include "patchgen/old_table_index.h"
#include "patchgen/patch_format.h"
#include "patchgen/patch_writer.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/table_file.h"

namespace patchgen {

// What the matchers of one run share.
struct MatchContext {
  int32_t column_count = 0;  // of the new table
  SpellNameDictionary* dictionary = nullptr;
  SharedOldTableIndex* index = nullptr;  // unused without an old table
  // Fetching the next records' old lines ahead of their turn, a speed trick;
  // off only to measure what it gains.
  bool fetch_ahead = true;
  // Until the index is built, searches take the old ids to be valid and to
  // rise throughout the table (see assumed_rising_ids.h): for runs whose
  // patch can be done again should that not hold.
  bool assume_rising_ids = false;
  OldTableEnds old_ends = {};  // when assume_rising_ids
  // When not null: set once the old ids are known not to rise (the table's
  // top shows it, or a matcher of the run reads two old lines, one after
  // the other, whose ids do not rise). A matcher that took them to rise then
  // ends with RisingIdsNotMet, the others take them to rise no longer, and
  // an index built after it reads little of what was seen again.
  std::atomic<bool>* old_ids_fall = nullptr;
};

// What a matcher did.
struct MatchCounts {
  uint64_t records = 0;  // records of the new table processed
  uint64_t changed = 0;  // matched records with at least one listed column
  uint64_t added = 0;    // records the old table lacks (marker lines)

  void Add(const MatchCounts& other) {
    records += other.records;
    changed += other.changed;
    added += other.added;
  }
};

// Finds each new record's line in the old table, compares their value
// columns and writes what the patch lists for the record. The rule: the old
// line is the old table's next line when that has the record's id; else the
// first line with the id from the top of the old table; else the record is
// new and the old table starts over from its top.
class RecordMatcher {
 public:
  // Records per progress report.
  static constexpr uint64_t kProgressInterval = 4096;

  // `old_table` null: there is no old table, and every record is listed with
  // all its columns. Both tables stand at the records to process.
  RecordMatcher(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
                const MatchContext& context);

  // Processes the records from the new table's position on, up to the line
  // that starts at `stop_offset` or the end of the table. Every
  // kProgressInterval records calls `progress` with the new table's position
  // and ends early when `cancel` (if any) is true. A ConversionError leaves
  // with its location set.
  void Run(uint64_t stop_offset, const std::function<void(uint64_t)>& progress,
           const std::atomic<bool>* cancel);

  // Where the old table's next line starts.
  uint64_t OldPosition() const {
    if (rewound_) return old_table_->records_offset();
    // A line settled from the index alone was not read.
    if (next_old_line_ && next_old_line_->offset == OldTableIndex::kUnknownOffset) {
      return index_->LineEnd(next_old_line_->id);
    }
    return old_table_->Position();
  }
  const MatchCounts& counts() const { return counts_; }
  // Whether a search was settled by taking the old ids to rise
  // (MatchContext::assume_rising_ids).
  bool assumed_rising_ids() const { return assumed_rising_ids_; }
  // The old lines read one after another from where the matcher started
  // while it had no index.
  const OldTableIndex::SeenRecords& seen() const { return seen_; }

 private:
  // The old table's next line, the first place a record's old line is looked
  // for. After a jump to an exactly indexed line its id is known from the
  // index, and the line is read only when it matches or its id is invalid.
  struct Candidate {
    bool present = false;
    std::string_view line;  // when read
    uint64_t offset = 0;    // where the line read starts and ends
    uint64_t end = 0;
    std::optional<OldTableIndex::IndexedLine> known;
  };

  // Up to `max_lines` records before `stop_offset` whose new and old lines
  // are the same plain bytes; returns how many were done.
  uint64_t SkipSameLines(uint64_t stop_offset, uint64_t max_lines);
  // Up to `max_records` records before `stop_offset` whose new lines are the
  // same bytes as old lines that the index holds, found by a jump (their
  // candidates are other lines); returns how many were done.
  uint64_t SettleHeldLines(uint64_t stop_offset, uint64_t max_records);
  // Notes the old table's next `lines` (whole, plain lines) for the index.
  void NoteSeenLines(std::string_view lines);
  // Notes the old line [offset, end) of `id` for the index, unless it was
  // noted before.
  void NoteSeen(int32_t id, uint64_t offset, uint64_t end) {
    if (end > seen_.end()) seen_.Add(id, offset, end);
  }
  // One record: in place when the lines allow, else by MatchRecord.
  void ProcessRecord();
  // One record by the rule, reading whole lines.
  void MatchRecord();
  Candidate TakeCandidate();
  // Converts the candidate's id (after the new id, so that a bad new id is
  // reported first); when it is `id`, sets `old_line` to the candidate's
  // fields after the id.
  int32_t CandidateId(const Candidate& candidate, int32_t id, std::string_view& old_line);
  // The search from the top: finds the first old line of `id`, leaving the
  // old table after it; false when the old table lacks it.
  // `candidate_offset`: where the candidate starts, when it was read from
  // the table.
  bool Search(int32_t id, std::optional<int32_t> candidate_id,
              std::optional<uint64_t> candidate_offset, std::string_view& old_line);
  // Whether the old ids are known not to rise, from what this matcher read
  // (which the other matchers of the run then learn) or another one did;
  // throws RisingIdsNotMet when this matcher took them to rise.
  bool OldIdsFall();
  // Search without the index, taking the old ids to rise; nullopt, having
  // read nothing, when that does not settle it.
  std::optional<bool> SearchRisingIds(int32_t id, std::optional<int32_t> candidate_id,
                                      std::optional<uint64_t> candidate_offset,
                                      std::string_view& old_line);
  // ReadOnTo without the index, over a few lines; nullopt, with the old
  // table back where it stood, when they do not settle it.
  std::optional<bool> ReadOnRisingIds(int32_t id, std::string_view& old_line);
  // The id of the old line that ends where the line at `offset` starts, when
  // the old table's buffer still holds it and it is a plain decimal followed
  // by a comma.
  std::optional<int32_t> IdOfLineBefore(uint64_t offset) const;
  bool JumpTo(const OldTableIndex::IndexedLine& line, int32_t id, std::string_view& old_line);
  bool ReadOnTo(int32_t id, std::string_view& old_line);
  bool NotFound();
  // After a search that found nothing the old table's next line is its first
  // record.
  void StartOver();
  // Takes the shared index; `full` asks for the full form.
  void AdoptIndex(bool full);
  void SeekOldLine(uint64_t offset);

  // The same record in place, when the lines allow; false, having read
  // nothing, otherwise.
  bool MatchInPlace();
  // Without an old table: the record listed in place, when its line allows;
  // false, having read nothing, otherwise.
  bool ListInPlace();
  bool CompareNextLines(int32_t id, size_t new_id_bytes, uint64_t old_length);
  // CompareNextLines against `old_bytes` (the old line, then 64 readable
  // bytes), leaving the old table alone; returns the old line's bytes, 0
  // when the lines need the exact path.
  size_t CompareInPlace(int32_t id, size_t new_id_bytes, std::string_view old_bytes,
                        uint64_t old_length);
  bool JumpInPlace();
  // Moves the old table to the line [offset, offset + length) when its
  // buffer holds it; false, moving nothing, otherwise.
  bool MoveToBufferedLine(uint64_t offset, uint64_t length);
  // Whether the index locates lines without working out their offsets:
  // those it holds whole are compared from their bytes there.
  bool ComparesHeldLines() const { return context_.column_count == 2; }
  // Fetches the old lines of the next records ahead of their turn.
  void FetchAhead(bool current_unread);
  // Whether FetchAhead is worth its work for the current record: only once a
  // few records in a row have not followed their old lines. A record added
  // or removed in a table in order makes one or two records jump, and the
  // records after it follow their old lines again, which fetching their
  // lines ahead would not speed up (1M 150-column records, the first two
  // old ones out of order: 0.92x the processor time, 0.93x the wall time).
  bool FetchesAhead() const {
    constexpr uint64_t kRecordsOffLine = 4;
    return context_.fetch_ahead && records_off_line_ >= kRecordsOffLine;
  }
  std::optional<OldTableIndex::Location> LocateCurrent(int32_t id);

  // Compares the value columns (or lists them all) and writes the record.
  void ProcessColumns(int32_t id, std::string_view new_line, std::string_view old_line,
                      bool list_all);
  // Writes the record's lines for the columns in listed_, if any; `name`,
  // when not null, is the record's, and StartRecord began them.
  void WriteListed(int32_t id, const std::string* name, bool list_all);
  // The record's name from the dictionary, which the first lookup reads.
  const std::string& NameOf(int32_t id);

  TableFile* old_table_;  // null when there is no old table
  TableFile& new_table_;
  PatchWriter& patch_;
  MatchContext context_;
  std::shared_ptr<const OldTableIndex> index_;  // null until the first search
  bool exact_answers_ = false;                  // the index has located a line exactly
  // The line after the last one reached by an exact jump, or the first
  // record after a start-over.
  std::optional<OldTableIndex::IndexedLine> next_old_line_;
  bool rewound_ = false;           // started over, but the table not moved yet
  uint64_t inexact_searches_ = 0;  // searches that read on from a sample
  // While the ids rise: a line before which every line has an id below
  // `ids_below`, where a search for an id not below it may read on from.
  struct Floor {
    uint64_t offset;
    int32_t ids_below;
  };
  std::optional<Floor> floor_;
  int same_lines_misses_ = 0;  // SkipSameLines found none, in a row
  // Records in a row, up to the current one, not matched with the old
  // table's next line in place.
  uint64_t records_off_line_ = 0;
  IdLookAhead look_ahead_;  // the next records' ids, for FetchAhead
  // Where FetchAhead found the old lines of the records ahead, by their
  // look-ahead slot, for those whose steps are not 0.
  std::optional<OldTableIndex::Location> ahead_lines_[IdLookAhead::kCapacity];
  int fetches_since_lines_ = 0;  // FetchAhead's calls since it fetched old lines
  // The new lines that SettleHeldLines parsed ahead of their turn, from the
  // new table's position on, their entries fetched meanwhile: a ring of
  // kHeldCapacity, the first at held_first_.
  struct HeldAhead {
    uint64_t offset;
    int32_t id;
    uint32_t entry;   // OldTableIndex::HeldLines::EntryOfLine
    uint32_t length;  // with the line end, when entry is not 0
  };
  static constexpr int kHeldCapacity = 32;
  HeldAhead held_ahead_[kHeldCapacity] = {};
  int held_first_ = 0;
  int held_size_ = 0;
  uint64_t held_end_ = 0;  // where the line after the last one parsed starts
  // The old lines read one after another from where the matcher started,
  // until the first search builds the index from them.
  OldTableIndex::SeenRecords seen_;
  // The id of the old line before the last candidate read from the table,
  // when seen_ noted it.
  std::optional<int32_t> id_before_candidate_;
  bool assumed_rising_ids_ = false;
  ListedColumns listed_;
  bool dictionary_read_ = false;  // a name was looked up
  MatchCounts counts_;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_RECORD_MATCHER_H_
