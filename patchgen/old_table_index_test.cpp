#include "patchgen/old_table_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::TempDir;

struct Table {
  std::string bytes;
  std::vector<int32_t> ids;       // of the records, in file order
  std::vector<uint64_t> offsets;  // of the records' lines
};

// Random ids with repeats and a line end of either kind; `invalid_at`, when
// below the record count, gets an id that is no literal.
Table MakeRandomTable(std::mt19937& random, size_t records, size_t invalid_at) {
  Table table;
  table.bytes = "a\nn=3\nc\nd\ne\nf\n";
  for (size_t i = 0; i < records; ++i) {
    table.offsets.push_back(table.bytes.size());
    const int32_t id = static_cast<int32_t>(random() % 300) - 50;
    table.ids.push_back(id);
    table.bytes += (i == invalid_at ? std::string("x") : std::to_string(id)) + ",1,2" +
                   (random() % 2 ? "\r\n" : "\n");
  }
  return table;
}

// The mapped form answers the same whether the first scan kept every record
// or the map is built by reading the table again.
TEST(OldTableIndexTest, MappedFormIsTheSameWithAndWithoutTheKeptRecords) {
  std::mt19937 random(7);
  TempDir dir;
  for (size_t invalid_at : {size_t{1000}, size_t{150}}) {
    SCOPED_TRACE(invalid_at);
    const Table table = MakeRandomTable(random, 400, invalid_at);
    TableFile file;
    file.OpenTable(dir.Write("t.csv", table.bytes), "old table");
    file.ReadColumnCountLine();
    OldTableIndex kept;
    OldTableIndex read_again(/*max_kept_records=*/10);
    kept.Build(file);
    read_again.Build(file);
    ASSERT_FALSE(kept.sampled());
    ASSERT_FALSE(read_again.sampled());
    const size_t valid = std::min(invalid_at, table.ids.size());
    if (invalid_at < table.ids.size()) {
      EXPECT_EQ(kept.first_invalid(), table.offsets[invalid_at]);
    } else {
      EXPECT_FALSE(kept.first_invalid());
    }
    EXPECT_EQ(read_again.first_invalid(), kept.first_invalid());
    for (int32_t id = -60; id < 260; ++id) {
      const OldTableIndex::MappedLine* a = kept.Find(id);
      const OldTableIndex::MappedLine* b = read_again.Find(id);
      const auto first =
          std::find(table.ids.begin(), table.ids.begin() + static_cast<long>(valid), id);
      ASSERT_EQ(a != nullptr, first != table.ids.begin() + static_cast<long>(valid)) << id;
      ASSERT_EQ(b != nullptr, a != nullptr) << id;
      if (a == nullptr) continue;
      const size_t at = static_cast<size_t>(first - table.ids.begin());
      EXPECT_EQ(a->offset, table.offsets[at]) << id;
      EXPECT_EQ(a->length,
                (at + 1 < table.offsets.size() ? table.offsets[at + 1] : table.bytes.size()) -
                    table.offsets[at])
          << id;
      const OldTableIndex::Next next = at + 1 == table.ids.size() ? OldTableIndex::Next::kEnd
                                       : at + 1 == invalid_at     ? OldTableIndex::Next::kInvalid
                                                                  : OldTableIndex::Next::kValid;
      EXPECT_EQ(a->next, next) << id;
      if (next == OldTableIndex::Next::kValid) {
        EXPECT_EQ(a->next_id, table.ids[at + 1]) << id;
      }
      EXPECT_EQ(b->offset, a->offset);
      EXPECT_EQ(b->length, a->length);
      EXPECT_EQ(b->next, a->next);
      EXPECT_EQ(b->next_id, a->next_id);
    }
  }
}

}  // namespace
}  // namespace patchgen
