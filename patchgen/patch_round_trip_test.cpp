// Round trip: a patch written for (old, new), applied to old, gives a table
// in which every record of new has new's values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/integer_literal.h"
#include "patchgen/patch_applier.h"
#include "patchgen/patch_generator.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// A field as a table writes it and the 32-bit value it stands for.
struct Field {
  std::string text;
  int32_t value;
};

struct Record {
  int32_t id;
  std::vector<Field> values;  // value columns 1 to column count - 1
  std::string extra;          // fields past the column count, never looked at
};

struct Pair {
  int32_t column_count = 0;
  std::string line_end;
  std::vector<Record> old_records;
  std::vector<Record> new_records;
  bool old_ends_with_1a = false;
  bool old_last_line_open = false;  // the old table's last line has no line end
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Below(100) < percent; }

  // A field of any form a table may hold.
  Field MakeField() {
    const int64_t small = Below(2000);
    switch (Below(9)) {
      case 0:
        return Decimal(small);
      case 1:
        return Decimal(-small - 1);
      case 2:
        return {"000" + std::to_string(small), static_cast<int32_t>(small)};
      case 3:
        return Hex("$", static_cast<uint64_t>(small), false);
      case 4:
        return Hex("x", static_cast<uint64_t>(small) + 10, false);
      case 5:
        return Hex("-$", static_cast<uint64_t>(small), true);
      case 6:
        return {"  " + std::to_string(small), static_cast<int32_t>(small)};
      case 7:
        // Only the low 32 bits count.
        return {std::to_string((int64_t{1} << 32) + small), static_cast<int32_t>(small)};
      default:
        return Hex("0x", static_cast<uint64_t>(small), false);
    }
  }

  Pair MakePair() {
    Pair pair;
    const int column_counts[] = {1, 2, 3, 4, 6};
    pair.column_count = column_counts[Below(5)];
    pair.line_end = Chance(50) ? "\r\n" : "\n";
    std::set<int32_t> used;
    const int old_count = Below(25);
    for (int i = 0; i < old_count; ++i) {
      Record record{FreshId(used), {}, Chance(10) ? ",99,x" : ""};
      for (int c = 1; c < pair.column_count; ++c) record.values.push_back(MakeField());
      pair.old_records.push_back(record);
    }
    // New: some old records removed, some changed, some added, all shuffled.
    for (const Record& old_record : pair.old_records) {
      if (Chance(15)) continue;
      Record record{old_record.id, old_record.values, ""};
      if (Chance(50)) {
        for (Field& field : record.values) {
          if (Chance(40)) field = MakeField();
        }
      }
      pair.new_records.push_back(record);
    }
    const int added = Below(6);
    for (int i = 0; i < added; ++i) {
      Record record{FreshId(used), {}, ""};
      for (int c = 1; c < pair.column_count; ++c) record.values.push_back(MakeField());
      pair.new_records.push_back(record);
    }
    if (Chance(70)) std::shuffle(pair.new_records.begin(), pair.new_records.end(), random_);
    pair.old_ends_with_1a = Chance(10);
    pair.old_last_line_open = !pair.old_ends_with_1a && Chance(10);
    return pair;
  }

 private:
  static Field Decimal(int64_t value) {
    return {std::to_string(value), static_cast<int32_t>(value)};
  }

  Field Hex(const std::string& prefix, uint64_t magnitude, bool negative) {
    std::ostringstream digits;
    digits << std::uppercase << std::hex << magnitude;
    std::string text = digits.str();
    if (Chance(30)) text = "0" + text;  // leading zeros
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    return {prefix + text, static_cast<int32_t>(static_cast<uint32_t>(bits))};
  }

  int32_t FreshId(std::set<int32_t>& used) {
    for (;;) {
      const int32_t id = Chance(10) ? static_cast<int32_t>(random_()) : Below(300) - 20;
      if (used.insert(id).second) return id;
    }
  }

  std::mt19937 random_;
};

std::string TableBytes(const Pair& pair, const std::vector<Record>& records, bool old) {
  std::string bytes =
      "exported" + pair.line_end + "Columns: " + std::to_string(pair.column_count) + pair.line_end;
  for (int line = 3; line <= 6; ++line) bytes += "line " + std::to_string(line) + pair.line_end;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    bytes += std::to_string(record.id);
    for (const Field& field : record.values) bytes += "," + field.text;
    bytes += record.extra;
    if (!(old && pair.old_last_line_open && i + 1 == records.size())) bytes += pair.line_end;
  }
  if (old && pair.old_ends_with_1a) bytes += "\x1A";
  return bytes;
}

// Each spell its own name, so that a marker without a record line is never
// taken for the next record's.
std::string Dictionary(const Pair& pair) {
  std::string dictionary;
  for (const Record& record : pair.new_records) {
    dictionary +=
        "[spell " + std::to_string(record.id) + "]\nname=Spell " + std::to_string(record.id) + "\n";
  }
  return dictionary;
}

