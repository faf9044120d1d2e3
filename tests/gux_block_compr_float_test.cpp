#include "gux/gux_block_compr_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_float_read.h"
#include "gux_block_batch.h"
#include "gux_block_compr_float_test_util.h"
#include "gux_coding.h"
#include "test_util.h"

namespace {

using namespace fp_test;

// Header offsets of the documented layout, per type.
struct layout_t {
  int32_t first_value, prev_value, last_value, max, min, avg, sum, no_pending, stat_count, last_xor,
      prev_key, line_first_key_offset;
};
template <typename V>
layout_t layout();
template <>
layout_t layout<float>() {
  return {-1, 25, 29, 33, 37, 41, 45, 53, 54, 58, 62, 70};
}
template <>
layout_t layout<double>() {
  return {25, 33, 41, 49, 57, 65, 73, 81, 82, 86, 94, 102};
}

template <typename V>
V load_v(const uint8_t* p) {
  typename fp<V>::bits_t b;
  memcpy(&b, p, sizeof b);  // little-endian host
  return from_bits<V>(b);
}
template <typename V>
typename fp<V>::bits_t load_b(const uint8_t* p) {
  typename fp<V>::bits_t b;
  memcpy(&b, p, sizeof b);
  return b;
}
double load_d(const uint8_t* p) { return load_v<double>(p); }

template <typename V>
class BlockFp : public ::testing::Test {};
using fp_types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BlockFp, fp_types);

// A series with its keys, the model of what the block must hold.
template <typename V>
struct series_t {
  std::vector<int64_t> keys;
  std::vector<V> vals;
  void push(int64_t k, V v) {
    keys.push_back(k);
    vals.push_back(v);
  }
  void pop() {
    keys.pop_back();
    vals.pop_back();
  }
};

// Statistics of ordinary values, summed in order as the block does.
template <typename V>
void expect_stats(void* block, const std::vector<V>& vals) {
  V mx = 0, mn = 0, avg = 0;
  double sum = 0;
  ASSERT_EQ(fp<V>::stats(block, &mx, &mn, &avg, &sum), 0);
  double s = 0;
  V emax = vals[0], emin = vals[0];
  for (V v : vals) {
    s += v;
    emax = std::max(emax, v);
    emin = std::min(emin, v);
  }
  EXPECT_EQ(mx, emax);
  EXPECT_EQ(mn, emin);
  EXPECT_EQ(sum, s);
  EXPECT_EQ(avg, static_cast<V>(s / static_cast<double>(vals.size())));
}

TEST(BlockFloat, ExampleLineAndEntryCosts) {
  block_t b;
  int64_t k = 1000;
  for (float v : {20.0f, 20.5f, 21.0f, 21.0f}) ASSERT_EQ(fp<float>::add(b.data(), k++, v), 0);
  // The last 21.0 still waits in the header.
  EXPECT_EQ(b.line(1), bytes_t({0x00, 0x00, 0xA0, 0x41, 0x80, 0x08, 0x80, 0x18}));
  ASSERT_EQ(fp<float>::end(b.data()), 0);
  bool is_cmr = true, is_freeze = false;
  // A repeated value costs one byte.
  EXPECT_EQ(b.line(1, &is_cmr, &is_freeze),
            bytes_t({0x00, 0x00, 0xA0, 0x41, 0x80, 0x08, 0x80, 0x18, 0x00}));
  EXPECT_FALSE(is_cmr);  // too short for Snappy to pay
  EXPECT_TRUE(is_freeze);
  EXPECT_EQ(read_all<float>(b.data()), std::vector<float>({20.0f, 20.5f, 21.0f, 21.0f}));

  // Another sign and exponent: three bytes.
  block_t c;
  ASSERT_EQ(fp<float>::add(c.data(), 1, 21.0f), 0);
  ASSERT_EQ(fp<float>::add(c.data(), 2, -3.0f), 0);
  ASSERT_EQ(fp<float>::end(c.data()), 0);
  EXPECT_EQ(c.line(1), bytes_t({0x00, 0x00, 0xA8, 0x41, 0x83, 0xD0, 0x03}));
}

