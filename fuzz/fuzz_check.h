#ifndef ZURERUZ_FUZZ_FUZZ_CHECK_H_
#define ZURERUZ_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Stops the fuzz run, naming the check that failed, so that libFuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

#endif  // ZURERUZ_FUZZ_FUZZ_CHECK_H_
