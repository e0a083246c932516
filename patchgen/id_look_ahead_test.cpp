#include "patchgen/id_look_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

const std::string kPreamble = "title\r\nColumns: 3\r\nl3\r\nl4\r\nl5\r\nl6\r\n";

// Looking ahead gives the ids of the lines after the one read last, up to the
// first line whose id is not a plain decimal followed by a comma, and asking
// again as reading goes on gives the same ids.
TEST(LookAheadIdsTest, GivesThePlainIdsOfTheLinesAhead) {
  TempDir dir;
  TableFile table;
  table.OpenTable(
      dir.Write("t.csv", kPreamble + "1,0\r\n-20,0\n300,0\r\n4000,0\r\n0x5,0\r\n6,0\r\n"),
      "new table");
  table.ReadColumnCountLine();
  int32_t ids[3];
  ASSERT_EQ(LookAheadIds(table, ids, 3), 3);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + 3), (std::vector<int32_t>{1, -20, 300}));
  const std::vector<std::vector<int32_t>> after_each_line = {
      {-20, 300, 4000}, {300, 4000}, {4000}, {}, {6}, {}};
  for (const std::vector<int32_t>& expected : after_each_line) {
    table.ReadTableLine();
    const int found = LookAheadIds(table, ids, 3);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + found), expected);
  }
}

// The ids kept ahead as a table is read on line by line, and after it moves
// elsewhere: each line is parsed once, and what is kept is always the plain
// ids of the lines from the asked position on.
TEST(IdLookAheadTest, KeepsTheIdsOfTheLinesAhead) {
  TempDir dir;
  const std::string lines = "1,0\r\n-20,0\n300,0\r\n4000,0\r\n0x5,0\r\n6,0\r\n7,0\n8,0";
  const std::string path = dir.Write("t.csv", kPreamble + lines);
  struct Step {
    const char* name;
    int depth;
    std::vector<int32_t> ids;  // kept after the step
    int kept;                  // of them, known before it
  };
  // One line is read before each step but the first.
  const Step steps[] = {
      {"first look", 3, {1, -20, 300}, 0},
      {"one line on, deeper", 4, {-20, 300, 4000}, 2},
      {"one line on", 4, {300, 4000}, 2},
      {"up to the id that is no plain decimal", 4, {4000}, 1},
      {"at that id", 2, {}, 0},
      {"past it; the last line has no line end", 4, {6, 7}, 0},
      {"depth one", 1, {7}, 1},
      {"at the last line", 3, {}, 0},
  };
  TableFile table;
  table.OpenTable(path, "new table");
  table.ReadColumnCountLine();
  IdLookAhead look_ahead;
  bool first = true;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!first) table.ReadTableLine();
    first = false;
    const int kept = look_ahead.Advance(table, table.Position(), step.depth);
    std::vector<int32_t> ids;
    for (int i = 0; i < look_ahead.size(); ++i) ids.push_back(look_ahead.id(i));
    EXPECT_EQ(ids, step.ids);
    EXPECT_EQ(kept, step.kept);
  }

  // A table moved back to its first record starts afresh, and the depth is
  // at most the capacity.
  std::string many = kPreamble;
  for (int id = 0; id < 100; ++id) many += std::to_string(id) + ",0\n";
  TableFile long_table;
  long_table.OpenTable(dir.Write("long.csv", many), "new table");
  long_table.ReadColumnCountLine();
  for (int line = 0; line < 50; ++line) long_table.ReadTableLine();
  IdLookAhead again;
  EXPECT_EQ(again.Advance(long_table, long_table.Position(), 5), 0);
  EXPECT_EQ(again.id(0), 50);
  long_table.Rewind();
  EXPECT_EQ(again.Advance(long_table, long_table.Position(), IdLookAhead::kCapacity + 10), 0);
  ASSERT_EQ(again.size(), IdLookAhead::kCapacity);
  for (int i = 0; i < again.size(); ++i) EXPECT_EQ(again.id(i), i);
}

// Where a line kept starts and how long its id is; the caller's count for a
// line starts at 0 when the line is kept, stays with the line while it is
// kept, and starts at 0 again for a line that takes the place of one
// forgotten.
TEST(IdLookAheadTest, KnowsWhereLinesStartAndCountsStayWithThem) {
  TempDir dir;
  std::string many = kPreamble;
  for (int id = 0; id < 3 * IdLookAhead::kCapacity; ++id) many += std::to_string(id) + ",0\n";
  TableFile table;
  table.OpenTable(dir.Write("t.csv", many), "new table");
  table.ReadColumnCountLine();
  IdLookAhead look_ahead;
  const int depth = IdLookAhead::kCapacity / 2 + 3;
  for (int line = 0; line < 2 * IdLookAhead::kCapacity; ++line) {
    SCOPED_TRACE(line);
    look_ahead.Advance(table, table.Position(), depth);
    ASSERT_EQ(look_ahead.size(), depth);
    ASSERT_EQ(look_ahead.id(0), line);
    EXPECT_EQ(look_ahead.offset(0), table.Position());
    EXPECT_EQ(look_ahead.id_bytes(0), std::to_string(line).size() + 1);
    // Line `line + i` was counted once when it was the i-th line ahead
    // for every i from 1 on, while it was kept.
    for (int i = 0; i < depth; ++i) {
      EXPECT_EQ(look_ahead.steps(i), std::min(line, depth - 1 - i)) << "line ahead " << i;
    }
    const int slot = look_ahead.slot(depth - 1);
    for (int i = 0; i < depth - 1; ++i) EXPECT_NE(look_ahead.slot(i), slot);
    for (int i = 1; i < depth; ++i) ++look_ahead.steps(i);
    table.ReadTableLine();
  }
}

}  // namespace
}  // namespace patchgen
