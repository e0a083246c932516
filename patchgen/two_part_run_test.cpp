#include "patchgen/two_part_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "patchgen/patch_generator.h"
#include "patchgen/table_halves.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::MakeTable;
using testing::ReadFileBytes;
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
    for (int id = 1000; id < 1400; ++id) {
      old_records.push_back(std::to_string(id) + ",1,2,3");
      if (id % 50 != 0)
        new_records.push_back(std::to_string(id) + ",1," + std::to_string(id % 7) + ",3");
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
