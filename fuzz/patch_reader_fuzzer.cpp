// The patch reader on a file of fuzzed bytes, with and without a table's
// column count. It either reads records or raises PatchFormatError; the
// records it gives are what a patch can say: rising value columns within the
// count, a record without an id only after a marker, lines in order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "patchgen/errors.h"
#include "patchgen/patch_reader.h"
#include "patchgen/test_util.h"

namespace {

const patchgen::testing::TempDir& Folder() {
  static const patchgen::testing::TempDir folder;
  return folder;
}

// Reads every record of the patch at `path`, which has `lines` lines, and
// checks each, and the error's line if there is one.
void ReadAll(const std::string& path, int32_t column_count, uint64_t lines) {
  patchgen::PatchReader reader(path, column_count);
  patchgen::PatchRecord record;
  uint64_t last_line = 0;
  try {
    while (reader.Next(record)) {
      FUZZ_CHECK(record.line > last_line);
      FUZZ_CHECK(record.line <= lines);
      last_line = record.line;
      FUZZ_CHECK(record.has_id || record.is_new);
      FUZZ_CHECK(record.has_id ? !record.entries.empty() : record.entries.empty());
      int32_t previous = 0;
      for (const patchgen::PatchEntry& entry : record.entries) {
        FUZZ_CHECK(entry.column > previous);
        FUZZ_CHECK(column_count == 0 || entry.column < column_count);
        previous = entry.column;
      }
    }
    FUZZ_CHECK(!(reader.complete() && reader.column_counts_differ()));
  } catch (const patchgen::PatchFormatError& error) {
    FUZZ_CHECK(error.line() >= 1 && error.line() <= lines);
    FUZZ_CHECK(error.line() > last_line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = Folder().Write("patch.txt", bytes);
  const uint64_t lines = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  ReadAll(path, 0, lines);
  ReadAll(path, 6, lines);
  return 0;
}
