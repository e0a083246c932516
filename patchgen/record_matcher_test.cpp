#include "patchgen/record_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "patchgen/spell_name_dictionary.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::OpenTableForRun;
using testing::TempDir;

constexpr char kPreamble[] = "export\r\n2\r\n\r\n\r\n\r\n\r\n";

// An old one-column table and a new one that holds its records shuffled,
// nearly all of them the same bytes (every 61st value changed), and where
// each new record's line starts.
struct ShuffledTables {
  std::string old_bytes = kPreamble;
  std::string new_bytes = kPreamble;
  std::vector<uint64_t> new_lines;
  std::vector<bool> new_changed;  // the new record's value differs
};

ShuffledTables MakeShuffledTables(int records) {
  std::mt19937 engine(17);
  ShuffledTables tables;
  std::vector<std::pair<std::string, bool>> lines;
  int id = 5;
  for (int i = 0; i < records; ++i) {
    const std::string line = std::to_string(id) + "," + std::to_string(engine() % 5000);
    tables.old_bytes += line + "\n";
    lines.emplace_back(i % 61 == 0 ? line + "1\n" : line + "\n", i % 61 == 0);
    id += 1 + static_cast<int>(engine() % 2);
  }
  for (size_t i = lines.size(); i > 1; --i) std::swap(lines[i - 1], lines[engine() % i]);
  for (const auto& [line, changed] : lines) {
    tables.new_lines.push_back(tables.new_bytes.size());
    tables.new_changed.push_back(changed);
    tables.new_bytes += line;
  }
  return tables;
}

// A matcher's run over a shuffled one-column table, whose records are
// nearly all settled from the old table's index, stops where it is told
// to: at the line that starts at its stop offset, and at a progress report
// when cancelled; and it reports progress before every
// kProgressInterval-th record. Read whole or in windows of 64 bytes.
TEST(RecordMatcherTest, ShuffledRunStopsAndReportsAtItsRecords) {
  constexpr uint64_t kInterval = RecordMatcher::kProgressInterval;
  const ShuffledTables tables = MakeShuffledTables(static_cast<int>(3 * kInterval + 100));
  struct Case {
    const char* name;
    std::optional<size_t> stop_line;  // the record the run stops at, else the end
    bool cancel;
  };
  const Case cases[] = {
      {"to the end", std::nullopt, false},
      {"to a line in a run of same lines", kInterval + 1000, false},
      {"to the line before a report", 2 * kInterval - 1, false},
      {"to the line after a report", 2 * kInterval, false},
      {"cancelled", std::nullopt, true},
  };
  TempDir dir;
  const std::string old_path = dir.Write("old.csv", tables.old_bytes);
  const std::string new_path = dir.Write("new.csv", tables.new_bytes);
  for (const Case& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (windows ? ", read in windows" : ", read whole"));
      TableFile old_table;
      TableFile new_table;
      if (windows) {
        OpenTableForRun(old_table, old_path, "old table");
        OpenTableForRun(new_table, new_path, "new table");
      } else {
        old_table.OpenTable(old_path, "old table");
        old_table.ReadColumnCountLine();
        new_table.OpenTable(new_path, "new table");
        new_table.ReadColumnCountLine();
      }
      PatchWriter patch;
      patch.Create(dir.File("patch.txt"), {&old_table, &new_table});
      SpellNameDictionary dictionary{""};
      SharedOldTableIndex index;
      MatchContext context{2, &dictionary, &index};
      RecordMatcher matcher(&old_table, new_table, patch, context);
      std::vector<uint64_t> reports;
      const std::atomic<bool> cancel{c.cancel};
      const uint64_t stop = c.stop_line ? tables.new_lines[*c.stop_line] : UINT64_MAX;
      matcher.Run(
          stop, [&](uint64_t position) { reports.push_back(position); }, &cancel);

      // Reports at the starts of records kInterval, 2 * kInterval, ...
      // (counted from 1) that the run reached.
      const size_t end_line = c.cancel      ? kInterval - 1
                              : c.stop_line ? *c.stop_line
                                            : tables.new_lines.size();
      std::vector<uint64_t> expected_reports;
      for (size_t line = kInterval - 1; line < end_line; line += kInterval) {
        expected_reports.push_back(tables.new_lines[line]);
      }
      EXPECT_EQ(reports, expected_reports);
      EXPECT_EQ(new_table.Position(), end_line < tables.new_lines.size()
                                          ? tables.new_lines[end_line]
                                          : tables.new_bytes.size());
      // A cancelled run counts the record it stopped before.
      EXPECT_EQ(matcher.counts().records, c.cancel ? kInterval : end_line);
      EXPECT_EQ(matcher.counts().added, 0u);
      EXPECT_EQ(matcher.counts().changed,
                std::count(tables.new_changed.begin(),
                           tables.new_changed.begin() + static_cast<long>(end_line), true));
    }
  }
}

}  // namespace
}  // namespace patchgen
