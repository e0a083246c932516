#include "patchgen/errors.h"

#include <cstring>

namespace patchgen {

namespace {

std::string ConversionMessage(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message.append(text);
  message += "' is not a valid integer value";
  return message;
}

}  // namespace

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error(ConversionMessage(text)), text_(text), message_(ConversionMessage(text)) {}

ConversionError::ConversionError(std::string_view text, TableLocation location)
    : ConversionError(text) {
  location_ = std::move(location);
}

FileError::FileError(std::string path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)) {}

FileError SystemFileError(const std::string& what, const std::string& path, int error_number) {
  return FileError(path, what + " '" + path + "': " + std::strerror(error_number));
}

}  // namespace patchgen
