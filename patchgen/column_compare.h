#ifndef ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
#define ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace patchgen {

// The ",<column>=<value>" entries of one record, in a buffer that grows as
// needed and is kept from record to record.
class ListedColumns {
 public:
  // Longest entry: 1 + 11 + 1 + 11 bytes, rounded up, with room for a
  // 16-byte copy of a value's text.
  static constexpr size_t kMaxEntryBytes = 48;

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  // Where the next entry goes; kMaxEntryBytes may be written there.
  char* EntrySpace() {
    if (capacity_ - size_ < kMaxEntryBytes) Grow();
    return data_.get() + size_;
  }
  // Keeps what was written up to `end`.
  void Commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }

 private:
  void Grow();

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Compares value columns 1 to `count` of a record's new and old line (the
// lines after their ids) and appends ",<column>=<new value>" to `diff` for
// every column whose values differ, in ascending order. Converts the fields
// exactly as taking them in turn with PopField would (the new field, then the
// old one, column by column), so it throws the same ConversionError.
//
// Both lines must come from TableFile::ReadTableLine (or carry the same
// padding): runs of equal, plainly decimal fields are skipped 64 bytes at a
// time without converting them.
void CompareColumns(std::string_view new_line, std::string_view old_line, int32_t count,
                    ListedColumns& diff);

// CompareColumns over raw table bytes, for the common case only: `new_bytes`
// and `old_bytes` start after the ids of two records and run on past their
// line ends, with 64 readable bytes after them. Succeeds when both lines end
// (LF or CR LF) within the bytes and have as many plain decimal fields ("-"
// and digits, no CR or 0x1A among them) as the columns looked at; then
// appends what CompareColumns would and sets `new_used` and `old_used` to the
// bytes of the two lines, line ends included. Otherwise returns false, having
// appended nothing that counts: the caller clears `diff` and takes the exact
// path, which also raises any conversion error.
bool CompareColumnsInPlace(std::string_view new_bytes, std::string_view old_bytes, int32_t count,
                           ListedColumns& diff, size_t& new_used, size_t& old_used);

// Converts value columns 1 to `count` of `new_line` and appends every one to
// `diff` as ",<column>=<value>".
void ListAllColumns(std::string_view new_line, int32_t count, ListedColumns& diff);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
