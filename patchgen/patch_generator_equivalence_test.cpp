// GeneratePatch against the plain reference run of patch_reference.h.
//
// The engine streams the tables and, on the first out-of-order record, indexes
// the old table's ids to file offsets and seeks. The reference does the
// simplest possible thing instead: it reads both files whole, splits them into
// lines, and for every out-of-order record scans the old table again from its
// first record. Both must write the same patch bytes and stop with the same
// conversion error at the same point, on many random tables with repeated ids,
// reordering, invalid fields, odd line ends and early end-of-file bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/patch_generator.h"
#include "patchgen/patch_reference.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using patchgen::testing::CaseFiles;
using patchgen::testing::CompareWithReference;
using patchgen::testing::kDictionary;
using patchgen::testing::Outcome;
using patchgen::testing::ReadFileBytes;
using patchgen::testing::TempDir;

constexpr char kEndOfFile = '\x1A';

// ---------------------------------------------------------------------------
// Random tables.

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // A number in [0, n).
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(engine_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t Bits() { return static_cast<uint32_t>(engine_()); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }
  template <typename T>
  void Shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[Below(static_cast<uint32_t>(i))]);
    }
  }

 private:
  std::mt19937 engine_;
};

std::string Hex(uint64_t value, bool upper, size_t width = 1) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string HexPrefix(Random& random) {
  static const std::vector<std::string> kPrefixes = {"$", "x", "X", "0x", "0X"};
  return random.Pick(kPrefixes);
}

int32_t RandomValue(Random& random) {
  switch (random.Below(10)) {
    case 0:
      return -static_cast<int32_t>(random.Below(100));
    case 1:
      return static_cast<int32_t>(random.Bits());
    default:
      return static_cast<int32_t>(random.Below(12));
  }
}

// A valid literal whose 32-bit value is `value`, usually plain decimal.
std::string RandomLiteral(int32_t value, Random& random) {
  const int64_t wide = value;
  const auto pattern = static_cast<uint32_t>(value);
  const std::string magnitude = std::to_string(wide < 0 ? -wide : wide);
  if (random.Chance(65)) return std::to_string(value);
  switch (random.Below(9)) {
    case 0:
      return std::string(1 + random.Below(3), ' ') + std::to_string(value);
    case 1:
      return (wide < 0 ? "-00" : "00") + magnitude;
    case 2:  // more than 19 digits, valid thanks to leading zeros
      return (wide < 0 ? "-" : "") + std::string(20, '0') + magnitude;
    case 3:
      return wide < 0 ? std::to_string(value) : "+" + magnitude;
    case 4: {  // another 64-bit value with the same low 32 bits
      const int64_t step = static_cast<int64_t>(random.Below(5) + 1) * (int64_t{1} << 32);
      return std::to_string(random.Chance(50) ? wide + step : wide - step);
    }
    case 5:
      return HexPrefix(random) + Hex(pattern, random.Chance(50));
    case 6:  // a minus sign before a hexadecimal number
      return "-" + HexPrefix(random) + Hex(static_cast<uint32_t>(0u - pattern), random.Chance(50));
    case 7:  // 64-bit pattern, possibly with extra leading zeros
      return HexPrefix(random) + std::string(random.Below(3) * 4, '0') +
             (random.Chance(50) ? "FFFFFFFF" : "00000000") + Hex(pattern, random.Chance(50), 8);
    default:  // a NUL ends the literal
      return std::to_string(value) + std::string(1, '\0') + "junk";
  }
}

std::string InvalidLiteral(Random& random) {
  static const std::vector<std::string> kInvalid = {
      "",
      " ",
      "abc",
      "7 ",
      " - 3",
      "0x",
      "$",
      "x",
      "1.5",
      "\t5",
      "99999999999999999999",
      "9223372036854775808",
      "-9223372036854775809",
      "$11112222333344445",
      "0x1G",
      "12a",
      "--1",
      "+-1",
      "$-5",
      "0x$5",
      "1e3",
      std::string(1, '\0') + "5",
      " 5" + std::string(1, '\0') + "z\xC8",
      "\xC8\xE3",
  };
  return random.Pick(kInvalid);
}

// Valid but unusual literals; the reference decides their values.
std::string EdgeLiteral(Random& random) {
  static const std::vector<std::string> kEdge = {
      "-9223372036854775808",
      "9223372036854775807",
      "4294967295",
      "4294967297",
      "-0",
      "+0",
      "0X0",
      "$0000000000000000000000FFFFFFFFFFFFFFFF",
      "-$8000000000000000",
      "-x1",
      "2147483648",
  };
  return random.Pick(kEdge);
}

struct GeneratedRecord {
  int32_t id = 0;
  std::vector<int32_t> values;
  std::vector<std::string> fields;  // field 0 is the id
};

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += fields[i];
  }
  return line;
}

