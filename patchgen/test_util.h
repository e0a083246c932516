#ifndef ZURERUZ_PATCHGEN_TEST_UTIL_H_
#define ZURERUZ_PATCHGEN_TEST_UTIL_H_

#include <sys/resource.h>

#include <functional>
#include <string>
#include <string_view>

#include "patchgen/patch_writer.h"
#include "patchgen/record_matcher.h"

namespace patchgen::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // Writes `bytes` to File(name) and returns that path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole file's bytes; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// A table: the six preamble lines (line 2 "<column_count>") and `records`,
// each followed by CR LF.
std::string MakeTable(std::string_view column_count,
                      std::initializer_list<std::string_view> records);

// 300 records of four columns whose lines differ in length and form: values
// that are copied as text, ones that are converted ($10, 007, +5, ten
// digits past the 32-bit range) and a few lines ended by LF alone.
std::string MixedRecords();

// Opens the table at `path` for a run: its column-count line read, then
// its records read through windows of 64 bytes of a map, so that even a
// small table is read window after window.
void OpenTableForRun(TableFile& table, const std::string& path, const std::string& role);

// Runs `run`, which writes records to `patch` and returns their counts,
// then closes the patch (the lines written before an error stay) and
// returns the text of the file at `patch_path`, "|" and how the run ended:
// "<records> <changed> <added>", or the message of the ConversionError that
// `run` threw and where it stands.
std::string RunOutcome(PatchWriter& patch, const std::string& patch_path,
                       const std::function<MatchCounts()>& run);

// While it lives, writes that would make a file larger than `bytes` fail
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }

 private:
  void (*previous_handler_)(int);
  struct rlimit saved_ {};
  bool set_ = false;
};

}  // namespace patchgen::testing

#endif  // ZURERUZ_PATCHGEN_TEST_UTIL_H_
