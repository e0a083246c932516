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
}

// The half is read through a table of its own on a thread of its own; the
// error that ends it is returned, and no thread is made when none can be.
TEST(TableHalvesTest, ReadsAHalfOnAThreadOfItsOwn) {
  TempDir dir;
  TableFile table;
  table.OpenTable(dir.Write("t.csv", "1\n2\n3\n4\n5\n6\nfirst\nsecond\n"), "old table");
  table.ReadColumnCountLine();
  std::string second;
  {
    HalfReader reader;
    ASSERT_TRUE(reader.Start(table, [&](TableFile& half) {
      half.Seek(18, 0);
      second = half.ReadTableLine();
    }));
    int waited = 0;
    EXPECT_EQ(reader.Wait([&] { ++waited; }), nullptr);
  }
  EXPECT_EQ(second, "second");
  EXPECT_EQ(table.ReadTableLine(), "first") << "the caller's table is not moved";

  HalfReader failing;
  ASSERT_TRUE(failing.Start(table, [](TableFile&) { throw std::runtime_error("second"); }));
  const std::exception_ptr error = failing.Wait();
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);

  HalfReader::FailThreadsForTesting(true);
  HalfReader none;
  bool ran = false;
  EXPECT_FALSE(none.Start(table, [&](TableFile&) { ran = true; }));
  HalfReader::FailThreadsForTesting(false);
  EXPECT_EQ(none.Wait(), nullptr);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace patchgen
