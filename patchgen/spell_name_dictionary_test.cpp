/*
 * Tests for SpellNameDictionary, each writing dictionary bytes into a TempDir folder, making a
 * dictionary on that path and checking what LookupSpellName returns. The table cases pin the
 * parsing rules: letter case and blanks, section names taken as exact texts, the first section and
 * first key winning, quote removal, line ends, the byte-order mark, bytes passed through
 * undecoded, and the cut at 2047 bytes. Other tests check unreadable paths, which give "unknown"
 * plus a warning. They also check that the file is read only on the first lookup and never again.
 */
#include "patchgen/spell_name_dictionary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using patchgen::testing::TempDir;
using namespace std::string_literals;

// Used as lookup ids in the "beyond int32" cases: were "2147483648" wrapped into int32 it would
// become kMinId, so looking up kMinId and getting "unknown" shows no wrap took place.
constexpr int32_t kMinId = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxId = std::numeric_limits<int32_t>::max();

// One file's bytes, one id looked up in it and the name that lookup must return.
struct LookupCase {
  std::string name;
  std::string dictionary;  // the file's bytes
  int32_t id;
  std::string expected;
};

// Each case gets its own dictionary, because a dictionary loads its file once and would keep the
// previous case's names.
TEST(SpellNameDictionaryTest, LooksUpNamesInFile) {
  // 2047 'a' bytes then "bcd": a cut at exactly 2047 bytes leaves only 'a's, while a cut one byte
  // longer would let 'b' through.
  const std::string long_name = std::string(2047, 'a') + "bcd";
  // In the quoted length case the value is 2050 bytes with quotes and 2048 without them; cutting
  // to 2047 after removing the quotes leaves 2046 'a' and "b". Cutting before removing them would
  // give a different text.
  const std::vector<LookupCase> cases = {
      {"plain", "[spell 12]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"among other keys and sections",
       "[spell 11]\r\nname=Frost\r\n[spell 12]\r\nicon=3\r\nname=Fireball\r\ncost=40\r\n"
       "[spell 13]\r\nname=Heal\r\n",
       12, "Fireball"},
      {"missing section", "[spell 11]\r\nname=Frost\r\n", 12, "unknown"},
      {"section without name key", "[spell 12]\r\nicon=3\r\n", 12, "unknown"},
      {"name key of the next section is not taken", "[spell 12]\r\n[spell 13]\r\nname=Frost\r\n",
       12, "unknown"},
      {"name key before any section", "name=Orphan\r\n[spell 12]\r\n", 12, "unknown"},
      {"empty file", "", 12, "unknown"},

      // Length.
      {"2047 bytes kept whole", "[spell 12]\r\nname=" + std::string(2047, 'x') + "\r\n", 12,
       std::string(2047, 'x')},
      {"longer name cut to 2047 bytes", "[spell 12]\r\nname=" + long_name + "\r\n", 12,
       std::string(2047, 'a')},
      {"cut applies after quotes are removed",
       "[spell 12]\r\nname=\"" + std::string(2046, 'a') + "bc\"\r\n", 12,
       std::string(2046, 'a') + "b"},

      // Letter case and blanks in section and key names.
      {"section name in upper case", "[SPELL 12]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"section name in mixed case", "[SpElL 12]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"key in upper case", "[spell 12]\r\nNAME=Fireball\r\n", 12, "Fireball"},
      {"blanks inside brackets", "[ \tspell 12 \t]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"blanks before the header", "  \t[spell 12]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"text after the closing bracket", "[spell 12] ; fire\r\nname=Fireball\r\n", 12, "Fireball"},
      {"header without closing bracket", "[spell 12\r\nname=Fireball\r\n", 12, "Fireball"},
      {"blanks around key and value", "[spell 12]\r\n \t name \v\t= \t\vFireball \t\v\r\n", 12,
       "Fireball"},
      {"blanks inside value kept", "[spell 12]\r\nname=Fire  ball\r\n", 12, "Fire  ball"},

      // Section names are compared as texts, not as numbers.
      {"leading zero", "[spell 012]\r\nname=Fireball\r\n", 12, "unknown"},
      {"plus sign", "[spell +12]\r\nname=Fireball\r\n", 12, "unknown"},
      {"two spaces", "[spell  12]\r\nname=Fireball\r\n", 12, "unknown"},
      {"tab instead of space", "[spell\t12]\r\nname=Fireball\r\n", 12, "unknown"},
      {"no space", "[spell12]\r\nname=Fireball\r\n", 12, "unknown"},
      {"minus zero", "[spell -0]\r\nname=Fireball\r\n", 0, "unknown"},
      {"zero", "[spell 0]\r\nname=Fireball\r\n", 0, "Fireball"},
      {"negative id", "[spell -3]\r\nname=Curse\r\n[spell 3]\r\nname=Bless\r\n", -3, "Curse"},
      {"positive id beside its negative", "[spell -3]\r\nname=Curse\r\n[spell 3]\r\nname=Bless\r\n",
       3, "Bless"},
      {"largest id", "[spell 2147483647]\r\nname=Top\r\n", kMaxId, "Top"},
      {"smallest id", "[spell -2147483648]\r\nname=Bottom\r\n", kMinId, "Bottom"},
      {"beyond int32 does not wrap", "[spell 2147483648]\r\nname=Wrapped\r\n", kMinId, "unknown"},
      {"beyond int32 does not wrap (negative)", "[spell -2147483649]\r\nname=Wrapped\r\n", kMaxId,
       "unknown"},

      // Repeats.
      {"first section wins", "[spell 12]\r\nname=First\r\n[spell 12]\r\nname=Second\r\n", 12,
       "First"},
      {"first section wins in any case",
       "[spell 12]\r\nname=First\r\n[SPELL 12]\r\nname=Second\r\n", 12, "First"},
      {"later section ignored when first lacks the key",
       "[spell 12]\r\nicon=3\r\n[other]\r\n[spell 12]\r\nname=Second\r\n", 12, "unknown"},
      {"first key wins", "[spell 12]\r\nname=First\r\nNAME=Second\r\n", 12, "First"},

      // Quotes.
      {"double quotes removed", "[spell 12]\r\nname=\"Fire ball\"\r\n", 12, "Fire ball"},
      {"single quotes removed", "[spell 12]\r\nname='Fire ball'\r\n", 12, "Fire ball"},
      {"blanks inside quotes kept", "[spell 12]\r\nname=\" Fireball \"\r\n", 12, " Fireball "},
      {"only one pair removed", "[spell 12]\r\nname=\"\"Fireball\"\"\r\n", 12, "\"Fireball\""},
      {"mismatched quotes kept", "[spell 12]\r\nname=\"Fireball'\r\n", 12, "\"Fireball'"},
      {"opening quote only kept", "[spell 12]\r\nname=\"Fireball\r\n", 12, "\"Fireball"},
      {"lone quote kept", "[spell 12]\r\nname=\"\r\n", 12, "\""},
      {"empty quotes", "[spell 12]\r\nname=\"\"\r\n", 12, ""},

      // Comments, lines that are not keys, empty values.
      {"commented key skipped", "[spell 12]\r\n;name=Wrong\r\nname=Fireball\r\n", 12, "Fireball"},
      {"indented comment skipped", "[spell 12]\r\n  ; name=Wrong\r\nname=Fireball\r\n", 12,
       "Fireball"},
      {"semicolon inside value kept", "[spell 12]\r\nname=Fire;ball\r\n", 12, "Fire;ball"},
      {"line without equals sign", "[spell 12]\r\nname Fireball\r\n", 12, "unknown"},
      {"equals sign inside value kept", "[spell 12]\r\nname=a=b\r\n", 12, "a=b"},
      {"other key with name in its value", "[spell 12]\r\nicon=name=Wrong\r\n", 12, "unknown"},
      {"empty value", "[spell 12]\r\nname=\r\nname=Second\r\n", 12, ""},
      {"blank value", "[spell 12]\r\nname= \t \r\n", 12, ""},

      // Line ends and byte-order mark.
      {"LF", "[spell 11]\nname=Frost\n[spell 12]\nname=Fireball\n", 12, "Fireball"},
      {"lone CR", "[spell 11]\rname=Frost\r[spell 12]\rname=Fireball\r", 12, "Fireball"},
      {"mixed line ends", "[spell 11]\rname=Frost\n[spell 12]\r\n\r\n\rname=Fireball\n", 12,
       "Fireball"},
      {"no line end at file end", "[spell 12]\r\nname=Fireball", 12, "Fireball"},
      {"byte-order mark skipped", "\xEF\xBB\xBF[spell 12]\r\nname=Fireball\r\n", 12, "Fireball"},
      {"byte-order mark only at file start", "\r\n\xEF\xBB\xBF[spell 12]\r\nname=Fireball\r\n", 12,
       "unknown"},

      // Bytes pass through undecoded.
      {"CP1251 name", "[spell 12]\r\nname=\xCE\xE3\xED\xE5\xED\xED\xFB\xE9 \xF8\xE0\xF0\r\n", 12,
       "\xCE\xE3\xED\xE5\xED\xED\xFB\xE9 \xF8\xE0\xF0"},
      {"UTF-8 name", "[spell 12]\r\nname=\xD0\x9E\xD0\xB3\xD0\xBE\xD0\xBD\xD1\x8C\r\n", 12,
       "\xD0\x9E\xD0\xB3\xD0\xBE\xD0\xBD\xD1\x8C"},
      {"NUL byte inside value", "[spell 12]\r\nname=Fire\0ball\r\n"s, 12, "Fire\0ball"s},
  };

  // One folder serves every case; Write overwrites spellcost.scp each time, so every case reads
  // only its own bytes.
  TempDir dir;
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("spellcost.scp", c.dictionary);
    SpellNameDictionary dictionary(path);
    // The first lookup is what reads and parses the file.
    EXPECT_EQ(dictionary.LookupSpellName(c.id), c.expected);
  }
}

