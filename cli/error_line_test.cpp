/*
 * Tests the error-line helpers. EscapeControlBytes is checked on text with and without control
 * bytes, and ConversionErrorLine on errors with and without a TableLocation. Each case runs under
 * its own trace label, and each expected string is the full output.
 */
#include "cli/error_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using namespace std::string_literals;
using patchgen::ConversionError;
using patchgen::TableLocation;

TEST(EscapeControlBytesTest, WritesControlBytesAsHex) {
  // Boundary bytes: 0x1F and 0x7F are escaped while 0x20 and 0x7E pass. The s suffix keeps a NUL
  // inside the literal, where it must become \x00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain 12,-3 $1F", "plain 12,-3 $1F"},
      {"a\0b"s, "a\\x00b"},
      {"\x1b[2J\x07", "\\x1B[2J\\x07"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"\x1f\x20\x7e\x7f", "\\x1F \x7e\\x7F"},
      {"\xd0\xbb\xe0\xff", "\xd0\xbb\xe0\xff"},  // bytes above 0x7F stay as they are
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(EscapeControlBytes(text), expected);
  }
}

// Builds a location in the new table "new.csv". The column, record id and empty-line flag default
// to 0, none and false, because each case sets only the ones its field needs.
TableLocation NewTableLocation(uint64_t line, TableLocation::Field field, int32_t column = 0,
                               std::optional<int32_t> id = std::nullopt, bool empty = false) {
  TableLocation location;
  location.table = TableLocation::Table::kNew;
  location.file = "new.csv";
  location.line = line;
  location.field = field;
  location.value_column = column;
  location.record_id = id;
  location.line_is_empty = empty;
  return location;
}

TEST(ConversionErrorLineTest, PutsTheLocationBeforeTheMessage) {
  struct Case {
    const char* name;
    ConversionError error;
    std::string line;
  };
  // The expected lines show how each field shapes the location. A value field names its column and
  // spell id, and the column count and id add a note in parentheses. An empty line replaces the
  // note with "is empty". The s-suffixed NUL case shows the whole text is printed, not just what
  // comes before the NUL.
  const std::vector<Case> cases = {
      {"no location", ConversionError("2x"), "zureruz-cli: '2x' is not a valid integer value"},
      {"value field",
       ConversionError("2x", NewTableLocation(1234, TableLocation::Field::kValue, 5, 21)),
       "zureruz-cli: new table 'new.csv', line 1234, value column 5 of spell 21: '2x' is not a "
       "valid integer value"},
      {"column count", ConversionError("", NewTableLocation(2, TableLocation::Field::kColumnCount)),
       "zureruz-cli: new table 'new.csv', line 2 (column count): '' is not a valid integer value"},
      {"id", ConversionError("", NewTableLocation(1235, TableLocation::Field::kId)),
       "zureruz-cli: new table 'new.csv', line 1235 (the id): '' is not a valid integer value"},
      {"empty last line",
       ConversionError("", NewTableLocation(1235, TableLocation::Field::kId, 0, {}, true)),
       "zureruz-cli: new table 'new.csv', line 1235 is empty: '' is not a valid integer value"},
      {"NUL in the text", ConversionError("1\0x"s),
       "zureruz-cli: '1\\x00x' is not a valid integer value"},
      {"escape sequence in the text", ConversionError("\x1b]0;pwned\x07\x1b[2J"),
       "zureruz-cli: '\\x1B]0;pwned\\x07\\x1B[2J' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConversionErrorLine(c.error), c.line);
  }
}

}  // namespace
}  // namespace cli
