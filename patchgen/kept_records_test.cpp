#include "patchgen/kept_records.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <utility>
#include <vector>

namespace patchgen {
namespace {

// Kept records come back as they went in, across runs that were joined,
// with ids anywhere in the 32-bit range and offsets past 4 GiB; a record
// that does not fit is refused, and the ones before it stay.
TEST(KeptRecordsTest, RecordsComeBackInOrder) {
  std::mt19937_64 random(3);
  std::vector<std::pair<int32_t, uint64_t>> records;
  uint64_t offset = 0;
  for (int i = 0; i < 3000; ++i) {
    int32_t id = 0;
    switch (i % 4) {
      case 0:
        id = static_cast<int32_t>(i);
        break;
      case 1:
        id = static_cast<int32_t>(static_cast<uint32_t>(random()));
        break;
      case 2:
        id = i % 8 == 2 ? INT32_MIN : INT32_MAX;
        break;
      default:
        id = -static_cast<int32_t>(random() % 100);
        break;
    }
    offset += i == 1500 ? (uint64_t{5} << 32) : 1 + random() % 70000;
    records.emplace_back(id, offset);
  }
  std::vector<std::pair<int32_t, uint64_t>> got;
  auto collect = [&](int32_t id, uint64_t at) { got.emplace_back(id, at); };

  KeptRecords whole(size_t{1} << 20);
  for (const auto& [id, at] : records) ASSERT_TRUE(whole.Add(id, at));
  whole.ForEach(collect);
  EXPECT_EQ(got, records);

  KeptRecords first(size_t{1} << 20);
  KeptRecords second(size_t{1} << 20);
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_TRUE((i < 1000 ? first : second).Add(records[i].first, records[i].second));
  }
  first.Append(std::move(second));
  got.clear();
  first.ForEach(collect);
  EXPECT_EQ(got, records);

  KeptRecords small(200);
  size_t fitted = 0;
  while (fitted < records.size() && small.Add(records[fitted].first, records[fitted].second)) {
    ++fitted;
  }
  EXPECT_GT(fitted, 5u);
  EXPECT_LT(fitted, records.size());
  got.clear();
  small.ForEach(collect);
  records.resize(fitted);
  EXPECT_EQ(got, records);
}

}  // namespace
}  // namespace patchgen
