#ifndef ZURERUZ_PATCHGEN_PATCH_FORMAT_H_
#define ZURERUZ_PATCHGEN_PATCH_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "patchgen/patch_writer.h"

namespace patchgen {

// Every line of a patch file; nothing else writes one. Lines end with CR LF.

// The listed columns of one record, ",<column>=<value>" each, in a buffer
// that grows as needed and is kept from record to record.
class ListedColumns {
 public:
  // Columns whose ",<column>=" is written from a table of 8-byte words: the
  // text in the low bytes, its length in the top one.
  static constexpr int32_t kTabledColumns = 1024;

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }

  // Lists `value` under `column`.
  void Add(int32_t column, int32_t value);
  // Add(column, value) for a value converted from the field `text`, which has
  // 16 readable bytes from its start: when the text already is the value's
  // decimal it is copied as it stands. `plain`: the text is known to be "-"
  // and digits.
  void Add(int32_t column, int32_t value, std::string_view text, bool plain) {
    // "-" and up to 8 digits, or 9 digits, always fit 32 bits: the text is
    // the value's decimal unless it has a leading zero.
    if (plain && text.size() - 1 < 9) {
      const size_t sign = text[0] == '-' ? 1 : 0;
      if (text[sign] != '0' || text.size() == 1) return AddDecimalText(column, text);
    }
    AddGeneral(column, value, text, plain);
  }
  // Lists `text`, which must be the shortest decimal of a 32-bit value and
  // have 16 readable bytes from its start.
  void AddDecimalText(int32_t column, std::string_view text) {
    char* const value_start = StartEntry(column);
    std::memcpy(value_start, text.data(), 16);  // one block; the rest is cut off
    size_ = static_cast<size_t>(value_start + text.size() - data_.get());
  }

 private:
  // Longest entry: 1 + 11 + 1 + 11 bytes, rounded up, with room for a
  // 16-byte copy of a value's text.
  static constexpr size_t kMaxEntryBytes = 48;
  static const std::array<uint64_t, kTabledColumns> kColumnPrefixes;

  void AddGeneral(int32_t column, int32_t value, std::string_view text, bool plain);
  // Where the next entry goes, with kMaxEntryBytes of room.
  char* EntrySpace() {
    if (capacity_ - size_ < kMaxEntryBytes) Grow();
    return data_.get() + size_;
  }
  // Writes ",<column>=" at EntrySpace(); returns where the value goes.
  char* StartEntry(int32_t column) {
    char* const out = EntrySpace();
    if (static_cast<uint32_t>(column) >= static_cast<uint32_t>(kTabledColumns)) {
      return StartUntabledEntry(out, column);
    }
    // One 8-byte store instead of a number's digits one by one; with the
    // copy of a decimal inlined, 0.61x the instructions of listing a cell.
    const uint64_t prefix = kColumnPrefixes[static_cast<size_t>(column)];
    std::memcpy(out, &prefix, 8);
    return out + (prefix >> 56);
  }
  static char* StartUntabledEntry(char* out, int32_t column);
  void Grow();

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The banner line, the own-risk line and an empty line.
void WriteOpeningLines(PatchWriter& patch);
// The one line of a patch whose tables differ in their column counts.
void WriteMismatchLine(PatchWriter& patch);
// The marker line of a record that the old table lacks.
void WriteNewRecordMarker(PatchWriter& patch, std::string_view name);
// A record's name line and the line "<id>:<column>=<value>,...", for a
// record with at least one listed column.
void WriteRecord(PatchWriter& patch, std::string_view name, int32_t id,
                 const ListedColumns& columns);
// An empty line and the success line.
void WriteClosingLines(PatchWriter& patch);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_FORMAT_H_
