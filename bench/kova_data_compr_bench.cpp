// Column codecs on 1M-value columns: time stamps at a 1 s step (datetime),
// a slowly moving int series, random doubles and floats, bools and 8-24
// byte strings. Each pair measures the same work: the baseline is the plain
// loop a program would write by hand over the same bytes (scalar LEB128 and
// zigzag, a bit pack or unpack, length-prefixed strings, a sum over a plain
// array) into or out of a buffer allocated beforehand. Decoding runs on bare
// bodies (raw) like the baseline; the "stream" variants add the header
// checks and the CRC. Encoding calls the add once per value, in the ways
// encode_call_t lists. Contexts are reused, so the steady state allocates
// nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compr/kova_data_compr.h"
#include "compr/kova_data_compr_bool.h"
#include "compr/kova_data_compr_float.h"
#include "compr/kova_data_compr_int.h"
#include "compr/kova_data_compr_string.h"
#include "sql/data_type_table.h"

namespace {

constexpr size_t kValues = 1000000;

using bytes_t = std::vector<uint8_t>;
using add_fn = int32_t (*)(const void*, uint32_t, uint32_t*, kova_data_compr_buf_t*);

struct columns_t {
  std::vector<int64_t> stamps;
  std::vector<int32_t> walk;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<uint8_t> bools;
  std::vector<std::string> strings;

  columns_t() {
    std::mt19937_64 rng(20240601);
    int32_t w = 1000;
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (size_t i = 0; i < kValues; ++i) {
      stamps.push_back(1700000000000LL + static_cast<int64_t>(i) * 1000);
      w += static_cast<int32_t>(rng() % 7) - 3;
      walk.push_back(w);
      doubles.push_back(real(rng));
      floats.push_back(static_cast<float>(real(rng)));
      bools.push_back(static_cast<uint8_t>(rng() & 1));
      std::string s(8 + rng() % 17, ' ');
      for (char& c : s) c = static_cast<char>('a' + rng() % 26);
      strings.push_back(std::move(s));
    }
  }
};

const columns_t& columns() {
  static const columns_t c;
  return c;
}

// Copies the stream (or, with peek, the body) out of the thread's context.
bytes_t take(kova_compress_end_fn end, int32_t peek) {
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  if (end(&data, &len, peek, nullptr) != 0) return {};
  return bytes_t(data, data + len);
}

template <typename T>
bytes_t build(kova_compress_begin_fn begin, add_fn add, kova_compress_end_fn end,
              const std::vector<T>& v, int32_t peek) {
  begin("col", 0, nullptr);
  for (const T& x : v) add(&x, sizeof(T), nullptr, nullptr);
  return take(end, peek);
}

bytes_t stamps_body() {
  return build(kova_data_compress_datetime_ms_begin, kova_data_compress_datetime_ms_add,
               kova_data_compress_datetime_ms_end, columns().stamps, 1);
}

bytes_t walk_body() {
  return build(kova_data_compress_int_begin, kova_data_compress_int_add, kova_data_compress_int_end,
               columns().walk, 1);
}

bytes_t strings_stream(int32_t peek) {
  kova_data_compress_string_begin("col", 24, nullptr);
  for (const std::string& s : columns().strings) {
    kova_data_compress_string_add(s.c_str(), static_cast<uint32_t>(s.size()), nullptr, nullptr);
  }
  return take(kova_data_compress_string_end, peek);
}

void per_value(benchmark::State& state, size_t stream_bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.counters["bytes_per_value"] = static_cast<double>(stream_bytes) / kValues;
}

// The hand-written decoder: LEB128, zigzag, running sum.
template <typename T>
size_t plain_decode(const uint8_t* p, size_t n, T* out) {
  size_t count = 0;
  size_t i = 0;
  uint64_t sum = 0;
  while (i < n) {
    uint64_t u = 0;
    int shift = 0;
    uint8_t b;
    do {
      b = p[i++];
      u |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
    } while ((b & 0x80) && i < n);
    sum += (u >> 1) ^ (~(u & 1) + 1);
    out[count++] = static_cast<T>(sum);
  }
  return count;
}

// The hand-written encoder: differences, zigzag, LEB128.
template <typename T>
size_t plain_encode(const T* v, size_t n, uint8_t* out) {
  uint8_t* o = out;
  uint64_t prev = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t cur = static_cast<uint64_t>(static_cast<int64_t>(v[i]));
    const int64_t d = static_cast<int64_t>(cur - prev);
    prev = cur;
    uint64_t u = (static_cast<uint64_t>(d) << 1) ^ (d < 0 ? ~uint64_t{0} : 0);
    while (u >= 0x80) {
      *o++ = static_cast<uint8_t>(u | 0x80);
      u >>= 7;
    }
    *o++ = static_cast<uint8_t>(u);
  }
  return static_cast<size_t>(o - out);
}

