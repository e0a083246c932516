#include "patchgen/removal_on_signal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

// Each case runs in a child process, which raises `signal_number` with the
// file registered (or no longer registered): the file must be gone or kept,
// and the child must end as the signal's previous action says.
TEST(RemovalOnSignalTest, RemovesTheFileThenLetsTheSignalDoWhatItDid) {
  struct Case {
    const char* name;
    int signal_number;
    bool ignored_before;  // the signal was ignored before the object was made
    bool released;        // the object is gone before the signal
    bool file_kept;
    int died_of;  // 0: the child went on and exited normally
  };
  const std::vector<Case> cases = {
      {"SIGINT", SIGINT, false, false, false, SIGINT},
      {"SIGTERM", SIGTERM, false, false, false, SIGTERM},
      {"SIGHUP", SIGHUP, false, false, false, SIGHUP},
      {"an ignored SIGHUP stays ignored", SIGHUP, true, false, true, 0},
      {"after the object is gone", SIGTERM, false, true, true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write(".patch.txt.0123", "partial");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.ignored_before) std::signal(c.signal_number, SIG_IGN);
      {
        RemovalOnSignal removal(path);
        if (!c.released) std::raise(c.signal_number);
      }
      if (c.released) std::raise(c.signal_number);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.died_of == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.died_of) << status;
    }
    EXPECT_EQ(std::filesystem::exists(path), c.file_kept);
  }
}

}  // namespace
}  // namespace patchgen
