// Cost of one error line through log_write against writing an equally long,
// already formatted line with fwrite + fflush to the same kind of file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gux/gux_log.h"

namespace {

std::string scratch_dir() {
  char templ[] = "/tmp/kova_bench_XXXXXX";
  const char* made = mkdtemp(templ);
  return made ? made : "/tmp";
}

void BM_log_line_baseline(benchmark::State& state) {
  std::string path = scratch_dir() + "/plain.txt";
  FILE* fp = fopen(path.c_str(), "ab");
  char line[160];
  for (auto _ : state) {
    int n = snprintf(line, sizeof line,
                     "2026-01-01 00:00:00.000 error*|[r=%d]row_add failed            "
                     " | [pid=%d][tid=%d][err=0][unit:1:f]  \r\n",
                     5, 1, 1);
    fwrite(line, 1, static_cast<size_t>(n), fp);
    fflush(fp);
  }
  fclose(fp);
  unlink(path.c_str());
}
BENCHMARK(BM_log_line_baseline);

void BM_log_line_kova(benchmark::State& state) {
  log_close();
  std::string dir = scratch_dir();
  log_open(dir.c_str(), "bench");
  for (auto _ : state) {
    log_write("unit", 1, "f", 4, true, "[r=%d]row_add failed", 5);
  }
  unlink(log_get()->path);
  log_close();
}
BENCHMARK(BM_log_line_kova);

}  // namespace
