// A whole run on fuzzed files: the input is split into an old table, a new
// table and a dictionary, and GeneratePatch must write the reference run's
// patch and raise its error. Some inputs also run in two parts at once.
//
// Input: one byte of switches, then the old table, the new table and the
// dictionary, separated by "\n####\n".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patchgen/patch_reference.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/test_util.h"

namespace {

constexpr std::string_view kSeparator = "\n####\n";

const patchgen::testing::TempDir& Folder() {
  static const patchgen::testing::TempDir folder;
  return folder;
}

// Cuts the text before the next separator off `rest`.
std::string TakePart(std::string_view& rest) {
  const size_t at = rest.find(kSeparator);
  const std::string part(rest.substr(0, at));
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + kSeparator.size());
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  patchgen::testing::CaseFiles files;
  files.has_old = (switches & 1) == 0;
  files.same_file = files.has_old && (switches & 2) != 0;
  files.use_dictionary = (switches & 4) == 0;
  const bool also_split = (switches & 8) != 0;
  files.old_bytes = TakePart(rest);
  files.new_bytes = TakePart(rest);
  const std::string dictionary_path = Folder().Write("spellcost.scp", TakePart(rest));
  patchgen::SpellNameDictionary names(dictionary_path);
  files.name_of = [&names](int32_t id) { return names.LookupSpellName(id); };

  const std::string report =
      patchgen::testing::CompareWithReference(Folder(), files, nullptr, nullptr, also_split);
  if (!report.empty()) {
    std::fprintf(stderr, "%s", report.c_str());
    std::abort();
  }
  return 0;
}
