#include "patchgen/errors.h"

#include <cstring>

namespace patchgen {

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value"), text_(text) {}

FileError::FileError(std::string path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)) {}

FileError SystemFileError(const std::string& what, const std::string& path, int error_number) {
  return FileError(path, what + " '" + path + "': " + std::strerror(error_number));
}

}  // namespace patchgen
