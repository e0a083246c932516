#ifndef ZURERUZ_CLI_APPLY_COMMAND_LINE_H_
#define ZURERUZ_CLI_APPLY_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The word that makes zureruz-cli apply a patch instead of writing one.
inline constexpr std::string_view kApplyCommand = "apply";

struct ApplyCommandLine {
  enum class Action { kRun, kHelp };
  Action action = Action::kRun;
  std::string table;
  std::string patch;
  std::string out;  // "-" for standard output
  bool force = false;
  bool quiet = false;
};

// Parses the arguments that follow "apply":
//   --table FILE --patch FILE --out FILE [--force] [--quiet] | --help
// A value follows its option as the next argument or after "=". -h is
// --help and ends the parsing where it stands. Returns false with a one-line
// message (no program name, no line end) in *error on a usage error.
bool ParseApplyCommandLine(const std::vector<std::string>& arguments,
                           ApplyCommandLine* command_line, std::string* error);

// The text that "apply --help" prints, ending with a line end.
std::string ApplyUsageText();

}  // namespace cli

#endif  // ZURERUZ_CLI_APPLY_COMMAND_LINE_H_
