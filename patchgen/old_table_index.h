#ifndef ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
#define ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "patchgen/table_file.h"

namespace patchgen {

// Where the record ids of an old table lie, so that a search from the top of
// the table becomes a lookup. A search from the top finds the first line with
// the id, unless a line whose id is not a valid literal comes first; so only
// the records before the first invalid id are indexed, and where that one
// lies is noted. Holds ids and offsets, never line text.
//
// Two forms. When the ids rise strictly (the usual export order), every
// kSampleInterval-th record is kept as a sample: a search jumps to the sample
// at or before the id and reads on, and memory stays small. Otherwise, or when
// the caller finds that it searches a lot, every id is mapped to its first
// line.
class OldTableIndex {
 public:
  static constexpr uint64_t kSampleInterval = 8;

  struct Sample {
    int32_t id;
    uint64_t offset;
  };

  // Reads `table` from its first record to its end, once, or twice when the
  // ids do not rise. Leaves the table's position undefined.
  void Build(TableFile& table);
  // Maps every id to its first line, reading the table again.
  void BuildMap(TableFile& table);

  // True while in the sampled form.
  bool sampled() const { return sampled_; }
  // Sampled form: the last sample whose id is at most `id`; null when `id`
  // is below the first record's id.
  const Sample* SampleAtOrBefore(int32_t id) const;
  // Mapped form: the offset of the first line with `id`.
  std::optional<uint64_t> Find(int32_t id) const;

  // The offset of the first line whose id is not valid, if any.
  const std::optional<uint64_t>& first_invalid() const { return first_invalid_; }
  // Records before the first invalid id, and their average size in bytes.
  uint64_t records() const { return records_; }
  uint64_t average_record_bytes() const { return average_record_bytes_; }

 private:
  struct Slot {
    int32_t id;
    uint32_t used;
    uint64_t offset;
  };
  // Calls visit(id, offset) for every record before the first invalid id,
  // notes that one, and counts the records; stops early when visit returns
  // false.
  template <typename Visit>
  void Scan(TableFile& table, Visit visit);
  // Adds `id` unless it is already there: the first occurrence wins.
  void Insert(int32_t id, uint64_t offset);
  size_t SlotOf(int32_t id) const;

  bool sampled_ = false;
  std::vector<Sample> samples_;
  int32_t last_sampled_id_ = 0;
  std::vector<Slot> slots_;
  size_t used_slots_ = 0;
  std::optional<uint64_t> first_invalid_;
  uint64_t records_ = 0;
  uint64_t average_record_bytes_ = 0;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_OLD_TABLE_INDEX_H_