TYPED_TEST(BlockFp, HeaderFieldsLieAtTheirOffsets) {
  using V = TypeParam;
  const layout_t o = layout<V>();
  block_t b;
  const V v1 = V(1.5), v2 = V(-2.25), v3 = V(7);
  ASSERT_EQ(fp<V>::add(b.data(), 100, v1, 0xA1B2C3D4u), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 105, v2, 0xA1B2C3D4u), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 110, v3, 0xA1B2C3D4u), 0);
  bytes_t h = b.line(0);
  ASSERT_EQ(static_cast<int32_t>(h.size()), fp<V>::kHeaderBytes);
  EXPECT_EQ(coding_load_u32(&h[0]), 0xA1B2C3D4u);
  EXPECT_EQ(coding_load_u32(&h[4]), 3u);
  EXPECT_EQ(coding_load_u64(&h[8]), 100u);
  EXPECT_EQ(coding_load_u64(&h[16]), 110u);
  EXPECT_EQ(h[24], fp<V>::kType);
  if (o.first_value >= 0) {
    EXPECT_EQ(load_v<V>(&h[o.first_value]), v1);
  }
  EXPECT_EQ(load_v<V>(&h[o.prev_value]), v2);
  EXPECT_EQ(load_v<V>(&h[o.last_value]), v3);
  EXPECT_EQ(load_v<V>(&h[o.max]), v1);
  EXPECT_EQ(load_v<V>(&h[o.min]), v2);
  EXPECT_EQ(load_v<V>(&h[o.avg]), V(-0.375));
  EXPECT_EQ(load_d(&h[o.sum]), -0.75);
  EXPECT_EQ(h[o.no_pending], 0);
  EXPECT_EQ(coding_load_u32(&h[o.stat_count]), 2u);
  EXPECT_EQ(load_b<V>(&h[o.last_xor]), ref_entry(bits_of(v3), bits_of(v2)));
  EXPECT_EQ(coding_load_u64(&h[o.prev_key]), 105u);
  EXPECT_EQ(coding_load_u32(&h[o.line_first_key_offset]), 0u);

  // End of line writes the pending value straight away: no made-up key.
  ASSERT_EQ(fp<V>::end(b.data()), 0);
  h = b.line(0);
  EXPECT_EQ(coding_load_u32(&h[4]), 3u);
  EXPECT_EQ(coding_load_u64(&h[16]), 110u);
  EXPECT_EQ(coding_load_u64(&h[o.prev_key]), 110u);
  EXPECT_EQ(load_v<V>(&h[o.prev_value]), v3);
  // The float header clears last_value; the double one keeps the flushed value.
  EXPECT_EQ(load_v<V>(&h[o.last_value]), o.first_value >= 0 ? v3 : V(0));
  EXPECT_EQ(h[o.no_pending], 1);
  EXPECT_EQ(coding_load_u32(&h[o.stat_count]), 3u);
  EXPECT_EQ(load_b<V>(&h[o.last_xor]), 0u);
  EXPECT_EQ(b.line(1), ref_line(bits_of(std::vector<V>{v1, v2, v3})));

  // The next line's first key offset.
  ASSERT_EQ(fp<V>::add(b.data(), 111, v1), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 120, v2), 0);
  h = b.line(0);
  EXPECT_EQ(coding_load_u32(&h[o.line_first_key_offset]), 11u);
  int64_t first = 0;
  EXPECT_EQ(fp<V>::first_key(b.data(), &first), 0);
  EXPECT_EQ(first, 111);
}

TYPED_TEST(BlockFp, KeysMustGrowStrictly) {
  using V = TypeParam;
  block_t b;
  EXPECT_EQ(fp<V>::add(b.data(), 0, V(1)), KOVA_ETIME);
  EXPECT_EQ(fp<V>::add(b.data(), -5, V(1)), KOVA_ETIME);
  EXPECT_EQ(b.lines(), 0);  // nothing created for a refused key
  ASSERT_EQ(fp<V>::add(b.data(), 10, V(1)), 0);
  EXPECT_EQ(fp<V>::add(b.data(), 10, V(2)), KOVA_ETIME);
  EXPECT_EQ(fp<V>::add(b.data(), 9, V(2)), KOVA_ETIME);
  ASSERT_EQ(fp<V>::add(b.data(), 11, V(2)), 0);
  ASSERT_EQ(fp<V>::end(b.data()), 0);
  EXPECT_EQ(fp<V>::add(b.data(), 11, V(3)), KOVA_ETIME);
  EXPECT_EQ(read_all<V>(b.data()), std::vector<V>({V(1), V(2)}));
}

