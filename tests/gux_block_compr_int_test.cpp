/*
 * Tests the int32 and int64 block compressor. They add values under growing keys, end and freeze
 * lines, roll back the pending value, read statistics and line counts, and read every value back,
 * including through batched adds and the ruler step coding. block_t wraps a formatted,
 * 8-byte-aligned buffer, and int_ops gives each width's functions one name, so that each templated
 * body runs for both widths. read_all and expect_well_formed are the shared checks most tests end
 * with. A separate encoder lays out blocks and lines byte by byte from the format, and the reader
 * must accept them. Other cases damage headers and line bytes, which the compressor must refuse.
 */
#include "gux/gux_block_compr_int.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux_block_batch.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A formatted block of `n` bytes, 8-byte aligned.
class block_t {
 public:
  // Keeping the bytes as 64-bit words gives the 8-byte alignment; the words start zeroed, and a
  // nonzero result from block_init fails the test without stopping construction.
  explicit block_t(int32_t n = 4096) : m_words(n / 8, 0) { EXPECT_EQ(block_init(data(), n), 0); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  // Derived from the word count, so it is the constructor's n rounded down to a multiple of 8
  // (4096 stays 4096).
  int32_t size() const { return static_cast<int32_t>(m_words.size() * 8); }
  // Copies the line out, so the test keeps its bytes while the block changes afterwards; an index
  // with no line gives a null pointer and so an empty vector.
  bytes_t line(int32_t index, bool* is_cmr = nullptr, bool* is_freeze = nullptr) {
    int32_t len = 0;
    const uint8_t* p = block_get_line(data(), index, &len, is_cmr, is_freeze);
    return p ? bytes_t(p, p + len) : bytes_t{};
  }
  uint8_t* header() { return block_get_line(data(), 0, nullptr, nullptr, nullptr); }
  // A full copy of every byte, free space included, which the batch tests compare between blocks.
  bytes_t bytes() { return bytes_t(data(), data() + size()); }

 private:
  std::vector<uint64_t> m_words;
};

// The compressor's functions for one value width.
template <typename T>
struct int_ops;
template <>
struct int_ops<int32_t> {
  // Length of the int32 header line; the int64 one is 101 bytes, and the damaged-header test uses
  // such foreign lengths to provoke a refusal.
  static constexpr int32_t kHdr = 77;
  static constexpr uint8_t kType = 2;
  // Every add in this file goes through tag 7 and the width's kType, so blocks built by different
  // paths stay comparable byte for byte.
  static int add(void* b, int64_t k, int32_t v) {
    return block_compress_int_add(b, 7, kType, k, &v);
  }
  static int add_many(void* b, const int64_t* k, const int32_t* v, int32_t n, int32_t* added) {
    return block_compress_int_add_many(b, 7, kType, k, v, n, added);
  }
  // The inner add; unlike add, it refuses an int64 step that has no encoding and leaves the block
  // unchanged, as StepWithoutEncodingStartsANewLine checks.
  static int inner(void* b, int64_t k, int32_t v) {
    return kova_block_compress_int_add_inner(b, 7, kType, k, &v);
  }
  // Ends the open line: the pending value is written into it and the line is frozen
  // (ExampleSeriesLineBytes sees the freeze flag afterwards).
  static int eol(void* b) { return block_compress_int_end_of_last_line(b); }
  static int rollback(void* b, int64_t* k, int32_t* v) {
    return block_compress_int_rollback(b, k, v);
  }
  static int lines(void* b, uint16_t* n) { return block_compress_int_line_count(b, n); }
  // The int32 reader is get_line2 and the int64 reader get_line; both return KOVA_EMSGSIZE with
  // the needed count when the caller's array is too small.
  static int get(void* b, int32_t i, int32_t* v, int32_t size, int32_t* n) {
    return block_compress_int_get_line2(b, i, v, size, n);
  }
  // Decoding needs the header as well as the line, because the step encoding depends on the rulers
  // kept in the header.
  static int decode(const uint8_t* h, const uint8_t* l, int32_t len, int32_t* v, int32_t size,
                    int32_t* n) {
    return block_compress_int_write_line_data_to_user(h, l, len, v, size, n);
  }
  // Every output may be null, so tests ask only for the fields they check.
  static int stats(void* b, uint32_t* c, int32_t* mx, int32_t* mn, int32_t* avg, int64_t* sum) {
    return block_compress_int_statistics(b, c, mx, mn, avg, sum);
  }
};
template <>
struct int_ops<int64_t> {
  static constexpr int32_t kHdr = 101;
  static constexpr uint8_t kType = 8;
  static int add(void* b, int64_t k, int64_t v) {
    return block_compress_int64_add(b, 7, kType, k, &v);
  }
  static int add_many(void* b, const int64_t* k, const int64_t* v, int32_t n, int32_t* added) {
    return block_compress_int64_add_many(b, 7, kType, k, v, n, added);
  }
  static int inner(void* b, int64_t k, int64_t v) {
    return kova_block_compress_int64_add_inner(b, 7, kType, k, &v);
  }
  static int eol(void* b) { return block_compress_int64_end_of_last_line(b); }
  static int rollback(void* b, int64_t* k, int64_t* v) {
    return block_compress_int64_rollback(b, k, v);
  }
  static int lines(void* b, uint16_t* n) { return block_compress_int64_line_count(b, n); }
  static int get(void* b, int32_t i, int64_t* v, int32_t size, int32_t* n) {
    return block_compress_int64_get_line(b, i, v, size, n);
  }
  static int decode(const uint8_t* h, const uint8_t* l, int32_t len, int64_t* v, int32_t size,
                    int32_t* n) {
    return block_compress_int64_write_line_data_to_user(h, l, len, v, size, n);
  }
  static int stats(void* b, uint32_t* c, int64_t* mx, int64_t* mn, int64_t* avg, int64_t* sum) {
    return block_compress_int64_statistics(b, c, mx, mn, avg, sum);
  }
};

// Every value of the block, line by line through the logical line count.
template <typename T>
std::vector<T> read_all(void* block) {
  std::vector<T> out;
  // The logical line count counts the header as well as the line of a pending value.
  uint16_t n = 0;
  EXPECT_EQ(int_ops<T>::lines(block, &n), 0);
  std::vector<T> v(64);
  // Starts at 1 because index 0 is the header line.
  for (int32_t i = 1; i < n; ++i) {
    int32_t count = 0;
    int r = int_ops<T>::get(block, i, v.data(), static_cast<int32_t>(v.size()), &count);
    // The first try uses 64 slots; a longer line comes back with KOVA_EMSGSIZE and the count it
    // needs, so the buffer grows to exactly that count and the read is repeated.
    if (r == KOVA_EMSGSIZE) {  // a longer line: the count it needs came back
      EXPECT_GT(count, static_cast<int32_t>(v.size()));
      v.resize(static_cast<size_t>(count));
      r = int_ops<T>::get(block, i, v.data(), count, &count);
    }
    EXPECT_EQ(r, 0) << "line " << i;
    // Stops at the first failing line; the partial vector then differs from what the caller
    // expects, and the comparison fails with it.
    if (r != 0) break;
    out.insert(out.end(), v.begin(), v.begin() + count);
  }
  return out;
}

// Every line but the last is frozen, no line is empty, and the block passes
// the outside check.
void expect_well_formed(block_t& b) {
  // An ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_EQ(block_check(b.data(), b.size()), 0);
  const int32_t n = block_line_count(b.data());
  for (int32_t i = 1; i < n; ++i) {
    bool is_cmr = false, is_freeze = false;
    EXPECT_FALSE(b.line(i, &is_cmr, &is_freeze).empty()) << "line " << i;
    // The last line may still be open for more values; only the lines before it must be frozen.
    if (i < n - 1) {
      EXPECT_TRUE(is_freeze) << "line " << i;
    }
  }
}

// Adds values with keys 1, 2, ... until the block is full; returns how many
// went in.
template <typename T, typename Gen>
std::vector<T> fill(block_t& b, Gen gen, size_t limit = 1000000) {
  std::vector<T> in;
  // Keys start at 1 because key 0 is refused (see KeysMustGrow).
  for (size_t i = 0; i < limit; ++i) {
    const T v = gen(i);
    const int r = int_ops<T>::add(b.data(), static_cast<int64_t>(i + 1), v);
    // KOVA_ENODATA is how add reports a full block, so it ends the fill without failing; any other
    // nonzero code fails the test.
    if (r == KOVA_ENODATA) break;
    EXPECT_EQ(r, 0) << "value " << i;
    if (r != 0) break;
    in.push_back(v);
  }
  return in;
}

TEST(BlockInt, ExampleSeriesLineBytes) {
  block_t b;
  const int32_t vals[] = {1000, 1010, 1020, 1030, 1025};
  // Keys 1 to 5; the first step of +10 sets ruler_positive to 10, and the step of -5 sets
  // ruler_negative to 5.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(int_ops<int32_t>::add(b.data(), i + 1, vals[i]), 0);
  // The fifth value is still pending: get_line2 takes it from the header.
  int32_t out[8] = {};
  int32_t n = 0;
  ASSERT_EQ(block_compress_int_get_line2(b.data(), 1, out, 8, &n), 0);
  ASSERT_EQ(n, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], vals[i]);
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  bool is_cmr = false, is_freeze = false;
  // 1000 zigzags to 2000, which in LEB128 is D0 0F. Each of the three +10 steps is (10 - 10) * 2 =
  // 0 and takes one zero byte. The -5 step is (-5 + 5) * 2 + 1 = 1, which zigzags to 02.
  EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), (bytes_t{0xD0, 0x0F, 0x00, 0x00, 0x00, 0x02}));
  // A short frozen line is stored as it is, without Snappy.
  EXPECT_FALSE(is_cmr);
  EXPECT_TRUE(is_freeze);
  const uint8_t* h = b.header();
  EXPECT_EQ(coding_load_u32(h + 29), 10u);  // ruler_positive
  EXPECT_EQ(coding_load_u32(h + 33), 5u);   // ruler_negative
  // After the end of line, no value is pending in the header any more.
  EXPECT_EQ(h[26], 1);                      // no_pending
  EXPECT_EQ(read_all<int32_t>(b.data()), std::vector<int32_t>(vals, vals + 5));
}

