#ifndef ZURERUZ_PATCHGEN_HUGE_PAGE_ARRAY_H_
#define ZURERUZ_PATCHGEN_HUGE_PAGE_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace patchgen {

// Zeroed memory of its own for a large table that is read at random: from
// 2 MiB on, mapped in whole 2 MiB steps at a 2 MiB boundary and marked for
// huge pages where the system has them. Throws std::bad_alloc when it cannot
// be had.
class HugePageMemory {
 public:
  HugePageMemory() = default;
  explicit HugePageMemory(size_t bytes);
  ~HugePageMemory() { Release(); }
  HugePageMemory(const HugePageMemory& other);
  HugePageMemory& operator=(const HugePageMemory& other);
  HugePageMemory(HugePageMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  HugePageMemory& operator=(HugePageMemory&& other) noexcept;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  // The size of the pages it is mapped in, which ReleaseRange gives back
  // whole.
  size_t page_bytes() const;
  // Gives back the whole pages among the first `bytes`, which must not be
  // read again.
  void ReleaseBefore(size_t bytes) { ReleaseRange(0, bytes); }
  // Gives back the whole pages among the bytes [from, to), which must not be
  // read again; the bytes around them stay.
  void ReleaseRange(size_t from, size_t to);

 private:
  void Release();

  void* data_ = nullptr;
  size_t size_ = 0;    // bytes asked for
  size_t mapped_ = 0;  // bytes mapped
};

// `size` zeroed elements of a trivially copyable type in HugePageMemory.
template <typename T>
class HugePageArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  HugePageArray() = default;
  explicit HugePageArray(size_t size) : memory_(size * sizeof(T)), size_(size) {}
  HugePageArray(const HugePageArray&) = default;
  HugePageArray& operator=(const HugePageArray&) = default;
  // A moved-from array is empty.
  HugePageArray(HugePageArray&& other) noexcept
      : memory_(std::move(other.memory_)), size_(std::exchange(other.size_, 0)) {}
  HugePageArray& operator=(HugePageArray&& other) noexcept {
    memory_ = std::move(other.memory_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  T& operator[](size_t i) { return static_cast<T*>(memory_.data())[i]; }
  const T& operator[](size_t i) const { return static_cast<const T*>(memory_.data())[i]; }
  const T* data() const { return static_cast<const T*>(memory_.data()); }
  size_t size() const { return size_; }
  // Gives back the memory of elements before `index` as far as it fills
  // whole pages; those elements must not be read again.
  void ReleaseBefore(size_t index) { memory_.ReleaseBefore(index * sizeof(T)); }
  // Gives back the memory of elements [from, to) as far as it fills whole
  // pages; those elements must not be read again, the others stay.
  void ReleaseRange(size_t from, size_t to) {
    memory_.ReleaseRange(from * sizeof(T), to * sizeof(T));
  }
  bool empty() const { return size_ == 0; }
  // Elements to a page (at least 1).
  size_t page_elements() const { return std::max<size_t>(memory_.page_bytes() / sizeof(T), 1); }
  // Keeps the first `size` elements (at most size()) and gives back the
  // whole pages after them.
  void Shrink(size_t size) {
    if (size >= size_) return;
    memory_.ReleaseRange(size * sizeof(T), SIZE_MAX);
    size_ = size;
  }

 private:
  HugePageMemory memory_;
  size_t size_ = 0;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_HUGE_PAGE_ARRAY_H_
