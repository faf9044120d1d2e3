// Column codecs on 1M-value columns: time stamps at a 1 s step (datetime),
// a slowly moving int series, random doubles and floats, bools and 8-24
// byte strings. Each pair measures the same work: the baseline is the plain
// loop a program would write by hand over the same bytes (scalar LEB128 and
// zigzag, a bit unpack, a walk over length-prefixed strings, a sum over a
// plain array). Decoding runs on bare bodies (raw) like the baseline; the
// "stream" variants add the header checks and the CRC. The per-thread
// contexts are reused, so the steady state allocates nothing.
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

void BM_datetime_encode_baseline(benchmark::State& state) {
  const std::vector<int64_t>& v = columns().stamps;
  bytes_t out(kValues * 10);
  size_t n = 0;
  for (auto _ : state) {
    n = plain_encode(v.data(), v.size(), out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  per_value(state, n);
}
BENCHMARK(BM_datetime_encode_baseline)->Unit(benchmark::kMillisecond);

void BM_datetime_encode_kova(benchmark::State& state) {
  const std::vector<int64_t>& v = columns().stamps;
  uint32_t len = 0;
  for (auto _ : state) {
    kova_data_compress_datetime_ms_begin("col", 0, nullptr);
    for (const int64_t& x : v) kova_data_compress_datetime_ms_add(&x, 8, nullptr, nullptr);
    const uint8_t* data = nullptr;
    kova_data_compress_datetime_ms_end(&data, &len, 1, nullptr);
    benchmark::DoNotOptimize(data);
  }
  per_value(state, len);
}
BENCHMARK(BM_datetime_encode_kova)->Unit(benchmark::kMillisecond);

void BM_int_encode_baseline(benchmark::State& state) {
  const std::vector<int32_t>& v = columns().walk;
  bytes_t out(kValues * 10);
  size_t n = 0;
  for (auto _ : state) {
    n = plain_encode(v.data(), v.size(), out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  per_value(state, n);
}
BENCHMARK(BM_int_encode_baseline)->Unit(benchmark::kMillisecond);

void BM_int_encode_kova(benchmark::State& state) {
  const std::vector<int32_t>& v = columns().walk;
  uint32_t len = 0;
  for (auto _ : state) {
    kova_data_compress_int_begin("col", 0, nullptr);
    for (const int32_t& x : v) kova_data_compress_int_add(&x, 4, nullptr, nullptr);
    const uint8_t* data = nullptr;
    kova_data_compress_int_end(&data, &len, 1, nullptr);
    benchmark::DoNotOptimize(data);
  }
  per_value(state, len);
}
BENCHMARK(BM_int_encode_kova)->Unit(benchmark::kMillisecond);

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
