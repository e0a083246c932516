#include "patchgen/line_locator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    bool is_empty;
  };
  const std::vector<Case> cases = {
      {"start of an empty file", "", 0, 1, true},
      {"start of the first line", "12,3\n", 0, 1, false},
      {"inside the first line", "12,3\n", 3, 1, false},
      {"on the first line's LF", "12,3\n", 4, 1, false},
      {"second line", "a\nb\n", 2, 2, false},
      {"CR LF ends lines", "a\r\nb\r\nc\r\n", 6, 3, false},
      {"lone CR ends no line", "a\rb\rc\nd", 4, 1, false},
      {"after a lone CR and an LF", "a\rb\rc\nd", 6, 2, false},
      {"empty last line with CR LF", "1,2\r\n\r\n", 5, 2, true},
      {"empty last line with LF", "1,2\n\n", 4, 2, true},
      {"empty last line without an end", "1,2\n", 4, 2, true},
      {"CR alone at the end", "1,2\n\r", 4, 2, true},
      {"empty line amid others", "1\n\n2\n", 2, 2, true},
      {"line of a lone CR and text", "1\n\rx\n", 2, 2, false},
      {"line of blanks is not empty", "1\n  \n", 2, 2, false},
      {"field after the line start", "1\n2,\n", 4, 2, false},
      {"offset past the end counts the file", "a\nb\nc", 99, 3, false},
      {"offset past a final LF", "a\nb\n", 99, 3, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("t.csv", c.bytes);
    const std::optional<LineAt> line = FindLineAt(path, c.offset);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->number, c.line);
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
  const std::string path = dir.Write("big.csv", bytes);
  const std::vector<size_t> picks = {
      0, 1, starts.size() / 2, starts.size() - 3, starts.size() - 2, starts.size() - 1};
  for (size_t pick : picks) {
    const auto [offset, number] = starts[pick];
    SCOPED_TRACE(offset);
    EXPECT_EQ(FindLineAt(path, offset)->number, number);
    EXPECT_EQ(FindLineAt(path, offset + 1)->number, number);
  }
  // The long line's last byte, its LF, and the next line.
  const auto [long_start, long_number] = starts[starts.size() - 2];
  EXPECT_EQ(FindLineAt(path, long_start + (1 << 20) - 1)->number, long_number);
  EXPECT_EQ(FindLineAt(path, long_start + (1 << 20))->number, long_number);  // its LF
  EXPECT_EQ(FindLineAt(path, long_start + (1 << 20) + 1)->number, long_number + 1);
  const uint64_t first_mib = uint64_t{1} << 20;
  uint64_t lines_before = 1;
  for (uint64_t i = 0; i < first_mib + 10; ++i) lines_before += bytes[i] == '\n' ? 1u : 0u;
  EXPECT_EQ(FindLineAt(path, first_mib + 10)->number, lines_before);
}

TEST(FindLineAtTest, NothingForWhatIsNotAReadableRegularFile) {
  TempDir dir;
  EXPECT_FALSE(FindLineAt(dir.File("missing.csv"), 0).has_value());
  EXPECT_FALSE(FindLineAt(dir.path(), 0).has_value());
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(FindLineAt(fifo, 0).has_value());  // and returns at once
}

TEST(LocateFieldTest, FillsTheLocationFromTheFile) {
  TempDir dir;
  const std::string path = dir.Write("new.csv", testing::MakeTable("6", {"1,2,3", "21,4,2x"}));
  const uint64_t offset = testing::ReadFileBytes(path).find("2x");
  const TableLocation location =
      LocateField(TableLocation::Table::kNew, path, offset, TableLocation::Field::kValue, 2, 21);
  EXPECT_EQ(LocationText(location), "new table '" + path + "', line 8, value column 2 of spell 21");

  const TableLocation missing =
      LocateField(TableLocation::Table::kOld, dir.File("gone.csv"), 5, TableLocation::Field::kId);
  EXPECT_EQ(missing.line, 0u);
  EXPECT_EQ(LocationText(missing), "old table '" + dir.File("gone.csv") + "', the id");
}

}  // namespace
}  // namespace patchgen
