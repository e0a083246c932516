#include "patchgen/line_locator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace patchgen {
namespace {

constexpr size_t kChunkSize = size_t{1} << 20;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      // O_NONBLOCK: a FIFO put where the table was must not hang the error path.
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int fd() const { return fd_; }

  // Reads up to `size` bytes at `offset`; the count read (short only at the
  // end of the file), or -1 on an error.
  ssize_t ReadAt(char* buffer, size_t size, uint64_t offset) const {
    size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
  }

 private:
  int fd_;
};

}  // namespace

std::optional<LineAt> FindLineAt(const std::string& path, uint64_t offset) {
  const ReadOnlyFile file(path);
  struct stat status {};
  if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  offset = std::min(offset, static_cast<uint64_t>(status.st_size));

  LineAt line;
  line.number = 1;
  std::vector<char> buffer(kChunkSize);
  for (uint64_t start = 0; start < offset; start += kChunkSize) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, offset - start));
    const ssize_t got = file.ReadAt(buffer.data(), want, start);
    if (got < 0) return std::nullopt;
    line.number += static_cast<uint64_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
    if (static_cast<size_t>(got) < want) break;  // the file shrank meanwhile
  }

  // The byte before the offset and up to two after it decide whether the
  // line is empty: it starts at the offset and ends there, with LF, CR LF, or
  // the end of the file (a lone CR before the end of the file counts too).
  const uint64_t look_from = offset == 0 ? 0 : offset - 1;
  char around[4] = {};
  const ssize_t got = file.ReadAt(around, sizeof around, look_from);
  if (got < 0) return std::nullopt;
  const std::string_view bytes(around, static_cast<size_t>(got));
  const std::string_view rest =
      offset == 0 ? bytes : bytes.substr(std::min<size_t>(1, bytes.size()));
  const bool starts_line = offset == 0 || (!bytes.empty() && bytes[0] == '\n');
  const bool ends_at_once =
      rest.empty() || rest[0] == '\n' || (rest[0] == '\r' && (rest.size() == 1 || rest[1] == '\n'));
  line.is_empty = starts_line && ends_at_once;
  return line;
}

TableLocation LocateField(TableLocation::Table table, const std::string& path, uint64_t offset,
                          TableLocation::Field field, int32_t value_column,
                          std::optional<int32_t> record_id) {
  TableLocation location;
  location.table = table;
  location.file = path;
  location.field = field;
  location.value_column = value_column;
  location.record_id = record_id;
  if (const std::optional<LineAt> line = FindLineAt(path, offset)) {
    location.line = line->number;
    location.line_is_empty = line->is_empty;
  }
  return location;
}

}  // namespace patchgen
