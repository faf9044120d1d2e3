// Cost of turning a count into local calendar fields (datetime_info) against
// the platform's localtime_r on the same instants, in a zone with daylight
// saving. Three patterns: consecutive seconds (a dense time series),
// consecutive days (a daily series; each value lands on a new day), and
// instants spread at random over 1950-2090.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gux/gux_datetime.h"
#include "gux/gux_zone.h"

namespace {

constexpr int64_t kStart = 1625140800;  // 2021-07-01 12:00:00 UTC
constexpr size_t kCount = 4096;

// The instants of one pattern, in seconds.
std::vector<int64_t> instants(int pattern) {
  std::vector<int64_t> out(kCount);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> any(-631152000, 3786912000);  // 1950-2090
  for (size_t i = 0; i < kCount; ++i) {
    const int64_t n = static_cast<int64_t>(i);
    out[i] = pattern == 0 ? kStart + n : pattern == 1 ? kStart + n * 86400 : any(rng);
  }
  return out;
}

// Every program in the run sees the same zone.
void use_new_york() {
  static const bool done = [] {
    setenv("TZ", "America/New_York", 1);
    tzset();
    zone_reload();
    return true;
  }();
  (void)done;
}

void BM_local_fields_baseline(benchmark::State& state) {
  use_new_york();
  const std::vector<int64_t> t = instants(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const time_t s = static_cast<time_t>(t[i]);
    struct tm f;
    localtime_r(&s, &f);
    benchmark::DoNotOptimize(f.tm_mday);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_local_fields_baseline)->Arg(0)->Arg(1)->Arg(2);

void BM_local_fields_kova(benchmark::State& state) {
  use_new_york();
  const std::vector<int64_t> t = instants(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    int year, month, day, hour, minute, second, ms;
    datetime_info(t[i] * 1000, &year, &month, &day, &hour, &minute, &second, &ms);
    benchmark::DoNotOptimize(day);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_local_fields_kova)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
