#include "patchgen/comparing_in_chunks.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "patchgen/assumed_rising_ids.h"
#include "patchgen/errors.h"
#include "patchgen/spell_name_dictionary.h"
#include "patchgen/table_halves.h"
#include "patchgen/table_location.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::MakeTable;
using testing::MixedRecords;
using testing::OpenTableForRun;
using testing::ReadFileBytes;
using testing::RunOutcome;
using testing::TempDir;

// Records `first` to `last` of four columns with a few changed values,
// except those for which `skip` is true, as table lines.
std::string Records(int first, int last, int changed_every, const std::function<bool(int)>& skip) {
  std::string bytes;
  for (int id = first; id <= last; ++id) {
    if (skip(id)) continue;
    bytes +=
        std::to_string(id) + ",1," + std::to_string(id % changed_every == 0 ? id : 2) + ",33\r\n";
  }
  return bytes;
}

// `count` records with the id `id`.
std::string SameIdRecords(int id, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += std::to_string(id) + ",1,2,3\r\n";
  return bytes;
}

// Records 1 to 300 in a shuffled order.
std::string ShuffledRecords() {
  std::string bytes;
  for (int id = 1; id <= 300; ++id) bytes += std::to_string((id * 37) % 301) + ",1,2,3\r\n";
  return bytes;
}

class ComparingInChunksTest : public ::testing::Test {
 protected:
  // The tables, patch and context of one run of `table` against `old`,
  // into the patch file `patch_name`.
  struct Run {
    Run(const TempDir& dir, const std::string& old, const std::string& table,
        const char* patch_name)
        : patch_path(dir.File(patch_name)) {
      OpenTableForRun(old_table, dir.Write("old.csv", old), "old table");
      OpenTableForRun(new_table, dir.Write("new.csv", table), "new table");
      patch.Create(patch_path, {&old_table, &new_table});
    }
    std::string patch_path;
    TableFile old_table;
    TableFile new_table;
    PatchWriter patch;
    SpellNameDictionary dictionary{""};
    SharedOldTableIndex index{OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, 64};
    MatchContext context{4, &dictionary, &index};
  };

  // The patch, counts and error (if any) of comparing `table` with `old`, in
  // chunks of `chunk_bytes` when `in_chunks`, else in one part; `chunked`
  // tells whether chunks were used.
  std::string Compare(const std::string& old, const std::string& table, bool in_chunks,
                      uint64_t chunk_bytes, bool& chunked) {
    Run run(dir_, old, table, in_chunks ? "chunks.txt" : "whole.txt");
    const std::string& patch_path = run.patch_path;
    TableFile& old_table = run.old_table;
    TableFile& new_table = run.new_table;
    PatchWriter& patch = run.patch;
    MatchContext& context = run.context;
    chunked = false;
    return RunOutcome(patch, patch_path, [&] {
      MatchCounts counts;
      chunked = in_chunks && CompareInChunks(old_table, old_table.Position(), new_table, patch,
                                             context, chunk_bytes, {}, counts);
      if (!chunked) {
        RecordMatcher matcher(&old_table, new_table, patch, context);
        matcher.Run(UINT64_MAX, {}, nullptr);
        counts.Add(matcher.counts());
      }
      return counts;
    });
  }

  // The patch, counts and error (if any) of comparing `table` with `old` in
  // chunks of `chunk_bytes` whose matchers take the old ids to rise, checked
  // at the end as a run checks them. `again`: such a run is done again
  // without the assumption (the ids do not rise, or it met an error).
  // `passed_all`: no chunk built the old table's index, and the old lines
  // its matchers read, joined, reach the table's end (the check reads none).
  std::string CompareAssuming(const std::string& old, const std::string& table,
                              uint64_t chunk_bytes, bool& again, bool& passed_all) {
    Run run(dir_, old, table, "assuming.txt");
    const std::string& patch_path = run.patch_path;
    TableFile& old_table = run.old_table;
    TableFile& new_table = run.new_table;
    PatchWriter& patch = run.patch;
    MatchContext& context = run.context;
    SharedOldTableIndex& index = run.index;
    context.assume_rising_ids = true;
    context.old_ends = ReadOldTableEnds(old_table);
    again = false;
    passed_all = false;
    return RunOutcome(patch, patch_path, [&] {
      MatchCounts counts;
      try {
        SeenOldLines seen{false, OldTableIndex::SeenRecords(old_table.Position())};
        EXPECT_TRUE(CompareInChunks(old_table, old_table.Position(), new_table, patch, context,
                                    chunk_bytes, {}, counts, &seen));
        passed_all = index.Built() == nullptr && seen.seen.end() == old_table.size();
        if (seen.assumed_rising_ids) CheckRisingIds(old_table, index, seen.seen, context.old_ends);
      } catch (const RisingIdsNotMet&) {
        again = true;
      } catch (const ConversionError&) {
        again = true;
        throw;
      }
      return counts;
    });
  }

