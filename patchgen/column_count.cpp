/*
 * Turns a column-count line into its compared text and its number: ColumnCountText drops the
 * leading non-digit bytes, ParseColumnCount converts that text or throws ConversionError, and
 * SameColumnCountText compares two texts with ASCII case folded.
 */
#include "patchgen/column_count.h"

#include "patchgen/ascii_case.h"
#include "patchgen/errors.h"
#include "patchgen/integer_literal.h"

namespace patchgen {

std::string_view ColumnCountText(std::string_view column_count_line) {
  size_t digit = 0;
  // A sign counts as a non-digit, so "cols=-5" gives "5"; a line with no digit gives an empty
  // view.
  while (digit < column_count_line.size() &&
         !(column_count_line[digit] >= '0' && column_count_line[digit] <= '9')) {
    ++digit;
  }
  return column_count_line.substr(digit);
}

int32_t ParseColumnCount(std::string_view column_count_text) {
  int32_t value;
  const char* first = column_count_text.data();
  if (!ParseColumnCountLiteral(first, first + column_count_text.size(), &value)) {
    throw ConversionError(column_count_text);
  }
  return value;
}

bool SameColumnCountText(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(a, b);
}

}  // namespace patchgen
