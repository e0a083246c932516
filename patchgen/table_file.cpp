#include "patchgen/table_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "patchgen/errors.h"
#include "patchgen/guarded_copy.h"

namespace patchgen {
namespace {

constexpr size_t kBufferSize = size_t{256} << 10;
// The first read after a jump is small: a jump lands on one line and usually
// jumps again soon after.
constexpr size_t kFirstReadAfterSeek = size_t{1} << 10;
constexpr char kEndOfFileMark = 0x1A;

// Reading in place from the map, and why it is safe when the file is cut
// while it is read. A read of a page of a MAP_SHARED map past the file's new
// end raises SIGBUS. GuardMap's handler maps a page of zeros over it, sets
// stream_changed_ and lets the read go on, so whatever code is parsing the
// window sees zeros instead of dying. Zeros are never trusted:
// - every window advance (Refill) first calls CheckUnchanged, so no line is
//   taken from a later window, nor the file's end reached, once an earlier
//   window met a vanished page;
// - a cut inside a page raises no SIGBUS (the rest of that page reads as
//   zeros), so CheckUnchanged also compares the file's size with its size at
//   opening;
// - the reader that streams (GeneratePatch) calls CheckUnchanged before it
//   lets a conversion error out and before it writes the success line, the
//   two ends of a run that may follow bytes of the current window without a
//   window advance.
// The flag is set before the faulting read is retried, and the checks run on
// the reading thread after it, so a check never misses a fault that came
// before it. The last kReadPadding bytes of the file are always read with
// pread, so that reading kReadPadding bytes past a window stays inside the
// file and never faults on a file that is whole.
size_t PageSize() {
  static const size_t page_size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page_size;
}

// Appends a piece of a line's text to `out`, dropping every CR. Returns false
// once the piece holds 0x1A, which ends the text.
bool AppendText(std::string& out, const char* first, const char* last) {
  const char* mark = static_cast<const char*>(
      std::memchr(first, kEndOfFileMark, static_cast<size_t>(last - first)));
  const char* text_end = mark ? mark : last;
  for (const char* p = first; p != text_end;) {
    const char* cr =
        static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(text_end - p)));
    const char* piece_end = cr ? cr : text_end;
    out.append(p, piece_end);
    p = cr ? cr + 1 : text_end;
  }
  return mark == nullptr;
}

}  // namespace

TableFile::TableFile() = default;

TableFile::~TableFile() { CloseTable(); }

void TableFile::OpenTable(const std::string& path, const std::string& role) {
  CloseTable();
  path_ = path;
  role_ = role;
  if (path.empty()) throw FileError(path, "cannot open " + role + ": no file name given");
  // Opened without blocking, so that a FIFO without a writer cannot hang the
  // run; only a regular file is read, since a device or a FIFO may never end.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw SystemFileError("cannot open " + role, path, errno);
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    int error = errno;
    CloseTable();
    throw SystemFileError("cannot open " + role, path, error);
  }
  if (S_ISDIR(info.st_mode)) {
    CloseTable();
    throw SystemFileError("cannot open " + role, path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    CloseTable();
    throw FileError(path, "'" + path + "' is not a regular file");
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    CloseTable();
    throw SystemFileError("cannot open " + role, path, error);
  }
  size_ = static_cast<uint64_t>(info.st_size);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  StartReading();
  ended_ = false;
  records_offset_ = 0;
}

void TableFile::StreamFromMap(size_t window_bytes) {
  stream_window_ = std::max(window_bytes, kReadPadding);
  if (!stream_changed_) stream_changed_ = std::make_shared<std::atomic<bool>>(false);
}

TableFile::StreamMap::~StreamMap() {
  UnguardMap(guard);
  if (data != nullptr) ::munmap(data, size);
}

