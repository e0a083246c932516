#ifndef ZURERUZ_PATCHGEN_GUARDED_COPY_H_
#define ZURERUZ_PATCHGEN_GUARDED_COPY_H_

#include <cstddef>

namespace patchgen {

// Copies `size` bytes from a memory-mapped file to `out`. Returns false,
// instead of the process dying of SIGBUS, when the pages are gone because
// someone truncated the file meanwhile. The first call installs a SIGBUS
// handler that passes every other SIGBUS on to the handler it replaced.
bool GuardedCopy(char* out, const char* mapped, size_t size);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_GUARDED_COPY_H_
