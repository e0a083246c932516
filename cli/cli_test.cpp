// Black-box runs of the built zureruz-cli in a fresh temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace {

using patchgen::testing::MakeTable;
using patchgen::testing::ReadFileBytes;
using patchgen::testing::TempDir;

// Everything one black-box run observed. Only the field that matches how the process ended is
// filled from the wait status; the other keeps its default.
struct RunResult {
  int exit_status = -1;  // -1: ended by a signal
  int signal = 0;        // the signal that ended it
  std::string out;
  std::string err;
};

// Runs the binary in `folder` with standard input from /dev/null and both
// output streams captured; `while_running` is called with its process id
// once it started. A run that takes more than 20 s is killed by SIGALRM.
RunResult RunBinary(const std::string& folder, const std::vector<std::string>& arguments,
                    const std::function<void(pid_t)>& while_running = {}) {
  // Both output streams go through pipes, so the test sees exactly the bytes the binary writes.
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  std::string program = ZURERUZ_CLI_PATH;
  argv.push_back(program.data());
  // execv needs mutable char pointers. The copies keep the argument strings alive and separate
  // from the caller's until the exec.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Standard input comes from /dev/null, so a run that reads it gets end of file instead of the
    // test runner's input.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(folder.c_str()) != 0) {
      // 126 marks a failed setup in the child and 127 a failed exec. Both differ from the statuses
      // 0 to 4 that the cases expect from the binary.
      _exit(126);
    }
    alarm(20);  // kept across exec: a hang ends instead of stalling the test
    // The read ends are closed in the child so that only the parent holds them.
    close(out_pipe[0]);
    close(err_pipe[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its copies of the write ends. Otherwise the pipes would never report end of
  // file and the read loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // while_running is called before any output is read, so meanwhile the child's writes collect in
  // the pipe buffers.
  if (while_running) while_running(pid);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained until each reports end of file. Polling them together means a full pipe
  // on one stream cannot stall the child while the test waits on the other.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe that is already closed has fd -1, which poll ignores and this loop skips.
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
  // The wait is retried only when a signal interrupted it, so the child is always reaped and its
  // status read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Builds the text for SCOPED_TRACE: the command with each argument quoted, the status and both
// streams, so a failing case shows what the binary actually printed.
std::string Describe(const std::vector<std::string>& arguments, const RunResult& result) {
  std::string text = "command: zureruz-cli";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  text += "\nexit status: " + std::to_string(result.exit_status);
  text += "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
  return text;
}

// Returns nullopt when nothing exists at path. symlink_status does not follow links, so a dangling
// link still counts as existing. Otherwise it returns what ReadFileBytes gives for the path.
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

// kExact compares the whole text. kErrorLine also requires the "zureruz-cli: " prefix and exactly
// one line end, placed last. Both kErrorLine and kContaining then require every part to appear
// somewhere.
void ExpectText(const std::string& actual, const Expected& expected, const char* stream) {
  SCOPED_TRACE(stream);
  if (expected.kind == Expected::Kind::kExact) {
    EXPECT_EQ(actual, expected.text);
    return;
  }
  if (expected.kind == Expected::Kind::kErrorLine) {
    // rfind starting at position 0 can only match at the start, so this tests the prefix alone.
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
// In kBad, column 2 of record 8 is "2x", which is not an integer. Record 7 comes first, so its
// patch line is written before the failure and stays in the patch.
const std::string kBad = MakeTable("Columns: 4", {"7,10,25,30", "8,1,2x,3"});
// The old table's values, some written with leading zeros: nothing changed.
const std::string kSameValues = MakeTable("Columns: 4", {"7,010,20,30", "8,1,02,3", "9,5,5,005"});
// A bad field holding a NUL and the terminal's clear-screen sequence.
const std::string kControlBytes =
    MakeTable("Columns: 4", {"7,10,25,30", std::string("8,1,2x") + '\0' + "\x1b[2J,3"});
// The capital in "[Spell 11]" still names spell 11, as kPatch's "Ice Lance" shows. The lines end
// in CR LF.
const std::string kDictionary = "[spell 7]\r\nname=Fireball\r\n[Spell 11]\r\nname=Ice Lance\r\n";

// Every patch starts with kBanner. Only a complete one ends with kClosing, and the apply tests
// treat a patch without it as incomplete.
const std::string kBanner = "; Generated by Zureruz\r\n; Use it on own risk\r\n\r\n";
const std::string kClosing = "\r\n; Patch generated successfuly\r\n";
// "7:2=25" lists only the changed column. The new spell 11 lists every value column, with "$10"
// written as 16, and is preceded by the extra NEW SPELL line. Record 8 only moved, so it does not
// appear.
const std::string kPatch =
    kBanner +
    "; *** Fireball\r\n7:2=25\r\n"
    "; *** Ice Lance *** NEW SPELL\r\n; *** Ice Lance\r\n11:1=16,2=-2,3=0\r\n" +
    kClosing;
// With no old table, every record of the new table is listed whole, in the new table's order, and
// none is marked new. Records 9 and 8 have no dictionary section, so they are named "unknown".
const std::string kPatchWithoutOld = kBanner +
                                     "; *** Fireball\r\n7:1=10,2=25,3=30\r\n"
                                     "; *** unknown\r\n9:1=5,2=5,3=5\r\n"
                                     "; *** Ice Lance\r\n11:1=16,2=-2,3=0\r\n"
                                     "; *** unknown\r\n8:1=1,2=2,3=3\r\n" +
                                     kClosing;
// The new table has four records: record 7 changed and record 11 is new. Moving record 8 counts as
// neither.
const std::string kSummary = "zureruz-cli: 4 records compared, 1 changed, 1 new: ";

// One run and what it must leave behind: the status, both streams and the bytes of one named file.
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
  // System wording comes from strerror, so the checks hold whatever text the C library uses for
  // these errors.
  const std::string no_space = std::strerror(ENOSPC);
  const std::string no_file = std::strerror(ENOENT);
  const std::string help_hint = " (see zureruz-cli --help)\n";
  // Cases that must not create the default patch expect nullopt for spell_diff.txt. Cases whose
  // patch path is an input check that input's original bytes instead.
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
      {"no dictionary: a warning, even when quiet",
       {"--old", "old.csv", "--new", "new.csv", "--dict", "none.scp", "--quiet"},
       0,
       Exactly(""),
       Exactly("zureruz-cli: warning: cannot read dictionary 'none.scp': " + no_file +
               "; spells are named \"unknown\"\n"),
       "spell_diff.txt",
       kBanner +
           "; *** unknown\r\n7:2=25\r\n"
           "; *** unknown *** NEW SPELL\r\n; *** unknown\r\n11:1=16,2=-2,3=0\r\n" +
           kClosing},
      {"no dictionary, nothing listed: no name looked up, no warning",
       {"--old", "old.csv", "--new", "same.csv", "--dict", "none.scp", "--quiet"},
       0,
       Exactly(""),
       Exactly(""),
       "spell_diff.txt",
       kBanner + kClosing},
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
    // Each case gets a fresh folder with the same inputs, so no case sees another case's patch or
    // leftovers.
    TempDir folder;
    folder.Write("old.csv", kOld);
    folder.Write("new.csv", kNew);
    folder.Write("wide.csv", kWide);
    folder.Write("bad.csv", kBad);
    folder.Write("same.csv", kSameValues);
    folder.Write("control.csv", kControlBytes);
    folder.Write("spellcost.scp", kDictionary);
    // link.txt has a relative target and resolves to old.csv inside the folder.
    std::filesystem::create_symlink("old.csv", folder.File("link.txt"));

    const RunResult result = RunBinary(folder.path(), test.arguments);
    SCOPED_TRACE(Describe(test.arguments, result));
    EXPECT_EQ(result.exit_status, test.exit_status);
    ExpectText(result.out, test.out, "stdout");
    ExpectText(result.err, test.err, "stderr");
    // The named file is checked byte for byte, or for absence when nullopt is expected.
    EXPECT_EQ(FileBytes(folder.File(test.patch_name)), test.patch) << test.patch_name;
    // Every case, even a failing one, must leave both tables byte for byte as written.
    EXPECT_EQ(ReadFileBytes(folder.File("old.csv")), kOld);
    EXPECT_EQ(ReadFileBytes(folder.File("new.csv")), kNew);
  }
}

// Tables of `records` records ("<id>,1,2,3", ids rising), large enough that
// a run is still reading them when a test acts on it; `changed_every` > 0
// changes column 2 of every such record.
std::string LargeTable(int records, int changed_every) {
  std::string table =
      "preamble 1\r\nColumns: 4\r\npreamble 3\r\npreamble 4\r\npreamble 5\r\n"
      "preamble 6\r\n";
  // About 20 bytes are reserved per record. The longest record, "1499999,1,2,3" with CR LF, is 15
  // bytes.
  table.reserve(static_cast<size_t>(records) * 20);
  for (int id = 0; id < records; ++id) {
    // changed_every 1 changes every record, 2 changes every even id, and 0 changes none.
    const bool changed = changed_every > 0 && id % changed_every == 0;
    table += std::to_string(id) + (changed ? ",1,9,3\r\n" : ",1,2,3\r\n");
  }
  return table;
}

// Waits until process `pid` has `path` open, then stops it; returns false if
// it ended first. Between the two it may read on, but not far.
bool StopOnceOpen(pid_t pid, const std::string& path) {
  // canonical resolves links and relative parts, matching the absolute paths that the /proc fd
  // links show for open files.
  const std::string wanted = std::filesystem::canonical(path).string();
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (;;) {
    std::error_code error;
    // Each entry of /proc/PID/fd is a link to one open file. A failed read of one entry gives an
    // empty path, which matches nothing.
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(entry.path(), ignored).string() == wanted) {
        // SIGSTOP freezes the run while the test acts, and the caller resumes it with SIGCONT.
        return kill(pid, SIGSTOP) == 0;
      }
    }
    // A failed listing of the fd folder ends the wait, as when the process is gone.
    if (error) return false;
    int status = 0;
    // WNOWAIT checks for an ended child without reaping it, so RunBinary's own waitpid still
    // collects its status.
    if (waitpid(pid, &status, WNOHANG | WNOWAIT | WEXITED) == pid) return false;
  }
}

