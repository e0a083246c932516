#include "patchgen/two_part_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/patch_generator.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/table_halves.h"
#include "patchgen/table_location.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::MakeTable;
using testing::OpenTableForRun;
using testing::ReadFileBytes;
using testing::RunOutcome;
using testing::TempDir;

std::string Table(const std::vector<std::string>& records) {
  std::string bytes = MakeTable("4", {});
  for (const std::string& record : records) bytes += record + "\r\n";
  return bytes;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TwoPartRunTest : public ::testing::Test {
 protected:
  TwoPartRunTest() {
    std::vector<std::string> old_records;
    std::vector<std::string> new_records;
    // A value changed in every seventh record: a patch small against the
    // new table, which the run compares in two halves rather than in chunks.
    for (int id = 1000; id < 1400; ++id) {
      old_records.push_back(std::to_string(id) + ",1,2,3");
      if (id % 50 != 0)
        new_records.push_back(std::to_string(id) + ",1," + (id % 7 == 0 ? "9" : "2") + ",3");
    }
    new_records.push_back("9999,5,6,7");
    old_table_ = dir_.Write("old.csv", Table(old_records));
    new_table_ = dir_.Write("new.csv", Table(new_records));
  }

  // Runs over the tables, in two parts when `split_bytes` allows, into a
  // file or, when `to_descriptor`, into a descriptor; returns the patch and
  // the summary's counts.
  std::string Run(uint64_t split_bytes, bool to_descriptor, uint32_t& parts) {
    const std::string path = dir_.File("patch.txt");
    PatchOptions options;
    options.split_bytes = split_bytes;
    if (to_descriptor) {
      options.patch_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      EXPECT_GE(options.patch_fd, 0);
    }
    const PatchSummary summary = GeneratePatch({old_table_, new_table_, path, ""}, options);
    if (to_descriptor) ::close(options.patch_fd);
    parts = summary.parts;
    return ReadFileBytes(path) + "|" + std::to_string(summary.records) + " " +
           std::to_string(summary.changed) + " " + std::to_string(summary.added);
  }

  TempDir dir_;
  std::string old_table_;
  std::string new_table_;
};

// When the second part cannot be had, the run goes on in one part and
// succeeds with the patch of a whole run. With the patch going to a
// descriptor, the second part's temporary file is made in $TMPDIR, never in
// the current folder.
TEST_F(TwoPartRunTest, GoesOnInOnePartWhenTheSecondCannotBeHad) {
  uint32_t parts = 0;
  const std::string whole = Run(UINT64_MAX, false, parts);
  ASSERT_EQ(parts, 1u);
  ASSERT_EQ(Run(0, false, parts), whole);
  ASSERT_EQ(parts, 2u) << "the run should be cut in two";

  struct Case {
    const char* name;
    std::function<void(bool)> fault;  // sets the fault, or clears it
    bool to_descriptor;
    std::string tmpdir;
    uint32_t parts;
  };
  const TempDir temporary;
  const std::string missing = dir_.File("missing");
  const std::vector<Case> cases = {
      {"no thread", HalfReader::FailThreadsForTesting, false, temporary.path(), 1},
      {"temporary file full", SecondPartWritesFailForTesting, false, temporary.path(), 1},
      {"descriptor, temporary folder missing", nullptr, true, missing, 1},
      {"descriptor, temporary folder there", nullptr, true, temporary.path(), 2},
      {"file, temporary folder missing", nullptr, false, missing, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
    if (c.fault) c.fault(true);
    const std::string patch = Run(0, c.to_descriptor, parts);
    if (c.fault) c.fault(false);
    EXPECT_EQ(patch, whole);
    EXPECT_EQ(parts, c.parts);
  }
}

// The first part ends on a line of the old table other than the one the
// second part started from: the second part's work is dropped, and the
// first part's patch is that of a whole run.
TEST_F(TwoPartRunTest, FirstPartGoesOnWhenThePartsDoNotJoin) {
  // Records of one length, so that where the new table is cut is known: the
  // cut follows the first line that starts at or after the middle byte.
  std::vector<std::string> new_records;
  for (int id = 1000; id < 1400; ++id) new_records.push_back(std::to_string(id) + ",1,2,3");
  const size_t preamble = MakeTable("4", {}).size();
  const size_t line = new_records[0].size() + 2;
  const size_t records = new_records.size() + 1;
  const size_t last_of_first = (records * line / 2 + line - 1) / line;
  // A new record before it sends the search for it to the top of the old
  // table, where the same id comes first, followed by the next record's id;
  // the second part started after the place where the ids rise to it.
  new_records.insert(new_records.begin() + static_cast<long>(last_of_first) - 1, "9999,1,2,3");
  const std::string cut_id = new_records[last_of_first].substr(0, 4);
  const std::string next_id = new_records[last_of_first + 1].substr(0, 4);
  std::vector<std::string> old_records = new_records;
  old_records.erase(old_records.begin() + static_cast<long>(last_of_first) - 1);
  old_records.insert(old_records.begin() + 1, {cut_id + ",5,5,5", next_id + ",7,7,7"});
  ASSERT_EQ(Table(new_records).size(), preamble + records * line);
  old_table_ = dir_.Write("old.csv", Table(old_records));
  new_table_ = dir_.Write("new.csv", Table(new_records));

  uint32_t parts = 0;
  const std::string whole = Run(UINT64_MAX, false, parts);
  EXPECT_NE(whole.find("; *** unknown *** NEW SPELL"), std::string::npos);
  EXPECT_NE(whole.find(cut_id + ":1=1,2=2,3=3"), std::string::npos);
  EXPECT_NE(whole.find(next_id + ":1=1,2=2,3=3"), std::string::npos);
  EXPECT_EQ(Run(0, false, parts), whole);
  EXPECT_EQ(parts, 1u);
}

// Old ids in no order: where the first part leaves the old table is found in
// the index, so that the parts join, whether the old table holds the first
// part's last record once, not at all or twice (the first line counts), far
// from where it lies in the new table.
TEST_F(TwoPartRunTest, PartsJoinOverOldIdsInAnyOrder) {
  // More than a MiB a table, so that the record's line is not looked for
  // near its place in the new table only.
  std::vector<std::string> new_records;
  for (int id = 100000; id < 300000; ++id) new_records.push_back(std::to_string(id) + ",1,2,3");
  // The cut follows the line that starts at the middle byte of the records.
  const std::string cut_id = new_records[new_records.size() / 2].substr(0, 6);
  auto is_cut = [&](const std::string& record) { return record.compare(0, 7, cut_id + ",") == 0; };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
  };
  const Case cases[] = {
      {"its record there once", [](std::vector<std::string>&) {}},
      {"its record missing",
       [&](std::vector<std::string>& records) {
         records.erase(std::find_if(records.begin(), records.end(), is_cut));
       }},
      {"its id twice",
       [&](std::vector<std::string>& records) { records.push_back(cut_id + ",5,5,5"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> old_records = new_records;
    // Every seventh record changed.
    for (size_t i = 0; i < old_records.size(); i += 7) {
      old_records[i] = old_records[i].substr(0, 7) + "9,9,9";
    }
    std::mt19937 random(3);
    std::shuffle(old_records.begin(), old_records.end(), random);
    // The record first, far from the middle.
    const auto cut = std::find_if(old_records.begin(), old_records.end(), is_cut);
    std::rotate(old_records.begin(), cut, cut + 1);
    c.change(old_records);
    old_table_ = dir_.Write("old.csv", Table(old_records));
    new_table_ = dir_.Write("new.csv", Table(new_records));
    uint32_t parts = 0;
    const std::string whole = Run(UINT64_MAX, false, parts);
    ASSERT_EQ(parts, 1u);
    EXPECT_EQ(Run(0, false, parts), whole);
    EXPECT_EQ(parts, 2u) << "the parts should join";
  }
}

// 400 records of one length (ids 1000 to 1399) whose value columns are
// "1,2,3", with records `changed_from` to `changed_to` (by their place)
// changed in every column, the one at place `bad` (if any) replaced by
// `bad_line`.
std::vector<std::string> ChangedRecords(int changed_from, int changed_to, int bad = -1,
                                        const std::string& bad_line = "") {
  std::vector<std::string> records;
  for (int place = 0; place < 400; ++place) {
    const bool changed = changed_from <= place && place < changed_to;
    records.push_back(
        place == bad ? bad_line : std::to_string(1000 + place) + (changed ? ",7,8,9" : ",1,2,3"));
  }
  return records;
}

class RunChoiceTest : public ::testing::Test {
 protected:
  // Runs RunRecords over the tables with `options` (split_bytes 0 unless
  // `whole`, which runs in one part); returns the patch and the error, if
  // any, and sets `form`.
  std::string Run(const std::vector<std::string>& old_records,
                  const std::vector<std::string>& new_records, RecordRunOptions options, bool whole,
                  RunForm& form, bool* indexed = nullptr) {
    const std::string patch_path = dir_.File(whole ? "whole.txt" : "patch.txt");
    TableFile old_table;
    OpenTableForRun(old_table, dir_.Write("old.csv", Table(old_records)), "old table");
    TableFile new_table;
    OpenTableForRun(new_table, dir_.Write("new.csv", Table(new_records)), "new table");
    PatchWriter patch;
    patch.Create(patch_path, {&old_table, &new_table});
    SpellNameDictionary dictionary("");
    SharedOldTableIndex index(OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, 64);
    const MatchContext context{4, &dictionary, &index};
    options.split_bytes = whole ? UINT64_MAX : 0;
    options.temporary_near = patch_path;
    form = RunForm::kOnePart;
    std::string outcome = RunOutcome(patch, patch_path, [&] {
      MatchCounts counts;
      form = RunRecords(&old_table, new_table, patch, context, options, counts);
      return counts;
    });
    if (indexed != nullptr) *indexed = index.Built() != nullptr;
    return outcome;
  }

  TempDir dir_;
};

// Tables whose ids rise go on in chunks when their first records made a
// large patch and in two halves otherwise; the sample is the first sixteenth
// of the records, at most `sample_bytes`. Each line of ChangedRecords is 12
// bytes; a changed record makes 33 bytes of patch (its name's line and its
// columns'). Whatever the form, the patch is that of one part.
TEST_F(RunChoiceTest, ChunksWhenTheFirstRecordsMadeALargePatch) {
  struct Case {
    const char* name;
    std::vector<std::string> new_records;
    uint64_t sample_bytes;
    double chunks_from;  // patch bytes per byte
    RunForm form;
  };
  const std::vector<std::string> old_records = ChangedRecords(0, 0);
  std::vector<std::string> shuffled = ChangedRecords(0, 400);
  for (size_t i = 0; i < shuffled.size(); ++i) {
    std::swap(shuffled[i], shuffled[(i * 37) % shuffled.size()]);
  }
  const std::vector<Case> cases = {
      {"every record changed", ChangedRecords(0, 400), UINT64_MAX, 1.0, RunForm::kChunks},
      {"none changed", ChangedRecords(0, 0), UINT64_MAX, 1.0, RunForm::kTwoHalves},
      {"changed from the 26th record on: the sample saw none", ChangedRecords(25, 400), UINT64_MAX,
       1.0, RunForm::kTwoHalves},
      {"changed up to the 25th record: the sample saw only those", ChangedRecords(0, 25),
       UINT64_MAX, 1.0, RunForm::kChunks},
      // 33 patch bytes of 4 lines (48 bytes): 0.6875 bytes per byte.
      {"a sample at the limit", ChangedRecords(0, 1), 48, 0.6875, RunForm::kChunks},
      {"a sample of one more line, below the limit", ChangedRecords(0, 1), 60, 0.6875,
       RunForm::kTwoHalves},
      {"a sample that ends inside a line", ChangedRecords(0, 400), 12 * 5 + 1, 1.0,
       RunForm::kChunks},
      {"a sample that ends at a line start", ChangedRecords(0, 400), 12 * 5, 1.0, RunForm::kChunks},
      {"shuffled: never sampled", shuffled, UINT64_MAX, 0.0, RunForm::kTwoHalves},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRunOptions options;
    options.sample_bytes = c.sample_bytes;
    options.chunks_from_patch_bytes_per_byte = c.chunks_from;
    RunForm form = RunForm::kOnePart;
    const std::string whole = Run(old_records, c.new_records, options, true, form);
    EXPECT_EQ(form, RunForm::kOnePart);
    EXPECT_EQ(Run(old_records, c.new_records, options, false, form), whole);
    EXPECT_EQ(form, c.form);
  }
}

// Tables that list their records in one order that is not the ids': the
// first part's last record is found about the same place in the old table,
// and the run goes on in two halves without an index.
TEST_F(RunChoiceTest, TwoHalvesWithoutAnIndexOverTablesInOneOtherOrder) {
  std::vector<std::string> old_records = ChangedRecords(0, 0);
  std::mt19937 random(5);
  std::shuffle(old_records.begin(), old_records.end(), random);
  std::vector<std::string> new_records = old_records;
  for (size_t i = 0; i < new_records.size(); i += 9) new_records[i].back() = '7';
  RunForm form = RunForm::kOnePart;
  const std::string whole = Run(old_records, new_records, {}, true, form);
  bool indexed = true;
  EXPECT_EQ(Run(old_records, new_records, {}, false, form, &indexed), whole);
  EXPECT_EQ(form, RunForm::kTwoHalves);
  EXPECT_FALSE(indexed);
}

// Without a second thread, a run whose first records made a large patch or
// a small one goes on in one part from where the sample ended.
TEST_F(RunChoiceTest, GoesOnInOnePartWithoutASecondThread) {
  const std::vector<std::string> old_records = ChangedRecords(0, 0);
  for (const int changed_to : {400, 0}) {
    SCOPED_TRACE(std::to_string(changed_to) + " records changed");
    const std::vector<std::string> new_records = ChangedRecords(0, changed_to);
    RunForm form = RunForm::kOnePart;
    const std::string whole = Run(old_records, new_records, {}, true, form);
    HalfReader::FailThreadsForTesting(true);
    const std::string patch = Run(old_records, new_records, {}, false, form);
    HalfReader::FailThreadsForTesting(false);
    EXPECT_EQ(patch, whole);
    EXPECT_EQ(form, RunForm::kOnePart);
  }
}

// A table whose records all fall in the sample is done in one part; an
// error inside the sample or after it is that of a run in one part, after
// the same lines.
TEST_F(RunChoiceTest, ShortRunsAndErrorsAreThoseOfOnePart) {
  struct Case {
    const char* name;
    std::vector<std::string> new_records;
    bool fails;
  };
  const std::vector<std::string> old_records = ChangedRecords(0, 0);
  const std::vector<Case> cases = {
      {"one record", {"1000,7,8,9"}, false},
      {"a table that ends in the sample", ChangedRecords(0, 400, 5, "\x1A"), false},
      {"a bad value in the sample", ChangedRecords(0, 400, 10, "1010,7,x,9"), true},
      {"a bad id in the sample", ChangedRecords(0, 400, 3, "y,7,8,9"), true},
      {"a bad value in the chunks", ChangedRecords(0, 400, 300, "1300,7,8"), true},
      {"a bad value in the second half", ChangedRecords(200, 400, 300, "1300,x,8,9"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRunOptions options;
    RunForm form = RunForm::kOnePart;
    const std::string whole = Run(old_records, c.new_records, options, true, form);
    EXPECT_EQ(whole.find("is not a valid integer value") != std::string::npos, c.fails);
    EXPECT_EQ(Run(old_records, c.new_records, options, false, form), whole);
    if (!c.fails) {
      EXPECT_EQ(form, RunForm::kOnePart);
    }
  }
}

// Progress counts the second part's bytes only while its work stands.
TEST(TwoPartProgressTest, CountsTheSecondPartWhileItsWorkStands) {
  TwoPartProgress progress(/*second_start=*/1000, /*total=*/2000);
  progress.FirstAt(400);
  EXPECT_EQ(progress.done(), 400u);
  progress.SecondAt(1300);
  EXPECT_EQ(progress.done(), 700u);
  progress.FirstAt(1000);
  progress.SecondAt(2000);
  EXPECT_EQ(progress.done(), 2000u);
  // The first part reads the second part's range again.
  progress.DropSecond();
  progress.FirstAt(1200);
  EXPECT_EQ(progress.done(), 1200u);
}

}  // namespace
}  // namespace patchgen
