/*
 * The general path of PopField: it converts the text before the first comma, or the whole line,
 * with ParseFieldLiteral, and throws ConversionError naming that text on failure.
 */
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
  // The line is trimmed only after a successful conversion, so a failed field leaves it whole.
  line.remove_prefix(static_cast<size_t>(comma ? comma + 1 - first : last - first));
  return value;
}

}  // namespace patchgen
