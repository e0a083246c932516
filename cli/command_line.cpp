/*
 * Turns the arguments after the program name into a CommandLine. Value options fill the string
 * fields of PatchJob through a table of member pointers, flags set the action or quiet mode, and
 * anything else is a usage error. Each value option may appear at most once, and that is tracked
 * by its position in the table. Parsing starts from the CommandLine defaults, so options not given
 * keep them. The help text is built here too.
 */
#include "cli/command_line.h"

#include <array>

namespace cli {
namespace {

// Ties an option's spelling to the PatchJob field its value goes into. Parsing writes through the
// member pointer, so a new value option needs only a new table row.
struct ValueOption {
  std::string_view name;
  std::string patchgen::PatchJob::*field;
};

constexpr std::array<ValueOption, 4> kValueOptions{{
    {"--old", &patchgen::PatchJob::old_table},
    {"--new", &patchgen::PatchJob::new_table},
    {"--patch", &patchgen::PatchJob::patch_file},
    {"--dict", &patchgen::PatchJob::dictionary},
}};

const ValueOption* FindValueOption(std::string_view name) {
  for (const ValueOption& option : kValueOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool IsFlag(std::string_view name) {
  return name == "--quiet" || name == "--help" || name == "-h" || name == "--version" ||
         name == "-V";
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* command_line,
                      std::string* error) {
  *command_line = CommandLine();
  // Has one slot for each kValueOptions row, indexed by the row's position in the table, to reject
  // a repeat such as "--old a --old b".
  bool seen[kValueOptions.size()] = {};
  bool new_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // This is npos when there is no "=", and substr(0, npos) then keeps the whole argument, so
    // "--old=x" and "--old" both give the name "--old".
    const size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);

    if (const ValueOption* option = FindValueOption(name)) {
      const size_t index = static_cast<size_t>(option - kValueOptions.data());
      if (seen[index]) {
        *error = std::string(name) + " is given more than once";
        return false;
      }
      seen[index] = true;
      std::string value;
      if (equals != std::string::npos) {
        // An empty value after "=" is accepted, so "--old=" leaves old_table empty, which means
        // there is no old table.
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even if it starts with "-", so "--patch -"
        // selects standard output.
        value = arguments[++i];
      } else {
        *error = "missing value for " + std::string(name);
        return false;
      }
      if (option->field == &patchgen::PatchJob::new_table) new_given = true;
      command_line->job.*(option->field) = std::move(value);
      continue;
    }

    if (IsFlag(name)) {
      if (equals != std::string::npos) {
        *error = "option " + std::string(name) + " takes no value";
        return false;
      }
      // Help and version return at once, so later arguments go unchecked and --new is not
      // required.
      if (name == "--help" || name == "-h") {
        command_line->action = CommandLine::Action::kHelp;
        return true;
      }
      if (name == "--version" || name == "-V") {
        command_line->action = CommandLine::Action::kVersion;
        return true;
      }
      // Only --quiet reaches this line, and repeating it is allowed.
      command_line->quiet = true;
      continue;
    }

    // Because of the size check, a lone "-" is reported as an unexpected argument rather than an
    // unknown option.
    if (argument.size() > 1 && argument[0] == '-') {
      *error = "unknown option '" + std::string(name) + "'";
    } else {
      *error = "unexpected argument '" + argument + "'";
    }
    return false;
  }
  // This is checked only after every argument is read, so any earlier usage error is reported
  // instead.
  if (!new_given) {
    *error = "--new is required";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "zureruz-cli compares an old and a new spell table and writes a patch file that lists,\n"
         "for every changed or new spell, its changed columns with their new values.\n"
         "\n"
         "Usage: zureruz-cli [--old FILE] --new FILE [--patch FILE] [--dict FILE] [--quiet]\n"
         "  or:  zureruz-cli apply --table FILE --patch FILE --out FILE [--force] [--quiet]\n"
         "  or:  zureruz-cli -h | --help | -V | --version\n"
         "\n"
         "Options:\n"
         "  --old FILE     the old table; without it, or with --old \"\", every column of\n"
         "                 every record is listed\n"
         "  --new FILE     the new table\n"
         "  --patch FILE   the patch file to write [default: spell_diff.txt];\n"
         "                 - writes the patch to standard output\n"
         "  --dict FILE    the spell name dictionary [default: spellcost.scp]\n"
         "  --quiet        no summary line after a complete run\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "An option's value may also follow an equals sign: --old=FILE.\n"
         "\n"
         "zureruz-cli apply writes a table with a patch applied; zureruz-cli apply --help\n"
         "says how.\n"
         "\n"
         "Exit status:\n"
         "  0  the patch is complete\n"
         "  1  the column counts of the tables differ (the patch says so in one line)\n"
         "  2  usage error\n"
         "  3  bad data: a field or column count is not a valid integer\n"
         "  4  a file cannot be opened, read, created or written, or the patch file\n"
         "     is one of the tables\n";
}

}  // namespace cli
