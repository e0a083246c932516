#include "patchgen/old_table_index.h"

#include <algorithm>
#include <cstring>

#include "patchgen/integer_literal.h"

namespace patchgen {
namespace {

size_t HashId(int32_t id) {
  // Fibonacci hashing spreads runs of consecutive ids over the table.
  return static_cast<size_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >> 24);
}

}  // namespace

template <typename Visit>
void OldTableIndex::Scan(TableFile& table, Visit visit) {
  first_invalid_.reset();
  records_ = 0;
  table.Rewind();
  const uint64_t start = table.Position();
  while (!table.AtEnd()) {
    const uint64_t offset = table.Position();
    std::string_view line = table.ReadTableLine();
    const char* comma = static_cast<const char*>(std::memchr(line.data(), ',', line.size()));
    int32_t id;
    if (!ParseFieldLiteral(line.data(), comma ? comma : line.data() + line.size(), &id)) {
      first_invalid_ = offset;
      break;
    }
    ++records_;
    if (!visit(id, offset)) return;
  }
  average_record_bytes_ = records_ ? (table.Position() - start) / records_ : 0;
}

void OldTableIndex::Build(TableFile& table) {
  samples_.clear();
  sampled_ = true;
  Scan(table, [this](int32_t id, uint64_t offset) {
    if (records_ > 1 && id <= last_sampled_id_) {
      sampled_ = false;
      return false;
    }
    last_sampled_id_ = id;
    if ((records_ - 1) % kSampleInterval == 0) samples_.push_back({id, offset});
    return true;
  });
  if (!sampled_) BuildMap(table);
}

void OldTableIndex::BuildMap(TableFile& table) {
  sampled_ = false;
  samples_.clear();
  samples_.shrink_to_fit();
  slots_.assign(1024, Slot{0, 0, 0});
  used_slots_ = 0;
  Scan(table, [this](int32_t id, uint64_t offset) {
    Insert(id, offset);
    return true;
  });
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

std::optional<uint64_t> OldTableIndex::Find(int32_t id) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[SlotOf(id)];
  if (!slot.used) return std::nullopt;
  return slot.offset;
}

void OldTableIndex::Insert(int32_t id, uint64_t offset) {
  Slot& slot = slots_[SlotOf(id)];
  if (slot.used) return;
  slot = Slot{id, 1, offset};
  if (++used_slots_ * 4 <= slots_.size() * 3) return;
  // Grow at three quarters full.
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{0, 0, 0});
  for (const Slot& kept : old) {
    if (kept.used) slots_[SlotOf(kept.id)] = kept;
  }
}

}  // namespace patchgen
