// Loading a 100 MB file of 10 space-separated columns: load_csv_file into a
// fresh local table through the client handle (every value split, checked
// and copied into a row) against reading the same file with std::getline
// and splitting each line at its spaces into a row of strings, in the same
// run. Both report MB/s (bytes_per_second) and rows/s. The file is made once
// per run in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kova/kova.h"
#include "kova/kova_table.h"

namespace {

constexpr size_t kFileBytes = 100u << 20;
constexpr int kColumns = 10;

// The generated file: its path, size and line count.
struct csv_file_t {
  std::string dir;
  std::string path;
  uint64_t bytes = 0;
  int64_t rows = 0;

  ~csv_file_t() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// Words of 1 to 16 letters and digits from a fixed xorshift sequence, as
// sensor names, numbers and codes would be.
void append_line(uint64_t* state, std::string* out) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int k = 0; k < kColumns; ++k) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    const int len = 1 + static_cast<int>(x % 16);
    if (k > 0) *out += ' ';
    for (int i = 0; i < len; ++i) out->push_back(kChars[(x >> (8 + 5 * i % 48)) % 36]);
  }
  *out += '\n';
}

const csv_file_t& the_file() {
  static csv_file_t file = [] {
    csv_file_t f;
    char tmpl[] = "/tmp/kova_csv_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return f;
    f.dir = tmpl;
    f.path = f.dir + "/in.csv";
    FILE* out = fopen(f.path.c_str(), "wb");
    if (out == nullptr) return f;
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::string chunk;
    while (f.bytes < kFileBytes) {
      chunk.clear();
      for (int i = 0; i < 1000; ++i) append_line(&state, &chunk);
      fwrite(chunk.data(), 1, chunk.size(), out);
      f.bytes += chunk.size();
      f.rows += 1000;
    }
    fclose(out);
    return f;
  }();
  return file;
}

void set_rates(benchmark::State& state, const csv_file_t& f) {
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes) * state.iterations());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(f.rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_csv_load_baseline(benchmark::State& state) {
  const csv_file_t& f = the_file();
  std::vector<std::string_view> views;
  std::vector<std::string> row(kColumns);
  std::string line;
  for (auto _ : state) {
    std::ifstream in(f.path, std::ios::binary);
    int64_t rows = 0;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      views.clear();
      std::string_view rest(line);
      for (size_t at = rest.find(' '); at != std::string_view::npos; at = rest.find(' ')) {
        if (at > 0) views.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
      }
      if (!rest.empty()) views.push_back(rest);
      row.resize(views.size());
      for (size_t k = 0; k < views.size(); ++k) row[k].assign(views[k]);
      benchmark::DoNotOptimize(row.data());
      ++rows;
    }
    if (rows != f.rows) {
      state.SkipWithError("the file did not read back");
      break;
    }
  }
  set_rates(state, f);
}
BENCHMARK(BM_csv_load_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_csv_load_kova(benchmark::State& state) {
  const csv_file_t& f = the_file();
  kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
  for (auto _ : state) {
    kova_v3_reader* table = h->table_new("local");
    const int32_t r = h->load_csv_file(f.path.c_str(), table);
    state.PauseTiming();
    const int64_t rows = table->row_count(table);
    table->kill_me(table);
    state.ResumeTiming();
    if (r != 0 || rows != f.rows) {
      state.SkipWithError("load_csv_file failed");
      break;
    }
  }
  set_rates(state, f);
}
BENCHMARK(BM_csv_load_kova)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
