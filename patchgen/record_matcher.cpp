#include "patchgen/record_matcher.h"

#include <algorithm>
#include <cstring>

#include "patchgen/byte_scan.h"
#include "patchgen/column_compare.h"
#include "patchgen/error_locator.h"
#include "patchgen/errors.h"
#include "patchgen/id_look_ahead.h"
#include "patchgen/pop_field.h"
#include "patchgen/prefetch.h"
#include "patchgen/same_lines.h"

namespace patchgen {

// How a record finds its old line.
//
// MatchRecord applies the rule as it stands, a whole line at a time: the
// candidate is the old table's next line; a search from the top finds the
// first line with the id; when there is none the record is new and the
// table starts over. Read literally, every out-of-order record rescans the
// old table. What keeps a run linear:
// - The search asks the old table's index, built on the first search, where
//   to look: a sample a few lines before the id while the old ids rise,
//   otherwise (or once most records search) the line itself. A line located
//   exactly comes with the id of the line after it, so the next candidate
//   is known without reading it (next_old_line_).
// - Starting over only notes that the candidate is the first record
//   (rewound_); the table moves there when that line must be read.
// - MatchInPlace and JumpInPlace handle a record without copying its lines
//   when both are plain decimals in the tables' buffers, and decline,
//   having read nothing, otherwise; MatchRecord then does the same work.
// - While the index answers exactly, the old lines of the next records are
//   fetched into the cache ahead of their turn (FetchAhead).
// - With one value column, runs of records whose new lines are the same
//   bytes as old lines the index holds are settled from its array alone
//   (SettleHeldLines).

namespace {

// Whether the first `count` bytes at `a` and `b` are the same; 16 bytes are
// readable at each.
bool SameLeadingBytes(const char* a, const char* b, size_t count) {
  if (count > 16) return std::memcmp(a, b, count) == 0;
  uint64_t a_words[2];
  uint64_t b_words[2];
  std::memcpy(a_words, a, 16);
  std::memcpy(b_words, b, 16);
  const uint64_t low_mask = count >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
  const uint64_t high_mask =
      count <= 8 ? 0 : (count == 16 ? ~uint64_t{0} : (uint64_t{1} << (8 * (count - 8))) - 1);
  return ((a_words[0] ^ b_words[0]) & low_mask) == 0 &&
         ((a_words[1] ^ b_words[1]) & high_mask) == 0;
}

// The longest new id, with its comma, that stands in for the id of an old
// line the index holds.
constexpr size_t kMaxHeldIdBytes = 24;

// Jumps to samples before their rate is judged.
constexpr uint64_t kInexactSearchesBeforeFullIndex = 256;

// Whether the new table's records after `id` come in an order that makes
// most of them search: a quarter or more of the next ids (of those in the
// buffer) fall. The index is then built in its full form at once, saving
// the second read of the old table: 0.91x the processor time at 39M shuffled
// one-column records, whose kept ids and offsets outgrow the first read's
// bound.
bool NewIdsLookShuffled(const TableFile& new_table, int32_t id) {
  constexpr int kLooked = 16;
  int32_t ids[kLooked];
  const int found = LookAheadIds(new_table, ids, kLooked);
  if (found < kLooked / 2) return false;
  int falls = 0;
  int32_t previous = id;
  for (int i = 0; i < found; ++i) {
    if (ids[i] < previous) ++falls;
    previous = ids[i];
  }
  return falls * 4 >= found;
}

}  // namespace

RecordMatcher::RecordMatcher(TableFile* old_table, TableFile& new_table, PatchWriter& patch,
                             const MatchContext& context)
    : old_table_(old_table),
      new_table_(new_table),
      patch_(patch),
      context_(context),
      seen_(old_table != nullptr ? old_table->Position() : 0) {
  // A matcher that starts once the index is built (a chunk of a run in
  // chunks) takes it at once: it notes no lines for it, and the index keeps
  // the form that the first search chose (judged again by each chunk's first
  // search, 39M one-column records in order sometimes took the full form).
  if (old_table_ != nullptr && context_.index != nullptr) index_ = context_.index->Built();
}

void RecordMatcher::Run(uint64_t stop_offset, const std::function<void(uint64_t)>& progress,
                        const std::atomic<bool>* cancel) {
  // Every conversion follows the reading of its line, so the lines the
  // tables read last are the record's: where the error stands is worked out
  // from them here, and reading pays nothing for it.
  try {
    while (new_table_.Position() < stop_offset && !new_table_.AtEnd()) {
      // Records up to the next report whose lines need no comparing go at
      // once.
      const uint64_t before_report = kProgressInterval - 1 - counts_.records % kProgressInterval;
      if (ComparesHeldLines() && before_report > 0 && next_old_line_ && exact_answers_) {
        const uint64_t settled = SettleHeldLines(stop_offset, before_report);
        counts_.records += settled;
        if (settled > 0) continue;
      }
      if (before_report > 0 && same_lines_misses_ < 2) {
        const uint64_t same = SkipSameLines(stop_offset, before_report);
        counts_.records += same;
        if (same > 0) {
          same_lines_misses_ = 0;
          continue;
        }
        ++same_lines_misses_;
      }
      if (++counts_.records % kProgressInterval == 0) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        if (context_.assume_rising_ids) OldIdsFall();
        if (progress) progress(new_table_.Position());
      }
      ProcessRecord();
    }
  } catch (ConversionError& error) {
    LocateRecordError(error, old_table_, new_table_, context_.column_count);
    throw;
  }
}

