#include "patchgen/listing_in_chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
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

using testing::FileSizeLimit;
using testing::MakeTable;
using testing::MixedRecords;
using testing::OpenTableForRun;
using testing::ReadFileBytes;
using testing::TempDir;

class ListInChunksTest : public ::testing::Test {
 protected:
  // The table, patch and context of one listing of the table at
  // `table_path` into the patch file `patch_path`.
  struct Run {
    Run(const std::string& table_path, const std::string& patch_path) {
      OpenTableForRun(new_table, table_path, "new table");
      patch.Create(patch_path, {&new_table});
    }
    TableFile new_table;
    PatchWriter patch;
    SpellNameDictionary dictionary{""};
    SharedOldTableIndex index;
    MatchContext context{4, &dictionary, &index};
  };

  // The patch and counts of the records of `table`, listed in chunks of
  // `chunk_bytes` when `in_chunks`, else in one part; `chunked` tells
  // whether chunks were used.
  std::string List(const std::string& table, bool in_chunks, uint64_t chunk_bytes, bool& chunked) {
    const std::string patch_path = dir_.File(in_chunks ? "chunks.txt" : "whole.txt");
    Run run(dir_.Write("new.csv", table), patch_path);
    auto& [new_table, patch, dictionary, index, context] = run;
    MatchCounts counts;
    chunked = in_chunks && ListInChunks(new_table, patch, context, chunk_bytes, {}, counts);
    if (!chunked) {
      RecordMatcher matcher(nullptr, new_table, patch, context);
      matcher.Run(UINT64_MAX, {}, nullptr);
      counts.Add(matcher.counts());
    }
    patch.Close();
    return ReadFileBytes(patch_path) + "|" + std::to_string(counts.records) + " " +
           std::to_string(counts.changed);
  }

  TempDir dir_;
};

// However the table is cut, the chunks give the patch of one part: lines
// cut at any byte, chunks smaller than a line, a table that ends early.
TEST_F(ListInChunksTest, GivesThePatchOfOnePart) {
  struct Case {
    const char* name;
    std::string table;
    uint64_t chunk_bytes;
    bool chunked;  // more than one chunk
  };
  const std::string records = MixedRecords();
  const std::string table = MakeTable("4", {}) + records;
  const std::vector<Case> cases = {
      {"chunks of one byte", table, 1, true},
      {"chunks shorter than most lines", table, 7, true},
      {"chunks of a few lines", table, 97, true},
      {"chunks of half the table", table, records.size() / 2, true},
      {"one chunk", table, records.size() + 1, false},
      {"a last line without a line end", table + "301,1,2,3", 50, true},
      {"0x1A at a line start ends the table in an early chunk",
       MakeTable("4", {"1,2,3,4", "2,3,4,5"}) + "\x1A" + records, 30, true},
      {"0x1A inside a line ends its text", MakeTable("4", {"1,2,3,4\x1A,x,y", "2,3,4,5"}) + records,
       40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool chunked = false;
    const std::string whole = List(c.table, false, 0, chunked);
    EXPECT_EQ(List(c.table, true, c.chunk_bytes, chunked), whole);
    EXPECT_EQ(chunked, c.chunked);
  }
}

// Without a second thread nothing is done, and the caller lists in one part.
TEST_F(ListInChunksTest, DoesNothingWithoutASecondThread) {
  bool chunked = true;
  const std::string table = MakeTable("4", {}) + MixedRecords();
  const std::string whole = List(table, false, 0, chunked);
  HalfReader::FailThreadsForTesting(true);
  const std::string patch = List(table, true, 64, chunked);
  HalfReader::FailThreadsForTesting(false);
  EXPECT_FALSE(chunked);
  EXPECT_EQ(patch, whole);
}

// A bad field in any chunk ends the run as in one part: the same error, at
// the same place, after the same lines (a descriptor keeps them).
TEST_F(ListInChunksTest, ErrorsAreThoseOfOnePart) {
  struct Case {
    const char* name;
    int bad_record;
    std::string bad_line;
  };
  const std::vector<Case> cases = {
      {"in the first chunk", 3, "3,1,2x,3"},
      {"in a middle chunk", 150, "150,1,2,x"},
      {"in the last line", 300, "300,1,2"},
      {"a bad id", 200, "z,1,2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = MakeTable("4", {});
    for (int id = 1; id <= 300; ++id) {
      table += (id == c.bad_record ? c.bad_line : std::to_string(id) + ",1,2,3") + "\r\n";
    }
    const std::string new_path = dir_.Write("new.csv", table);
    auto run = [&](uint64_t split_bytes) {
      const std::string patch_path = dir_.File("patch.txt");
      PatchOptions options;
      options.split_bytes = split_bytes;
      options.patch_fd = ::open(patch_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      EXPECT_GE(options.patch_fd, 0);
      std::string error = "no error";
      try {
        GeneratePatch({"", new_path, patch_path, ""}, options);
      } catch (const ConversionError& e) {
        error = e.message() + " at " + (e.location() ? LocationText(*e.location()) : "nowhere");
      }
      ::close(options.patch_fd);
      return ReadFileBytes(patch_path) + "|" + error;
    };
    const std::string whole = run(UINT64_MAX);
    EXPECT_NE(whole.find("is not a valid integer value"), std::string::npos);
    EXPECT_EQ(run(0), whole);
  }
}

// A patch that fails to be written part way (its lines held in chunks, some
// already written) gives the error of one part, naming the file, and leaves
// the old patch as it was and no other file.
TEST_F(ListInChunksTest, AFailedWriteLeavesTheOldPatch) {
  struct Case {
    const char* name;
    uint64_t chunk_bytes;
    const char* failed_in;  // the step that met the error
  };
  const std::vector<Case> cases = {
      {"in one part", uint64_t{1} << 30, "one part"},
      {"in chunks of a few lines", 500, "chunks"},
      {"in chunks of many lines", 20000, "chunks"},
  };
  // About 1.1 MB of patch, which the buffer writes out several times before
  // the limit stops it.
  std::string table = MakeTable("4", {});
  for (int id = 1; id <= 20000; ++id) table += std::to_string(id) + ",1111,22222,333333\r\n";
  const std::string table_path = dir_.Write("new.csv", table);
  const std::string patch_path = dir_.Write("patch.txt", "the old patch\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "no error";
    std::string step;
    {
      FileSizeLimit limit(600000);
      ASSERT_TRUE(limit.set());
      try {
        Run run(table_path, patch_path);
        auto& [new_table, patch, dictionary, index, context] = run;
        MatchCounts counts;
        step = "chunks";
        if (!ListInChunks(new_table, patch, context, c.chunk_bytes, {}, counts)) {
          step = "one part";
          RecordMatcher matcher(nullptr, new_table, patch, context);
          matcher.Run(UINT64_MAX, {}, nullptr);
        }
        step = "closing";
        patch.Close();
      } catch (const FileError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(step, c.failed_in);
    EXPECT_EQ(error, "cannot write patch file '" + patch_path + "': " + std::strerror(EFBIG));
    EXPECT_EQ(ReadFileBytes(patch_path), "the old patch\r\n");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"new.csv", "patch.txt"}));
  }
}

}  // namespace
}  // namespace patchgen
