#include "patchgen/pop_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchgen/errors.h"

namespace patchgen {
namespace {

using namespace std::string_literals;

TEST(PopFieldTest, TakesTheFieldBeforeTheFirstComma) {
  struct Case {
    std::string line;
    int32_t value;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"12,5,-3", 12, "5,-3"}, {"-3", -3, ""},        {" 7,1", 7, "1"},
      {"$1F,", 31, ""},        {"12\0x,4"s, 12, "4"}, {"1,,2", 1, ",2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view line = c.line;
    EXPECT_EQ(PopField(line), c.value);
    EXPECT_EQ(line, c.rest);
  }
}

TEST(PopFieldTest, InvalidFieldNamesTheConvertedText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7 ,1", "'7 ' is not a valid integer value"},
      {",5", "'' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"  abc", "'  abc' is not a valid integer value"},
      {"0x1G,2,3", "'0x1G' is not a valid integer value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::string_view line = text;
    try {
      PopField(line);
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(line, text) << "a failed field must leave the line alone";
  }
}

// The raw-bytes parsers: both take the same fields, end them at the same byte
// and give the same value, whatever follows the bytes they are given.
TEST(ParsePlainFieldTest, EightBytesAtATimeAgreesWithByteByByte) {
  // From "12345678\n" on: eight digits, which fill the 8 bytes read at once.
  const std::vector<std::string> fields = {
      "0,",         "7\n",        "-7\r\n",       "42,1",        "-0,",         "1234567,",
      "12345678,",  "-1234567\n", "999999999,",   "2147483648,", "4294967297,", "000000012,",
      "1\r",        "1\rx",       "1x,",          "-,",          ",",           "",
      "-",          "123",        "1234567",      "12345678",    "1 ,",         "1\x1a,",
      "12345678\n", "-12345678,", "87654321\r\n", "12345678\r",  "12345678\rx", "12345678x,",
      "99999999,",  "00000000,",  "-00000001\n",  "12345678 ,",
  };
  for (const std::string& field : fields) {
    for (const char* after : {"", "9999999999", ",,,,,,,,,,"}) {
      SCOPED_TRACE(field + "|" + after);
      // The field's bytes, then bytes that are not its own but are readable.
      const std::string bytes = field + after + std::string(16, '5');
      const std::string_view view(bytes.data(), field.size());
      int32_t value = 0;
      int32_t padded_value = 0;
      const char* end = ParsePlainField(view, value);
      const char* padded_end = ParsePlainFieldPadded(view, padded_value);
      EXPECT_EQ(padded_end, end);
      if (end != nullptr) {
        EXPECT_EQ(padded_value, value);
      }
    }
  }
}

}  // namespace
}  // namespace patchgen
