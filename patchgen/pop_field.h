#ifndef ZURERUZ_PATCHGEN_POP_FIELD_H_
#define ZURERUZ_PATCHGEN_POP_FIELD_H_

#include <cstdint>
#include <string_view>

namespace patchgen {

// Converts the text before the first comma of `line` (all of it when there is
// no comma) and removes that text and the comma from the front of `line`.
// Throws ConversionError with the converted text when it is not a valid
// literal, which includes the empty text.
int32_t PopField(std::string_view& line);

// The column-count line with its leading non-digit bytes removed: the text
// that is compared between the two tables.
std::string_view ColumnCountText(std::string_view column_count_line);

// Converts a text returned by ColumnCountText. Throws ConversionError.
int32_t ParseColumnCount(std::string_view column_count_text);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_POP_FIELD_H_