// Every error of a record's data leaves from here, with the new line at
// new_table_.Position() as the record began.
void RecordMatcher::ProcessRecord() {
  if (context_.column_count > 1) {
    if (old_table_ == nullptr) {
      if (ListInPlace()) return;
    } else {
      if (!next_old_line_ && !rewound_ && !old_table_->AtEnd() && MatchInPlace()) {
        records_off_line_ = 0;
        return;
      }
      ++records_off_line_;
      if (exact_answers_ && JumpInPlace()) return;
    }
  } else {
    ++records_off_line_;
  }
  MatchRecord();
}

// Lines that are the same bytes in both tables, with plain fields, match by
// the rule (the candidate has the record's id) and list nothing: they are
// skipped without parsing a field, many to a 64-byte chunk. Until the index
// is built the old lines' ids are noted for it.
uint64_t RecordMatcher::SkipSameLines(uint64_t stop_offset, uint64_t max_lines) {
  if (old_table_ == nullptr || context_.column_count <= 1 || next_old_line_ || rewound_) return 0;
  const std::string_view new_bytes = new_table_.Unread();
  const std::string_view old_bytes = old_table_->Unread();
  const uint64_t position = new_table_.Position();
  const size_t size = static_cast<size_t>(
      std::min<uint64_t>(std::min(new_bytes.size(), old_bytes.size()), stop_offset - position));
  uint64_t lines = 0;
  const size_t bytes = SameLeadingLines(new_bytes.data(), old_bytes.data(), size,
                                        context_.column_count, max_lines, lines);
  if (lines == 0) return 0;
  records_off_line_ = 0;
  if (!index_) NoteSeenLines(old_bytes.substr(0, bytes));
  new_table_.Consume(bytes);
  old_table_->Consume(bytes);
  return lines;
}

// In a shuffled one-value-column table most records jump to an old line
// that the index holds and that is the same bytes as the new one. Such
// records are settled here from the index's array alone, with what
// JumpInPlace does for them, without its look-ahead, IndexedLine or buffer
// of the old line: the new lines are parsed kHeldAhead records ahead of
// their turn and their entries fetched then. A record that is not so simple
// (any other line, an entry the index does not hold or that differs, a
// candidate with the record's id or an invalid one) is left to the rest of
// Run, which meets its errors where it always did. Against JumpInPlace for
// each: 0.66x the processor time, 0.64x the wall time at 39M shuffled
// one-column records (paired medians), 0.54x the instructions at 2M.
uint64_t RecordMatcher::SettleHeldLines(uint64_t stop_offset, uint64_t max_records) {
  // 8 lines ahead took 1.07x the processor time, 28 1.01x (39M as above).
  constexpr int kHeldAhead = 16;
  static_assert(kHeldAhead <= kHeldCapacity && (kHeldCapacity & (kHeldCapacity - 1)) == 0);
  const std::optional<OldTableIndex::HeldLines> held = index_->held_lines();
  if (!held) return 0;
  // The first record's candidate, as TakeCandidate would take it.
  const OldTableIndex::IndexedLine& candidate = *next_old_line_;
  if (candidate.next == OldTableIndex::Next::kInvalid) return 0;
  const std::string_view unread = new_table_.Unread();
  const uint64_t position = new_table_.Position();
  // The lines parsed before stand from the table's position on, unless the
  // table moved otherwise than line by line.
  while (held_size_ > 0 && held_ahead_[held_first_].offset < position) {
    held_first_ = (held_first_ + 1) & (kHeldCapacity - 1);
    --held_size_;
  }
  if (held_size_ == 0 ? held_end_ != position : held_ahead_[held_first_].offset != position) {
    held_size_ = 0;
    held_end_ = position;
  }
  const char* const last = unread.data() + unread.size();
  uint64_t at = position;
  int32_t previous_id = 0;
  uint64_t settled = 0;
  while (settled < max_records && at < stop_offset) {
    while (held_size_ < kHeldAhead && held_end_ - position < unread.size()) {
      const char* const start = unread.data() + (held_end_ - position);
      int32_t id = 0;
      // The table's buffer makes bytes after its data readable.
      const char* const fields =
          ParsePlainFieldAndComma({start, static_cast<size_t>(last - start)}, id);
      if (fields == nullptr) break;
      const char* line_end = nullptr;
      const uint32_t entry = OldTableIndex::HeldLines::EntryOfLine(fields, last, line_end);
      if (line_end == nullptr) break;
      held->Prefetch(id);
      const auto length = static_cast<uint64_t>(line_end - start);
      held_ahead_[(held_first_ + held_size_) & (kHeldCapacity - 1)] = {
          held_end_, id, entry, static_cast<uint32_t>(length)};
      ++held_size_;
      held_end_ += length;
    }
    if (held_size_ == 0) break;
    const HeldAhead& line = held_ahead_[held_first_];
    if (line.entry == 0 || !held->Holds(line.id, line.entry)) break;
    if (settled == 0 ? candidate.next == OldTableIndex::Next::kValid && candidate.next_id == line.id
                     : !held->NextLineIsNot(previous_id, line.id)) {
      break;
    }
    previous_id = line.id;
    at += line.length;
    held_first_ = (held_first_ + 1) & (kHeldCapacity - 1);
    --held_size_;
    ++settled;
  }
  if (settled == 0) return 0;
  new_table_.Consume(static_cast<size_t>(at - position));
  next_old_line_ = index_->Locate(previous_id, false)->line;
  rewound_ = false;
  same_lines_misses_ = 0;
  // They fetched their entries themselves: FetchAhead, which would start its
  // look-ahead afresh for the record after them, waits for a few records
  // off their old lines again (2M shuffled one-column records: 0.88x the
  // run's instructions).
  records_off_line_ = 0;
  return settled;
}

