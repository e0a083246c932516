/*
 * Builds the one-line message for a value that fails integer conversion, then writes every control
 * byte in it as a \xNN escape before it reaches standard error.
 */
#include "cli/error_line.h"

#include "cli/program_name.h"

namespace cli {

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x20 and up pass, bytes above 0x7F included. ESC (0x1B) becomes \x1B: 0x1B >> 4 is 1, and
    // 0x1B & 0x0F is 11, which gives 'B'.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    escaped += "\\x";
    escaped += kHexDigits[byte >> 4];
    escaped += kHexDigits[byte & 0x0F];
  }
  return escaped;
}

std::string ConversionErrorLine(const patchgen::ConversionError& error) {
  std::string line(kMessagePrefix);
  if (error.location()) line += LocationText(*error.location()) + ": ";
  // message(), not what(): what() ends at a NUL in the text.
  line += error.message();
  // Escaping the finished line covers the location text as well as the value.
  return EscapeControlBytes(line);
}

}  // namespace cli
