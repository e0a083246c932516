/*
 * Table-driven checks of ParseApplyCommandLine. One test feeds valid argument lists and compares
 * every parsed field. The other feeds usage errors and compares the exact one-line message. Each
 * case gets a fresh ApplyCommandLine and error string, and SCOPED_TRACE names the case in any
 * failure.
 */
#include "cli/apply_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using Action = ApplyCommandLine::Action;

struct ValidCase {
  const char* name;
  std::vector<std::string> arguments;
  Action action;
  std::string table, patch, out;
  bool force, quiet;
};

TEST(ParseApplyCommandLineTest, AcceptsBothValueForms) {
  // The second case shows that option order does not matter and that '=' inside a value is kept.
  // The third has an unknown option after --help and still succeeds, because help ends the
  // parsing. The fourth keeps the table parsed before -h.
  const std::vector<ValidCase> cases = {
      {"values apart",
       {"--table", "t.csv", "--patch", "p.txt", "--out", "o.csv"},
       Action::kRun,
       "t.csv",
       "p.txt",
       "o.csv",
       false,
       false},
      {"values after equals, flags",
       {"--force", "--out=-", "--patch=p=1.txt", "--table=t.csv", "--quiet"},
       Action::kRun,
       "t.csv",
       "p=1.txt",
       "-",
       true,
       true},
      {"help ends the parsing", {"--help", "--bogus"}, Action::kHelp, "", "", "", false, false},
      {"-h is help", {"--table", "t.csv", "-h"}, Action::kHelp, "t.csv", "", "", false, false},
  };
  for (const ValidCase& test : cases) {
    SCOPED_TRACE(test.name);
    ApplyCommandLine command_line;
    std::string error;
    // On a failed parse, ASSERT ends the test before the field checks and shows the parser's
    // message.
    ASSERT_TRUE(ParseApplyCommandLine(test.arguments, &command_line, &error)) << error;
    EXPECT_EQ(command_line.action, test.action);
    EXPECT_EQ(command_line.table, test.table);
    EXPECT_EQ(command_line.patch, test.patch);
    EXPECT_EQ(command_line.out, test.out);
    EXPECT_EQ(command_line.force, test.force);
    EXPECT_EQ(command_line.quiet, test.quiet);
  }
}

TEST(ParseApplyCommandLineTest, RefusesWithOneLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--patch", "p", "--out", "o"}, "--table is required"},
      {{"--table", "t", "--out", "o"}, "--patch is required"},
      {{"--table", "t", "--patch", "p"},
       "--out is required (the table is never changed in place; --out - writes to standard "
       "output)"},
      {{"--table", "t", "--table", "u"}, "--table is given more than once"},
      {{"--table"}, "missing value for --table"},
      {{"--force=yes"}, "option --force takes no value"},
      {{"--new", "n.csv"}, "unknown option '--new'"},
      {{"t.csv"}, "unexpected argument 't.csv'"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    ApplyCommandLine command_line;
    std::string error;
    EXPECT_FALSE(ParseApplyCommandLine(arguments, &command_line, &error));
    // The message must match in full: no program name and no line end, as the header promises.
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace cli
