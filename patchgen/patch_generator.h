#ifndef ZURERUZ_PATCHGEN_PATCH_GENERATOR_H_
#define ZURERUZ_PATCHGEN_PATCH_GENERATOR_H_

#include <cstdint>
#include <functional>
#include <string>

namespace patchgen {

// The four file names of one run, as given by the user (bytes, never decoded).
struct PatchJob {
  std::string old_table;  // empty: there is no old table
  std::string new_table;
  std::string patch_file;
  std::string dictionary;
};

struct PatchOptions {
  // When >= 0 the patch is written to this descriptor (left open) instead of
  // creating patch_file; patch_file then only names it in messages.
  int patch_fd = -1;
  // Called now and then from the running thread with the bytes of the new
  // table read so far and its size.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // New tables at least this large are compared in two parts at once, on two
  // threads, when the processor has two cores. The patch is the same.
  uint64_t split_bytes = uint64_t{16} << 20;
};

// What a run did.
struct PatchSummary {
  bool column_counts_differ = false;  // the patch holds the mismatch line only
  std::string old_column_count;       // the compared texts (leading non-digits removed)
  std::string new_column_count;
  uint64_t records = 0;  // records of the new table processed
  uint64_t changed = 0;  // matched records with at least one listed column
  uint64_t added = 0;    // records the old table lacks (marker lines)
  uint32_t parts = 1;    // 2 when the records were compared in two parts at once
  // The records were compared a second time: the first run took the old ids
  // to rise throughout, and they did not. The patch is the same.
  bool compared_again = false;
  // Set when a name was needed and the dictionary could not be read (see
  // SpellNameDictionary::warning): every name is "unknown".
  std::string dictionary_warning;
};

// Compares the new table with the old one and writes the patch file.
// Throws ConversionError on bad data, with its location (the patch keeps the
// lines written before it, without the closing lines), and FileError when a file cannot be opened,
// read, created or written, or when the patch file is one of the tables (then
// nothing is created or truncated).
PatchSummary GeneratePatch(const PatchJob& job, const PatchOptions& options = {});

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_GENERATOR_H_
