#include "patchgen/guarded_copy.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace patchgen {
namespace {

// The copy in progress on this thread, if any. Volatile, so that the compiler
// keeps its stores on either side of the copy.
thread_local sigjmp_buf* volatile t_copy_in_progress = nullptr;
struct sigaction g_previous_action;
std::once_flag g_installed;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_copy_in_progress) {
    t_copy_in_progress = nullptr;
    siglongjmp(*jump, 1);
  }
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

}  // namespace patchgen
