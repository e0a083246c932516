#include "patchgen/id_look_ahead.h"

#include <cstring>
#include <string_view>

#include "patchgen/pop_field.h"

namespace patchgen {

int LookAheadIds(const TableFile& table, int32_t* ids, int count) {
  const std::string_view unread = table.Unread();
  const char* line = unread.data();
  const char* const last = unread.data() + unread.size();
  for (int found = 0; found < count; ++found) {
    // The table's buffer makes bytes after its data readable.
    const char* const fields =
        ParsePlainFieldAndComma({line, static_cast<size_t>(last - line)}, ids[found]);
    if (fields == nullptr) return found;
    const char* newline =
        static_cast<const char*>(std::memchr(fields, '\n', static_cast<size_t>(last - fields)));
    if (newline == nullptr) return found + 1;
    line = newline + 1;
  }
  return count;
}

int IdLookAhead::Advance(const TableFile& table, uint64_t from, int depth) {
  while (size_ > 0 && lines_[first_].offset < from) {
    first_ = (first_ + 1) % kCapacity;
    --size_;
  }
  // Kept lines start at `from` when the table is read on line by line;
  // anything else (a first call, a table moved elsewhere) starts afresh.
  if (size_ == 0 ? next_offset_ != from : lines_[first_].offset != from) {
    size_ = 0;
    next_offset_ = from;
  }
  const int kept = size_;
  const std::string_view unread = table.Unread();
  const uint64_t buffer_offset = table.Position();
  if (depth > kCapacity) depth = kCapacity;
  while (size_ < depth && next_offset_ >= buffer_offset &&
         next_offset_ - buffer_offset < unread.size()) {
    const char* const line = unread.data() + (next_offset_ - buffer_offset);
    const char* const last = unread.data() + unread.size();
    int32_t id = 0;
    // The table's buffer makes bytes after its data readable.
    const char* const fields =
        ParsePlainFieldAndComma({line, static_cast<size_t>(last - line)}, id);
    if (fields == nullptr) break;
    const char* const newline =
        static_cast<const char*>(std::memchr(fields, '\n', static_cast<size_t>(last - fields)));
    if (newline == nullptr) break;
    lines_[(first_ + size_) % kCapacity] = {id, 0, static_cast<uint8_t>(fields - line),
                                            next_offset_};
    ++size_;
    next_offset_ += static_cast<uint64_t>(newline + 1 - line);
  }
  return kept;
}

}  // namespace patchgen
