#include "patchgen/patch_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace patchgen {
namespace {

// Writes a column number, most often of one to three digits.
char* WriteColumn(char* out, int32_t column) {
  if (column < 10) {
    *out = static_cast<char>('0' + column);
    return out + 1;
  }
  if (column < 100) {
    out[0] = static_cast<char>('0' + column / 10);
    out[1] = static_cast<char>('0' + column % 10);
    return out + 2;
  }
  if (column < 1000) {
    out[0] = static_cast<char>('0' + column / 100);
    out[1] = static_cast<char>('0' + column / 10 % 10);
    out[2] = static_cast<char>('0' + column % 10);
    return out + 3;
  }
  return std::to_chars(out, out + 11, column).ptr;
}

// Whether `text` is the shortest decimal form of a 32-bit value.
bool IsShortestDecimal(std::string_view text, bool plain) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t digits = text.size() - sign;
  bool shortest = digits >= 1 && digits <= 10 && (text[sign] != '0' || (digits == 1 && sign == 0));
  for (size_t i = sign; shortest && !plain && i < text.size(); ++i) {
    shortest = text[i] >= '0' && text[i] <= '9';
  }
  // Ten digits are the value itself only within the 32-bit range.
  if (shortest && digits == 10) {
    shortest = std::memcmp(text.data() + sign, sign ? "2147483648" : "2147483647", 10) <= 0;
  }
  return shortest;
}

// ",<column>=" of each tabled column as ListedColumns keeps it: the text in
// the low bytes, its length in the top one.
constexpr std::array<uint64_t, ListedColumns::kTabledColumns> MakeColumnPrefixes() {
  std::array<uint64_t, ListedColumns::kTabledColumns> prefixes{};
  for (int32_t column = 0; column < ListedColumns::kTabledColumns; ++column) {
    char text[8] = {','};
    uint64_t length = 1;
    if (column >= 1000) text[length++] = static_cast<char>('0' + column / 1000);
    if (column >= 100) text[length++] = static_cast<char>('0' + column / 100 % 10);
    if (column >= 10) text[length++] = static_cast<char>('0' + column / 10 % 10);
    text[length++] = static_cast<char>('0' + column % 10);
    text[length++] = '=';
    uint64_t word = length << 56;
    for (uint64_t i = 0; i < length; ++i) {
      word |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    prefixes[static_cast<size_t>(column)] = word;
  }
  return prefixes;
}

}  // namespace

const std::array<uint64_t, ListedColumns::kTabledColumns> ListedColumns::kColumnPrefixes =
    MakeColumnPrefixes();

char* ListedColumns::StartUntabledEntry(char* out, int32_t column) {
  *out++ = ',';
  out = WriteColumn(out, column);
  *out++ = '=';
  return out;
}

void ListedColumns::Add(int32_t column, int32_t value) {
  char* const value_start = StartEntry(column);
  size_ = static_cast<size_t>(std::to_chars(value_start, value_start + 11, value).ptr - data_);
}

void ListedColumns::AddGeneral(int32_t column, int32_t value, std::string_view text, bool plain) {
  if (!IsShortestDecimal(text, plain)) return Add(column, value);
  AddDecimalText(column, text);
}

void ListedColumns::Grow() {
  const size_t capacity = std::max<size_t>(capacity_ * 2, 1024);
  auto data = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_, size_);
  own_data_ = std::move(data);
  own_capacity_ = capacity;
  data_ = own_data_.get();
  capacity_ = capacity;
}

void WriteOpeningLines(PatchWriter& patch) {
  patch.AppendLine(kBannerLine);
  patch.AppendLine(kRiskLine);
  patch.EndLine();
}

void WriteMismatchLine(PatchWriter& patch) { patch.AppendLine(kMismatchLine); }

void WriteNewRecordMarker(PatchWriter& patch, std::string_view name) {
  patch.Append(kNamePrefix);
  patch.Append(name);
  patch.AppendLine(kNewSpellSuffix);
}

void WriteRecord(PatchWriter& patch, std::string_view name, int32_t id,
                 const ListedColumns& columns) {
  patch.Append(kNamePrefix);
  patch.AppendLine(name);
  patch.AppendDecimal(id);
  patch.Append(":");
  patch.AppendLine(columns.view().substr(1));  // without the first entry's ','
}

void StartRecord(PatchWriter& patch, std::string_view name, int32_t id, int32_t value_columns,
                 ListedColumns& columns) {
  const size_t room = ListedColumns::RoomFor(value_columns);
  const size_t prefix_room = kNamePrefix.size() + name.size() + 2 + 11;
  char* out = value_columns > 0 ? patch.Reserve(prefix_room + room) : nullptr;
  if (out == nullptr) return columns.clear();
  std::memcpy(out, kNamePrefix.data(), kNamePrefix.size());
  out += kNamePrefix.size();
  std::memcpy(out, name.data(), name.size());
  out += name.size();
  *out++ = '\r';
  *out++ = '\n';
  out = std::to_chars(out, out + 11, id).ptr;
  // The entries follow, and the line's end in the room they leave: no copy
  // of them (no old table: 0.98x the instructions at 100k x 150, 0.985x the
  // user time at 1M x 150).
  columns.ListInto(out, room);
}

void FinishRecord(PatchWriter& patch, std::string_view name, int32_t id, ListedColumns& columns) {
  if (columns.empty()) return;
  if (!columns.in_lent_buffer()) return WriteRecord(patch, name, id, columns);
  char* const entries = columns.data();
  entries[0] = ':';  // in place of the first entry's ','
  char* const end = entries + columns.view().size();
  end[0] = '\r';
  end[1] = '\n';
  patch.Commit(end + 2);
}

void WriteClosingLines(PatchWriter& patch) {
  patch.EndLine();
  patch.AppendLine(kSuccessLine);
}

}  // namespace patchgen
