/*
 * Checks both renderings of a TableLocation against fixed strings for each kind of place a field
 * can fail. It also checks that a ConversionError keeps its text byte for byte and carries a
 * location, whether that location is set later or given when the error is built.
 */
#include "patchgen/table_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchgen/errors.h"

namespace patchgen {
namespace {

using Table = TableLocation::Table;
using Field = TableLocation::Field;

// Builds a location in one call so that each case fits on one line; the defaults leave value
// column 0, no record id and a line that is not empty.
TableLocation Location(Table table, std::string file, uint64_t line, Field field,
                       int32_t value_column = 0, std::optional<int32_t> record_id = std::nullopt,
                       bool line_is_empty = false) {
  TableLocation location;
  location.table = table;
  location.file = std::move(file);
  location.line = line;
  location.field = field;
  location.value_column = value_column;
  location.record_id = record_id;
  location.line_is_empty = line_is_empty;
  return location;
}

// Each kind of bad data: where it is, as the command line puts it before the
// message and as the window's box says it in a sentence.
TEST(TableLocationTest, SaysWhereTheBadTextIs) {
  struct Case {
    const char* name;
    TableLocation location;
    std::string text;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"value field", Location(Table::kNew, "new.csv", 1234, Field::kValue, 5, 21),
       "new table 'new.csv', line 1234, value column 5 of spell 21",
       "The text is value column 5 of spell 21 on line 1234 of the new table 'new.csv'."},
      {"value field before the id is known", Location(Table::kOld, "old.csv", 9, Field::kValue, 1),
       "old table 'old.csv', line 9, value column 1",
       "The text is value column 1 on line 9 of the old table 'old.csv'."},
      {"negative id", Location(Table::kOld, "o.csv", 7, Field::kValue, 3, -2),
       "old table 'o.csv', line 7, value column 3 of spell -2",
       "The text is value column 3 of spell -2 on line 7 of the old table 'o.csv'."},
      {"id", Location(Table::kNew, "new.csv", 1235, Field::kId),
       "new table 'new.csv', line 1235 (the id)",
       "The text is the id on line 1235 of the new table 'new.csv'."},
      {"column count", Location(Table::kNew, "new.csv", 2, Field::kColumnCount),
       "new table 'new.csv', line 2 (column count)",
       "The text is the column count on line 2 of the new table 'new.csv'."},
      {"empty last line", Location(Table::kNew, "new.csv", 1235, Field::kId, 0, {}, true),
       "new table 'new.csv', line 1235 is empty", "Line 1235 of the new table 'new.csv' is empty."},
      {"line past four billion",
       Location(Table::kOld, "big.csv", 5'000'000'000, Field::kValue, 2, 2'000'000'000),
       "old table 'big.csv', line 5000000000, value column 2 of spell 2000000000",
       "The text is value column 2 of spell 2000000000 on line 5000000000 of the old table "
       "'big.csv'."},
      {"line unknown", Location(Table::kNew, "new.csv", 0, Field::kValue, 4, 8),
       "new table 'new.csv', value column 4 of spell 8",
       "The text is value column 4 of spell 8 in the new table 'new.csv'."},
      {"file name bytes as they stand",
       Location(Table::kOld, "/d/\xd1\x84 x'.csv", 3, Field::kColumnCount),
       "old table '/d/\xd1\x84 x'.csv', line 3 (column count)",
       "The text is the column count on line 3 of the old table '/d/\xd1\x84 x'.csv'."},
  };
  // SCOPED_TRACE adds the case's name to any failure reported inside this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocationText(c.location), c.text);
    EXPECT_EQ(LocationSentence(c.location), c.sentence);
  }
}

TEST(ConversionErrorTest, KeepsTheWholeTextAndItsLocation) {
  // Six bytes that hold a NUL and an escape sequence, so the checks show the text is kept whole
  // and not cut at the NUL.
  const std::string text("1\0\x1b[2J", 6);
  ConversionError error(text);
  EXPECT_EQ(error.text(), text);
  EXPECT_EQ(error.message(), "'" + text + "' is not a valid integer value");
  EXPECT_STREQ(error.what(), "'1");  // a C string ends at the NUL
  EXPECT_FALSE(error.location().has_value());

  // set_location on an error built without a location makes location() hold it.
  error.set_location(Location(Table::kOld, "old.csv", 8, Field::kId));
  ASSERT_TRUE(error.location().has_value());
  EXPECT_EQ(LocationText(*error.location()), "old table 'old.csv', line 8 (the id)");

  // The constructor that takes a location gives the same message as the one without it.
  const ConversionError located("2x", Location(Table::kNew, "n.csv", 2, Field::kColumnCount));
  EXPECT_EQ(located.message(), "'2x' is not a valid integer value");
  ASSERT_TRUE(located.location().has_value());
  EXPECT_EQ(located.location()->line, 2u);
}

}  // namespace
}  // namespace patchgen
