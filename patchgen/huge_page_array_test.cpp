#include "patchgen/huge_page_array.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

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

// How many of the pages of [first, first + bytes) are in memory.
size_t ResidentPages(const void* first, size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(first), bytes, resident.data()) != 0) return SIZE_MAX;
  size_t count = 0;
  for (unsigned char flags : resident) count += flags & 1;
  return count;
}

// Giving back the elements before an index frees the whole pages they fill
// and leaves every element from the index on as it was.
TEST(HugePageArrayTest, ReleaseBeforeKeepsTheElementsFromTheIndexOn) {
  constexpr size_t kHugePageElements = (size_t{2} << 20) / 8;
  struct Case {
    const char* name;
    size_t size;   // of uint64_t elements
    size_t index;  // released before
    size_t freed;  // bytes from the start no longer in memory
  };
  const Case cases[] = {
      {"nothing", 5000, 0, 0},
      {"less than a page", 5000, 511, 0},
      {"a page and a part", 5000, 700, 4096},
      {"all of a small array", 5000, 5000, 4096 * 9},
      {"less than a huge page", 3 * kHugePageElements, kHugePageElements - 1, 0},
      {"two huge pages and a part", 3 * kHugePageElements + 9, 2 * kHugePageElements + 1,
       size_t{4} << 20},
      {"all of a large array", 3 * kHugePageElements, 3 * kHugePageElements, size_t{6} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugePageArray<uint64_t> array(c.size);
    for (size_t i = 0; i < c.size; ++i) array[i] = i + 1;
    array.ReleaseBefore(c.index);
    for (size_t i = c.index; i < c.size; ++i) ASSERT_EQ(array[i], i + 1) << i;
    if (c.freed != 0) {
      EXPECT_EQ(ResidentPages(array.data(), c.freed), 0u);
    }
    // The page after the freed ones, where it holds kept elements, stays.
    if (c.freed / 8 < c.size && c.index < c.size) {
      EXPECT_EQ(ResidentPages(reinterpret_cast<const char*>(array.data()) + c.freed, 1), 1u);
    }
  }
}

// Giving back a range of elements frees the whole pages within it and leaves
// every element before and after it as it was, so that two threads may each
// give back the elements they have taken.
TEST(HugePageArrayTest, ReleaseRangeKeepsTheElementsAroundIt) {
  constexpr size_t kPageElements = 4096 / 8;
  constexpr size_t kHugePageElements = (size_t{2} << 20) / 8;
  struct Case {
    const char* name;
    size_t size;        // of uint64_t elements
    size_t from, to;    // released
    size_t freed_from;  // element where the freed pages start
    size_t freed;       // pages no longer in memory from there
  };
  const Case cases[] = {
      {"empty", 5000, 700, 700, 0, 0},
      {"within a page", 5000, 600, 1000, 0, 0},
      {"a page and parts either side", 5000, 500, 2 * kPageElements + 3, kPageElements, 1},
      {"from a page's start", 5000, kPageElements, 3 * kPageElements, kPageElements, 2},
      {"to the end of a small array", 5000, 1, 5000, kPageElements, 8},
      {"a huge page and parts either side", 4 * kHugePageElements, kHugePageElements - 1,
       3 * kHugePageElements - 1, kHugePageElements, 1},
      {"within a huge page", 4 * kHugePageElements, 1, kHugePageElements - 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugePageArray<uint64_t> array(c.size);
    for (size_t i = 0; i < c.size; ++i) array[i] = i + 1;
    array.ReleaseRange(c.from, c.to);
    for (size_t i = 0; i < c.from; ++i) ASSERT_EQ(array[i], i + 1) << i;
    for (size_t i = c.to; i < c.size; ++i) ASSERT_EQ(array[i], i + 1) << i;
    const size_t page_bytes = c.size >= kHugePageElements ? size_t{2} << 20 : 4096;
    if (c.freed != 0) {
      EXPECT_EQ(ResidentPages(array.data() + c.freed_from, c.freed * page_bytes), 0u);
    } else {
      // No whole page within the range: nothing in it is given back.
      for (size_t i = c.from; i < c.to; ++i) ASSERT_EQ(array[i], i + 1) << i;
    }
  }
}

}  // namespace
}  // namespace patchgen
