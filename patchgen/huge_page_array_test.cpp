#include "patchgen/huge_page_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace patchgen {
namespace {

// Every size, below a huge page, at it and past it, gives zeroed elements
// that keep what is written to them, in copies of their own; from 2 MiB on
// the memory starts at a 2 MiB boundary.
TEST(HugePageArrayTest, ZeroedWritableCopyableAndAligned) {
  struct Case {
    const char* name;
    size_t size;  // of uint64_t elements
  };
  const Case cases[] = {
      {"one element", 1},
      {"a few pages", 3000},
      {"just below a huge page", (size_t{2} << 20) / 8 - 1},
      {"one huge page", (size_t{2} << 20) / 8},
      {"a part of a huge page more", (size_t{5} << 20) / 8 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugePageArray<uint64_t> array(c.size);
    ASSERT_EQ(array.size(), c.size);
    ASSERT_NE(array.data(), nullptr);
    if (c.size * 8 >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % (size_t{2} << 20), 0u);
    }
    for (size_t i = 0; i < c.size; i += 509) ASSERT_EQ(array[i], 0u) << i;
    ASSERT_EQ(array[c.size - 1], 0u);
    for (size_t i = 0; i < c.size; ++i) array[i] = i * 3 + 1;

    HugePageArray<uint64_t> copy(array);
    array[c.size - 1] = 7;
    ASSERT_EQ(copy.size(), c.size);
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(copy[i], i * 3 + 1) << i;

    HugePageArray<uint64_t> moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved[c.size - 1], (c.size - 1) * 3 + 1);
    moved = array;
    EXPECT_EQ(moved[c.size - 1], 7u);
  }
  HugePageArray<uint64_t> none(0);
  EXPECT_TRUE(none.empty());
  HugePageArray<uint64_t> copy_of_none(none);
  EXPECT_TRUE(copy_of_none.empty());
}

}  // namespace
}  // namespace patchgen