void BM_datetime_decode_baseline(benchmark::State& state) {
  const bytes_t body = stamps_body();
  std::vector<int64_t> out(kValues);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_decode(body.data(), body.size(), out.data()));
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_datetime_decode_baseline)->Unit(benchmark::kMillisecond);

void BM_datetime_decode_kova(benchmark::State& state) {
  const bytes_t body = stamps_body();
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_datetime_ms(body.data(), static_cast<uint32_t>(body.size()), &values,
                                     &size, nullptr, nullptr, 1);
    if (size != kValues * 8) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_datetime_decode_kova)->Unit(benchmark::kMillisecond);

void BM_datetime_stream_decode(benchmark::State& state) {
  const bytes_t s = build(kova_data_compress_datetime_ms_begin, kova_data_compress_datetime_ms_add,
                          kova_data_compress_datetime_ms_end, columns().stamps, 0);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_datetime_ms(s.data(), static_cast<uint32_t>(s.size()), &values, &size,
                                     nullptr, nullptr, 0);
    if (size != kValues * 8) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
  }
  per_value(state, s.size());
}
BENCHMARK(BM_datetime_stream_decode)->Unit(benchmark::kMillisecond);

void BM_int_decode_baseline(benchmark::State& state) {
  const bytes_t body = walk_body();
  std::vector<int32_t> out(kValues);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_decode(body.data(), body.size(), out.data()));
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_int_decode_baseline)->Unit(benchmark::kMillisecond);

void BM_int_decode_kova(benchmark::State& state) {
  const bytes_t body = walk_body();
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_int(body.data(), static_cast<uint32_t>(body.size()), &values, &size,
                             nullptr, nullptr, 1);
    if (size != kValues * 4) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_int_decode_kova)->Unit(benchmark::kMillisecond);

// The hand-written bool encoder: eight values per byte, the first in the
// most significant bit.
size_t plain_pack(const uint8_t* v, size_t n, uint8_t* out) {
  size_t k = 0;
  uint32_t acc = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = acc << 1 | (v[i] != 0);
    if (i % 8 == 7) {
      out[k++] = static_cast<uint8_t>(acc);
      acc = 0;
    }
  }
  if (n % 8 != 0) out[k++] = static_cast<uint8_t>(acc << (8 - n % 8));
  return k;
}

// The hand-written string encoder: LEB128 count (length + 1), the bytes and
// their NUL.
size_t plain_strings(const std::vector<std::string>& v, uint8_t* out) {
  uint8_t* o = out;
  for (const std::string& s : v) {
    const uint32_t count = static_cast<uint32_t>(s.size()) + 1;
    uint32_t u = count;
    while (u >= 0x80) {
      *o++ = static_cast<uint8_t>(u | 0x80);
      u >>= 7;
    }
    *o++ = static_cast<uint8_t>(u);
    memcpy(o, s.c_str(), count);
    o += count;
  }
  return static_cast<size_t>(o - out);
}

// How the encode pairs call the add: directly on the thread's context (the
// optimizer may inline the add into the loop), directly on a context of the
// caller's own, or through the catalogue's add slot on the caller's context
// as a host does (an indirect call into the library, never inlined).
enum class encode_call_t { direct_thread_ctx, direct_caller_ctx, slot_caller_ctx };

// One add: fixed-width values by address, strings with their length.
template <typename T>
int32_t add_one(add_fn add, const T& x, kova_data_compr_buf_t* ctx) {
  return add(&x, sizeof(T), nullptr, ctx);
}
int32_t add_one(add_fn add, const std::string& s, kova_data_compr_buf_t* ctx) {
  return add(s.c_str(), static_cast<uint32_t>(s.size()), nullptr, ctx);
}

