#ifndef ZURERUZ_PATCHGEN_SPELL_NAME_DICTIONARY_H_
#define ZURERUZ_PATCHGEN_SPELL_NAME_DICTIONARY_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace patchgen {

// Spell names from an INI-form dictionary: section "spell <id>", key "name".
// Created without touching the file; the file is read once, on the first
// lookup, keeping only the names. A missing, unreadable or empty-named
// dictionary, or one that is not a regular file (never waited for), gives
// "unknown" for every id.
class SpellNameDictionary {
 public:
  explicit SpellNameDictionary(std::string path);

  // The value of key "name" in section "spell <id>", or "unknown". The
  // reference stays valid for the life of the dictionary. Safe to call from
  // several threads at once.
  const std::string& LookupSpellName(int32_t id);

  // Once a lookup found the named file unreadable: "cannot read dictionary
  // '<path>': <reason>; spells are named "unknown"". Otherwise empty. Read it
  // after the lookups.
  const std::string& warning() const { return warning_; }

 private:
  void Load();

  std::string path_;
  std::string warning_;
  std::once_flag loaded_;
  std::unordered_map<int32_t, std::string> names_;
  std::string unknown_ = "unknown";
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_SPELL_NAME_DICTIONARY_H_