TEST(BlockInt, StepOfZeroSetsRulerOne) {
  block_t b;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(int_ops<int32_t>::add(b.data(), i + 1, 5), 0);
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  // 5 absolute, then e = (0 - 1) * 2 = -2 twice, zigzag 3.
  EXPECT_EQ(b.line(1), (bytes_t{0x0A, 0x03, 0x03}));
  // A zero step still sets the positive ruler, here to 1, so that each later zero step encodes as
  // -2.
  EXPECT_EQ(coding_load_u32(b.header() + 29), 1u);
}

TEST(BlockInt, MillisecondTimestampsCostOneBytePerValue) {
  block_t b;
  const int64_t t0 = 1700000000000;
  // Each step is +1, so the first step sets ruler_positive to 1 and every later step encodes to
  // zero; all 1000 values fit in one line of a 4 KiB block.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(int_ops<int64_t>::add(b.data(), i + 1, t0 + i), 0);
  ASSERT_EQ(block_compress_int64_end_of_last_line(b.data()), 0);
  std::vector<int64_t> want;
  for (int i = 0; i < 1000; ++i) want.push_back(t0 + i);
  EXPECT_EQ(read_all<int64_t>(b.data()), want);
  // One line: an absolute value (6 bytes) and 999 single-byte steps, which
  // Snappy shrinks further when frozen.
  bool is_cmr = false;
  const bytes_t line = b.line(1, &is_cmr);
  EXPECT_TRUE(is_cmr);
  std::string raw;
  ASSERT_TRUE(snappy::Uncompress(reinterpret_cast<const char*>(line.data()), line.size(), &raw));
  // The first value zigzags to about 3.4e12, which is below 2^42 and so takes 6 LEB128 bytes of 7
  // bits each.
  EXPECT_EQ(raw.size(), 6u + 999u);
}

TEST(BlockInt, KeysMustGrow) {
  block_t b;
  // Keys must be above 0 even for the first value.
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 0, 1), KOVA_ETIME);
  EXPECT_EQ(block_line_count(b.data()), 0);  // a refused first key writes no header
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 10, 1), 0);
  // A repeated key is refused as well as a smaller one: keys must strictly grow.
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 10, 2), KOVA_ETIME);
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 9, 2), KOVA_ETIME);
  EXPECT_EQ(read_all<int32_t>(b.data()), (std::vector<int32_t>{1}));
}

TEST(BlockInt, RollbackTakesBackOnlyThePendingValue) {
  block_t b;
  // Keys 10, 20 and 30 with values 100, 200 and 300; only the last of them is still pending.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(int_ops<int32_t>::add(b.data(), i * 10, i * 100), 0);
  int64_t key = -1;
  int32_t value = -1;
  ASSERT_EQ(block_compress_int_rollback(b.data(), &key, &value), 0);
  EXPECT_EQ(key, 30);
  EXPECT_EQ(value, 300);
  // Only one level of rollback: with nothing pending the call fails and zeroes both outputs.
  EXPECT_EQ(block_compress_int_rollback(b.data(), &key, &value), KOVA_EINVAL);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(value, 0);
  // The add after a rollback keeps the key it follows, so a second rollback
  // restores key 20 and not a stale one.
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 25, 250), 0);
  ASSERT_EQ(block_compress_int_rollback(b.data(), &key, &value), 0);
  EXPECT_EQ(key, 25);
  // Key 20 is refused, because after the rollback the last key is 20 again and not 25.
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 20, 1), KOVA_ETIME);
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 21, 210), 0);
  EXPECT_EQ(read_all<int32_t>(b.data()), (std::vector<int32_t>{100, 200, 210}));
  // After an end of line as well.
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 40, 400), 0);
  ASSERT_EQ(block_compress_int_rollback(b.data(), &key, &value), 0);
  // The end of line froze 210 and 220 is not added yet, so the last key after this rollback is 21.
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 21, 1), KOVA_ETIME);
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 22, 220), 0);
  EXPECT_EQ(read_all<int32_t>(b.data()), (std::vector<int32_t>{100, 200, 210, 220}));
}

