#ifndef ZURERUZ_PATCHGEN_ASCII_CASE_H_
#define ZURERUZ_PATCHGEN_ASCII_CASE_H_

#include <string_view>

namespace patchgen {

// True when `a` and `b` are the same bytes once the ASCII letters A to Z and
// a to z are taken as one; every other byte must match exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ASCII_CASE_H_
