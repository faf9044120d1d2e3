// The block compressors on 1M-value series stored in 16 KiB blocks:
// millisecond time stamps at a fixed 1000 ms step (datetime through the
// int64 compressor), a 2-decimal random walk of doubles, random bools and
// short strings ("sensor-NN"). A series fills as many blocks as it needs;
// each block is closed as a writer closes it (end of line, full, CRC) and
// read back with the line readers.
//
// Compactness: BM_<series>_compactness runs one fill and reports, per value,
// what the blocks take in all (block and line headers, offset tables and the
// slack of full blocks included; the last block counts up to its last line
// and its offset table), the data lines after freezing, the data lines as
// the compressor coded them before freezing, the raw values and Snappy alone
// on the raw values.
//
// Throughput: each pair moves the same raw values (the series' values back
// to back; strings with their 0 byte): the baseline compresses them with
// Snappy into a buffer allocated beforehand, or uncompresses that result;
// kova adds them to blocks (initialising and closing each block), or reads
// them all back from the closed blocks into the same raw layout. Every read
// is compared with the raw values once after its timed loop. Doubles and
// strings go in through the batched add (BM_<series>_add_each_kova_single,
// unpaired, shows one add call per value).
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_bool.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_float_read.h"
#include "gux/gux_block_compr_int.h"
#include "gux/gux_block_compr_string.h"

namespace {

constexpr size_t kValues = 1000000;
constexpr int32_t kBlockBytes = 16 * 1024;
constexpr int64_t kFirstKey = 1700000000000LL;  // 2023-11-14, in milliseconds
constexpr int64_t kKeyStep = 1000;
constexpr uint32_t kTag = 1;
constexpr uint8_t kDatetimeType = 8;

using bytes_t = std::vector<uint8_t>;

int64_t key_of(size_t i) { return kFirstKey + static_cast<int64_t>(i) * kKeyStep; }

// ---- The series ----

struct series_t {
  std::vector<int64_t> stamps;
  std::vector<double> walk;
  std::vector<uint8_t> bools;
  std::vector<std::string> strings;