// Sections exist only for the even ids from -500 to 500, 501 of them. Each has an icon key before
// name, so the name is never a section's first key. The odd ids in between must come back as
// "unknown".
TEST(SpellNameDictionaryTest, ManyLookupsInOneFile) {
  TempDir dir;
  std::string bytes;
  for (int32_t id = -500; id <= 500; id += 2) {
    bytes +=
        "[spell " + std::to_string(id) + "]\r\nicon=1\r\nname=Spell" + std::to_string(id) + "\r\n";
  }
  // A single dictionary answers all 1001 lookups from one load.
  SpellNameDictionary dictionary(dir.Write("spellcost.scp", bytes));
  for (int32_t id = -500; id <= 500; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(dictionary.LookupSpellName(id),
              id % 2 == 0 ? "Spell" + std::to_string(id) : std::string("unknown"));
  }
}

// A dictionary that cannot be read gives "unknown" and, once a name was
// looked up, a warning with the reason; no file name means no dictionary.
// Neither a FIFO without a writer nor an endless device may hang the lookup.
TEST(SpellNameDictionaryTest, UnknownWhenFileCannotBeRead) {
  // folder.scp is a real directory, and fifo.scp a FIFO with no writer. The dictionary opens files
  // without blocking and refuses anything not regular, so neither hangs the lookup.
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder.scp"));
  ASSERT_EQ(::mkfifo(dir.File("fifo.scp").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string path;
    // The expected reason text; the empty path has none, since Load returns at once without
    // setting a warning.
    std::string reason;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {"missing file", dir.File("missing.scp"), "No such file or directory"},
      {"missing folder", dir.File("missing/spellcost.scp"), "No such file or directory"},
      {"empty file name", "", ""},
      {"folder", dir.File("folder.scp"), "Is a directory"},
      {"FIFO without a writer", dir.File("fifo.scp"), "not a regular file"},
      {"endless device", "/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpellNameDictionary dictionary(c.path);
    // Construction reads nothing, so no warning can exist yet.
    EXPECT_EQ(dictionary.warning(), "") << "before any lookup";
    // Three lookups, including 0 and the smallest id, must all give "unknown". The warning they
    // produce is set once, by the first of them.
    EXPECT_EQ(dictionary.LookupSpellName(12), "unknown");
    EXPECT_EQ(dictionary.LookupSpellName(0), "unknown");
    EXPECT_EQ(dictionary.LookupSpellName(kMinId), "unknown");
    // The whole warning: path in single quotes, the reason, then the note about "unknown".
    EXPECT_EQ(dictionary.warning(), c.reason.empty()
                                        ? ""
                                        : "cannot read dictionary '" + c.path + "': " + c.reason +
                                              "; spells are named \"unknown\"");
  }
  // A readable file that merely lacks the id gives "unknown" and no warning; only a file that
  // cannot be read sets one.
  SpellNameDictionary readable(dir.Write("spellcost.scp", "[spell 12]\r\nname=Fireball\r\n"));
  EXPECT_EQ(readable.LookupSpellName(13), "unknown");
  EXPECT_EQ(readable.warning(), "");
}

// Changes the working folder for the life of the object.
class ScopedWorkingDirectory {
 public:
  // The previous folder is saved before the change so the destructor can restore it, keeping later
  // tests unaffected. Copying is deleted so the restore happens exactly once.
  explicit ScopedWorkingDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A bare file name is opened as given, so it is found in whatever folder is current at the first
// lookup.
TEST(SpellNameDictionaryTest, BareFileNameIsInWorkingDirectory) {
  TempDir dir;
  dir.Write("spellcost.scp", "[spell 12]\r\nname=Fireball\r\n");
  ScopedWorkingDirectory in_dir(dir.path());
  SpellNameDictionary dictionary("spellcost.scp");
  EXPECT_EQ(dictionary.LookupSpellName(12), "Fireball");
}

// Shows that the file is looked at only on the first lookup, not when the dictionary is created,
// and never again after that.
TEST(SpellNameDictionaryTest, FileIsReadOnceOnFirstLookup) {
  TempDir dir;
  const std::string path = dir.File("spellcost.scp");

  // Creating the dictionary touches no file, so the file may appear later.
  SpellNameDictionary dictionary(path);
  dir.Write("spellcost.scp", "[spell 12]\r\nname=Fireball\r\n");
  EXPECT_EQ(dictionary.LookupSpellName(12), "Fireball");

  // Later changes are not seen: the first load is kept.
  dir.Write("spellcost.scp", "[spell 12]\r\nname=Frost\r\n[spell 13]\r\nname=Heal\r\n");
  // Once loaded, the names stay as first read: 12 keeps its old name and 13, added later, stays
  // "unknown".
  EXPECT_EQ(dictionary.LookupSpellName(12), "Fireball");
  EXPECT_EQ(dictionary.LookupSpellName(13), "unknown");
  std::filesystem::remove(path);
  // Removing the file changes nothing, since the names are held in memory.
  EXPECT_EQ(dictionary.LookupSpellName(12), "Fireball");
}

// A file missing at the first lookup is not looked for again: the load runs once, so a file
// written afterwards is never read.
TEST(SpellNameDictionaryTest, MissingFileAtFirstLookupStaysMissing) {
  TempDir dir;
  SpellNameDictionary dictionary(dir.File("spellcost.scp"));
  EXPECT_EQ(dictionary.LookupSpellName(12), "unknown");
  dir.Write("spellcost.scp", "[spell 12]\r\nname=Fireball\r\n");
  EXPECT_EQ(dictionary.LookupSpellName(12), "unknown");
}

// Neither a missing file nor an empty name makes the constructor throw, because it only stores the
// path.
TEST(SpellNameDictionaryTest, ConstructingForMissingFileDoesNotThrow) {
  TempDir dir;
  EXPECT_NO_THROW(SpellNameDictionary dictionary(dir.File("missing.scp")));
  EXPECT_NO_THROW(SpellNameDictionary dictionary(""));
}

}  // namespace
}  // namespace patchgen