  TempDir dir_;
};

// Chunks give the patch of one part wherever they are cut: records added
// and removed at chunk borders (chunks of one byte start at every line),
// before the first old record and after the last, a record both tables have
// three times (the place after its second line, where a chunk starts, is
// first guessed to be after its first), lines in other forms, and tables in
// another order (where the old places are guessed wrong and the chunks done
// again).
TEST_F(ComparingInChunksTest, ComparesAsOnePart) {
  struct Case {
    const char* name;
    std::string old_records;
    std::string new_records;
    std::vector<uint64_t> chunk_bytes;
  };
  auto none = [](int) { return false; };
  const std::string old_records = Records(100, 400, 7, [](int id) { return id % 10 == 3; });
  const std::string new_records = Records(90, 420, 5, [](int id) { return id % 10 == 4; });
  const std::vector<Case> cases = {
      {"added and removed", old_records, new_records, {1, 13, 97, 1000, new_records.size() / 2}},
      {"the same records", Records(1, 300, 1000, none), Records(1, 300, 11, none), {1, 50, 333}},
      {"mixed forms", MixedRecords(), MixedRecords(), {1, 7, 97}},
      {"a record three times",
       Records(1, 150, 1000, none) + "150,5,5,5\r\n150,6,6,6\r\n" + Records(151, 300, 1000, none),
       Records(1, 150, 3, none) + "150,6,6,6\r\n150,6,6,6\r\n" + Records(151, 300, 1000, none),
       {1, 19, 200}},
      {"an old table that ends early",
       Records(1, 150, 1000, none) + "\x1A" + Records(401, 600, 1000, none),
       Records(1, 300, 9, none),
       {1, 61}},
      {"a new table that ends early",
       Records(1, 300, 1000, none),
       Records(1, 100, 9, none) + "\x1A" + Records(101, 300, 9, none),
       {1, 61}},
      {"new table shuffled", Records(1, 300, 1000, none), ShuffledRecords(), {1, 97}},
      {"old table shuffled", ShuffledRecords(), Records(1, 300, 7, none), {1, 97}},
  };
  for (const Case& c : cases) {
    for (const uint64_t chunk_bytes : c.chunk_bytes) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk_bytes));
      const std::string old = MakeTable("4", {}) + c.old_records;
      const std::string table = MakeTable("4", {}) + c.new_records;
      bool chunked = false;
      const std::string whole = Compare(old, table, false, 0, chunked);
      EXPECT_EQ(Compare(old, table, true, chunk_bytes, chunked), whole);
      EXPECT_TRUE(chunked);
    }
  }
}

// Random tables in one order give the patch of one part in chunks of any
// size: records removed, added between and above the old ids, ids twice in
// a row in either table, and values changed or written in another form.
TEST_F(ComparingInChunksTest, RandomTablesInOrderCompareAsOnePart) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](uint32_t percent) { return random() % 100 < percent; };
    // Three values of 0 to 3, each after a comma ("+0" before one in
    // `other_form`); appended piece by piece: GCC 12 at -O3 warns falsely
    // (-Wrestrict) on "," + std::string.
    auto values = [&](bool other_form) {
      std::string text;
      for (int column = 0; column < 3; ++column) {
        text += other_form && column == 0 ? ",+0" : ",";
        text += std::to_string(random() % 4);
      }
      return text;
    };
    std::string old_records;
    std::string new_records;
    int high_id = 100000;
    for (int id = 1; id <= 120; ++id) {
      if (chance(10)) continue;  // in neither table
      const std::string old_values = values(false);
      const bool in_old = !chance(10);
      const bool twice = chance(10);
      if (in_old) old_records += std::to_string(id) + old_values + "\r\n";
      if (in_old && twice) old_records += std::to_string(id) + ",9,9,9\r\n";
      if (in_old && chance(10)) continue;  // removed
      new_records += std::to_string(id) + (chance(30) ? values(chance(20)) : old_values) + "\r\n";
      if (twice && chance(70)) new_records += std::to_string(id) + ",9,9,9\r\n";
      if (chance(3)) new_records += std::to_string(high_id++) + ",1,2,3\r\n";
    }
    const std::string old = MakeTable("4", {}) + old_records;
    const std::string table = MakeTable("4", {}) + new_records;
    bool chunked = false;
    const std::string whole = Compare(old, table, false, 0, chunked);
    const uint64_t chunk_bytes = 1 + random() % 60;
    SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes));
    EXPECT_EQ(Compare(old, table, true, chunk_bytes, chunked), whole);
    EXPECT_TRUE(chunked);
  }
}

