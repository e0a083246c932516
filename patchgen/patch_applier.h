#ifndef ZURERUZ_PATCHGEN_PATCH_APPLIER_H_
#define ZURERUZ_PATCHGEN_PATCH_APPLIER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace patchgen {

// One application of a patch to a table.
struct ApplyJob {
  std::string table;  // the table the patch was made against
  std::string patch;
  std::string out;            // the table to write; ignored when out_fd is set
  int out_fd = -1;            // an open descriptor to write to instead (standard output)
  std::string out_name = {};  // names out_fd in messages
  // Apply what can be applied and skip the rest, rather than refusing the
  // whole patch.
  bool force = false;
};

struct ApplySummary {
  uint64_t changed = 0;   // table lines whose fields were replaced
  uint64_t appended = 0;  // new records written after the last record
  // With force: one message for each patch line (or the patch) that was
  // not applied, in the patch's order, e.g.
  // "patch 'p.txt', line 7: spell 12 is not in the old table 'old.csv'".
  std::vector<std::string> skipped;
};

// Writes `job.table` with `job.patch` applied: every byte of the table as it
// stands but the fields the patch lists, each replaced by its new value in
// decimal, and the records the patch marks as new, appended after the last
// record line with the table's own line end. A record is the first line with
// its id. Reads the patch once and the table twice; holds the patch's
// records, never the table.
//
// Throws, leaving no output where `job.out` stood: PatchFormatError (a line
// no patch holds), ApplyError (a patch that does not fit the table, unless
// `job.force`), ConversionError (bad data in the table, located), FileError.
ApplySummary ApplyPatch(const ApplyJob& job);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_PATCH_APPLIER_H_
