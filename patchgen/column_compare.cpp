#include "patchgen/column_compare.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "patchgen/byte_scan.h"
#include "patchgen/pop_field.h"

namespace patchgen {
namespace {

// Fields longer than this are left to the exact conversion, so that every
// skipped field is surely within the 64-bit range.
constexpr size_t kMaxSkippedFieldBytes = 15;

// Removes from the front of both lines the fields, at most `max_fields`, that
// are the same text in both, are plainly decimal ("-" and digits) and end with
// a comma in both; returns how many. Equal texts convert to equal values and
// plain decimals always convert, so the skipped fields need no conversion.
int32_t SkipEqualFields(std::string_view& new_line, std::string_view& old_line,
                        int32_t max_fields) {
  const char* a = new_line.data();
  const char* b = old_line.data();
  const size_t size = std::min(new_line.size(), old_line.size());
  size_t scanned = 0;
  size_t committed = 0;  // bytes of the skipped fields, commas included
  int32_t fields = 0;
  uint32_t after_comma = 1;  // the byte before the block starts a field
  uint32_t after_digit = 0;  // the byte before the block is a digit
  size_t run = 0;            // bytes of the current field before the block
  while (scanned < size) {
    const BlockMasks masks = ScanFieldBlock(a + scanned);
    const size_t left = size - scanned;
    const uint32_t in_range = left >= 16 ? 0xFFFFu : LowBits(static_cast<uint32_t>(left));
    // A minus only starts a field; a comma only follows a digit, which rules
    // out empty fields and a lone "-".
    const uint32_t good_minuses = masks.minuses & ((masks.commas << 1) | after_comma);
    const uint32_t good_commas = masks.commas & ((masks.digits << 1) | after_digit);
    const uint32_t good = EqualBytesMask(a + scanned, b + scanned) & in_range &
                          (masks.digits | good_minuses | good_commas);
    const uint32_t stop = static_cast<uint32_t>(std::countr_zero(~good));  // first doubtful byte
    const uint32_t commas = masks.commas & LowBits(stop);
    if (commas == 0) {
      run += stop;
      if (stop < 16 || run > kMaxSkippedFieldBytes) break;
    } else {
      if (run + static_cast<size_t>(std::countr_zero(commas)) > kMaxSkippedFieldBytes) break;
      const int32_t found = Popcount16(commas);
      if (fields + found >= max_fields) {
        uint32_t rest = commas;
        for (int32_t i = fields + 1; i < max_fields; ++i) rest &= rest - 1;
        committed = scanned + static_cast<size_t>(std::countr_zero(rest)) + 1;
        fields = max_fields;
        break;
      }
      const uint32_t last_comma = 31u - static_cast<uint32_t>(std::countl_zero(commas));
      fields += found;
      committed = scanned + last_comma + 1;
      if (stop < 16) break;
      run = 15 - last_comma;
    }
    after_comma = (masks.commas >> 15) & 1;
    after_digit = (masks.digits >> 15) & 1;
    scanned += 16;
  }
  new_line.remove_prefix(committed);
  old_line.remove_prefix(committed);
  return fields;
}

void AppendListed(std::string& diff, int32_t column, int32_t value) {
  // ",<column>=<value>" is at most 1 + 11 + 1 + 11 bytes.
  char entry[32];
  char* end = entry;
  *end++ = ',';
  end = std::to_chars(end, entry + 12, column).ptr;
  *end++ = '=';
  end = std::to_chars(end, entry + sizeof entry, value).ptr;
  diff.append(entry, end);
}

}  // namespace

void CompareColumns(std::string_view new_line, std::string_view old_line, int32_t count,
                    std::string& diff) {
  int32_t column = 1;
  while (column <= count) {
    column += SkipEqualFields(new_line, old_line, count - column + 1);
    if (column > count) break;
    const int32_t value = PopField(new_line);
    if (PopField(old_line) != value) AppendListed(diff, column, value);
    ++column;
  }
}

void ListAllColumns(std::string_view new_line, int32_t count, std::string& diff) {
  for (int32_t column = 1; column <= count; ++column) {
    AppendListed(diff, column, PopField(new_line));
  }
}

}  // namespace patchgen