TYPED_TEST(BlockFp, RefusesBadArgumentsAndForeignHeaders) {
  using V = TypeParam;
  V v = 1;
  int64_t k = 0;
  uint16_t n = 0;
  EXPECT_EQ(fp<V>::add(nullptr, 1, v), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::rollback(nullptr, &k, &v), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::end(nullptr), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::lines(nullptr, &n), KOVA_EINVAL);
  block_t b;
  EXPECT_EQ(block_compress_float_add_v1(b.data(), 1, 4, 1, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_double_add_v1(b.data(), 1, 5, 1, nullptr), KOVA_EINVAL);
  // Another type id is not this compressor's.
  const float f = 1;
  const double d = 1;
  EXPECT_EQ(block_compress_float_add_v1(b.data(), 1, 5, 1, &f), KOVA_EINVAL);
  EXPECT_EQ(block_compress_double_add_v1(b.data(), 1, 4, 1, &d), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::lines(b.data(), &n), KOVA_EINVAL);  // no lines

  // A block of the other type, and header lines that are damaged.
  block_t other;
  if (sizeof(V) == 4) {
    ASSERT_EQ(fp<double>::add(other.data(), 1, 1.0), 0);
  } else {
    ASSERT_EQ(fp<float>::add(other.data(), 1, 1.0f), 0);
  }
  block_t frozen;
  block_alloc_line(frozen.data(), fp<V>::kHeaderBytes, false, true, nullptr);
  block_t wrong_type;
  ASSERT_EQ(fp<V>::add(wrong_type.data(), 1, V(1)), 0);
  block_get_line(wrong_type.data(), 0, nullptr, nullptr, nullptr)[24] = 3;
  block_t bad_pending;
  ASSERT_EQ(fp<V>::add(bad_pending.data(), 1, V(1)), 0);
  block_get_line(bad_pending.data(), 0, nullptr, nullptr, nullptr)[sizeof(V) == 4 ? 53 : 81] = 2;
  for (block_t* blk : {&other, &frozen, &wrong_type, &bad_pending}) {
    log_capture_t log;
    V vals[4];
    int32_t got = 0;
    EXPECT_EQ(fp<V>::add(blk->data(), 100, V(1)), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::rollback(blk->data(), &k, &v), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::end(blk->data()), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::lines(blk->data(), &n), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::get_line(blk->data(), 1, vals, 4, &got), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::stats(blk->data(), &v, &v, &v, nullptr), KOVA_EPROTO);
    EXPECT_EQ(fp<V>::first_key(blk->data(), &k), KOVA_EPROTO);
    EXPECT_TRUE(log.contains("invalid")) << log.messages().size();
  }
}

TYPED_TEST(BlockFp, RollbackTakesBackOnlyThePendingValue) {
  using V = TypeParam;
  block_t b;
  int64_t k = -1;
  V v = -1;
  EXPECT_EQ(fp<V>::rollback(b.data(), &k, &v), KOVA_EINVAL);  // no lines
  EXPECT_EQ(k, 0);
  ASSERT_EQ(fp<V>::add(b.data(), 1, V(10)), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 2, V(20)), 0);
  const bytes_t line = b.line(1);
  ASSERT_EQ(fp<V>::rollback(b.data(), &k, &v), 0);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(v, V(20));
  {
    log_capture_t log;
    EXPECT_EQ(fp<V>::rollback(b.data(), &k, &v), KOVA_EINVAL);
    EXPECT_TRUE(log.contains("compress v1 block is already rollback can not rollback again"));
    EXPECT_EQ(k, 0);
  }
  // The replacement costs no line write, but it changes the header line in
  // place, so a CRC set before is forgotten rather than left stale.
  ASSERT_EQ(block_crc_set(b.data()), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 2, V(30)), 0);
  EXPECT_EQ(b.line(1), line);
  EXPECT_EQ(static_cast<const block_header_t*>(static_cast<const void*>(b.data()))->block_crc, 0);
  EXPECT_EQ(block_crc_check(b.data()), 0);
  EXPECT_EQ(read_all<V>(b.data()), std::vector<V>({V(10), V(30)}));
  expect_stats<V>(b.data(), {V(10), V(30)});
}

