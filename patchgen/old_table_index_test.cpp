#include "patchgen/old_table_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

struct Table {
  std::string bytes;
  std::vector<int32_t> ids;       // of the records, in file order
  std::vector<uint64_t> offsets;  // of the records' lines
};

// An id as a table may write it in hexadecimal, sign first.
std::string HexadecimalId(int32_t id) {
  static const char kDigits[] = "0123456789abcdef";
  const int64_t value = id;
  uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[magnitude % 16]);
    magnitude /= 16;
  } while (magnitude != 0);
  return (id < 0 ? "-0x" : "0x") + digits;
}

// A table of records with `ids` and a line end of either kind; `invalid_at`,
// when below the record count, gets an id that is no literal. Every
// `hexadecimal_every`-th id (if not 0) is written in hexadecimal.
Table MakeTable(std::mt19937& random, const std::vector<int32_t>& ids, size_t invalid_at,
                size_t hexadecimal_every = 0) {
  Table table;
  table.bytes = "a\nn=3\nc\nd\ne\nf\n";
  table.ids = ids;
  for (size_t i = 0; i < ids.size(); ++i) {
    table.offsets.push_back(table.bytes.size());
    if (i == invalid_at) {
      table.bytes += "x";
    } else if (hexadecimal_every != 0 && i % hexadecimal_every == 0) {
      table.bytes += HexadecimalId(ids[i]);
    } else {
      table.bytes += std::to_string(ids[i]);
    }
    table.bytes += ",1,2";
    table.bytes += random() % 2 ? "\r\n" : "\n";
  }
  return table;
}

// Random ids with repeats.
Table MakeRandomTable(std::mt19937& random, size_t records, size_t invalid_at) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < records; ++i) ids.push_back(static_cast<int32_t>(random() % 300) - 50);
  return MakeTable(random, ids, invalid_at);
}

// What Find must answer for `id`: the first line with it among the records
// before the one at `invalid_at`, its length, and what follows it.
void ExpectFoundAsInTable(const OldTableIndex& index, const Table& table, size_t invalid_at,
                          int32_t id) {
  const size_t valid = std::min(invalid_at, table.ids.size());
  const auto first = std::find(table.ids.begin(), table.ids.begin() + static_cast<long>(valid), id);
  const std::optional<OldTableIndex::IndexedLine> line = index.Find(id);
  ASSERT_EQ(line.has_value(), first != table.ids.begin() + static_cast<long>(valid)) << id;
  if (!line) return;
  const size_t at = static_cast<size_t>(first - table.ids.begin());
  EXPECT_EQ(line->offset, table.offsets[at]) << id;
  EXPECT_EQ(line->length,
            (at + 1 < table.offsets.size() ? table.offsets[at + 1] : table.bytes.size()) -
                table.offsets[at])
      << id;
  const OldTableIndex::Next next = at + 1 == table.ids.size() ? OldTableIndex::Next::kEnd
                                   : at + 1 == invalid_at     ? OldTableIndex::Next::kInvalid
                                                              : OldTableIndex::Next::kValid;
  EXPECT_EQ(line->next, next) << id;
  if (next == OldTableIndex::Next::kValid) {
    EXPECT_EQ(line->next_id, table.ids[at + 1]) << id;
  }
}

// Opens an old table and reads past its preamble, as a run does.
void OpenOldTable(TableFile& file, const std::string& path) {
  file.OpenTable(path, "old table");
  file.ReadColumnCountLine();
}

// Builds `index` from the old table at `path`, open in `file`, as Build
// takes `full`; when `helped`, another thread reads the second half of the
// table for it.
void BuildHelpedOrAlone(OldTableIndex& index, TableFile& file, const std::string& path, bool full,
                        bool helped) {
  OldTableIndex::ScanShare share;
  std::thread helper;
  if (helped) {
    share.WaitForHelperForTesting();
    helper = std::thread([&] {
      TableFile other;
      OpenOldTable(other, path);
      share.Help(other);
    });
  }
  index.Build(file, full, nullptr, &share, /*min_share_bytes=*/1);
  share.Close();
  if (helper.joinable()) helper.join();
}

// The ways a full index comes about: from every record kept by the first
// read, from some (then none), or from none (the table is read again).
std::vector<OldTableIndex> FullIndexVariants() {
  return {
      OldTableIndex(),
      OldTableIndex(/*max_kept_bytes=*/300),
      OldTableIndex(/*max_kept_bytes=*/10),
  };
}

// Ids that do not rise, with repeats: the full form finds each id's first
// line, up to the first invalid id, whether the first read kept every record
// or the table is read again, in file order or, past the records it
// numbers, in a hash table.
TEST(OldTableIndexTest, FullFormOfIdsInAnyOrder) {
  std::mt19937 random(7);
  TempDir dir;
  for (size_t invalid_at : {size_t{1000}, size_t{150}}) {
    SCOPED_TRACE(invalid_at);
    const Table table = MakeRandomTable(random, 400, invalid_at);
    TableFile file;
    OpenOldTable(file, dir.Write("t.csv", table.bytes));
    // `full`: built in the full form at once, keeping every record in one
    // read.
    for (bool full : {false, true}) {
      SCOPED_TRACE(full ? "asked for the full form" : "default build");
      std::vector<OldTableIndex> variants = FullIndexVariants();
      variants.emplace_back(OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples,
                            OldTableIndex::kMaxOffsetById, /*max_numbered_records=*/100);
      for (OldTableIndex& index : variants) {
        index.Build(file, full);
        ASSERT_FALSE(index.sampled());
        EXPECT_EQ(index.indexed_in_file_order(), &index != &variants.back());
        if (invalid_at < table.ids.size()) {
          EXPECT_EQ(index.first_invalid(), table.offsets[invalid_at]);
        } else {
          EXPECT_FALSE(index.first_invalid());
        }
        for (int32_t id = -60; id < 260; ++id) ExpectFoundAsInTable(index, table, invalid_at, id);
      }
    }
  }
}

