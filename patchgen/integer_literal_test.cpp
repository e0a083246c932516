/*
 * Checks both literal parsers against one table of texts, each case giving the value or the
 * refusal expected from ParseFieldLiteral and from ParseColumnCountLiteral. The two helpers turn a
 * parser's false into nullopt, so each case can state both outcomes side by side. Texts with a NUL
 * inside are built with the "s" suffix, which keeps the NUL and the bytes after it within the
 * range the parser is given.
 */
#include "patchgen/integer_literal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace patchgen {
namespace {

// Both expectations sit in one case because every text is run through both parsers.
struct LiteralCase {
  std::string text;
  std::optional<int32_t> field;         // nullopt: invalid
  std::optional<int32_t> column_count;  // nullopt: invalid
};

// The end passed is the text's full size, so an embedded NUL lies inside [first, last) and the
// parser itself must stop there.
std::optional<int32_t> Field(const std::string& text) {
  int32_t value;
  if (!ParseFieldLiteral(text.data(), text.data() + text.size(), &value)) return std::nullopt;
  return value;
}

// Same as Field, for the 32-bit column count parser.
std::optional<int32_t> ColumnCount(const std::string& text) {
  int32_t value;
  if (!ParseColumnCountLiteral(text.data(), text.data() + text.size(), &value)) {
    return std::nullopt;
  }
  return value;
}

using std::nullopt;
using namespace std::string_literals;

// Worked example: "-9223372036854775808" is allowed as a field because the negative limit is 2^63;
// its pattern 0 - 2^63 has low 32 bits 0, so it gives 0. For a column count the limit is 2^31, so
// the same text is refused.
TEST(IntegerLiteralTest, FieldsAndColumnCounts) {
  const std::vector<LiteralCase> cases = {
      // decimal, signs, leading spaces and zeros
      {"0", 0, 0},
      {"12", 12, 12},
      {"-3", -3, -3},
      {"+7", 7, 7},
      {"   7", 7, 7},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"0000000000000000000000000001", 1, 1},
      // what is not skipped or allowed
      {"\t7", nullopt, nullopt},
      {"7 ", nullopt, nullopt},
      {" - 7", nullopt, nullopt},
      {"--7", nullopt, nullopt},
      {"1,2", nullopt, nullopt},
      {"1.5", nullopt, nullopt},
      {"", nullopt, nullopt},
      {"   ", nullopt, nullopt},
      {"-", nullopt, nullopt},
      {"+", nullopt, nullopt},
      // hexadecimal prefixes; the sign applies to hex too
      {"$1F", 31, 31},
      {"x1F", 31, 31},
      {"X1f", 31, 31},
      {"0x1F", 31, 31},
      {"0X1F", 31, 31},
      {"-$10", -16, -16},
      {"+$10", 16, 16},
      {" -0x10", -16, -16},
      {"$", nullopt, nullopt},
      {"0x", nullopt, nullopt},
      {"$G", nullopt, nullopt},
      {"$ 1", nullopt, nullopt},
      {"0$1", nullopt, nullopt},
      {"00x1", nullopt, nullopt},
      {"h1F", nullopt, nullopt},
      // NUL ends the literal
      {"12\0abc"s, 12, 12},
      {"$1F\0zz"s, 31, 31},
      {"\0"s
       "12"s,
       nullopt, nullopt},
      {" \0"s, nullopt, nullopt},
      {"-\0"s
       "1"s,
       nullopt, nullopt},
      // 32-bit reduction of 64-bit fields; 32-bit range of column counts
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", -2147483647 - 1, nullopt},
      {"-2147483648", -2147483647 - 1, -2147483647 - 1},
      {"-2147483649", 2147483647, nullopt},
      {"4294967295", -1, nullopt},
      {"4294967297", 1, nullopt},
      {"9223372036854775807", -1, nullopt},
      {"9223372036854775808", nullopt, nullopt},
      {"-9223372036854775808", 0, nullopt},
      {"-9223372036854775809", nullopt, nullopt},
      {"00000009223372036854775807", -1, nullopt},
      {"99999999999999999999", nullopt, nullopt},
      // hex: any leading zeros, then 16 (field) or 8 (column count) digits
      {"$FFFFFFFF", -1, -1},
      {"$7FFFFFFF", 2147483647, 2147483647},
      {"$100000000", 0, nullopt},
      {"$100000001", 1, nullopt},
      {"$FFFFFFFFFFFFFFFF", -1, nullopt},
      {"$00000000FFFFFFFFFFFFFFFF", -1, nullopt},
      {"$10000000000000000", nullopt, nullopt},
      {"-$80000000", -2147483647 - 1, -2147483647 - 1},
      {"$0000000012345678", 0x12345678, 0x12345678},
  };
  // The trace names the failing case; the text shown stops at an embedded NUL.
  for (const LiteralCase& c : cases) {
    SCOPED_TRACE("literal \"" + c.text + "\"");
    EXPECT_EQ(Field(c.text), c.field);
    EXPECT_EQ(ColumnCount(c.text), c.column_count);
  }
}

}  // namespace
}  // namespace patchgen
