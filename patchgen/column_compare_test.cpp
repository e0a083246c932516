/*
 * Tests that check CompareColumns, ListAllColumns and their in-place forms against a reference
 * that converts one field at a time with PopField. PaddedLine and RawBytes build lines the way the
 * table reader hands them over, with readable bytes after them that look like more fields. Each
 * helper turns a result into one string: the listed columns, then "|" and either the conversion
 * error's message or the bytes used. Named cases pin single forms. Random lines and sweeps of
 * field offsets push fields across the 64-byte chunk ends, and the in-place checks compare results
 * only for lines the in-place function accepts.
 */
#include "patchgen/column_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/pop_field.h"
#include "patchgen/table_file.h"

namespace patchgen {
namespace {

// What converting the fields in turn gives: the listed columns, or the
// conversion error's message.
std::string ConvertInTurn(std::string_view new_line, std::string_view old_line, int32_t count) {
  // The reference result, in the same ",column=value" text that ListedColumns::view() gives, as
  // the expected strings show.
  std::string diff;
  try {
    for (int32_t column = 1; column <= count; ++column) {
      // The new field is popped before the old one, so a bad new field raises the error first:
      // "1,a" against "1,b" reports 'a', not 'b'.
      const int32_t value = PopField(new_line);
      if (PopField(old_line) != value) {
        // Only differing columns are appended, so equal lines leave the string empty.
        diff.append(",").append(std::to_string(column)).append("=");
        diff.append(std::to_string(value));
      }
    }
  } catch (const ConversionError& error) {
    // Columns listed before the failing one stay in the result, followed by "|" and the message,
    // so a partial diff must match too.
    diff += std::string("|") + error.what();
  }
  return diff;
}

// A line as the table reader hands it over: followed by readable bytes. They
// look like more fields, so that trusting them would show.
class PaddedLine {
 public:
  // Each ",1" is two bytes, so the loop adds kReadPadding/2 pairs after the text. A reader that
  // trusted bytes past the view would find extra fields of value 1 and give a different diff.
  explicit PaddedLine(std::string_view text) : bytes_(text) {
    for (size_t i = 0; i < TableFile::kReadPadding / 2; ++i) bytes_ += ",1";
  }
  std::string_view view() const {
    // Trims kReadPadding bytes back off the end, so the view is the text alone while the padding
    // stays readable in bytes_ behind it.
    return std::string_view(bytes_).substr(0, bytes_.size() - TableFile::kReadPadding);
  }

 private:
  // Owns the text and its padding; views from view() are valid only while this object lives.
  std::string bytes_;
};

// Runs CompareColumns on padded lines and renders the result in ConvertInTurn's shape, so one
// expected string checks both.
std::string Compare(std::string_view new_text, std::string_view old_text, int32_t count) {
  // Both PaddedLine objects stay in scope through the call, keeping the bytes after each view
  // readable.
  PaddedLine new_line(new_text);
  PaddedLine old_line(old_text);
  ListedColumns diff;
  std::string result;
  try {
    CompareColumns(new_line.view(), old_line.view(), count, diff);
    result = diff.view();
  } catch (const ConversionError& error) {
    // CompareColumns may have appended columns before it threw; they stay in the result, ahead of
    // "|" and the message.
    result = std::string(diff.view()) + "|" + error.what();
  }
  return result;
}

// A pair of lines, the columns looked at, and the expected result.
struct LineCase {
  // Shown by SCOPED_TRACE so a failure names its case.
  const char* name;
  std::string new_line;
  std::string old_line;
  // How many value columns are looked at, starting from column 1.
  int32_t count;
  // The reference result, with "|" before any error message.
  std::string expected;
};

// Each case is first checked against the field-by-field reference, so a wrong expectation fails as
// "case is wrong" rather than as a fault in CompareColumns.
TEST(CompareColumnsTest, NamedCases) {
  // Eleven fields of one to eight digits and then negatives: 36 digits, 7 signed bytes and 10
  // commas, 53 bytes in all.
  const std::string long_equal = "1,22,333,4444,55555,666666,7777777,88888888,-9,-10,11";
  // "equal values in other forms" expects no diff because PopField reads "$10" and "16" alike,
  // "4294967295" and "-1" alike (as ListAllColumns shows), and " 7" as 7. "NUL ends a field"
  // expects none because the field stops at the NUL.
  const std::vector<LineCase> cases = {
      {"equal", long_equal, long_equal, 11, ""},
      {"change in the last field", long_equal, long_equal.substr(0, long_equal.size() - 1) + "2",
       11, ",11=11"},
      {"change in the first field", "9" + long_equal.substr(1), long_equal, 11, ",1=9"},
      {"longer field", "1,22,3333", "1,22,333", 3, ",3=3333"},
      {"fields beyond the count are not looked at", "1,2,x", "1,2,y", 2, ""},
      {"too few fields", "1,2", "1,2", 3, "|'' is not a valid integer value"},
      {"empty field", "1,,3", "1,,3", 3, "|'' is not a valid integer value"},
      {"lone minus", "1,-,3", "1,-,3", 3, "|'-' is not a valid integer value"},
      {"bad equal field", "1,2x,3", "1,2x,3", 3, "|'2x' is not a valid integer value"},
      {"bad old field only", "1,2,3", "1,2,3 ", 3, "|'3 ' is not a valid integer value"},
      {"new field is converted first", "1,a", "1,b", 2, "|'a' is not a valid integer value"},
      {"equal values in other forms", "16,-1,7", "$10,4294967295, 7", 3, ""},
      {"long equal digits fields", "12345678901234567,1", "12345678901234567,1", 2, ""},
      {"20 digits are invalid even when equal", "12345678901234567890,1", "12345678901234567890,1",
       2, "|'12345678901234567890' is not a valid integer value"},
      {"minus inside a field", "1-2,3", "1-2,3", 2, "|'1-2' is not a valid integer value"},
      {"NUL ends a field", std::string("12\0x,3", 6), "12,3", 2, ""},
      {"old line shorter", "1,2,3", "1,2", 3, "|'' is not a valid integer value"},
      {"no columns", "x", "y", 0, ""},
  };
  // Each case runs through both the reference and CompareColumns.
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertInTurn(c.new_line, c.old_line, c.count), c.expected) << "case is wrong";
    EXPECT_EQ(Compare(c.new_line, c.old_line, c.count), c.expected);
  }
}