// A column-count line whose text, once its leading non-digits are removed,
// converts to `count`.
std::string ColumnCountLine(int32_t count, uint32_t variant) {
  const std::string decimal = std::to_string(count);
  switch (variant) {
    case 0:
      return "Columns: " + decimal;
    case 1:
      return "cols=-" + decimal;
    case 2:
      return "  " + decimal;
    case 3:
      return "0x" + Hex(static_cast<uint32_t>(count), false);
    case 4:
      return "count 0X" + Hex(static_cast<uint32_t>(count), true);
    case 5:
      return decimal + std::string(1, '\0') + "junk";
    default:
      return decimal;
  }
}

// Six preamble lines, the records, line ends of one of several styles, and
// now and then an empty last line, a missing last line end, stray CRs or an
// end-of-file byte.
std::string WriteTable(const std::string& column_count_line,
                       const std::vector<std::string>& records, Random& random) {
  static const std::vector<std::string> kFreeText = {
      "",      "Spell table export",   "id,school,cost,range", "; exported",
      "1,2,3", "\xD1\xEF\xE5\xEB\xEB",
  };
  std::vector<std::string> lines = {random.Pick(kFreeText), column_count_line};
  for (int i = 0; i < 4; ++i) lines.push_back(random.Pick(kFreeText));
  lines.insert(lines.end(), records.begin(), records.end());

  if (random.Chance(5)) {  // a stray CR inside a line
    std::string& line = lines[random.Below(static_cast<uint32_t>(lines.size()))];
    line.insert(random.Below(static_cast<uint32_t>(line.size() + 1)), 1, '\r');
  }
  bool trailing_end_of_file = false;
  if (random.Chance(6)) {
    switch (random.Below(4)) {
      case 0:  // at the start of a line: the file ends there
        lines[random.Below(static_cast<uint32_t>(lines.size()))].insert(0, 1, kEndOfFile);
        break;
      case 1: {  // inside a line
        std::string& line = lines[random.Below(static_cast<uint32_t>(lines.size()))];
        line.insert(random.Below(static_cast<uint32_t>(line.size() + 1)), 1, kEndOfFile);
        break;
      }
      case 2:
        trailing_end_of_file = true;
        break;
      default: {  // in the preamble
        std::string& line = lines[random.Below(6)];
        line.insert(random.Below(static_cast<uint32_t>(line.size() + 1)), 1, kEndOfFile);
        break;
      }
    }
  }

  const uint32_t style = random.Below(10);  // CR LF, LF or mixed
  auto line_end = [&]() -> std::string {
    if (random.Chance(2)) return "\r\r\n";
    if (style < 6) return "\r\n";
    if (style < 9) return "\n";
    return random.Chance(50) ? "\r\n" : "\n";
  };
  const uint32_t ending = random.Below(100);
  const bool no_last_line_end = ending < 8;
  const bool empty_last_line = ending >= 8 && ending < 15;
  const bool lone_cr_at_end = ending >= 15 && ending < 17;

  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i];
    if (i + 1 < lines.size() || !no_last_line_end) bytes += line_end();
  }
  if (empty_last_line) bytes += line_end();
  if (lone_cr_at_end) bytes += '\r';
  if (trailing_end_of_file) bytes += kEndOfFile;
  return bytes;
}

std::vector<std::string> RecordLines(const std::vector<GeneratedRecord>& records) {
  std::vector<std::string> lines;
  for (const GeneratedRecord& record : records) lines.push_back(JoinFields(record.fields));
  return lines;
}

// Puts an invalid or unusual literal into one field of one record.
void SpoilField(std::vector<GeneratedRecord>& records, Random& random) {
  if (records.empty()) return;
  GeneratedRecord& record = records[random.Below(static_cast<uint32_t>(records.size()))];
  if (record.fields.empty()) return;
  std::string& field = record.fields[random.Below(static_cast<uint32_t>(record.fields.size()))];
  field = random.Chance(70) ? InvalidLiteral(random) : EdgeLiteral(random);
}

void AddExtraFields(std::vector<GeneratedRecord>& records, Random& random) {
  static const std::vector<std::string> kExtra = {"0", "junk", "", "1.5", "$ZZ", "77"};
  for (GeneratedRecord& record : records) {
    if (!random.Chance(30)) continue;
    for (uint32_t i = 1 + random.Below(3); i > 0; --i) record.fields.push_back(random.Pick(kExtra));
  }
}

void DropLastFields(std::vector<GeneratedRecord>& records, Random& random) {
  if (records.empty()) return;
  GeneratedRecord& record = records[random.Below(static_cast<uint32_t>(records.size()))];
  const uint32_t keep = random.Below(static_cast<uint32_t>(record.fields.size()));
  record.fields.resize(keep);
}

