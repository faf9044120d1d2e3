// Common definitions shared by every unit of the library: fixed-width types,
// the library's error numbers, the path limit and the logging shorthands.
//
// Thread-safety: declarations only.
#ifndef KOVA_GUX_STDINC_H_
#define KOVA_GUX_STDINC_H_

#include <cinttypes>
#include <cstddef>
#include <cstdint>

#include "kova/kova_errno.h"

// Longest path (terminator included) that path helpers and the logger accept.
// Longer paths are refused, never cut and used.
constexpr int kPathMax = 260;

// One fixed form for pointers in log lines.
#define KOVA_PTR_FMT "0x%016" PRIxPTR
#define KOVA_PTR_ARG(p) reinterpret_cast<uintptr_t>(p)

// Logging shorthands. Each .cpp defines KOVA_LOG_SRC (its unit name, e.g.
// "gux_datetime") before using them; the function name is the caller's.
#define LOG_ERR(...) ::log_write(KOVA_LOG_SRC, __LINE__, __func__, 4, true, __VA_ARGS__)
#define LOG_WARN(...) ::log_write(KOVA_LOG_SRC, __LINE__, __func__, 3, false, __VA_ARGS__)
#define LOG_INFO(...) ::log_write(KOVA_LOG_SRC, __LINE__, __func__, 2, false, __VA_ARGS__)
#define LOG_DEBUG(...) ::log_write(KOVA_LOG_SRC, __LINE__, __func__, 1, false, __VA_ARGS__)
// Error line naming the operation explicitly, for members ("type::operation").
#define LOG_ERR_AT(func, ...) ::log_write(KOVA_LOG_SRC, __LINE__, func, 4, true, __VA_ARGS__)

#endif  // KOVA_GUX_STDINC_H_
