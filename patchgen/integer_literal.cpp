#include "patchgen/integer_literal.h"

namespace patchgen {
namespace {

// A NUL byte ends a literal just as the end of the range does.
inline bool AtLiteralEnd(const char* p, const char* last) { return p == last || *p == '\0'; }

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a literal of `kBits` (32 or 64) bits into the two's-complement
// pattern of its value. Decimal values must lie in the signed range; a
// hexadecimal number is a bit pattern of at most kBits / 4 significant digits.
template <int kBits>
bool ParseLiteral(const char* p, const char* last, uint64_t* pattern) {
  while (p != last && *p == ' ') ++p;
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  bool hex = false;
  if (p != last && (*p == '$' || *p == 'x' || *p == 'X')) {
    hex = true;
    ++p;
  } else if (last - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    hex = true;
    p += 2;
  }
  if (AtLiteralEnd(p, last)) return false;  // no digit at all

  // Leading zeros never count against the digit limits.
  while (p != last && *p == '0') ++p;
  uint64_t value = 0;
  int significant_digits = 0;
  if (hex) {
    for (; !AtLiteralEnd(p, last); ++p, ++significant_digits) {
      int digit = HexDigitValue(*p);
      if (digit < 0 || significant_digits == kBits / 4) return false;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
  } else {
    // 19 decimal digits always fit in 64 unsigned bits; the range check
    // against the signed limit follows the loop.
    for (; !AtLiteralEnd(p, last); ++p, ++significant_digits) {
      unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
      if (digit > 9 || significant_digits == 19) return false;
      value = value * 10 + digit;
    }
    const uint64_t limit = (uint64_t{1} << (kBits - 1)) - (negative ? 0 : 1);
    if (value > limit) return false;
  }
  *pattern = negative ? 0 - value : value;
  return true;
}

}  // namespace

bool ParseFieldLiteral(const char* first, const char* last, int32_t* value) {
  uint64_t pattern;
  if (!ParseLiteral<64>(first, last, &pattern)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
  return true;
}

bool ParseColumnCountLiteral(const char* first, const char* last, int32_t* value) {
  uint64_t pattern;
  if (!ParseLiteral<32>(first, last, &pattern)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
  return true;
}

}  // namespace patchgen
