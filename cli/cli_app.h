#ifndef ZURERUZ_CLI_CLI_APP_H_
#define ZURERUZ_CLI_CLI_APP_H_

#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_status.h"

namespace cli {

// Runs zureruz-cli with the arguments that follow the program name. --help
// and --version print to `out`; errors, the summary line and progress go to
// `err`, errors as one line "zureruz-cli: <message>". Progress is shown only
// when `err_is_terminal`. A patch for standard output is written straight to
// descriptor 1, bypassing `out`.
ExitStatus RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  bool err_is_terminal);

}  // namespace cli

#endif  // ZURERUZ_CLI_CLI_APP_H_
