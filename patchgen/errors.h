#ifndef ZURERUZ_PATCHGEN_ERRORS_H_
#define ZURERUZ_PATCHGEN_ERRORS_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "patchgen/table_location.h"

namespace patchgen {

// Bad data in a table: a field or column count that is not a valid integer
// literal. message() is "'<text>' is not a valid integer value", with the
// exact bytes that were converted; what() is the same up to a first NUL.
// location() says where the text stands once the reader has worked it out.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(std::string_view text);
  ConversionError(std::string_view text, TableLocation location);

  const std::string& text() const { return text_; }
  const std::string& message() const { return message_; }
  const std::optional<TableLocation>& location() const { return location_; }
  void set_location(TableLocation location) { location_ = std::move(location); }

 private:
  std::string text_;
  std::string message_;
  std::optional<TableLocation> location_;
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

// A patch file that does not hold what Zureruz writes. what() is
// "patch '<path>', line <line>: <problem>: '<the line>'", the line cut to
// kMaxQuotedBytes bytes and "..." when longer.
class PatchFormatError : public std::runtime_error {
 public:
  static constexpr size_t kMaxQuotedBytes = 100;
  PatchFormatError(std::string path, uint64_t line, std::string_view problem,
                   std::string_view line_text);
  const std::string& path() const { return path_; }
  uint64_t line() const { return line_; }

 private:
  std::string path_;
  uint64_t line_;
};

// A patch that cannot be applied to a table as it stands: a record the table
// lacks, a new record it has, a patch without its success line. what() names
// the patch (and its line) and the table.
class ApplyError : public std::runtime_error {
 public:
  explicit ApplyError(const std::string& message) : std::runtime_error(message) {}
};

// The system's text for an errno value, e.g. "No such file or directory".
// Safe to call from several threads at once.
std::string ErrorText(int error_number);

// "<what> '<path>': <ErrorText(error_number)>", e.g.
// "cannot open old table 'a.csv': No such file or directory".
FileError SystemFileError(const std::string& what, const std::string& path, int error_number);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_ERRORS_H_
