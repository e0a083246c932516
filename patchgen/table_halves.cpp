#include "patchgen/table_halves.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

namespace patchgen {
namespace {

// Longest stretch looked at for a line start.
constexpr size_t kLookAheadBytes = size_t{64} << 10;
// What is looked at first.
constexpr size_t kFirstLookBytes = size_t{4} << 10;

std::atomic<bool> fail_threads_for_testing{false};

}  // namespace

std::optional<uint64_t> LineStartAtOrAfter(const TableFile& table, uint64_t offset, uint64_t end,
                                           bool at_line_start) {
  if (!at_line_start && offset > 0) {
    // The line start is after the first LF at or after offset - 1. Most
    // lines end within a few KiB: those are read first, the rest only when
    // they hold no LF (no old table, 1M x 150, in chunks of 128 KiB: 0.96x
    // the processor time of reading 64 KiB at once).
    const void* newline = nullptr;
    std::string bytes;
    for (size_t size : {kFirstLookBytes, kLookAheadBytes}) {
      bytes.resize(size);
      const size_t got = table.ReadBytesAt(offset - 1, bytes.data(), bytes.size());
      newline = std::memchr(bytes.data(), '\n', got);
      if (newline != nullptr || got < size) break;
    }
    if (newline == nullptr) return std::nullopt;
    offset += static_cast<uint64_t>(static_cast<const char*>(newline) - bytes.data());
  }
  if (offset >= end) return std::nullopt;
  return offset;
}

void HalfReader::FailThreadsForTesting(bool fail) { fail_threads_for_testing = fail; }

bool HalfReader::Start(const TableFile& table, std::function<void(TableFile&)> read) {
  table_.OpenDuplicate(table);
  done_ = false;
  error_ = nullptr;
  auto run = [this, read = std::move(read)] {
    try {
      read(table_);
    } catch (...) {
      error_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    finished_.notify_all();
  };
  try {
    if (fail_threads_for_testing) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    thread_ = std::thread(std::move(run));
  } catch (const std::system_error&) {
    table_.CloseTable();
    return false;
  }
  return true;
}

std::exception_ptr HalfReader::Wait(const std::function<void()>& meanwhile) {
  if (!thread_.joinable()) return error_;
  if (meanwhile) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
  }
  thread_.join();
  return error_;
}

}  // namespace patchgen
