// Helpers shared by the tests of the float and double block compressor: a
// block in aligned memory, the compressor's operations behind one name per
// value type (so that one typed test body serves both), bit-exact value
// comparison, and a reader of every value of a block through its logical
// lines.
#ifndef KOVA_TESTS_GUX_BLOCK_COMPR_FLOAT_TEST_UTIL_H_
#define KOVA_TESTS_GUX_BLOCK_COMPR_FLOAT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_float_read.h"

namespace fp_test {

using bytes_t = std::vector<uint8_t>;

// A formatted block of `n` bytes, 8-byte aligned.
class block_t {
 public:
  explicit block_t(int32_t n = 4096) : m_words(static_cast<size_t>(n) / 8, 0) {
    EXPECT_EQ(block_init(data(), n), 0);
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t lines() { return block_line_count(data()); }
  bytes_t line(int32_t index, bool* is_cmr = nullptr, bool* is_freeze = nullptr) {
    int32_t len = 0;
    const uint8_t* p = block_get_line(data(), index, &len, is_cmr, is_freeze);
    return p ? bytes_t(p, p + len) : bytes_t{};
  }

 private:
  std::vector<uint64_t> m_words;
};

template <typename V>
struct fp;

template <>
struct fp<float> {
  using bits_t = uint32_t;
  static constexpr int32_t kType = 4;
  static constexpr int32_t kHeaderBytes = 74;
  static int add(void* b, int64_t k, float v, uint32_t tag = 7) {
    return block_compress_float_add_v1(b, tag, kType, k, &v);
  }
  static int add_many(void* b, const int64_t* k, const float* v, int32_t n, int32_t* added,
                      uint32_t tag = 7) {
    return block_compress_float_add_many_v1(b, tag, kType, k, v, n, added);
  }
  static int add_inner(void* b, int64_t k, float v) {
    return kova_block_compress_float_add_inner_v1(b, 7, kType, k, &v);
  }
  static int rollback(void* b, int64_t* k, float* v) {
    return block_compress_float_rollback_inner_v1(b, k, v);
  }
  static int end(void* b, bool compr = true) {
    return block_compress_float_end_of_last_line_inner_v1(b, compr);
  }
  static int lines(void* b, uint16_t* n) { return block_compress_float_line_count_inner_v1(b, n); }
  static int get_line(void* b, int32_t i, float* v, int32_t cap, int32_t* n) {
    return block_compress_float_get_line_v1(b, i, v, cap, n);
  }
  static int decode(const uint8_t* p, int32_t len, float* v, int32_t cap, int32_t* n) {
    return block_compress_float_write_line_data_to_user(p, len, v, cap, n);
  }
  static int stats(void* b, float* mx, float* mn, float* avg, double* sum) {
    return block_compress_float_statistics_v1(b, mx, mn, avg, sum);
  }
  static int first_key(void* b, int64_t* k) {
    return block_compress_float_get_last_line_first_key(b, k);
  }
};

template <>
struct fp<double> {
  using bits_t = uint64_t;
  static constexpr int32_t kType = 5;
  static constexpr int32_t kHeaderBytes = 106;
  static int add(void* b, int64_t k, double v, uint32_t tag = 7) {
    return block_compress_double_add_v1(b, tag, kType, k, &v);
  }
  static int add_many(void* b, const int64_t* k, const double* v, int32_t n, int32_t* added,
                      uint32_t tag = 7) {
    return block_compress_double_add_many_v1(b, tag, kType, k, v, n, added);
  }
  static int add_inner(void* b, int64_t k, double v) {
    return kova_block_compress_double_add_inner_v1(b, 7, kType, k, &v);
  }
  static int rollback(void* b, int64_t* k, double* v) {
    return block_compress_double_rollback_inner_v1(b, k, v);
  }
  static int end(void* b, bool compr = true) {
    return block_compress_double_end_of_last_line_inner_v1(b, compr);
  }
  static int lines(void* b, uint16_t* n) { return block_compress_double_line_count_inner_v1(b, n); }
  static int get_line(void* b, int32_t i, double* v, int32_t cap, int32_t* n) {
    return block_compress_double_get_line_v1(b, i, v, cap, n);
  }
  static int decode(const uint8_t* p, int32_t len, double* v, int32_t cap, int32_t* n) {
    return block_compress_double_write_line_data_to_user(p, len, v, cap, n);
  }
  static int stats(void* b, double* mx, double* mn, double* avg, double* sum) {
    return block_compress_double_statistics_v1(b, mx, mn, avg, sum);
  }
  static int first_key(void* b, int64_t* k) {
    return block_compress_double_get_last_line_first_key(b, k);
  }
};

template <typename V>
typename fp<V>::bits_t bits_of(V v) {
  typename fp<V>::bits_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

template <typename V>
V from_bits(typename fp<V>::bits_t b) {
  V v;
  memcpy(&v, &b, sizeof v);
  return v;
}

template <typename V>
std::vector<typename fp<V>::bits_t> bits_of(const std::vector<V>& vs) {
  std::vector<typename fp<V>::bits_t> out;
  for (V v : vs) out.push_back(bits_of(v));
  return out;
}

// The bit rearrangement of the line format, written here from its description
// (exponent to the top, sign just above the mantissa), independently of the
// compressor's own.
inline uint32_t ref_transform(uint32_t b) {
  return ((b >> 23) & 0xFFu) << 24 | (b >> 31) << 23 | (b & 0x7FFFFFu);
}
inline uint64_t ref_transform(uint64_t b) {
  return ((b >> 52) & 0x7FFu) << 53 | (b >> 63) << 52 | (b & 0xFFFFFFFFFFFFFull);
}
// The entry value of v after p: bswap(T(v) ^ T(p)).
inline uint32_t ref_entry(uint32_t v, uint32_t p) {
  return __builtin_bswap32(ref_transform(v) ^ ref_transform(p));
}
inline uint64_t ref_entry(uint64_t v, uint64_t p) {
  return __builtin_bswap64(ref_transform(v) ^ ref_transform(p));
}
// Unsigned LEB128.
inline void ref_varint(bytes_t* out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out->push_back(static_cast<uint8_t>(v | 0x80));
  out->push_back(static_cast<uint8_t>(v));
}
// A data line of the given value bit patterns: the first raw, the rest as
// entries.
template <typename B>
bytes_t ref_line(const std::vector<B>& vals) {
  bytes_t out;
  for (size_t i = 0; i < sizeof(B); ++i) out.push_back(static_cast<uint8_t>(vals[0] >> (8 * i)));
  for (size_t i = 1; i < vals.size(); ++i) ref_varint(&out, ref_entry(vals[i], vals[i - 1]));
  return out;
}

// Special values of each type, as bit patterns: NaNs with payloads and sign,
// a signalling NaN, infinities, both zeros, denormals, the extremes.
inline std::vector<uint32_t> special_bits(uint32_t*) {
  return {0x7FC00000u, 0x7FC12345u, 0xFFC00001u, 0x7F800001u, 0x7F800000u, 0xFF800000u,
          0x80000000u, 0x00000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu};
}
inline std::vector<uint64_t> special_bits(uint64_t*) {
  return {0x7FF8000000000000ull, 0x7FF8000012345678ull, 0xFFF8000000000001ull,
          0x7FF0000000000001ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
          0x8000000000000000ull, 0x0000000000000000ull, 0x0000000000000001ull,
          0x800FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull};
}

// Every value of the block, logical line after logical line; a failed read
// fails the test.
template <typename V>
std::vector<V> read_all(void* block) {
  std::vector<V> all;
  uint16_t n = 0;
  EXPECT_EQ(fp<V>::lines(block, &n), 0);
  std::vector<V> buf(20000);
  for (int32_t i = 1; i < n; ++i) {
    int32_t got = -1;
    EXPECT_EQ(fp<V>::get_line(block, i, buf.data(), static_cast<int32_t>(buf.size()), &got), 0)
        << "line " << i;
    EXPECT_GT(got, 0) << "line " << i;
    if (got > 0) all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  return all;
}

}  // namespace fp_test

#endif  // KOVA_TESTS_GUX_BLOCK_COMPR_FLOAT_TEST_UTIL_H_