bool TableFile::ReadWindow() {
  const uint64_t stream_end = size_ > kReadPadding ? size_ - kReadPadding : 0;
  if (buffer_offset_ >= stream_end) return false;
  if (!stream_) {
    if (stream_tried_) return false;
    stream_tried_ = true;
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return false;  // reads go on with pread
    auto stream = std::make_unique<StreamMap>();
    stream->data = static_cast<char*>(map);
    stream->size = size_;
    stream->guard = GuardMap(stream->data, size_, stream_changed_.get());
    if (stream->guard < 0) return false;  // unguarded: never read in place
    ::madvise(map, size_, MADV_SEQUENTIAL);
    stream_ = std::move(stream);
  }
  CheckUnchanged();
  // Every page outside the new window and a margin around it is given
  // back, so that the resident size stays bounded whichever way the reading
  // went: pages beyond a window's edges were seen mapped too (runs of up to
  // 128 pages, as when the page cache maps a large folio at once), and
  // giving back only the last window left 128 MiB of a 550 MB table
  // resident. Ranges with nothing mapped cost little.
  constexpr uint64_t kMargin = uint64_t{2} << 20;
  const uint64_t page_mask = ~uint64_t{PageSize() - 1};
  const uint64_t keep_from = buffer_offset_ > kMargin ? (buffer_offset_ - kMargin) & page_mask : 0;
  const uint64_t keep_to =
      (std::min<uint64_t>(size_, buffer_offset_ + stream_window_ + kMargin) + PageSize() - 1) &
      page_mask;
  if (keep_from > 0) ::madvise(stream_->data, keep_from, MADV_DONTNEED);
  if (keep_to < size_) ::madvise(stream_->data + keep_to, size_ - keep_to, MADV_DONTNEED);
  // Mapping and giving back pages cost per page, not per call: giving back
  // only the range passed since the last window, or nothing at all (the
  // pages are then unmapped at exit), changed no run beyond noise, and
  // mapping each window at once with MADV_POPULATE_READ (1.16x processor
  // time of reading) or MADV_WILLNEED ahead of it (1.10x) cost more than
  // the page faults they replace.
  data_ = stream_->data + buffer_offset_;
  end_ = static_cast<size_t>(std::min<uint64_t>(stream_window_, stream_end - buffer_offset_));
  return true;
}

void TableFile::CheckUnchanged() const {
  if (!stream_changed_) return;
  if (stream_changed_->load(std::memory_order_relaxed)) ThrowChanged();
  struct stat info;
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && static_cast<uint64_t>(info.st_size) < size_) {
    ThrowChanged();
  }
}

void TableFile::StartReading() {
  // Zeroed, with room for reads past the data (see kReadPadding).
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize + 2 * kReadPadding);
  data_ = buffer_.get();
  begin_ = end_ = 0;
  buffer_offset_ = 0;
  next_read_size_ = kBufferSize;
}

void TableFile::OpenDuplicate(const TableFile& other) {
  CloseTable();
  path_ = other.path_;
  role_ = other.role_;
  fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw SystemFileError("cannot open " + role_, path_, errno);
  size_ = other.size_;
  device_ = other.device_;
  inode_ = other.inode_;
  StartReading();
  ended_ = other.ended_;
  records_offset_ = other.records_offset_;
  stream_window_ = other.stream_window_;
  stream_changed_ = other.stream_changed_;
  // One map of the file serves both, so that its pages are mapped once.
  if (!other.map_) other.map_ = std::make_shared<SharedMap>();
  map_ = other.map_;
  Seek(records_offset_, kBufferSize);
}

size_t TableFile::ReadBytesAt(uint64_t offset, char* out, size_t size) const {
  size_t got = 0;
  while (got < size) {
    const ssize_t read = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) throw SystemFileError("cannot read " + role_, path_, errno);
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  // Fewer bytes than the file held when it was opened: it was cut meanwhile.
  if (got < size && offset + got < size_) ThrowChanged();
  return got;
}

