// Black-box runs of the built zureruz-cli in a fresh temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace {

using patchgen::testing::MakeTable;
using patchgen::testing::ReadFileBytes;
using patchgen::testing::TempDir;

struct RunResult {
  int exit_status = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

// Runs the binary in `folder` with standard input from /dev/null and both
// output streams captured.
RunResult RunBinary(const std::string& folder, const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  std::string program = ZURERUZ_CLI_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string Describe(const std::vector<std::string>& arguments, const RunResult& result) {
  std::string text = "command: zureruz-cli";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  text += "\nexit status: " + std::to_string(result.exit_status);
  text += "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
  return text;
}

std::optional<std::string> FileBytes(const std::string& path) {
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return std::nullopt;
  return ReadFileBytes(path);
}

// What an output stream must hold: the exact text; or, where the wording is
// the system's, one error line holding every given part; or a text holding
// every given part.
struct Expected {
  enum class Kind { kExact, kErrorLine, kContaining };
  Kind kind;
  std::string text;
  std::vector<std::string> parts;
};
Expected Exactly(std::string text) { return {Expected::Kind::kExact, std::move(text), {}}; }
Expected ErrorLineWith(std::vector<std::string> parts) {
  return {Expected::Kind::kErrorLine, "", std::move(parts)};
}
Expected Containing(std::vector<std::string> parts) {
  return {Expected::Kind::kContaining, "", std::move(parts)};
}

void ExpectText(const std::string& actual, const Expected& expected, const char* stream) {
  SCOPED_TRACE(stream);
  if (expected.kind == Expected::Kind::kExact) {
    EXPECT_EQ(actual, expected.text);
    return;
  }
  if (expected.kind == Expected::Kind::kErrorLine) {
    EXPECT_EQ(actual.rfind("zureruz-cli: ", 0), 0u);
    EXPECT_TRUE(!actual.empty() && actual.find('\n') == actual.size() - 1) << "not one line";
  }
  for (const std::string& part : expected.parts) {
    EXPECT_NE(actual.find(part), std::string::npos) << "missing: " << part;
  }
}

// The files of every run. The new table changes column 2 of record 7, moves
// record 8 to the end, adds record 11 (with a hexadecimal value) and keeps 9.
const std::string kOld = MakeTable("Columns: 4", {"7,10,20,30", "8,1,2,3", "9,5,5,5"});
const std::string kNew =
    MakeTable("Columns: 4", {"7,10,25,30", "9,5,5,5", "11,$10,-2,0", "8,1,2,3"});
const std::string kWide = MakeTable("Columns: 5", {"7,10,20,30,40"});
const std::string kBad = MakeTable("Columns: 4", {"7,10,25,30", "8,1,2x,3"});
// A bad field holding a NUL and the terminal's clear-screen sequence.
const std::string kControlBytes =
    MakeTable("Columns: 4", {"7,10,25,30", std::string("8,1,2x") + '\0' + "\x1b[2J,3"});
const std::string kDictionary = "[spell 7]\r\nname=Fireball\r\n[Spell 11]\r\nname=Ice Lance\r\n";

const std::string kBanner = "; Generated by Zureruz\r\n; Use it on own risk\r\n\r\n";
const std::string kClosing = "\r\n; Patch generated successfuly\r\n";
const std::string kPatch =
    kBanner +
    "; *** Fireball\r\n7:2=25\r\n"
    "; *** Ice Lance *** NEW SPELL\r\n; *** Ice Lance\r\n11:1=16,2=-2,3=0\r\n" +
    kClosing;
const std::string kPatchWithoutOld = kBanner +
                                     "; *** Fireball\r\n7:1=10,2=25,3=30\r\n"
                                     "; *** unknown\r\n9:1=5,2=5,3=5\r\n"
                                     "; *** Ice Lance\r\n11:1=16,2=-2,3=0\r\n"
                                     "; *** unknown\r\n8:1=1,2=2,3=3\r\n" +
                                     kClosing;
const std::string kSummary = "zureruz-cli: 4 records compared, 1 changed, 1 new: ";

struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_status;
  Expected out;
  Expected err;
  std::string patch_name;            // the patch file to check
  std::optional<std::string> patch;  // its bytes; nullopt: it must not exist
};

TEST(CliTest, RunsEndToEnd) {
  const std::string no_space = std::strerror(ENOSPC);
  const std::string no_file = std::strerror(ENOENT);
  const std::string help_hint = " (see zureruz-cli --help)\n";
  const std::vector<RunCase> cases = {
      {"complete run with the default patch and dictionary",
       {"--old", "old.csv", "--new", "new.csv"},
       0,
       Exactly(""),
       Exactly(kSummary + "spell_diff.txt\n"),
       "spell_diff.txt",
       kPatch},
      {"patch to standard output",
       {"--old=old.csv", "--new=new.csv", "--patch=-"},
       0,
       Exactly(kPatch),
       Exactly(kSummary + "standard output\n"),
       "spell_diff.txt",
       std::nullopt},
      {"quiet, named patch file",
       {"--quiet", "--old", "old.csv", "--new", "new.csv", "--patch", "p.txt"},
       0,
       Exactly(""),
       Exactly(""),
       "p.txt",
       kPatch},
      {"no old table",
       {"--new", "new.csv"},
       0,
       Exactly(""),
       Exactly("zureruz-cli: 4 records compared, 4 changed, 0 new: spell_diff.txt\n"),
       "spell_diff.txt",
       kPatchWithoutOld},
      {"empty old table name",
       {"--old", "", "--new", "new.csv", "--quiet"},
       0,
       Exactly(""),
       Exactly(""),
       "spell_diff.txt",
       kPatchWithoutOld},
      {"no dictionary",
       {"--old", "old.csv", "--new", "new.csv", "--dict", "none.scp", "--quiet"},
       0,
       Exactly(""),
       Exactly(""),
       "spell_diff.txt",
       kBanner +
           "; *** unknown\r\n7:2=25\r\n"
           "; *** unknown *** NEW SPELL\r\n; *** unknown\r\n11:1=16,2=-2,3=0\r\n" +
           kClosing},
      {"column counts differ",
       {"--old", "wide.csv", "--new", "new.csv"},
       1,
       Exactly(""),
       Exactly("zureruz-cli: the column counts differ: '5' in 'wide.csv', '4' in 'new.csv'\n"),
       "spell_diff.txt",
       "; Can't continue (different cols count detected)\r\n"},
      {"bad data keeps the lines before it",
       {"--old", "old.csv", "--new", "bad.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: new table 'bad.csv', line 8, value column 2 of spell 8: '2x' is not a "
               "valid integer value\n"),
       "spell_diff.txt",
       kBanner + "; *** Fireball\r\n7:2=25\r\n"},
      {"bad field with control bytes is quoted whole, escaped",
       {"--old", "old.csv", "--new", "control.csv"},
       3,
       Exactly(""),
       ErrorLineWith({": '2x\\x00\\x1B[2J' is not a valid integer value\n"}),
       "spell_diff.txt",
       kBanner + "; *** Fireball\r\n7:2=25\r\n"},
      {"missing new table",
       {"--old", "old.csv", "--new", "missing.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'missing.csv'", no_file}),
       "spell_diff.txt",
       std::nullopt},
      {"missing old table",
       {"--old", "missing.csv", "--new", "new.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'missing.csv'", no_file}),
       "spell_diff.txt",
       std::nullopt},
      {"patch file on a full device",
       {"--old", "old.csv", "--new", "new.csv", "--patch", "/dev/full"},
       4,
       Exactly(""),
       ErrorLineWith({"'/dev/full'", no_space}),
       "spell_diff.txt",
       std::nullopt},
      {"patch file is the new table",
       {"--old", "old.csv", "--new", "new.csv", "--patch", "new.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'new.csv'"}),
       "new.csv",
       kNew},
      {"patch file is a link to the old table",
       {"--old", "old.csv", "--new", "new.csv", "--patch", "link.txt"},
       4,
       Exactly(""),
       ErrorLineWith({"'link.txt'"}),
       "old.csv",
       kOld},
      {"new table missing from the arguments",
       {"--old", "old.csv"},
       2,
       Exactly(""),
       Exactly("zureruz-cli: --new is required" + help_hint),
       "spell_diff.txt",
       std::nullopt},
      {"unknown option",
       {"--new", "new.csv", "--bogus"},
       2,
       Exactly(""),
       Exactly("zureruz-cli: unknown option '--bogus'" + help_hint),
       "spell_diff.txt",
       std::nullopt},
      {"missing value",
       {"--new", "new.csv", "--patch"},
       2,
       Exactly(""),
       Exactly("zureruz-cli: missing value for --patch" + help_hint),
       "spell_diff.txt",
       std::nullopt},
      {"help",
       {"--help"},
       0,
       Containing({"\nUsage: zureruz-cli [--old FILE] --new FILE [--patch FILE] [--dict FILE] "
                   "[--quiet]\n",
                   "\nExit status:\n"}),
       Exactly(""),
       "spell_diff.txt",
       std::nullopt},
      {"version",
       {"--version"},
       0,
       Exactly("zureruz-cli " ZURERUZ_VERSION "\n"),
       Exactly(""),
       "spell_diff.txt",
       std::nullopt},
      {"short help",
       {"-h"},
       0,
       Containing({"\nUsage: zureruz-cli [--old FILE]", "  -h, --help "}),
       Exactly(""),
       "spell_diff.txt",
       std::nullopt},
      {"short version",
       {"-V"},
       0,
       Exactly("zureruz-cli " ZURERUZ_VERSION "\n"),
       Exactly(""),
       "spell_diff.txt",
       std::nullopt},
  };
  for (const RunCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir folder;
    folder.Write("old.csv", kOld);
    folder.Write("new.csv", kNew);
    folder.Write("wide.csv", kWide);
    folder.Write("bad.csv", kBad);
    folder.Write("control.csv", kControlBytes);
    folder.Write("spellcost.scp", kDictionary);
    std::filesystem::create_symlink("old.csv", folder.File("link.txt"));

    const RunResult result = RunBinary(folder.path(), test.arguments);
    SCOPED_TRACE(Describe(test.arguments, result));
    EXPECT_EQ(result.exit_status, test.exit_status);
    ExpectText(result.out, test.out, "stdout");
    ExpectText(result.err, test.err, "stderr");
    EXPECT_EQ(FileBytes(folder.File(test.patch_name)), test.patch) << test.patch_name;
    EXPECT_EQ(ReadFileBytes(folder.File("old.csv")), kOld);
    EXPECT_EQ(ReadFileBytes(folder.File("new.csv")), kNew);
  }
}

// `make demo` prints examples/expected_patch.txt.
TEST(CliTest, ExamplesGiveTheExpectedPatch) {
  const std::vector<std::string> arguments = {"--old",  "old.csv",       "--new",   "new.csv",
                                              "--dict", "spellcost.scp", "--patch", "-"};
  const RunResult result = RunBinary(ZURERUZ_EXAMPLES_DIR, arguments);
  SCOPED_TRACE(Describe(arguments, result));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, ReadFileBytes(ZURERUZ_EXAMPLES_DIR "/expected_patch.txt"));
  EXPECT_EQ(result.err, "zureruz-cli: 6 records compared, 3 changed, 1 new: standard output\n");
}

}  // namespace