// Each line is a plain id, a comma and more plain fields, ending with LF.
// Noting a run's lines after it is skipped, rather than skipping one line at a
// time (1M one-column records in order, none added or removed: 0.36x the
// instructions).
void RecordMatcher::NoteSeenLines(std::string_view lines) {
  uint64_t offset = old_table_->Position();
  if (offset + lines.size() <= seen_.end()) return;
  if (offset < seen_.end()) {
    lines.remove_prefix(static_cast<size_t>(seen_.end() - offset));
    offset = seen_.end();
  }
  seen_.AddLines(lines, offset);
}

void RecordMatcher::MatchRecord() {
  const Candidate candidate = TakeCandidate();
  std::string_view new_line = new_table_.ReadTableLine();
  const int32_t id = PopField(new_line);
  if (old_table_ == nullptr) return ProcessColumns(id, new_line, {}, true);
  if (exact_answers_ && FetchesAhead()) FetchAhead(false);

  std::string_view old_line;
  std::optional<int32_t> candidate_id;
  std::optional<uint64_t> candidate_offset;
  if (candidate.present) {
    if (!candidate.known) candidate_offset = candidate.offset;
    candidate_id = CandidateId(candidate, id, old_line);
    if (!index_ && !candidate.known) {
      id_before_candidate_ = seen_.IdOfLineEndingAt(candidate.offset);
      NoteSeen(*candidate_id, candidate.offset, candidate.end);
    }
  }
  if (candidate_id == id || Search(id, candidate_id, candidate_offset, old_line)) {
    return ProcessColumns(id, new_line, old_line, false);
  }
  ++counts_.added;
  WriteNewRecordMarker(patch_, NameOf(id));
  StartOver();
  ProcessColumns(id, new_line, {}, true);
}

RecordMatcher::Candidate RecordMatcher::TakeCandidate() {
  Candidate candidate;
  if (next_old_line_) {
    candidate.known = next_old_line_;
    next_old_line_.reset();
    candidate.present = candidate.known->next != OldTableIndex::Next::kEnd;
  } else if (old_table_ && !old_table_->AtEnd()) {
    candidate.present = true;
    candidate.offset = old_table_->Position();
    candidate.line = old_table_->ReadTableLine();
    candidate.end = old_table_->Position();
  }
  return candidate;
}

int32_t RecordMatcher::CandidateId(const Candidate& candidate, int32_t id,
                                   std::string_view& old_line) {
  if (!candidate.known) {
    old_line = candidate.line;
    return PopField(old_line);
  }
  if (candidate.known->next == OldTableIndex::Next::kValid && candidate.known->next_id != id) {
    return candidate.known->next_id;
  }
  // It matches, or its id is invalid and the line is needed for the error.
  if (rewound_) {
    old_table_->Rewind();
    rewound_ = false;
  } else if (candidate.known->offset == OldTableIndex::kUnknownOffset) {
    // The line before was settled from the index without being read.
    SeekOldLine(index_->LineEnd(candidate.known->id));
  }
  old_line = old_table_->ReadTableLine();
  const int32_t candidate_id = PopField(old_line);
  if (candidate.known->next != OldTableIndex::Next::kValid || candidate_id != id) {
    old_table_->ThrowChanged();
  }
  return candidate_id;
}