TYPED_TEST(BlockFp, RollbackOfTheOnlyValueRestartsTheSeries) {
  using V = TypeParam;
  block_t b;
  ASSERT_EQ(fp<V>::add(b.data(), 50, V(1)), 0);
  int64_t k = 0;
  V v = 0;
  ASSERT_EQ(fp<V>::rollback(b.data(), &k, &v), 0);
  EXPECT_EQ(k, 50);
  EXPECT_EQ(fp<V>::first_key(b.data(), &k), KOVA_ENODATA);
  uint16_t n = 0;
  ASSERT_EQ(fp<V>::lines(b.data(), &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(fp<V>::end(b.data()), 0);  // nothing to write
  // Count 0 takes the first-value path, with an earlier key allowed.
  ASSERT_EQ(fp<V>::add(b.data(), 30, V(2)), 0);
  ASSERT_EQ(fp<V>::first_key(b.data(), &k), 0);
  EXPECT_EQ(k, 30);
  const bytes_t h = b.line(0);
  EXPECT_EQ(coding_load_u64(&h[8]), 30u);
  if (layout<V>().first_value >= 0) {
    EXPECT_EQ(load_v<V>(&h[layout<V>().first_value]), V(2));
  }
  ASSERT_EQ(fp<V>::add(b.data(), 31, V(3)), 0);
  EXPECT_EQ(read_all<V>(b.data()), std::vector<V>({V(2), V(3)}));
  expect_stats<V>(b.data(), {V(2), V(3)});
}

// What may happen after an add at a given position of a short series.
enum class step_t { rollback_readd, end_line, rollback_end, end_end, end_rollback };

TYPED_TEST(BlockFp, RollbackAndFreezeAtEveryPosition) {
  using V = TypeParam;
  const std::vector<V> base = {V(3.25), V(3.25), V(-1), V(1e-3), V(1e6), V(0.5), V(0.75)};
  for (step_t step : {step_t::rollback_readd, step_t::end_line, step_t::rollback_end,
                      step_t::end_end, step_t::end_rollback}) {
    for (size_t pos = 0; pos < base.size(); ++pos) {
      SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << " pos " << pos);
      block_t b(1024);
      series_t<V> m;
      int64_t key = 1;
      for (size_t i = 0; i < base.size(); ++i) {
        ASSERT_EQ(fp<V>::add(b.data(), key, base[i]), 0);
        m.push(key++, base[i]);
        if (i != pos) continue;
        int64_t k = 0;
        V v = 0;
        const bool roll = step == step_t::rollback_readd || step == step_t::rollback_end;
        if (roll) {
          ASSERT_EQ(fp<V>::rollback(b.data(), &k, &v), 0);
          EXPECT_EQ(k, m.keys.back());
          EXPECT_EQ(v, m.vals.back());
          m.pop();
        }
        if (step == step_t::rollback_readd) {
          ASSERT_EQ(fp<V>::add(b.data(), key, V(-7)), 0);
          m.push(key++, V(-7));
        }
        if (step != step_t::rollback_readd) {
          ASSERT_EQ(fp<V>::end(b.data()), 0);
        }
        if (step == step_t::end_end) {
          ASSERT_EQ(fp<V>::end(b.data()), 0);
        }
        // After an end of line nothing is pending.
        if (step == step_t::end_rollback) {
          EXPECT_EQ(fp<V>::rollback(b.data(), &k, &v), KOVA_EINVAL);
        }
      }
      ASSERT_EQ(bits_of(read_all<V>(b.data())), bits_of(m.vals));
      if (!m.vals.empty()) expect_stats<V>(b.data(), m.vals);
      // Every data line holds values; only the last may be open.
      for (int32_t i = 1; i < b.lines(); ++i) {
        bool is_cmr = false, is_freeze = false;
        EXPECT_FALSE(b.line(i, &is_cmr, &is_freeze).empty());
        if (i + 1 < b.lines()) {
          EXPECT_TRUE(is_freeze);
        }
      }
    }
  }
}

TYPED_TEST(BlockFp, LineCountAndLastLineFirstKeyFollowThePendingValue) {
  using V = TypeParam;
  block_t b;
  uint16_t n = 0;
  int64_t k = -1;
  EXPECT_EQ(fp<V>::first_key(b.data(), &k), KOVA_ENODATA);
  EXPECT_EQ(k, 0);
  V vals[8];
  int32_t got = 0;
  auto line = [&](int32_t i) {
    EXPECT_EQ(fp<V>::get_line(b.data(), i, vals, 8, &got), 0) << "line " << i;
    return std::vector<V>(vals, vals + got);
  };
  struct state_t {
    int64_t key;
    int op;  // 0 add, 1 end of line, 2 rollback
    uint16_t count;
    int64_t first_key;
    std::vector<V> last_line;
  };
  const std::vector<state_t> states = {
      {10, 0, 2, 10, {V(10)}},        {20, 0, 2, 10, {V(10), V(20)}}, {0, 1, 2, 10, {V(10), V(20)}},
      {30, 0, 3, 30, {V(30)}},        {40, 0, 3, 30, {V(30), V(40)}}, {0, 2, 3, 30, {V(30)}},
      {41, 0, 3, 30, {V(30), V(41)}}, {0, 1, 3, 30, {V(30), V(41)}},
  };
  for (const state_t& s : states) {
    SCOPED_TRACE(testing::Message() << "key " << s.key << " op " << s.op);
    if (s.op == 0) {
      ASSERT_EQ(fp<V>::add(b.data(), s.key, V(s.key)), 0);
    }
    if (s.op == 1) {
      ASSERT_EQ(fp<V>::end(b.data()), 0);
    }
    if (s.op == 2) {
      ASSERT_EQ(fp<V>::rollback(b.data(), &k, nullptr), 0);
    }
    ASSERT_EQ(fp<V>::lines(b.data(), &n), 0);
    EXPECT_EQ(n, s.count);
    ASSERT_EQ(fp<V>::first_key(b.data(), &k), 0);
    EXPECT_EQ(k, s.first_key);
    EXPECT_EQ(line(n - 1), s.last_line);
    EXPECT_EQ(fp<V>::get_line(b.data(), n, vals, 8, &got), KOVA_EINVAL);
  }
}

TYPED_TEST(BlockFp, StatisticsFoldThePendingValueIn) {
  using V = TypeParam;
  block_t b;
  V mx = 0;
  EXPECT_EQ(fp<V>::stats(b.data(), &mx, nullptr, nullptr, nullptr), KOVA_EINVAL);
  ASSERT_EQ(fp<V>::add(b.data(), 1, V(1.5)), 0);
  expect_stats<V>(b.data(), {V(1.5)});
  ASSERT_EQ(fp<V>::add(b.data(), 2, V(-2.25)), 0);
  ASSERT_EQ(fp<V>::add(b.data(), 3, V(4)), 0);
  expect_stats<V>(b.data(), {V(1.5), V(-2.25), V(4)});
  int64_t k = 0;
  ASSERT_EQ(fp<V>::rollback(b.data(), &k, nullptr), 0);
  expect_stats<V>(b.data(), {V(1.5), V(-2.25)});
  ASSERT_EQ(fp<V>::rollback(b.data(), &k, nullptr), KOVA_EINVAL);
  ASSERT_EQ(fp<V>::end(b.data()), 0);
  expect_stats<V>(b.data(), {V(1.5), V(-2.25)});

  // Maximum and minimum compare exactly, however close the values lie.
  block_t c;
  const V one = 1;
  const V up = std::nextafter(one, V(2)), down = std::nextafter(one, V(0));
  int64_t key = 1;
  for (V v : {one, up, down, one}) ASSERT_EQ(fp<V>::add(c.data(), key++, v), 0);
  V mn = 0;
  ASSERT_EQ(fp<V>::stats(c.data(), &mx, &mn, nullptr, nullptr), 0);
  EXPECT_EQ(mx, up);
  EXPECT_EQ(mn, down);

  block_t empty;
  ASSERT_EQ(fp<V>::add(empty.data(), 1, V(1)), 0);
  ASSERT_EQ(fp<V>::rollback(empty.data(), &k, nullptr), 0);
  log_capture_t log;
  EXPECT_EQ(fp<V>::stats(empty.data(), &mx, nullptr, nullptr, nullptr), KOVA_ENODATA);
  EXPECT_TRUE(log.contains("no data in block"));
}

TYPED_TEST(BlockFp, EndOfLineArguments) {
  using V = TypeParam;
  block_t b;
  EXPECT_EQ(fp<V>::end(b.data()), 0);  // empty block
  ASSERT_EQ(fp<V>::add(b.data(), 1, V(1)), 0);
  {
    log_capture_t log;
    EXPECT_EQ(fp<V>::end(b.data(), false), KOVA_ENOSYS);
    EXPECT_TRUE(log.contains("[compr_last_line:FALSE] not support!!!"));
  }
  block_set_full(b.data(), true);
  EXPECT_EQ(fp<V>::end(b.data()), KOVA_ENODATA);
  EXPECT_EQ(fp<V>::add(b.data(), 2, V(2)), KOVA_ENODATA);
  // The pending value is still there for readers.
  EXPECT_EQ(read_all<V>(b.data()), std::vector<V>({V(1)}));
}

TYPED_TEST(BlockFp, SpecialValuesRoundTripBitForBit) {
  using V = TypeParam;
  using B = typename fp<V>::bits_t;
  const std::vector<B> specials = special_bits(static_cast<B*>(nullptr));
  block_t b(8192);
  std::vector<B> want;
  int64_t key = 1;
  // Each special value after each other one, and each as a line's first.
  for (B first : specials) {
    for (B v : specials) {
      ASSERT_EQ(fp<V>::add(b.data(), key++, from_bits<V>(v)), 0);
      want.push_back(v);
    }
    ASSERT_EQ(fp<V>::add(b.data(), key++, from_bits<V>(first)), 0);
    want.push_back(first);
    ASSERT_EQ(fp<V>::end(b.data()), 0);
  }
  ASSERT_EQ(fp<V>::add(b.data(), key++, from_bits<V>(specials[0])), 0);  // left pending
  want.push_back(specials[0]);
  EXPECT_EQ(bits_of(read_all<V>(b.data())), want);
  int64_t k = 0;
  V v = 0;
  ASSERT_EQ(fp<V>::rollback(b.data(), &k, &v), 0);
  EXPECT_EQ(bits_of(v), specials[0]);
}

// A value of a 2-decimal random walk, now and then a special value or a
// repeat.
template <typename V>
V next_value(std::mt19937_64* rng, int64_t* cents, V prev) {
  using B = typename fp<V>::bits_t;
  const uint64_t r = (*rng)() % 100;
  if (r < 3) {
    const std::vector<B> s = special_bits(static_cast<B*>(nullptr));
    return from_bits<V>(s[(*rng)() % s.size()]);
  }
  if (r < 15) return prev;
  *cents += static_cast<int64_t>((*rng)() % 201) - 100;
  return static_cast<V>(static_cast<double>(*cents) / 100.0);
}

// Long series with random rollbacks and ends of line, until the block is
// full, in blocks from 1 KiB to 63 KiB (line data capped at 16382).
TYPED_TEST(BlockFp, LongSeriesRoundTripUntilTheBlockIsFull) {
  using V = TypeParam;
  for (int32_t size : {1024, 4096, 16384, 32768, 64512}) {
    SCOPED_TRACE(size);
    std::mt19937_64 rng(static_cast<uint64_t>(size));
    block_t b(size);
    series_t<V> m;
    int64_t key = 1'600'000'000'000, cents = 2000;
    V v = 20;
    bool pending = false;
    for (;;) {
      const uint64_t r = rng() % 1000;
      if (r < 30 && pending) {
        int64_t k = 0;
        V got = 0;
        ASSERT_EQ(fp<V>::rollback(b.data(), &k, &got), 0);
        ASSERT_EQ(k, m.keys.back());
        ASSERT_EQ(bits_of(got), bits_of(m.vals.back()));
        m.pop();
        pending = false;
        continue;
      }
      if (r < 40) {
        ASSERT_EQ(fp<V>::end(b.data()), 0);
        pending = false;
        continue;
      }
      key += 1 + static_cast<int64_t>(rng() % 2000);
      v = next_value<V>(&rng, &cents, v);
      const int rc = fp<V>::add(b.data(), key, v);
      if (rc == KOVA_ENODATA) break;
      ASSERT_EQ(rc, 0);
      m.push(key, v);
      pending = true;
    }
    EXPECT_GT(m.vals.size(), static_cast<size_t>(size >= 16384 ? 1500 : 50));
    // Closing: end of line, full, CRC.
    // Every accepted value has room in a line, even one added after a freeze.
    ASSERT_EQ(fp<V>::end(b.data()), 0);
    block_set_full(b.data(), true);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    ASSERT_EQ(block_check(b.data(), size), 0);
    EXPECT_EQ(block_crc_check(b.data()), 0);
    EXPECT_EQ(bits_of(read_all<V>(b.data())), bits_of(m.vals));
    EXPECT_EQ(fp<V>::add(b.data(), key + 1, v), KOVA_ENODATA);
    int32_t frozen = 0;
    for (int32_t i = 1; i < b.lines(); ++i) {
      bool is_cmr = false, is_freeze = false;
      EXPECT_FALSE(b.line(i, &is_cmr, &is_freeze).empty());
      frozen += is_freeze;
    }
    EXPECT_GT(frozen, size >= 16384 ? 5 : 0);
    int64_t first = 0;
    ASSERT_EQ(fp<V>::first_key(b.data(), &first), 0);
    EXPECT_LE(first, m.keys.back());
  }
}

// An add keeps room for its own flush: after the inner add runs out of room,
// end of line still writes the pending value.
TYPED_TEST(BlockFp, InnerAddKeepsRoomForTheFlush) {
  using V = TypeParam;
  using B = typename fp<V>::bits_t;
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::mt19937_64 rng(kind);
    block_t b(1024);
    std::vector<V> want;
    for (int64_t key = 1;; ++key) {
      // Equal values (1-byte entries), random bit patterns (the longest), a mix.
      const B bits = kind == 0   ? B(0x40) << (sizeof(B) * 8 - 8)
                     : kind == 1 ? static_cast<B>(rng())
                                 : static_cast<B>(rng() & (rng() % 2 ? B(0xFF) : ~B(0)));
      const V v = from_bits<V>(bits);
      const int rc = fp<V>::add_inner(b.data(), key, v);
      if (rc == KOVA_ENODATA) break;
      ASSERT_EQ(rc, 0);
      want.push_back(v);
    }
    ASSERT_EQ(fp<V>::end(b.data()), 0);
    EXPECT_EQ(bits_of(read_all<V>(b.data())), bits_of(want));
    EXPECT_EQ(block_check(b.data(), 1024), 0);
  }
}