  series_t() {
    std::mt19937_64 rng(20240601);
    int64_t cents = 2000;  // 20.00
    for (size_t i = 0; i < kValues; ++i) {
      stamps.push_back(key_of(i));
      cents += static_cast<int64_t>(rng() % 21) - 10;  // -0.10 .. +0.10
      walk.push_back(static_cast<double>(cents) / 100.0);
      bools.push_back(static_cast<uint8_t>(rng() & 1));
      char s[16];
      snprintf(s, sizeof s, "sensor-%02u", static_cast<unsigned>(rng() % 100));
      strings.emplace_back(s);
    }
  }
};

const series_t& series() {
  static const series_t s;
  return s;
}

// The raw bytes of fixed-width values.
template <typename T>
bytes_t raw_of(const std::vector<T>& v) {
  bytes_t out(v.size() * sizeof(T));
  memcpy(out.data(), v.data(), out.size());
  return out;
}
// Strings back to back, each with its 0 byte.
bytes_t raw_of(const std::vector<std::string>& v) {
  bytes_t out;
  for (const std::string& s : v) out.insert(out.end(), s.c_str(), s.c_str() + s.size() + 1);
  return out;
}

// ---- Blocks ----

// Blocks of kBlockBytes, 8-byte aligned, kept across iterations so that the
// steady state allocates nothing.
class block_pool_t {
 public:
  void* get(size_t i) {
    while (m_blocks.size() <= i) {
      m_blocks.emplace_back(new uint64_t[kBlockBytes / sizeof(uint64_t)]);
    }
    return m_blocks[i].get();
  }
  void* at(size_t i) const { return m_blocks[i].get(); }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> m_blocks;
};

// What a series' blocks take, in bytes.
struct footprint_t {
  size_t blocks = 0;
  size_t stored = 0;  // whole blocks; the last up to its last line and table
  size_t lines = 0;   // data lines as stored (after freezing)
  size_t coded = 0;   // data lines as coded (before freezing)
  size_t frozen_cmr = 0;
};

footprint_t measure(const block_pool_t& pool, size_t blocks) {
  footprint_t f;
  f.blocks = blocks;
  for (size_t b = 0; b < blocks; ++b) {
    const void* block = pool.at(b);
    const int32_t count = block_line_count(block);
    size_t end = kBlockHeaderBytes;
    for (int32_t i = 0; i < count; ++i) {
      int32_t len = 0;
      bool cmr = false;
      const uint8_t* line = block_get_line(block, i, &len, &cmr, nullptr);
      if (line == nullptr) return footprint_t{};
      end = static_cast<size_t>(line + len - static_cast<const uint8_t*>(block));
      if (i == 0) continue;  // the header line
      int32_t coded = len;
      if (cmr) {
        ++f.frozen_cmr;
        if (block_uncompress_content(line, len, nullptr, &coded) != 0) return footprint_t{};
      }
      f.lines += static_cast<size_t>(len);
      f.coded += static_cast<size_t>(coded);
    }
    const bool last = b + 1 == blocks;
    f.stored += last ? end + kBlockItemBytes * static_cast<size_t>(count) : kBlockBytes;
  }
  return f;
}

// Closes a block as a writer does: end of line, full, CRC. The compressors
// keep room for the pending value's flush, so the end of line succeeds.
template <typename Codec>
bool close_block(void* block) {
  if (Codec::end(block) != 0) return false;
  block_set_full(block, true);
  return block_crc_set(block) == 0;
}

// Adds every value, starting a new block whenever one is out of room (120).
// Returns the number of blocks, 0 on any other failure.
template <typename Codec>
size_t fill(block_pool_t& pool, const std::vector<typename Codec::value_t>& v) {
  size_t n = 0;
  void* block = pool.get(n);
  if (block_init(block, kBlockBytes) != 0) return 0;
  for (size_t i = 0; i < v.size(); ++i) {
    int r = Codec::add(block, key_of(i), v[i]);
    if (r == 0) continue;
    if (r != KOVA_ENODATA || !close_block<Codec>(block)) return 0;
    block = pool.get(++n);
    if (block_init(block, kBlockBytes) != 0) return 0;
    if (Codec::add(block, key_of(i), v[i]) != 0) return 0;
  }
  return close_block<Codec>(block) ? n + 1 : 0;
}

// Reads every block back into `out` (the raw layout); the bytes written, or
// 0 on a failure.
template <typename Codec>
size_t read_all(const block_pool_t& pool, size_t blocks, uint8_t* out, size_t out_bytes) {
  size_t at = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t n = Codec::read(pool.at(b), out + at, out_bytes - at);
    if (n == 0) return 0;
    at += n;
  }
  return at;
}

// ---- One codec per series: add, end of line, read one block ----

// Line readers write fixed-width values straight into the output.
template <typename T, typename LineCount, typename GetLine>
size_t read_fixed(void* block, uint8_t* out, size_t out_bytes, LineCount line_count,
                  GetLine get_line) {
  uint16_t lines = 0;
  if (line_count(block, &lines) != 0) return 0;
  T* values = reinterpret_cast<T*>(out);
  const size_t capacity = out_bytes / sizeof(T);
  size_t at = 0;
  for (int32_t i = 1; i < lines; ++i) {
    int32_t count = 0;
    if (get_line(block, i, values + at, static_cast<int32_t>(capacity - at), &count) != 0) return 0;
    at += static_cast<size_t>(count);
  }
  return at * sizeof(T);
}

struct datetime_codec {
  using value_t = int64_t;
  static int add(void* b, int64_t key, const int64_t& v) {
    return block_compress_int64_add(b, kTag, kDatetimeType, key, &v);
  }
  static int add_many(void* b, size_t from, int32_t n, int32_t* added) {
    return block_compress_int64_add_many(b, kTag, kDatetimeType, &series().stamps[from],
                                         &series().stamps[from], n, added);
  }
  static int end(void* b) { return block_compress_int64_end_of_last_line(b); }
  static size_t read(void* b, uint8_t* out, size_t out_bytes) {
    return read_fixed<int64_t>(b, out, out_bytes, block_compress_int64_line_count,
                               block_compress_int64_get_line);
  }
};

