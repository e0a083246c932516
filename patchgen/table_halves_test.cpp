#include "patchgen/table_halves.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

// Line starts: 0, 3, 8, 9 (an empty line), 14; the file ends at 17.
const std::string kBytes = "ab\nabcd\n\nabcd\nxyz";

TEST(TableHalvesTest, FindsTheNextLineStart) {
  TempDir dir;
  TableFile table;
  table.OpenTable(dir.Write("t.csv", kBytes), "old table");
  struct Case {
    uint64_t offset;
    uint64_t end;
    bool at_line_start;
    std::optional<uint64_t> start;
  };
  const std::vector<Case> cases = {
      {0, 17, false, 0},
      {1, 17, false, 3},
      {3, 17, false, 3},
      {4, 17, false, 8},
      {8, 17, false, 8},
      {9, 17, false, 9},
      {10, 17, false, 14},
      {15, 17, false, std::nullopt},
      {4, 8, false, std::nullopt},
      {5, 17, true, 5},
      {14, 14, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " to " + std::to_string(c.end));
    EXPECT_EQ(LineStartAtOrAfter(table, c.offset, c.end, c.at_line_start), c.start);
  }
  EXPECT_EQ(SecondHalfStart(table, 0, 17, 0), 8u);  // the middle byte starts a line
  EXPECT_EQ(SecondHalfStart(table, 0, 17, 18), std::nullopt);
  EXPECT_EQ(SecondHalfStart(table, 14, 17, 0), std::nullopt);
}

// Both halves are read, at once or, when no thread can be made, in turn; an
// error of the first is raised, one of the second returned.
TEST(TableHalvesTest, ReadsBothHalvesWithOrWithoutAThread) {
  TempDir dir;
  TableFile table;
  table.OpenTable(dir.Write("t.csv", "1\n2\n3\n4\n5\n6\nfirst\nsecond\n"), "old table");
  table.ReadColumnCountLine();
  for (bool fail_threads : {false, true}) {
    SCOPED_TRACE(fail_threads ? "in turn" : "at once");
    HalfReader::FailThreadsForTesting(fail_threads);
    std::string first;
    std::string second;
    auto read_line = [](uint64_t offset, std::string& out) {
      return [offset, &out](TableFile& half) {
        half.Seek(offset, 0);
        out = half.ReadTableLine();
      };
    };
    EXPECT_EQ(ReadInTwoHalves(table, read_line(12, first), read_line(18, second)), nullptr);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second");

    const std::exception_ptr error = ReadInTwoHalves(
        table, read_line(12, first), [](TableFile&) { throw std::runtime_error("second"); });
    EXPECT_NE(error, nullptr);
    EXPECT_THROW(
        ReadInTwoHalves(
            table, [](TableFile&) { throw std::runtime_error("first"); }, read_line(18, second)),
        std::runtime_error);
    HalfReader::FailThreadsForTesting(false);
  }
}

}  // namespace
}  // namespace patchgen