// line_first_key_offset holds 32 bits: a value whose key lies further from
// the first key cannot start a line, and that is found before a line starts.
TYPED_TEST(BlockFp, KeySpanBeyondTheOffsetFieldIsRefusedBeforeALineStarts) {
  using V = TypeParam;
  block_t b;
  ASSERT_EQ(fp<V>::add(b.data(), 1, V(1)), 0);
  ASSERT_EQ(fp<V>::end(b.data()), 0);
  const int64_t edge = 1 + int64_t{0xFFFFFFFF};
  ASSERT_EQ(fp<V>::add(b.data(), edge, V(2)), 0);
  ASSERT_EQ(fp<V>::add(b.data(), edge + 1, V(3)), 0);  // V(2) starts line 2 at the edge
  int64_t k = 0;
  ASSERT_EQ(fp<V>::first_key(b.data(), &k), 0);
  EXPECT_EQ(k, edge);
  ASSERT_EQ(fp<V>::end(b.data()), 0);
  // After the end of line V(4) would have to start a line beyond the span:
  // it is refused at once, so the block can still be closed.
  const int32_t lines = b.lines();
  EXPECT_EQ(fp<V>::add(b.data(), edge + 2, V(4)), KOVA_ENODATA);
  EXPECT_EQ(b.lines(), lines);  // no line was started
  EXPECT_EQ(fp<V>::end(b.data()), 0);
  EXPECT_EQ(b.lines(), lines);
  EXPECT_EQ(block_check(b.data(), 4096), 0);
  EXPECT_EQ(read_all<V>(b.data()), std::vector<V>({V(1), V(2), V(3)}));
  ASSERT_EQ(fp<V>::first_key(b.data(), &k), 0);
  EXPECT_EQ(k, edge);
}