// Long random lines with a few changes and a few oddities: the block-wise skip
// must agree with converting the fields in turn, whatever the alignment.
TEST(CompareColumnsTest, AgreesWithConvertingInTurnOnRandomLines) {
  // A fixed seed makes every run draw the same lines, so a failure can be repeated.
  std::mt19937 random(20261213);
  // Gives a value from 0 to n-1.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Fields the skip of plain decimals must not take at face value: empty, lone or doubled minus,
  // spaces, "$" and "0x" forms, letters, leading zeros, "-0", overlong digits and values beyond 32
  // bits.
  const std::vector<std::string> odd = {"",
                                        "-",
                                        " 5",
                                        "5 ",
                                        "$1F",
                                        "0x10",
                                        "x",
                                        "--1",
                                        "0000000000000000000000000000000000007",
                                        "9223372036854775808",
                                        "-9223372036854775808",
                                        "123456789012345",
                                        "1234567890123456",
                                        "-12345678901234",
                                        "-0",
                                        "007",
                                        "0",
                                        "999999999",
                                        "2147483648",
                                        "-2147483649"};
  // 3000 random pairs of lines.
  for (int round = 0; round < 3000; ++round) {
    // From 1 to 60 fields per line.
    const int fields = 1 + pick(60);
    std::vector<std::string> new_fields, old_fields;
    for (int i = 0; i < fields; ++i) {
      std::string value;
      // One field in ten is negative, one a raw 32-bit draw that can pass the int32 range, one an
      // odd form, and the other seven 0 to 99.
      switch (pick(10)) {
        case 0:
          value = std::to_string(-pick(100000));
          break;
        case 1:
          value = std::to_string(random());
          break;
        case 2:
          value = odd[static_cast<size_t>(pick(static_cast<int>(odd.size())))];
          break;
        default:
          value = std::to_string(pick(100));
          break;
      }
      new_fields.push_back(value);
      // About one old field in twelve is redrawn, so a few cells change; a redraw can still equal
      // the new value.
      old_fields.push_back(pick(12) == 0 ? std::to_string(pick(100)) : value);
    }
    // In one round in eight the old line loses its last field, so converting runs out of fields.
    if (pick(8) == 0) old_fields.pop_back();
    // In one round in eight the new line gains a bad field, which only counts when `count` reaches
    // it.
    if (pick(8) == 0) new_fields.push_back("extra");
    auto join = [](const std::vector<std::string>& parts) {
      std::string line;
      for (size_t i = 0; i < parts.size(); ++i) line += (i ? "," : "") + parts[i];
      return line;
    };
    const std::string new_line = join(new_fields);
    const std::string old_line = join(old_fields);
    // `count` is one below, equal to or one above the number of fields, so it can be 0 or reach
    // past the old line's end.
    const int32_t count = static_cast<int32_t>(fields + pick(3) - 1);
    // The output names both lines and the count, so a failing round can be turned into a named
    // case.
    ASSERT_EQ(Compare(new_line, old_line, count), ConvertInTurn(new_line, old_line, count))
        << "new: " << new_line << "\nold: " << old_line << "\ncount: " << count;
  }
}

// Raw table bytes as the reader's buffer holds them: the line, the next line
// and readable bytes that look like more fields.
std::string RawBytes(std::string_view line) {
  // The line under test is followed by a next line and then padding, so an in-place reader that
  // misses the line end would run into more fields.
  std::string bytes(line);
  // The next record's bytes, ended by CR LF.
  bytes += "7,8,9\r\n";
  // The same readable run of ",1" that PaddedLine adds.
  for (size_t i = 0; i < TableFile::kReadPadding / 2; ++i) bytes += ",1";
  return bytes;
}

// Compares in place; returns the diff and the bytes used of both lines, or
// "declined".
std::string CompareInPlace(std::string_view new_line, std::string_view old_line, int32_t count) {
  // The buffers live until the function returns, so the views passed in stay valid during the
  // call.
  const std::string new_bytes = RawBytes(new_line);
  const std::string old_bytes = RawBytes(old_line);
  ListedColumns diff;
  size_t new_used = 0;
  size_t old_used = 0;
  // A declined pair reports only "declined"; what was appended to `diff` before declining is not
  // looked at.
  if (!CompareColumnsInPlace(new_bytes, old_bytes, count, diff, new_used, old_used)) {
    return "declined";
  }
  // The diff, then the bytes used of the new line and of the old one, line ends included.
  return std::string(diff.view()) + "|" + std::to_string(new_used) + "|" + std::to_string(old_used);
}