// Lists the names of the folder's direct entries. They are compared before and after a run to
// catch files the run left behind or removed.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What the fault cases leave in the patch file.
enum class PatchAfter {
  kUnchanged,     // the previous patch, byte for byte
  kNamesUnknown,  // the whole patch, every name "unknown"
  kOneRunsPatch,  // one of the two concurrent runs' whole patch
};

// Each fault: what the user sees, and that no file was lost or mixed: every
// input keeps its bytes, the patch file is the old one or one run's whole
// patch, and the folder holds no file it did not hold before.
TEST(CliTest, FaultsLoseNothingAndNeverHang) {
  const std::string previous = "; the previous patch\r\n";
  const std::string patch_without_names =
      kBanner +
      "; *** unknown\r\n7:2=25\r\n"
      "; *** unknown *** NEW SPELL\r\n; *** unknown\r\n11:1=16,2=-2,3=0\r\n" +
      kClosing;
  // 1,500,000 records make a run last long enough for the test to stop it while it is still
  // reading.
  const std::string large_old = LargeTable(1500000, 0);
  // Every or every other record changed: the patches are written all through
  // the runs, so that two runs at once would mix them.
  const std::string large_new = LargeTable(1500000, 1);
  const std::string large_other = LargeTable(1500000, 2);
  // The old table is cut to 1 MiB, well below its full size, so only part of its records remain.
  constexpr size_t kCutTo = size_t{1} << 20;
  // Builds the expected error line for a patch path that names the same file as an input.
  const auto same_file = [](const char* patch, const char* role, const char* input) {
    return ErrorLineWith({"patch file '" + std::string(patch) + "' is the same file as the " +
                          role + " '" + input + "'"});
  };
  // The reason starts with the dictionary's name and its closing quote. "fifo': not a regular
  // file" completes "'fifo': not a regular file".
  const auto dictionary_warning = [](const std::string& reason) {
    return Exactly("zureruz-cli: warning: cannot read dictionary '" + reason +
                   "; spells are named \"unknown\"\n");
  };
  const std::vector<std::string> run = {"--old",   "old.csv", "--new",
                                        "new.csv", "--dict",  "spellcost.scp"};
  // Pairs in changes either replace the value after an option already in run or are appended. For
  // example, {"--new","other.csv"} replaces new.csv, while {"--patch","p"} adds two arguments.
  const auto with = [&run](std::vector<std::string> changes) {
    std::vector<std::string> arguments = run;
    for (size_t i = 0; i + 1 < changes.size(); i += 2) {
      auto at = std::find(arguments.begin(), arguments.end(), changes[i]);
      if (at == arguments.end()) {
        arguments.insert(arguments.end(), {changes[i], changes[i + 1]});
      } else {
        at[1] = changes[i + 1];
      }
    }
    return arguments;
  };
  // The run is stopped as soon as it has the old table open, acted on, and
  // let go on.
  const auto once_old_table_open = [](std::function<void(pid_t, const std::string&)> act) {
    return [act](pid_t pid, const std::string& folder) {
      ASSERT_TRUE(StopOnceOpen(pid, folder + "/old.csv")) << "the run ended too soon";
      act(pid, folder);
      kill(pid, SIGCONT);
    };
  };

  struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
    int exit_status;  // -1: ended by `signal`
    int signal;
    Expected err;
    PatchAfter patch_after;
    std::string patch_name = "spell_diff.txt";
    bool large = false;  // the large tables instead of the small ones
    std::function<void(pid_t, const std::string&)> while_running = {};
    bool old_table_cut = false;      // the case cuts the old table itself
    bool needs_permissions = false;  // root may write anywhere
  };
  const std::string no_file = std::strerror(ENOENT);
  // Every case starts from the same folder: the previous text in both patch files, a hard and a
  // symbolic link to each input, a FIFO, an ordinary folder and a read-only folder.
  const std::vector<FaultCase> cases = {
      {"missing new table", with({"--new", "missing.csv"}), 4, 0,
       ErrorLineWith({"'missing.csv'", no_file}), PatchAfter::kUnchanged},
      {"folder as the old table", with({"--old", "folder"}), 4, 0,
       ErrorLineWith({"'folder'", std::strerror(EISDIR)}), PatchAfter::kUnchanged},
      {"FIFO without a writer as the new table", with({"--new", "fifo"}), 4, 0,
       Exactly("zureruz-cli: 'fifo' is not a regular file\n"), PatchAfter::kUnchanged},
      {"FIFO without a writer as the dictionary", with({"--dict", "fifo", "--quiet", ""}), 0, 0,
       dictionary_warning("fifo': not a regular file"), PatchAfter::kNamesUnknown},
      {"endless device as the old table", with({"--old", "/dev/zero"}), 4, 0,
       Exactly("zureruz-cli: '/dev/zero' is not a regular file\n"), PatchAfter::kUnchanged},
      {"endless device as the dictionary", with({"--dict", "/dev/zero", "--quiet", ""}), 0, 0,
       dictionary_warning("/dev/zero': not a regular file"), PatchAfter::kNamesUnknown},
      {"patch is the old table through a hard link", with({"--patch", "old_hard"}), 4, 0,
       same_file("old_hard", "old table", "old.csv"), PatchAfter::kUnchanged},
      {"patch is the old table through a symbolic link", with({"--patch", "old_link"}), 4, 0,
       same_file("old_link", "old table", "old.csv"), PatchAfter::kUnchanged},
      {"patch is the new table through a hard link", with({"--patch", "new_hard"}), 4, 0,
       same_file("new_hard", "new table", "new.csv"), PatchAfter::kUnchanged},
      {"patch is the new table through a symbolic link", with({"--patch", "new_link"}), 4, 0,
       same_file("new_link", "new table", "new.csv"), PatchAfter::kUnchanged},
      {"patch is the dictionary through a hard link", with({"--patch", "dict_hard"}), 4, 0,
       same_file("dict_hard", "dictionary", "spellcost.scp"), PatchAfter::kUnchanged},
      {"patch is the dictionary through a symbolic link", with({"--patch", "dict_link"}), 4, 0,
       same_file("dict_link", "dictionary", "spellcost.scp"), PatchAfter::kUnchanged},
      {"full device as the patch", with({"--patch", "/dev/full"}), 4, 0,
       ErrorLineWith({"'/dev/full'", std::strerror(ENOSPC)}), PatchAfter::kUnchanged},
      {"patch in a read-only folder",
       with({"--patch", "locked/spell_diff.txt"}),
       4,
       0,
       ErrorLineWith({"'locked/spell_diff.txt'", std::strerror(EACCES)}),
       PatchAfter::kUnchanged,
       "locked/spell_diff.txt",
       false,
       {},
       false,
       true},
      {"old table cut during the run", run, 4, 0,
       Exactly("zureruz-cli: the old table 'old.csv' changed while it was being read\n"),
       PatchAfter::kUnchanged, "spell_diff.txt", true,
       once_old_table_open([&](pid_t, const std::string& folder) {
         // The run is stopped while this cut happens, after it has opened the table and before it
         // has read far, so it meets a table shorter than the one it opened.
         ASSERT_EQ(truncate((folder + "/old.csv").c_str(), static_cast<off_t>(kCutTo)), 0);
       }),
       true},
      {"SIGTERM during the run", run, -1, SIGTERM, Exactly(""), PatchAfter::kUnchanged,
       "spell_diff.txt", true,
       once_old_table_open([](pid_t pid, const std::string&) { kill(pid, SIGTERM); })},
      {"two runs at once", run, 0, 0, Containing({"1500000 records compared"}),
       PatchAfter::kOneRunsPatch, "spell_diff.txt", true,
       [&](pid_t, const std::string& folder) {
         // While the first run goes on, a second run writes the same patch name from other.csv.
         // Both must succeed, and the patch must come whole from one of them.
         const RunResult other = RunBinary(folder, with({"--new", "other.csv"}));
         EXPECT_EQ(other.exit_status, 0) << other.err;
       }},
  };
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Root can write into the read-only folder, so this case would not fail as expected and is
    // skipped.
    if (test.needs_permissions && geteuid() == 0) continue;
    TempDir folder;
    const std::string old_bytes = test.large ? large_old : kOld;
    const std::string new_bytes = test.large ? large_new : kNew;
    folder.Write("old.csv", old_bytes);
    folder.Write("new.csv", new_bytes);
    folder.Write("spellcost.scp", kDictionary);
    folder.Write("spell_diff.txt", previous);
    if (test.large) folder.Write("other.csv", large_other);
    std::filesystem::create_directory(folder.File("folder"));
    std::filesystem::create_directory(folder.File("locked"));
    folder.Write("locked/spell_diff.txt", previous);
    // 0555 makes locked read-only. It is set back to 0755 at the end of each case.
    ASSERT_EQ(chmod(folder.File("locked").c_str(), 0555), 0);
    ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
    for (const char* input : {"old", "new", "dict"}) {
      const std::string target =
          input == std::string("dict") ? "spellcost.scp" : std::string(input) + ".csv";
      std::filesystem::create_hard_link(folder.File(target),
                                        folder.File(std::string(input) + "_hard"));
      std::filesystem::create_symlink(target, folder.File(std::string(input) + "_link"));
    }
    // Empty arguments are dropped, so with({"--quiet", ""}) ends up adding only the bare flag
    // --quiet.
    std::vector<std::string> arguments;
    for (const std::string& argument : test.arguments) {
      if (!argument.empty()) arguments.push_back(argument);
    }
    // Taken after every input, link, FIFO and folder exists, so the later comparison flags only
    // files the run itself left or removed.
    const std::set<std::string> names_before = Names(folder.path());

    // while_running also gets the folder, for the actions that touch its files.
    const RunResult result = RunBinary(folder.path(), arguments, [&](pid_t pid) {
      if (test.while_running) test.while_running(pid, folder.path());
    });
    SCOPED_TRACE(Describe(arguments, result));
    EXPECT_EQ(result.exit_status, test.exit_status);
    EXPECT_EQ(result.signal, test.signal);
    ExpectText(result.err, test.err, "stderr");
    const std::string patch = ReadFileBytes(folder.File(test.patch_name));
    switch (test.patch_after) {
      case PatchAfter::kUnchanged:
        EXPECT_EQ(patch, previous);
        break;
      case PatchAfter::kNamesUnknown:
        EXPECT_EQ(patch, patch_without_names);
        break;
      case PatchAfter::kOneRunsPatch: {
        // Each run's patch alone, for comparison.
        RunBinary(folder.path(), with({"--patch", "alone.txt"}));
        RunBinary(folder.path(), with({"--patch", "other_alone.txt", "--new", "other.csv"}));
        const std::string alone = ReadFileBytes(folder.File("alone.txt"));
        const std::string other_alone = ReadFileBytes(folder.File("other_alone.txt"));
        EXPECT_NE(alone, other_alone);
        EXPECT_TRUE(patch == alone || patch == other_alone) << "a mixed patch";
        // These comparison files are removed so the name check below sees the folder as it was
        // before the run.
        std::filesystem::remove(folder.File("alone.txt"));
        std::filesystem::remove(folder.File("other_alone.txt"));
        break;
      }
    }
    // The cut case expects the old table as the test left it: its first 1 MiB.
    EXPECT_EQ(ReadFileBytes(folder.File("old.csv")),
              test.old_table_cut ? old_bytes.substr(0, kCutTo) : old_bytes);
    EXPECT_EQ(ReadFileBytes(folder.File("new.csv")), new_bytes);
    EXPECT_EQ(ReadFileBytes(folder.File("spellcost.scp")), kDictionary);
    if (test.large) {
      EXPECT_EQ(ReadFileBytes(folder.File("other.csv")), large_other);
    }
    // A temporary file left by a stopped or failed run would show here as an extra name.
    EXPECT_EQ(Names(folder.path()), names_before) << "files were left or lost";
    EXPECT_EQ(ReadFileBytes(folder.File("locked/spell_diff.txt")), previous);
    // Restores write access to the locked folder once the case is done.
    chmod(folder.File("locked").c_str(), 0755);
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
  // The example tables have six records: three changed and one new.
  EXPECT_EQ(result.err, "zureruz-cli: 6 records compared, 3 changed, 1 new: standard output\n");
}

