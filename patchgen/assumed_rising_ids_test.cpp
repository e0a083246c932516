#include "patchgen/assumed_rising_ids.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/patch_generator.h"
#include "patchgen/patch_reference.h"
#include "patchgen/record_matcher.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::CaseFiles;
using testing::CompareWithReference;
using testing::ReadFileBytes;
using testing::TempDir;

// What a run gave.
struct Result {
  std::string patch;
  std::string error;  // message and location, empty when none
  PatchSummary summary;
  std::vector<uint64_t> progress;  // the bytes done of each report
  uint64_t total = 0;              // the size the reports gave
};

// Runs into a patch file, which takes the old ids to rise, or into a
// descriptor, which cannot.
Result RunInto(const TempDir& dir, const std::string& old_table, const std::string& new_table,
               uint64_t split_bytes, bool into_descriptor) {
  const std::string patch = dir.File(into_descriptor ? "written.txt" : "replaced.txt");
  PatchOptions options;
  options.split_bytes = split_bytes;
  Result result;
  options.progress = [&result](uint64_t done, uint64_t total) {
    result.progress.push_back(done);
    result.total = total;
  };
  int fd = -1;
  if (into_descriptor) {
    fd = ::open(patch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    options.patch_fd = fd;
  }
  try {
    result.summary = GeneratePatch({old_table, new_table, patch, dir.File("missing.scp")}, options);
  } catch (const ConversionError& error) {
    result.error = error.message() + " at " +
                   (error.location() ? LocationText(*error.location()) : "no location");
  }
  if (fd >= 0) ::close(fd);
  result.patch = ReadFileBytes(patch);
  return result;
}

// Runs the pair into a descriptor (the exact run) and into a patch file
// (which takes the old ids to rise), whole and in two parts; checks that the
// patch, error and counts are the exact run's, and hands both results on to
// `check`.
void RunBothWays(const TempDir& dir, const CaseFiles& files,
                 const std::function<void(const Result& exact, const Result& assumed,
                                          uint64_t split_bytes)>& check) {
  EXPECT_EQ(CompareWithReference(dir, files), "");
  const std::string old_table = dir.Write("old.csv", files.old_bytes);
  const std::string new_table = dir.Write("new.csv", files.new_bytes);
  for (uint64_t split_bytes : {UINT64_MAX, uint64_t{0}}) {
    SCOPED_TRACE(split_bytes == 0 ? "in two parts" : "whole");
    const Result exact = RunInto(dir, old_table, new_table, split_bytes, true);
    const Result assumed = RunInto(dir, old_table, new_table, split_bytes, false);
    EXPECT_EQ(assumed.patch, exact.patch);
    EXPECT_EQ(assumed.error, exact.error);
    EXPECT_EQ(assumed.summary.records, exact.summary.records);
    EXPECT_EQ(assumed.summary.changed, exact.summary.changed);
    EXPECT_EQ(assumed.summary.added, exact.summary.added);
    EXPECT_FALSE(exact.summary.compared_again);
    check(exact, assumed, split_bytes);
  }
}

std::string Line(int32_t id, int32_t value) {
  return std::to_string(id) + "," + std::to_string(value) + ",2,3";
}

std::string Table(const std::vector<std::string>& records) {
  std::string bytes = "export\r\n4\r\n\r\n\r\n\r\n\r\n";
  for (const std::string& record : records) bytes += record + "\r\n";
  return bytes;
}

// Records of ids 10, 20, ... last_id; the ones at the given indexes
// replaced.
std::vector<std::string> OldRecords(std::vector<std::pair<size_t, std::string>> replaced = {},
                                    int32_t last_id = 4000) {
  std::vector<std::string> records;
  for (int32_t id = 10; id <= last_id; id += 10) records.push_back(Line(id, id % 7));
  for (const auto& [index, record] : replaced) records[index] = record;
  return records;
}

// The new records of `ids`, some of them changed.
std::vector<std::string> NewRecords(const std::vector<int32_t>& ids) {
  std::vector<std::string> records;
  for (int32_t id : ids) records.push_back(Line(id, id % 13 == 0 ? -1 : id % 7));
  return records;
}

// Ids first, first + 10, ... up to last.
std::vector<int32_t> Ids(int32_t first, int32_t last) {
  std::vector<int32_t> ids;
  for (int32_t id = first; id <= last; id += 10) ids.push_back(id);
  return ids;
}

// The records with their last two columns changed wherever they are "2,3":
// a patch of more bytes than the table, which a run in two parts compares in
// chunks.
std::vector<std::string> EveryCellChanged(std::vector<std::string> records) {
  for (std::string& record : records) {
    if (record.size() > 4 && record.compare(record.size() - 4, 4, ",2,3") == 0) {
      record.replace(record.size() - 4, 4, ",8,9");
    }
  }
  return records;
}

template <typename T>
std::vector<T> Then(std::vector<T> items, const std::vector<T>& more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

// Runs that take the old ids to rise give what runs that cannot give: the same
// patch, counts, and error with its location; they compare the records again
// exactly when the old ids turn out not to rise. Each case runs whole and in
// two parts, with the new records as given (two halves) and with their last
// columns changed (the sample, then chunks, whose matchers take the old ids
// to rise as well).
TEST(AssumedRisingIdsTest, RunsGiveTheExactPatchAndError) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> old_records;
    std::vector<std::string> new_records;
    bool compared_again;  // when the run completes
  };
  const std::vector<int32_t> with_added =
      Then<int32_t>(Then<int32_t>({10, 15}, Ids(20, 2000)), Ids(2010, 4000));
  // A record added after the first records, which a run in two parts
  // compares in one part before it cuts the rest in chunks: the first search
  // that takes the old ids to rise is a chunk's.
  const std::vector<int32_t> added_later =
      Then<int32_t>(Then<int32_t>(Ids(10, 1500), {1505}), Ids(1510, 4000));
  const std::vector<int32_t> with_1005 =
      Then<int32_t>(Then<int32_t>(Ids(10, 1000), {1005}), Ids(1010, 4000));
  const std::vector<Case> cases = {
      {"in order, with added and removed records", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Then<int32_t>({10, 15}, Ids(20, 1990)), {1995, 5000}),
                                Ids(2010, 4000))),
       false},
      {"old ids that fall once late, after an added record", OldRecords({{350, Line(15, 1)}}),
       NewRecords(with_added), true},
      {"a duplicate old id late", OldRecords({{350, Line(200, 1)}}), NewRecords(with_added), true},
      {"old ids that fall late, searched first after the first records",
       OldRecords({{350, Line(15, 1)}}), NewRecords(added_later), true},
      {"a fallen old id that a record after the first records finds",
       OldRecords({{350, Line(1005, 1)}}), NewRecords(with_1005), true},
      {"a duplicate old id late, searched first after the first records",
       OldRecords({{350, Line(3000, 1)}}), NewRecords(added_later), true},
      {"an invalid old id late, searched first after the first records",
       OldRecords({{350, "35x0,1,2,3"}}), NewRecords(added_later), false},
      {"a fallen old line with a bad field only the exact run compares, after the first records",
       OldRecords({{350, "1005,1,2z,3"}}), NewRecords(with_1005), false},
      {"an added record below the floor after the first records", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Ids(10, 1500), {1505, 1405}), Ids(1510, 4000))),
       false},
      {"an invalid old id late", OldRecords({{350, "35x0,1,2,3"}}), NewRecords(with_added), false},
      {"a fallen old line with a bad field only the exact run compares",
       OldRecords({{350, "15,1,2z,3"}}), NewRecords(with_added), false},
      {"a bad new field after an added record", OldRecords(),
       [&] {
         std::vector<std::string> records = NewRecords(with_added);
         records[300] = records[300] + "x";
         return records;
       }(),
       false},
      {"a bad old field after an added record", OldRecords({{300, "3010,1,2y,3"}}),
       NewRecords(with_added), false},
      {"more removed records in a row than reading on passes", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Ids(10, 1000), {1005}), Ids(2000, 4000))), false},
      {"an added record below the floor", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Ids(10, 200), {205, 105}), Ids(210, 4000))), false},
      {"an added record below the first old id", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Ids(10, 200), {205, 5}), Ids(210, 4000))), false},
      {"new ids that go back", OldRecords(),
       NewRecords(Then<int32_t>(
           Then<int32_t>(Then<int32_t>(Ids(10, 2000), {2005}), Ids(1000, 1500)), Ids(2010, 4000))),
       false},
      {"the first old id again after an added record", OldRecords(),
       NewRecords(Then<int32_t>(Then<int32_t>(Ids(10, 200), {205, 10}), Ids(210, 4000))), false},
      {"an old table whose last line follows an end-of-file byte",
       Then<std::string>(OldRecords(), {"\x1A", "5,1,2,3"}), NewRecords(with_added), true},
      {"an old table ending with an empty line", Then<std::string>(OldRecords(), {""}),
       NewRecords(Then<int32_t>(with_added, {4005})), false},
  };
  for (const Case& c : cases) {
    for (const bool changed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (changed ? ", every cell changed" : ""));
      CaseFiles files;
      files.old_bytes = Table(c.old_records);
      files.new_bytes = Table(changed ? EveryCellChanged(c.new_records) : c.new_records);
      files.use_dictionary = false;
      RunBothWays(dir, files, [&](const Result& exact, const Result& assumed, uint64_t) {
        if (exact.error.empty()) {
          EXPECT_EQ(assumed.summary.compared_again, c.compared_again);
          // The unreadable dictionary's warning, once.
          EXPECT_EQ(assumed.summary.dictionary_warning, exact.summary.dictionary_warning);
          EXPECT_NE(exact.summary.dictionary_warning, "");
        }
      });
    }
  }
}