template <typename T, typename Encode>
void encode_baseline(benchmark::State& state, const std::vector<T>& v, Encode encode) {
  bytes_t out(kValues * 32);
  size_t n = 0;
  for (auto _ : state) {
    n = encode(v, out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  per_value(state, n);
}

// kDirect is the add as the program links it; the slot's is the same
// function reached through the catalogue.
template <typename T, add_fn kDirect>
void encode_kova(benchmark::State& state, const std::vector<T>& v, int32_t type,
                 encode_call_t call) {
  const datatype_ops_t* ops = datatype_info(type)->ops;
  add_fn slot_add = ops->compress_add;
  benchmark::DoNotOptimize(slot_add);
  kova_data_compr_buf_t* ctx =
      call == encode_call_t::direct_thread_ctx ? nullptr : kova_data_compr_buf_new();
  uint32_t len = 0;
  for (auto _ : state) {
    ops->compress_begin("col", 24, ctx);
    if (call == encode_call_t::slot_caller_ctx) {
      for (const T& x : v) add_one(slot_add, x, ctx);
    } else {
      for (const T& x : v) add_one(kDirect, x, ctx);
    }
    const uint8_t* data = nullptr;
    ops->compress_end(&data, &len, 1, ctx);
    benchmark::DoNotOptimize(data);
  }
  kova_data_compr_buf_free(ctx);
  per_value(state, len);
}

template <typename T>
size_t plain_deltas(const std::vector<T>& v, uint8_t* out) {
  return plain_encode(v.data(), v.size(), out);
}
size_t plain_bools(const std::vector<uint8_t>& v, uint8_t* out) {
  return plain_pack(v.data(), v.size(), out);
}

// Each kova variant has its own baseline run beside it, so every ratio
// compares two measurements taken under the same conditions.
void BM_datetime_encode_baseline(benchmark::State& state, encode_call_t) {
  encode_baseline(state, columns().stamps, plain_deltas<int64_t>);
}
void BM_datetime_encode_kova(benchmark::State& state, encode_call_t call) {
  encode_kova<int64_t, kova_data_compress_datetime_ms_add>(state, columns().stamps,
                                                           KOVA_DT_DATETIME, call);
}
void BM_int_encode_baseline(benchmark::State& state, encode_call_t) {
  encode_baseline(state, columns().walk, plain_deltas<int32_t>);
}
void BM_int_encode_kova(benchmark::State& state, encode_call_t call) {
  encode_kova<int32_t, kova_data_compress_int_add>(state, columns().walk, KOVA_DT_INT, call);
}
void BM_bool_encode_baseline(benchmark::State& state, encode_call_t) {
  encode_baseline(state, columns().bools, plain_bools);
}
void BM_bool_encode_kova(benchmark::State& state, encode_call_t call) {
  encode_kova<uint8_t, kova_data_compress_bool_add>(state, columns().bools, KOVA_DT_BOOL, call);
}
void BM_string_encode_baseline(benchmark::State& state, encode_call_t) {
  encode_baseline(state, columns().strings, plain_strings);
}
void BM_string_encode_kova(benchmark::State& state, encode_call_t call) {
  encode_kova<std::string, kova_data_compress_string_add>(state, columns().strings, KOVA_DT_STRING,
                                                          call);
}

#define KOVA_ENCODE_PAIR(group, call)                                        \
  BENCHMARK_CAPTURE(BM_##group##_encode_baseline, call, encode_call_t::call) \
      ->Unit(benchmark::kMillisecond);                                       \
  BENCHMARK_CAPTURE(BM_##group##_encode_kova, call, encode_call_t::call)     \
      ->Unit(benchmark::kMillisecond)

KOVA_ENCODE_PAIR(datetime, direct_thread_ctx);
KOVA_ENCODE_PAIR(datetime, direct_caller_ctx);
KOVA_ENCODE_PAIR(datetime, slot_caller_ctx);
KOVA_ENCODE_PAIR(int, direct_thread_ctx);
KOVA_ENCODE_PAIR(int, direct_caller_ctx);
KOVA_ENCODE_PAIR(int, slot_caller_ctx);
KOVA_ENCODE_PAIR(bool, direct_thread_ctx);
KOVA_ENCODE_PAIR(bool, slot_caller_ctx);
KOVA_ENCODE_PAIR(string, direct_thread_ctx);
KOVA_ENCODE_PAIR(string, slot_caller_ctx);

// Float and double: decoding is a header check and a pointer, so the pair
// measures consuming a column: a sum over the plain array against a sum over
// what the decoder hands back (unaligned, read with memcpy).
template <typename T>
T sum_unaligned(const void* p, uint32_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  T sum = 0;
  for (uint32_t at = 0; at + sizeof(T) <= bytes; at += sizeof(T)) {
    T x;
    memcpy(&x, b + at, sizeof x);
    sum += x;
  }
  return sum;
}

void BM_double_sum_baseline(benchmark::State& state) {
  const std::vector<double>& v = columns().doubles;
  for (auto _ : state) {
    double sum = 0;
    for (double x : v) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  per_value(state, v.size() * 8);
}
BENCHMARK(BM_double_sum_baseline)->Unit(benchmark::kMillisecond);

void BM_double_sum_kova(benchmark::State& state) {
  const bytes_t s = build(kova_data_compress_double_begin, kova_data_compress_double_add,
                          kova_data_compress_double_end, columns().doubles, 0);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_double(s.data(), static_cast<uint32_t>(s.size()), &values, &size, nullptr,
                                nullptr, 0);
    benchmark::DoNotOptimize(sum_unaligned<double>(values, size));
  }
  per_value(state, s.size());
}
BENCHMARK(BM_double_sum_kova)->Unit(benchmark::kMillisecond);

void BM_float_decode(benchmark::State& state) {
  const bytes_t s = build(kova_data_compress_float_begin, kova_data_compress_float_add,
                          kova_data_compress_float_end, columns().floats, 0);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_float(s.data(), static_cast<uint32_t>(s.size()), &values, &size, nullptr,
                               nullptr, 0);
    benchmark::DoNotOptimize(values);
  }
  per_value(state, s.size());
}
BENCHMARK(BM_float_decode);

void BM_bool_decode_baseline(benchmark::State& state) {
  const bytes_t body = build(kova_data_compress_bool_begin, kova_data_compress_bool_add,
                             kova_data_compress_bool_end, columns().bools, 1);
  std::vector<uint8_t> out(kValues);
  for (auto _ : state) {
    // Bit i of the bit bytes (after the last_byte_bits byte), one at a time.
    const uint8_t* bits = body.data() + 1;
    for (size_t i = 0; i < kValues; ++i) out[i] = (bits[i / 8] >> (7 - i % 8)) & 1;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_bool_decode_baseline)->Unit(benchmark::kMillisecond);

void BM_bool_decode_kova(benchmark::State& state) {
  const bytes_t body = build(kova_data_compress_bool_begin, kova_data_compress_bool_add,
                             kova_data_compress_bool_end, columns().bools, 1);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_bool(body.data(), static_cast<uint32_t>(body.size()), &values, &size,
                              nullptr, nullptr, 1);
    if (size != kValues) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_bool_decode_kova)->Unit(benchmark::kMillisecond);

void BM_string_decode_baseline(benchmark::State& state) {
  const bytes_t body = strings_stream(1);
  std::vector<const uint8_t*> out(kValues);
  for (auto _ : state) {
    // Count (LEB128), pointer, skip; the last byte must be the NUL.
    size_t count = 0;
    size_t i = 0;
    const uint8_t* p = body.data();
    while (i < body.size()) {
      uint32_t n = 0;
      int shift = 0;
      uint8_t b;
      do {
        b = p[i++];
        n |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
      } while (b & 0x80);
      if (n == 0 || p[i + n - 1] != 0) break;
      out[count++] = p + i;
      i += n;
    }
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_string_decode_baseline)->Unit(benchmark::kMillisecond);

void BM_string_decode_kova(benchmark::State& state) {
  const bytes_t body = strings_stream(1);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_string(body.data(), static_cast<uint32_t>(body.size()), &values, &size,
                                nullptr, nullptr, 1);
    if (size != kValues * 8) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
  per_value(state, body.size());
}
BENCHMARK(BM_string_decode_kova)->Unit(benchmark::kMillisecond);

void BM_string_stream_decode(benchmark::State& state) {
  const bytes_t s = strings_stream(0);
  for (auto _ : state) {
    const void* values = nullptr;
    uint32_t size = 0;
    kova_data_uncompress_string(s.data(), static_cast<uint32_t>(s.size()), &values, &size, nullptr,
                                nullptr, 0);
    if (size != kValues * 8) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
  }
  per_value(state, s.size());
}
BENCHMARK(BM_string_stream_decode)->Unit(benchmark::kMillisecond);

}  // namespace
