#include "patchgen/patch_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "patchgen/errors.h"

namespace patchgen {

PatchWriter::PatchWriter() : buffer_(std::make_unique<char[]>(kCapacity)) {}

PatchWriter::~PatchWriter() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void PatchWriter::CheckNotATable(const std::vector<const TableFile*>& tables) {
  struct stat info;
  if (::fstat(fd_, &info) != 0) throw SystemFileError("cannot create patch file", path_, errno);
  for (const TableFile* table : tables) {
    if (table != nullptr && info.st_dev == table->device() && info.st_ino == table->inode()) {
      throw FileError(path_, "patch file '" + path_ + "' is the same file as the " + table->role() +
                                 " '" + table->path() + "'");
    }
  }
}

void PatchWriter::Create(const std::string& path, const std::vector<const TableFile*>& tables) {
  path_ = path;
  if (path.empty()) throw FileError(path, "cannot create patch file: no file name given");
  // Opened without O_TRUNC: nothing is emptied before the same-file check.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw SystemFileError("cannot create patch file", path, errno);
  owns_fd_ = true;
  CheckNotATable(tables);
  struct stat info;
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd_, 0) != 0) {
    throw SystemFileError("cannot create patch file", path, errno);
  }
}

void PatchWriter::Attach(int fd, const std::string& name,
                         const std::vector<const TableFile*>& tables) {
  fd_ = fd;
  owns_fd_ = false;
  path_ = name;
  CheckNotATable(tables);
}

void PatchWriter::AppendDecimal(int32_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  Append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void PatchWriter::FlushAndAppend(std::string_view text) {
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  if (text.size() >= kCapacity) {
    WriteAll(text.data(), text.size());
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

void PatchWriter::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SystemFileError("cannot write patch file", path_, errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void PatchWriter::Close() {
  if (fd_ < 0) return;
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  if (owns_fd_) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw SystemFileError("cannot write patch file", path_, errno);
  }
  fd_ = -1;
}

}  // namespace patchgen
