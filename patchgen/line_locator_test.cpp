#include "patchgen/line_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

TEST(FindLineAtTest, CountsLineFeedsBeforeTheOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t offset;
    uint64_t line;
    uint64_t start;
    bool is_empty;
  };
  const std::vector<Case> cases = {
      {"start of an empty file", "", 0, 1, 0, true},
      {"start of the first line", "12,3\n", 0, 1, 0, false},
      {"inside the first line", "12,3\n", 3, 1, 0, false},
      {"on the first line's LF", "12,3\n", 4, 1, 0, false},
      {"second line", "a\nb\n", 2, 2, 2, false},
      {"inside the second line", "a\nbcd\n", 4, 2, 2, false},
      {"CR LF ends lines", "a\r\nb\r\nc\r\n", 6, 3, 6, false},
      {"lone CR ends no line", "a\rb\rc\nd", 4, 1, 0, false},
      {"after a lone CR and an LF", "a\rb\rc\nd", 6, 2, 6, false},
      {"empty last line with CR LF", "1,2\r\n\r\n", 5, 2, 5, true},
      {"on the CR of an empty line", "1,2\r\n\r\n", 6, 2, 5, true},
      {"empty last line with LF", "1,2\n\n", 4, 2, 4, true},
      {"empty last line without an end", "1,2\n", 4, 2, 4, true},
      {"CR alone at the end", "1,2\n\r", 4, 2, 4, true},
      {"line of CRs only", "1\n\r\r\n2\n", 3, 2, 2, true},
      {"empty line amid others", "1\n\n2\n", 2, 2, 2, true},
      {"line of a lone CR and text", "1\n\rx\n", 2, 2, 2, false},
      {"line of blanks is not empty", "1\n  \n", 2, 2, 2, false},
      {"field after the line start", "1\n2,\n", 4, 2, 2, false},
      {"offset past the end counts the file", "a\nb\nc", 99, 3, 4, false},
      {"offset past a final LF", "a\nb\n", 99, 3, 4, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableFile table;
    table.OpenTable(dir.Write("t.csv", c.bytes), "new table");
    const std::optional<LineAt> line = FindLineAt(table, c.offset);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->number, c.line);
    EXPECT_EQ(line->start, c.start);
    EXPECT_EQ(line->is_empty, c.is_empty);
  }
}

// Lines that straddle the reads' chunk boundaries, and a line that starts
// past the first MiB.
TEST(FindLineAtTest, CountsAcrossLargeReads) {
  std::string bytes;
  std::vector<std::pair<uint64_t, uint64_t>> starts;  // offset of each line's start, its number
  for (uint64_t number = 1; bytes.size() < (size_t{5} << 19); ++number) {
    starts.emplace_back(bytes.size(), number);
    bytes += std::to_string(number) + ",1,2,3,4,5,6,7,8,9,10\r\n";
  }
  const std::string long_line(1 << 20, '7');
  starts.emplace_back(bytes.size(), starts.back().second + 1);
  bytes += long_line + "\n";
  starts.emplace_back(bytes.size(), starts.back().second + 1);
  bytes += "last\n";

  TempDir dir;
  TableFile table;
  table.OpenTable(dir.Write("big.csv", bytes), "old table");
  const std::vector<size_t> picks = {
      0, 1, starts.size() / 2, starts.size() - 3, starts.size() - 2, starts.size() - 1};
  for (size_t pick : picks) {
    const auto [offset, number] = starts[pick];
    SCOPED_TRACE(offset);
    EXPECT_EQ(FindLineAt(table, offset)->number, number);
    EXPECT_EQ(FindLineAt(table, offset + 1)->number, number);
    EXPECT_EQ(FindLineAt(table, offset + 1)->start, offset);
  }
  // The long line's last byte, its LF, and the next line.
  const auto [long_start, long_number] = starts[starts.size() - 2];
  EXPECT_EQ(FindLineAt(table, long_start + (1 << 20) - 1)->number, long_number);
  EXPECT_EQ(FindLineAt(table, long_start + (1 << 20))->number, long_number);  // its LF
  EXPECT_EQ(FindLineAt(table, long_start + (1 << 20))->start, long_start);
  EXPECT_EQ(FindLineAt(table, long_start + (1 << 20) + 1)->number, long_number + 1);
  const uint64_t first_mib = uint64_t{1} << 20;
  uint64_t lines_before = 1;
  for (uint64_t i = 0; i < first_mib + 10; ++i) lines_before += bytes[i] == '\n' ? 1u : 0u;
  EXPECT_EQ(FindLineAt(table, first_mib + 10)->number, lines_before);
}

// The lines are those of the file the table has open: another file put
// under its name since is not the one counted.
TEST(FindLineAtTest, CountsTheOpenFileNotTheOneItsNameLeadsToNow) {
  TempDir dir;
  const std::string path = dir.Write("new.csv", "1\n2\n3\n4\n");
  TableFile table;
  table.OpenTable(path, "new table");
  const std::string other = dir.Write("other.csv", "1234567\n");
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  const std::optional<LineAt> line = FindLineAt(table, 6);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->number, 4u);
  EXPECT_EQ(line->start, 6u);
}

// A file cut short since it was opened counts the lines it still holds.
// A table cut after it was opened no longer holds what was read from it: its
// line is unknown rather than counted in what is left.
TEST(FindLineAtTest, LeavesTheLineOfAShortenedFileUnknown) {
  TempDir dir;
  const std::string path = dir.Write("new.csv", "1\n2\n3\n4\n");
  TableFile table;
  table.OpenTable(path, "new table");
  ASSERT_EQ(::truncate(path.c_str(), 3), 0);
  EXPECT_FALSE(FindLineAt(table, 7).has_value());
}

}  // namespace
}  // namespace patchgen
