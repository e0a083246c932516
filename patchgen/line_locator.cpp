#include "patchgen/line_locator.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "patchgen/errors.h"

namespace patchgen {
namespace {

constexpr size_t kChunkSize = size_t{1} << 20;

// Whether the line that starts at `start` holds nothing but CRs before its LF
// or the end of the file: its text, with every CR dropped, is empty.
bool LineIsEmpty(const TableFile& table, uint64_t start, std::vector<char>& buffer) {
  for (uint64_t at = start;;) {
    const size_t got = table.ReadBytesAt(at, buffer.data(), 256);
    const std::string_view bytes(buffer.data(), got);
    const size_t other = bytes.find_first_not_of('\r');
    if (other != std::string_view::npos) return bytes[other] == '\n';
    if (got < 256) return true;  // the end of the file
    at += got;
  }
}

}  // namespace

std::optional<LineAt> FindLineAt(const TableFile& table, uint64_t offset) {
  // A read error on the way to a location must not replace the error being
  // located: the line is then unknown.
  try {
    LineAt line;
    line.number = 1;
    std::vector<char> buffer(kChunkSize);
    for (uint64_t start = 0; start < offset; start += kChunkSize) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, offset - start));
      const size_t got = table.ReadBytesAt(start, buffer.data(), want);
      const std::string_view bytes(buffer.data(), got);
      const auto line_ends = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
      if (line_ends != 0) {
        line.number += line_ends;
        line.start = start + bytes.rfind('\n') + 1;
      }
      if (got < want) break;  // the end of the file
    }
    line.is_empty = LineIsEmpty(table, line.start, buffer);
    return line;
  } catch (const FileError&) {
    return std::nullopt;
  }
}

TableLocation LocateField(TableLocation::Table which, const TableFile& table, uint64_t offset,
                          TableLocation::Field field, int32_t value_column,
                          std::optional<int32_t> record_id) {
  TableLocation location;
  location.table = which;
  location.file = table.path();
  location.field = field;
  location.value_column = value_column;
  location.record_id = record_id;
  if (const std::optional<LineAt> line = FindLineAt(table, offset)) {
    location.line = line->number;
    location.line_is_empty = line->is_empty;
  }
  return location;
}

}  // namespace patchgen
