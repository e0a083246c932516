#ifndef ZURERUZ_PATCHGEN_KEPT_RECORDS_H_
#define ZURERUZ_PATCHGEN_KEPT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patchgen {

// Record ids and line offsets in file order, a few bytes each: for each
// record, how far its id and its offset lie from the record before, as
// variable-length numbers. Records are kept in runs that can be joined
// without copying.
class KeptRecords {
 public:
  // At most `max_bytes` bytes a run; reserved on the run's first record but
  // only used as records come.
  explicit KeptRecords(size_t max_bytes = 0) : max_bytes_(max_bytes) {}

  // Keeps a record after the ones kept; returns false, keeping nothing more,
  // when it would not fit.
  bool Add(int32_t id, uint64_t offset);
  // Keeps the records of `next` after these.
  void Append(KeptRecords&& next);
  // Frees everything.
  void Clear() { std::vector<Run>().swap(runs_); }
  bool empty() const { return runs_.empty(); }
  // Calls visit(id, offset) for each record, in order.
  template <typename Visit>
  void ForEach(Visit visit) const;

 private:
  struct Run {
    int32_t first_id = 0;
    uint64_t first_offset = 0;
    std::vector<uint8_t> steps;  // the records after the first
  };
  size_t max_bytes_;
  std::vector<Run> runs_;
  int32_t last_id_ = 0;
  uint64_t last_offset_ = 0;
};

template <typename Visit>
void KeptRecords::ForEach(Visit visit) const {
  for (const Run& run : runs_) {
    int64_t id = run.first_id;
    uint64_t offset = run.first_offset;
    visit(static_cast<int32_t>(id), offset);
    const uint8_t* at = run.steps.data();
    const uint8_t* const end = at + run.steps.size();
    auto next_number = [&at] {
      uint64_t value = 0;
      for (unsigned shift = 0;; shift += 7) {
        const uint8_t byte = *at++;
        value |= uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) return value;
      }
    };
    while (at != end) {
      const uint64_t id_step = next_number();
      // Zigzag form: even numbers are rises, odd ones falls.
      id += (id_step & 1) ? -static_cast<int64_t>(id_step >> 1) - 1
                          : static_cast<int64_t>(id_step >> 1);
      offset += next_number();
      visit(static_cast<int32_t>(id), offset);
    }
  }
}

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_KEPT_RECORDS_H_
