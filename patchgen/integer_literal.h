#ifndef ZURERUZ_PATCHGEN_INTEGER_LITERAL_H_
#define ZURERUZ_PATCHGEN_INTEGER_LITERAL_H_

#include <cstdint>

namespace patchgen {

// Integer literals as tables write them: leading spaces (0x20 only), an
// optional sign, then decimal digits or a hexadecimal number after "$", "x",
// "X", "0x" or "0X"; at least one digit and nothing after the last one. A NUL
// byte ends the literal. The sign applies to hexadecimal numbers too.
// Both functions read [first, last) and return false for an invalid literal.

// Record fields: converted as a signed 64-bit integer (a hexadecimal number
// is a 64-bit pattern), then reduced to its low 32 bits.
bool ParseFieldLiteral(const char* first, const char* last, int32_t* value);

// Column counts: converted as a signed 32-bit integer (a hexadecimal number is
// a 32-bit pattern).
bool ParseColumnCountLiteral(const char* first, const char* last, int32_t* value);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_INTEGER_LITERAL_H_
