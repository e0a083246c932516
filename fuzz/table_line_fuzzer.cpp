// The table line reader on a file of fuzzed bytes, through every way the
// engine reads it: line by line through the buffer or from windows of the
// memory map, lines at known offsets (read, or jumped to, with and without
// the memory map), a duplicate reading from the first record, and looking
// ahead at ids. Each must give the lines of the reference's whole-file
// reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "patchgen/id_look_ahead.h"
#include "patchgen/patch_reference.h"
#include "patchgen/table_file.h"
#include "patchgen/test_util.h"

namespace {

using patchgen::TableFile;
using patchgen::testing::ReferenceLiteral;
using patchgen::testing::ReferenceTable;

const patchgen::testing::TempDir& Folder() {
  static const patchgen::testing::TempDir folder;
  return folder;
}

struct Line {
  uint64_t offset;
  uint64_t length;  // with its line end
};

// The id that looking ahead must report for a record: its text up to the
// first comma as a literal, when the text has a comma.
std::optional<int32_t> IdOf(std::string_view record) {
  const size_t comma = record.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> pattern = ReferenceLiteral(record.substr(0, comma), 64);
  if (!pattern) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(*pattern));
}

// Compares what LookAheadIds finds after the record `next - 1` with the
// records that follow it.
void CheckPeek(const TableFile& table, const ReferenceTable& reference, size_t next) {
  int32_t ids[4];
  const int found = patchgen::LookAheadIds(table, ids, 4);
  FUZZ_CHECK(found >= 0 && static_cast<size_t>(found) <= reference.records.size() - next);
  for (int i = 0; i < found; ++i) {
    const std::optional<int32_t> id = IdOf(reference.records[next + static_cast<size_t>(i)]);
    FUZZ_CHECK(id.has_value() && *id == ids[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the order of the jumps and whether they are mapped.
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ReferenceTable reference = patchgen::testing::ReadReferenceTable(bytes);
  const std::string path = Folder().Write("table.csv", bytes);

  TableFile table;
  table.OpenTable(path, "old table");
  // Or runs of lines read in place from windows of the map, of a size the
  // mode byte picks; the duplicate reads the same way.
  if (mode & 16) table.StreamFromMap(64 + size_t{static_cast<uint8_t>(mode >> 5)} * 61);
  FUZZ_CHECK(table.ReadColumnCountLine() == reference.column_count_line);
  std::vector<Line> lines;
  while (!table.AtEnd()) {
    FUZZ_CHECK(lines.size() < reference.records.size());
    CheckPeek(table, reference, lines.size());
    const uint64_t offset = table.Position();
    FUZZ_CHECK(table.ReadTableLine() == reference.records[lines.size()]);
    lines.push_back({offset, table.Position() - offset});
  }
  FUZZ_CHECK(lines.size() == reference.records.size());
  FUZZ_CHECK(table.ReadTableLine().empty());

  // A duplicate reads the records again from the first one.
  TableFile duplicate;
  duplicate.OpenDuplicate(table);
  for (const std::string& record : reference.records) {
    FUZZ_CHECK(!duplicate.AtEnd());
    FUZZ_CHECK(duplicate.ReadTableLine() == record);
  }
  FUZZ_CHECK(duplicate.AtEnd());

  // Lines at known offsets, in an order the mode byte picks.
  if (mode & 1) table.MapForJumps();
  const size_t count = lines.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = (mode & 2) ? count - 1 - k : (k * (mode | 1u)) % count;
    const Line& line = lines[i];
    if (mode & 4) {
      FUZZ_CHECK(table.ReadLineAt(line.offset, line.length) == reference.records[i]);
      FUZZ_CHECK(table.Position() == line.offset + line.length);
    } else {
      table.Seek(line.offset, (mode & 8) ? line.length : 0);
      FUZZ_CHECK(table.ReadTableLine() == reference.records[i]);
      FUZZ_CHECK(table.Position() == line.offset + line.length);
      if (i + 1 < count) CheckPeek(table, reference, i + 1);
    }
  }
  table.Rewind();
  if (count > 0) FUZZ_CHECK(table.ReadTableLine() == reference.records[0]);
  return 0;
}
