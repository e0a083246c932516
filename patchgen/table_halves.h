#ifndef ZURERUZ_PATCHGEN_TABLE_HALVES_H_
#define ZURERUZ_PATCHGEN_TABLE_HALVES_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "patchgen/table_file.h"

namespace patchgen {

// Reading a table in two halves at once: where a line starts, and a thread
// that reads the second half with a table of its own.

// Where the first line that starts at or after `offset` and before `end`
// starts, looking at most 64 KiB ahead; nullopt when there is none.
// `at_line_start`: a line is known to start at `offset`.
std::optional<uint64_t> LineStartAtOrAfter(const TableFile& table, uint64_t offset, uint64_t end,
                                           bool at_line_start = false);

// Reads one half of a table on a thread of its own, through a duplicate of
// the table, while the caller reads the other.
class HalfReader {
 public:
  HalfReader() = default;
  ~HalfReader() { Wait(); }
  HalfReader(const HalfReader&) = delete;
  HalfReader& operator=(const HalfReader&) = delete;

  // Opens a duplicate of `table` and calls read(duplicate) on a new thread.
  // Returns false, having started nothing, when no thread can be made.
  bool Start(const TableFile& table, std::function<void(TableFile&)> read);
  // Waits for the read to end, calling `meanwhile` every 50 ms while it
  // runs; returns the error that ended it, if any.
  std::exception_ptr Wait(const std::function<void()>& meanwhile = {});

  // For tests: while true, Start fails as when no thread can be made.
  static void FailThreadsForTesting(bool fail);

 private:
  TableFile table_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::exception_ptr error_;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_TABLE_HALVES_H_