TEST(BlockInt, RollbackOfTheOnlyValueEmptiesTheSeries) {
  block_t b;
  ASSERT_EQ(int_ops<int64_t>::add(b.data(), 5, 50), 0);
  int64_t key = 0, value = 0;
  // The only value was pending, so the rollback leaves no value in the block.
  ASSERT_EQ(block_compress_int64_rollback(b.data(), &key, &value), 0);
  EXPECT_EQ(key, 5);
  EXPECT_EQ(value, 50);
  uint32_t count = 9;
  // With no value left, statistics report KOVA_ENODATA; the count is not checked.
  EXPECT_EQ(block_compress_int64_statistics(b.data(), &count, nullptr, nullptr, nullptr, nullptr),
            KOVA_ENODATA);
  int64_t out[2];
  int32_t n = 0;
  EXPECT_EQ(block_compress_int64_get_line(b.data(), 1, out, 2, &n), KOVA_ENODATA);
  // The first key may be any positive key again.
  ASSERT_EQ(int_ops<int64_t>::add(b.data(), 1, 10), 0);
  // The header's first key follows the new first value rather than the rolled-back key 5.
  EXPECT_EQ(block_hdr_first_key(b.header()), 1);
  EXPECT_EQ(read_all<int64_t>(b.data()), (std::vector<int64_t>{10}));
}

// A short series with a freeze, a rollback or both at every position reads
// back exactly, in both widths.
template <typename T>
void every_position_round_trip() {
  // Mixed magnitudes and signs: steps of 10, a run of zero steps, and steps of about two billion
  // either way.
  const std::vector<T> series = {3, -7, 100000, 100010, 100020, 5, 5, 5, -2000000000, 0};
  const size_t n = series.size();
  // Mode 0 only ends the line at position `at`, mode 1 only adds and rolls back a value there, and
  // mode 2 does both. `at` runs from before the first value to after the last.
  for (int mode = 0; mode < 3; ++mode) {
    for (size_t at = 0; at <= n; ++at) {
      block_t b(1024);
      std::vector<T> want;
      int64_t key = 0;
      for (size_t i = 0; i <= n; ++i) {
        if (i == at) {
          if (mode != 1) {
            // Ending the line of an empty block reports KOVA_ENODATA; at every later point it
            // succeeds.
            ASSERT_EQ(int_ops<T>::eol(b.data()), at == 0 ? KOVA_ENODATA : 0);
          }
          // A rollback needs a value before it, so position 0 is skipped; the rolled-back value
          // still uses up a key, and keys keep growing.
          if (mode != 0 && i > 0) {
            ASSERT_EQ(int_ops<T>::add(b.data(), ++key, 77), 0);
            int64_t k = 0;
            T v = 0;
            ASSERT_EQ(int_ops<T>::rollback(b.data(), &k, &v), 0);
            EXPECT_EQ(v, 77);
          }
        }
        if (i == n) break;
        ASSERT_EQ(int_ops<T>::add(b.data(), ++key, series[i]), 0);
        want.push_back(series[i]);
      }
      SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << at);
      EXPECT_EQ(read_all<T>(b.data()), want);
      // In mode 0 with at == n the line was already ended just before; a second end of line in a
      // row must succeed too.
      ASSERT_EQ(int_ops<T>::eol(b.data()), 0);
      EXPECT_EQ(read_all<T>(b.data()), want);
      expect_well_formed(b);
    }
  }
}

TEST(BlockInt, FreezeAndRollbackAtEveryPosition) { every_position_round_trip<int32_t>(); }
TEST(BlockInt64, FreezeAndRollbackAtEveryPosition) { every_position_round_trip<int64_t>(); }

// Long series until the block is full: a line is frozen each time the block
// runs out of room, and compressible lines make room for more; read back
// exactly, then closed as a block is.
template <typename T, typename Gen>
void fill_and_read(int32_t block_bytes, int32_t min_lines, Gen gen) {
  block_t b(block_bytes);
  // Keys 1, 2, ... until the block reports it is full.
  const std::vector<T> in = fill<T>(b, gen);
  ASSERT_GT(in.size(), 100u);
  // Counts physical lines including the header; compressible series must reach at least min_lines
  // because frozen lines shrink.
  EXPECT_GE(block_line_count(b.data()), min_lines);
  expect_well_formed(b);
  EXPECT_EQ(read_all<T>(b.data()), in);
  ASSERT_EQ(int_ops<T>::eol(b.data()), 0);
  // The full flag is set before the checksum, so that the checksum covers the final bytes and the
  // check right after it passes.
  block_set_full(b.data(), true);
  ASSERT_EQ(block_crc_set(b.data()), 0);
  EXPECT_EQ(block_crc_check(b.data()), 0);
  expect_well_formed(b);
  EXPECT_EQ(read_all<T>(b.data()), in);
  uint32_t count = 0;
  ASSERT_EQ(int_ops<T>::stats(b.data(), &count, nullptr, nullptr, nullptr, nullptr), 0);
  // The count in the statistics must match every value that went in, across all frozen lines.
  EXPECT_EQ(count, in.size());
}

TEST(BlockInt, LongSeriesRoundTrip) {
  std::mt19937 rng(11);
  // A constant step of 3 compresses well, so the 4 KiB block holds at least 20 lines.
  fill_and_read<int32_t>(4096, 20, [](size_t i) { return static_cast<int32_t>(i * 3); });
  // Random 32-bit values compress poorly and fill only a few lines.
  fill_and_read<int32_t>(4096, 2, [&rng](size_t) { return static_cast<int32_t>(rng()); });
  int32_t walk = 0;
  // A random walk with steps from -10 to +10.
  fill_and_read<int32_t>(8192, 2,
                         [&](size_t) { return walk += static_cast<int32_t>(rng() % 21) - 10; });
  // Alternating extremes: each step is 2^32 - 1 in one direction or the other, beyond the 32-bit
  // range of the values.
  fill_and_read<int32_t>(1024, 2, [](size_t i) {
    return i % 2 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  });
}

TEST(BlockInt64, LongSeriesRoundTrip) {
  std::mt19937_64 rng(12);
  // Millisecond timestamps one second apart: a constant step of 1000.
  fill_and_read<int64_t>(4096, 20, [](size_t i) { return int64_t{1700000000000} + 1000 * i; });
  fill_and_read<int64_t>(4096, 2, [&rng](size_t) { return static_cast<int64_t>(rng()); });
  // Blocks above 16 KiB fill up to the highest line offset, in long lines.
  fill_and_read<int64_t>(32768, 2, [&rng](size_t) { return static_cast<int64_t>(rng() >> 20); });
  fill_and_read<int64_t>(32768, 20, [](size_t i) { return static_cast<int64_t>(i) * 60000; });
}