// Ids in any order are found through a directory whose entries stand for one
// id each, for a few (filled a pass for each) or for many (sorted by id
// within the entry), with the ids at the ends of the 32-bit range too.
TEST(OldTableIndexTest, FullFormInFileOrderUnderEveryDirectoryEntrySize) {
  struct Case {
    const char* name;
    int32_t range;  // ids drawn from [0, range) with repeats
    std::vector<int32_t> more;
  };
  const Case cases[] = {
      {"an id an entry", 250, {}},
      {"two ids an entry", 500, {}},
      {"four ids an entry", 1000, {}},
      {"many ids an entry", 3000, {}},
      {"the ends of the range", 40, {INT32_MAX, INT32_MIN, INT32_MAX, -1, INT32_MIN + 1}},
  };
  std::mt19937 random(11);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> ids;
    for (int i = 0; i < 300; ++i)
      ids.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(c.range)));
    ids.insert(ids.begin() + 100, c.more.begin(), c.more.end());
    const Table table = MakeTable(random, ids, SIZE_MAX);
    TableFile file;
    OpenOldTable(file, dir.Write("t.csv", table.bytes));
    for (bool full : {false, true}) {
      OldTableIndex index;
      index.Build(file, full);
      ASSERT_TRUE(index.indexed_in_file_order());
      std::vector<int32_t> probes = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
      for (int32_t id = -2; id < c.range + 2; ++id) probes.push_back(id);
      for (int32_t id : probes) {
        ExpectFoundAsInTable(index, table, SIZE_MAX, id);
        const std::optional<OldTableIndex::Location> located = index.Locate(id);
        ASSERT_EQ(located.has_value(), index.Find(id).has_value());
        if (located) {
          EXPECT_TRUE(located->exact);
        }
      }
    }
  }
}

// Rising ids close together are indexed in an array by id, others in file
// order with a directory by id, however far apart they lie, as are those
// that end too far into the table for the array by id; every id is found as
// a search would find it, with ids at the ends of the 32-bit range too, many
// ids under one directory entry, and whether the map is built from the kept
// records or by reading again.
TEST(OldTableIndexTest, FullFormOfRisingIds) {
  TempDir dir;
  struct Case {
    const char* name;
    int32_t first;
    uint32_t step;            // ids rise by 1 to `step`
    bool by_id;               // close enough together for the array by id
    uint32_t jump_every = 0;  // records between large jumps; 0: none
    uint32_t jump = 0;
    size_t hexadecimal_every = 0;  // as MakeTable takes it
  };
  const Case cases[] = {
      {"consecutive", -20, 1, true},
      {"small gaps", 7, 3, true},
      {"some written in hexadecimal", -300, 3, true, 0, 0, 7},
      {"gaps of two and a half on average", 0, 4, true},
      {"gaps of three and a half on average", 0, 6, false},
      {"sparse", 100, 11, false},
      {"lowest ids", INT32_MIN, 2, true},
      {"highest ids", INT32_MAX - 1199, 3, true},
      {"spread over the whole id range", INT32_MIN, 10000000, false},
      {"clusters far apart", -1000, 1, false, 100, 500000000},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    for (size_t invalid_at : {size_t{1000}, size_t{250}}) {
      SCOPED_TRACE(std::string(c.name) + ", invalid at " + std::to_string(invalid_at));
      std::vector<int32_t> ids;
      int64_t id = c.first;
      for (size_t i = 0; i < 400; ++i) {
        ids.push_back(static_cast<int32_t>(id));
        id += 1 + static_cast<int64_t>(random() % c.step);
        if (c.jump_every != 0 && (i + 1) % c.jump_every == 0) id += c.jump;
      }
      const Table table = MakeTable(random, ids, invalid_at, c.hexadecimal_every);
      TableFile file;
      OpenOldTable(file, dir.Write("t.csv", table.bytes));
      std::vector<OldTableIndex> variants = FullIndexVariants();
      // With records that end past what the array by id may hold, whether
      // every record was kept or not.
      const size_t valid = std::min(invalid_at, table.ids.size());
      const uint64_t records_end =
          (valid < table.offsets.size() ? table.offsets[valid] : table.bytes.size()) - 1;
      variants.emplace_back(OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, records_end);
      variants.emplace_back(10, OldTableIndex::kMaxSamples, records_end);
      const size_t ending_early = variants.size() - 2;
      // Built in the full form at once, keeping every record in one read, and
      // so again with the records ending too far.
      variants.emplace_back(OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, records_end);
      variants.emplace_back();
      for (OldTableIndex& index : variants) {
        const size_t variant = static_cast<size_t>(&index - variants.data());
        SCOPED_TRACE(variant);
        if (variant + 2 >= variants.size()) {
          index.Build(file, /*full=*/true);
        } else {
          index.Build(file);
          ASSERT_TRUE(index.sampled());
          index.BuildFull(file);
        }
        ASSERT_FALSE(index.sampled());
        const bool ends_early = variant == ending_early || variant == ending_early + 1 ||
                                variant + 2 == variants.size();
        EXPECT_EQ(index.indexed_by_id(), c.by_id && !ends_early);
        const int64_t last = table.ids[valid - 1];
        for (int64_t probe = int64_t{c.first} - 3; probe <= last + 3; ++probe) {
          if (probe < INT32_MIN || probe > INT32_MAX) continue;
          ExpectFoundAsInTable(index, table, invalid_at, static_cast<int32_t>(probe));
          if (c.step > 100 || c.jump != 0) break;  // too many ids: those near the records below
        }
        for (int32_t record_id : table.ids) {
          for (int64_t near = int64_t{record_id} - 2; near <= int64_t{record_id} + 2; ++near) {
            if (near < INT32_MIN || near > INT32_MAX) continue;
            ExpectFoundAsInTable(index, table, invalid_at, static_cast<int32_t>(near));
          }
        }
        for (int32_t far : {INT32_MIN, 0, INT32_MAX}) {
          ExpectFoundAsInTable(index, table, invalid_at, far);
        }
      }
    }
  }
}

