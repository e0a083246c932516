#ifndef ZURERUZ_CLI_COMMAND_LINE_H_
#define ZURERUZ_CLI_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "patchgen/patch_generator.h"

namespace cli {

// The patch file name that stands for standard output.
inline constexpr std::string_view kStandardOutputName = "-";

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  // The four file names; patch_file is kStandardOutputName for standard output
  // and old_table is empty when there is no old table.
  patchgen::PatchJob job{"", "", "spell_diff.txt", "spellcost.scp"};
  bool quiet = false;
};

// Parses the arguments that follow the program name:
//   [--old FILE] --new FILE [--patch FILE] [--dict FILE] [--quiet] | --help | --version
// A value follows its option as the next argument or after "=" (--old=FILE).
// -h is --help and -V is --version; both end the parsing where they stand. Returns false with a
// one-line message (no program name, no line end) in *error on a usage error.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* command_line,
                      std::string* error);

// The text that --help prints, ending with a line end.
std::string UsageText();

}  // namespace cli

#endif  // ZURERUZ_CLI_COMMAND_LINE_H_
