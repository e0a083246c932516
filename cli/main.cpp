/*
 * Runs RunCli on the arguments after the program name; its status is the exit code.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
  // argc may be 0, and then there is no program name to skip.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return static_cast<int>(cli::RunCli(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) == 1));
}
