// What the benchmarks over the readings table (ts, sensor, value, status)
// share: a checksum of the values read, so that the two sides of a
// comparison prove they read the same, and this process's CPU time.
#ifndef KOVA_BENCH_BENCH_READINGS_H_
#define KOVA_BENCH_BENCH_READINGS_H_

#include <sys/resource.h>

#include <cstdint>
#include <cstring>

// Per-column sums that do not depend on the order of the rows.
struct checksum_t {
  uint64_t ts = 0;      // timestamps in ms since 1970
  uint64_t sensor = 0;  // a hash of every byte of every name
  uint64_t value = 0;   // the bit patterns of the doubles
  uint64_t status = 0;

  void add(int64_t ts_ms, const char* s, size_t len, double v, int32_t st) {
    ts += static_cast<uint64_t>(ts_ms);
    uint64_t h = len;
    for (size_t i = 0; i < len; ++i) h = h * 31 + static_cast<unsigned char>(s[i]);
    sensor += h;
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    value += bits;
    status += static_cast<uint64_t>(static_cast<int64_t>(st));
  }
  // The first column whose sum differs from `o`'s, or null when all agree.
  const char* differs(const checksum_t& o) const {
    if (ts != o.ts) return "ts";
    if (sensor != o.sensor) return "sensor";
    if (value != o.value) return "value";
    if (status != o.status) return "status";
    return nullptr;
  }
};

// This process's user + system CPU time in nanoseconds.
inline int64_t process_cpu_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ns = [](const timeval& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_usec * 1000;
  };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

#endif  // KOVA_BENCH_BENCH_READINGS_H_