// Chunks whose matchers take the old ids to rise give the patch of one part
// that does not, wherever they are cut, or find that they must be done again:
// old ids that fall, repeat or turn invalid in a later chunk, records the old
// table lacks at chunk borders (after a record above the old ids the next
// chunk starts a line later, so that the old table is read once, without the
// index) and below a search's floor, a bad field that
// only the run in one part compares (on a fallen old line), and random tables
// in one order.
TEST_F(ComparingInChunksTest, ChunksThatAssumeRisingIdsGiveTheExactPatchOrGoAgain) {
  struct Case {
    const char* name;
    std::string old_records;
    std::string new_records;
    // The old ids do not rise, or the run in one part meets an error: the run
    // is done again, unless the index was built before any chunk needed to
    // take the ids to rise (as the threads' timing has it).
    bool may_go_again;
    // The chunks read the whole old table, one after another, without the
    // index: each starts after a record the old table has.
    bool passes_old_table = false;
  };
  auto none = [](int) { return false; };
  auto threes = [](int id) { return id % 10 == 3; };
  // Record 201 of the old table replaced by `line`.
  auto old_with = [&](const std::string& line) {
    return Records(1, 200, 1000, threes) + line + "\r\n" + Records(202, 300, 1000, threes);
  };
  const std::string added_at_150 =
      Records(1, 150, 5, none) + "1000,1,2,33\r\n" + Records(151, 300, 5, none);
  const std::vector<Case> cases = {
      {"added and removed", Records(1, 300, 1000, threes), added_at_150, false},
      {"removed, and added above the old ids", Records(1, 300, 1000, none),
       [&] {
         std::string records;
         for (int first = 1; first <= 300; first += 40) {
           records +=
               Records(first, first + 39, 3, threes) + std::to_string(1000 + first) + ",1,2,33\r\n";
         }
         return records;
       }(),
       false, true},
      {"an added record below the floor", Records(1, 300, 1000, threes),
       Records(1, 150, 5, none) + "1000,1,2,33\r\n133,1,2,33\r\n" + Records(151, 300, 5, none),
       false},
      {"an old id that falls in a later chunk", old_with("7,1,2,33"), added_at_150, true},
      {"an old id twice in a later chunk", old_with("200,1,2,33"), added_at_150, true},
      {"an invalid old id in a later chunk", old_with("2x1,1,2,33"), added_at_150, true},
      {"a fallen old line with a bad field that only one part compares", old_with("13,1,2z,33"),
       Records(1, 300, 5, none), true},
  };
  for (const Case& c : cases) {
    const std::string old = MakeTable("4", {}) + c.old_records;
    const std::string table = MakeTable("4", {}) + c.new_records;
    bool chunked = false;
    const std::string whole = Compare(old, table, false, 0, chunked);
    for (const uint64_t chunk_bytes : {uint64_t{1}, uint64_t{13}, uint64_t{97}, uint64_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk_bytes));
      bool again = false;
      bool passed_all = false;
      const std::string assuming = CompareAssuming(old, table, chunk_bytes, again, passed_all);
      if (!c.may_go_again) {
        EXPECT_FALSE(again);
      }
      if (!again) {
        EXPECT_EQ(assuming, whole);
      }
      if (c.passes_old_table) {
        EXPECT_TRUE(passed_all);
      }
    }
  }
  int not_again = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](uint32_t percent) { return random() % 100 < percent; };
    std::string old_records;
    std::string new_records;
    int high_id = 100000;
    for (int id = 1; id <= 120; ++id) {
      if (chance(10)) continue;  // in neither table
      const std::string old_values = ",1,2," + std::to_string(random() % 4);
      const bool in_old = !chance(10);
      if (in_old) old_records += std::to_string(id) + old_values + "\r\n";
      // An old id twice in a row, in one table of four.
      if (in_old && seed % 4 == 0 && chance(5)) old_records += std::to_string(id) + ",9,9,9\r\n";
      if (in_old && chance(10)) continue;  // removed
      new_records += std::to_string(id) + (chance(70) ? ",3,2,1" : old_values) + "\r\n";
      if (chance(5)) new_records += std::to_string(high_id++) + ",1,2,3\r\n";
    }
    const std::string old = MakeTable("4", {}) + old_records;
    const std::string table = MakeTable("4", {}) + new_records;
    bool chunked = false;
    const std::string whole = Compare(old, table, false, 0, chunked);
    const uint64_t chunk_bytes = 1 + random() % 60;
    SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes));
    bool again = false;
    bool passed_all = false;
    const std::string assuming = CompareAssuming(old, table, chunk_bytes, again, passed_all);
    if (!again) {
      EXPECT_EQ(assuming, whole);
      ++not_again;
    }
  }
  EXPECT_GE(not_again, 25);
}

