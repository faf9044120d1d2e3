// Hot paths of the string helpers.
// base64: asking for the size runs the writing loop once more without
// output; the baseline is one encode into a buffer sized by the plain
// formula, without line feeds.
// split: split_to_array of a TPCx-IoT style record (the blob codec's first
// step) against a bare memchr scan that only records the piece bounds.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "gux/gux_hex.h"
#include "gux/gux_string.h"

namespace {

std::vector<char> bench_data(size_t n) {
  std::vector<char> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(i * 131 + 7);
  return d;
}

void BM_base64_64k_baseline(benchmark::State& state) {
  std::vector<char> in = bench_data(65536);
  int n = static_cast<int>(in.size());
  std::vector<char> out(4 * ((in.size() + 2) / 3) + 1);
  for (auto _ : state) {
    int len = static_cast<int>(out.size());
    benchmark::DoNotOptimize(base64_encode(in.data(), n, 0, out.data(), &len));
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_base64_64k_baseline);

void BM_base64_64k_kova(benchmark::State& state) {
  std::vector<char> in = bench_data(65536);
  int n = static_cast<int>(in.size());
  std::vector<char> out(4 * ((in.size() + 2) / 3) * 2 + 8);
  for (auto _ : state) {
    int need = 0;
    base64_encode(in.data(), n, 76, nullptr, &need);
    int len = need;
    benchmark::DoNotOptimize(base64_encode(in.data(), n, 76, out.data(), &len));
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_base64_64k_kova);

std::string tpcx_record() {
  std::string r = "sensor_17";
  for (int g = 0; g < 8; ++g) {
    r += ":sensor_17_value:1234.5678:timestamp:1650000000123:" + std::to_string(1000 + g);
  }
  return r;
}

void BM_split_record_baseline(benchmark::State& state) {
  std::string rec = tpcx_record();
  str_pair_t out[64];
  for (auto _ : state) {
    const char* p = rec.data();
    const char* end = p + rec.size();
    int count = 0;
    for (;;) {
      const char* hit = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
      const char* stop = hit ? hit : end;
      out[count].ptr = p;
      out[count].len = static_cast<int32_t>(stop - p);
      ++count;
      if (!hit) break;
      p = hit + 1;
    }
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_split_record_baseline);

void BM_split_record_kova(benchmark::State& state) {
  std::string rec = tpcx_record();
  str_pair_t out[64];
  for (auto _ : state) {
    int count = 64;
    benchmark::DoNotOptimize(
        split_to_array(rec.data(), static_cast<int>(rec.size()), ":", 1, out, &count));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_split_record_kova);

}  // namespace
