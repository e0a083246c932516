#ifndef ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
#define ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_

#include <cstdint>
#include <string_view>

#include "patchgen/patch_format.h"

namespace patchgen {

// Compares value columns 1 to `count` of a record's new and old line (the
// lines after their ids) and lists in `diff` the new value of every column
// whose values differ, in ascending order. Converts the fields
// exactly as taking them in turn with PopField would (the new field, then the
// old one, column by column), so it throws the same ConversionError.
//
// Both lines must come from TableFile::ReadTableLine (or carry the same
// padding): runs of equal, plainly decimal fields are skipped 64 bytes at a
// time without converting them.
void CompareColumns(std::string_view new_line, std::string_view old_line, int32_t count,
                    ListedColumns& diff);

// CompareColumns over raw table bytes, for the common case only: `new_bytes`
// and `old_bytes` start after the ids of two records and run on past their
// line ends, with 64 readable bytes after them. Succeeds when both lines end
// (LF or CR LF) within the bytes and have as many plain decimal fields ("-"
// and digits, no CR or 0x1A among them) as the columns looked at; then
// appends what CompareColumns would and sets `new_used` and `old_used` to the
// bytes of the two lines, line ends included. Otherwise returns false, having
// appended nothing that counts: the caller clears `diff` and takes the exact
// path, which also raises any conversion error.
bool CompareColumnsInPlace(std::string_view new_bytes, std::string_view old_bytes, int32_t count,
                           ListedColumns& diff, size_t& new_used, size_t& old_used);

// Converts value columns 1 to `count` of `new_line` and lists every one in
// `diff`.
void ListAllColumns(std::string_view new_line, int32_t count, ListedColumns& diff);

// ListAllColumns over raw table bytes, for the common case only:
// `new_bytes` starts after a record's id and runs on past its line end, with
// 64 readable bytes after it; `count` is at least 1. Succeeds when the line
// has exactly `count` fields, each its value's shortest decimal, and ends
// (LF or CR LF) within the bytes; then appends what ListAllColumns would and
// sets `new_used` to the line's bytes, its end included. Otherwise returns
// false, having appended nothing that counts: the caller clears `diff` and
// takes the exact path, which also raises any conversion error.
bool ListAllColumnsInPlace(std::string_view new_bytes, int32_t count, ListedColumns& diff,
                           size_t& new_used);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_COLUMN_COMPARE_H_