// A table of one chunk, or a run without a second thread, is left to the
// caller, having done nothing.
TEST_F(ComparingInChunksTest, LeavesOneChunkAndOneThreadToTheCaller) {
  struct Case {
    const char* name;
    uint64_t chunk_bytes;
    bool fail_threads;
  };
  const std::string records = Records(1, 300, 7, [](int) { return false; });
  const std::vector<Case> cases = {
      {"one chunk", records.size() + 1, false},
      {"no second thread", 64, true},
  };
  const std::string old = MakeTable("4", {}) + Records(1, 300, 1000, [](int) { return false; });
  const std::string table = MakeTable("4", {}) + records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool chunked = true;
    const std::string whole = Compare(old, table, false, 0, chunked);
    HalfReader::FailThreadsForTesting(c.fail_threads);
    const std::string patch = Compare(old, table, true, c.chunk_bytes, chunked);
    HalfReader::FailThreadsForTesting(false);
    EXPECT_FALSE(chunked);
    EXPECT_EQ(patch, whole);
  }
}

// A bad field of either table in any chunk ends the run as in one part: the
// same error, at the same place, after the same lines.
TEST_F(ComparingInChunksTest, ErrorsAreThoseOfOnePart) {
  struct Case {
    const char* name;
    bool in_old;
    int bad_record;
    std::string bad_line;
    std::string old_top = {};  // a line before the old table's first record
  };
  const std::vector<Case> cases = {
      {"new table, first chunk", false, 3, "3,1,2x,3"},
      {"new table, middle chunk", false, 150, "150,1,2,x"},
      {"new table, last line", false, 300, "300,1,2"},
      {"new table, a bad id", false, 200, "z,1,2,3"},
      {"old table, a compared value", true, 170, "170,1,2,3x"},
      // The run in one part that takes over from the failed chunk must
      // start where the chunk before ended, not at the good line on top.
      {"old table, a compared value, its id also on top", true, 170, "170,1,2,3x", "170,1,2,3"},
      {"old table, a bad id met by a search", true, 201, "w,1,2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string old = MakeTable("4", {});
    if (!c.old_top.empty()) old += c.old_top + "\r\n";
    std::string table = MakeTable("4", {});
    for (int id = 1; id <= 300; ++id) {
      const std::string line = std::to_string(id) + ",1,2," + std::to_string(id % 4);
      const bool bad = id == c.bad_record;
      if (id % 50 != 7) old += (bad && c.in_old ? c.bad_line : line) + "\r\n";
      table += (bad && !c.in_old ? c.bad_line : std::to_string(id) + ",1,2,3") + "\r\n";
    }
    bool chunked = false;
    const std::string whole = Compare(old, table, false, 0, chunked);
    EXPECT_NE(whole.find("is not a valid integer value"), std::string::npos);
    for (const uint64_t chunk_bytes : {uint64_t{1}, uint64_t{97}, uint64_t{1000}}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes));
      EXPECT_EQ(Compare(old, table, true, chunk_bytes, chunked), whole);
    }
  }
}

// 400 lines of 12 bytes, ids 1000 to 1399 but for the pairs of lines from
// each place in `high_at`, which have ids 9000 and up. Lines are sampled at
// sixteenths of the records, every 25 lines: a pair at a multiple of 25 is
// met by a sample.
std::string IdsWithHighPairs(const std::vector<int>& high_at) {
  std::string bytes;
  int high = 9000;
  for (int place = 0; place < 400; ++place) {
    bool is_high = false;
    for (const int at : high_at) is_high = is_high || place == at || place == at + 1;
    bytes += std::to_string(is_high ? high++ : 1000 + place) + ",1,2,3\r\n";
  }
  return bytes;
}

// The ids rise where sampled when each of the lines sampled at sixteenths
// of the records has a plain id and at most two are not above the one
// before.
TEST(IdsRiseWhereSampledTest, TellsTablesInOrderFromOthers) {
  struct Case {
    const char* name;
    std::string records;
    bool rise;
  };
  auto none = [](int) { return false; };
  const std::vector<Case> cases = {
      {"in order", Records(1, 300, 1000, none), true},
      {"in order, with gaps", Records(1, 300, 1000, [](int id) { return id % 3 == 0; }), true},
      {"two high ids met", IdsWithHighPairs({25, 200}), true},
      {"three high ids met", IdsWithHighPairs({25, 200, 300}), false},
      {"shuffled", ShuffledRecords(), false},
      {"one id throughout", SameIdRecords(7, 300), false},
      {"ids not plain", std::string("+").append(Records(1, 300, 1000, none)), false},
      {"no records", "", false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableFile table;
    table.OpenTable(dir.Write("table.csv", MakeTable("4", {}) + c.records), "new table");
    table.ReadColumnCountLine();
    EXPECT_EQ(IdsRiseWhereSampled(table, table.Position()), c.rise);
  }
}

}  // namespace
}  // namespace patchgen
