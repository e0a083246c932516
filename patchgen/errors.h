#ifndef ZURERUZ_PATCHGEN_ERRORS_H_
#define ZURERUZ_PATCHGEN_ERRORS_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace patchgen {

// Bad data in a table: a field or column count that is not a valid integer
// literal. what() is "'<text>' is not a valid integer value", with the exact
// bytes that were converted.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A file that cannot be opened, read, created or written, or a patch file that
// is one of the tables. what() is a one-line message that names the file.
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, const std::string& message);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The system's text for an errno value, e.g. "No such file or directory".
// Safe to call from several threads at once.
std::string ErrorText(int error_number);

// "<what> '<path>': <ErrorText(error_number)>", e.g.
// "cannot open old table 'a.csv': No such file or directory".
FileError SystemFileError(const std::string& what, const std::string& path, int error_number);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ERRORS_H_
