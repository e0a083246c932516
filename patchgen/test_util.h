#ifndef ZURERUZ_PATCHGEN_TEST_UTIL_H_
#define ZURERUZ_PATCHGEN_TEST_UTIL_H_

#include <sys/resource.h>

#include <string>
#include <string_view>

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