// A search from the top of the old table finds the first line with the id,
// unless a line with an invalid id comes first, which ends the run with that
// id's text. The index answers it without reading from the top.
bool RecordMatcher::Search(int32_t id, std::optional<int32_t> candidate_id,
                           std::optional<uint64_t> candidate_offset, std::string_view& old_line) {
  if (!index_) {
    if (context_.assume_rising_ids) {
      const std::optional<bool> found =
          SearchRisingIds(id, candidate_id, candidate_offset, old_line);
      if (found) return *found;
    }
    const uint64_t resume = old_table_->Position();
    AdoptIndex(NewIdsLookShuffled(new_table_, id));
    old_table_->Seek(resume, index_->average_record_bytes());
  }
  // While the ids rise (up to the first invalid one), the lines before a
  // candidate read from the table have lower ids than it, and at most the
  // id of the line before it: a record that falls between the two is not in
  // the table, and after a record the table lacks, the next one, usually the
  // candidate's, is read on from the candidate instead of from a sample (39M
  // one-column records in order, 1% added and removed: 0.55x the processor
  // and the wall time).
  const std::optional<uint64_t>& invalid = index_->first_invalid();
  if (index_->sampled() && candidate_offset && (!invalid || *candidate_offset < *invalid)) {
    floor_ = Floor{*candidate_offset, *candidate_id};
    if (*candidate_id > id) {
      const std::optional<int32_t> before = IdOfLineBefore(*candidate_offset);
      if (before && *before < id) {
        floor_->ids_below = *before + 1;
        return NotFound();
      }
    }
  }
  const std::optional<OldTableIndex::Location> location = index_->Locate(id);
  if (!location) return NotFound();
  if (location->exact) return JumpTo(location->line, id, old_line);
  // The ids rise, so when the candidate lies between the sample and the id,
  // reading on from the candidate meets the same lines.
  const bool read_on =
      !rewound_ && candidate_id && location->line.id <= *candidate_id && *candidate_id < id;
  if (!read_on) {
    // Reading on from a sample costs a few lines; when most records need it
    // (the tables list them in different orders), index every id instead.
    // Inserted and removed records alone never come near that rate, so
    // in-order runs keep the small index.
    if (++inexact_searches_ > kInexactSearchesBeforeFullIndex &&
        inexact_searches_ * 2 > counts_.records) {
      AdoptIndex(true);
      return Search(id, candidate_id, candidate_offset, old_line);
    }
    const bool from_floor =
        floor_ && id >= floor_->ids_below && floor_->offset > location->line.offset;
    SeekOldLine(from_floor ? floor_->offset : location->line.offset);
  }
  return ReadOnTo(id, old_line);
}

// With the old ids valid and rising throughout, the lines before a
// candidate read from the table have lower ids than it, and the line before
// it the highest of them: a search for an id above the candidate's reads on
// after it, and one for an id between the two finds nothing; nor does one
// for an id above the last line's. After a record the table lacks, the
// candidate is the first record, whose id is the lowest; a search for an id
// not below the floor reads on from the floor.
// The rest (a new table whose ids go back) is left to the index. Every old
// line read is noted in seen_, from which the index that checks the
// assumption is built.
std::optional<bool> RecordMatcher::SearchRisingIds(int32_t id, std::optional<int32_t> candidate_id,
                                                   std::optional<uint64_t> candidate_offset,
                                                   std::string_view& old_line) {
  if (OldIdsFall()) return std::nullopt;
  // The next record's candidate, should this one not be found.
  const std::optional<int32_t>& first_id = context_.old_ends.first_id;
  if (!first_id) return std::nullopt;
  const std::optional<int32_t>& last_id = context_.old_ends.last_id;
  if (last_id && id > *last_id) {
    assumed_rising_ids_ = true;
    if (candidate_offset && *candidate_id < id) floor_ = Floor{*candidate_offset, *candidate_id};
    return false;
  }
  if (candidate_offset) {
    if (*candidate_id < id) {
      const std::optional<bool> found = ReadOnRisingIds(id, old_line);
      if (found) {
        assumed_rising_ids_ = true;
        floor_ = Floor{*candidate_offset, *candidate_id};
      }
      return found;
    }
    const bool first = *candidate_offset == old_table_->records_offset();
    std::optional<int32_t> before = IdOfLineBefore(*candidate_offset);
    if (!before) before = id_before_candidate_;
    if (!first && !(before && *before < id)) return std::nullopt;
    assumed_rising_ids_ = true;
    floor_ = Floor{*candidate_offset, first ? *candidate_id : *before + 1};
    return false;
  }
  if (id < *first_id) {
    assumed_rising_ids_ = true;
    return false;
  }
  if (floor_ && id >= floor_->ids_below) {
    const uint64_t resume = old_table_->Position();
    const bool rewound = rewound_;
    SeekOldLine(floor_->offset);
    const std::optional<bool> found = ReadOnRisingIds(id, old_line);
    if (found) {
      assumed_rising_ids_ = true;
    } else {
      old_table_->Seek(resume, 0);
      rewound_ = rewound;
    }
    return found;
  }
  return std::nullopt;
}

// seen_ notes a line only where the last one noted ended, so a fall it saw
// is one between two lines that follow each other in the table, whatever
// was read in between (lines read again after going back to the top or to
// the floor are not noted). It is looked for at progress reports and
// searches only, not on every record's path.
bool RecordMatcher::OldIdsFall() {
  bool fall = seen_.ids_fall();
  if (context_.old_ids_fall != nullptr) {
    if (fall) {
      context_.old_ids_fall->store(true, std::memory_order_relaxed);
    } else {
      fall = context_.old_ids_fall->load(std::memory_order_relaxed);
    }
  }
  if (fall && assumed_rising_ids_) throw RisingIdsNotMet();
  return fall;
}

