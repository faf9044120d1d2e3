// Local table rates against plain containers, in one run:
//  - insert: 1M rows of (datetime, double, int, string(16)) committed through
//    the table handle vs. push_back of a plain struct into a std::vector;
//  - read: walking them with the cursor and typed getters vs. iterating the
//    vector;
//  - unique: committing rows into a table with a unique int64 index vs.
//    inserting the same keys into a bare std::unordered_map (keys in order,
//    as time series arrive, and in random order).
// Counters report the table's row_bytes and row_waste_bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova_table_local/kova_table_local_v2.h"

namespace {

// Every benchmark here commits or walks this many rows, and each reports items processed as
// iterations times this count.
constexpr int kRows = 1000000;

// Baseline row holding the same four values as one table row, with the text owned by a
// std::string.
struct plain_row_t {
  int64_t ts;
  double v;
  int32_t n;
  std::string s;
};

// Sixteen characters that differ from row to row.
void text_of(int i, char out[17]) { snprintf(out, 17, "sensor-%09d", i); }

// Builds the four columns in the order ts, v, n, s, so the column indices 0 to 3 used by the
// setters and getters below follow this order. When KOVA_BENCH_BLOCK is set, its atoi value is
// passed to row_block_bytes_set.
kova_v3_reader* make_table() {
  kova_v3_reader* h = kova_table_local_new();
  h->field_add(h, "ts", KOVA_DT_DATETIME, 0, 1, nullptr);
  h->field_add(h, "v", KOVA_DT_DOUBLE, 0, 1, nullptr);
  h->field_add(h, "n", KOVA_DT_INT, 0, 1, nullptr);
  h->field_add(h, "s", KOVA_DT_STRING, 16, 1, nullptr);
  if (getenv("KOVA_BENCH_BLOCK")) h->row_block_bytes_set(h, atoi(getenv("KOVA_BENCH_BLOCK")));
  return h;
}

// Each row is opened with row_add, filled by column index and then committed. For example, row 3
// gets ts 1600000000003, v 1.5, n 3 and s "sensor-000000003". The string is passed with length 16,
// so snprintf's terminator is not stored.
void fill(kova_v3_reader* h) {
  char text[17];
  for (int i = 0; i < kRows; ++i) {
    text_of(i, text);
    h->row_add(h);
    h->set_datetime_ms(h, 0, 1600000000000LL + i);
    h->set_double(h, 1, i * 0.5);
    h->set_int(h, 2, i);
    h->set_string(h, 3, text, 16);
    h->row_add_commit(h);
  }
}

// The vector is not reserved, so its growth and reallocations are part of the baseline's timed
// cost.
void fill(std::vector<plain_row_t>& rows) {
  char text[17];
  for (int i = 0; i < kRows; ++i) {
    text_of(i, text);
    rows.push_back(plain_row_t{1600000000000LL + i, i * 0.5, i, std::string(text, 16)});
  }
}

void BM_insert_baseline(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<plain_row_t> rows;
    fill(rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_insert_baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// row_bytes and waste come from the last iteration's table. The table's kill_me is paused out of
// the timing, while the baseline's vector is destroyed inside its timed loop body.
void BM_insert_kova(benchmark::State& state) {
  int64_t row_bytes = 0, waste = 0;
  for (auto _ : state) {
    kova_v3_reader* h = make_table();
    fill(h);
    row_bytes = h->row_bytes(h);
    waste = h->row_waste_bytes(h);
    state.PauseTiming();
    h->kill_me(h);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["row_bytes"] = static_cast<double>(row_bytes);
  state.counters["row_waste_bytes"] = static_cast<double>(waste);
}
BENCHMARK(BM_insert_kova)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows are filled once, outside the timing. Each iteration adds the last character of every
// string, so every string is actually read.
void BM_read_baseline(benchmark::State& state) {
  std::vector<plain_row_t> rows;
  fill(rows);
  for (auto _ : state) {
    int64_t sum = 0;
    double dsum = 0;
    for (const plain_row_t& r : rows) {
      sum += r.ts + r.n + r.s[15];
      dsum += r.v;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(dsum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_read_baseline)->Unit(benchmark::kMillisecond);

// cursor_reset puts the cursor back before each walk, so every iteration visits all kRows rows.
// The string getter's last byte, s[len - 1], plays the part of the baseline's s[15].
void BM_read_kova(benchmark::State& state) {
  kova_v3_reader* h = make_table();
  fill(h);
  for (auto _ : state) {
    int64_t sum = 0;
    double dsum = 0;
    h->cursor_reset(h);
    while (h->cursor_next(h) == 0) {
      int32_t len = 0;
      const char* s = h->get_string(h, 3, &len);
      sum += *h->get_datetime_ms(h, 0) + *h->get_int(h, 2) + s[len - 1];
      dsum += *h->get_double(h, 1);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(dsum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  h->kill_me(h);
}
BENCHMARK(BM_read_kova)->Unit(benchmark::kMillisecond);

// Produces distinct keys 1000, 1007, 1014 and so on, in steps of 7. The fixed seed of 42 gives
// both sides, and every run, the same shuffled order.
std::vector<int64_t> keys(bool random) {
  std::vector<int64_t> k(kRows);
  for (int i = 0; i < kRows; ++i) k[i] = 1000 + 7LL * i;
  if (random) std::shuffle(k.begin(), k.end(), std::mt19937_64(42));
  return k;
}

// A fresh map is built in each iteration, and its destruction at the end of the loop body is
// timed.
void unique_baseline(benchmark::State& state, bool random) {
  const std::vector<int64_t> k = keys(random);
  for (auto _ : state) {
    std::unordered_map<int64_t, uint64_t> map;
    for (int i = 0; i < kRows; ++i) map.emplace(k[i], static_cast<uint64_t>(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The table has a single int64 column with a unique index, so every commit checks the key against
// that index. clear(1, 1) runs paused, outside the timing.
void unique_kova(benchmark::State& state, bool random) {
  const std::vector<int64_t> k = keys(random);
  for (auto _ : state) {
    kova_table_local_t t;
    kova_table_local::field_desc_t id;
    id.name = "id";
    id.type = KOVA_DT_INT64;
    id.create_index = true;
    id.is_unique = true;
    t.field_add(id, nullptr);
    for (int i = 0; i < kRows; ++i) {
      t.row_add();
      t.set_int64(0, k[i]);
      t.row_add_commit();
    }
    benchmark::DoNotOptimize(t.row_count());
    state.PauseTiming();
    t.clear(1, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// These four wrappers differ only in whether the keys arrive in order or shuffled.
void BM_unique_seq_baseline(benchmark::State& s) { unique_baseline(s, false); }
void BM_unique_seq_kova(benchmark::State& s) { unique_kova(s, false); }
void BM_unique_rand_baseline(benchmark::State& s) { unique_baseline(s, true); }
void BM_unique_rand_kova(benchmark::State& s) { unique_kova(s, true); }
BENCHMARK(BM_unique_seq_baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_unique_seq_kova)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_unique_rand_baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_unique_rand_kova)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
