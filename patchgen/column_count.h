#ifndef ZURERUZ_PATCHGEN_COLUMN_COUNT_H_
#define ZURERUZ_PATCHGEN_COLUMN_COUNT_H_

#include <cstdint>
#include <string_view>

namespace patchgen {

// The column-count line with its leading non-digit bytes removed: the text
// that is compared between the two tables.
std::string_view ColumnCountText(std::string_view column_count_line);

// Converts a text returned by ColumnCountText. Throws ConversionError.
int32_t ParseColumnCount(std::string_view column_count_text);

// Whether two column-count texts are the same once a-z are folded to upper
// case: they are compared as texts, not as numbers.
bool SameColumnCountText(std::string_view a, std::string_view b);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COLUMN_COUNT_H_
