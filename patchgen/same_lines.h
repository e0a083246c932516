#ifndef ZURERUZ_PATCHGEN_SAME_LINES_H_
#define ZURERUZ_PATCHGEN_SAME_LINES_H_

#include <cstddef>
#include <cstdint>

namespace patchgen {

// The leading lines of two tables' raw bytes that need no comparing: the same
// bytes in both, and plain enough that taking their fields could not fail.
//
// `a` and `b` start at a line in each table and hold `size` bytes each, with
// 64 readable bytes after them. A line counts when it ends (LF or CR LF)
// within `size` bytes and no more than 64 bytes from its start, is the same
// bytes in `a` and `b`, has at least `fields` fields, and every field is "-"
// and 1 to 18 digits, or 1 to 18 digits (no CR but the line end's). Such a
// line has equal ids and equal values in both tables, each converting without
// error. Returns the bytes of the counted lines, at most `max_lines` of them,
// and sets `lines` to their number.
size_t SameLeadingLines(const char* a, const char* b, size_t size, int32_t fields,
                        uint64_t max_lines, uint64_t& lines);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_SAME_LINES_H_
