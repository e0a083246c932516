/*
 * Stores ids and offsets in runs: a run's first record is held plainly, and each later one is a
 * zigzag id step plus an offset step in base-128 bytes. Add refuses a record that would pass the
 * run's reserved capacity. Append moves another object's runs onto the end.
 */
#include "patchgen/kept_records.h"

namespace patchgen {
namespace {

// Low seven bits first, with the high bit set on every byte but the last: 300 gives 0xAC, 0x02.
void AppendNumber(std::vector<uint8_t>& bytes, uint64_t value) {
  while (value >= 0x80) {
    bytes.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes.push_back(static_cast<uint8_t>(value));
}

size_t NumberBytes(uint64_t value) {
  size_t bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

}  // namespace

bool KeptRecords::Add(int32_t id, uint64_t offset) {
  if (runs_.empty()) {
    if (max_bytes_ < sizeof(Run)) return false;
    runs_.emplace_back();
    runs_.back().first_id = id;
    runs_.back().first_offset = offset;
    runs_.back().steps.reserve(max_bytes_ - sizeof(Run));
  } else {
    // Computed in 64 bits so a step such as INT32_MIN - INT32_MAX cannot overflow. Zigzag: a rise
    // of 5 gives 10, and a fall of 3 gives 5.
    const int64_t rise = int64_t{id} - last_id_;
    const uint64_t id_step = rise >= 0 ? static_cast<uint64_t>(rise) << 1
                                       : (static_cast<uint64_t>(-(rise + 1)) << 1) | 1;
    const uint64_t offset_step = offset - last_offset_;
    std::vector<uint8_t>& steps = runs_.back().steps;
    // The capacity is the one reserved when the run began, so steps never reallocates.
    if (steps.size() + NumberBytes(id_step) + NumberBytes(offset_step) > steps.capacity()) {
      return false;
    }
    AppendNumber(steps, id_step);
    AppendNumber(steps, offset_step);
  }
  last_id_ = id;
  last_offset_ = offset;
  return true;
}

void KeptRecords::Append(KeptRecords&& next) {
  if (next.runs_.empty()) return;
  for (Run& run : next.runs_) runs_.push_back(std::move(run));
  // Later Add calls measure their steps from next's last record.
  last_id_ = next.last_id_;
  last_offset_ = next.last_offset_;
  next.Clear();
}

}  // namespace patchgen
