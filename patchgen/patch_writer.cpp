#include "patchgen/patch_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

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

bool PatchWriter::CreateTemporary(const std::string& near) {
  const size_t slash = near.rfind('/');
  const char* tmpdir = std::getenv("TMPDIR");
  std::vector<std::string> folders;
  if (!near.empty())
    folders.push_back(slash == std::string::npos ? "." : near.substr(0, slash + 1));
  folders.push_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  for (const std::string& folder : folders) {
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      owns_fd_ = true;
      temporary_ = true;
      path_ = folder;
      return true;
    }
  }
  return false;
}

void PatchWriter::AppendWritten(PatchWriter& other) {
  other.WriteAll(other.buffer_.get(), other.used_);
  other.used_ = 0;
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  // The system copies file to file when it can; reads and writes do the
  // rest, and report any error.
  loff_t offset = 0;
  while (::copy_file_range(other.fd_, &offset, fd_, nullptr, size_t{1} << 30, 0) > 0) {
  }
  for (;;) {
    const ssize_t got = ::pread(other.fd_, buffer_.get(), kCapacity, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemFileError("cannot read a temporary file in", other.path_, errno);
    if (got == 0) return;
    offset += got;
    WriteAll(buffer_.get(), static_cast<size_t>(got));
  }
}

void PatchWriter::AppendDecimal(int32_t value) {
  if (kCapacity - used_ >= 16) {  // straight into the buffer
    char* const at = buffer_.get() + used_;
    used_ += static_cast<size_t>(std::to_chars(at, at + 16, value).ptr - at);
    return;
  }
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
      throw SystemFileError(
          temporary_ ? "cannot write a temporary file in" : "cannot write patch file", path_,
          errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void PatchWriter::Flush() {
  WriteAll(buffer_.get(), used_);
  used_ = 0;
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