// A record removed from a table in order is passed by reading on a line or
// two; reading on for records in another order would read much of the old
// table each time, which the index spares (1M shuffled 150-column records
// reading on without a bound: 1.17x the processor time).
std::optional<bool> RecordMatcher::ReadOnRisingIds(int32_t id, std::string_view& old_line) {
  constexpr int kMaxLines = 64;
  const uint64_t start = old_table_->Position();
  for (int lines = 0; lines < kMaxLines; ++lines) {
    if (old_table_->AtEnd()) return false;
    const uint64_t offset = old_table_->Position();
    old_line = old_table_->ReadTableLine();
    const int32_t old_id = PopField(old_line);
    NoteSeen(old_id, offset, old_table_->Position());
    if (old_id == id) return true;
    if (old_id > id) return false;
  }
  if (old_table_->AtEnd()) return false;
  old_table_->Seek(start, 0);
  return std::nullopt;
}

std::optional<int32_t> RecordMatcher::IdOfLineBefore(uint64_t offset) const {
  const std::string_view read = old_table_->Read();
  const uint64_t read_from = old_table_->Position() - read.size();
  if (offset <= read_from || offset > old_table_->Position() ||
      offset <= old_table_->records_offset()) {
    return std::nullopt;
  }
  // The LF that ends the line, then the one before it, looking back over a
  // short line only.
  const char* const end = read.data() + (offset - read_from) - 1;
  if (*end != '\n') return std::nullopt;
  constexpr uint64_t kLongestLookedAt = 256;
  const char* const lowest =
      end - std::min<uint64_t>(static_cast<uint64_t>(end - read.data()), kLongestLookedAt);
  const char* start = end;
  while (start != lowest && start[-1] != '\n') --start;
  const uint64_t start_offset = read_from + static_cast<uint64_t>(start - read.data());
  const bool after_line_end = start != read.data() && start[-1] == '\n';
  if (start_offset < old_table_->records_offset() ||
      (!after_line_end && start_offset != old_table_->records_offset())) {
    return std::nullopt;
  }
  int32_t id = 0;
  if (ParsePlainFieldAndComma({start, static_cast<size_t>(end - start)}, id) == nullptr) {
    return std::nullopt;
  }
  return id;
}

bool RecordMatcher::JumpTo(const OldTableIndex::IndexedLine& line, int32_t id,
                           std::string_view& old_line) {
  if (!exact_answers_) {
    exact_answers_ = true;
    old_table_->MapForJumps();
  }
  rewound_ = false;
  if (line.length != 0) {
    old_line = old_table_->ReadLineAt(line.offset, line.length);
    next_old_line_ = line;
  } else {
    SeekOldLine(line.offset);
    old_line = old_table_->ReadTableLine();
  }
  if (PopField(old_line) != id) old_table_->ThrowChanged();
  return true;
}

bool RecordMatcher::ReadOnTo(int32_t id, std::string_view& old_line) {
  while (!old_table_->AtEnd()) {
    old_line = old_table_->ReadTableLine();
    const int32_t old_id = PopField(old_line);
    if (old_id == id) return true;
    if (old_id > id) break;
  }
  return NotFound();
}

// The search read to the end of the table without finding the id; it fails
// on the first invalid id if there is one.
bool RecordMatcher::NotFound() {
  if (index_->first_invalid()) {
    SeekOldLine(*index_->first_invalid());
    std::string_view line = old_table_->ReadTableLine();
    PopField(line);
    old_table_->ThrowChanged();
  }
  return false;
}

// The first record's id is known from the index, so the table is moved there
// only when that line must be read: the search that usually follows then
// still finds its lines in the buffer.
void RecordMatcher::StartOver() {
  if (index_) {
    next_old_line_ = index_->FirstLine();
  } else {
    // SearchRisingIds read the first id before it found nothing.
    next_old_line_ = OldTableIndex::IndexedLine{};
    next_old_line_->used = 1;
    next_old_line_->next = OldTableIndex::Next::kValid;
    next_old_line_->next_id = *context_.old_ends.first_id;
  }
  rewound_ = true;
}

// Old ids known to fall give the index its full form. When the lines seen
// before span a small part of the old table, they are read again instead of
// taken, which lets the index's first read keep every record, so that the
// full form needs no second read (1M 150-column records, the first two old
// ones out of order: 0.79x the processor time, 0.78x the wall time). Taken
// otherwise: with ids that may rise, keeping every record costs an in-order
// run 1.07x the instructions.
void RecordMatcher::AdoptIndex(bool full) {
  constexpr uint64_t kSeenShareTaken = 16;  // at least 1/16 of the table
  const bool ids_fall =
      context_.old_ids_fall != nullptr && context_.old_ids_fall->load(std::memory_order_relaxed);
  const uint64_t table_bytes = old_table_->size() - old_table_->records_offset();
  const bool take_seen = !ids_fall || seen_.end() - seen_.start() >= table_bytes / kSeenShareTaken;
  index_ = context_.index->Get(*old_table_, full, take_seen ? &seen_ : nullptr);
  if (assumed_rising_ids_ && !IdsRiseThroughout(*index_, context_.old_ends)) {
    throw RisingIdsNotMet();
  }
  look_ahead_ = IdLookAhead();  // what it located, it located in the index before
}

void RecordMatcher::SeekOldLine(uint64_t offset) {
  rewound_ = false;
  old_table_->Seek(offset, index_ ? index_->average_record_bytes() : 0);
}

