#include "patchgen/record_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "patchgen/errors.h"
#include "patchgen/table_location.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

// Records out of order, a repeated id, hex and padded fields, a lone CR, a
// LF line end among CR LF ones, a NUL and a 0x1A inside a line, and a
// field missing.
constexpr char kTableBytes[] =
    "p1\r\nColumns: 4\r\np3\r\np4\r\np5\r\np6\r\n"
    "30,1,2,3\r\n"        // line 7
    "10,$A,0x1F,-7\n"     // line 8
    "20,0005,2\r0,9\r\n"  // line 9: the lone CR is dropped
    "10,99,99,99\r\n"     // line 10: a repeated id
    "40,1,2\x1A,3\r\n"    // line 11: 0x1A ends the text
    "50,7\0xyz,8,9\r\n"   // line 12: NUL ends the literal
    "60,5\r\n";           // line 13: too few fields
const std::string kTable(kTableBytes, sizeof kTableBytes - 1);

struct LookupCase {
  const char* name;
  int32_t id;
  std::optional<std::string> line;
  int32_t column;
  std::optional<int32_t> value;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class RecordLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RecordLookupTest, FindsTheFirstLineWithTheId) {
  const LookupCase& test = GetParam();
  TempDir dir;
  const std::string path = dir.Write("old.csv", kTable);
  RecordLookup lookup(path);
  EXPECT_EQ(lookup.column_count(), 4);
  EXPECT_EQ(lookup.Line(test.id), test.line);
  EXPECT_EQ(lookup.Value(test.id, test.column), test.value);
  const std::optional<uint64_t> offset = lookup.Offset(test.id);
  ASSERT_EQ(offset.has_value(), test.line.has_value());
  if (offset) {
    // The line starts there: after a line end, and the bytes are its own.
    EXPECT_EQ(kTable[*offset - 1], '\n');
    EXPECT_EQ(kTable.substr(*offset, 3), test.line->substr(0, 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLookupTest,
    ::testing::Values(LookupCase{"FirstRecord", 30, "30,1,2,3", 3, 3},
                      LookupCase{"HexFields", 10, "10,$A,0x1F,-7", 2, 31},
                      LookupCase{"HexLetters", 10, "10,$A,0x1F,-7", 1, 10},
                      LookupCase{"NegativeValue", 10, "10,$A,0x1F,-7", 3, -7},
                      LookupCase{"ZeroPadded", 20, "20,0005,20,9", 1, 5},
                      LookupCase{"LoneCrDropped", 20, "20,0005,20,9", 2, 20},
                      LookupCase{"TextEndsAt1A", 40, "40,1,2", 2, 2},
                      LookupCase{"NulEndsTheLiteral", 50, std::string("50,7\0xyz,8,9", 12), 1, 7},
                      LookupCase{"Missing", 11, std::nullopt, 1, std::nullopt}),
    [](const ::testing::TestParamInfo<LookupCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct ErrorCase {
  const char* name;
  std::string table;
  int32_t id;
  int32_t column;
  std::string location;  // LocationText of the error
  std::string message;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class RecordLookupErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordLookupErrorTest, RaisesTheConversionErrorWithItsPlace) {
  const ErrorCase& test = GetParam();
  TempDir dir;
  const std::string path = dir.Write("old.csv", test.table);
  try {
    RecordLookup lookup(path);
    lookup.Value(test.id, test.column);
    FAIL() << "no error";
  } catch (const ConversionError& error) {
    EXPECT_EQ(error.message(), test.message);
    ASSERT_TRUE(error.location().has_value());
    TableLocation location = *error.location();
    location.file = "old.csv";
    EXPECT_EQ(LocationText(location), test.location);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLookupErrorTest,
    ::testing::Values(
        ErrorCase{"BadValue", kTable, 40, 3,
                  "old table 'old.csv', line 11, value column 3 of spell 40",
                  "'' is not a valid integer value"},
        ErrorCase{"MissingField", kTable, 60, 2,
                  "old table 'old.csv', line 13, value column 2 of spell 60",
                  "'' is not a valid integer value"},
        ErrorCase{"TrailingSpace", testing::MakeTable("3", {"1,2 ,3"}), 1, 1,
                  "old table 'old.csv', line 7, value column 1 of spell 1",
                  "'2 ' is not a valid integer value"},
        ErrorCase{"InvalidIdBeforeTheRecord", testing::MakeTable("3", {"1,2,3", "x,1,1", "5,1,1"}),
                  5, 1, "old table 'old.csv', line 8 (the id)", "'x' is not a valid integer value"},
        ErrorCase{"EmptyLastLineSearchedThrough", testing::MakeTable("3", {"1,2,3", ""}), 9, 1,
                  "old table 'old.csv', line 8 is empty", "'' is not a valid integer value"},
        ErrorCase{"ColumnCount", testing::MakeTable("cols", {"1,2,3"}), 1, 1,
                  "old table 'old.csv', line 2 (column count)", "'' is not a valid integer value"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A record before an invalid id is found without meeting it, as a search
// from the top finds it.
TEST(RecordLookupTest, FindsRecordsBeforeAnInvalidId) {
  TempDir dir;
  RecordLookup lookup(dir.Write("old.csv", testing::MakeTable("3", {"1,2,3", "x,1,1", "1,5,5"})));
  EXPECT_EQ(lookup.Value(1, 2), 3);
}

TEST(RecordLookupTest, RefusesATableThatIsNotARegularFile) {
  TempDir dir;
  EXPECT_THROW(RecordLookup(dir.path()), FileError);
  EXPECT_THROW(RecordLookup(dir.File("missing.csv")), FileError);
}

}  // namespace
}  // namespace patchgen