CaseFiles MakeRandomCase(uint32_t seed) {
  Random random(seed);
  CaseFiles files;
  files.has_old = random.Chance(90);
  files.same_file = files.has_old && random.Chance(2);
  files.use_dictionary = random.Chance(75);

  const auto fields_per_record = static_cast<int32_t>(1 + random.Below(6));
  std::vector<int32_t> fresh_ids(64);
  std::iota(fresh_ids.begin(), fresh_ids.end(), -3);
  // Sometimes the ids lie far apart, so that the engine hashes them.
  if (random.Chance(30)) {
    for (int32_t& id : fresh_ids) id *= 100003;
  }
  random.Shuffle(fresh_ids);
  // Half the old tables list their ids rising, as exports usually do.
  if (random.Chance(50)) std::sort(fresh_ids.begin(), fresh_ids.begin() + 31);
  size_t next_fresh = 0;

  auto make_record = [&](int32_t id) {
    GeneratedRecord record;
    record.id = id;
    record.fields.push_back(RandomLiteral(id, random));
    for (int32_t column = 1; column < fields_per_record; ++column) {
      record.values.push_back(RandomValue(random));
      record.fields.push_back(RandomLiteral(record.values.back(), random));
    }
    return record;
  };

  // The old table: ids drawn from a shuffled pool, some of them repeated.
  std::vector<GeneratedRecord> old_records;
  const uint32_t old_count = random.Below(31);
  for (uint32_t i = 0; i < old_count; ++i) {
    const bool repeat = !old_records.empty() && random.Chance(12);
    const int32_t id = repeat ? random.Pick(old_records).id : fresh_ids[next_fresh++];
    old_records.push_back(make_record(id));
  }
  // Now and then a late old record breaks the order of ids that rose before
  // it: it repeats an earlier id or takes a fresh one, which may fall.
  if (old_records.size() > 3 && random.Chance(15)) {
    const auto size = static_cast<uint32_t>(old_records.size());
    const uint32_t late = size - 1 - random.Below(size / 3);
    old_records[late] = make_record(random.Chance(50) ? old_records[random.Below(late)].id
                                                      : fresh_ids[next_fresh++]);
  }
  if (random.Chance(4)) SpoilField(old_records, random);  // the new table copies it

  // The new table: the old records minus some, with changed values, the same
  // values written differently, new records and duplicates, then reordered.
  const uint32_t drop_percent = random.Below(3) * 8;
  const uint32_t change_percent = std::vector<uint32_t>{0, 5, 15, 40}[random.Below(4)];
  std::vector<GeneratedRecord> new_records;
  for (const GeneratedRecord& old_record : old_records) {
    if (random.Chance(drop_percent)) continue;
    GeneratedRecord record = old_record;
    if (random.Chance(5)) record.fields[0] = RandomLiteral(record.id, random);
    for (size_t k = 0; k < record.values.size() && k + 1 < record.fields.size(); ++k) {
      if (random.Chance(change_percent)) {
        record.values[k] = RandomValue(random);
        record.fields[k + 1] = RandomLiteral(record.values[k], random);
      } else if (random.Chance(8)) {
        record.fields[k + 1] = RandomLiteral(record.values[k], random);
      }
    }
    new_records.push_back(record);
  }
  for (uint32_t i = random.Chance(50) ? random.Below(4) : 0; i > 0; --i) {
    const auto at = random.Below(static_cast<uint32_t>(new_records.size() + 1));
    new_records.insert(new_records.begin() + at, make_record(fresh_ids[next_fresh++]));
  }
  if (!new_records.empty() && random.Chance(5)) {
    const GeneratedRecord copy = random.Pick(new_records);
    new_records.insert(
        new_records.begin() + random.Below(static_cast<uint32_t>(new_records.size() + 1)), copy);
  }
  const uint32_t order = random.Below(10);
  if (order >= 4 && order <= 6 && new_records.size() > 1) {
    for (uint32_t swaps = 1 + random.Below(3); swaps > 0; --swaps) {
      const auto size = static_cast<uint32_t>(new_records.size());
      std::swap(new_records[random.Below(size)], new_records[random.Below(size)]);
    }
  } else if (order >= 7 && order <= 8) {
    random.Shuffle(new_records);
  } else if (order == 9) {
    std::reverse(new_records.begin(), new_records.end());
  }

  if (random.Chance(4)) SpoilField(old_records, random);
  if (random.Chance(5)) SpoilField(new_records, random);
  if (random.Chance(3)) DropLastFields(old_records, random);
  if (random.Chance(3)) DropLastFields(new_records, random);
  if (random.Chance(10)) AddExtraFields(old_records, random);
  if (random.Chance(10)) AddExtraFields(new_records, random);

  // Column-count lines: usually the same text, sometimes another text with
  // the same digits, now and then a mismatch or an invalid new count.
  int32_t declared = fields_per_record;
  if (random.Chance(5))
    declared = std::max(0, declared + static_cast<int32_t>(random.Below(3)) - 1);
  const uint32_t variant = random.Below(9);
  std::string new_count_line = ColumnCountLine(declared, variant);
  std::string old_count_line = new_count_line;
  if (random.Chance(25)) old_count_line = ColumnCountLine(declared, random.Below(9));
  if (random.Chance(5)) {
    static const std::vector<std::string> kOther = {"", "0", "Columns: 99", "cols 7 total"};
    old_count_line = random.Chance(50) ? "0" + std::to_string(declared) : random.Pick(kOther);
  }
  if (random.Chance(3)) {
    static const std::vector<std::string> kInvalidCounts = {
        "5 cols", "", "none", "99999999999", "0x", "5\t", "0x123456789"};
    new_count_line = random.Pick(kInvalidCounts);
  }
  if (random.Chance(2)) {  // valid counts of no use: negative, huge, zero-padded
    static const std::vector<std::string> kOddCounts = {"0xFFFFFFFF", "0x80000000", "2147483647",
                                                        "000000000000003"};
    new_count_line = random.Pick(kOddCounts);
    old_count_line = new_count_line;
  }

  files.new_bytes = WriteTable(new_count_line, RecordLines(new_records), random);
  files.old_bytes = WriteTable(old_count_line, RecordLines(old_records), random);
  return files;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

class PatchGeneratorEquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("spellcost.scp", kDictionary); }

  TempDir dir_;
};