// Rising ids close together, every record kept by the first read: the array
// by id holds the lines that are an id and one value in plain decimals
// without leading zeros and a line end, whole, and the others by their
// offsets. Each id is found as a search finds it, with its offset worked out
// or not; a held line's bytes come back exactly.
TEST(OldTableIndexTest, ArrayByIdHoldsShortLines) {
  struct LineCase {
    const char* name;
    std::string after_id;  // the bytes after the id's comma
    bool held;
  };
  const LineCase line_cases[] = {
      {"value, CR LF", "5\r\n", true},
      {"value, LF", "12\n", true},
      {"zero", "0\n", true},
      {"eight digits", "99999999\r\n", true},
      {"nine digits", "123456789\n", false},
      {"leading zero", "007\n", false},
      {"plus sign", "+5\n", false},
      {"negative value", "-5\r\n", false},
      {"two values", "5,6\n", false},
      {"empty value", "\n", false},
      {"bad field", "x\r\n", false},
      {"two CRs", "5\r\r\n", false},
      {"space after the value", "5 \n", false},
      {"NUL in the value", std::string("5\0", 2) + "\n", false},
      {"a long value field", std::string(300, '7') + "\n", false},
  };
  constexpr size_t kLineCases = sizeof(line_cases) / sizeof(line_cases[0]);
  // How the id is written: plainly, with a leading zero, in hexadecimal.
  auto id_text = [](int32_t id, size_t record) {
    if (record % 7 == 3) return (id < 0 ? "-0" : "0") + std::to_string(id < 0 ? -int64_t{id} : id);
    if (record % 11 == 5) return HexadecimalId(id);
    return std::to_string(id);
  };
  struct TableCase {
    const char* name;
    size_t invalid_at;              // as MakeTable takes it
    bool last_line_end;             // the last line has its line end
    bool end_of_file_byte = false;  // after the last line
  };
  const TableCase table_cases[] = {
      {"to the end", SIZE_MAX, true},
      {"to the end, the last line without its end", SIZE_MAX, false},
      {"up to an invalid id", 250, true},
      {"to an end-of-file byte", SIZE_MAX, true, true},
  };
  TempDir dir;
  std::mt19937 random(23);
  for (const TableCase& table_case : table_cases) {
    SCOPED_TRACE(table_case.name);
    // Ids rise by 1 to 3, negative ones first, so that held lines lie on
    // both sides of ids the table lacks and of every 64th id.
    Table table;
    table.bytes = "a\nn=2\nc\nd\ne\nf\n";
    std::vector<bool> held;
    int32_t id = -41;
    for (size_t record = 0; record < 300; ++record) {
      const LineCase& line_case = line_cases[random() % kLineCases];
      table.ids.push_back(id);
      table.offsets.push_back(table.bytes.size());
      const std::string text = id_text(id, record);
      if (record == table_case.invalid_at) {
        table.bytes += "z," + line_case.after_id;
      } else {
        table.bytes += text + "," + line_case.after_id;
      }
      held.push_back(line_case.held && text == std::to_string(id));
      id += 1 + static_cast<int32_t>(random() % 3);
    }
    if (!table_case.last_line_end) {
      while (table.bytes.back() == '\n' || table.bytes.back() == '\r') table.bytes.pop_back();
      held.back() = false;
    }
    TableFile file;
    // The records end before an end-of-file byte.
    OpenOldTable(file,
                 dir.Write("t.csv", table.bytes + (table_case.end_of_file_byte ? "\x1A" : "")));
    // Built in the full form at once, and from a sampled build, which keeps
    // no lines.
    for (bool at_once : {true, false}) {
      SCOPED_TRACE(at_once ? "built at once" : "sampled first");
      OldTableIndex index;
      index.Build(file, at_once);
      if (!at_once) index.BuildFull(file);
      ASSERT_TRUE(index.indexed_by_id());
      EXPECT_EQ(index.holds_short_lines(), at_once);
      for (int32_t probe = -45; probe <= id + 3; ++probe) {
        ExpectFoundAsInTable(index, table, table_case.invalid_at, probe);
      }
      const size_t valid = std::min(table_case.invalid_at, table.ids.size());
      for (size_t record = 0; record < valid; ++record) {
        SCOPED_TRACE(table.ids[record]);
        const std::optional<OldTableIndex::Location> location =
            index.Locate(table.ids[record], /*offsets=*/false);
        ASSERT_TRUE(location && location->exact);
        const uint64_t end =
            record + 1 < table.offsets.size() ? table.offsets[record + 1] : table.bytes.size();
        const std::string line =
            table.bytes.substr(table.offsets[record], end - table.offsets[record]);
        EXPECT_EQ(location->line.length, line.size());
        if (!at_once || !held[record]) {
          EXPECT_EQ(location->line.form, OldTableIndex::LineForm::kNone);
          EXPECT_EQ(location->line.offset, table.offsets[record]);
          continue;
        }
        EXPECT_EQ(location->line.form, line.ends_with("\r\n")
                                           ? OldTableIndex::LineForm::kCarriageReturnLineFeed
                                           : OldTableIndex::LineForm::kLineFeed);
        EXPECT_EQ(location->line.offset, OldTableIndex::kUnknownOffset);
        char fields[OldTableIndex::kMaxShortLineFieldBytes];
        const size_t length = OldTableIndex::WriteShortLineFields(*location, fields);
        EXPECT_EQ(std::to_string(table.ids[record]) + "," + std::string(fields, length), line);
        EXPECT_EQ(index.LineEnd(table.ids[record]), end);
      }
    }
  }
}

