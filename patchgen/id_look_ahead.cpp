#include "patchgen/id_look_ahead.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "patchgen/pop_field.h"

namespace patchgen {

int IdLookAhead::NextIds(const TableFile& table, int32_t* ids, int count) {
  const std::string_view unread = table.Unread();
  const uint64_t unread_offset = table.Position();
  const uint64_t unread_end = unread_offset + unread.size();
  const char* line = unread.data();
  const char* const last = unread.data() + unread.size();
  for (int found = 0; found < count; ++found) {
    // Looking ahead again from the next record meets the same lines: what
    // was learnt of them is kept, so that each line is scanned once.
    const uint64_t offset = unread_offset + static_cast<uint64_t>(line - unread.data());
    const SeenLine* known = nullptr;
    for (const SeenLine& seen : seen_) {
      if (seen.offset == offset) known = &seen;
    }
    if (known != nullptr && known->next <= unread_end) {
      ids[found] = known->id;
      line = unread.data() + (known->next - unread_offset);
      continue;
    }
    // The table's buffer makes bytes after its data readable.
    const char* const p =
        ParsePlainFieldAndComma({line, static_cast<size_t>(last - line)}, ids[found]);
    if (p == nullptr) return found;
    const char* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(last - p)));
    if (newline == nullptr) return found + 1;
    line = newline + 1;
    if (!remember_) continue;
    seen_[next_seen_++ % std::size(seen_)] = {
        offset, unread_offset + static_cast<uint64_t>(line - unread.data()), ids[found]};
  }
  return count;
}

}  // namespace patchgen
