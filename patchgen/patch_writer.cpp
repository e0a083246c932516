#include "patchgen/patch_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "patchgen/errors.h"

namespace patchgen {

PatchWriter::PatchWriter() : buffer_(std::make_unique<char[]>(kCapacity)) {}

PatchWriter::~PatchWriter() { DropReplacement(); }

namespace {

// `path` with its symbolic links followed to the name that is not one (which
// may not exist yet). Gives up, returning the last name reached, after as
// many links as the system follows.
std::string FollowLinks(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return path;
    target.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name in the folder of `target` that no file has yet, most likely: the
// target's name hidden behind a dot, with a random suffix.
std::string NewNameBeside(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  std::random_device random;
  const uint64_t mixed = (uint64_t{random()} << 32) ^ random() ^
                         (static_cast<uint64_t>(::getpid()) << 16) ^ counter.fetch_add(1);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx",
                static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
  const size_t slash = target.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // Cut so that the whole stays within the 255 bytes a name may have.
  return target.substr(0, name_start) + "." + target.substr(name_start, 200) + suffix;
}

}  // namespace

void PatchWriter::CheckNotAnInput(const struct stat& patch,
                                  const std::vector<const TableFile*>& tables,
                                  const std::string& dictionary) const {
  for (const TableFile* table : tables) {
    if (table != nullptr && patch.st_dev == table->device() && patch.st_ino == table->inode()) {
      throw FileError(path_, kind_ + " '" + path_ + "' is the same file as the " + table->role() +
                                 " '" + table->path() + "'");
    }
  }
  for (const OtherInput& input : other_inputs_) {
    if (patch.st_dev == input.device && patch.st_ino == input.inode) {
      throw FileError(path_, kind_ + " '" + path_ + "' is the same file as the " + input.role +
                                 " '" + input.path + "'");
    }
  }
  struct stat info;
  if (!dictionary.empty() && ::stat(dictionary.c_str(), &info) == 0 &&
      patch.st_dev == info.st_dev && patch.st_ino == info.st_ino) {
    throw FileError(
        path_, kind_ + " '" + path_ + "' is the same file as the dictionary '" + dictionary + "'");
  }
}

void PatchWriter::Create(const std::string& path, const std::vector<const TableFile*>& tables,
                         const std::string& dictionary) {
  path_ = path;
  if (path.empty()) throw FileError(path, "cannot create " + kind_ + ": no file name given");
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) throw SystemFileError("cannot create " + kind_, path, errno);
    CreateReplacement(FollowLinks(path), nullptr);
    return;
  }
  CheckNotAnInput(info, tables, dictionary);
  if (S_ISDIR(info.st_mode)) throw SystemFileError("cannot create " + kind_, path, EISDIR);
  if (S_ISREG(info.st_mode)) {
    // A file that the user may not write stays as it is, as when it was
    // written in place.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      throw SystemFileError("cannot create " + kind_, path, errno);
    }
    CreateReplacement(FollowLinks(path), &info);
    return;
  }
  // A device, a FIFO or a terminal is written in place, as it stands.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) throw SystemFileError("cannot create " + kind_, path, errno);
  owns_fd_ = true;
  direct_ = true;
  if (::fstat(fd_, &info) != 0) throw SystemFileError("cannot create " + kind_, path, errno);
  CheckNotAnInput(info, tables, dictionary);
}

void PatchWriter::CreateReplacement(const std::string& target, const struct stat* existing) {
  target_ = target;
  // Without a name, the new file vanishes by itself however the process
  // ends; file systems without unnamed files get a named one.
  fd_ = ::open(FolderOf(target).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      named_file_ = NewNameBeside(target);
      fd_ = ::open(named_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0) removal_ = std::make_unique<RemovalOnSignal>(named_file_);
  }
  if (fd_ < 0) {
    named_file_.clear();
    throw SystemFileError("cannot create " + kind_, path_, errno);
  }
  owns_fd_ = true;
  preallocate_ = true;
  if (existing != nullptr) {
    // The old file's permission bits, owner and group go on; a user may
    // not be able to give the owner, which is no reason to fail.
    ::fchmod(fd_, existing->st_mode & 07777);
    if (::fchown(fd_, existing->st_uid, existing->st_gid) == 0) {
      ::fchmod(fd_, existing->st_mode & 07777);
    }
  }
}

void PatchWriter::PutReplacementInPlace() {
  if (named_file_.empty()) {
    // An unnamed file is given a name of its own first: linking it straight
    // to the patch file's name cannot replace a file that exists.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = NewNameBeside(target_);
      // Through /proc; without it, directly, which needs a privilege.
      int result =
          ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      if (result != 0 && errno != EEXIST) {
        result = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      }
      if (result == 0) {
        // Only a name that is ours is removed on a signal.
        removal_ = std::make_unique<RemovalOnSignal>(name);
        named_file_ = name;
        break;
      }
      if (errno != EEXIST) throw SystemFileError("cannot write " + kind_, path_, errno);
    }
    if (named_file_.empty()) throw SystemFileError("cannot write " + kind_, path_, EEXIST);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw SystemFileError("cannot write " + kind_, path_, errno);
  if (::rename(named_file_.c_str(), target_.c_str()) != 0) {
    throw SystemFileError("cannot write " + kind_, path_, errno);
  }
  named_file_.clear();
  removal_.reset();
}

void PatchWriter::DropReplacement() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_file_.empty()) ::unlink(named_file_.c_str());
  named_file_.clear();
  removal_.reset();
}