// The full form built from every record the first read kept, with the short
// lines folded in among their offsets, answers as the table says: in the
// array by id, whatever lies around a line (gaps in the ids, anchor blocks,
// lines held or not, the helper's first record), and in the sorted form and
// in file order, which take offsets only.
TEST(OldTableIndexTest, FullFormFromRecordsKeptWithTheirLines) {
  enum class Form { kById, kSorted, kInFileOrder };
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    // Records whose lines are not held (two value fields); every other is.
    std::vector<size_t> not_held;
    Form form = Form::kById;
  };
  auto rising = [](int32_t first, size_t count, size_t gap_at = 0, int32_t gap = 0,
                   int32_t step = 1) {
    std::vector<int32_t> ids;
    for (size_t i = 0; i < count; ++i) {
      ids.push_back(first + static_cast<int32_t>(i) * step +
                    (gap_at != 0 && i >= gap_at ? gap : 0));
    }
    return ids;
  };
  std::vector<int32_t> falling = rising(0, 300);
  std::reverse(falling.begin(), falling.end());
  falling[7] = falling[200];  // and a repeat
  std::vector<size_t> every_third;
  for (size_t record = 0; record < 300; record += 3) every_third.push_back(record);
  // More than a read buffer holds, so that some lines are read one by one.
  const size_t many = size_t{1} << 17;
  // Ids that stop rising after the array by id has been filled from them as
  // the table was read: its entries go back to records kept, offsets worked
  // out from the held lines' lengths.
  std::vector<int32_t> last_falls = rising(0, 300);
  last_falls.back() = 100;
  std::vector<int32_t> falls_early = rising(0, 300);
  falls_early[100] = 5;
  // Over pages of entries given back one by one.
  std::vector<int32_t> many_then_falls = rising(0, size_t{1} << 13, 0, 0, 3);
  many_then_falls.back() = 7;
  // Each record about the middle a whole anchor block after the one before,
  // so that wherever the helper's first record falls, the anchor of its
  // block lies between the two stretches the halves filled.
  // (Ids of 8 digits, so that the middle byte lies at about record 5000.)
  std::vector<int32_t> blocks_apart_about_the_middle;
  for (int32_t i = 0; i < 10000; ++i) {
    blocks_apart_about_the_middle.push_back(10000000 + i + 65 * std::clamp(i - 4900, 0, 200));
  }
  const Case cases[] = {
      {"one record", {7}, {}},
      {"two records", {7, 8}, {}},
      {"two records, an id between", {7, 9}, {}},
      {"two records, neither held", {7, 9}, {0, 1}},
      {"three records", {-3, -1, 2}, {}},
      {"an id gap in the middle", rising(-20, 300, 150, 150), {}},
      {"a gap over whole anchor blocks before the middle", rising(0, 200, 100, 300), {}},
      // Entries from 0, in anchor blocks of 64: the middle record (number
      // 128, or 127 of 254) at entry 128, at 129 after a record at 128, at
      // 127.
      {"the middle record starts an anchor block", rising(0, 256), {}},
      {"the middle record one into an anchor block", rising(0, 256, 1, 1), {}},
      {"the middle record at an anchor block's last entry", rising(0, 254), {}},
      {"the records about the middle not held", rising(0, 300, 150, 70), {0, 149, 150, 151}},
      {"every third line not held", rising(-100, 300), every_third},
      {"no line held", rising(5, 9), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"many records", rising(1000, many), {5, 70000}},
      {"ids too far apart for the array", rising(0, 300, 0, 0, 5), {0, 100, 101}, Form::kSorted},
      {"ids that do not rise", falling, {3, 4}, Form::kInFileOrder},
      {"the last id falls", last_falls, every_third, Form::kInFileOrder},
      {"an id falls in the first half", falls_early, {99, 100, 101, 102}, Form::kInFileOrder},
      {"many ids, then the last falls", many_then_falls, {1, 40000}, Form::kInFileOrder},
      // The gap ends the filling; the ids are close enough together on the
      // whole for the array, filled from the records kept.
      {"a gap too wide while filling", rising(0, 70000, 3000, 100000), {2999, 3001}},
      {"records an anchor block apart about the middle", blocks_apart_about_the_middle, {4990}},
  };
  TempDir dir;
  std::mt19937 random(41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    table.bytes = "a\nn=2\nc\nd\ne\nf\n";
    table.ids = c.ids;
    for (size_t record = 0; record < c.ids.size(); ++record) {
      table.offsets.push_back(table.bytes.size());
      const bool held = std::find(c.not_held.begin(), c.not_held.end(), record) == c.not_held.end();
      table.bytes += std::to_string(c.ids[record]) + "," + std::to_string(random() % 100000) +
                     (held ? "" : ",4") + (random() % 2 ? "\r\n" : "\n");
    }
    const std::string path = dir.Write("t.csv", table.bytes);
    // Read alone or helped (the helper's records are kept apart, from a line
    // near the middle of the table).
    for (bool helped : {false, true}) {
      SCOPED_TRACE(helped ? "helped" : "alone");
      TableFile file;
      OpenOldTable(file, path);
      OldTableIndex index;
      BuildHelpedOrAlone(index, file, path, /*full=*/true, helped);
      ASSERT_EQ(index.indexed_by_id(), c.form == Form::kById);
      EXPECT_EQ(index.holds_short_lines(), c.form == Form::kById);
      EXPECT_EQ(index.ids_rise(), c.form != Form::kInFileOrder);
      EXPECT_EQ(index.indexed_in_file_order(), c.form == Form::kInFileOrder);
      const auto [low, high] = std::minmax_element(c.ids.begin(), c.ids.end());
      for (int32_t probe = *low - 3; probe <= *high + 3; ++probe) {
        if (probe - *low > 400 && *high - probe > 400 && probe % 97 != 0) continue;
        ExpectFoundAsInTable(index, table, SIZE_MAX, probe);
      }
      if (c.form != Form::kById) continue;
      for (size_t record = 0; record < c.ids.size(); ++record) {
        // In long tables, the first and last records, those about the middle
        // and a sample of the others.
        const size_t middle = c.ids.size() / 2;
        if (record > 400 && c.ids.size() - record > 400 && record % 97 != 0 &&
            (record + 60 < middle || record > middle + 60)) {
          continue;
        }
        SCOPED_TRACE(c.ids[record]);
        const uint64_t end =
            record + 1 < table.offsets.size() ? table.offsets[record + 1] : table.bytes.size();
        const std::string line =
            table.bytes.substr(table.offsets[record], end - table.offsets[record]);
        // With offsets, a held line's offset is worked out from the anchors.
        const std::optional<OldTableIndex::Location> located = index.Locate(c.ids[record]);
        ASSERT_TRUE(located && located->exact);
        EXPECT_EQ(located->line.offset, table.offsets[record]);
        EXPECT_EQ(located->line.length, line.size());
        EXPECT_EQ(index.LineEnd(c.ids[record]), end);
        const bool held =
            std::find(c.not_held.begin(), c.not_held.end(), record) == c.not_held.end();
        ASSERT_EQ(located->line.form != OldTableIndex::LineForm::kNone, held);
        if (held) {
          char fields[OldTableIndex::kMaxShortLineFieldBytes];
          const size_t length = OldTableIndex::WriteShortLineFields(*located, fields);
          EXPECT_EQ(std::to_string(c.ids[record]) + "," + std::string(fields, length), line);
        }
      }
    }
  }
}

