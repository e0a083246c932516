#include "patchgen/assumed_rising_ids.h"

#include <cstring>
#include <string>
#include <string_view>

#include "patchgen/pop_field.h"

namespace patchgen {

const char* RisingIdsNotMet::what() const noexcept {
  return "the old table's ids do not rise throughout";
}

namespace {

// Bytes read at the table's end to find its last line.
constexpr size_t kLastLineBytes = size_t{64} << 10;
// Lines looked at, and bytes read, at the table's top for ids that do not
// rise. The first 16 ids of a shuffled table rise once in 16! tables.
constexpr int kTopLines = 16;
constexpr size_t kTopBytes = size_t{64} << 10;

std::optional<int32_t> PlainId(std::string_view line) {
  std::string bytes(line.substr(0, 16));
  bytes.resize(bytes.size() + 8, '\0');  // room to parse past the text
  int32_t id = 0;
  if (ParsePlainFieldAndComma({bytes.data(), std::min<size_t>(line.size(), 16)}, id) == nullptr) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

OldTableEnds ReadOldTableEnds(const TableFile& old_table) {
  OldTableEnds ends;
  const uint64_t first = old_table.records_offset();
  if (old_table.size() <= first) return ends;
  std::string bytes(
      static_cast<size_t>(std::min<uint64_t>(old_table.size() - first, kLastLineBytes)), '\0');
  ends.first_id = PlainId({bytes.data(), old_table.ReadBytesAt(first, bytes.data(), 16)});
  // The last line: after the last LF but for one that ends the file. An
  // empty last line or a last byte 0x1A has no plain id.
  const uint64_t from = old_table.size() - bytes.size();
  std::string_view tail(bytes.data(), old_table.ReadBytesAt(from, bytes.data(), bytes.size()));
  if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
  const size_t feed = tail.rfind('\n');
  if (feed == std::string_view::npos && from != first) return ends;
  ends.last_id = PlainId(tail.substr(feed == std::string_view::npos ? 0 : feed + 1));
  return ends;
}

bool OldIdsFallAtTop(const TableFile& old_table) {
  const uint64_t first = old_table.records_offset();
  if (old_table.size() <= first) return false;
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(old_table.size() - first, kTopBytes)),
                    '\0');
  std::string_view top(bytes.data(), old_table.ReadBytesAt(first, bytes.data(), bytes.size()));
  std::optional<int32_t> previous;
  for (int line = 0; line < kTopLines; ++line) {
    const size_t feed = top.find('\n');
    if (feed == std::string_view::npos) return false;
    const std::optional<int32_t> id = PlainId(top.substr(0, feed));
    if (!id) return false;
    if (previous && *id <= *previous) return true;
    previous = id;
    top.remove_prefix(feed + 1);
  }
  return false;
}

bool IdsRiseThroughout(const OldTableIndex& index, const OldTableEnds& ends) {
  return index.ids_rise() && !index.first_invalid() &&
         (!ends.first_id || ends.first_id == index.first_id()) &&
         (!ends.last_id || ends.last_id == index.last_id());
}

void CheckRisingIds(TableFile& old_table, SharedOldTableIndex& index,
                    const OldTableIndex::SeenRecords& seen, const OldTableEnds& ends) {
  if (!IdsRiseThroughout(*index.Get(old_table, false, &seen), ends)) throw RisingIdsNotMet();
}

}  // namespace patchgen