// ---- Batched add ----

// How a batch case starts and what it adds.
struct batch_case_t {
  const char* name;
  int32_t block_bytes;
  size_t count;
  int prefix;         // 0 none; 1 three values then a rollback; 2 three values then end of line
  size_t bad_at;      // a key that does not grow at this index (SIZE_MAX: none)
  bool decimal;       // random 2-decimal walk (long entries) instead of halves
  bool random_steps;  // key steps 1..5000 instead of 1000
};

template <typename V>
void batch_series(const batch_case_t& c, std::mt19937_64* rng, std::vector<int64_t>* keys,
                  std::vector<V>* vals) {
  int64_t key = 1'600'000'000'000, cents = 2000;
  V v = 20;
  for (size_t i = 0; i < c.count; ++i) {
    key += c.random_steps ? 1 + static_cast<int64_t>((*rng)() % 5000) : 1000;
    v = c.decimal ? next_value<V>(rng, &cents, v) : V(20) + V(0.5) * static_cast<V>(i % 7);
    keys->push_back(i == c.bad_at ? keys->back() : key);
    vals->push_back(v);
  }
}

template <typename V>
void batch_prefix(void* block, int prefix) {
  if (prefix == 0) return;
  // Keys just below the series' (line_first_key_offset holds 32 bits).
  for (int64_t k = 1; k <= 3; ++k) ASSERT_EQ(fp<V>::add(block, 1'599'999'990'000 + k, V(k)), 0);
  int64_t key = 0;
  V v = 0;
  ASSERT_EQ(prefix == 1 ? fp<V>::rollback(block, &key, &v) : fp<V>::end(block), 0);
}