void TableFile::CloseTable() {
  mapped_ = nullptr;
  mapped_size_ = 0;
  jumps_in_place_ = false;
  map_.reset();
  stream_.reset();
  stream_tried_ = false;
  stream_window_ = 0;
  stream_changed_.reset();
  data_ = buffer_.get();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TableFile::SharedMap::~SharedMap() {
  UnguardMap(guard);
  if (data != nullptr) ::munmap(data, size);
}

void TableFile::MapForJumps() {
  if (mapped_ != nullptr || size_ == 0) return;
  if (!map_) map_ = std::make_shared<SharedMap>();
  std::lock_guard<std::mutex> lock(map_->mutex);
  if (!map_->tried) {
    map_->tried = true;
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return;  // reads go on with pread
    ::madvise(map, size_, MADV_RANDOM);
    map_->data = static_cast<char*>(map);
    map_->size = size_;
    // Guarded as the stream map is, with the flag that CheckUnchanged reads,
    // jumped-to lines are read in place instead of being copied.
    if (stream_changed_) {
      map_->guard = GuardMap(map_->data, size_, stream_changed_.get());
      if (map_->guard >= 0) map_->changed = stream_changed_;
    }
  }
  mapped_ = map_->data;
  mapped_size_ = map_->data != nullptr ? map_->size : 0;
  jumps_in_place_ = map_->guard >= 0 && map_->changed == stream_changed_;
}

bool TableFile::Refill() {
  // Bytes before begin_ are never needed again: start the buffer afresh.
  buffer_offset_ += end_;
  begin_ = end_ = 0;
  data_ = buffer_.get();
  // A vanished page met in place ends the reading here (cheap: one load).
  if (stream_changed_ && stream_changed_->load(std::memory_order_relaxed)) ThrowChanged();
  // The first read after a jump comes from the map, saving a system call;
  // runs of reading go through pread, which maps no pages into the process.
  if (after_seek_ && buffer_offset_ < mapped_size_) {
    after_seek_ = false;
    end_ = static_cast<size_t>(std::min<uint64_t>(next_read_size_, mapped_size_ - buffer_offset_));
    if (!GuardedCopy(buffer_.get(), mapped_ + buffer_offset_, end_)) ThrowChanged();
    next_read_size_ = std::min(next_read_size_ * 4, kBufferSize);
    return true;
  }
  // Runs of reading come straight from the map when the caller asked for it.
  // Gain: 0.81x processor time, 0.84x wall (1M records x 150 values, in order).
  if (stream_window_ != 0 && next_read_size_ == kBufferSize && ReadWindow()) return true;
  for (;;) {
    ssize_t got = ::pread(fd_, buffer_.get(), next_read_size_, static_cast<off_t>(buffer_offset_));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemFileError("cannot read " + role_, path_, errno);
    }
    end_ = static_cast<size_t>(got);
    next_read_size_ = std::min(next_read_size_ * 4, kBufferSize);
    // An end before the size seen at opening is a file cut meanwhile, not
    // the table's end: reading on would list the rest of it as missing.
    if (got == 0 && buffer_offset_ < size_) ThrowChanged();
    return got > 0;
  }
}

void TableFile::ThrowChanged() const {
  throw FileError(path_, "the " + role_ + " '" + path_ + "' changed while it was being read");
}

void TableFile::ReadExactly(size_t size) {
  data_ = buffer_.get();
  if (buffer_offset_ + size <= mapped_size_) {
    if (!GuardedCopy(buffer_.get(), mapped_ + buffer_offset_, size)) ThrowChanged();
    end_ = size;
    return;
  }
  end_ = ReadBytesAt(buffer_offset_, buffer_.get(), size);
  if (end_ < size) ThrowChanged();
}

bool TableFile::LoadLineAt(uint64_t offset, uint64_t length) {
  if (ended_ || length == 0 || length > kBufferSize) return false;
  buffer_offset_ = offset;
  begin_ = 0;
  if (jumps_in_place_ && offset + length + kReadPadding <= mapped_size_) {
    // In place, the bytes after the line up to kReadPadding being the file's:
    // 0.94x the instructions at 0.9M shuffled one-column records.
    data_ = mapped_ + offset;
    end_ = static_cast<size_t>(length);
  } else {
    ReadExactly(static_cast<size_t>(length));
  }
  // A read that follows is a candidate turning out to match: keep it small.
  after_seek_ = true;
  next_read_size_ = kFirstReadAfterSeek;
  return true;
}