// An expected of "|a|b" means no changed columns and lines of a and b bytes; "equal, CR LF" uses
// the 53-byte line plus 2.
TEST(CompareColumnsInPlaceTest, TakesPlainLinesAndDeclinesTheRest) {
  const std::string plain = "1,22,333,4444,55555,666666,7777777,88888888,-9,-10,11";
  // "changes" uses 11 and 9 bytes: the new line ends CR LF, the old one LF. "equal values in other
  // texts" is taken with no diff, as 07 and 7, -0 and 0 are equal values; the 19-digit field is
  // declined.
  const std::vector<LineCase> cases = {
      {"equal, CR LF", plain + "\r\n", plain + "\r\n", 11, "|55|55"},
      {"equal, LF", plain + "\n", plain + "\n", 11, "|54|54"},
      {"changes", "1,2,-30,4\r\n", "1,5,-3,4\n", 4, ",2=2,3=-30|11|9"},
      {"fields after the count are not looked at", "1,2,x\r\n", "1,3,y,z\r\n", 2, ",2=2|7|9"},
      {"nor CR and 0x1A among them", "1,2,\rx\n", "1,2,\x1a\n", 2, "|7|6"},
      {"longest plain field", "-12345678901234567,1\n", "-12345678901234567,1\n", 2, "|21|21"},
      {"too few fields", "1,2\r\n", "1,2,3\r\n", 3, "declined"},
      {"a lone CR", "1,2\r3\r\n", "1,23\r\n", 2, "declined"},
      {"0x1A in a field",
       "1,2\x1a"
       "3\r\n",
       "1,2\r\n", 2, "declined"},
      {"not a plain decimal", "1,$A\r\n", "1,10\r\n", 2, "declined"},
      {"bad equal field", "1,2x,3\n", "1,2x,3\n", 3, "declined"},
      {"19 digits", "1234567890123456789,1\n", "1234567890123456789,1\n", 2, "declined"},
      {"equal values in other texts", "1,7,-0,5\n", "1,07,0,5\n", 4, "|9|9"},
      {"texts of one length that differ", "12,-5,1234567\n", "13,-4,1234568\n", 3,
       ",1=12,2=-5,3=1234567|14|14"},
      {"texts of other lengths", "5,-12345678,0\r\n", "50,-1234567,00\r\n", 3,
       ",1=5,2=-12345678|15|16"},
      {"a decimal followed by more bytes", "12x,1\n", "12,1\n", 2, "declined"},
      {"ten digits", "2147483647,-2147483648,2147483648\n", "2147483646,-2147483647,-2147483648\n",
       3, ",1=2147483647,2=-2147483648|34|35"},
      {"nine digits, one apart", "123456789,1\n", "123456788,1\n", 2, ",1=123456789|12|12"},
      {"a run of changed cells past a chunk",
       "10,-11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30\n",
       "11,-12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n", 21,
       ",1=10,2=-11,3=12,4=13,5=14,6=15,7=16,8=17,9=18,10=19,11=20,12=21,13=22,14=23,15=24,16=25,"
       "17=26,18=27,19=28,20=29,21=30|64|64"},
      {"a run of changed cells with other forms and an equal one", "1,2,07,-0,5,123456789,7\n",
       "2,3,8,0,5,223456789,7\n", 7, ",1=1,2=2,3=7,6=123456789|24|22"},
      {"a run of changed cells into a bad field", "1,2,3x,4\n", "2,3,4,5\n", 4, "declined"},
      {"one column, equal", "-7\r\n", "-7\r\n", 1, "|4|4"},
      {"one column, changed", "7\n", "-7\r\n", 1, ",1=7|2|4"},
      {"one column of two looked at", "7,x\n", "8,y\n", 1, ",1=7|4|4"},
      {"two columns, the last changed", "1,22\r\n", "1,2\r\n", 2, ",2=22|6|5"},
      {"two columns, a bad one", "1,2-\n", "1,2-\n", 2, "declined"},
  };
  // Each case compares the raw-byte form with its expected string.
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareInPlace(c.new_line, c.old_line, c.count), c.expected);
  }
  // A line that runs past the bytes is declined, not read past.
  ListedColumns diff;
  size_t new_used = 0;
  size_t old_used = 0;
  // The bytes after the 5-byte view are NULs, so the view holds no line end; the function must
  // return false instead of reading on.
  const std::string cut = "1,2,3" + std::string(TableFile::kReadPadding, '\0');
  EXPECT_FALSE(CompareColumnsInPlace(std::string_view(cut).substr(0, 5),
                                     std::string_view(cut).substr(0, 5), 3, diff, new_used,
                                     old_used));
}

// Whenever the in-place comparison takes a pair of lines, it gives what the
// exact path gives for the same lines as the reader cleans them.
TEST(CompareColumnsInPlaceTest, AgreesWithTheExactPathWhenItTakesTheLines) {
  // Another fixed seed, for reproducible lines.
  std::mt19937 random(20261214);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> odd = {"",
                                        "-",
                                        "$1F",
                                        "x",
                                        "\r",
                                        "\x1a",
                                        "00012",
                                        "1234567890123456789",
                                        "12345678901",
                                        "-12345678901",
                                        "-0",
                                        "2147483648",
                                        "2147483647",
                                        "-2147483648",
                                        "-2147483649",
                                        "3000000000",
                                        "-01",
                                        "1-2",
                                        "+5"};
  // Joins fields with commas, no line end.
  auto random_line = [&](const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    return line;
  };
  // The reader's cleaning: CRs dropped, text cut at 0x1A.
  auto clean = [](std::string line) {
    // find gives npos when there is no 0x1A, and substr then keeps the whole line.
    line = line.substr(0, line.find('\x1a'));
    std::erase(line, '\r');
    return line;
  };
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    const int fields = 1 + pick(40);
    // Most cells the same, or (in every other line) most changed.
    const int same_in_ten = pick(2) == 0 ? 9 : 1;
    std::vector<std::string> new_fields, old_fields;
    for (int i = 0; i < fields; ++i) {
      // One field in four is a full signed 32-bit value, the rest from -10 to 89.
      std::string value = pick(4) == 0 ? std::to_string(static_cast<int32_t>(random()))
                                       : std::to_string(pick(100) - 10);
      // Odd fields are rare, so most lines stay plain and are taken.
      if (pick(200) == 0) value = odd[static_cast<size_t>(pick(static_cast<int>(odd.size())))];
      new_fields.push_back(value);
      old_fields.push_back(pick(10) >= same_in_ten ? std::to_string(pick(100)) : value);
    }
    // Lines of unequal length, and a bad field past the shared ones, as in the first random test.
    if (pick(10) == 0) old_fields.pop_back();
    if (pick(10) == 0) new_fields.push_back("extra");
    const std::string new_text = random_line(new_fields);
    const std::string old_text = random_line(old_fields);
    // The two line ends are chosen apart, so the bytes used differ by one or two beyond the text.
    const std::string new_end = pick(2) ? "\r\n" : "\n";
    const std::string old_end = pick(2) ? "\r\n" : "\n";
    // `count` can be one below, equal to or one above the field count.
    const int32_t count = static_cast<int32_t>(fields + pick(3) - 1);
    const std::string result = CompareInPlace(new_text + new_end, old_text + old_end, count);
    // Lines the in-place function declines are left to the exact path and not compared here.
    if (result == "declined") continue;
    ++taken;
    // The expected byte counts are the raw text plus its line end, CRs within the text included.
    const std::string expected = ConvertInTurn(clean(new_text), clean(old_text), count) + "|" +
                                 std::to_string(new_text.size() + new_end.size()) + "|" +
                                 std::to_string(old_text.size() + old_end.size());
    ASSERT_EQ(result, expected) << "new: " << new_text << "\nold: " << old_text
                                << "\ncount: " << count;
  }
  // More than a third of the 3000 rounds must be taken, so an in-place function that declines
  // everything cannot pass.
  EXPECT_GT(taken, 1000) << "the in-place path should take most plain lines";
}

