/*
 * Tests ParseCommandLine with tables of argument lists. The first test checks that each accepted
 * list yields the expected action, job paths and quiet flag. The second checks that each rejected
 * list returns false with exactly the expected error text. Every case runs under SCOPED_TRACE with
 * its name or message, so a failure names the case that broke.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using Action = CommandLine::Action;

// One accepted argument list and the parse result it must produce; `name` only labels the case in
// failure output.
struct ValidCase {
  const char* name;
  std::vector<std::string> arguments;
  Action action;
  // The strings spell_diff.txt and spellcost.scp appear whenever --patch or --dict is absent, so
  // they are the expected defaults.
  patchgen::PatchJob job;
  // Expected true only where --quiet stands as its own option; in "a value is taken as it stands"
  // it is consumed as the value of --new and so stays false.
  bool quiet;
};

// The cases pin these rules: a value may follow its option or come after '=', and only the first
// '=' splits. An empty --old value leaves the old table empty, and "-" is kept as a patch path.
// After --help, even an unknown option is accepted. Options given before -V or --version are still
// parsed.
TEST(ParseCommandLineTest, AcceptsBothValueFormsAndDefaults) {
  const std::vector<ValidCase> cases = {
      {"new table only",
       {"--new", "n.csv"},
       Action::kRun,
       {"", "n.csv", "spell_diff.txt", "spellcost.scp"},
       false},
      {"every option, values apart",
       {"--old", "o.csv", "--new", "n.csv", "--patch", "p.txt", "--dict", "d.scp", "--quiet"},
       Action::kRun,
       {"o.csv", "n.csv", "p.txt", "d.scp"},
       true},
      {"every option, values after equals",
       {"--quiet", "--dict=d.scp", "--patch=p.txt", "--new=n.csv", "--old=o.csv"},
       Action::kRun,
       {"o.csv", "n.csv", "p.txt", "d.scp"},
       true},
      {"only the first equals splits",
       {"--new=a=b.csv"},
       Action::kRun,
       {"", "a=b.csv", "spell_diff.txt", "spellcost.scp"},
       false},
      {"empty old name apart",
       {"--old", "", "--new", "n.csv"},
       Action::kRun,
       {"", "n.csv", "spell_diff.txt", "spellcost.scp"},
       false},
      {"empty old name after equals",
       {"--old=", "--new", "n.csv"},
       Action::kRun,
       {"", "n.csv", "spell_diff.txt", "spellcost.scp"},
       false},
      {"patch to standard output",
       {"--new", "n.csv", "--patch", "-"},
       Action::kRun,
       {"", "n.csv", "-", "spellcost.scp"},
       false},
      {"a value is taken as it stands",
       {"--new", "--quiet"},
       Action::kRun,
       {"", "--quiet", "spell_diff.txt", "spellcost.scp"},
       false},
      {"help alone", {"--help"}, Action::kHelp, {"", "", "spell_diff.txt", "spellcost.scp"}, false},
      {"help ends the parsing",
       {"--help", "--bogus"},
       Action::kHelp,
       {"", "", "spell_diff.txt", "spellcost.scp"},
       false},
      {"-h is help",
       {"-h", "--bogus"},
       Action::kHelp,
       {"", "", "spell_diff.txt", "spellcost.scp"},
       false},
      {"-V is version",
       {"--new", "n.csv", "--quiet", "-V"},
       Action::kVersion,
       {"", "n.csv", "spell_diff.txt", "spellcost.scp"},
       true},
      {"version after a run's options",
       {"--new", "n.csv", "--version"},
       Action::kVersion,
       {"", "n.csv", "spell_diff.txt", "spellcost.scp"},
       false},
  };
  for (const ValidCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh CommandLine for each case, so no field carries over from an earlier case.
    CommandLine command_line;
    std::string error;
    // ASSERT ends the whole test at the first rejected list and prints the parser's error as the
    // failure message.
    ASSERT_TRUE(ParseCommandLine(test.arguments, &command_line, &error)) << error;
    EXPECT_EQ(command_line.action, test.action);
    // Fields are compared one by one, so a failure names the field that differs.
    EXPECT_EQ(command_line.job.old_table, test.job.old_table);
    EXPECT_EQ(command_line.job.new_table, test.job.new_table);
    EXPECT_EQ(command_line.job.patch_file, test.job.patch_file);
    EXPECT_EQ(command_line.job.dictionary, test.job.dictionary);
    EXPECT_EQ(command_line.quiet, test.quiet);
  }
}

// Order decides: "--bogus --help" is rejected here, while "--help --bogus" is accepted in the test
// above. "--bogus=1" is reported without its value, and a lone "-" counts as a stray argument, not
// an option.
TEST(ParseCommandLineTest, NamesWhatIsWrong) {
  // Each argument list paired with the exact error text it must produce.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--new is required"},
      {{"--old", "o.csv", "--quiet"}, "--new is required"},
      {{"--new"}, "missing value for --new"},
      {{"--new", "n.csv", "--old"}, "missing value for --old"},
      {{"--new", "n.csv", "--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1", "--new", "n.csv"}, "unknown option '--bogus'"},
      {{"-n", "n.csv"}, "unknown option '-n'"},
      {{"--new", "n.csv", "o.csv"}, "unexpected argument 'o.csv'"},
      {{"--new", "n.csv", "-"}, "unexpected argument '-'"},
      {{"--new", "n.csv", "--quiet=yes"}, "option --quiet takes no value"},
      {{"--help=all"}, "option --help takes no value"},
      {{"-h=all"}, "option -h takes no value"},
      {{"-v"}, "unknown option '-v'"},
      {{"-H"}, "unknown option '-H'"},
      {{"--new", "a.csv", "--new=b.csv"}, "--new is given more than once"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    CommandLine command_line;
    std::string error;
    // EXPECT rather than ASSERT, so every case still runs after one is wrongly accepted.
    EXPECT_FALSE(ParseCommandLine(arguments, &command_line, &error));
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace cli