// The patch kPatch applied to kOld: column 2 of record 7 changed, record 11
// appended with the table's CR LF.
const std::string kApplied =
    MakeTable("Columns: 4", {"7,10,25,30", "8,1,2,3", "9,5,5,5", "11,16,-2,0"});
const std::string kPreviousOut = "the previous output\n";
// The ending of the message for a patch that lacks kClosing's last line.
const std::string kIncompleteSuccessLine =
    "is incomplete: it does not end with the line '; Patch generated successfuly'";

TEST(CliTest, AppliesPatches) {
  const std::string no_file = std::strerror(ENOENT);
  const std::string apply_hint = " (see zureruz-cli apply --help)\n";
  // The forced incomplete case still applies 7:2=25 and lists the missing end line as a skip. The
  // forced lacks case skips spell 12 but still applies 9:3=7.
  const std::vector<RunCase> cases = {
      {"to a file",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "applied.csv"},
       0,
       Exactly(""),
       Exactly("zureruz-cli: 1 spells changed, 1 appended: applied.csv\n"),
       "applied.csv",
       kApplied},
      {"to standard output, quiet",
       {"apply", "--table=old.csv", "--patch=patch.txt", "--out=-", "--quiet"},
       0,
       Exactly(kApplied),
       Exactly(""),
       "applied.csv",
       kPreviousOut},
      {"to standard output, with the summary",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "-"},
       0,
       Exactly(kApplied),
       Exactly("zureruz-cli: 1 spells changed, 1 appended: standard output\n"),
       "applied.csv",
       kPreviousOut},
      {"without --out",
       {"apply", "--table", "old.csv", "--patch", "patch.txt"},
       2,
       Exactly(""),
       Exactly("zureruz-cli: --out is required (the table is never changed in place; --out - "
               "writes to standard output)" +
               apply_hint),
       "old.csv",
       kOld},
      {"--out is the table",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "old.csv"},
       4,
       Exactly(""),
       Exactly("zureruz-cli: output file 'old.csv' is the same file as the old table "
               "'old.csv'\n"),
       "old.csv",
       kOld},
      {"--out is a link to the table",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "link.txt"},
       4,
       Exactly(""),
       Exactly("zureruz-cli: output file 'link.txt' is the same file as the old table "
               "'old.csv'\n"),
       "old.csv",
       kOld},
      {"--out is the patch",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "patch.txt"},
       4,
       Exactly(""),
       Exactly("zureruz-cli: output file 'patch.txt' is the same file as the patch "
               "'patch.txt'\n"),
       "patch.txt",
       kPatch},
      {"incomplete patch",
       {"apply", "--table", "old.csv", "--patch", "incomplete.txt", "--out", "applied.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: patch 'incomplete.txt' " + kIncompleteSuccessLine + "\n"),
       "applied.csv",
       kPreviousOut},
      {"incomplete patch, forced",
       {"apply", "--force", "--table", "old.csv", "--patch", "incomplete.txt", "--out",
        "applied.csv"},
       0,
       Exactly(""),
       Exactly("zureruz-cli: skipped: patch 'incomplete.txt' " + kIncompleteSuccessLine +
               "\nzureruz-cli: 1 spells changed, 0 appended, 1 skipped: applied.csv\n"),
       "applied.csv",
       MakeTable("Columns: 4", {"7,10,25,30", "8,1,2,3", "9,5,5,5"})},
      {"a spell the table lacks",
       {"apply", "--table", "old.csv", "--patch", "lacks.txt", "--out", "applied.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: patch 'lacks.txt', line 5: spell 12 is not in the old table "
               "'old.csv'\n"),
       "applied.csv",
       kPreviousOut},
      {"a spell the table lacks, forced and quiet: still listed",
       {"apply", "--table", "old.csv", "--patch", "lacks.txt", "--out", "applied.csv", "--force",
        "--quiet"},
       0,
       Exactly(""),
       Exactly("zureruz-cli: skipped: patch 'lacks.txt', line 5: spell 12 is not in the old "
               "table 'old.csv'\n"),
       "applied.csv",
       MakeTable("Columns: 4", {"7,10,20,30", "8,1,2,3", "9,5,5,7"})},
      {"a new spell the table has",
       {"apply", "--table", "old.csv", "--patch", "has.txt", "--out", "applied.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: patch 'has.txt', line 6: new spell 8 is already in the old table "
               "'old.csv'\n"),
       "applied.csv",
       kPreviousOut},
      {"a line no patch holds",
       {"apply", "--table", "old.csv", "--patch", "bad.txt", "--out", "applied.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: patch 'bad.txt', line 5: the value '2x' of column 2 is not a "
               "decimal integer within 32 bits: '7:2=2x'\n"),
       "applied.csv",
       kPreviousOut},
      {"bad data in the table",
       {"apply", "--table", "badid.csv", "--patch", "patch.txt", "--out", "applied.csv"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: old table 'badid.csv', line 8 (the id): 'x' is not a valid integer "
               "value\n"),
       "applied.csv",
       kPreviousOut},
      {"a line too short, to standard output: nothing written",
       {"apply", "--table", "short.csv", "--patch", "patch.txt", "--out", "-"},
       3,
       Exactly(""),
       Exactly("zureruz-cli: old table 'short.csv', line 7, value column 2 of spell 7: '' is not "
               "a valid integer value\n"),
       "applied.csv",
       kPreviousOut},
      {"--out on a full device",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "/dev/full"},
       4,
       Exactly(""),
       ErrorLineWith({"'/dev/full'", std::strerror(ENOSPC)}),
       "applied.csv",
       kPreviousOut},
      {"--out in a folder that does not exist",
       {"apply", "--table", "old.csv", "--patch", "patch.txt", "--out", "none/applied.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'none/applied.csv'", no_file}),
       "none/applied.csv",
       std::nullopt},
      {"missing table",
       {"apply", "--table", "missing.csv", "--patch", "patch.txt", "--out", "applied.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'missing.csv'", no_file}),
       "applied.csv",
       kPreviousOut},
      {"missing patch",
       {"apply", "--table", "old.csv", "--patch", "missing.txt", "--out", "applied.csv"},
       4,
       Exactly(""),
       ErrorLineWith({"'missing.txt'", no_file}),
       "applied.csv",
       kPreviousOut},
      {"apply's help",
       {"apply", "--help"},
       0,
       Containing({"\nUsage: zureruz-cli apply --table FILE --patch FILE --out FILE [--force] "
                   "[--quiet]\n",
                   "\nExit status:\n"}),
       Exactly(""),
       "applied.csv",
       kPreviousOut},
      {"the main help names apply",
       {"--help"},
       0,
       Containing({"  or:  zureruz-cli apply --table FILE --patch FILE --out FILE"}),
       Exactly(""),
       "applied.csv",
       kPreviousOut},
  };
  for (const RunCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir folder;
    folder.Write("old.csv", kOld);
    folder.Write("badid.csv", MakeTable("Columns: 4", {"7,10,20,30", "x,1,1,1"}));
    // short.csv holds one record with only one value column, so column 2 is read as ''. Writing to
    // "-" must then leave standard output empty.
    folder.Write("short.csv", MakeTable("Columns: 4", {"7,10"}));
    folder.Write("patch.txt", kPatch);
    folder.Write("incomplete.txt", kBanner + "; *** Fireball\r\n7:2=25\r\n");
    folder.Write("lacks.txt", kBanner + "; *** x\r\n12:1=1\r\n; *** y\r\n9:3=7\r\n" + kClosing);
    folder.Write("has.txt",
                 kBanner + "; *** x *** NEW SPELL\r\n; *** x\r\n8:1=1,2=2,3=3\r\n" + kClosing);
    folder.Write("bad.txt", kBanner + "; *** x\r\n7:2=2x\r\n" + kClosing);
    // applied.csv starts as kPreviousOut. Cases that fail, or that write to standard output, must
    // leave it byte for byte.
    folder.Write("applied.csv", kPreviousOut);
    std::filesystem::create_symlink("old.csv", folder.File("link.txt"));

    const RunResult result = RunBinary(folder.path(), test.arguments);
    SCOPED_TRACE(Describe(test.arguments, result));
    EXPECT_EQ(result.exit_status, test.exit_status);
    ExpectText(result.out, test.out, "stdout");
    ExpectText(result.err, test.err, "stderr");
    EXPECT_EQ(FileBytes(folder.File(test.patch_name)), test.patch) << test.patch_name;
    EXPECT_EQ(ReadFileBytes(folder.File("old.csv")), kOld);
    EXPECT_EQ(ReadFileBytes(folder.File("patch.txt")), kPatch);
  }
}

// `make demo` applies the example patch to the example old table: every
// record of the new table then has its values, so a patch from the applied
// table to the new one lists nothing.
TEST(CliTest, ExamplesRoundTrip) {
  TempDir folder;
  const std::string examples = ZURERUZ_EXAMPLES_DIR;
  // The applied table goes to a temporary folder, so the examples folder is never written.
  const std::string applied = folder.File("applied.csv");
  const std::vector<std::string> apply = {
      "apply", "--table", "old.csv", "--patch", "expected_patch.txt", "--out", applied};
  const RunResult applying = RunBinary(examples, apply);
  SCOPED_TRACE(Describe(apply, applying));
  ASSERT_EQ(applying.exit_status, 0);
  const std::vector<std::string> compare = {"--old",  applied,         "--new",   "new.csv",
                                            "--dict", "spellcost.scp", "--patch", "-"};
  const RunResult comparing = RunBinary(examples, compare);
  SCOPED_TRACE(Describe(compare, comparing));
  EXPECT_EQ(comparing.exit_status, 0);
  // Comparing the applied table with the new one must give a patch of only banner and closing,
  // which lists no record.
  EXPECT_EQ(comparing.out, kBanner + kClosing);
}

}  // namespace
