#include "patchgen/old_table_index.h"

#include <algorithm>
#include <cstring>

#include "patchgen/integer_literal.h"
#include "patchgen/pop_field.h"

namespace patchgen {

template <typename Visit>
void OldTableIndex::Scan(TableFile& table, Visit visit) {
  first_invalid_.reset();
  records_ = 0;
  table.Rewind();
  const uint64_t start = table.Position();
  while (!table.AtEnd()) {
    const uint64_t offset = table.Position();
    int32_t id;
    // Most lines start with a plain decimal id and a comma: such a line is
    // passed over in the buffer, as nothing after the comma changes the id or
    // where the line ends.
    const std::string_view bytes = table.Unread();
    const char* const id_end = ParsePlainField(bytes, id);
    const char* const newline =
        id_end != nullptr && *id_end == ','
            ? static_cast<const char*>(std::memchr(
                  id_end, '\n', static_cast<size_t>(bytes.data() + bytes.size() - id_end)))
            : nullptr;
    if (newline != nullptr) {
      table.Consume(static_cast<size_t>(newline + 1 - bytes.data()));
    } else {
      std::string_view line = table.ReadTableLine();
      const char* comma = static_cast<const char*>(std::memchr(line.data(), ',', line.size()));
      if (!ParseFieldLiteral(line.data(), comma ? comma : line.data() + line.size(), &id)) {
        first_invalid_ = offset;
        break;
      }
    }
    ++records_;
    if (!visit(id, offset)) return;
  }
  end_offset_ = first_invalid_ ? *first_invalid_ : table.Position();
  average_record_bytes_ = records_ ? (end_offset_ - start) / records_ : 0;
}

void OldTableIndex::Build(TableFile& table) {
  samples_.clear();
  sampled_ = true;
  // Up to a bound, every record's id and offset are kept too, so that a
  // switch to the mapped form needs no second read of the table.
  kept_ids_.clear();
  kept_offsets_.clear();
  bool keeping = true;
  Scan(table, [&](int32_t id, uint64_t offset) {
    if (keeping && kept_ids_.size() == max_kept_records_) {
      keeping = false;
      std::vector<int32_t>().swap(kept_ids_);
      std::vector<uint64_t>().swap(kept_offsets_);
    }
    if (keeping) {
      kept_ids_.push_back(id);
      kept_offsets_.push_back(offset);
    }
    if (sampled_ && records_ > 1 && id <= last_sampled_id_) sampled_ = false;
    if (!sampled_) return keeping;  // the rest only matters for the kept list
    last_sampled_id_ = id;
    if ((records_ - 1) % kSampleInterval == 0) samples_.push_back({id, offset});
    return true;
  });
  kept_all_ = keeping;
  if (!sampled_) BuildMap(table);
}

void OldTableIndex::BuildMap(TableFile& table) {
  // A sampled scan that went before knows how many records there are, which
  // spares the growing.
  size_t capacity = 1024;
  while (capacity * 3 < records_ * 4) capacity *= 2;
  sampled_ = false;
  samples_.clear();
  samples_.shrink_to_fit();
  slots_.assign(capacity, MappedLine{});
  used_slots_ = 0;
  // What follows the last record, once the scan has found where they end.
  auto after_last = [this] { return first_invalid_ ? Next::kInvalid : Next::kEnd; };
  if (kept_all_) {
    for (size_t i = 0; i < kept_ids_.size(); ++i) {
      if (!Insert(kept_ids_[i], kept_offsets_[i])) continue;
      if (i + 1 < kept_ids_.size()) {
        Complete(kept_ids_[i], kept_offsets_[i + 1], Next::kValid, kept_ids_[i + 1]);
      } else {
        Complete(kept_ids_[i], end_offset_, after_last(), 0);
      }
    }
  } else {
    // The line before, when it was added and waits for what follows it.
    bool previous_added = false;
    int32_t previous_id = 0;
    Scan(table, [&](int32_t id, uint64_t offset) {
      if (previous_added) Complete(previous_id, offset, Next::kValid, id);
      previous_added = Insert(id, offset);
      previous_id = id;
      return true;
    });
    if (previous_added) Complete(previous_id, end_offset_, after_last(), 0);
  }
  kept_all_ = false;
  std::vector<int32_t>().swap(kept_ids_);
  std::vector<uint64_t>().swap(kept_offsets_);
}

const OldTableIndex::Sample* OldTableIndex::SampleAtOrBefore(int32_t id) const {
  auto after =
      std::upper_bound(samples_.begin(), samples_.end(), id,
                       [](int32_t value, const Sample& sample) { return value < sample.id; });
  return after == samples_.begin() ? nullptr : &*(after - 1);
}

size_t OldTableIndex::SlotOf(int32_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = HashId(id) & mask;
  while (slots_[slot].used && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

const OldTableIndex::MappedLine* OldTableIndex::Find(int32_t id) const {
  if (slots_.empty()) return nullptr;
  const MappedLine& slot = slots_[SlotOf(id)];
  return slot.used ? &slot : nullptr;
}

bool OldTableIndex::Insert(int32_t id, uint64_t offset) {
  MappedLine& slot = slots_[SlotOf(id)];
  if (slot.used) return false;
  slot = MappedLine{id, 0, offset, 0, 1, Next::kEnd};
  if (++used_slots_ * 4 <= slots_.size() * 3) return true;
  // Grow at three quarters full.
  std::vector<MappedLine> old = std::move(slots_);
  slots_.assign(old.size() * 2, MappedLine{});
  for (const MappedLine& kept : old) {
    if (kept.used) slots_[SlotOf(kept.id)] = kept;
  }
  return true;
}

void OldTableIndex::Complete(int32_t id, uint64_t next_offset, Next next, int32_t next_id) {
  MappedLine& slot = slots_[SlotOf(id)];
  const uint64_t length = next_offset - slot.offset;
  slot.length = length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
  slot.next = next;
  slot.next_id = next_id;
}

}  // namespace patchgen
