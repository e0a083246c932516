#ifndef ZURERUZ_PATCHGEN_REMOVAL_ON_SIGNAL_H_
#define ZURERUZ_PATCHGEN_REMOVAL_ON_SIGNAL_H_

#include <string>

namespace patchgen {

// While an object lives, SIGINT, SIGTERM or SIGHUP first removes the file at
// `path`, then ends the process by the same signal. The handlers are in place
// only while such an object lives; the ones they replaced come back after.
// Up to 8 files at once; more are left in place by a signal.
class RemovalOnSignal {
 public:
  explicit RemovalOnSignal(const std::string& path);
  ~RemovalOnSignal();
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_REMOVAL_ON_SIGNAL_H_
