#include "patchgen/huge_page_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace patchgen {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

HugePageMemory::HugePageMemory(size_t bytes) {
  if (bytes == 0) return;
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  if (bytes < kHugePage) {
    // Too small for a huge page to pay: ordinary pages, as many as needed.
    void* const map =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    data_ = map;
    size_ = mapped_ = bytes;
    return;
  }
  // Whole huge pages, and one more to find a 2 MiB boundary in.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  const size_t asked = rounded + kHugePage;
  void* const map =
      ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(map);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  char* const aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
  // What lies before the boundary and after the last huge page goes back.
  if (aligned != start) ::munmap(start, static_cast<size_t>(aligned - start));
  char* const end = aligned + rounded;
  if (end != start + asked) ::munmap(end, static_cast<size_t>(start + asked - end));
#ifdef MADV_HUGEPAGE
  // Saves about 13% of the processor time at 10M shuffled one-column records.
  ::madvise(aligned, rounded, MADV_HUGEPAGE);
#endif
  data_ = aligned;
  size_ = bytes;
  mapped_ = rounded;
}

HugePageMemory::HugePageMemory(const HugePageMemory& other) : HugePageMemory(other.size_) {
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

HugePageMemory& HugePageMemory::operator=(const HugePageMemory& other) {
  if (this != &other) *this = HugePageMemory(other);
  return *this;
}

HugePageMemory& HugePageMemory::operator=(HugePageMemory&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

size_t HugePageMemory::page_bytes() const { return size_ >= kHugePage ? kHugePage : size_t{4096}; }

void HugePageMemory::ReleaseRange(size_t from, size_t to) {
  if (data_ == nullptr) return;
  const size_t page = page_bytes();
  const size_t first = (from + page - 1) / page * page;
  const size_t last = std::min(to, mapped_) / page * page;
  if (first < last) ::madvise(static_cast<char*>(data_) + first, last - first, MADV_DONTNEED);
}

void HugePageMemory::Release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace patchgen