// When the map needs a second read and the table no longer holds the records
// the first read found, that is an error, not a wrong map.
TEST(OldTableIndexTest, TableChangedBeforeTheSecondRead) {
  TempDir dir;
  std::mt19937 random(5);
  struct Change {
    const char* name;
    std::string from;
    std::string to;
  };
  const Change changes[] = {
      {"ids no longer rise", "\n300,", "\n200,"},
      {"an id outside the first read's range", "\n300,", "\n99999,"},
      {"an id that is no literal", "\n300,", "\nz00,"},
  };
  // Ids 1 apart go into the array by id, 5 apart into the sorted form.
  for (int32_t step : {1, 5}) {
    std::vector<int32_t> ids;
    for (int32_t id = 100; ids.size() < 400; id += step) ids.push_back(id);
    const Table table = MakeTable(random, ids, ids.size());
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + ", ids " + std::to_string(step) + " apart");
      const std::string path = dir.Write("t.csv", table.bytes);
      TableFile file;
      OpenOldTable(file, path);
      OldTableIndex index(/*max_kept_bytes=*/10);
      index.Build(file);
      ASSERT_TRUE(index.sampled());
      std::string changed = table.bytes;
      changed.replace(changed.find(change.from), change.from.size(), change.to);
      dir.Write("t.csv", changed);
      // Opened again, so that no bytes buffered by the first read are reused.
      TableFile again;
      OpenOldTable(again, path);
      EXPECT_THROW(index.BuildFull(again), FileError);
    }
  }
}