// ZURERUZ_EQUIVALENCE_FIRST_SEED and ZURERUZ_EQUIVALENCE_CASES choose the
// cases, so a failing seed can be run alone.
TEST_F(PatchGeneratorEquivalenceTest, RandomTablesGiveTheReferencePatchAndError) {
  const uint32_t first_seed = EnvironmentNumber("ZURERUZ_EQUIVALENCE_FIRST_SEED", 1);
  const uint32_t cases = EnvironmentNumber("ZURERUZ_EQUIVALENCE_CASES", 2000);
  int failures = 0;
  uint32_t completed = 0, errors = 0, mismatches = 0, with_search = 0, with_new = 0, split = 0;
  for (uint32_t seed = first_seed; seed < first_seed + cases; ++seed) {
    Outcome reference;
    const std::string report = CompareWithReference(dir_, MakeRandomCase(seed), &reference, &split);
    if (!report.empty()) {
      ADD_FAILURE() << "seed " << seed << " (ZURERUZ_EQUIVALENCE_FIRST_SEED=" << seed
                    << " ZURERUZ_EQUIVALENCE_CASES=1)\n"
                    << report;
      if (++failures == 5) break;
    }
    if (reference.conversion_error) {
      ++errors;
    } else if (reference.column_counts_differ) {
      ++mismatches;
    } else {
      ++completed;
      if (reference.searches > 0) ++with_search;
      if (reference.added > 0) ++with_new;
    }
  }
  std::cout << cases << " cases: " << completed << " complete (" << with_search
            << " with a search, " << with_new << " with a new record), " << errors
            << " conversion errors, " << mismatches << " column-count mismatches; " << split
            << " run in two parts\n";
  // The mix must reach every road of a run, or the cases prove little.
  if (failures == 0 && cases >= 1000) {
    EXPECT_GT(completed, cases / 3);
    EXPECT_GT(errors, cases / 20);
    EXPECT_GT(mismatches, cases / 50);
    EXPECT_GT(with_search, cases / 10);
    EXPECT_GT(with_new, cases / 10);
    EXPECT_GT(split, cases / 10);
  }
}

