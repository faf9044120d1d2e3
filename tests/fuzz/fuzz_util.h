// Helpers shared by the fuzz targets.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#ifndef KOVA_TESTS_FUZZ_FUZZ_UTIL_H_
#define KOVA_TESTS_FUZZ_FUZZ_UTIL_H_

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gux/gux_log.h"

// Routes every log line to a callback that formats it and drops it: the
// decoders log each refused input, and a log file per run would slow the
// fuzzer down and fill the disk. Formatting still runs, so a log call whose
// arguments do not match its format shows up under the sanitizers.
inline void fuzz_quiet_log() {
  log_set_callbacks(
      [](const char*, int, const char*, int, va_list args, const char** fmt) {
        char buf[1024];
        vsnprintf(buf, sizeof buf, *fmt ? *fmt : "", args);
      },
      [](const char*, int, const char*, int, bool, const void*, int32_t) {});
}

// Fatal check that stays on in every build type; libFuzzer saves the input
// that failed it.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

#endif  // KOVA_TESTS_FUZZ_FUZZ_UTIL_H_