bool RecordMatcher::MatchInPlace() {
  const std::string_view new_bytes = new_table_.Unread();
  int32_t id = 0;
  const char* const new_fields = ParsePlainFieldAndComma(new_bytes, id);
  if (new_fields == nullptr) return false;
  return CompareNextLines(id, static_cast<size_t>(new_fields - new_bytes.data()), 0);
}

// The line is listed from the unread bytes, which the listing scans field by
// field anyway, without finding its end first (every cell listed: 0.89x the
// instructions at 100k x 150, 0.96x the processor time at 1M x 150).
bool RecordMatcher::ListInPlace() {
  const std::string_view new_bytes = new_table_.Unread();
  int32_t id = 0;
  const char* const new_fields = ParsePlainFieldAndComma(new_bytes, id);
  if (new_fields == nullptr) return false;
  const auto id_bytes = static_cast<size_t>(new_fields - new_bytes.data());
  const std::string* const name = &NameOf(id);
  StartRecord(patch_, *name, id, context_.column_count - 1, listed_);
  size_t used = 0;
  if (!ListAllColumnsInPlace(new_bytes.substr(id_bytes), context_.column_count - 1, listed_,
                             used)) {
    return false;
  }
  new_table_.Consume(id_bytes + used);
  WriteListed(id, name, true);
  return true;
}

// Compares record `id` in place: its new line starts `new_id_bytes` into the
// new table's unread bytes, and the old table's next line must have the same
// id. A non-zero `old_length` is what the old line must measure, or the table
// changed.
inline size_t RecordMatcher::CompareInPlace(int32_t id, size_t new_id_bytes,
                                            std::string_view old_bytes, uint64_t old_length) {
  const std::string_view new_bytes = new_table_.Unread();
  size_t old_id_bytes = new_id_bytes;
  // An old id written as the new one is (nearly always) is the same id,
  // ending at the same byte: its bytes are compared instead of parsed (see
  // JumpInPlace for the gain).
  if (old_bytes.size() < new_id_bytes ||
      !SameLeadingBytes(new_bytes.data(), old_bytes.data(), new_id_bytes)) {
    int32_t old_id = 0;
    const char* const old_fields = ParsePlainFieldAndComma(old_bytes, old_id);
    if (old_fields == nullptr || old_id != id) return 0;
    old_id_bytes = static_cast<size_t>(old_fields - old_bytes.data());
  }
  // Once the dictionary is read, a record's name is looked up and its lines
  // begun in the patch's buffer before its columns are compared, listing
  // them there; before, that is done only for a record that lists any,
  // as reading the dictionary can give a warning.
  const std::string* name = nullptr;
  if (dictionary_read_) {
    name = &NameOf(id);
    StartRecord(patch_, *name, id, context_.column_count - 1, listed_);
  } else {
    listed_.clear();
  }
  size_t new_used = 0;
  size_t old_used = 0;
  if (!CompareColumnsInPlace(new_bytes.substr(new_id_bytes), old_bytes.substr(old_id_bytes),
                             context_.column_count - 1, listed_, new_used, old_used)) {
    return 0;
  }
  if (old_length != 0 && old_id_bytes + old_used != old_length) old_table_->ThrowChanged();
  new_table_.Consume(new_id_bytes + new_used);
  // After two records in a row that were not same lines, skipping them is
  // tried again only after a short line with nothing listed (every record
  // changed, one value column: 0.78x the instructions; 1% of records added
  // and removed instead: 1.02x).
  if (listed_.empty() && new_id_bytes + new_used <= 64) same_lines_misses_ = 0;
  WriteListed(id, name, false);
  return old_id_bytes + old_used;
}

bool RecordMatcher::CompareNextLines(int32_t id, size_t new_id_bytes, uint64_t old_length) {
  const uint64_t old_offset = old_table_->Position();
  const size_t old_line_bytes = CompareInPlace(id, new_id_bytes, old_table_->Unread(), old_length);
  if (old_line_bytes == 0) return false;
  if (!index_) NoteSeen(id, old_offset, old_offset + old_line_bytes);
  old_table_->Consume(old_line_bytes);
  return true;
}