// Larger tables: the index is built once and reused by many searches, reads
// cross buffer boundaries, and lines may be longer than a buffer.
TEST_F(PatchGeneratorEquivalenceTest, LongTablesOutOfOrder) {
  Random random(20240611);
  // Record `id` with `columns` fields; its values depend on the id alone
  // unless changed; `extra_bytes` adds one long field after the counted ones.
  auto record = [&](int32_t id, int columns, uint32_t change_percent, size_t extra_bytes) {
    std::string line = std::to_string(id);
    for (int column = 1; column < columns; ++column) {
      const uint32_t plain =
          (static_cast<uint32_t>(id) * 131u + static_cast<uint32_t>(column)) % 1000u;
      const int32_t value =
          random.Chance(change_percent) ? RandomValue(random) : static_cast<int32_t>(plain);
      line += ',';
      line += std::to_string(value);
    }
    if (extra_bytes > 0) line.append(",").append(extra_bytes, '7');
    return line;
  };
  auto lines = [&](const std::vector<int32_t>& ids, int columns, uint32_t change_percent,
                   size_t extra_bytes = 0) {
    std::vector<std::string> out;
    for (int32_t id : ids) out.push_back(record(id, columns, change_percent, extra_bytes));
    return out;
  };
  auto range = [](int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  };
  auto reversed = [](std::vector<int32_t> ids) {
    std::reverse(ids.begin(), ids.end());
    return ids;
  };
  auto then = [](std::vector<int32_t> ids, std::vector<int32_t> more) {
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
  };

  struct LargeCase {
    std::string name;
    int columns;
    std::vector<std::string> old_records;
    std::vector<std::string> new_records;
  };
  std::vector<LargeCase> cases;
  cases.push_back({"500 records reversed", 8, lines(range(1, 500), 8, 0),
                   lines(reversed(range(1, 500)), 8, 5)});
  {
    std::vector<int32_t> new_ids;
    for (int32_t id = 1; id <= 3000; ++id) {
      if (id % 37 != 0) new_ids.push_back(id);  // removed records
    }
    new_ids = then(new_ids, range(5000, 5039));  // new records
    random.Shuffle(new_ids);
    cases.push_back({"3000 records of 40 columns shuffled, with new and removed records", 40,
                     lines(range(1, 3000), 40, 0), lines(new_ids, 40, 3)});
  }
  {
    std::vector<int32_t> old_ids;
    for (int i = 0; i < 1500; ++i) old_ids.push_back(static_cast<int32_t>(random.Below(400)));
    std::vector<int32_t> new_ids = old_ids;
    random.Shuffle(new_ids);
    new_ids.resize(900);
    cases.push_back({"1500 records with repeated ids shuffled", 6, lines(old_ids, 6, 0),
                     lines(new_ids, 6, 10)});
  }
  {
    // The old id of record 400 is invalid. A search for an id after it meets
    // it; a search for an id before it does not, but the in-order candidate
    // reaches it later.
    std::vector<std::string> old_lines = lines(range(1, 500), 5, 0);
    old_lines[399] = "4x00,1,2,3,4";
    cases.push_back(
        {"search meets an invalid old id", 5, old_lines, lines(then(range(1, 300), {450}), 5, 5)});
    cases.push_back({"candidate meets an invalid old id after a search", 5, old_lines,
                     lines(then(then(range(1, 300), {200}), range(201, 500)), 5, 5)});
    cases.push_back({"new record searches past an invalid old id", 5, old_lines,
                     lines(then(range(1, 100), {9999}), 5, 5)});
  }
  {
    // Ids far apart are hashed; ids close together, negative ones included,
    // index a table directly. Both shuffled, with repeats, new and removed ids.
    std::vector<int32_t> sparse;
    for (int32_t i = -300; i < 300; ++i) sparse.push_back(i * 7919 + (i % 3 == 0 ? 5 : 0));
    std::vector<int32_t> dense = range(-320, 280);
    for (std::vector<int32_t>* ids : {&sparse, &dense}) {
      std::vector<int32_t> old_ids = *ids;
      old_ids.insert(old_ids.begin() + 100, (*ids)[400]);  // a repeated id
      std::vector<int32_t> new_ids(ids->begin() + 5, ids->end());
      new_ids.push_back(ids->back() + 1);  // a new id
      random.Shuffle(new_ids);
      random.Shuffle(old_ids);
      cases.push_back({ids == &sparse ? "sparse ids shuffled" : "dense ids shuffled", 5,
                       lines(old_ids, 5, 0), lines(new_ids, 5, 10)});
    }
  }
  {
    // Shuffled, so that searches go through the index of every id; the line
    // after old record 700 has an invalid id, which the candidate after a
    // jump to 700 meets.
    std::vector<std::string> old_lines = lines(range(1, 900), 6, 0);
    old_lines[700] = "7o1,1,2,3,4,5";
    std::vector<int32_t> new_ids = range(1, 699);
    random.Shuffle(new_ids);
    cases.push_back({"shuffled, the candidate after a jump has an invalid id", 6, old_lines,
                     lines(then(new_ids, {700, 3}), 6, 5)});
    cases.push_back({"shuffled, a search meets an invalid id", 6, old_lines,
                     lines(then(new_ids, {850}), 6, 5)});
  }
  {
    // In order, so that searches read on from samples or from the candidate:
    // new records between two old ones and after the last one, removed and
    // repeated records; some old ids in hexadecimal, which hide the line before a
    // candidate; an invalid old id that every search for a missing id meets.
    std::vector<int32_t> old_ids;
    for (int32_t id = 10; id <= 30000; id += 10) old_ids.push_back(id);
    std::vector<int32_t> new_ids;
    for (size_t i = 0; i < old_ids.size(); ++i) {
      if (i % 53 == 7) continue;
      new_ids.push_back(old_ids[i]);
      if (i % 67 == 11) new_ids.push_back(old_ids[i]);  // the same record again
      if (i % 41 == 3) new_ids.push_back(old_ids[i] + 5);
      if (i % 97 == 5) new_ids.push_back(40000 + static_cast<int32_t>(i));
    }
    std::vector<std::string> old_lines = lines(old_ids, 4, 0);
    cases.push_back({"in order, with records between old ones and after the last", 4, old_lines,
                     lines(new_ids, 4, 5)});
    std::vector<std::string> hex_lines = old_lines;
    for (size_t i = 3; i < hex_lines.size(); i += 41) {
      std::ostringstream hex;
      hex << '$' << std::hex << old_ids[i];
      hex_lines[i].replace(0, hex_lines[i].find(','), hex.str());
    }
    cases.push_back({"in order, with new records after old ids in hexadecimal", 4, hex_lines,
                     lines(new_ids, 4, 5)});
    std::vector<std::string> invalid_lines = old_lines;
    invalid_lines[2900] = "29o10,1,2,3";
    cases.push_back({"in order, with new records and an invalid old id after them", 4,
                     invalid_lines, lines(new_ids, 4, 5)});
    // Two old records out of order, at the top or further in: every id is
    // indexed, and records around a removed or new one jump to lines near
    // the one the old table stands at, forward and back.
    for (const size_t swapped : {size_t{0}, size_t{100}}) {
      std::vector<std::string> swapped_lines = old_lines;
      std::swap(swapped_lines[swapped], swapped_lines[swapped + 1]);
      std::string name = "in order, old records ";
      name.append(std::to_string(swapped + 1)).append(" and ");
      name.append(std::to_string(swapped + 2)).append(" swapped");
      cases.push_back({name, 4, swapped_lines, lines(new_ids, 4, 5)});
    }
  }
  {
    std::vector<int32_t> new_ids = range(1, 40);
    random.Shuffle(new_ids);
    cases.push_back({"lines longer than 64 KiB shuffled", 12, lines(range(1, 40), 12, 0, 100000),
                     lines(new_ids, 12, 20, 70000)});
  }
  {
    std::vector<std::string> old_lines = lines(range(1, 800), 10, 0);
    old_lines.push_back("");  // an empty last line
    std::vector<int32_t> new_ids = range(1, 800);
    random.Shuffle(new_ids);
    cases.push_back(
        {"old table ending with an empty line, shuffled", 10, old_lines, lines(new_ids, 10, 5)});
    cases.push_back({"search reaches the empty last line", 10, old_lines,
                     lines(then(reversed(range(1, 10)), {801}), 10, 5)});
  }

  for (const LargeCase& large : cases) {
    CaseFiles files;
    const std::string preamble =
        "export\r\n" + std::to_string(large.columns) + "\r\n\r\n\r\n\r\n\r\n";
    files.old_bytes = preamble;
    files.new_bytes = preamble;
    for (const std::string& line : large.old_records) files.old_bytes += line + "\r\n";
    for (const std::string& line : large.new_records) files.new_bytes += line + "\r\n";
    Outcome reference;
    EXPECT_EQ(CompareWithReference(dir_, files, &reference), "") << "case: " << large.name;
    EXPECT_GT(reference.searches, 0u) << "case: " << large.name;
  }
}

