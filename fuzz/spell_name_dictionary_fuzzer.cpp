// The dictionary reader on a file of fuzzed bytes. Names must be what a
// lookup can return: within the name buffer, one line, and "unknown" for an
// id that no "[spell <id>]" section names. A byte order mark before the file
// changes no name.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/test_util.h"

namespace {

const patchgen::testing::TempDir& Folder() {
  static const patchgen::testing::TempDir folder;
  return folder;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The ids that "spell <digits>" in the text could name, and their
// neighbours, which it does not.
std::set<int32_t> CandidateIds(const std::string& lower) {
  std::set<int32_t> ids = {0, 1, -1, INT32_MIN, INT32_MAX};
  for (size_t at = lower.find("spell "); at != std::string::npos;
       at = lower.find("spell ", at + 1)) {
    size_t p = at + 6;
    const bool negative = p < lower.size() && lower[p] == '-';
    if (negative) ++p;
    int64_t value = 0;
    for (size_t digits = 0; p < lower.size() && lower[p] >= '0' && lower[p] <= '9' && digits < 11;
         ++p, ++digits) {
      value = value * 10 + (lower[p] - '0');
    }
    value = negative ? -value : value;
    if (value >= INT32_MIN && value <= INT32_MAX) {
      ids.insert(static_cast<int32_t>(value));
      if (value < INT32_MAX) ids.insert(static_cast<int32_t>(value + 1));
    }
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string lower = Lower(bytes);
  patchgen::SpellNameDictionary dictionary(Folder().Write("spellcost.scp", bytes));
  patchgen::SpellNameDictionary with_mark(Folder().Write("marked.scp", "\xEF\xBB\xBF" + bytes));
  for (int32_t id : CandidateIds(lower)) {
    const std::string& name = dictionary.LookupSpellName(id);
    FUZZ_CHECK(name.size() <= 2047);
    FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
    if (lower.find("spell " + std::to_string(id)) == std::string::npos) {
      FUZZ_CHECK(name == "unknown");
    }
    // Only a file starting with its own mark may read differently.
    if (!bytes.starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(with_mark.LookupSpellName(id) == name);
  }
  FUZZ_CHECK(dictionary.warning().empty());
  return 0;
}