// Each case's pair of fields put at every offset against the 64-byte chunks,
// with equal fields before and after it: the in-place comparison takes the
// lines exactly when `taken` says (-1: either way) and then agrees with
// converting in turn, and the comparison of the reader's lines agrees too.
TEST(CompareColumnsInPlaceTest, AgreesWithTheExactPathAtEveryChunkOffset) {
  // One field pair to sweep over chunk offsets.
  struct FieldCase {
    const char* name;
    std::string new_fields;
    std::string old_fields;
    // 1 when the in-place comparison must take the lines, 0 when it must decline them, -1 when
    // either is allowed.
    int taken;
  };
  const std::vector<FieldCase> cases = {
      {"equal", "12", "12", 1},
      {"changed", "12", "13", 1},
      {"changed to a longer field", "4", "1234567", 1},
      {"changed to a shorter field", "-1234567", "4", 1},
      {"two changed fields", "1,2", "3,4", 1},
      {"changed fields around an equal one", "1,55,2", "3,55,4", 1},
      {"equal minus", "-5", "-5", 1},
      {"minus added", "-5", "5", 1},
      {"equal fields of 11 and 12 bytes", "-2147483648,123456789012", "-2147483648,123456789012",
       1},
      {"equal field of 18 bytes", "123456789012345678", "123456789012345678", 1},
      {"equal field of 18 bytes with a minus", "-12345678901234567", "-12345678901234567", 1},
      {"equal fields of 18 bytes in a row", "123456789012345678,-12345678901234567",
       "123456789012345678,-12345678901234567", 1},
      {"equal field of 19 bytes", "1234567890123456789", "1234567890123456789", 0},
      {"equal field of 19 bytes with a minus", "-123456789012345678", "-123456789012345678", -1},
      {"equal field of 19 bytes after one of 18", "123456789012345678,1234567890123456789",
       "123456789012345678,1234567890123456789", 0},
      {"changed field of 19 bytes", "1234567890123456789", "1234567890123456788", 0},
      {"equal leading zeros", "007", "007", 1},
      {"equal field with a letter", "1x", "1x", 0},
      {"equal lone minus", "-", "-", 0},
      {"equal empty field", "", "", 0},
      {"equal minus inside a field", "1-2", "1-2", 0},
      {"equal minus before a comma", "1-,2", "1-,2", 0},
      {"equal CR in a field", "1\r2", "1\r2", 0},
  };
  // Counts fields as commas plus one, so "" is one empty field.
  auto field_count = [](const std::string& text) {
    return static_cast<int32_t>(std::count(text.begin(), text.end(), ',') + 1);
  };
  // Drops CRs as the reader does; only the "equal CR in a field" case has one.
  auto clean = [](std::string line) {
    std::erase(line, '\r');
    return line;
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With one-byte fields and commas, `before` has exactly `offset` bytes for every offset but 1,
    // which no field and comma fill; the loop skips it.
    for (size_t offset = 0; offset <= 72; ++offset) {
      if (offset == 1) continue;
      // Equal fields of `offset` bytes, commas included.
      std::string before = offset % 2 == 1 ? "11," : "";
      while (before.size() < offset) before += "1,";
      for (const bool last_looked_at : {true, false}) {
        // With "-5" last every field is looked at; with "x" last, `count` stops before it, so the
        // bad field must not be read.
        const std::string after = last_looked_at ? ",3,44,-5" : ",3,44,x";
        const std::string new_text = before + c.new_fields + after;
        const std::string old_text = before + c.old_fields + after;
        // One less than the fields when the trailing "x" must stay unread.
        const int32_t count = field_count(new_text) - (last_looked_at ? 0 : 1);
        // Every placement is tried with both line ends.
        for (const std::string end : {"\n", "\r\n"}) {
          SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(count) +
                       (end.size() == 2 ? ", CR LF" : ", LF"));
          // The reference and CompareColumns see the cleaned lines, as the reader would hand them
          // over.
          const std::string expected = ConvertInTurn(clean(new_text), clean(old_text), count);
          EXPECT_EQ(Compare(clean(new_text), clean(old_text), count), expected);
          const std::string result = CompareInPlace(new_text + end, old_text + end, count);
          if (c.taken != -1) {
            // Whether the pair is taken is checked only when the case fixes it.
            EXPECT_EQ(result != "declined", c.taken == 1) << result;
          }
          if (result == "declined") continue;
          // When taken, the diff must match the reference and the bytes used must cover each raw
          // line and its end.
          EXPECT_EQ(result, expected + "|" + std::to_string(new_text.size() + end.size()) + "|" +
                                std::to_string(old_text.size() + end.size()));
        }
      }
    }
  }
}