// The first line of each id among a table's records, converted: the values
// of its value columns, or nullopt when a field does not convert.
std::map<int32_t, std::optional<std::vector<int32_t>>> ReadRecords(const std::string& bytes,
                                                                   int32_t column_count) {
  std::map<int32_t, std::optional<std::vector<int32_t>>> records;
  size_t start = 0;
  for (int line = 1; start < bytes.size() && bytes[start] != '\x1A'; ++line) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(start, end - start);
    start = end + 1;
    if (line < 7) continue;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<std::string> fields;
    std::istringstream split(text);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    int32_t id;
    if (fields.empty() ||
        !ParseFieldLiteral(fields[0].data(), fields[0].data() + fields[0].size(), &id)) {
      ADD_FAILURE() << "line " << line << " has no valid id: " << text;
      continue;
    }
    std::optional<std::vector<int32_t>> values(std::vector<int32_t>{});
    for (int32_t c = 1; c < column_count; ++c) {
      int32_t value;
      const size_t at = static_cast<size_t>(c);
      if (at >= fields.size() ||
          !ParseFieldLiteral(fields[at].data(), fields[at].data() + fields[at].size(), &value)) {
        values.reset();
        break;
      }
      values->push_back(value);
    }
    records.try_emplace(id, values);
  }
  return records;
}

std::vector<int32_t> Values(const Record& record) {
  std::vector<int32_t> values;
  for (const Field& field : record.values) values.push_back(field.value);
  return values;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// What one seed's pair must give; empty when it holds.
std::string CheckRoundTrip(const TempDir& dir, uint32_t seed) {
  const Pair pair = Generator(seed).MakePair();
  const std::string old_bytes = TableBytes(pair, pair.old_records, true);
  PatchJob patch_job{dir.Write("old.csv", old_bytes),
                     dir.Write("new.csv", TableBytes(pair, pair.new_records, false)),
                     dir.File("patch.txt"), dir.Write("names.scp", Dictionary(pair))};
  GeneratePatch(patch_job);

  // A new record is listed with every value column; with a column count of
  // 1 it has none, so the patch holds its marker alone, without its id, and
  // it cannot be appended.
  std::set<int32_t> old_ids;
  for (const Record& record : pair.old_records) old_ids.insert(record.id);
  size_t unappendable = 0;
  std::set<int32_t> missing_ids;
  for (const Record& record : pair.new_records) {
    if (old_ids.count(record.id) != 0) continue;
    if (pair.column_count == 1) {
      ++unappendable;
      missing_ids.insert(record.id);
    }
  }

  std::ostringstream report;
  ApplyJob apply{patch_job.old_table, patch_job.patch_file, dir.File("applied.csv")};
  // Without force: the whole patch is applied, or refused when a new record
  // cannot be appended.
  try {
    ApplyPatch(apply);
    if (unappendable > 0) report << "applied although " << unappendable << " cannot be appended\n";
  } catch (const ApplyError& error) {
    if (unappendable == 0) report << "refused: " << error.what() << "\n";
  }
  // With force: those are skipped, one message each, and everything else holds.
  apply.force = true;
  const ApplySummary summary = ApplyPatch(apply);
  if (summary.skipped.size() != unappendable) {
    report << summary.skipped.size() << " skipped, expected " << unappendable << "\n";
  }
  if (ReadFileBytes(apply.table) != old_bytes) report << "the old table changed\n";

  const auto applied = ReadRecords(ReadFileBytes(apply.out), pair.column_count);
  for (const Record& record : pair.new_records) {
    const auto found = applied.find(record.id);
    if (missing_ids.count(record.id) != 0) {
      if (found != applied.end()) report << "spell " << record.id << " appended without values\n";
      continue;
    }
    if (found == applied.end()) {
      report << "spell " << record.id << " is missing\n";
    } else if (found->second != Values(record)) {
      report << "spell " << record.id << " does not have the new values\n";
    }
  }
  // Records that only the old table has stay as they were.
  for (const Record& record : pair.old_records) {
    const bool in_new = std::any_of(pair.new_records.begin(), pair.new_records.end(),
                                    [&](const Record& other) { return other.id == record.id; });
    const auto found = applied.find(record.id);
    if (!in_new && (found == applied.end() || found->second != Values(record))) {
      report << "removed spell " << record.id << " changed\n";
    }
  }
  if (!report.str().empty()) {
    report << "old table:\n"
           << old_bytes << "\nnew table:\n"
           << ReadFileBytes(patch_job.new_table) << "\npatch:\n"
           << ReadFileBytes(patch_job.patch_file) << "\napplied:\n"
           << ReadFileBytes(apply.out);
  }
  return report.str();
}

// ZURERUZ_ROUND_TRIP_FIRST_SEED and ZURERUZ_ROUND_TRIP_CASES choose the
// pairs, so that a failing seed can be run alone.
TEST(PatchRoundTripTest, AppliedPatchGivesTheNewValues) {
  const uint32_t first_seed = EnvironmentNumber("ZURERUZ_ROUND_TRIP_FIRST_SEED", 1);
  const uint32_t cases = EnvironmentNumber("ZURERUZ_ROUND_TRIP_CASES", 500);
  TempDir dir;
  int failures = 0;
  for (uint32_t seed = first_seed; seed < first_seed + cases; ++seed) {
    std::string report;
    try {
      report = CheckRoundTrip(dir, seed);
    } catch (const std::exception& error) {
      report = std::string("unexpected error: ") + error.what();
    }
    if (!report.empty()) {
      ADD_FAILURE() << "seed " << seed << " (ZURERUZ_ROUND_TRIP_FIRST_SEED=" << seed
                    << " ZURERUZ_ROUND_TRIP_CASES=1)\n"
                    << report;
      if (++failures == 5) break;
    }
  }
}

}  // namespace
}  // namespace patchgen
