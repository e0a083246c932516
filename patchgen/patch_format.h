#ifndef ZURERUZ_PATCHGEN_PATCH_FORMAT_H_
#define ZURERUZ_PATCHGEN_PATCH_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "patchgen/patch_writer.h"

namespace patchgen {

// Every line of a patch file; nothing else writes one. Lines end with CR LF.

// The listed columns of one record, ",<column>=<value>" each, in a buffer
// that grows as needed and is kept from record to record.
class ListedColumns {
 public:
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }

  // Lists `value` under `column`.
  void Add(int32_t column, int32_t value);
  // Add(column, value) for a value converted from the field `text`, which has
  // 16 readable bytes from its start: when the text already is the value's
  // decimal it is copied as it stands. `plain`: the text is known to be "-"
  // and digits.
  void Add(int32_t column, int32_t value, std::string_view text, bool plain);

 private:
  // Longest entry: 1 + 11 + 1 + 11 bytes, rounded up, with room for a
  // 16-byte copy of a value's text.
  static constexpr size_t kMaxEntryBytes = 48;
  // Where the next entry goes, with kMaxEntryBytes of room.
  char* EntrySpace() {
    if (capacity_ - size_ < kMaxEntryBytes) Grow();
    return data_.get() + size_;
  }
  // Writes ",<column>=" at EntrySpace(); returns where the value goes.
  char* StartEntry(int32_t column);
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
