/*
 * Builds the what() text for the error types declared in errors.h, once, in their constructors;
 * the two-argument ConversionError delegates to the one-argument form before it stores the
 * location. ErrorText gets system text for an errno value through strerror_r in either of its two
 * forms, and SystemFileError joins that text with an action and a path into a FileError.
 */
#include "patchgen/errors.h"

#include <string.h>

#include <string>

namespace patchgen {

namespace {

// Reserving 32 extra bytes covers the two quotes and the 30-byte suffix. Example: "12x" gives
// "'12x' is not a valid integer value".
std::string ConversionMessage(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message.append(text);
  message += "' is not a valid integer value";
  return message;
}

}  // namespace

// The message is built a second time for message_, which keeps any bytes after a NUL in the text.
ConversionError::ConversionError(std::string_view text)
    : std::runtime_error(ConversionMessage(text)), text_(text), message_(ConversionMessage(text)) {}

ConversionError::ConversionError(std::string_view text, TableLocation location)
    : ConversionError(text) {
  location_ = std::move(location);
}

FileError::FileError(std::string path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)) {}

namespace {

std::string PatchFormatMessage(const std::string& path, uint64_t line, std::string_view problem,
                               std::string_view line_text) {
  std::string message = "patch '" + path + "', line " + std::to_string(line) + ": ";
  message.append(problem);
  message += ": '";
  // Example: a 150-byte line keeps its first 100 bytes, then "...".
  if (line_text.size() > PatchFormatError::kMaxQuotedBytes) {
    message.append(line_text.substr(0, PatchFormatError::kMaxQuotedBytes));
    message += "...";
  } else {
    message.append(line_text);
  }
  message += '\'';
  return message;
}

}  // namespace

PatchFormatError::PatchFormatError(std::string path, uint64_t line, std::string_view problem,
                                   std::string_view line_text)
    : std::runtime_error(PatchFormatMessage(path, line, problem, line_text)),
      path_(std::move(path)),
      line_(line) {}

namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may not
// be in the buffer), the POSIX one fills the buffer and returns 0 or an error.
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  const char* text = TextOf(strerror_r(error_number, buffer, sizeof buffer), buffer);
  // A failed lookup or empty text gives, for example, "error 9999".
  if (text == nullptr || *text == '\0') return "error " + std::to_string(error_number);
  return text;
}

FileError SystemFileError(const std::string& what, const std::string& path, int error_number) {
  return FileError(path, what + " '" + path + "': " + ErrorText(error_number));
}

}  // namespace patchgen