// Fills blocks with a codec's batched add: whenever a block is out of room
// (120), the values from the first one it did not take go to a new block.
// Returns the number of blocks, 0 on any other failure.
template <typename Codec>
size_t fill_batched(block_pool_t& pool, size_t count) {
  size_t n = 0;
  void* block = pool.get(n);
  if (block_init(block, kBlockBytes) != 0) return 0;
  size_t at = 0;
  for (bool fresh = true;; fresh = false) {
    int32_t added = 0;
    const int r = Codec::add_many(block, at, static_cast<int32_t>(count - at), &added);
    at += static_cast<size_t>(added);
    if (r == 0) break;
    if (r != KOVA_ENODATA || (fresh && added == 0) || !close_block<Codec>(block)) return 0;
    block = pool.get(++n);
    if (block_init(block, kBlockBytes) != 0) return 0;
  }
  return close_block<Codec>(block) ? n + 1 : 0;
}

struct double_codec {
  using value_t = double;
  static int add(void* b, int64_t key, const double& v) {
    return block_compress_double_add_v1(b, kTag, kBlockDoubleTypeId, key, &v);
  }
  static int add_many(void* b, size_t from, int32_t n, int32_t* added) {
    return block_compress_double_add_many_v1(b, kTag, kBlockDoubleTypeId, &series().stamps[from],
                                             &series().walk[from], n, added);
  }
  static int end(void* b) { return block_compress_double_end_of_last_line_inner_v1(b, true); }
  static size_t read(void* b, uint8_t* out, size_t out_bytes) {
    return read_fixed<double>(b, out, out_bytes, block_compress_double_line_count_inner_v1,
                              block_compress_double_get_line_v1);
  }
};

// Bools: the line reader hands back the line's bytes; the values are
// unpacked from them here, one byte per value (the first in the most
// significant bit of byte 1).
struct bool_codec {
  using value_t = uint8_t;
  static int add(void* b, int64_t key, const uint8_t& v) {
    return block_compress_bool_add(b, kTag, kBlockBoolDataType, key, &v);
  }
  static int add_many(void* b, size_t from, int32_t n, int32_t* added) {
    return block_compress_bool_add_many(b, kTag, kBlockBoolDataType, &series().stamps[from],
                                        &series().bools[from], n, added);
  }
  static int end(void* b) { return block_compress_bool_end_of_last_line(b, true); }
  static size_t read(void* b, uint8_t* out, size_t out_bytes) {
    uint8_t line[kBlockBytes];
    size_t at = 0;
    for (int32_t i = 1; i < block_line_count(b); ++i) {
      int64_t len = 0;
      int64_t count = 0;
      if (block_compress_bool_get_line(b, i, line, sizeof line, &len) != 0 ||
          block_compress_bool_get_line_value_count(line, len, &count) != 0 ||
          static_cast<size_t>(count) > out_bytes - at) {
        return 0;
      }
      const uint8_t* bits = line + 1;
      for (int64_t j = 0; j < count; ++j) out[at + j] = (bits[j >> 3] >> (7 - (j & 7))) & 1;
      at += static_cast<size_t>(count);
    }
    return at;
  }
};

// The string series as the batched add takes it: value pointers and lengths.
struct string_args_t {
  std::vector<const char*> values;
  std::vector<int32_t> lens;
  string_args_t() {
    for (const std::string& s : series().strings) {
      values.push_back(s.c_str());
      lens.push_back(static_cast<int32_t>(s.size()));
    }
  }
};
const string_args_t& string_args() {
  static const string_args_t a;
  return a;
}