// A record whose old line is found by a jump (its candidate does not match)
// and whose new line is in the buffer.
bool RecordMatcher::JumpInPlace() {
  // Fetching ahead first moves the look-ahead to this record, whose id it
  // has parsed and whose old line it may have located already. With the old
  // id's bytes compared in CompareNextLines: 0.93x the instructions at 0.9M
  // shuffled one-column records.
  if (FetchesAhead()) FetchAhead(true);
  int32_t id = 0;
  size_t new_id_bytes = 0;
  if (look_ahead_.size() > 0 && look_ahead_.offset(0) == new_table_.Position()) {
    id = look_ahead_.id(0);
    new_id_bytes = look_ahead_.id_bytes(0);
  } else {
    const std::string_view new_bytes = new_table_.Unread();
    const char* const new_fields = ParsePlainFieldAndComma(new_bytes, id);
    if (new_fields == nullptr) return false;
    new_id_bytes = static_cast<size_t>(new_fields - new_bytes.data());
  }
  // The candidate, as TakeCandidate would take it, must have a valid id
  // other than this one.
  if (next_old_line_) {
    if (next_old_line_->next == OldTableIndex::Next::kInvalid ||
        (next_old_line_->next == OldTableIndex::Next::kValid && next_old_line_->next_id == id)) {
      return false;
    }
  } else if (!old_table_->AtEnd()) {
    int32_t candidate_id = 0;
    if (ParsePlainFieldAndComma(old_table_->Unread(), candidate_id) == nullptr ||
        candidate_id == id) {
      return false;
    }
  }
  std::optional<OldTableIndex::Location> location = LocateCurrent(id);
  if (!location || !location->exact) return false;
  if (location->line.form != OldTableIndex::LineForm::kNone && ComparesHeldLines()) {
    // The index holds the old line's bytes: one fetch a record, of its
    // entry, instead of two (39M shuffled one-column records: 0.64x the
    // processor time, 0.71x the wall time, paired medians).
    // Its id is the new line's, whose bytes stand in for its own: the
    // comparison looks only at the fields after it (writing only those, with
    // digit counts from the bit width: 0.93x the instructions at 1M shuffled
    // one-column records).
    char held[kMaxHeldIdBytes + OldTableIndex::kMaxShortLineFieldBytes + 64] = {};
    const size_t length =
        new_id_bytes <= kMaxHeldIdBytes
            ? new_id_bytes + OldTableIndex::WriteShortLineFields(*location, held + new_id_bytes)
            : 0;
    const std::string_view new_bytes = new_table_.Unread();
    if (length != 0 && new_bytes.size() >= length &&
        std::memcmp(new_bytes.data() + new_id_bytes, held + new_id_bytes, length - new_id_bytes) ==
            0) {
      // The same bytes as the old line: nothing to compare or list (39M
      // shuffled one-column records: 0.86x the processor time, 0.88x the wall
      // time, paired medians).
      new_table_.Consume(length);
      if (length <= 64) same_lines_misses_ = 0;
      rewound_ = false;
      next_old_line_ = location->line;
      return true;
    }
    if (length != 0) std::memcpy(held, new_bytes.data(), new_id_bytes);
    if (length != 0 && CompareInPlace(id, new_id_bytes, {held, length}, length) != 0) {
      rewound_ = false;
      next_old_line_ = location->line;
      return true;
    }
    if (location->line.offset == OldTableIndex::kUnknownOffset) location = index_->Locate(id);
  }
  const OldTableIndex::IndexedLine& line = location->line;
  if (!MoveToBufferedLine(line.offset, line.length) &&
      !old_table_->LoadLineAt(line.offset, line.length)) {
    return false;
  }
  rewound_ = false;

  // The old line is loaded: the record is finished here, in place when the
  // lines allow, else as MatchRecord would.
  next_old_line_ = line;
  if (CompareNextLines(id, new_id_bytes, line.length)) {
    return true;
  }
  std::string_view old_line = old_table_->ReadTableLine();
  if (old_table_->Position() != line.offset + line.length || PopField(old_line) != id) {
    old_table_->ThrowChanged();
  }
  std::string_view new_line = new_table_.ReadTableLine();
  PopField(new_line);  // the id, a plain decimal
  ProcessColumns(id, new_line, old_line, false);
  return true;
}

// A jump to a line near the one the table stands at, as a record removed
// from a table in order makes, keeps the buffer, where loading the line
// alone would make the reads after it start small again (1M 150-column
// records, the first two old ones out of order: 0.82x the processor time,
// 0.81x the wall time).
bool RecordMatcher::MoveToBufferedLine(uint64_t offset, uint64_t length) {
  const uint64_t position = old_table_->Position();
  const uint64_t first = position - old_table_->Read().size();
  const uint64_t last = position + old_table_->Unread().size();
  if (offset < first || offset + length > last) return false;
  old_table_->Seek(offset, 0);
  return true;
}