// Columns 1 to `count` of `line` listed by ListAllColumns; a conversion
// error ends the list with "|" and its text.
std::string ListAll(const std::string& line, int32_t count) {
  // Filled by ListAllColumns; what it held before an error is kept in the result.
  ListedColumns diff;
  try {
    // The temporary PaddedLine lives until the end of this full expression, so its padding stays
    // readable throughout the call.
    ListAllColumns(PaddedLine(line).view(), count, diff);
    return std::string(diff.view());
  } catch (const ConversionError& error) {
    // Columns listed before the error, then "|" and the message.
    return std::string(diff.view()).append("|").append(error.what());
  }
}

// Fields that are their value's decimal are listed as they stand, the others
// by their value; a missing or bad field is the conversion error.
TEST(ListAllColumnsTest, NamedCases) {
  // A line, the columns to list, and the expected result.
  struct Case {
    const char* name;
    std::string line;
    int32_t count;
    std::string expected;
  };
  // Fields are listed by the value PopField gives, so "007" lists as 7, "$1F" as 31, and values
  // beyond 32 bits wrap, as "4294967295" listing as -1 shows.
  const std::vector<Case> cases = {
      {"short decimals", "0,-1,7,1234567,-1234567", 5, ",1=0,2=-1,3=7,4=1234567,5=-1234567"},
      {"leading zeros", "007,-0,00", 3, ",1=7,2=0,3=0"},
      {"long decimals", "12345678,-123456789,2147483647,-2147483648", 4,
       ",1=12345678,2=-123456789,3=2147483647,4=-2147483648"},
      {"beyond 32 bits", "2147483648,-2147483649,4294967295,12345678901", 4,
       ",1=-2147483648,2=2147483647,3=-1,4=-539222987"},
      {"leading zero of a long decimal", "0123456789", 1, ",1=123456789"},
      {"other forms", "$1F, 5,-$10", 3, ",1=31,2=5,3=-16"},
      {"NUL ends a field", std::string("12\0x,3", 6), 2, ",1=12,2=3"},
      {"fields after the count", "1,2,x", 2, ",1=1,2=2"},
      {"a space after a decimal", "1,2 ,3", 3, ",1=1|'2 ' is not a valid integer value"},
      {"a decimal followed by a letter", "1,2x", 2, ",1=1|'2x' is not a valid integer value"},
      {"a comma at the end", "1,", 2, ",1=1|'' is not a valid integer value"},
      {"too few fields", "1", 2, ",1=1|'' is not a valid integer value"},
      {"empty line", "", 1, "|'' is not a valid integer value"},
  };
  // Each case runs through ListAll on a padded line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListAll(c.line, c.count), c.expected);
  }
}

// Columns 1 to `count` of `line` listed by converting the fields in turn,
// as the rule says; a conversion error ends the list with "|" and its text.
std::string ListInTurn(std::string_view line, int32_t count) {
  // The reference listing, in the same text as ListedColumns::view().
  std::string listed;
  try {
    for (int32_t column = 1; column <= count; ++column) {
      // The column's prefix is appended before its field is converted.
      listed.append(",").append(std::to_string(column)).append("=");
      listed.append(std::to_string(PopField(line)));
    }
  } catch (const ConversionError& error) {
    // A failed conversion leaves a prefix with no value: "1" with count 2 has built ",1=1,2=", and
    // cutting at the last comma leaves ",1=1"; with no columns listed, ",1=" is cut to "".
    listed.erase(listed.rfind(','));
    listed.append("|").append(error.what());
  }
  return listed;
}

// Random lines, with fields of every kind at every place against the 64-byte
// chunks: listing gives what converting the fields in turn gives.
TEST(ListAllColumnsTest, AgreesWithConvertingInTurnOnRandomLines) {
  // Another fixed seed, so every run draws the same lines.
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> odd = {
      "",
      "-",
      " 5",
      "5 ",
      "$1F",
      "-0",
      "007",
      "0",
      "999999999",
      "-999999999",
      "1234567890",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "-2147483647",
      "2147483639",
      "2147483650",
      "2147483748",
      "3000000000",
      "-01",
      "1-2",
      "--1",
      "+5",
      std::string("7\0x", 3),
      std::string(70, '1'),
      "0000000000000000000000000000000000000000000000000000000000000000042"};
  for (int round = 0; round < 3000; ++round) {
    // From 0 to 79 fields, so the line can be empty.
    const int fields = pick(80);
    std::string line;
    for (int i = 0; i < fields; ++i) {
      if (i > 0) line += ',';
      // One field in thirty is an odd form; of the rest, one in four is a full 32-bit value and
      // the others range from -50 to 149.
      line += pick(30) == 0  ? odd[static_cast<size_t>(pick(static_cast<int>(odd.size())))]
              : pick(4) == 0 ? std::to_string(static_cast<int32_t>(random()))
                             : std::to_string(pick(200) - 50);
    }
    // One below, equal to or one above the field count; one above makes the last conversion fail
    // on a missing field.
    const int32_t count = static_cast<int32_t>(fields + pick(3) - 1);
    ASSERT_EQ(ListAll(line, count), ListInTurn(line, count))
        << "line: " << line << "\ncount: " << count;
  }
}

