#include "patchgen/old_table_index.h"

#include <cstring>

#include "patchgen/integer_literal.h"

namespace patchgen {
namespace {

size_t HashId(int32_t id) {
  // Fibonacci hashing spreads runs of consecutive ids over the table.
  return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) *
                              0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

void OldTableIndex::Build(TableFile& table) {
  slots_.assign(1024, Slot{});
  size_ = 0;
  first_invalid_.reset();
  table.Rewind();
  while (!table.AtEnd()) {
    const uint64_t offset = table.Position();
    std::string_view line = table.ReadTableLine();
    const char* comma = static_cast<const char*>(std::memchr(line.data(), ',', line.size()));
    const char* id_end = comma ? comma : line.data() + line.size();
    int32_t id;
    const LineSpan span{offset, table.Position()};
    if (!ParseFieldLiteral(line.data(), id_end, &id)) {
      first_invalid_ = span;
      return;
    }
    Insert(id, span);
  }
}

size_t OldTableIndex::SlotOf(int32_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = HashId(id) & mask;
  while (slots_[slot].used && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

const LineSpan* OldTableIndex::Find(int32_t id) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[SlotOf(id)];
  return slot.used ? &slot.line : nullptr;
}

void OldTableIndex::Insert(int32_t id, const LineSpan& line) {
  Slot& slot = slots_[SlotOf(id)];
  if (slot.used) return;
  slot = Slot{id, true, line};
  if (++size_ * 2 > slots_.size()) Grow();
}

void OldTableIndex::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  for (const Slot& slot : old) {
    if (slot.used) slots_[SlotOf(slot.id)] = slot;
  }
}

}  // namespace patchgen