// One value column, the new table shuffled: old lines that are an id and one
// plain value are settled from the index, any other line is read, in both
// line ends. Some old lines have an invalid value, which ends the run where
// the reference meets it.
TEST_F(PatchGeneratorEquivalenceTest, OneValueColumnShuffled) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    Random random(seed * 104729u);
    // A value as the tables write it: usually plainly, now and then in
    // another form of the same value, or with more or fewer fields.
    auto value_text = [&](int32_t value) -> std::string {
      switch (random.Below(24)) {
        case 0:
          return "00" + std::to_string(value);
        case 1:
          return "+" + std::to_string(value);
        case 2:
          return std::to_string(value) + ",7";
        case 3:
          return std::to_string(value) + "\r";
        case 4:
          return "0x" + Hex(static_cast<uint32_t>(value), true);
        case 5:
          return std::to_string(-value);
        default:
          return std::to_string(value);
      }
    };
    auto line_end = [&] { return random.Chance(50) ? "\r\n" : "\n"; };
    CaseFiles files;
    files.old_bytes = "export\r\n2\r\n\r\n\r\n\r\n\r\n";
    files.new_bytes = files.old_bytes;
    std::vector<std::pair<int32_t, int32_t>> records;  // id and value
    int32_t id = -20;
    for (int i = 0; i < 2000; ++i) {
      // Values of up to 9 digits, most of them short.
      const int32_t value =
          static_cast<int32_t>(random.Chance(5) ? random.Below(1000000000) : random.Below(100000));
      records.push_back({id, value});
      id += 1 + static_cast<int32_t>(random.Below(3));
    }
    const uint32_t invalid_at = seed % 3 == 0 ? random.Below(2000) : UINT32_MAX;
    for (uint32_t i = 0; i < records.size(); ++i) {
      files.old_bytes += std::to_string(records[i].first) + "," +
                         (i == invalid_at ? "1x" : value_text(records[i].second)) + line_end();
    }
    std::vector<std::pair<int32_t, int32_t>> new_records;
    for (const auto& record : records) {
      if (random.Chance(3)) continue;
      new_records.push_back(record);
      if (random.Chance(10)) new_records.back().second = static_cast<int32_t>(random.Below(1000));
    }
    for (int i = 0; i < 20; ++i) {
      // Ids the old table lacks: between its ids, below and above them.
      const int32_t new_id = i % 2 == 0 ? records[random.Below(2000)].first + 1000000
                                        : static_cast<int32_t>(random.Below(4000)) - 50;
      new_records.push_back({new_id, 5});
    }
    // Shuffled in runs of one to three records, so that a record now and
    // then follows the one it follows in the old table.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> runs;
    for (size_t i = 0; i < new_records.size();) {
      const size_t length = std::min<size_t>(1 + random.Below(3), new_records.size() - i);
      runs.emplace_back(new_records.begin() + static_cast<long>(i),
                        new_records.begin() + static_cast<long>(i + length));
      i += length;
    }
    random.Shuffle(runs);
    new_records.clear();
    for (const auto& run : runs) new_records.insert(new_records.end(), run.begin(), run.end());
    for (const auto& record : new_records) {
      files.new_bytes +=
          std::to_string(record.first) + "," + value_text(record.second) + line_end();
    }
    Outcome reference;
    ASSERT_EQ(CompareWithReference(dir_, files, &reference), "") << "seed " << seed;
    EXPECT_GT(reference.searches, 0u) << "seed " << seed;
  }
}

