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
  uint64_t after_comma = 1;  // the byte before the chunk starts a field
  uint64_t after_digit = 0;  // the byte before the chunk is a digit
  size_t run = 0;            // bytes of the current field before the chunk
  while (scanned < size) {
    const ChunkMasks chunk = ScanFieldChunk(a + scanned, b + scanned);
    const size_t left = size - scanned;
    const uint64_t in_range = left >= 64 ? ~0ull : LowBits64(static_cast<uint32_t>(left));
    // A minus only starts a field; a comma only follows a digit, which rules
    // out empty fields and a lone "-".
    const uint64_t good_minuses = chunk.minuses & ((chunk.commas << 1) | after_comma);
    const uint64_t good_commas = chunk.commas & ((chunk.digits << 1) | after_digit);
    const uint64_t good = chunk.equal & in_range & (chunk.digits | good_minuses | good_commas);
    const uint32_t stop = static_cast<uint32_t>(std::countr_zero(~good));  // first doubtful byte
    uint64_t commas = chunk.commas & LowBits64(stop);
    if (commas == 0) {
      run += stop;
      if (stop < 64 || run > kMaxSkippedFieldBytes) break;
    } else {
      const uint32_t first_comma = static_cast<uint32_t>(std::countr_zero(commas));
      if (run + first_comma > kMaxSkippedFieldBytes) break;
      bool last_chunk = stop < 64;
      uint32_t last_comma = 63u - static_cast<uint32_t>(std::countl_zero(commas));
      // A field between two commas of the chunk may be too long as well: bit
      // i of `long_runs` is set when bytes i to i + 15 hold no comma. The skip
      // then ends before that field.
      if (last_comma >= first_comma + static_cast<uint32_t>(kMaxSkippedFieldBytes) + 2) {
        uint64_t long_runs = ~chunk.commas;
        long_runs &= long_runs >> 1;
        long_runs &= long_runs >> 2;
        long_runs &= long_runs >> 4;
        long_runs &= long_runs >> 8;
        long_runs &= LowBits64(last_comma - static_cast<uint32_t>(kMaxSkippedFieldBytes)) &
                     ~LowBits64(first_comma + 1);
        if (long_runs != 0) {
          commas &= LowBits64(static_cast<uint32_t>(std::countr_zero(long_runs)));
          last_comma = 63u - static_cast<uint32_t>(std::countl_zero(commas));
          last_chunk = true;
        }
      }
      const int32_t found = Popcount64(commas);
      if (fields + found >= max_fields) {
        uint64_t rest = commas;
        for (int32_t i = fields + 1; i < max_fields; ++i) rest &= rest - 1;
        committed = scanned + static_cast<size_t>(std::countr_zero(rest)) + 1;
        fields = max_fields;
        break;
      }
      fields += found;
      committed = scanned + last_comma + 1;
      if (last_chunk) break;
      run = 63 - last_comma;
    }
    after_comma = chunk.commas >> 63;
    after_digit = chunk.digits >> 63;
    scanned += 64;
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