// Fields of every kind, each to be put at every byte around the end of the
// first 64-byte chunk.
const std::vector<std::string> kFieldKinds = {"",
                                              "-",
                                              "-7",
                                              "07",
                                              "-0",
                                              "0",
                                              "123456789",
                                              "-123456789",
                                              "1234567890",
                                              "2147483647",
                                              "2147483648",
                                              "-2147483648",
                                              "-2147483649",
                                              "9999999999",
                                              "12345678901",
                                              "-1234567890",
                                              "x"};

// A line of one-byte fields `filler` (and one of two bytes for an odd
// `start`), then `field` from byte `start`, then a few more fields.
std::string LineWithFieldAt(const std::string& filler, size_t start, const std::string& field) {
  // For an odd `start`, three bytes of filler, filler and comma come first, so with one-byte
  // filler the field starts exactly at byte `start` (for `start` above 1).
  std::string line = start % 2 == 1 ? filler + filler + "," : "";
  while (line.size() < start) line += filler + ",";
  // Plain fields after the one placed, so the line goes on past it.
  return line + field + ",5,-6,1234567890";
}

// Listing agrees with converting the fields in turn.
TEST(ListAllColumnsTest, FieldsAroundTheChunkEnd) {
  // Each field kind is placed at every start from byte 50 to 75, across byte 64.
  for (const std::string& kind : kFieldKinds) {
    for (size_t start = 50; start <= 75; ++start) {
      const std::string line = LineWithFieldAt("1", start, kind);
      // Every field is looked at, so the reference fails when the placed field is bad.
      const auto count = static_cast<int32_t>(std::count(line.begin(), line.end(), ',') + 1);
      ASSERT_EQ(ListAll(line, count), ListInTurn(line, count)) << "line: " << line;
    }
  }
}

// Comparing in place, with every cell changed and the field in either line,
// agrees with converting in turn whenever it takes the lines, and it takes
// most of them.
TEST(CompareColumnsInPlaceTest, FieldsAroundTheChunkEnd) {
  // Counts pairs taken and pairs tried, so the share taken can be checked.
  int taken = 0;
  int compared = 0;
  for (const std::string& kind : kFieldKinds) {
    for (size_t start = 50; start <= 75; ++start) {
      // Filler "1" here against "3" in the other line, and the field against "5", make every cell
      // differ.
      const std::string odd = LineWithFieldAt("1", start, kind);
      const std::string plain = LineWithFieldAt("3", start, "5");
      // The odd line is tried as the new line and as the old one.
      for (const auto& [new_text, old_text] : {std::pair{odd, plain}, std::pair{plain, odd}}) {
        ++compared;
        // Both lines have as many commas, as no kind holds one.
        const auto count =
            static_cast<int32_t>(std::count(new_text.begin(), new_text.end(), ',') + 1);
        // Both lines end CR LF, so each uses its text plus 2 bytes.
        const std::string result = CompareInPlace(new_text + "\r\n", old_text + "\r\n", count);
        if (result == "declined") continue;
        ++taken;
        const std::string expected = ConvertInTurn(new_text, old_text, count) + "|" +
                                     std::to_string(new_text.size() + 2) + "|" +
                                     std::to_string(old_text.size() + 2);
        ASSERT_EQ(result, expected) << "new: " << new_text << "\nold: " << old_text;
      }
    }
  }
  // More than half the pairs must be taken, or the test could pass on declining.
  EXPECT_GT(taken, compared / 2);
}

// Lists in place; returns the listed columns and the bytes used, or
// "declined".
std::string ListInPlace(std::string_view line, int32_t count) {
  // The line, the next one and padding, as RawBytes lays them out.
  const std::string bytes = RawBytes(line);
  ListedColumns diff;
  size_t used = 0;
  // Declined lines report only "declined".
  if (!ListAllColumnsInPlace(bytes, count, diff, used)) return "declined";
  return std::string(diff.view()) + "|" + std::to_string(used);
}

// What ListAllColumns gives for the line as the reader cleans it (without
// its line end), with the bytes of the raw line.
std::string ListExactly(std::string_view text, size_t raw_bytes, int32_t count) {
  ListedColumns diff;
  // Not caught: any conversion error fails the test, so this is used only for lines listing in
  // place took.
  ListAllColumns(PaddedLine(text).view(), count, diff);
  return std::string(diff.view()) + "|" + std::to_string(raw_bytes);
}

// Unlike the comparison, listing in place needs exactly `count` fields, each its value's shortest
// decimal within the 32-bit range.
TEST(ListAllColumnsInPlaceTest, TakesPlainLinesAndDeclinesTheRest) {
  struct Case {
    const char* name;
    std::string line;
    int32_t count;
    std::string expected;
  };
  // "too few fields, the last one short" must not take fields from the next line; leading zeros,
  // "-0", out-of-range values and empty fields are declined, as only shortest decimals are taken.
  const std::vector<Case> cases = {
      {"LF", "1,-22,333\n", 3, ",1=1,2=-22,3=333|10"},
      {"CR LF", "1,-22,333\r\n", 3, ",1=1,2=-22,3=333|11"},
      {"one column", "0\r\n", 1, ",1=0|3"},
      {"ten digits", "2147483647,-2147483648\n", 2, ",1=2147483647,2=-2147483648|23"},
      {"too few fields", "1,2\r\n", 3, "declined"},
      {"too few fields, the last one short", "1,2\n3,4\n", 3, "declined"},
      {"more fields than columns", "1,2,3\n", 2, "declined"},
      {"a lone CR before the end", "1,2\r\r\n", 2, "declined"},
      {"a lone CR in a field", "1,2\r3,4\n", 3, "declined"},
      {"a CR that ends no line", "1,2\r3\n", 2, "declined"},
      {"0x1A in a field",
       "1,2\x1a"
       "3,4\n",
       3, "declined"},
      {"0x1A after the last field", "1,2\x1a\n", 2, "declined"},
      {"a leading zero", "1,07,3\n", 3, "declined"},
      {"minus zero, last", "1,-0\n", 2, "declined"},
      {"out of range", "2147483648,1\n", 2, "declined"},
      {"out of range, last", "1,-2147483649\n", 2, "declined"},
      {"an empty field", "1,,3\n", 3, "declined"},
      {"not a decimal", "1,0x10,3\n", 3, "declined"},
  };
  // Each case is listed in place from raw bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListInPlace(c.line, c.count), c.expected);
  }
  // The table's last line without its LF runs to the end of the bytes: it
  // is declined, not read past.
  ListedColumns diff;
  size_t used = 0;
  // The bytes after each view are LFs, so a read past the view's end would find a line end; only
  // stopping at the view's end gives false.
  const std::string cut = "1,2,3\n" + std::string(TableFile::kReadPadding, '\n');
  // "1,2,3" with no line end inside the five bytes.
  EXPECT_FALSE(ListAllColumnsInPlace(std::string_view(cut).substr(0, 5), 3, diff, used));
  // "1,2," ends after a comma, with its second field and line end both beyond the bytes.
  EXPECT_FALSE(ListAllColumnsInPlace(std::string_view(cut).substr(0, 4), 2, diff, used));
}

