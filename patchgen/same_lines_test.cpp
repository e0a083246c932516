#include "patchgen/same_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patchgen {
namespace {

// Lines that would not convert, or whose comparison could list a column,
// must never be counted; lines that need no work should be.
TEST(SameLeadingLinesTest, CountsOnlyEqualPlainLines) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    int32_t fields;
    uint64_t lines;  // expected
  };
  const std::string same = "7,10\r\n8,-20\n";
  const std::vector<Case> cases = {
      {"equal lines, CR LF and LF", same, same, 2, 2},
      {"a changed value ends the run", "7,10\r\n8,21\n", "7,10\r\n8,20\n", 2, 1},
      {"a changed id ends the run", "7,10\n9,20\n", "7,10\n8,20\n", 2, 1},
      {"the first line differs", "7,11\n8,20\n", "7,10\n8,20\n", 2, 0},
      {"too few fields", "7,10\n", "7,10\n", 3, 0},
      {"more fields than looked at", "7,10,3\n", "7,10,3\n", 2, 1},
      {"no line end within the bytes", "7,10", "7,10", 2, 0},
      {"empty line", "\n7,1\n", "\n7,1\n", 2, 0},
      {"empty field", "7,,1\n", "7,,1\n", 2, 0},
      {"empty last field", "7,1,\n", "7,1,\n", 2, 0},
      {"lone minus", "7,-\n", "7,-\n", 2, 0},
      {"minus inside a field", "7,1-2\n", "7,1-2\n", 2, 0},
      {"double minus", "7,--2\n", "7,--2\n", 2, 0},
      {"space", "7, 2\n", "7, 2\n", 2, 0},
      {"hexadecimal", "7,$A\n", "7,$A\n", 2, 0},
      {"CR inside a line", "7,1\r2\n", "7,1\r2\n", 2, 0},
      {"CR LF alone", "\r\n", "\r\n", 2, 0},
      {"end-of-file byte",
       "\x1a"
       "7,1\n",
       "\x1a"
       "7,1\n",
       2, 0},
      {"18 digits", "7,123456789012345678\n", "7,123456789012345678\n", 2, 1},
      {"19 digits", "7,1234567890123456789\n", "7,1234567890123456789\n", 2, 0},
      {"negative 18 digits", "7,-123456789012345678\n", "7,-123456789012345678\n", 2, 1},
      {"a line longer than 64 bytes",
       "1,1111111111,1111111111,1111111111,1111111111,1111111111,1111111111\n",
       "1,1111111111,1111111111,1111111111,1111111111,1111111111,1111111111\n", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.a.size(), c.b.size());
    // 64 readable bytes after the lines, different in the two texts.
    const std::string a = c.a + std::string(64, '1');
    const std::string b = c.b + std::string(64, '2');
    uint64_t lines = 99;
    const size_t bytes = SameLeadingLines(a.data(), b.data(), c.a.size(), c.fields, 100, lines);
    EXPECT_EQ(lines, c.lines);
    // The bytes are those of the counted lines, ending just after a LF.
    size_t expected = 0;
    for (uint64_t i = 0; i < c.lines; ++i) expected = c.a.find('\n', expected) + 1;
    EXPECT_EQ(bytes, expected);
  }
}

// Runs over many chunks, a line cut by a chunk's end, and the limits.
TEST(SameLeadingLinesTest, RunsAcrossChunksUpToItsLimits) {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += std::to_string(i * 7919) + "," + std::to_string(-i) + "\r\n";
  const std::string padded = text + std::string(64, '\n');
  struct Case {
    const char* name;
    size_t size;
    uint64_t max_lines;
    uint64_t lines;
  };
  const size_t first_line = text.find('\n') + 1;
  const std::vector<Case> cases = {
      {"every line", text.size(), 5000, 1000},
      {"at most max_lines", text.size(), 300, 300},
      {"one line", text.size(), 1, 1},
      {"the bytes end inside the second line", first_line + 3, 5000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t lines = 0;
    const size_t bytes =
        SameLeadingLines(padded.data(), padded.data(), c.size, 2, c.max_lines, lines);
    EXPECT_EQ(lines, c.lines);
    size_t expected = 0;
    for (uint64_t i = 0; i < c.lines; ++i) expected = text.find('\n', expected) + 1;
    EXPECT_EQ(bytes, expected);
  }
  // A difference late in the text stops the run just before its line.
  std::string changed = padded;
  const size_t at = text.find(',', text.size() / 2) - 1;  // a digit
  changed[at] = changed[at] == '1' ? '2' : '1';
  uint64_t lines = 0;
  const size_t bytes = SameLeadingLines(padded.data(), changed.data(), text.size(), 2, 5000, lines);
  EXPECT_EQ(bytes, text.rfind('\n', at) + 1);
}

}  // namespace
}  // namespace patchgen