// Strings: the line reader builds a line view; the batched reader hands out
// all its values, each copied out with its 0 byte.
struct string_codec {
  using value_t = std::string;
  static int add(void* b, int64_t key, const std::string& v) {
    return block_compress_string_add(b, kTag, kBlockStringDataType, key, v.c_str(),
                                     static_cast<int32_t>(v.size()));
  }
  static int add_many(void* b, size_t from, int32_t n, int32_t* added) {
    return block_compress_string_add_many(b, kTag, kBlockStringDataType, &series().stamps[from],
                                          &string_args().values[from], &string_args().lens[from], n,
                                          added);
  }
  static int end(void* b) { return block_compress_string_end_of_last_line(b, true); }
  static size_t read(void* b, uint8_t* out, size_t out_bytes) {
    // The largest view: the raw line and 3 bytes per entry of at least 2 bytes.
    constexpr int32_t kMaxEntries = kBlockMaxLineEnd / 2;
    static thread_local uint8_t view[kStringViewHeadBytes + kBlockMaxLineEnd * 5 / 2 + 8];
    static thread_local string_value_ref refs[kMaxEntries];
    size_t at = 0;
    for (int32_t i = 1; i < block_line_count(b); ++i) {
      int64_t size = 0;
      int32_t count = 0;
      if (block_compress_string_get_line(b, i, view, sizeof view, &size) != 0 ||
          block_compress_string_get_line_values(view, size, refs, kMaxEntries, &count) != 0) {
        return 0;
      }
      for (int32_t j = 0; j < count; ++j) {
        const size_t n = static_cast<size_t>(refs[j].len) + 1;
        if (n > out_bytes - at) return 0;
        memcpy(out + at, refs[j].data, n);
        at += n;
      }
    }
    return at;
  }
};

template <typename Codec>
const std::vector<typename Codec::value_t>& values_of();
template <>
const std::vector<int64_t>& values_of<datetime_codec>() {
  return series().stamps;
}
template <>
const std::vector<double>& values_of<double_codec>() {
  return series().walk;
}
template <>
const std::vector<uint8_t>& values_of<bool_codec>() {
  return series().bools;
}
template <>
const std::vector<std::string>& values_of<string_codec>() {
  return series().strings;
}

template <typename Codec>
const bytes_t& raw() {
  static const bytes_t r = raw_of(values_of<Codec>());
  return r;
}

// Snappy alone on the raw values.
template <typename Codec>
const std::string& snappy_of_raw() {
  static const std::string s = [] {
    std::string out;
    snappy::Compress(reinterpret_cast<const char*>(raw<Codec>().data()), raw<Codec>().size(), &out);
    return out;
  }();
  return s;
}

void per_value(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

double per_value(size_t bytes) { return static_cast<double>(bytes) / kValues; }

// ---- Compactness ----

// `goal` is the most bytes per value in all that the series should take (0
// for none).
template <typename Codec>
void compactness(benchmark::State& state, double goal) {
  block_pool_t pool;
  size_t blocks = 0;
  for (auto _ : state) blocks = fill<Codec>(pool, values_of<Codec>());
  if (blocks == 0) {
    state.SkipWithError("fill failed");
    return;
  }
  const footprint_t f = measure(pool, blocks);
  const double all = per_value(f.stored);
  state.counters["bytes_per_value"] = all;
  state.counters["line_bytes_per_value"] = per_value(f.lines);
  state.counters["coded_bytes_per_value"] = per_value(f.coded);
  state.counters["raw_bytes_per_value"] = per_value(raw<Codec>().size());
  state.counters["snappy_bytes_per_value"] = per_value(snappy_of_raw<Codec>().size());
  state.counters["blocks"] = static_cast<double>(f.blocks);
  state.counters["snappy_lines"] = static_cast<double>(f.frozen_cmr);
  if (goal > 0) {
    char label[64];
    snprintf(label, sizeof label, "goal <= %.2f %s", goal, all <= goal ? "met" : "MISSED");
    state.SetLabel(label);
  }
}

void BM_datetime_compactness(benchmark::State& state) { compactness<datetime_codec>(state, 1.05); }
void BM_double_compactness(benchmark::State& state) { compactness<double_codec>(state, 0); }
void BM_bool_compactness(benchmark::State& state) { compactness<bool_codec>(state, 0.13); }
void BM_string_compactness(benchmark::State& state) { compactness<string_codec>(state, 0); }
BENCHMARK(BM_datetime_compactness)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_double_compactness)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bool_compactness)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_string_compactness)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Throughput ----