// Shuffled one-column tables whose lines are nearly all the same bytes in
// both: long runs of records that the index's array settles alone, with
// records of one kind that such a run must leave to the rest of the run
// put among them, in each case many times over. Each case runs whole and in
// two parts, whose first part stops in the midst of a run.
TEST_F(PatchGeneratorEquivalenceTest, HeldLinesAmongOtherRecords) {
  struct Line {
    int32_t id;
    std::string fields;   // after the id's comma, with the line end
    std::string id_text;  // when not empty, written instead of the id
  };
  struct Tables {
    std::vector<Line> old_lines;
    std::vector<Line> new_lines;  // the old lines, shuffled
  };
  struct Case {
    const char* name;
    // Puts the records of the case among the new lines (or changes old
    // lines and their copies).
    std::function<void(Tables&, Random&)> change;
    bool error = false;  // the reference ends with a conversion error
  };
  // `count` places in the new table, at least two apart.
  auto places = [](const Tables& tables, Random& random, size_t count) {
    std::vector<size_t> at;
    const auto span = static_cast<uint32_t>(tables.new_lines.size() / count);
    for (size_t i = 0; i < count; ++i) at.push_back(i * span + 1 + random.Below(span - 2));
    return at;
  };
  // The new line of the record whose old line is old_lines[i].
  auto new_line_of = [](Tables& tables, size_t i) -> Line& {
    for (Line& line : tables.new_lines) {
      if (line.id == tables.old_lines[i].id) return line;
    }
    return tables.new_lines.front();
  };
  const std::vector<Case> cases = {
      {"a changed value",
       [&](Tables& t, Random& random) {
         for (size_t at : places(t, random, 20)) t.new_lines[at].fields = "77777\n";
       }},
      {"an added record",
       [&](Tables& t, Random& random) {
         // Ids between the old ones, below the first and above the last.
         int32_t i = 0;
         for (size_t at : places(t, random, 24)) {
           const int32_t id = i % 3 == 0   ? t.old_lines[random.Below(1000)].id + 1
                              : i % 3 == 1 ? -5 - i
                                           : t.old_lines.back().id + 1 + i;
           t.new_lines.insert(t.new_lines.begin() + static_cast<long>(at), Line{id, "5\n", ""});
           ++i;
         }
       }},
      {"a new id twice",
       [&](Tables& t, Random& random) {
         for (size_t at : places(t, random, 20)) {
           const Line copy = t.new_lines[at];
           t.new_lines.insert(t.new_lines.begin() + static_cast<long>(at + random.Below(2)), copy);
         }
       }},
      {"the record whose old line is next",
       [&](Tables& t, Random& random) {
         for (size_t at : places(t, random, 20)) {
           // The record after new_lines[at] becomes the one whose old line
           // follows new_lines[at]'s.
           size_t old_at = 0;
           while (t.old_lines[old_at].id != t.new_lines[at].id) ++old_at;
           if (old_at + 1 == t.old_lines.size()) continue;
           const int32_t next_id = t.old_lines[old_at + 1].id;
           auto next = std::find_if(t.new_lines.begin(), t.new_lines.end(),
                                    [&](const Line& line) { return line.id == next_id; });
           const Line moved = *next;
           t.new_lines.erase(next);
           at = static_cast<size_t>(
               std::find_if(t.new_lines.begin(), t.new_lines.end(),
                            [&](const Line& line) { return line.id == t.old_lines[old_at].id; }) -
               t.new_lines.begin());
           t.new_lines.insert(t.new_lines.begin() + static_cast<long>(at + 1), moved);
         }
       }},
      {"the last old record, then others",
       [&](Tables& t, Random& random) {
         for (size_t at : places(t, random, 20)) {
           t.new_lines.insert(t.new_lines.begin() + static_cast<long>(at), t.old_lines.back());
         }
       }},
      {"the last record before an invalid old id",
       [&](Tables& t, Random& random) {
         t.old_lines.push_back(Line{t.old_lines.back().id + 1, "4\n", "1x"});
         const Line last = t.old_lines[t.old_lines.size() - 2];
         const size_t at = places(t, random, 1)[0];
         t.new_lines.insert(t.new_lines.begin() + static_cast<long>(at), last);
       },
       true},
      {"CR LF in both tables",
       [&](Tables& t, Random& random) {
         for (size_t i = 0; i < t.old_lines.size(); ++i) {
           if (!random.Chance(30)) continue;
           t.old_lines[i].fields.insert(t.old_lines[i].fields.size() - 1, "\r");
           new_line_of(t, i).fields = t.old_lines[i].fields;
         }
       }},
      {"CR LF in one table",
       [&](Tables& t, Random& random) {
         for (size_t at : places(t, random, 20)) {
           Line& line = t.new_lines[at];
           line.fields.insert(line.fields.size() - 1, "\r");
         }
         for (size_t i = 5; i < t.old_lines.size(); i += 97) {
           t.old_lines[i].fields.insert(t.old_lines[i].fields.size() - 1, "\r");
         }
       }},
      {"values and ids in other forms",
       [&](Tables& t, Random& random) {
         const std::vector<std::string> forms = {"007\n",      "+7\n", "-7\n",
                                                 "0\n",        "00\n", "123456789\n",
                                                 "99999999\n", "$7\n", "2147483648\n"};
         // Both tables, one of them, and new ids written with leading zeros.
         for (size_t i = 3; i < t.old_lines.size(); i += 41) {
           t.old_lines[i].fields = random.Pick(forms);
           new_line_of(t, i).fields = i % 3 == 0 ? "7\n" : t.old_lines[i].fields;
         }
         for (size_t at : places(t, random, 20)) t.new_lines[at].fields = random.Pick(forms);
         for (size_t at : places(t, random, 20)) {
           t.new_lines[at].id_text = "00" + std::to_string(t.new_lines[at].id);
         }
       }},
      {"the end-of-file byte in a record",
       [&](Tables& t, Random& random) {
         // Late in the table, which ends there.
         Line& line = t.new_lines[2500 + random.Below(400)];
         line.fields.insert(1, 1, kEndOfFile);
       }},
      {"the end-of-file byte before a record",
       [&](Tables& t, Random& random) {
         Line& line = t.new_lines[2500 + random.Below(400)];
         line.id_text = kEndOfFile + std::to_string(line.id);
       }},
  };
  uint32_t split_runs = 0;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      Random random(seed * 6007u);
      Tables tables;
      int32_t id = 3;
      for (int i = 0; i < 3000; ++i) {
        tables.old_lines.push_back(Line{id, std::to_string(random.Below(20000)) + "\n", ""});
        id += 1 + static_cast<int32_t>(random.Below(2));
      }
      tables.new_lines = tables.old_lines;
      random.Shuffle(tables.new_lines);
      c.change(tables, random);
      CaseFiles files;
      files.old_bytes = "export\r\n2\r\n\r\n\r\n\r\n\r\n";
      files.new_bytes = files.old_bytes;
      auto text = [](const Line& line) {
        return (line.id_text.empty() ? std::to_string(line.id) : line.id_text) + "," + line.fields;
      };
      for (const Line& line : tables.old_lines) files.old_bytes += text(line);
      for (const Line& line : tables.new_lines) files.new_bytes += text(line);
      Outcome reference;
      ASSERT_EQ(CompareWithReference(dir_, files, &reference, &split_runs), "")
          << c.name << ", seed " << seed;
      EXPECT_EQ(reference.conversion_error, c.error) << c.name << ", seed " << seed;
      if (!c.error) {
        EXPECT_GT(reference.searches, 2000u) << c.name << ", seed " << seed;
      }
    }
  }
  // Most tables are cut in two parts.
  EXPECT_GT(split_runs, 20u);
}

