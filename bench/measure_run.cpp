// Runs a command and reports what it took: wall time, processor time, the
// peak resident size and the peak of private memory.
//
// The peak resident size (getrusage's maxrss) counts the pages of mapped
// input files, which are the system's file cache. Private memory is the
// anonymous pages alone: RssAnon of /proc/PID/status, sampled about every
// millisecond while the command runs, so a peak shorter than that can be
// missed.
//
// Usage: measure_run REPORT_FILE COMMAND [ARGS...]
// The command keeps this program's standard streams. REPORT_FILE receives one
// line: "<wall ns> <user ns> <system ns> <peak resident KiB> <peak private KiB>
// <exit status>" (the status is 128 + the signal for a command ended by one).
// Exits with 2 when the command cannot be started.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t Nanoseconds(const timeval& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_usec * 1000; }

int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanoseconds(now);
}

// The value in KiB of the line "<key> <number> kB" in /proc/PID/status, or -1.
long StatusKib(const char* status, const char* key) {
  const char* line = std::strstr(status, key);
  if (line == nullptr) return -1;
  return std::strtol(line + std::strlen(key), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: measure_run REPORT_FILE COMMAND [ARGS...]\n");
    return 2;
  }
  const int64_t start = Now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "measure_run: cannot fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure_run: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }

  const std::string status_path = "/proc/" + std::to_string(child) + "/status";
  const int status_fd = open(status_path.c_str(), O_RDONLY | O_CLOEXEC);
  long peak_private = 0;
  int wait_status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &wait_status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      std::fprintf(stderr, "measure_run: wait: %s\n", std::strerror(errno));
      return 2;
    }
    if (status_fd >= 0) {
      char status[4096];
      const ssize_t got = pread(status_fd, status, sizeof status - 1, 0);
      if (got > 0) {
        status[got] = '\0';
        const long anonymous = StatusKib(status, "RssAnon:");
        if (anonymous > peak_private) peak_private = anonymous;
      }
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  const int64_t wall = Now() - start;
  const int exit_status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "measure_run: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  std::fprintf(report, "%lld %lld %lld %ld %ld %d\n", static_cast<long long>(wall),
               static_cast<long long>(Nanoseconds(usage.ru_utime)),
               static_cast<long long>(Nanoseconds(usage.ru_stime)), usage.ru_maxrss, peak_private,
               exit_status);
  std::fclose(report);
  return 0;
}