void PatchWriter::Attach(int fd, const std::string& name,
                         const std::vector<const TableFile*>& tables,
                         const std::string& dictionary) {
  fd_ = fd;
  owns_fd_ = false;
  direct_ = true;
  path_ = name;
  struct stat info;
  if (::fstat(fd_, &info) != 0) throw SystemFileError("cannot create " + kind_, path_, errno);
  CheckNotAnInput(info, tables, dictionary);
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
      preallocate_ = true;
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
  Preallocate(written_ + other.written_);
  loff_t offset = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(other.fd_, &offset, fd_, nullptr, size_t{1} << 30, 0);
    if (copied <= 0) break;
    written_ += static_cast<uint64_t>(copied);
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
  if (capacity_ - used_ >= 16) {  // straight into the buffer
    char* const at = buffer_.get() + used_;
    used_ += static_cast<size_t>(std::to_chars(at, at + 16, value).ptr - at);
    return;
  }
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  Append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void PatchWriter::Grow(size_t bytes) {
  const size_t capacity = std::max(capacity_ * 2, used_ + bytes);
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(buffer.get(), buffer_.get(), used_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
}

char* PatchWriter::MakeRoom(size_t bytes) {
  if (bytes > kCapacity) return nullptr;
  if (in_memory_)
    Grow(bytes);
  else
    FlushForRoom(bytes);
  return buffer_.get() + used_;
}

void PatchWriter::FlushForRoom(size_t bytes) {
  size_t flushed = used_;
  if (direct_) {
    // Written in place, the text stops at a line end should a later write
    // fail; the last line's start waits in the buffer.
    const void* last = memrchr(buffer_.get(), '\n', used_);
    if (last != nullptr)
      flushed = static_cast<size_t>(static_cast<const char*>(last) - buffer_.get()) + 1;
  }
  WriteAll(buffer_.get(), flushed);
  std::memmove(buffer_.get(), buffer_.get() + flushed, used_ - flushed);
  used_ -= flushed;
  if (bytes > kCapacity - used_) {
    WriteAll(buffer_.get(), used_);
    used_ = 0;
  }
}

void PatchWriter::FlushAndAppend(std::string_view text) {
  if (!in_memory_ && !direct_ && text.size() >= kUnbufferedBytes) return WriteBufferAnd(text);
  if (text.size() > capacity_ - used_) {
    if (in_memory_)
      Grow(text.size());
    else
      FlushForRoom(text.size());
  }
  if (text.size() > capacity_ - used_) {
    WriteAll(text.data(), text.size());  // longer than the buffer, which is empty
    return;
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void PatchWriter::Preallocate(uint64_t end) {
  if (!preallocate_ || end <= allocated_) return;
  const uint64_t allocated = std::max(end, allocated_ + kPreallocationBytes);
  // Past the file's end, leaving its size as it is. A file system that
  // cannot, or a full disk, is left to the writes.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated_),
                  static_cast<off_t>(allocated - allocated_)) != 0) {
    preallocate_ = false;
    return;
  }
  allocated_ = allocated;
}

void PatchWriter::WriteAll(const char* data, size_t size) {
  Preallocate(written_ + size);
  const char* const start = data;
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (direct_ && data != start) CutToLineEnd(start, data);
      ThrowWriteError(error);
    }
    data += written;
    size -= static_cast<size_t>(written);
    written_ += static_cast<uint64_t>(written);
  }
}

void PatchWriter::ThrowWriteError(int error) const {
  throw SystemFileError(temporary_ ? "cannot write a temporary file in" : "cannot write " + kind_,
                        path_, error);
}

void PatchWriter::WriteBufferAnd(std::string_view text) {
  Preallocate(written_ + used_ + text.size());
  iovec pieces[2] = {{buffer_.get(), used_}, {const_cast<char*>(text.data()), text.size()}};
  iovec* piece = pieces[0].iov_len > 0 ? pieces : pieces + 1;
  iovec* const end = pieces + 2;
  while (piece != end) {
    const ssize_t written = ::writev(fd_, piece, static_cast<int>(end - piece));
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowWriteError(errno);
    }
    written_ += static_cast<uint64_t>(written);
    auto left = static_cast<size_t>(written);
    while (piece != end && left >= piece->iov_len) left -= (piece++)->iov_len;
    if (piece != end) {
      piece->iov_base = static_cast<char*>(piece->iov_base) + left;
      piece->iov_len -= left;
    }
  }
  used_ = 0;
}

void PatchWriter::StartOver() {
  used_ = 0;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) ThrowWriteError(errno);
  written_ = 0;
  allocated_ = 0;
}

void PatchWriter::Flush() {
  if (in_memory_) return;
  WriteAll(buffer_.get(), used_);
  used_ = 0;
}

void PatchWriter::CutToLineEnd(const char* start, const char* end) {
  // [start, end) was written after a line end and the write after it failed:
  // a file loses the start of the line that was cut. Other sinks keep it.
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const void* newline = memrchr(start, '\n', static_cast<size_t>(end - start));
  const char* const line_start = newline ? static_cast<const char*>(newline) + 1 : start;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return;
  if (::ftruncate(fd_, position - (end - line_start)) == 0) {
    ::lseek(fd_, position - (end - line_start), SEEK_SET);
  }
}

void PatchWriter::Close() {
  if (fd_ < 0 || in_memory_) return;
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  // Blocks allocated past the end are given back.
  if (allocated_ > written_) ::ftruncate(fd_, static_cast<off_t>(written_));
  if (!target_.empty()) {
    PutReplacementInPlace();
    return;
  }
  if (owns_fd_) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw SystemFileError("cannot write " + kind_, path_, errno);
  }
  fd_ = -1;
}

}  // namespace patchgen
