#ifndef ZURERUZ_PATCHGEN_POP_FIELD_H_
#define ZURERUZ_PATCHGEN_POP_FIELD_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace patchgen {

// Converts the text before the first comma of `line` (all of it when there is
// no comma) and removes that text and the comma from the front of `line`.
// Throws ConversionError with the converted text when it is not a valid
// literal, which includes the empty text.
inline int32_t PopField(std::string_view& line);

// PopField for every field that is not a plain decimal ended by a comma or
// the end of the line.
int32_t PopFieldInGeneral(std::string_view& line);

int32_t PopField(std::string_view& line) {
  // Plain decimals ("-" and at most 18 digits) are nearly every field; they
  // are converted while looking for their end.
  const char* const first = line.data();
  const char* const last = first + line.size();
  const bool negative = first != last && *first == '-';
  const char* const digits = first + (negative ? 1 : 0);
  const char* p = digits;
  uint64_t value = 0;
  for (; p != last; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  const auto count = p - digits;
  if (count == 0 || count > 18 || (p != last && *p != ',')) return PopFieldInGeneral(line);
  line.remove_prefix(static_cast<size_t>(p == last ? p - first : p + 1 - first));
  return static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - value : value));
}

// The first field of `bytes` (raw table bytes) when it is a plain decimal ("-" and 1 to 18
// digits) ended by a comma, LF or CR LF: returns its end (the comma, CR or LF)
// and sets `value` as PopField would. Returns null for anything else.
inline const char* ParsePlainField(std::string_view bytes, int32_t& value);

const char* ParsePlainField(std::string_view bytes, int32_t& value) {
  const char* p = bytes.data();
  const char* const last = p + bytes.size();
  const bool negative = p != last && *p == '-';
  const char* const digits = p + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (p = digits; p != last; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
  }
  if (p == digits || p - digits > 18 || p == last) return nullptr;
  if (*p == '\r' && (p + 1 == last || p[1] != '\n')) return nullptr;
  if (*p != ',' && *p != '\n' && *p != '\r') return nullptr;
  value = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - magnitude : magnitude));
  return p;
}

// ParsePlainField for bytes followed by 8 readable bytes: fields of up to 8
// digits are converted 8 bytes at a time, longer ones by ParsePlainField.
inline const char* ParsePlainFieldPadded(std::string_view bytes, int32_t& value) {
  const char* const p = bytes.data();
  const char* const last = p + bytes.size();
  if (p == last) return nullptr;
  const bool negative = *p == '-';
  const char* const digits = p + (negative ? 1 : 0);
  uint64_t word;
  std::memcpy(&word, digits, 8);
  // Bytes minus '0': a digit gives 0 to 9; the high bit of `other` marks the
  // bytes that are not digits, which borrow or carry only into later bytes.
  const uint64_t offset = word - 0x3030303030303030ull;
  const uint64_t other = (offset | (offset + 0x7676767676767676ull)) & 0x8080808080808080ull;
  unsigned count = 8;
  if (other != 0) {
    count = static_cast<unsigned>(std::countr_zero(other)) / 8;
  } else if (digits + 8 >= last || static_cast<unsigned char>(digits[8] - '0') <= 9) {
    return ParsePlainField(bytes, value);
  }
  // Eight digits followed by a byte that is no digit are converted the same
  // way (ids of 8 digits, as in tables of tens of millions of records: 0.95x
  // the instructions at 1M shuffled one-column records).
  const char* const end = digits + count;
  if (count == 0 || end >= last) return nullptr;
  if (*end != ',' && *end != '\n' && (*end != '\r' || end + 1 == last || end[1] != '\n')) {
    return nullptr;
  }
  // The digits moved to the top bytes, then combined pairwise: 8 one-digit
  // values, 4 of two digits, 2 of four, 1 of eight.
  uint64_t number = offset << (8 * (8 - count));
  number = ((number & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  number = ((number & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  number = ((number & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  value = static_cast<int32_t>(negative ? 0 - number : number);
  return end;
}

// When the bytes at `p` start with the shortest decimal of a 32-bit value
// ("-" and 1 to 10 digits without a leading zero, or "0"), returns the end of
// its digits; else null. Reads up to 12 bytes from `p` whatever they hold:
// the caller checks that the decimal ends where the field does. Two such
// texts are equal exactly when their values are, so they are compared and
// listed as text.
inline const char* ShortestDecimalEnd(const char* p) {
  const size_t sign = *p == '-' ? 1 : 0;
  const char* const digits = p + sign;
  uint64_t word;
  std::memcpy(&word, digits, 8);
  const uint64_t offset = word - 0x3030303030303030ull;
  const uint64_t other = (offset | (offset + 0x7676767676767676ull)) & 0x8080808080808080ull;
  size_t count = 8;
  if (other != 0) {
    count = static_cast<size_t>(std::countr_zero(other)) / 8;
    if (count == 0) return nullptr;
  } else {
    // Eight digits or more: ten at most, and ten only within the range.
    while (count <= 10 && static_cast<unsigned char>(digits[count] - '0') <= 9) ++count;
    if (count > 10 ||
        (count == 10 && std::memcmp(digits, sign ? "2147483648" : "2147483647", 10) > 0)) {
      return nullptr;
    }
  }
  // A leading zero is one predictable branch, as fields of "0" are common
  // (see the in-place comparison's text comparison for the gain).
  const size_t zero_first = ((static_cast<unsigned char>(*digits) ^ size_t{'0'}) - 1) >> 63;
  if (zero_first * (count + sign) > 1) return nullptr;
  return digits + count;
}

// The first field of `bytes` (raw table bytes followed by 8 readable bytes)
// when it is a plain decimal followed by a comma, as a record's id usually
// is: sets `value` and returns the byte after the comma. Returns null for
// anything else.
inline const char* ParsePlainFieldAndComma(std::string_view bytes, int32_t& value) {
  const char* const end = ParsePlainFieldPadded(bytes, value);
  return end != nullptr && *end == ',' ? end + 1 : nullptr;
}

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_POP_FIELD_H_
