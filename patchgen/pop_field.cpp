#include "patchgen/pop_field.h"

#include <cstring>

#include "patchgen/errors.h"
#include "patchgen/integer_literal.h"

namespace patchgen {

int32_t PopFieldInGeneral(std::string_view& line) {
  const char* first = line.data();
  const char* last = first + line.size();
  const char* comma =
      line.empty() ? nullptr : static_cast<const char*>(std::memchr(first, ',', line.size()));
  const char* field_end = comma ? comma : last;
  int32_t value;
  if (!ParseFieldLiteral(first, field_end, &value)) {
    throw ConversionError(std::string_view(first, static_cast<size_t>(field_end - first)));
  }
  line.remove_prefix(static_cast<size_t>(comma ? comma + 1 - first : last - first));
  return value;
}

std::string_view ColumnCountText(std::string_view column_count_line) {
  size_t digit = 0;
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

}  // namespace patchgen