// A run that takes the old ids to rise gives up as soon as it reads two old
// lines, one after the other, whose ids do not, and compares the records
// again: its first pass reports little progress, and the bar never goes
// back. Lines read again after going back to the top are no such proof.
TEST(AssumedRisingIdsTest, GivesUpAtTheFirstFallingIdsItReads) {
  TempDir dir;
  // Five progress reports a run.
  constexpr int32_t kLastId = 10 * 5 * static_cast<int32_t>(RecordMatcher::kProgressInterval);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::string>> old_replaced;
    std::vector<int32_t> new_ids;
    bool compared_again;  // when the run completes
    // Run whole: the reports the first pass makes at most before it gives
    // up (five when it goes through).
    size_t first_pass_reports;
  };
  // Record 15, added, is taken to be missing from the old table because its
  // ids rise: the runs take them to rise from their second record on.
  const std::vector<int32_t> in_order = Then<int32_t>({10, 15}, Ids(20, kLastId));
  const std::vector<Case> cases = {
      {"old ids that rise", {}, in_order, false, 0},
      {"two old lines swapped at the top, which the run looks at first",
       {{1, Line(30, 30 % 7)}, {2, Line(20, 20 % 7)}},
       in_order,
       false,
       0},
      {"two old lines swapped near the top, below the lines looked at first",
       {{20, Line(220, 220 % 7)}, {21, Line(210, 210 % 7)}},
       in_order,
       true,
       0},
      {"an old id that falls in the middle", {{10000, Line(15, 1)}}, in_order, true, 2},
      {"an old id repeated in the middle", {{10000, Line(100000, 1)}}, in_order, true, 2},
      {"an invalid old id in the middle", {{10000, "1000x0,1,2,3"}}, in_order, false, 2},
      {"an old id that falls in the second half", {{15000, Line(15, 1)}}, in_order, true, 3},
      {"the first old id again after an added record in the middle",
       {},
       Then<int32_t>(Then<int32_t>(Ids(10, 100000), {100005, 10}), Ids(100010, kLastId)),
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseFiles files;
    files.old_bytes = Table(OldRecords(c.old_replaced, kLastId));
    files.new_bytes = Table(NewRecords(c.new_ids));
    files.use_dictionary = false;
    RunBothWays(dir, files, [&](const Result& exact, const Result& assumed, uint64_t split_bytes) {
      if (exact.error.empty()) {
        EXPECT_EQ(assumed.summary.compared_again, c.compared_again);
        ASSERT_FALSE(assumed.progress.empty());
        EXPECT_EQ(assumed.progress.back(), files.new_bytes.size());
        EXPECT_EQ(assumed.total, files.new_bytes.size());
      }
      EXPECT_TRUE(std::is_sorted(assumed.progress.begin(), assumed.progress.end()));
      if (split_bytes == UINT64_MAX) {
        EXPECT_LE(assumed.progress.size(), exact.progress.size() + c.first_pass_reports);
      }
    });
  }
}

}  // namespace
}  // namespace patchgen