// Records a part of a run has already read one after another are not read
// again: Build reads the rest, and its answers are those of a build that
// read everything. Records whose ids do not rise, or do not rise above the
// ones before them, are read as usual.
TEST(OldTableIndexTest, BuildReadsOnlyWhatWasNotSeen) {
  TempDir dir;
  std::mt19937 random(17);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 300; ++i) ids.push_back(i * 2 + 5);
  const size_t invalid_at = 250;
  const Table table = MakeTable(random, ids, invalid_at);
  auto line_end = [&](size_t at) {
    return at + 1 < table.offsets.size() ? table.offsets[at + 1] : table.bytes.size();
  };
  const std::string original_path = dir.Write("t.csv", table.bytes);

  struct Case {
    const char* name;
    size_t from;  // the records seen are [from, to)
    size_t to;
    enum { kAsRead, kFirstNotAbove, kLastFalls } noted;
    bool taken;
  };
  const Case cases[] = {
      {"the first record", 0, 1, Case::kAsRead, true},
      {"some records from the first on", 0, 57, Case::kAsRead, true},
      {"every record before the invalid id", 0, invalid_at, Case::kAsRead, true},
      {"from a later record on", 3, 57, Case::kAsRead, true},
      {"up to the invalid id from a later record on", 100, invalid_at, Case::kAsRead, true},
      {"a first id not above the one before", 3, 57, Case::kFirstNotAbove, false},
      {"ids that fall", 0, 57, Case::kLastFalls, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OldTableIndex::SeenRecords seen(table.offsets[c.from]);
    for (size_t at = c.from; at < c.to; ++at) {
      int32_t id = table.ids[at];
      if (c.noted == Case::kFirstNotAbove && at == c.from) id = table.ids[at - 1];
      if (c.noted == Case::kLastFalls && at + 1 == c.to) id = 0;
      seen.Add(id, table.offsets[at], line_end(at));
    }
    // The last record seen gets an id that is no literal, of the same
    // length: a build that reads it sees it, one that takes it does not.
    std::string hidden = table.bytes;
    hidden[table.offsets[c.to - 1]] = 'z';
    TableFile file;
    OpenOldTable(file, dir.Write("h.csv", hidden));
    OldTableIndex index;
    index.Build(file, false, &seen);
    if (!c.taken) {
      EXPECT_EQ(index.first_invalid(), table.offsets[c.to - 1]);
      continue;
    }
    ASSERT_TRUE(index.sampled());
    EXPECT_EQ(index.first_invalid(), table.offsets[invalid_at]);
    for (size_t at = 0; at < invalid_at; ++at) {
      const OldTableIndex::Sample* sample = index.SampleAtOrBefore(table.ids[at]);
      ASSERT_NE(sample, nullptr) << at;
      const auto sample_at = static_cast<size_t>((sample->id - 5) / 2);
      EXPECT_LE(sample_at, at);
      EXPECT_LT(at - sample_at, index.sample_interval()) << at;
      EXPECT_EQ(sample->offset, table.offsets[sample_at]);
    }
    EXPECT_EQ(index.SampleAtOrBefore(table.ids[0] - 1), nullptr);
    EXPECT_EQ(index.SampleAtOrBefore(table.ids[invalid_at - 1] + 1), nullptr);
    // The full form reads the table again, all of it.
    TableFile original;
    OpenOldTable(original, original_path);
    index.BuildFull(original);
    for (int32_t id = 0; id < 620; ++id) ExpectFoundAsInTable(index, table, invalid_at, id);
  }
}

// With rising ids the sampled form's samples lead a search to the record,
// with samples thinned out or not; an invalid id hides everything after it.
TEST(OldTableIndexTest, SampledFormWithAndWithoutThinning) {
  TempDir dir;
  std::mt19937 random(13);
  for (size_t invalid_at : {size_t{1000}, size_t{100}, size_t{301}}) {
    SCOPED_TRACE(invalid_at);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 400; ++i) ids.push_back(i * 3 - 20);
    const Table table = MakeTable(random, ids, invalid_at);
    TableFile file;
    OpenOldTable(file, dir.Write("t.csv", table.bytes));
    OldTableIndex whole;
    OldTableIndex thinned(OldTableIndex::kMaxKeptBytes, /*max_samples=*/5);
    const size_t valid = std::min(invalid_at, table.ids.size());
    for (OldTableIndex* index : {&whole, &thinned}) {
      index->Build(file);
      ASSERT_TRUE(index->sampled());
      if (index == &thinned) {
        EXPECT_GT(index->sample_interval(), OldTableIndex::kSampleInterval * (valid / 50));
      }
      EXPECT_EQ(index->first_invalid().has_value(), invalid_at < table.ids.size());
      for (size_t at = 0; at < valid; ++at) {
        const OldTableIndex::Sample* sample = index->SampleAtOrBefore(table.ids[at]);
        ASSERT_NE(sample, nullptr) << at;
        EXPECT_LE(sample->id, table.ids[at]);
        // The sample is a record less than an interval before.
        const auto sample_at = static_cast<size_t>(
            std::find(table.ids.begin(), table.ids.end(), sample->id) - table.ids.begin());
        EXPECT_EQ(sample->offset, table.offsets[sample_at]);
        EXPECT_LT(at - sample_at, index->sample_interval()) << at;
      }
      EXPECT_EQ(index->SampleAtOrBefore(table.ids[0] - 1), nullptr);
      // Past the last record before any invalid id: nothing to read on to.
      EXPECT_EQ(index->SampleAtOrBefore(table.ids[valid - 1] + 1), nullptr);
    }
  }
  // Ids that rise in each half but not across the middle do not rise.
  std::string repeated = "a\nn=3\nc\nd\ne\nf\n";
  for (int round = 0; round < 2; ++round) {
    for (int id = 0; id < 200; ++id) repeated += std::to_string(id) + ",1,2\n";
  }
  TableFile file;
  OpenOldTable(file, dir.Write("r.csv", repeated));
  OldTableIndex index;
  index.Build(file);
  EXPECT_FALSE(index.sampled());
  EXPECT_EQ(index.Find(5)->offset, repeated.find("\n5,") + 1);
}