// Whenever listing in place takes a line, it gives what the exact path gives
// for the same line as the reader cleans it; it takes the lines of shortest
// decimals only.
TEST(ListAllColumnsInPlaceTest, FieldsAroundTheChunkEnd) {
  int taken = 0;
  for (const std::string& kind : kFieldKinds) {
    for (size_t start = 50; start <= 75; ++start) {
      for (const std::string end : {"\n", "\r\n"}) {
        const std::string text = LineWithFieldAt("1", start, kind);
        const auto count = static_cast<int32_t>(std::count(text.begin(), text.end(), ',') + 1);
        const std::string result = ListInPlace(text + end, count);
        // ShortestDecimalEnd gives a pointer past the decimal it reads, or nullptr.
        const char* const kind_end = ShortestDecimalEnd(kind.c_str());
        // A kind counts as shortest when the whole string is read as one decimal.
        const bool shortest = kind_end != nullptr && *kind_end == '\0';
        // All other fields of the line are shortest decimals within range, so the placed field
        // alone decides whether the line is taken.
        ASSERT_EQ(result != "declined", shortest) << "line: " << text;
        if (!shortest) continue;
        ++taken;
        // Taken lines list what the exact path lists for the text, with the raw bytes of text and
        // line end.
        ASSERT_EQ(result, ListExactly(text, text.size() + end.size(), count)) << "line: " << text;
      }
    }
  }
  // At least one kind must be taken, or this check would be empty.
  EXPECT_GT(taken, 0);
}

// Column numbers of every length, in lines of fields of every length.
TEST(ListAllColumnsInPlaceTest, AgreesWithTheExactPathOnLongLines) {
  // Twenty lines of 1 to 1200 columns, so column numbers of one to four digits are listed.
  std::mt19937 random(20261213);
  for (int round = 0; round < 20; ++round) {
    const int32_t count = 1 + static_cast<int32_t>(random() % 1200);
    std::string text;
    for (int32_t column = 1; column <= count; ++column) {
      if (column > 1) text += ',';
      // From 0 to 10 groups of three bits: 0 gives only the value 0.
      const auto digits = static_cast<int>(random() % 11);
      text +=
          std::to_string(static_cast<int64_t>(random()) % (digits == 0 ? 1 : 1ll << (3 * digits)) *
                         (random() % 3 == 0 ? -1 : 1));
    }
    // One LF ends the line, so the bytes used are the text plus 1.
    ASSERT_EQ(ListInPlace(text + "\n", count), ListExactly(text, text.size() + 1, count))
        << "line: " << text;
  }
}

// `fields` fields, joined by commas, that repeat `pattern`.
std::string RepeatedFields(const std::vector<std::string>& pattern, int32_t fields) {
  // Fields are taken from `pattern` in turn, starting again after its last.
  std::string text;
  for (int32_t field = 0; field < fields; ++field) {
    if (field > 0) text += ',';
    text += pattern[static_cast<size_t>(field) % pattern.size()];
  }
  return text;
}

