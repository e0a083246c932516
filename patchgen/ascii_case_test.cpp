#include "patchgen/ascii_case.h"

#include <gtest/gtest.h>

#include <string_view>

namespace patchgen {
namespace {

TEST(EqualIgnoringAsciiCaseTest, FoldsOnlyTheAsciiLetters) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"same bytes", "Spell 12", "Spell 12", true},
      {"letters in either case", "sPeLl", "SpElL", true},
      {"empty texts", "", "", true},
      {"different lengths", "name", "names", false},
      // Bytes 0x20 apart that are not letters stay apart.
      {"at sign and grave accent", "@", "`", false},
      {"brackets and braces", "[]", "{}", false},
      {"digits", "0x1A", "0X1a", true},
      // Bytes above 0x7F are compared as they stand (0xC0 and 0xE0 are one
      // letter's two cases in Windows-1251, but not in every code page).
      {"high bytes", "\xC0", "\xE0", false},
      {"a NUL inside", std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(EqualIgnoringAsciiCase(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace patchgen