// A build whose second half another thread reads gives the index that a build
// alone gives: the same form, the same first invalid id, samples that lead to
// every record, and the same lines once in the full form.
TEST(OldTableIndexTest, BuildWithTheSecondHalfReadByAnotherThread) {
  TempDir dir;
  std::mt19937 random(23);
  std::vector<int32_t> rising;
  for (int32_t i = 0; i < 600; ++i) rising.push_back(i * 2 - 100);
  std::vector<int32_t> rising_far_apart;
  for (int32_t i = 0; i < 600; ++i) rising_far_apart.push_back(i * 1000 - 100000);
  std::vector<int32_t> rising_twice;
  for (int round = 0; round < 2; ++round) {
    for (int32_t i = 0; i < 300; ++i) rising_twice.push_back(i);
  }
  struct Case {
    const char* name;
    Table table;
    size_t invalid_at;  // as MakeTable takes it
    size_t end_at;      // a record line that starts with 0x1A, ending the table
  };
  const size_t none = SIZE_MAX;
  // Lines of one length, so that the second half starts at record 300,
  // whose id is below the one before it.
  Table falls_between_halves;
  falls_between_halves.bytes = "a\nn=3\nc\nd\ne\nf\n";
  for (int round = 0; round < 2; ++round) {
    for (int32_t id = 1000; id < 1300; ++id) {
      falls_between_halves.ids.push_back(id);
      falls_between_halves.offsets.push_back(falls_between_halves.bytes.size());
      falls_between_halves.bytes += std::to_string(id) + ",1,2\n";
    }
  }
  std::vector<Case> cases = {
      {"rising ids", MakeTable(random, rising, none), none, none},
      {"rising ids far apart", MakeTable(random, rising_far_apart, none), none, none},
      {"an invalid id in the first half", MakeTable(random, rising, 100), 100, none},
      {"an invalid id in the second half", MakeTable(random, rising, 450), 450, none},
      {"the table ends in the first half", MakeTable(random, rising, none), none, 150},
      {"the table ends in the second half", MakeTable(random, rising, none), none, 500},
      {"ids that rise in each half", MakeTable(random, rising_twice, none), none, none},
      {"ids that fall only where the halves meet", falls_between_halves, none, none},
      {"ids in any order, repeated", MakeRandomTable(random, 600, none), none, none},
  };
  struct Settings {
    const char* name;
    size_t max_kept_bytes;
    size_t max_samples;
    bool helped;
  };
  const Settings settings[] = {
      {"helped", OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, true},
      {"helped, samples thinned out", OldTableIndex::kMaxKeptBytes, 5, true},
      {"helped, too little kept", 300, OldTableIndex::kMaxSamples, true},
      {"nobody helps", OldTableIndex::kMaxKeptBytes, OldTableIndex::kMaxSamples, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.end_at != none) {
      // What follows the mark is no longer part of the table.
      c.table.bytes.insert(c.table.offsets[c.end_at], 1, '\x1A');
    }
    const std::string path = dir.Write("t.csv", c.table.bytes);
    if (c.end_at != none) {
      c.table.bytes.resize(c.table.offsets[c.end_at]);
      c.table.ids.resize(c.end_at);
      c.table.offsets.resize(c.end_at);
    }
    const size_t valid = std::min(c.invalid_at, c.table.ids.size());
    // `full`: built in the full form at once, from every record kept by the
    // two threads.
    for (const Settings& setting : settings) {
      for (bool full : {false, true}) {
        SCOPED_TRACE(setting.name);
        SCOPED_TRACE(full ? "asked for the full form" : "default build");
        TableFile alone_file;
        OpenOldTable(alone_file, path);
        OldTableIndex alone(setting.max_kept_bytes, setting.max_samples);
        alone.Build(alone_file, full);

        TableFile file;
        OpenOldTable(file, path);
        OldTableIndex shared(setting.max_kept_bytes, setting.max_samples);
        BuildHelpedOrAlone(shared, file, path, full, setting.helped);

        ASSERT_EQ(shared.sampled(), alone.sampled());
        EXPECT_EQ(shared.first_invalid(), alone.first_invalid());
        EXPECT_EQ(shared.average_record_bytes(), alone.average_record_bytes());
        EXPECT_EQ(shared.FirstLine().next, alone.FirstLine().next);
        EXPECT_EQ(shared.FirstLine().next_id, alone.FirstLine().next_id);
        if (shared.sampled()) {
          for (size_t at = 0; at < valid; ++at) {
            const OldTableIndex::Sample* sample = shared.SampleAtOrBefore(c.table.ids[at]);
            ASSERT_NE(sample, nullptr) << at;
            const auto sample_at =
                static_cast<size_t>(std::find(c.table.ids.begin(), c.table.ids.end(), sample->id) -
                                    c.table.ids.begin());
            ASSERT_LE(sample_at, at);
            EXPECT_EQ(sample->offset, c.table.offsets[sample_at]);
            EXPECT_LT(at - sample_at, shared.sample_interval()) << at;
          }
          EXPECT_EQ(shared.SampleAtOrBefore(c.table.ids[valid - 1] + 1), nullptr);
          shared.BuildFull(file);
          alone.BuildFull(alone_file);
        }
        EXPECT_EQ(shared.indexed_by_id(), alone.indexed_by_id());
        for (int32_t id = -120; id < 1120; ++id) {
          ExpectFoundAsInTable(shared, c.table, c.invalid_at, id);
        }
        for (int32_t record_id : c.table.ids) {
          for (int32_t near = record_id - 1; near <= record_id + 1; ++near) {
            ExpectFoundAsInTable(shared, c.table, c.invalid_at, near);
          }
        }
      }
    }
  }
}

