#include "patchgen/guarded_copy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace patchgen {
namespace {

// The copy in progress on this thread, if any. Volatile, so that the compiler
// keeps its stores on either side of the copy.
thread_local sigjmp_buf* volatile t_copy_in_progress = nullptr;
struct sigaction g_previous_action;
std::once_flag g_installed;
uintptr_t g_page_size = 4096;

// Ranges read in place. The handler only loads these atomics (lock-free, so
// safe in a signal handler); GuardMap and UnguardMap change them under
// g_ranges_mutex. A range is published by storing its begin last and
// withdrawn by clearing its begin first, so the handler never sees half of
// one.
struct GuardedRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<std::atomic<bool>*> changed{nullptr};
};
constexpr int kMaxRanges = 64;
GuardedRange g_ranges[kMaxRanges];
std::mutex g_ranges_mutex;

// Puts zeros in place of the vanished page at `address` when it lies in a
// guarded range. Returns false for any other address.
bool PatchGuardedRange(uintptr_t address) {
  for (GuardedRange& range : g_ranges) {
    const uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_relaxed)) {
      continue;
    }
    const int saved_errno = errno;
    void* page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
    // The range stays mapped (no other mapping can take its place), so a
    // fixed map over one of its pages replaces only that page.
    void* zeros =
        ::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved_errno;
    if (zeros == MAP_FAILED) return false;
    range.changed.load(std::memory_order_relaxed)->store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_copy_in_progress) {
    t_copy_in_progress = nullptr;
    siglongjmp(*jump, 1);
  }
  // Returning retries the read, which now meets the page of zeros.
  if (PatchGuardedRange(reinterpret_cast<uintptr_t>(info->si_addr))) return;
  // Not ours: behave as the previous handler would.
  if (g_previous_action.sa_flags & SA_SIGINFO) {
    g_previous_action.sa_sigaction(signal_number, info, context);
  } else if (g_previous_action.sa_handler != SIG_DFL && g_previous_action.sa_handler != SIG_IGN) {
    g_previous_action.sa_handler(signal_number);
  } else {
    // Returning retries the faulting access, which now meets the default action.
    std::signal(SIGBUS, SIG_DFL);
  }
}

void InstallHandler() {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size > 0) g_page_size = static_cast<uintptr_t>(page_size);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnBusError;
  // SA_NODEFER keeps the signal mask unchanged in the handler, so jumping out
  // of it needs no mask restore, and sigsetjmp need not save the mask (which
  // would cost a system call per copy).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_action);
}

}  // namespace

bool GuardedCopy(char* out, const char* mapped, size_t size) {
  std::call_once(g_installed, InstallHandler);
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  t_copy_in_progress = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, mapped, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy_in_progress = nullptr;
  return true;
}

int GuardMap(const char* begin, size_t size, std::atomic<bool>* changed) {
  std::call_once(g_installed, InstallHandler);
  std::lock_guard<std::mutex> lock(g_ranges_mutex);
  for (int handle = 0; handle < kMaxRanges; ++handle) {
    GuardedRange& range = g_ranges[handle];
    if (range.begin.load(std::memory_order_relaxed) != 0) continue;
    range.changed.store(changed, std::memory_order_relaxed);
    range.end.store(reinterpret_cast<uintptr_t>(begin) + size, std::memory_order_relaxed);
    range.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
    return handle;
  }
  return -1;
}

void UnguardMap(int handle) {
  if (handle < 0 || handle >= kMaxRanges) return;
  std::lock_guard<std::mutex> lock(g_ranges_mutex);
  g_ranges[handle].begin.store(0, std::memory_order_release);
}

}  // namespace patchgen
