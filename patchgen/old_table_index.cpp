#include "patchgen/old_table_index.h"

#include <algorithm>
#include <cstring>

#include "patchgen/byte_scan.h"
#include "patchgen/integer_literal.h"
#include "patchgen/pop_field.h"

namespace patchgen {

namespace {

// A line's length as IndexedLine and DirectLine note it: 0 when too long.
uint32_t NotedLength(uint64_t length) {
  return length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
}

}  // namespace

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
void OldTableIndex::ForEachRecord(TableFile& table, Visit visit) {
  if (kept_all_ && !all_.empty()) {
    size_t wrap = 0;
    for (size_t record = 0; record < records_; ++record) {
      while (wrap < all_wraps_.size() && all_wraps_[wrap] <= record) ++wrap;
      visit(all_[record].id, (uint64_t{wrap} << 32) | all_[record].offset_low);
    }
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

void OldTableIndex::SeenRecords::AddSample(int32_t id, uint64_t offset) {
  AddSampleOf(samples_, sample_interval_, max_samples_, id, offset);
}

void OldTableIndex::ScanPart(TableFile& table, uint64_t from, uint64_t to, Part& part) {
  part.first_invalid = VisitRecords(table, from, to, [&](int32_t id, uint64_t offset) {
    if (part.keep_all) {
      if (part.kept_all && part.records < part.all.size()) {
        while (part.all_wraps.size() < (offset >> 32)) {
          part.all_wraps.push_back(static_cast<uint32_t>(part.records));
        }
        part.all[part.records] = {id, static_cast<uint32_t>(offset)};
      } else if (part.kept_all) {
        part.kept_all = false;
        part.all = {};
      }
    } else if (part.kept_all && !part.kept.Add(id, offset)) {
      part.kept_all = false;
      part.kept.Clear();
    }
    if (part.rising && part.records > 0 && id <= part.last_id) {
      part.rising = false;
      std::vector<Sample>().swap(part.samples);
    }
    if (part.rising && (part.sample_next || part.records % part.sample_interval == 0)) {
      AddSampleOf(part.samples, part.sample_interval, part.max_samples, id, offset);
      part.sample_next = false;
    }
    if (part.records == 0) part.first_id = id;
    part.last_id = id;
    ++part.records;
  });
  part.end = part.first_invalid ? *part.first_invalid : table.Position();
}

void OldTableIndex::Build(TableFile& table, bool full, const SeenRecords* seen) {
  table.Rewind();
  const uint64_t start = table.Position();
  uint64_t from = start;
  Part scanned;
  scanned.max_samples = max_samples_;
  if (full) {
    // Room for a record every 2 bytes, the shortest line with a line end;
    // only the pages the records fill are ever taken.
    const uint64_t bytes = table.size() > start ? table.size() - start : 0;
    scanned.keep_all = bytes / 2 + 1 < UINT32_MAX;
    if (scanned.keep_all) scanned.all = HugePageArray<SortedRecord>(bytes / 2 + 1);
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
  if (from != UINT64_MAX) ScanPart(table, from, UINT64_MAX, scanned);
  records_ = scanned.records;
  first_id_ = scanned.first_id;
  last_id_ = scanned.last_id;
  first_invalid_ = scanned.first_invalid;
  end_offset_ = scanned.end;
  average_record_bytes_ = records_ ? (end_offset_ - start) / records_ : 0;
  sampled_ = scanned.rising;
  samples_ = std::move(scanned.samples);
  sample_interval_ = scanned.sample_interval;
  kept_all_ = scanned.kept_all;
  kept_ = std::move(scanned.kept);
  all_ = std::move(scanned.all);
  all_wraps_ = std::move(scanned.all_wraps);
  if (!sampled_ || full) BuildFull(table);
}

void OldTableIndex::BuildFull(TableFile& table) {
  if (!sampled_ || !BuildSorted(table)) BuildHashed(table);
  // What the first read kept is no longer needed.
  sampled_ = false;
  std::vector<Sample>().swap(samples_);
  kept_all_ = false;
  kept_.Clear();
  all_ = {};
  std::vector<uint32_t>().swap(all_wraps_);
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
  // Indexes into sorted_ are 32-bit, the last one standing for the end.
  if (records_ == 0 || records_ >= UINT32_MAX) return false;
  // A directory entry per 2^shift ids, at most one per record: with the
  // record (8 bytes) at most 12 bytes a record, where a table indexed by the
  // id itself took 16 bytes an id and the hash table takes 32 to 64 bytes a
  // record.
  const uint64_t span =
      uint64_t{static_cast<uint32_t>(last_id_) - static_cast<uint32_t>(first_id_)};
  unsigned shift = 0;
  while ((span >> shift) + 1 > records_) ++shift;
  directory_shift_ = shift;
  directory_ = HugePageArray<uint32_t>(static_cast<size_t>((span >> shift) + 2));
  size_t next_entry = 0;
  if (kept_all_ && !all_.empty()) {
    // The first read kept the records as this form holds them.
    sorted_ = std::move(all_);
    offset_wraps_ = std::move(all_wraps_);
    for (uint32_t record = 0; record < records_; ++record) {
      const size_t entry = DirectoryEntry(sorted_[record].id);
      while (next_entry <= entry) directory_[next_entry++] = record;
    }
    while (next_entry < directory_.size())
      directory_[next_entry++] = static_cast<uint32_t>(records_);
    return true;
  }
  sorted_ = HugePageArray<SortedRecord>(static_cast<size_t>(records_));
  offset_wraps_.clear();

  // The same records again, whose ids must still rise within the first
  // read's range when they are read again.
  uint32_t records = 0;
  bool changed = false;
  int32_t last_id = 0;
  ForEachRecord(table, [&](int32_t id, uint64_t offset) {
    if (changed || records == records_ || id < first_id_ || id > last_id_ ||
        (records > 0 && id <= last_id)) {
      changed = true;
      return;
    }
    while (offset_wraps_.size() < (offset >> 32)) offset_wraps_.push_back(records);
    sorted_[records] = {id, static_cast<uint32_t>(offset)};
    const size_t entry = DirectoryEntry(id);
    while (next_entry <= entry) directory_[next_entry++] = records;
    last_id = id;
    ++records;
  });
  if (changed || records != records_) table.ThrowChanged();
  while (next_entry < directory_.size()) directory_[next_entry++] = records;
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

std::optional<OldTableIndex::Location> OldTableIndex::Locate(int32_t id) const {
  if (sampled_) {
    const Sample* sample = SampleAtOrBefore(id);
    if (sample == nullptr) return std::nullopt;
    Location location{false, IndexedLine{}};
    location.line.id = sample->id;
    location.line.offset = sample->offset;
    return location;
  }
  const std::optional<IndexedLine> line = Find(id);
  if (!line) return std::nullopt;
  return Location{true, *line};
}

size_t OldTableIndex::SlotOf(int32_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = HashId(id) & mask;
  while (slots_[slot].used && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

std::optional<OldTableIndex::IndexedLine> OldTableIndex::Find(int32_t id) const {
  if (!slots_.empty()) {
    const IndexedLine& slot = slots_[SlotOf(id)];
    if (!slot.used) return std::nullopt;
    return slot;
  }
  if (!InSortedRange(id)) return std::nullopt;
  const size_t entry = DirectoryEntry(id);
  const SortedRecord* const begin = sorted_.data() + directory_[entry];
  const SortedRecord* const end = sorted_.data() + directory_[entry + 1];
  const SortedRecord* const found = std::lower_bound(
      begin, end, id, [](const SortedRecord& record, int32_t value) { return record.id < value; });
  if (found == end || found->id != id) return std::nullopt;
  const size_t record = static_cast<size_t>(found - sorted_.data());
  IndexedLine line{};
  line.id = id;
  line.offset = SortedOffset(record);
  line.length = NotedLength(SortedOffset(record + 1) - line.offset);
  line.used = 1;
  if (record + 1 < records_) {
    line.next = Next::kValid;
    line.next_id = found[1].id;
  } else {
    line.next = first_invalid_ ? Next::kInvalid : Next::kEnd;
  }
  return line;
}

bool OldTableIndex::Insert(int32_t id, uint64_t offset) {
  IndexedLine& slot = slots_[SlotOf(id)];
  if (slot.used) return false;
  slot = IndexedLine{id, 0, offset, 0, 1, Next::kEnd};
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

std::shared_ptr<const OldTableIndex> SharedOldTableIndex::Get(
    TableFile& table, bool full, const OldTableIndex::SeenRecords* seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!index_) {
    auto built = std::make_shared<OldTableIndex>(max_kept_bytes_, max_samples_);
    built->Build(table, full, seen);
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