// With the tables in different orders, nearly every record jumps to a line
// somewhere in the old table. Fetching the old lines of the records ahead
// while this one is compared hides most of the memory latency of those
// jumps: each record's lookup is fetched in steps, kIndexAhead records ahead
// the index's first level, kRecordAhead ahead its second (now at hand), then
// kLocateAhead ahead it is located (kept in ahead_lines_ for the record's
// turn, which saves a second lookup: 0.96x the instructions at 0.9M shuffled
// one-column records), and its old line is fetched kLineAhead or more
// records ahead. Against fetching one and two records ahead, fetching ahead
// saves about 15% of the processor time at 10M shuffled one-column records.
//
// The old lines are fetched kBatch at a time: on a line in 4 KiB pages of a
// large map the fetch waits for its page walk, and walks issued together
// overlap. Against fetching each line on its own 4 records ahead: 0.74x the
// processor time at 39M shuffled one-column records (medians in turns; 0.5x
// in quieter single runs), 0.75x at 10M, 0.8x at 1M shuffled 150-column
// records (batches of 12 alike, 16 and 20 slower; batching the index's two
// levels the same way too was slower).
// Fetching only a line's first, or first and last, cache lines took 1.2x the
// processor time at 1M shuffled 150-column records.
// Fetching every cache line the compare reads (from the line's 64-byte
// block to 63 bytes past its end) moved the stalls out of the compare but
// took 0.96x the processor time at 10M shuffled one-column records (paired
// medians, spread 0.79-1.23) and 1.03x at 39M: the fetches wait for room in
// the memory system, not for their turn.
// Looking up batches of up to 512k records in the order of their ids first
// (the index and the old table then read page after page, with every
// record's fetches issued ahead as here), settling there the records whose
// lines are the same bytes, took 1.27x the processor time at 39M shuffled
// one-column records, 1.38x at 10M and 1.52x at 1M shuffled 150-column
// records (which nearly all change): each record still fetches its index
// entry and its old line from memory, in whatever order.
// `current_unread`: the current record's new line is still unread.
void RecordMatcher::FetchAhead(bool current_unread) {
  constexpr int kBatch = 8;
  constexpr int kLineAhead = 4;
  constexpr int kLocateAhead = kLineAhead + kBatch - 1;
  // An index in file order leads from the directory to a record's number
  // and then to the record, fetched here (39M shuffled one-column old
  // records: 0.90x the processor time, 0.91x the wall time).
  constexpr int kOrderedAhead = kLocateAhead + 2;
  constexpr int kRecordAhead = kLocateAhead + 4;
  constexpr int kIndexAhead = kRecordAhead + 4;
  static_assert(kIndexAhead + 1 <= IdLookAhead::kCapacity);
  // Kept line i is the record i + 1 - skip after the current one.
  const int skip = current_unread ? 1 : 0;
  const int kept = look_ahead_.Advance(new_table_, new_table_.Position(), kIndexAhead + skip);
  const int size = look_ahead_.size();
  for (int i = std::max(kept, skip); i < size; ++i) index_->Prefetch(look_ahead_.id(i));
  if (kRecordAhead - 1 + skip < size)
    index_->PrefetchRecord(look_ahead_.id(kRecordAhead - 1 + skip));
  if (kOrderedAhead - 1 + skip < size)
    index_->PrefetchOrderedRecords(look_ahead_.id(kOrderedAhead - 1 + skip));
  // Steps of a kept line: 1 once located, 2 once its old line is fetched.
  const int locate_ahead = kLocateAhead - 1 + skip;
  if (locate_ahead < size && look_ahead_.steps(locate_ahead) == 0) {
    ahead_lines_[static_cast<size_t>(look_ahead_.slot(locate_ahead))] =
        index_->Locate(look_ahead_.id(locate_ahead), !ComparesHeldLines());
    look_ahead_.steps(locate_ahead) = 1;
  }
  if (++fetches_since_lines_ < kBatch) return;
  fetches_since_lines_ = 0;
  const std::string_view mapped = old_table_->mapped_bytes();
  const int last = std::min(locate_ahead, size - 1);
  for (int i = skip; i <= last; ++i) {
    if (look_ahead_.steps(i) != 1) continue;
    look_ahead_.steps(i) = 2;
    const std::optional<OldTableIndex::Location>& location =
        ahead_lines_[static_cast<size_t>(look_ahead_.slot(i))];
    // A line the index holds is not read, nor has a known offset.
    if (!location || !location->exact || location->line.offset >= mapped.size()) continue;
    const uint64_t end = std::min<uint64_t>(
        location->line.offset + std::min<uint64_t>(location->line.length, 4096), mapped.size());
    for (uint64_t at = location->line.offset; at < end; at += 64) {
      PrefetchForRead(mapped.data() + at);
    }
  }
}

// Where the old line of `id`, the current record's, lies: as FetchAhead kept
// it, else from the index.
std::optional<OldTableIndex::Location> RecordMatcher::LocateCurrent(int32_t id) {
  if (look_ahead_.size() > 0 && look_ahead_.steps(0) != 0 && look_ahead_.id(0) == id) {
    return ahead_lines_[static_cast<size_t>(look_ahead_.slot(0))];
  }
  return index_->Locate(id, !ComparesHeldLines());
}

void RecordMatcher::ProcessColumns(int32_t id, std::string_view new_line, std::string_view old_line,
                                   bool list_all) {
  // A column count below 2 (negative ones included) leaves no value column.
  const int32_t value_columns = context_.column_count > 1 ? context_.column_count - 1 : 0;
  // Listing every column lists some, or the run ends with an error; see
  // CompareNextLines for comparing.
  const std::string* name = nullptr;
  if ((list_all && value_columns > 0) || dictionary_read_) {
    name = &NameOf(id);
    StartRecord(patch_, *name, id, value_columns, listed_);
  } else {
    listed_.clear();
  }
  if (list_all) {
    ListAllColumns(new_line, value_columns, listed_);
  } else {
    CompareColumns(new_line, old_line, value_columns, listed_);
  }
  WriteListed(id, name, list_all);
}

void RecordMatcher::WriteListed(int32_t id, const std::string* name, bool list_all) {
  if (listed_.empty()) return;
  if (!list_all || old_table_ == nullptr) ++counts_.changed;
  FinishRecord(patch_, name != nullptr ? *name : NameOf(id), id, listed_);
}

const std::string& RecordMatcher::NameOf(int32_t id) {
  dictionary_read_ = true;
  return context_.dictionary->LookupSpellName(id);
}

}  // namespace patchgen