template <typename Codec>
void add_baseline(benchmark::State& state) {
  const bytes_t& r = raw<Codec>();
  std::vector<char> out(snappy::MaxCompressedLength(r.size()));
  size_t n = 0;
  for (auto _ : state) {
    snappy::RawCompress(reinterpret_cast<const char*>(r.data()), r.size(), out.data(), &n);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  per_value(state);
}

// Through the batched add, or (kBatched false) one add call per value.
template <typename Codec, bool kBatched>
void add_kova(benchmark::State& state) {
  block_pool_t pool;
  const auto& v = values_of<Codec>();
  const auto fill_all = [&] {
    return kBatched ? fill_batched<Codec>(pool, v.size()) : fill<Codec>(pool, v);
  };
  size_t blocks = fill_all();  // allocates the blocks
  for (auto _ : state) {
    blocks = fill_all();
    benchmark::DoNotOptimize(blocks);
    benchmark::ClobberMemory();
  }
  if (blocks == 0) state.SkipWithError("fill failed");
  per_value(state);
}

template <typename Codec>
void read_baseline(benchmark::State& state) {
  const std::string& s = snappy_of_raw<Codec>();
  bytes_t out(raw<Codec>().size());
  for (auto _ : state) {
    if (!snappy::RawUncompress(s.data(), s.size(), reinterpret_cast<char*>(out.data()))) {
      state.SkipWithError("snappy failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  if (out != raw<Codec>()) state.SkipWithError("snappy read back other bytes");
  per_value(state);
}

template <typename Codec>
void read_kova(benchmark::State& state) {
  block_pool_t pool;
  const size_t blocks = fill<Codec>(pool, values_of<Codec>());
  if (blocks == 0) {
    state.SkipWithError("fill failed");
    return;
  }
  bytes_t out(raw<Codec>().size());
  size_t n = 0;
  for (auto _ : state) {
    n = read_all<Codec>(pool, blocks, out.data(), out.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  if (n != out.size() || out != raw<Codec>()) state.SkipWithError("blocks read back other values");
  per_value(state);
}

// The pair's kova add is the batched add; the add of one value per call
// runs unpaired beside it.
#define KOVA_BLOCK_PAIRS(group, codec)                                                       \
  void BM_##group##_add_baseline(benchmark::State& s) { add_baseline<codec>(s); }            \
  void BM_##group##_add_kova(benchmark::State& s) { add_kova<codec, true>(s); }              \
  void BM_##group##_add_each_kova_single(benchmark::State& s) { add_kova<codec, false>(s); } \
  void BM_##group##_read_baseline(benchmark::State& s) { read_baseline<codec>(s); }          \
  void BM_##group##_read_kova(benchmark::State& s) { read_kova<codec>(s); }                  \
  BENCHMARK(BM_##group##_add_baseline)->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_##group##_add_kova)->Unit(benchmark::kMillisecond);                           \
  BENCHMARK(BM_##group##_add_each_kova_single)->Unit(benchmark::kMillisecond);               \
  BENCHMARK(BM_##group##_read_baseline)->Unit(benchmark::kMillisecond);                      \
  BENCHMARK(BM_##group##_read_kova)->Unit(benchmark::kMillisecond)

KOVA_BLOCK_PAIRS(datetime, datetime_codec);
KOVA_BLOCK_PAIRS(double, double_codec);
KOVA_BLOCK_PAIRS(bool, bool_codec);
KOVA_BLOCK_PAIRS(string, string_codec);

}  // namespace
