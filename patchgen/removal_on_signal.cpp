#include "patchgen/removal_on_signal.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

namespace patchgen {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may run at any moment on any thread: it reads only these fixed
// slots, and a slot's path is complete before it is marked used.
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
Slot slots[8];

std::mutex mutex;
int live_count = 0;
struct sigaction replaced[std::size(kSignals)];

void RemoveAndDie(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  // Then the signal does what it did before: by default the process dies of
  // it, so that the parent sees how the run ended. It is blocked inside its
  // handler and arrives once the handler returns.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == signal_number) ::sigaction(signal_number, &replaced[i], nullptr);
  }
  ::raise(signal_number);
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    if (slots[i].used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true, std::memory_order_release);
    slot_ = i;
    break;
  }
  if (slot_ < 0 || live_count++ > 0) return;
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &replaced[i]);
    // An ignored signal (nohup, a background job) stays ignored.
    if (replaced[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &replaced[i], nullptr);
  }
}

RemovalOnSignal::~RemovalOnSignal() {
  if (slot_ < 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  slots[slot_].used.store(false, std::memory_order_release);
  if (--live_count > 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &replaced[i], nullptr);
}

}  // namespace patchgen