// A full build at once, read alone or in two halves, of tables whose first
// and last ids look like rising ids close together: held in the array by id
// only when all their ids rise close enough together, with a gap, a repeat
// or nothing where the halves meet, and every id found as a search would
// find it.
TEST(OldTableIndexTest, FullBuildOfIdsThatMayRiseInTwoHalves) {
  TempDir dir;
  std::mt19937 random(31);
  // Ids of four digits from `first`, rising by one, with `gap` more ids
  // left out after the 300th: lines of one length (with LF ends), so that
  // the second half starts at record 300.
  auto halves = [](int32_t first, int32_t gap) {
    Table table;
    table.bytes = "a\nn=3\nc\nd\ne\nf\n";
    for (int32_t i = 0; i < 600; ++i) {
      const int32_t id = first + i + (i >= 300 ? gap : 0);
      table.ids.push_back(id);
      table.offsets.push_back(table.bytes.size());
      table.bytes += std::to_string(id) + ",1,2\n";
    }
    return table;
  };
  auto rising = [](int32_t first, int32_t step, size_t count) {
    std::vector<int32_t> ids;
    for (size_t i = 0; i < count; ++i) ids.push_back(first + static_cast<int32_t>(i) * step);
    return ids;
  };
  std::vector<int32_t> last_falls = rising(-200, 1, 500);
  last_falls.back() = 100;
  std::vector<int32_t> sparse_then_dense = rising(0, 5, 100);
  for (int32_t id : rising(501, 1, 500)) sparse_then_dense.push_back(id);
  // A gap wider than the records before it would fill, though the ids are
  // close enough together on the whole.
  std::vector<int32_t> wide_gap_first = {0};
  for (int32_t id : rising(70000, 1, 40000)) wide_gap_first.push_back(id);
  std::vector<int32_t> repeated_last = rising(10, 2, 400);
  repeated_last.push_back(repeated_last.back());
  struct Case {
    const char* name;
    Table table;
    size_t invalid_at;  // as MakeTable takes it
    bool by_id;         // indexed in the array by id in the end
  };
  const size_t none = SIZE_MAX;
  std::vector<Case> cases = {
      {"consecutive ids", MakeTable(random, rising(-300, 1, 600), none), none, true},
      {"ids with gaps, some hexadecimal", MakeTable(random, rising(5, 2, 600), none, 7), none,
       true},
      {"a gap where the halves meet", halves(1000, 100), none, true},
      {"no gap where the halves meet", halves(1000, 0), none, true},
      {"a repeated id where the halves meet", halves(1000, -1), none, false},
      {"the last id falls", MakeTable(random, last_falls, none), none, false},
      {"the last id repeats", MakeTable(random, repeated_last, none), none, false},
      {"far apart, then close together", MakeTable(random, sparse_then_dense, none), none, true},
      {"a wide gap first", MakeTable(random, wide_gap_first, none), none, true},
      {"an invalid id in the first half", MakeTable(random, rising(0, 1, 600), 100), 100, true},
      {"an invalid id in the second half", MakeTable(random, rising(0, 1, 600), 450), 450, true},
      {"an invalid last id", MakeTable(random, rising(0, 1, 600), 599), 599, true},
  };
  // And without a line end after the last record.
  Table unended = MakeTable(random, rising(0, 3, 600), none);
  while (unended.bytes.back() == '\n' || unended.bytes.back() == '\r') unended.bytes.pop_back();
  cases.push_back({"no line end at the end", unended, none, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("t.csv", c.table.bytes);
    for (bool helped : {false, true}) {
      SCOPED_TRACE(helped ? "helped" : "alone");
      TableFile file;
      OpenOldTable(file, path);
      OldTableIndex index;
      BuildHelpedOrAlone(index, file, path, /*full=*/true, helped);
      ASSERT_FALSE(index.sampled());
      EXPECT_EQ(index.indexed_by_id(), c.by_id);
      for (int32_t id = -320; id < 1800; ++id) {
        ExpectFoundAsInTable(index, c.table, c.invalid_at, id);
      }
      const size_t stride = c.table.ids.size() / 500 + 1;
      for (size_t at = 0; at < c.table.ids.size(); at += stride) {
        for (int32_t near = c.table.ids[at] - 1; near <= c.table.ids[at] + 1; ++near) {
          ExpectFoundAsInTable(index, c.table, c.invalid_at, near);
        }
      }
    }
  }
}

}  // namespace
}  // namespace patchgen