std::string_view TableFile::ReadLineAt(uint64_t offset, uint64_t length) {
  if (!LoadLineAt(offset, length)) {
    Seek(offset, length);
    return ReadTableLine();
  }
  std::string_view line = ReadTableLine();
  if (Position() != offset + length) ThrowChanged();
  return line;
}

bool TableFile::AtEnd() {
  if (ended_) return true;
  if (begin_ == end_ && !Refill()) return true;
  return data_[begin_] == kEndOfFileMark;
}

void TableFile::SkipLine() {
  while (!ended_) {
    if (begin_ == end_ && !Refill()) return;
    const char* first = data_ + begin_;
    const size_t available = end_ - begin_;
    const char* newline = static_cast<const char*>(std::memchr(first, '\n', available));
    const size_t length = newline ? static_cast<size_t>(newline - first) : available;
    if (std::memchr(first, kEndOfFileMark, length)) {
      ended_ = true;
      return;
    }
    begin_ += newline ? length + 1 : length;
    if (newline) return;
  }
}

std::string_view TableFile::ReadColumnCountLine() {
  SkipLine();
  // The text is copied: skipping lines 3 to 6 may refill the buffer.
  std::string column_count_line(ReadLineSlow());
  column_count_line.append(kReadPadding, '\0');
  for (int line = 3; line <= 6; ++line) SkipLine();
  records_offset_ = Position();
  scratch_ = std::move(column_count_line);
  return {scratch_.data(), scratch_.size() - kReadPadding};
}

void TableFile::Rewind() { Seek(records_offset_, kFirstReadAfterSeek); }

void TableFile::Seek(uint64_t offset, uint64_t expected_bytes) {
  if (offset >= buffer_offset_ && offset <= buffer_offset_ + end_) {
    begin_ = static_cast<size_t>(offset - buffer_offset_);
    return;
  }
  buffer_offset_ = offset;
  begin_ = end_ = 0;
  after_seek_ = true;
  next_read_size_ = static_cast<size_t>(
      std::clamp<uint64_t>(expected_bytes + kFirstReadAfterSeek, kFirstReadAfterSeek, kBufferSize));
}

std::string_view TableFile::ReadTableLine() {
  if (ended_) return {};
  // Fast path: a line inside the buffer that ends with LF or CR LF and holds
  // no other CR and no 0x1A is returned in place. memchr is the fastest scan
  // the C library has; the two checks after it run over bytes in cache.
  const char* first = data_ + begin_;
  const size_t available = end_ - begin_;
  const char* newline = static_cast<const char*>(std::memchr(first, '\n', available));
  if (newline != nullptr) {
    size_t length = static_cast<size_t>(newline - first);
    const size_t consumed = length + 1;
    if (length > 0 && newline[-1] == '\r') --length;
    if (!std::memchr(first, '\r', length) && !std::memchr(first, kEndOfFileMark, length)) {
      begin_ += consumed;
      return {first, length};
    }
  }
  return ReadLineSlow();
}

// Lines that span reads, hold CR or 0x1A, or end the file.
std::string_view TableFile::ReadLineSlow() {
  scratch_.clear();
  if (AtEnd()) {
    scratch_.append(kReadPadding, '\0');
    return {scratch_.data(), 0};
  }
  bool in_text = true;
  for (;;) {
    if (begin_ == end_ && !Refill()) break;
    const char* first = data_ + begin_;
    const size_t available = end_ - begin_;
    const char* newline = static_cast<const char*>(std::memchr(first, '\n', available));
    const char* piece_end = newline ? newline : first + available;
    if (in_text) in_text = AppendText(scratch_, first, piece_end);
    begin_ += static_cast<size_t>(piece_end - first);
    if (newline) {
      ++begin_;
      break;
    }
  }
  const size_t length = scratch_.size();
  scratch_.append(kReadPadding, '\0');
  return {scratch_.data(), length};
}

}  // namespace patchgen
