#ifndef ZURERUZ_CLI_PROGRAM_NAME_H_
#define ZURERUZ_CLI_PROGRAM_NAME_H_

#include <string_view>

namespace cli {

// Starts every line zureruz-cli writes to standard error, so that a script's
// log shows which program spoke.
inline constexpr std::string_view kMessagePrefix = "zureruz-cli: ";

}  // namespace cli

#endif  // ZURERUZ_CLI_PROGRAM_NAME_H_
