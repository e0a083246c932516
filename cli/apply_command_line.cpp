/*
 * Turns the arguments after "apply" into an ApplyCommandLine and supplies that command's help
 * text. The three options that take a value are listed once in kValueOptions as pairs of a name
 * and a member pointer. The parser uses one entry both to find an option and to store its value
 * through the pointer, and marks it seen at the same index. Flags are matched by name after that.
 * When the loop ends, every value option must have been seen, so help is the only way to succeed
 * without all three.
 */
#include "cli/apply_command_line.h"

#include <array>

namespace cli {
namespace {

// Pairs an option's spelling with the ApplyCommandLine string member that receives its value.
struct ValueOption {
  std::string_view name;
  std::string ApplyCommandLine::*field;
};

// The order here sets the index of each seen flag and the order of the "is required" checks, so
// with no options given the error names --table.
constexpr std::array<ValueOption, 3> kValueOptions{{
    {"--table", &ApplyCommandLine::table},
    {"--patch", &ApplyCommandLine::patch},
    {"--out", &ApplyCommandLine::out},
}};

}  // namespace

bool ParseApplyCommandLine(const std::vector<std::string>& arguments,
                           ApplyCommandLine* command_line, std::string* error) {
  *command_line = ApplyCommandLine();
  // Holds one flag per kValueOptions entry, indexed alike. It rejects a repeated option inside the
  // loop and finds the first missing one after it.
  bool seen[kValueOptions.size()] = {};
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    // Takes everything before the first '=', or the whole argument when there is none. For
    // "--patch=p=1.txt" the name is "--patch", and the value below is "p=1.txt", which keeps its
    // own '='.
    const std::string_view name = std::string_view(argument).substr(0, equals);

    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (candidate.name == name) option = &candidate;
    }
    if (option != nullptr) {
      // The entry's position in the array, found by pointer subtraction, is its index into seen.
      const size_t index = static_cast<size_t>(option - kValueOptions.data());
      if (seen[index]) {
        *error = std::string(name) + " is given more than once";
        return false;
      }
      seen[index] = true;
      if (equals != std::string::npos) {
        command_line->*(option->field) = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value whatever it looks like, and the loop skips it.
        // So "--table --out" sets table to "--out" and does not treat --out as an option.
        command_line->*(option->field) = arguments[++i];
      } else {
        *error = "missing value for " + std::string(name);
        return false;
      }
      continue;
    }

    if (name == "--force" || name == "--quiet" || name == "--help" || name == "-h") {
      if (equals != std::string::npos) {
        *error = "option " + std::string(name) + " takes no value";
        return false;
      }
      if (name == "--help" || name == "-h") {
        // Help returns at once, before the required checks. Later arguments, even unknown ones,
        // are never looked at, and values parsed before it stay set.
        command_line->action = ApplyCommandLine::Action::kHelp;
        return true;
      }
      (name == "--force" ? command_line->force : command_line->quiet) = true;
      continue;
    }

    // A lone "-" is not treated as an option, so it is reported as an unexpected argument.
    if (argument.size() > 1 && argument[0] == '-') {
      *error = "unknown option '" + std::string(name) + "'";
    } else {
      *error = "unexpected argument '" + argument + "'";
    }
    return false;
  }
  // Only the first missing option, in kValueOptions order, is reported.
  for (size_t i = 0; i < kValueOptions.size(); ++i) {
    if (seen[i]) continue;
    *error = std::string(kValueOptions[i].name) + " is required";
    // The table is never written over in place.
    if (kValueOptions[i].field == &ApplyCommandLine::out) {
      *error += " (the table is never changed in place; --out - writes to standard output)";
    }
    return false;
  }
  return true;
}

std::string ApplyUsageText() {
  return "zureruz-cli apply writes a table with a patch applied: the fields the patch lists\n"
         "take their new values, the spells it marks as new are appended, and every other\n"
         "byte stays as it stands. The table itself is never changed.\n"
         "\n"
         "Usage: zureruz-cli apply --table FILE --patch FILE --out FILE [--force] [--quiet]\n"
         "  or:  zureruz-cli apply -h | --help\n"
         "\n"
         "Options:\n"
         "  --table FILE   the table the patch was made against (its old table)\n"
         "  --patch FILE   the patch, as zureruz-cli writes it\n"
         "  --out FILE     the table to write; - writes it to standard output; it may not\n"
         "                 be the table or the patch\n"
         "  --force        apply what can be applied, and list each patch line that\n"
         "                 cannot be (a spell the table lacks, a new spell it has, a new\n"
         "                 spell without all its values, an incomplete patch) on\n"
         "                 standard error\n"
         "  --quiet        no summary line after the table is written\n"
         "  -h, --help     print this help and exit\n"
         "An option's value may also follow an equals sign: --table=FILE.\n"
         "\n"
         "Exit status:\n"
         "  0  the table was written\n"
         "  2  usage error\n"
         "  3  bad data: a line of the patch that a patch does not hold, a patch that does\n"
         "     not fit the table (without --force), or a table field that is not a valid\n"
         "     integer\n"
         "  4  a file cannot be opened, read, created or written, or the output is the\n"
         "     table or the patch\n";
}

}  // namespace cli