TEST(BlockInt64, StepWithoutEncodingStartsANewLine) {
  const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  // Jumps such as 1 to hi or hi to lo (a step of 1 modulo 2^64) mix steps that have an encoding
  // with steps that do not.
  const std::vector<int64_t> in = {0, 1, hi, lo, lo + 1, hi - 1, hi, 0, -1, lo / 2, hi / 2 + 3, 7};
  block_t b;
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(int_ops<int64_t>::add(b.data(), static_cast<int64_t>(i + 1), in[i]), 0) << i;
  }
  EXPECT_EQ(read_all<int64_t>(b.data()), in);
  EXPECT_GT(block_line_count(b.data()), 3);  // each jump beyond 2^62 began a line
  ASSERT_EQ(block_compress_int64_end_of_last_line(b.data()), 0);
  EXPECT_EQ(read_all<int64_t>(b.data()), in);
  expect_well_formed(b);
  // The inner add refuses the jump with 120 and changes nothing.
  block_t c;
  ASSERT_EQ(int_ops<int64_t>::add(c.data(), 1, 0), 0);
  ASSERT_EQ(int_ops<int64_t>::add(c.data(), 2, 1), 0);
  ASSERT_EQ(int_ops<int64_t>::add(c.data(), 3, hi), 0);
  // A snapshot of the whole block, to prove the refused inner add wrote nothing.
  const bytes_t before(c.data(), c.data() + c.size());
  EXPECT_EQ(int_ops<int64_t>::inner(c.data(), 4, lo), KOVA_ENODATA);
  EXPECT_EQ(bytes_t(c.data(), c.data() + c.size()), before);
}

TEST(BlockInt, StatisticsFoldThePendingValueIn) {
  block_t b;
  const int32_t vals[] = {5, -3, 12, 7};
  uint32_t count = 0;
  int32_t mx = 0, mn = 0, avg = 0;
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(int_ops<int32_t>::add(b.data(), i + 1, vals[i]), 0);
    // The statistics are read after each add, while the newest value is still pending, and must
    // count it.
    ASSERT_EQ(block_compress_int_statistics(b.data(), &count, &mx, &mn, &avg, &sum), 0);
    EXPECT_EQ(count, static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(mx, 12);
  EXPECT_EQ(mn, -3);
  EXPECT_EQ(sum, 21);
  // 21 / 4 = 5.25; the average drops the fraction.
  EXPECT_EQ(avg, 5);
  int64_t k = 0;
  int32_t v = 0;
  ASSERT_EQ(block_compress_int_rollback(b.data(), &k, &v), 0);
  ASSERT_EQ(block_compress_int_statistics(b.data(), &count, &mx, &mn, &avg, &sum), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(sum, 14);
  // After rolling back 7: sum 14 over 3 values, 14 / 3 = 4.67, reported as 4.
  EXPECT_EQ(avg, 4);
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  ASSERT_EQ(block_compress_int_statistics(b.data(), &count, &mx, &mn, &avg, &sum), 0);
  // Writing the pending value into the line keeps the count, sum and maximum as they were.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(sum, 14);
  EXPECT_EQ(mx, 12);
}

TEST(BlockInt64, StatisticsSumWraps) {
  block_t b;
  const int64_t hi = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(int_ops<int64_t>::add(b.data(), i + 1, hi), 0);
  int64_t sum = 0, mx = 0;
  ASSERT_EQ(block_compress_int64_statistics(b.data(), nullptr, &mx, nullptr, nullptr, &sum), 0);
  EXPECT_EQ(mx, hi);
  // 3 * (2^63 - 1) wraps modulo 2^64 to 2^63 - 3, which is hi - 2 as an int64; the comparison is
  // made in uint64 so that the test itself does not overflow.
  EXPECT_EQ(static_cast<uint64_t>(sum), 3 * static_cast<uint64_t>(hi));
}

TEST(BlockInt, LineCountCountsThePendingValuesLine) {
  block_t b;
  uint16_t n = 9;
  ASSERT_EQ(block_compress_int_line_count(b.data(), &n), 0);
  // A block with no header has 0 logical lines, not 1.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(block_compress_int_line_count(b.data(), nullptr), KOVA_EINVAL);
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 1, 1), 0);
  ASSERT_EQ(block_compress_int_line_count(b.data(), &n), 0);
  EXPECT_EQ(n, 2);  // header + the line the pending value will start
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 2, 2), 0);
  ASSERT_EQ(block_compress_int_line_count(b.data(), &n), 0);
  EXPECT_EQ(n, 2);  // the pending value belongs to the open line 1
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 3, 3), 0);
  ASSERT_EQ(block_compress_int_line_count(b.data(), &n), 0);
  EXPECT_EQ(n, 3);
  int32_t out[4];
  int32_t count = 0;
  ASSERT_EQ(block_compress_int_get_line2(b.data(), 2, out, 4, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 3);
  // The index equals the line count, so it is out of range.
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 3, out, 4, &count), KOVA_EINVAL);
}

TEST(BlockInt, SmallCallerArrayGetsTheCountItNeeds) {
  block_t b;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(int_ops<int32_t>::add(b.data(), i + 1, i), 0);
  int32_t out[6];
  int32_t n = 0;
  // Any capacity below the needed 6 is refused, and the count that would fit is returned.
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 5, &n), KOVA_EMSGSIZE);
  EXPECT_EQ(n, 6);  // five written values and the pending one
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 4, &n), KOVA_EMSGSIZE);
  EXPECT_EQ(n, 6);
  ASSERT_EQ(block_compress_int_get_line2(b.data(), 1, out, 6, &n), 0);
  EXPECT_EQ(n, 6);
}

