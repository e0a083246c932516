#ifndef ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
#define ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace patchgen {

// Compares value columns 1 to `count` of a record's new and old line (the
// lines after their ids) and appends ",<column>=<new value>" to `diff` for
// every column whose values differ, in ascending order. Converts the fields
// exactly as taking them in turn with PopField would (the new field, then the
// old one, column by column), so it throws the same ConversionError.
//
// Both lines must come from TableFile::ReadTableLine (or carry the same
// padding): runs of equal, plainly decimal fields are skipped 64 bytes at a
// time without converting them.
void CompareColumns(std::string_view new_line, std::string_view old_line, int32_t count,
                    std::string& diff);

// Converts value columns 1 to `count` of `new_line` and appends every one to
// `diff` as ",<column>=<value>".
void ListAllColumns(std::string_view new_line, int32_t count, std::string& diff);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