// Runs of short fields that are listed together, broken by fields that need
// a closer look, over column numbers of every length: both listings give
// what converting the fields in turn gives, and listing in place takes
// exactly the lines of shortest decimals with as many fields as columns.
TEST(ListAllColumnsInPlaceTest, RunsOfFieldsAgreeWithConvertingInTurn) {
  // A pattern repeated to `fields` fields, with `count` columns looked at.
  struct Case {
    const char* name;
    std::vector<std::string> pattern;
    int32_t fields;
    int32_t count;
    // Whether listing in place must take the line.
    bool taken;  // by listing in place
  };
  // The first cases hold only shortest decimals with `count` equal to `fields` and must be taken;
  // each later one repeats a field that is not a shortest decimal in range after a run of plain
  // ones, and is declined.
  const std::vector<Case> cases = {
      {"one-digit fields, 32 to a chunk", {"7", "0", "-1"}, 200, 200, true},
      {"fewer columns than fields", {"7", "0"}, 200, 77, false},
      {"nine-byte fields", {"-12345678", "123456789"}, 150, 150, true},
      {"ten digits among short fields",
       {"1", "2147483647", "-5", "-2147483648", "33"},
       150,
       150,
       true},
      {"ten digits in every chunk",
       {"12", "-3", "456", "1000000000", "7", "89", "-1000000000"},
       300,
       300,
       true},
      {"fields of every length, columns up to 1100",
       {"1", "22", "-333", "4444", "55555", "-666666", "7777777", "88888888", "999999999",
        "-99999999"},
       1100,
       1100,
       true},
      {"columns up to the tabled ones' end", {"3", "-21", "0", "8765"}, 1024, 1024, true},
      {"a ten-digit field in four", {"1", "22", "-333", "2147483647"}, 150, 150, true},
      {"the lowest value in four", {"-2147483648", "5", "-6", "77"}, 150, 150, true},
      {"below the lowest value after a run",
       {"1", "2", "3", "4", "5", "6", "7", "-2147483649"},
       150,
       150,
       false},
      {"eleven digits after a run",
       {"1", "2", "3", "4", "5", "6", "7", "12345678901"},
       150,
       150,
       false},
      {"a lone minus after a run", {"1", "2", "3", "4", "5", "-"}, 150, 150, false},
      {"a leading zero after a run",
       {"1", "2", "3", "4", "5", "6", "07", "8", "9"},
       150,
       150,
       false},
      {"ten digits out of range after a run",
       {"5", "6", "7", "8", "9", "2147483648"},
       150,
       150,
       false},
      {"an empty field after a run", {"5", "6", "7", "8", "9", "", "1"}, 150, 150, false},
      {"a space after a run", {"5", "6", "7", "8", "9", "10 "}, 150, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = RepeatedFields(c.pattern, c.fields);
    // The field-by-field listing is the expected result for ListAll and for a taken line.
    const std::string in_turn = ListInTurn(text, c.count);
    EXPECT_EQ(ListAll(text, c.count), in_turn);
    // CR LF ends the raw line, so a taken line uses its text plus 2.
    EXPECT_EQ(ListInPlace(text + "\r\n", c.count),
              c.taken ? in_turn + "|" + std::to_string(text.size() + 2) : "declined");
  }
}

// Runs of changed cells, with equal ones among them and fields that need a
// closer look, over column numbers of every length: comparing in place lists
// what converting the fields in turn does.
TEST(CompareColumnsInPlaceTest, RunsOfChangedCellsAgreeWithConvertingInTurn) {
  // Two patterns repeated side by side, over `fields` columns.
  struct Case {
    const char* name;
    std::vector<std::string> new_pattern;
    std::vector<std::string> old_pattern;
    int32_t fields;
  };
  // Every case, out-of-range and leading-zero fields included, has plain decimals only, so each
  // must be taken.
  const std::vector<Case> cases = {
      {"every cell changed", {"1", "22", "-3", "4444"}, {"2", "23", "-4", "4445"}, 150},
      {"lengths differ", {"12", "3", "456", "-7"}, {"1", "34", "45", "7"}, 150},
      {"equal and changed cells in turn", {"1", "2", "3"}, {"1", "5", "3"}, 150},
      {"one equal cell in seventeen",
       {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0", "-1", "-2", "-3", "-4", "-5", "-6", "77"},
       {"8", "7", "6", "5", "4", "3", "2", "1", "0", "-1", "-2", "-3", "-4", "-5", "-6", "-7",
        "77"},
       150},
      {"ten digits among changed cells",
       {"2147483647", "5", "-2147483648", "77"},
       {"2147483646", "6", "-2147483647", "78"},
       150},
      {"ten digits in both, equal",
       {"1", "2", "1000000000", "4"},
       {"2", "3", "1000000000", "5"},
       150},
      {"many ten-digit cells", {"1000000000", "-1000000000"}, {"1000000001", "-1000000001"}, 150},
      {"columns up to 1100",
       {"1", "22", "-333", "4444", "55555", "-666666", "7777777", "88888888", "999999999"},
       {"2", "21", "-334", "4443", "55556", "-666667", "7777778", "88888889", "999999998"},
       1100},
      {"out of range in the new line", {"1", "2", "3", "2147483648"}, {"2", "3", "4", "5"}, 150},
      {"out of range in the old line", {"1", "2", "3", "4"}, {"2", "3", "4", "-2147483649"}, 150},
      {"leading zeros", {"1", "2", "3", "4", "07"}, {"2", "3", "4", "5", "7"}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string new_text = RepeatedFields(c.new_pattern, c.fields);
    const std::string old_text = RepeatedFields(c.old_pattern, c.fields);
    // The new line ends LF and the old one CR LF, so the two counts of bytes used differ by one
    // beyond the text.
    const std::string result = CompareInPlace(new_text + "\n", old_text + "\r\n", c.fields);
    // Declining any of these lines fails the test.
    ASSERT_NE(result, "declined");
    EXPECT_EQ(result, ConvertInTurn(new_text, old_text, c.fields) + "|" +
                          std::to_string(new_text.size() + 1) + "|" +
                          std::to_string(old_text.size() + 2));
  }
}

// ListAllColumns lists every column, changed or not, with its value.
TEST(ListAllColumnsTest, ListsEveryColumnWithItsValue) {
  ListedColumns diff;
  // "$A" and "0x10" list by value as 10 and 16; "x" lies past the three columns and is never read.
  ListAllColumns(PaddedLine("$A,0x10,-3,x").view(), 3, diff);
  EXPECT_EQ(diff.view(), ",1=10,2=16,3=-3");
  diff.clear();
  // "0x" with no digits fails to convert.
  EXPECT_THROW(ListAllColumns(PaddedLine("1,0x").view(), 2, diff), ConversionError);

  // Column numbers of every length.
  std::string line;
  std::string expected;
  // 1200 columns, so column numbers of one to four digits appear in the list.
  for (int column = 1; column <= 1200; ++column) {
    if (column > 1) line += ',';
    // Values 0 to 6, each a single digit.
    line += std::to_string(column % 7);
    expected.append(",").append(std::to_string(column)).append("=");
    expected.append(std::to_string(column % 7));
  }
  // `diff` is emptied so the earlier list does not prefix this one.
  diff.clear();
  ListAllColumns(PaddedLine(line).view(), 1200, diff);
  EXPECT_EQ(diff.view(), expected);
}

}  // namespace
}  // namespace patchgen
