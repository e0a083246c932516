#include "patchgen/id_look_ahead.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace patchgen
