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

}  // namespace patchgen