// The offset of the first byte in which two blocks differ, -1 for none.
long first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// The batched add leaves the very bytes that one single add per value leaves,
// and stops where the single adds first fail with their result; a rollback
// afterwards takes back the same value from both.
TYPED_TEST(BlockFp, AddManyMatchesSingleAddsByteForByte) {
  using V = TypeParam;
  const size_t none = SIZE_MAX;
  const batch_case_t cases[] = {
      {"regular", 4096, 300, 0, none, false, false},
      {"random steps and decimals", 4096, 300, 0, none, true, true},
      {"non-growing key", 4096, 200, 0, 77, true, true},
      {"non-growing second key", 4096, 200, 0, 1, false, false},
      {"fills a small block", 1024, 5000, 0, none, true, true},
      {"fills a 16 KiB block", 16384, 20000, 0, none, true, false},
      {"fills a 63 KiB block", 64512, 40000, 0, none, true, true},
      {"after a rollback", 4096, 300, 1, none, true, false},
      {"after an end of line", 4096, 300, 2, none, false, true},
  };
  for (const batch_case_t& c : cases) {
    for (int chunking = 0; chunking < 2; ++chunking) {
      SCOPED_TRACE(std::string(c.name) + (chunking ? ", random chunks" : ", one call"));
      std::mt19937_64 rng(c.count + c.block_bytes);
      std::vector<int64_t> keys;
      std::vector<V> vals;
      batch_series(c, &rng, &keys, &vals);
      block_t one(c.block_bytes), many(c.block_bytes);
      batch_prefix<V>(one.data(), c.prefix);
      batch_prefix<V>(many.data(), c.prefix);
      int r_one = 0;
      size_t at_one = 0;
      for (; at_one < keys.size(); ++at_one) {
        r_one = fp<V>::add(one.data(), keys[at_one], vals[at_one]);
        if (r_one != 0) break;
      }
      int32_t at_many = 0;
      const int r_many = add_in_batches(
          static_cast<int32_t>(keys.size()), rng, 1, chunking ? 64 : 0,
          [&](int32_t first, int32_t len, int32_t* got) {
            return fp<V>::add_many(many.data(), &keys[first], &vals[first], len, got);
          },
          &at_many);
      EXPECT_EQ(r_many, r_one);
      EXPECT_EQ(static_cast<size_t>(at_many), at_one);
      // Each case reaches the stop it was made for.
      EXPECT_EQ(r_one, c.bad_at != none ? KOVA_ETIME : c.count >= 5000 ? KOVA_ENODATA : 0);
      const size_t bytes = static_cast<size_t>(c.block_bytes);
      ASSERT_EQ(first_difference(one.data(), many.data(), bytes), -1);
      int64_t k1 = 0, k2 = 0;
      V v1 = 0, v2 = 0;
      EXPECT_EQ(fp<V>::rollback(one.data(), &k1, &v1), fp<V>::rollback(many.data(), &k2, &v2));
      EXPECT_EQ(k1, k2);
      EXPECT_EQ(bits_of(v1), bits_of(v2));
      EXPECT_EQ(first_difference(one.data(), many.data(), bytes), -1);
    }
  }
}

TYPED_TEST(BlockFp, AddManyArguments) {
  using V = TypeParam;
  block_t b;
  const int64_t keys[] = {1, 2};
  const V vals[] = {1, 2};
  int32_t added = -1;
  EXPECT_EQ(fp<V>::add_many(nullptr, keys, vals, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(fp<V>::add_many(b.data(), nullptr, vals, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::add_many(b.data(), keys, nullptr, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::add_many(b.data(), keys, vals, 2, nullptr), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::add_many(b.data(), keys, vals, -1, &added), KOVA_EINVAL);
  EXPECT_EQ(b.lines(), 0);
  EXPECT_EQ(fp<V>::add_many(b.data(), keys, vals, 0, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(b.lines(), 0);
  // A full block refuses the first value, as the single add does.
  block_set_full(b.data(), true);
  EXPECT_EQ(fp<V>::add_many(b.data(), keys, vals, 2, &added), KOVA_ENODATA);
  EXPECT_EQ(added, 0);
}

}  // namespace