TEST(BlockInt, ArgumentsAreChecked) {
  block_t b;
  ASSERT_EQ(int_ops<int32_t>::add(b.data(), 1, 1), 0);
  int32_t out[2];
  int32_t n = 0;
  const int32_t v = 1;
  // Tag 0 and type 2 here; the block already holds an int32 series.
  EXPECT_EQ(block_compress_int_add(nullptr, 0, 2, 5, &v), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_add(b.data(), 0, 2, 5, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 2, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_get_line2(nullptr, 1, out, 2, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 0, out, 2, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, nullptr, 2, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 0, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_write_line_data_to_user(b.header(), nullptr, 1, out, 2, &n),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            KOVA_EINVAL);
  block_t empty;
  // On a block with no series, rollback and end of line answer KOVA_ENODATA rather than
  // KOVA_EINVAL.
  EXPECT_EQ(block_compress_int_rollback(empty.data(), nullptr, nullptr), KOVA_ENODATA);
  EXPECT_EQ(block_compress_int_end_of_last_line(empty.data()), KOVA_ENODATA);
  block_set_full(b.data(), true);
  // A block marked full refuses adds with the same code as running out of room.
  EXPECT_EQ(int_ops<int32_t>::add(b.data(), 2, 2), KOVA_ENODATA);
}

// Fills a block with one value width until add reports 120; at every point
// the block stays well formed and no data line is empty.
template <typename T>
void no_empty_line_when_full(int32_t block_bytes) {
  // 40 seeds, each a different sequence of value sizes and ends of line, so that the block runs
  // out of room at many different points in a line.
  for (int start = 0; start < 40; ++start) {
    block_t b(block_bytes);
    std::mt19937_64 rng(start);
    // Frozen lines of varying lengths move where the block runs out.
    std::vector<T> in;
    int64_t key = 0;
    for (;;) {
      // Shifting by a random 0 to 63 bits gives magnitudes from the full 64 bits down to zero; for
      // int32 the cast keeps the low 32 bits.
      const T v = static_cast<T>(rng() >> (rng() % 64));
      const int r = int_ops<T>::add(b.data(), ++key, v);
      if (r == KOVA_ENODATA) break;
      ASSERT_EQ(r, 0);
      in.push_back(v);
      // About one add in 17 ends the line, so frozen lines have varied lengths.
      if (rng() % 17 == 0) {
        ASSERT_EQ(int_ops<T>::eol(b.data()), 0);
      }
    }
    // Checked at the moment add first reports a full block, before any closing end of line.
    expect_well_formed(b);
    EXPECT_EQ(read_all<T>(b.data()), in);
    ASSERT_EQ(int_ops<T>::eol(b.data()), 0);
    EXPECT_EQ(read_all<T>(b.data()), in);
  }
}

TEST(BlockInt, FullBlockLeavesNoEmptyLine) { no_empty_line_when_full<int32_t>(1024); }
TEST(BlockInt64, FullBlockLeavesNoEmptyLine) { no_empty_line_when_full<int64_t>(1024); }

// ---- An independent encoder of the documented format ----

void put_le(bytes_t* out, uint64_t v, int width) {
  // Little-endian: the lowest byte comes first.
  for (int i = 0; i < width; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Unsigned LEB128: 7 bits per byte, low group first, with the high bit set on every byte but the
// last.
void put_uvarint(bytes_t* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

void put_svarint(bytes_t* out, int64_t v) {
  // Zigzag: v >> 63 is all ones for a negative v, so -1 maps to 1, 1 to 2 and -2 to 3.
  put_uvarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

// One line for hand_block: its stored bytes and the two flags its offset item carries.
struct hand_line_t {
  bytes_t bytes;
  bool is_cmr;
  bool is_freeze;
};

// Lays out a block by the documented format: a 16-byte header, the lines
// back to back from byte 16, and big-endian offset items from the end.
bytes_t hand_block(int32_t block_bytes, const std::vector<hand_line_t>& lines) {
  bytes_t b(static_cast<size_t>(block_bytes), 0);
  // The flag word is stored little-endian in bytes 2 and 3; the line count is one byte, so at most
  // 255 lines.
  const uint16_t flags = static_cast<uint16_t>((block_bytes / 1024) << 6 | 4 << 1);
  b[2] = static_cast<uint8_t>(flags);
  b[3] = static_cast<uint8_t>(flags >> 8);
  b[4] = static_cast<uint8_t>(lines.size());
  size_t end = 16;
  for (size_t i = 0; i < lines.size(); ++i) {
    memcpy(&b[end], lines[i].bytes.data(), lines[i].bytes.size());
    end += lines[i].bytes.size();
    const size_t item = static_cast<size_t>(block_bytes) - 2 * (i + 1);
    b[item] = static_cast<uint8_t>((lines[i].is_cmr ? 0x80 : 0) | (lines[i].is_freeze ? 0x40 : 0) |
                                   end >> 8);
    b[item + 1] = static_cast<uint8_t>(end & 0xFF);
  }
  return b;
}

// The int64 header line, field by field.
bytes_t hand_int64_header(uint32_t count, int64_t first_key, int64_t last_key, bool pending,
                          int32_t rp, int32_t rn, int64_t pending_value) {
  bytes_t h;
  put_le(&h, 0xABCD, 4);  // tag
  put_le(&h, count, 4);
  put_le(&h, static_cast<uint64_t>(first_key), 8);
  put_le(&h, static_cast<uint64_t>(last_key), 8);
  h.push_back(3);                // datatype int64
  h.push_back(1);                // version
  // The byte is 0 when a value is pending, as in the test below.
  h.push_back(pending ? 0 : 1);  // no_pending
  put_le(&h, 0, 2);
  put_le(&h, static_cast<uint32_t>(rp), 4);
  put_le(&h, static_cast<uint32_t>(rn), 4);
  // The fields that follow the rulers are zeroed; reading the lines does not need them, as
  // ReadsABlockBuiltByHand shows.
  put_le(&h, static_cast<uint64_t>(last_key - 1), 8);  // prev_key
  put_le(&h, 0, 8);                                    // first_value
  put_le(&h, static_cast<uint64_t>(pending_value), 8);
  for (int i = 0; i < 4; ++i) put_le(&h, 0, 8);  // prev, max, min, avg
  put_le(&h, 0, 8);                              // sum
  EXPECT_EQ(h.size(), 101u);
  return h;
}

// A data line: the first value absolute, then each step's ruler encoding.
bytes_t hand_line(const std::vector<int64_t>& vals, int64_t rp, int64_t rn) {
  bytes_t out;
  put_svarint(&out, vals[0]);
  for (size_t i = 1; i < vals.size(); ++i) {
    const int64_t s = vals[i] - vals[i - 1];
    // A step of 0 or more is stored as (s - rp) * 2 and a negative one as (s + rn) * 2 + 1, then
    // zigzagged. With rp 1000 and rn 7, -5 to 995 gives 0, and 995 to 988 gives 1, which zigzags
    // to 02.
    put_svarint(&out, s >= 0 ? (s - rp) * 2 : (s + rn) * 2 + 1);
  }
  return out;
}

bytes_t snappy_of(const bytes_t& raw) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
  return bytes_t(out.begin(), out.end());
}

TEST(BlockInt64, ReadsABlockBuiltByHand) {
  const int64_t rp = 1000, rn = 7;
  std::vector<int64_t> l1, l2, l3;
  // Steps of exactly rp, so every step encodes to a zero byte and Snappy shrinks the line.
  for (int i = 0; i < 300; ++i) l1.push_back(1700000000000 + 1000 * i);  // compressible
  // Steps of +1000 and -7 (the rulers) and two large jumps of either sign, which have to be
  // encoded in full.
  l2 = {-5, 995, 988, 1988, -40000000000, 12};
  l3 = {42, 1042, 2042};
  const int64_t pending = 3000;
  // The count includes the pending value, and keys are 1 to total, so first_key is 1 and last_key
  // is total.
  const size_t total = l1.size() + l2.size() + l3.size() + 1;
  const bytes_t compressed = snappy_of(hand_line(l1, rp, rn));
  ASSERT_LT(compressed.size(), hand_line(l1, rp, rn).size());
  bytes_t raw = hand_block(
      4096, {{hand_int64_header(static_cast<uint32_t>(total), 1, static_cast<int64_t>(total), true,
                                static_cast<int32_t>(rp), static_cast<int32_t>(rn), pending),
              false, false},
             {compressed, true, true},
             {hand_line(l2, rp, rn), false, true},
             {hand_line(l3, rp, rn), false, false}});
  // The bytes are copied into 64-bit words so that the compressor reads them from aligned memory.
  std::vector<uint64_t> words(raw.size() / 8);
  memcpy(words.data(), raw.data(), raw.size());
  void* block = words.data();
  ASSERT_EQ(block_check(block, static_cast<int64_t>(raw.size())), 0);
  std::vector<int64_t> want = l1;
  want.insert(want.end(), l2.begin(), l2.end());
  want.insert(want.end(), l3.begin(), l3.end());
  want.push_back(pending);  // belongs to the open line 3
  EXPECT_EQ(read_all<int64_t>(block), want);
  // The same lines with line 3 frozen: the pending value has a line of its
  // own (logical line 4).
  raw[4096 - 8] |= 0x40;
  // A fresh copy, so the block holds the same bytes with only the freeze bit changed.
  memcpy(words.data(), raw.data(), raw.size());
  uint16_t n = 0;
  ASSERT_EQ(block_compress_int64_line_count(block, &n), 0);
  // The header, three stored lines, and a fourth logical line for the pending value.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(read_all<int64_t>(block), want);
  // Adding continues the series: the pending value goes into a new line.
  ASSERT_EQ(int_ops<int64_t>::add(block, static_cast<int64_t>(total) + 1, 3001), 0);
  want.push_back(3001);
  EXPECT_EQ(read_all<int64_t>(block), want);
}

TEST(BlockInt, ReadsAnIntLineBuiltByHand) {
  // A bare int32 header: version 1 at 25, no_pending 1 at 26, and the low bytes of the two rulers
  // at 29 and 33.
  bytes_t h(77, 0);
  h[25] = 1;
  h[26] = 1;
  h[29] = 10;  // ruler_positive
  h[33] = 5;   // ruler_negative
  // The step from min + 10 to max is 2^32 - 11, beyond 32 bits; the decoder must still arrive at
  // max, because the result fits.
  const bytes_t line = hand_line({-2147483648LL, -2147483638LL, 2147483647LL, 0}, 10, 5);
  int32_t out[4];
  int32_t n = 0;
  ASSERT_EQ(block_compress_int_write_line_data_to_user(
                h.data(), line.data(), static_cast<int32_t>(line.size()), out, 4, &n),
            0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(out[0], std::numeric_limits<int32_t>::min());
  EXPECT_EQ(out[1], -2147483638);
  EXPECT_EQ(out[2], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(out[3], 0);
}

// ---- Damage ----

TEST(BlockInt, DamagedLineBytesAreRefused) {
  // Rulers 1 and 0: a negative step has no ruler to decode with.
  bytes_t h(77, 0);
  h[25] = 1;
  h[26] = 1;
  h[29] = 1;
  struct damage_t {
    const char* what;
    bytes_t line;
    int result;
  } cases[] = {
      {"value cut off", {0x02, 0x80}, KOVA_EPROTO},
      {"first value cut off", {0x80, 0x80}, KOVA_EPROTO},
      {"over-long step",
       {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       KOVA_EPROTO},
      {"first value beyond 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, KOVA_EPROTO},
      {"step needs the missing negative ruler", {0x02, 0x02}, KOVA_EFAULT},
      {"step leaves the 32-bit range", {0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x04}, KOVA_EFAULT},
  };
  // Each damaged line must be refused with its own code: KOVA_EPROTO for malformed bytes,
  // KOVA_EFAULT for a step that cannot be decoded.
  for (const damage_t& c : cases) {
    int32_t out[8];
    int32_t n = 0;
    EXPECT_EQ(block_compress_int_write_line_data_to_user(
                  h.data(), c.line.data(), static_cast<int32_t>(c.line.size()), out, 8, &n),
              c.result)
        << c.what;
  }
}

// Headers that a valid int32 series never has: a length that belongs to another type, or a version
// or no_pending byte out of range.
TEST(BlockInt, ForeignOrDamagedHeaderIsRefused) {
  struct case_t {
    const char* what;
    size_t len;
    uint8_t version;
    uint8_t no_pending;
  } cases[] = {
      {"float's header length", 74, 1, 1},
      {"int64's header length", 101, 1, 1},
      {"version 2", 77, 2, 1},
      {"no_pending 2", 77, 1, 2},
  };
  for (const case_t& c : cases) {
    block_t b;
    uint8_t* h = block_alloc_line(b.data(), static_cast<int32_t>(c.len), false, false, nullptr);
    ASSERT_NE(h, nullptr);
    h[25] = c.version;
    h[26] = c.no_pending;
    // A count of one keeps the block from looking empty, where rollback and end of line would
    // answer KOVA_ENODATA instead.
    block_hdr_set_count(h, 1);
    const int32_t v = 1;
    uint16_t n = 0;
    int32_t out[2];
    int32_t count = 0;
    SCOPED_TRACE(c.what);
    // Every entry point, the add included, must check the header before it does anything else.
    EXPECT_EQ(block_compress_int_add(b.data(), 0, 2, 5, &v), KOVA_EPROTO);
    EXPECT_EQ(block_compress_int_end_of_last_line(b.data()), KOVA_EPROTO);
    EXPECT_EQ(block_compress_int_rollback(b.data(), nullptr, nullptr), KOVA_EPROTO);
    EXPECT_EQ(block_compress_int_line_count(b.data(), &n), KOVA_EPROTO);
    EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 2, &count), KOVA_EPROTO);
    EXPECT_EQ(block_compress_int_statistics(b.data(), nullptr, nullptr, nullptr, nullptr, nullptr),
              KOVA_EPROTO);
  }
}

TEST(BlockInt, DamagedFrozenLineIsRefused) {
  block_t b;
  // A constant step of 7 makes the frozen line compressible, so it is stored with Snappy.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(int_ops<int32_t>::add(b.data(), i + 1, 7 * i), 0);
  ASSERT_EQ(block_compress_int_end_of_last_line(b.data()), 0);
  bool is_cmr = false;
  int32_t len = 0;
  uint8_t* line = block_get_line(b.data(), 1, &len, &is_cmr, nullptr);
  ASSERT_TRUE(is_cmr);
  int32_t out[256];
  int32_t n = 0;
  // A Snappy stream begins with its uncompressed length as a varint; FF FF 03 claims 65535 bytes,
  // far above any line.
  line[0] = 0xFF;  // a length claim far above what a line can hold
  line[1] = 0xFF;
  line[2] = 0x03;
  // The damaged line is reported as malformed, rather than decoded into a result.
  EXPECT_EQ(block_compress_int_get_line2(b.data(), 1, out, 256, &n), KOVA_EPROTO);
}

// ---- Ruler coding ----

// ---- Batched add ----

// A series for the batched add: keys and values, the block size, and what
// the blocks go through one value at a time before the batch.
enum class prep_t { kNone, kRollback, kEndOfLine };
// prep runs on each block before the series: kRollback adds five values and rolls the last one
// back, kEndOfLine adds five and ends the line. make_case fills keys and values to the same
// length.
template <typename T>
struct batch_case_t {
  const char* name;
  int32_t block_bytes;
  prep_t prep;
  std::vector<int64_t> keys;
  std::vector<T> values;
};

// Keys from 1000 with gaps from `gap`, values from `value`, n of each.
template <typename T, typename Gap, typename Value>
batch_case_t<T> make_case(const char* name, int32_t block_bytes, prep_t prep, size_t n, Gap gap,
                          Value value) {
  batch_case_t<T> c{name, block_bytes, prep, {}, {}};
  // Keys start at 1000, above the prep keys 1 to 5; the gap is added after each key, so with
  // one_second they are 1000, 2000, ...
  int64_t key = 1000;
  for (size_t i = 0; i < n; ++i) {
    c.keys.push_back(key);
    c.values.push_back(value(i));
    key += gap(i);
  }
  return c;
}

// Equal bytes, or the first offset where they differ (a block's bytes are
// too many to print).
testing::AssertionResult same_bytes(const bytes_t& a, const bytes_t& b) {
  // With equal prefixes but different lengths, the reported offset is the shorter length.
  if (a == b) return testing::AssertionSuccess();
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return testing::AssertionFailure() << "bytes differ at offset " << i << " of " << a.size();
}

template <typename T>
void run_prep(void* block, prep_t prep) {
  if (prep == prep_t::kNone) return;
  // Keys 1 to 5 with values 3, 6, ..., 15.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(int_ops<T>::add(block, i, static_cast<T>(i * 3)), 0);
  if (prep == prep_t::kRollback) {
    ASSERT_EQ(int_ops<T>::rollback(block, nullptr, nullptr), 0);
  } else {
    ASSERT_EQ(int_ops<T>::eol(block), 0);
  }
}

// One block built by the single add loop, one by one batch, one by batches
// of random sizes (0 among them): the same results, counts and bytes, also
// after a rollback on each.
template <typename T>
void expect_batch_as_single(const batch_case_t<T>& c) {
  SCOPED_TRACE(c.name);
  const int32_t n = static_cast<int32_t>(c.keys.size());
  block_t one(c.block_bytes), whole(c.block_bytes), chunked(c.block_bytes);
  // Stale bytes in the free space: the adds must not depend on zeroes there.
  for (block_t* b : {&one, &whole, &chunked}) {
    // The fill starts after the block header set up by block_init, which stays as it was.
    memset(b->data() + kBlockHeaderBytes, 0xA5, static_cast<size_t>(b->size() - kBlockHeaderBytes));
  }
  for (block_t* b : {&one, &whole, &chunked}) run_prep<T>(b->data(), c.prep);
  int32_t single_added = 0;
  int single_r = 0;
  // Stops at the first refused value, so single_added is how many went in and single_r is the code
  // that stopped it, or 0.
  for (; single_added < n; ++single_added) {
    single_r = int_ops<T>::add(one.data(), c.keys[single_added], c.values[single_added]);
    if (single_r != 0) break;
  }
  int32_t added = -1;
  // The batch must stop at the same value with the same code and leave the very same bytes.
  EXPECT_EQ(int_ops<T>::add_many(whole.data(), c.keys.data(), c.values.data(), n, &added),
            single_r);
  EXPECT_EQ(added, single_added);
  EXPECT_TRUE(same_bytes(whole.bytes(), one.bytes()));
  // Seeded from the series length, so each case draws the same slice sizes on every run.
  std::mt19937 rng(static_cast<uint32_t>(n));
  int32_t at = 0;
  const int r = add_in_batches(
      n, rng, 0, 40,
      [&](int32_t first, int32_t len, int32_t* got) {
        return int_ops<T>::add_many(chunked.data(), c.keys.data() + first, c.values.data() + first,
                                    len, got);
      },
      &at);
  EXPECT_EQ(r, single_r);
  EXPECT_EQ(at, single_added);
  EXPECT_TRUE(same_bytes(chunked.bytes(), one.bytes()));
  int64_t k1 = 0, k2 = 0;
  T v1 = 0, v2 = 0;
  // Only the single-add block and the one-batch block are rolled back, so that the comparison also
  // covers the state a batch leaves for a later rollback.
  const int rb = int_ops<T>::rollback(one.data(), &k1, &v1);
  EXPECT_EQ(int_ops<T>::rollback(whole.data(), &k2, &v2), rb);
  EXPECT_EQ(k2, k1);
  EXPECT_EQ(v2, v1);
  EXPECT_TRUE(same_bytes(whole.bytes(), one.bytes()));
}

template <typename T>
void batch_matches_single_adds() {
  const T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  std::mt19937_64 rng(42);
  auto one_second = [](size_t) { return int64_t{1000}; };
  auto random_gap = [&rng](size_t) { return static_cast<int64_t>(1 + rng() % 5000); };
  auto regular = [](size_t i) { return static_cast<T>(i * 1000); };
  // Mutable state: make_case takes the lambda by value, so each case's copy starts its walk from 0
  // again, while all lambdas share the one rng.
  auto walk = [&rng, v = T{0}](size_t) mutable {
    v = static_cast<T>(v + static_cast<T>(static_cast<int64_t>(rng() % 2000001) - 1000000));
    return v;
  };
  // Every 50th value jumps to an end of the range (for int64 a step that has
  // no encoding, so a new line).
  auto jumps = [lo, hi](size_t i) {
    // Values 49, 149, ... jump to hi and 99, 199, ... to lo; the rest stay from 0 to 6.
    return i % 50 == 49 ? (i % 100 == 49 ? hi : lo) : static_cast<T>(i % 7);
  };
  // A jump at random places, so that some come when the line is nearly out
  // of room (a jump's flush needs a line of its own).
  auto dense_jumps = [&rng, lo, hi](size_t i) {
    return rng() % 4 == 0 ? (i % 2 ? hi : lo) : static_cast<T>(i % 7);
  };
  // Cover long lines, small and large blocks, blocks that fill up, and the states a rollback or an
  // end of line leaves.
  std::vector<batch_case_t<T>> cases = {
      make_case<T>("regular", 16384, prep_t::kNone, 3000, one_second, regular),
      make_case<T>("random steps and gaps", 4096, prep_t::kNone, 3000, random_gap, walk),
      make_case<T>("range jumps", 4096, prep_t::kNone, 400, one_second, jumps),
      make_case<T>("fills a 1 KiB block", 1024, prep_t::kNone, 5000, random_gap, walk),
      make_case<T>("fills a 2 KiB block", 2048, prep_t::kNone, 5000, one_second, regular),
      make_case<T>("63 KiB block", 64512, prep_t::kNone, 20000, random_gap, walk),
      make_case<T>("after a rollback", 4096, prep_t::kRollback, 500, one_second, walk),
      make_case<T>("after an end of line", 4096, prep_t::kEndOfLine, 500, random_gap, regular),
      make_case<T>("first key 0", 4096, prep_t::kNone, 10, one_second, regular),
  };
  // Key 0 is refused at once, so both batches must add nothing and return the single add's code.
  cases.back().keys[0] = 0;
  // Blocks filled by random jumps, so that some jump comes when the block is
  // nearly out of room.
  for (int i = 0; i < 30; ++i) {
    cases.push_back(make_case<T>("range jumps fill a 1 KiB block", 1024, prep_t::kNone, 2000,
                                 one_second, dense_jumps));
  }
  // A key that does not grow, at the start, the second value and deep in a
  // line.
  for (size_t k : {size_t{1}, size_t{2}, size_t{333}}) {
    batch_case_t<T> c =
        make_case<T>("key that does not grow", 4096, prep_t::kNone, 600, random_gap, walk);
    c.keys[k] = c.keys[k - 1] - (k % 2);
    cases.push_back(c);
  }
  batch_case_t<T> stale = make_case<T>("key below the prepared ones", 4096, prep_t::kEndOfLine, 20,
                                       one_second, regular);
  // Key 3 is below the prep's last key 5, which the end of line has kept.
  stale.keys[0] = 3;
  cases.push_back(stale);
  for (const batch_case_t<T>& c : cases) expect_batch_as_single<T>(c);
}

TEST(BlockInt, BatchLeavesTheBytesOfSingleAdds) { batch_matches_single_adds<int32_t>(); }
TEST(BlockInt64, BatchLeavesTheBytesOfSingleAdds) { batch_matches_single_adds<int64_t>(); }

TEST(BlockInt, BatchArgumentsAreChecked) {
  block_t b;
  const int64_t keys[] = {1, 2};
  const int32_t vals[] = {5, 6};
  int32_t added = -1;
  EXPECT_EQ(block_compress_int_add_many(nullptr, 7, 2, keys, vals, 2, &added), KOVA_EINVAL);
  // On a refused argument, added is still set, to 0.
  EXPECT_EQ(added, 0);
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, nullptr, vals, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, keys, nullptr, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, keys, vals, 2, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, keys, vals, -1, &added), KOVA_EINVAL);
  // The refused calls wrote no header.
  EXPECT_EQ(block_line_count(b.data()), 0);
  added = -1;
  // An empty batch succeeds and writes nothing, not even a header.
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, keys, vals, 0, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(block_line_count(b.data()), 0);
  const int64_t vals64[] = {5, 6};
  // This int64 batch creates an int64 series in the still empty block.
  EXPECT_EQ(block_compress_int64_add_many(b.data(), 7, 3, keys, vals64, 2, &added), 0);
  EXPECT_EQ(added, 2);
  // An int block refuses an int64 batch as it refuses the single add.
  EXPECT_EQ(block_compress_int_add_many(b.data(), 7, 2, keys, vals, 2, &added), KOVA_EPROTO);
  // The int64 header has the wrong length for an int32 series, so the batch is refused before any
  // value and added is 0.
  EXPECT_EQ(added, 0);
}

TEST(DurationRuler, EncodesAndVerifiesBothSigns) {
  struct case_t {
    int64_t prev, value;
    // The cases trace the rulers: the first positive step sets rp (10), and the first negative one
    // sets rn (5 from a step of -5, e = 1). Later -10 encodes as (-10 + 5) * 2 + 1 = -9, a zero
    // step sets rp to 1 with e = -2, and a step of 4e9 is held to an rp of 2147483646.
    int32_t rp, rn;  // rulers before
    int result;
    int32_t rp_after, rn_after;
    int64_t e;
  } cases[] = {
      {1000, 1010, 0, 0, 0, 10, 0, 0},
      {1010, 1020, 10, 0, 0, 10, 0, 0},
      {1030, 1025, 10, 0, 0, 10, 5, 1},
      {1030, 1020, 10, 5, 0, 10, 5, -9},
      {5, 5, 0, 0, 0, 1, 0, -2},
      {0, 4000000000LL, 0, 0, 0, 2147483646, 0, (4000000000LL - 2147483646) * 2},
      {0, 1, -1, 0, KOVA_EFAULT, -1, 0, 0},
      {1, 0, 0, -3, KOVA_EFAULT, 0, -3, 0},
  };
  for (const case_t& c : cases) {
    int32_t rp = c.rp, rn = c.rn;
    int64_t step = c.value - c.prev;
    SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.value);
    // step goes in as the raw difference and comes out as the encoded e; rulers still at zero are
    // set from this step.
    EXPECT_EQ(duration_ruler_compress_int64(&rp, &rn, &step, c.prev, c.value), c.result);
    EXPECT_EQ(rp, c.rp_after);
    EXPECT_EQ(rn, c.rn_after);
    // A negative ruler is refused, and the rulers stay as they were.
    if (c.result != 0) continue;
    EXPECT_EQ(step, c.e);
    int64_t back = 0;
    // Decoding e with the rulers as they stand now must give back the value.
    ASSERT_EQ(duration_ruler_uncompress_int64(rp, rn, c.prev, step, &back), 0);
    EXPECT_EQ(back, c.value);
  }
}

TEST(DurationRuler, StepsBeyondTwoToThe62HaveNoEncoding) {
  const int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
  // (hi to lo is a step of 1 modulo 2^64, and so has an encoding.)
  const int64_t pairs[][2] = {{0, hi}, {0, lo}, {hi, -1}, {lo, 0}, {-1, hi / 2 + 2}};
  for (const auto& p : pairs) {
    int32_t rp = 1, rn = 1;
    // Computed in uint64 so that the differences wrap rather than overflow.
    int64_t step = static_cast<int64_t>(static_cast<uint64_t>(p[1]) - static_cast<uint64_t>(p[0]));
    const int64_t before = step;
    EXPECT_EQ(duration_ruler_compress_int64(&rp, &rn, &step, p[0], p[1]), KOVA_EFAULT);
    EXPECT_EQ(step, before);
  }
  // A step given wrongly fails the verification, whatever its sign.
  int32_t rp = 0, rn = 0;
  int64_t step = -3;
  // The true step from 10 to 9 is -1; a stated -3 must not pass, and rn must stay unset.
  EXPECT_EQ(duration_ruler_compress_int(&rp, &rn, &step, 10, 9), KOVA_EFAULT);
  EXPECT_EQ(rn, 0);
  step = 3;
  EXPECT_EQ(duration_ruler_compress_int(&rp, &rn, &step, 10, 9), KOVA_EFAULT);
  EXPECT_EQ(rp, 0);
}

TEST(DurationRuler, DecodingChecksRulersAndRange) {
  int32_t v = 0;
  EXPECT_EQ(duration_ruler_uncompress_int(0, 5, 100, 0, &v), KOVA_EFAULT);  // even e, no ruler
  EXPECT_EQ(duration_ruler_uncompress_int(5, 0, 100, 1, &v), KOVA_EFAULT);  // odd e, no ruler
  // An even e adds rp, so max + 0 + 1 overflows int32.
  EXPECT_EQ(duration_ruler_uncompress_int(1, 1, std::numeric_limits<int32_t>::max(), 0, &v),
            KOVA_EFAULT);
  // An odd e subtracts rn, so min + 0 - 1 overflows int32.
  EXPECT_EQ(duration_ruler_uncompress_int(1, 1, std::numeric_limits<int32_t>::min(), 1, &v),
            KOVA_EFAULT);
  ASSERT_EQ(duration_ruler_uncompress_int(10, 5, 1000, -3, &v), 0);  // h = -2, odd: 1000 - 2 - 5
  EXPECT_EQ(v, 993);
  int64_t w = 0;
  ASSERT_EQ(duration_ruler_uncompress_int64(1, 1, std::numeric_limits<int64_t>::max(), 0, &w), 0);
  // The int64 decoder wraps max + 1 to min instead of refusing it.
  EXPECT_EQ(w, std::numeric_limits<int64_t>::min());  // int64 wraps
}

}  // namespace
