#ifndef ZURERUZ_CLI_ERROR_LINE_H_
#define ZURERUZ_CLI_ERROR_LINE_H_

#include <string>
#include <string_view>

#include "patchgen/errors.h"

namespace cli {

// `text` with every control byte (codes below 0x20, and 0x7F) written as
// \xNN with two upper-case hex digits, so that bytes from a table cannot move
// the cursor or send escape sequences to a terminal. Other bytes stay as
// they are.
std::string EscapeControlBytes(std::string_view text);

// The line zureruz-cli prints for bad data, without its line end:
// "zureruz-cli: <location>: '<text>' is not a valid integer value", or without
// "<location>: " when the error carries none; the whole text between the
// apostrophes, control bytes escaped.
std::string ConversionErrorLine(const patchgen::ConversionError& error);

}  // namespace cli

#endif  // ZURERUZ_CLI_ERROR_LINE_H_
