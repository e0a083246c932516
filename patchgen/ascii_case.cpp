/*
 * Tells whether two strings are equal once ASCII letters are folded to upper case, byte by byte.
 */
#include "patchgen/ascii_case.h"

namespace patchgen {
namespace {

// Any byte outside a to z, including those above 0x7F, comes back unchanged.
char FoldAsciiLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
  }
  return true;
}

}  // namespace patchgen
