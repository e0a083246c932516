// Measures what each speed trick of the engine gains on one pair of tables:
// runs the engine with the trick and in the plain form, in turns, each run in
// a process of its own, checks that both forms write the same patch, and
// prints the median wall times, the median and spread of the pairwise ratios
// plain / trick of wall and of processor time, and the peak memory. A control
// row runs the same form twice: its spread is the run-to-run noise that a
// trick's gain must beat.
//
// Usage: engine_tricks --old OLD --new NEW [--runs N] [--work DIR] [--only TEXT]
// (--only: the tricks whose name holds TEXT, and the control)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "patchgen/column_count.h"
#include "patchgen/old_table_index.h"
#include "patchgen/patch_format.h"
#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/table_file.h"
#include "patchgen/two_part_run.h"

namespace {

using namespace patchgen;

// One way of running the engine.
struct Form {
  uint64_t split_bytes = uint64_t{16} << 20;  // as PatchOptions has it
  size_t max_kept_bytes = OldTableIndex::kMaxKeptBytes;
  size_t max_samples = OldTableIndex::kMaxSamples;
  bool fetch_ahead = true;
};

// A trick: the engine as it runs, and the same without the trick.
struct Trick {
  const char* name;
  Form with;
  Form without;
};

std::vector<Trick> Tricks() {
  const Form usual;
  std::vector<Trick> tricks;
  tricks.push_back({"control (the same form twice)", usual, usual});
  Form one_part = usual;
  one_part.split_bytes = UINT64_MAX;
  tricks.push_back({"two parts at once", usual, one_part});
  Form no_fetch = usual;
  no_fetch.fetch_ahead = false;
  tricks.push_back({"fetching old lines ahead", usual, no_fetch});
  Form no_kept = usual;
  no_kept.max_kept_bytes = 0;
  tricks.push_back({"keeping the first read's ids", usual, no_kept});
  Form all_samples = usual;
  all_samples.max_samples = SIZE_MAX;
  tricks.push_back({"thinning out samples", usual, all_samples});
  return tricks;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "engine_tricks: %s\n", message.c_str());
  std::exit(2);
}

// What GeneratePatch does, with the tricks set by `form`.
void RunEngine(const Form& form, const std::string& old_path, const std::string& new_path,
               const std::string& patch_path) {
  TableFile old_table;
  TableFile new_table;
  old_table.OpenTable(old_path, "old table");
  new_table.OpenTable(new_path, "new table");
  PatchWriter patch;
  patch.Create(patch_path, {&old_table, &new_table});
  SpellNameDictionary dictionary("");
  SharedOldTableIndex index(form.max_kept_bytes, form.max_samples);
  MatchContext context{0, &dictionary, &index, form.fetch_ahead};
  const std::string_view old_count = ColumnCountText(old_table.ReadColumnCountLine());
  const std::string old_text(old_count);
  const std::string_view new_count = ColumnCountText(new_table.ReadColumnCountLine());
  context.column_count = ParseColumnCount(new_count);
  if (!SameColumnCountText(old_text, new_count)) Fail("the column counts differ");
  WriteOpeningLines(patch);
  RecordRunOptions run;
  run.split_bytes = form.split_bytes;
  run.temporary_near = patch_path;
  MatchCounts counts;
  RunRecords(&old_table, new_table, patch, context, run, counts);
  WriteClosingLines(patch);
  patch.Close();
}

struct Measure {
  double seconds;      // wall
  double cpu_seconds;  // user and system, of every thread
  double peak_mib;
};

// Runs the engine in a child process of its own, so that each run starts
// from nothing and its peak memory is its own.
Measure RunInChild(const Form& form, const std::string& old_path, const std::string& new_path,
                   const std::string& patch_path) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) Fail("cannot start a process");
  if (child == 0) {
    try {
      RunEngine(form, old_path, new_path, patch_path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "engine_tricks: %s\n", error.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Fail("a run failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return {elapsed.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
          static_cast<double>(usage.ru_maxrss) / 1024};
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Max(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

void MeasureTrick(const Trick& trick, int runs, const std::string& old_path,
                  const std::string& new_path, const std::string& work) {
  const std::string with_patch = work + "/with.txt";
  const std::string without_patch = work + "/without.txt";
  // Both forms write the same patch; these runs also warm the page cache.
  RunInChild(trick.with, old_path, new_path, with_patch);
  RunInChild(trick.without, old_path, new_path, without_patch);
  if (FileBytes(with_patch) != FileBytes(without_patch)) {
    Fail(std::string("the patches differ for ") + trick.name);
  }
  std::vector<double> with_seconds, without_seconds, ratios, cpu_ratios, with_peaks, without_peaks;
  for (int run = 0; run < runs; ++run) {
    // In turns, the form that starts changing from run to run.
    Measure with{};
    Measure without{};
    if (run % 2 == 0) {
      with = RunInChild(trick.with, old_path, new_path, with_patch);
      without = RunInChild(trick.without, old_path, new_path, without_patch);
    } else {
      without = RunInChild(trick.without, old_path, new_path, without_patch);
      with = RunInChild(trick.with, old_path, new_path, with_patch);
    }
    with_seconds.push_back(with.seconds);
    without_seconds.push_back(without.seconds);
    ratios.push_back(without.seconds / with.seconds);
    cpu_ratios.push_back(without.cpu_seconds / with.cpu_seconds);
    with_peaks.push_back(with.peak_mib);
    without_peaks.push_back(without.peak_mib);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(cpu_ratios.begin(), cpu_ratios.end());
  std::printf("%-34s %9.3f %9.3f %7.3f  %5.3f-%5.3f %7.3f  %5.3f-%5.3f %9.1f %9.1f\n", trick.name,
              Median(with_seconds), Median(without_seconds), Median(ratios), ratios.front(),
              ratios.back(), Median(cpu_ratios), cpu_ratios.front(), cpu_ratios.back(),
              Max(with_peaks), Max(without_peaks));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string old_path, new_path, work = "/tmp", only;
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) {
      Fail("usage: engine_tricks --old OLD --new NEW [--runs N] [--work DIR] [--only TEXT]");
    }
    const char* value = argv[++i];
    if (name == "--old") {
      old_path = value;
    } else if (name == "--new") {
      new_path = value;
    } else if (name == "--runs") {
      runs = std::max(1, std::atoi(value));
    } else if (name == "--work") {
      work = value;
    } else if (name == "--only") {
      only = value;
    } else {
      Fail("unknown option " + std::string(name));
    }
  }
  if (old_path.empty() || new_path.empty()) Fail("--old and --new are needed");
  std::printf("%-34s %9s %9s %7s  %11s %7s  %11s %9s %9s\n", "trick (median of runs in turns)",
              "with s", "plain s", "plain/with", "range", "cpu p/w", "range", "peak MiB",
              "plain MiB");
  const std::vector<Trick> tricks = Tricks();
  for (const Trick& trick : tricks) {
    if (&trick == &tricks.front() || std::string_view(trick.name).find(only) != std::string::npos) {
      MeasureTrick(trick, runs, old_path, new_path, work);
    }
  }
  return 0;
}
