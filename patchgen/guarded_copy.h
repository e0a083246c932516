#ifndef ZURERUZ_PATCHGEN_GUARDED_COPY_H_
#define ZURERUZ_PATCHGEN_GUARDED_COPY_H_

#include <atomic>
#include <cstddef>

namespace patchgen {

// Copies `size` bytes from a memory-mapped file to `out`. Returns false,
// instead of the process dying of SIGBUS, when the pages are gone because
// someone truncated the file meanwhile. The first call installs a SIGBUS
// handler that passes every other SIGBUS on to the handler it replaced.
bool GuardedCopy(char* out, const char* mapped, size_t size);

// Guards a memory-mapped range that is read in place: a SIGBUS at an address
// in it (its file was cut) maps a page of zeros over the faulting page, sets
// `*changed` and lets the read go on. Returns a handle for UnguardMap, or -1
// when no more ranges can be guarded (the caller must then not read in place).
int GuardMap(const char* begin, size_t size, std::atomic<bool>* changed);
// Ends the guard; call before unmapping the range.
void UnguardMap(int handle);

}  // namespace patchgen

#endif  // ZURERUZ_PATCHGEN_GUARDED_COPY_H_