// Tables of several hundred KiB whose lines have random lengths, with many
// out-of-order records: over the runs, reads (sequential ones, and the short
// ones after a jump) end at every place in a line, between a CR and its LF
// too, and lines with stray CRs or a 0x1A cross read boundaries.
TEST_F(PatchGeneratorEquivalenceTest, ReadsEndAnywhereInALine) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Random random(seed * 7919u);
    auto line = [&](int32_t id, int32_t value) {
      std::string text = std::to_string(id) + "," + std::to_string(value) + "," +
                         std::to_string(id % 5) + "," + std::string(5 + random.Below(400), '8');
      if (random.Chance(3)) text.insert(random.Below(static_cast<uint32_t>(text.size())), 1, '\r');
      if (random.Chance(1)) text.insert(text.size() - random.Below(5), 1, kEndOfFile);
      return text + "\r\n";
    };
    CaseFiles files;
    files.old_bytes = "export\r\n3\r\n\r\n\r\n\r\n\r\n";
    files.new_bytes = files.old_bytes;
    std::vector<int32_t> new_ids;
    std::vector<int32_t> moved;
    for (int32_t id = 1; id <= 3000; ++id) {
      files.old_bytes += line(id, id % 9);
      if (random.Chance(4)) {
        moved.push_back(id);
      } else {
        new_ids.push_back(id);
      }
    }
    for (int32_t id : moved) {
      new_ids.insert(new_ids.begin() + random.Below(static_cast<uint32_t>(new_ids.size() + 1)), id);
    }
    for (int32_t id : new_ids) files.new_bytes += line(id, random.Chance(5) ? -id : id % 9);

    Outcome reference;
    const std::string report = CompareWithReference(dir_, files, &reference);
    ASSERT_EQ(report, "") << "seed " << seed;
    ASSERT_FALSE(reference.conversion_error) << reference.error_text;
    ASSERT_GT(reference.searches, 50u);
  }
}

}  // namespace
}  // namespace patchgen
