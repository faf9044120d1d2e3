#include "gux/gux_block_compr_bool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux_block_batch.h"
#include "gux_block_hand.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;
constexpr uint32_t kTag = 0xA1B2C3D4u;

// A formatted block of `n` bytes, 8-byte aligned.
class block_t {
 public:
  explicit block_t(int32_t n = 1024) : m_words(n / 8, 0) { EXPECT_EQ(block_init(data(), n), 0); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t size() const { return static_cast<int32_t>(m_words.size() * 8); }
  bytes_t line(int32_t index, bool* is_cmr = nullptr, bool* is_freeze = nullptr) {
    int32_t len = 0;
    const uint8_t* p = block_get_line(data(), index, &len, is_cmr, is_freeze);
    return p ? bytes_t(p, p + len) : bytes_t{};
  }
  bytes_t bytes() { return bytes_t(data(), data() + size()); }

 private:
  std::vector<uint64_t> m_words;
};

int add(void* block, int64_t key, bool value) {
  const uint8_t v = value ? 1 : 0;
  return block_compress_bool_add(block, kTag, kBlockBoolDataType, key, &v);
}

// A little-endian field of the header line, read byte by byte.
uint64_t field(const bytes_t& h, size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | h[off + i];
  return v;
}

struct header_t {
  uint32_t val_count;
  int64_t first_key, last_key, prev_key;
  uint32_t prev_bits_bytes;
  uint8_t prev_last_bits, no_rollback;
};

header_t header_of(block_t& b) {
  const bytes_t h = b.line(0);
  EXPECT_EQ(h.size(), 39u);
  if (h.size() != 39) return {};
  EXPECT_EQ(field(h, 0, 4), kTag);
  EXPECT_EQ(h[24], 1);
  return {static_cast<uint32_t>(field(h, 4, 4)),
          static_cast<int64_t>(field(h, 8, 8)),
          static_cast<int64_t>(field(h, 16, 8)),
          static_cast<int64_t>(field(h, 25, 8)),
          static_cast<uint32_t>(field(h, 33, 4)),
          h[37],
          h[38]};
}

// Every value of every data line, read the way a reader does.
std::vector<uint8_t> read_all(void* block) {
  std::vector<uint8_t> out;
  for (int32_t i = 1; i < block_line_count(block); ++i) {
    uint8_t buf[16384];
    int64_t n = 0, count = 0;
    EXPECT_EQ(block_compress_bool_get_line(block, i, buf, sizeof buf, &n), 0) << "line " << i;
    EXPECT_EQ(block_compress_bool_get_line_value_count(buf, n, &count), 0);
    for (int64_t j = 0; j < count; ++j) {
      uint8_t v = 9;
      EXPECT_EQ(block_compress_bool_get_line_value(buf, n, static_cast<uint32_t>(j), &v), 0);
      out.push_back(v);
    }
  }
  return out;
}

// Line bytes of the documented layout: byte 0 the used bits of the last
// byte, then the bits most significant first.
bytes_t encode_line(const std::vector<uint8_t>& bits) {
  bytes_t l(1 + (bits.size() + 7) / 8, 0);
  l[0] = static_cast<uint8_t>(bits.size() % 8 == 0 ? 8 : bits.size() % 8);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) l[1 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return l;
}

TEST(BlockBool, ExampleLineAndHeader) {
  block_t b;
  ASSERT_EQ(add(b.data(), 1000, true), 0);
  ASSERT_EQ(add(b.data(), 1001, false), 0);
  ASSERT_EQ(add(b.data(), 1002, true), 0);
  EXPECT_EQ(block_line_count(b.data()), 2);
  EXPECT_EQ(b.line(1), (bytes_t{0x03, 0xA0}));
  const header_t h = header_of(b);
  EXPECT_EQ(h.val_count, 3u);
  EXPECT_EQ(h.first_key, 1000);
  EXPECT_EQ(h.last_key, 1002);
  EXPECT_EQ(h.prev_key, 1001);
  EXPECT_EQ(h.prev_bits_bytes, 1u);
  EXPECT_EQ(h.prev_last_bits, 2);
  EXPECT_EQ(h.no_rollback, 0);
  uint32_t count = 0;
  EXPECT_EQ(block_compress_bool_statistics(b.data(), &count), 0);
  EXPECT_EQ(count, 3u);

  block_t nine;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(add(nine.data(), 1 + i, true), 0);
  EXPECT_EQ(nine.line(1), (bytes_t{0x01, 0xFF, 0x80}));
  EXPECT_EQ(header_of(nine).prev_bits_bytes, 1u);
  EXPECT_EQ(header_of(nine).prev_last_bits, 8);
}

TEST(BlockBoolLine, ValuesAndDamagedBytes) {
  const bytes_t line = {0x03, 0xA0};
  int64_t count = 0;
  ASSERT_EQ(block_compress_bool_get_line_value_count(line.data(), 2, &count), 0);
  EXPECT_EQ(count, 3);
  const uint8_t want[] = {1, 0, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t v = 9;
    EXPECT_EQ(block_compress_bool_get_line_value(line.data(), 2, i, &v), 0);
    EXPECT_EQ(v, want[i]);
  }
  uint8_t v = 0;
  EXPECT_EQ(block_compress_bool_get_line_value(line.data(), 2, 3, &v), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_get_line_value(line.data(), 2, 0, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_get_line_value_count(nullptr, 2, &count), KOVA_EINVAL);

  struct damaged_t {
    bytes_t bytes;
    int want;
  };
  const damaged_t cases[] = {
      {{0x08}, KOVA_EMSGSIZE},      // no bit byte
      {{0x00, 0xFF}, KOVA_EPROTO},  // byte 0 is 0 beside a bit byte
      {{0x09, 0xFF}, KOVA_EPROTO},  // more than 8 bits in a byte
      {{0xFF, 0xFF, 0xFF}, KOVA_EPROTO},
  };
  for (const damaged_t& c : cases) {
    const int64_t n = static_cast<int64_t>(c.bytes.size());
    EXPECT_EQ(block_compress_bool_get_line_value_count(c.bytes.data(), n, &count), c.want);
    EXPECT_EQ(block_compress_bool_get_line_value(c.bytes.data(), n, 0, &v), c.want);
  }
}

TEST(BlockBool, RollbackTakesBackTheNewestBitOnce) {
  block_t b;
  for (int64_t k = 1000; k <= 1002; ++k) ASSERT_EQ(add(b.data(), k, k != 1001), 0);
  int64_t key = 0;
  uint8_t value = 0;
  ASSERT_EQ(block_compress_bool_rollback(b.data(), &key, &value), 0);
  EXPECT_EQ(key, 1002);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(b.line(1), (bytes_t{0x02, 0x80}));
  header_t h = header_of(b);
  EXPECT_EQ(h.last_key, 1001);
  EXPECT_EQ(h.val_count, 2u);
  EXPECT_EQ(h.no_rollback, 1);
  // Only the newest value, once.
  EXPECT_EQ(block_compress_bool_rollback(b.data(), &key, &value), KOVA_EINVAL);
  EXPECT_EQ(key, 0);
  // The key of the value taken back is free again.
  ASSERT_EQ(add(b.data(), 1002, false), 0);
  EXPECT_EQ(read_all(b.data()), (std::vector<uint8_t>{1, 0, 0}));
  // End of line closes the value for good.
  ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), false), 0);
  EXPECT_EQ(block_compress_bool_rollback(b.data(), &key, &value), KOVA_EINVAL);
}

TEST(BlockBool, RollbackOfTheOnlyValueLeavesTheHeaderAlone) {
  block_t b;
  ASSERT_EQ(add(b.data(), 77, true), 0);
  int64_t key = 0;
  uint8_t value = 0;
  ASSERT_EQ(block_compress_bool_rollback(b.data(), &key, &value), 0);
  EXPECT_EQ(key, 77);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(block_line_count(b.data()), 1);
  const header_t h = header_of(b);
  EXPECT_EQ(h.val_count, 0u);
  EXPECT_EQ(h.first_key, 0);
  EXPECT_EQ(h.last_key, 0);
  EXPECT_EQ(h.no_rollback, 1);
  EXPECT_EQ(block_compress_bool_rollback(b.data(), nullptr, nullptr), KOVA_EINVAL);
  // The block starts over.
  ASSERT_EQ(add(b.data(), 5, false), 0);
  EXPECT_EQ(header_of(b).first_key, 5);
  EXPECT_EQ(read_all(b.data()), (std::vector<uint8_t>{0}));
}

TEST(BlockBool, ValueAfterAFrozenLineStartsALineThatRollsBackAlone) {
  block_t b;
  for (int64_t k = 1; k <= 10; ++k) ASSERT_EQ(add(b.data(), k, k % 3 == 0), 0);
  ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), true), 0);
  const bytes_t frozen = b.line(1);
  ASSERT_EQ(add(b.data(), 20, true), 0);
  EXPECT_EQ(block_line_count(b.data()), 3);
  EXPECT_EQ(b.line(2), (bytes_t{0x01, 0x80}));
  int64_t key = 0;
  ASSERT_EQ(block_compress_bool_rollback(b.data(), &key, nullptr), 0);
  EXPECT_EQ(key, 20);
  EXPECT_EQ(block_line_count(b.data()), 2);
  bool is_cmr = true, is_freeze = false;
  EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), frozen);
  EXPECT_TRUE(is_freeze);
  EXPECT_EQ(header_of(b).last_key, 10);
  EXPECT_EQ(header_of(b).val_count, 10u);
}

TEST(BlockBool, KeyThatDoesNotGrowChangesNothing) {
  block_t b;
  const uint8_t v = 1;
  EXPECT_EQ(block_compress_bool_add(b.data(), kTag, 1, 0, &v), KOVA_ETIME);
  EXPECT_EQ(block_compress_bool_add(b.data(), kTag, 1, -5, &v), KOVA_ETIME);
  EXPECT_EQ(block_line_count(b.data()), 0);
  ASSERT_EQ(add(b.data(), 50, true), 0);
  const bytes_t before = b.bytes();
  EXPECT_EQ(add(b.data(), 50, false), KOVA_ETIME);
  EXPECT_EQ(add(b.data(), 49, false), KOVA_ETIME);
  EXPECT_EQ(b.bytes(), before);
}

TEST(BlockBool, BadArgumentsAndForeignHeadersRefused) {
  block_t b;
  const uint8_t v = 1;
  EXPECT_EQ(block_compress_bool_add(nullptr, kTag, 1, 1, &v), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add(b.data(), kTag, 1, 1, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add(b.data(), kTag, 7, 1, &v), KOVA_EINVAL);
  uint32_t count = 5;
  EXPECT_EQ(block_compress_bool_statistics(b.data(), &count), KOVA_EINVAL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(block_compress_bool_end_of_last_line(b.data(), true), KOVA_ENODATA);
  ASSERT_EQ(add(b.data(), 1, true), 0);
  uint8_t buf[64];
  int64_t n = 0;
  EXPECT_EQ(block_compress_bool_get_line(b.data(), 0, buf, sizeof buf, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_get_line(b.data(), 2, buf, sizeof buf, &n), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_get_line(b.data(), 1, nullptr, sizeof buf, &n), KOVA_EINVAL);

  // Header lines of another length, another type or with a flag.
  struct foreign_t {
    size_t bytes;
    uint8_t datatype;
    bool freeze;
  };
  const foreign_t cases[] = {{40, 1, false}, {39, 7, false}, {39, 1, true}, {38, 1, false}};
  for (const foreign_t& c : cases) {
    hand_bytes_t h(c.bytes, 0);
    h[24] = c.datatype;
    hand_put_le(&h, 4, 1, 4);
    hand_block_t f(1024, {{h, false, c.freeze}, {{0x01, 0x80}}});
    EXPECT_EQ(block_compress_bool_add(f.data(), kTag, 1, 9, &v), KOVA_EPROTO);
    EXPECT_EQ(block_compress_bool_end_of_last_line(f.data(), true), KOVA_EPROTO);
    EXPECT_EQ(block_compress_bool_rollback(f.data(), nullptr, nullptr), KOVA_EPROTO);
    EXPECT_EQ(block_compress_bool_statistics(f.data(), &count), KOVA_EPROTO);
    EXPECT_EQ(block_compress_bool_get_line(f.data(), 1, buf, sizeof buf, &n), KOVA_EPROTO);
  }
}

// Adds values until the block refuses one; returns what went in.
std::vector<uint8_t> fill(void* block, const std::function<bool(int)>& bit, int64_t* key) {
  std::vector<uint8_t> in;
  for (int i = 0;; ++i) {
    const bool v = bit(i);
    const int r = add(block, *key, v);
    if (r == KOVA_ENODATA) break;
    EXPECT_EQ(r, 0);
    if (r != 0) break;
    in.push_back(v ? 1 : 0);
    *key += 1 + i % 7;
  }
  return in;
}

TEST(BlockBool, LongSeriesRoundTripUntilTheBlockIsFull) {
  std::mt19937 rng(11);
  struct series_t {
    const char* name;
    int32_t block_bytes;
    std::function<bool(int)> bit;
  };
  const series_t cases[] = {
      {"random bits, 1 KiB", 1024, [&rng](int) { return (rng() & 1) != 0; }},
      {"long runs, 4 KiB", 4096, [](int i) { return (i / 300) % 2 == 0; }},
      {"mostly false, 32 KiB", 32768, [&rng](int) { return rng() % 50 == 0; }},
  };
  for (const series_t& c : cases) {
    SCOPED_TRACE(c.name);
    block_t b(c.block_bytes);
    int64_t key = 1;
    const std::vector<uint8_t> in = fill(b.data(), c.bit, &key);
    ASSERT_GT(in.size(), 100u);
    // A full block is refused; an extra value left no empty line behind.
    const int32_t lines = block_line_count(b.data());
    EXPECT_EQ(block_check(b.data(), c.block_bytes), 0);
    ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), true), 0);
    block_set_full(b.data(), true);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    EXPECT_EQ(add(b.data(), key, true), KOVA_ENODATA);
    EXPECT_EQ(block_line_count(b.data()), lines);
    EXPECT_EQ(block_check(b.data(), c.block_bytes), 0);
    EXPECT_EQ(block_crc_check(b.data()), 0);
    EXPECT_EQ(read_all(b.data()), in);
    uint32_t count = 0;
    EXPECT_EQ(block_compress_bool_statistics(b.data(), &count), 0);
    EXPECT_EQ(count, in.size());
    bool any_cmr = false;
    for (int32_t i = 1; i < lines; ++i) {
      bool is_cmr = false, is_freeze = false;
      EXPECT_GE(b.line(i, &is_cmr, &is_freeze).size(), 2u);
      EXPECT_TRUE(is_freeze) << "line " << i;
      any_cmr = any_cmr || is_cmr;
    }
    // Random bits stay raw; runs shrink under Snappy.
    EXPECT_EQ(any_cmr, c.block_bytes != 1024);
    // Readers copy frozen lines while the block is shared: freezing never
    // moves data past the 16382 limit, even in blocks above 16 KiB.
    int32_t len = 0;
    const uint8_t* last = block_get_line(b.data(), lines - 1, &len, nullptr, nullptr);
    EXPECT_LE(last + len - b.data(), kBlockMaxLineEnd);
  }
}

// Rollback and freeze at every position of a short series: the block always
// reads back the series with the rolled-back value replaced.
TEST(BlockBool, RollbackAndFreezeAtEveryPosition) {
  std::vector<uint8_t> series;
  for (int i = 0; i < 21; ++i) series.push_back(static_cast<uint8_t>((i * 7 + i / 3) % 3 == 0));
  for (size_t p = 0; p < series.size(); ++p) {
    for (int freeze = 0; freeze < 3; ++freeze) {
      SCOPED_TRACE(testing::Message() << "position " << p << " freeze " << freeze);
      block_t b;
      for (size_t i = 0; i < series.size(); ++i) {
        ASSERT_EQ(add(b.data(), 100 + static_cast<int64_t>(i), series[i] != 0), 0);
        if (i != p) continue;
        int64_t key = 0;
        uint8_t value = 9;
        ASSERT_EQ(block_compress_bool_rollback(b.data(), &key, &value), 0);
        EXPECT_EQ(key, 100 + static_cast<int64_t>(i));
        EXPECT_EQ(value, series[i]);
        EXPECT_EQ(header_of(b).val_count, i);
        if (freeze > 0) {
          ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), freeze == 2), 0);
        }
        ASSERT_EQ(add(b.data(), 100 + static_cast<int64_t>(i), series[i] == 0), 0);
      }
      std::vector<uint8_t> want = series;
      want[p] = !want[p];
      EXPECT_EQ(read_all(b.data()), want);
      EXPECT_EQ(header_of(b).first_key, 100);
      EXPECT_EQ(header_of(b).last_key, 100 + static_cast<int64_t>(series.size()) - 1);
    }
  }
}

// A block written from the documented layout alone: a header line, a line
// frozen with Snappy, a raw frozen line and an open last line.
TEST(BlockBool, ReadsABlockBuiltFromTheLayout) {
  std::vector<uint8_t> runs(1600, 1), mixed, open = {1, 0, 0, 1, 1};
  for (int i = 0; i < 37; ++i) mixed.push_back(static_cast<uint8_t>((i * 5) % 7 < 3));
  const hand_bytes_t cmr = hand_snappy(encode_line(runs));
  ASSERT_LT(cmr.size(), encode_line(runs).size());
  const uint64_t total = runs.size() + mixed.size() + open.size();
  hand_bytes_t h(39, 0);
  hand_put_le(&h, 0, kTag, 4);
  hand_put_le(&h, 4, total, 4);
  hand_put_le(&h, 8, 1000, 8);
  hand_put_le(&h, 16, 1000 + total - 1, 8);
  h[24] = 1;
  hand_put_le(&h, 25, 1000 + total - 2, 8);
  hand_put_le(&h, 33, 1, 4);  // 4 bits in one byte before the newest
  h[37] = 4;
  hand_block_t hb(2048,
                  {{h}, {cmr, true, true}, {encode_line(mixed), false, true}, {encode_line(open)}});
  ASSERT_EQ(block_check(hb.data(), hb.size()), 0);
  std::vector<uint8_t> want = runs;
  want.insert(want.end(), mixed.begin(), mixed.end());
  want.insert(want.end(), open.begin(), open.end());
  EXPECT_EQ(read_all(hb.data()), want);

  // The writer continues the hand-made open line and takes its newest bit
  // back from the header's record.
  int64_t key = 0;
  uint8_t value = 0;
  ASSERT_EQ(block_compress_bool_rollback(hb.data(), &key, &value), 0);
  EXPECT_EQ(key, static_cast<int64_t>(1000 + total - 1));
  EXPECT_EQ(value, 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(add(hb.data(), key + i, i != 1), 0);
  want.pop_back();
  want.insert(want.end(), {1, 0, 1, 1});
  EXPECT_EQ(read_all(hb.data()), want);
  int32_t len = 0;
  const uint8_t* line = block_get_line(hb.data(), 3, &len, nullptr, nullptr);
  EXPECT_EQ(bytes_t(line, line + len), (bytes_t{0x08, 0x9B}));
}

TEST(BlockBool, GetLineBufferTooSmallGetsTheSizeItNeeds) {
  block_t b(4096);
  int64_t key = 1;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(add(b.data(), key++, i % 2 == 0), 0);
  ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), true), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(add(b.data(), key++, true), 0);
  bool is_cmr = false;
  b.line(1, &is_cmr, nullptr);
  ASSERT_TRUE(is_cmr);
  const int64_t sizes[] = {251, 4};  // the compressed line, then the open one
  for (int32_t index = 1; index <= 2; ++index) {
    const int64_t need = sizes[index - 1];
    std::vector<uint8_t> buf(need);
    int64_t n = 0;
    EXPECT_EQ(block_compress_bool_get_line(b.data(), index, buf.data(), need - 1, &n),
              KOVA_EMSGSIZE);
    EXPECT_EQ(n, need);
    EXPECT_EQ(block_compress_bool_get_line(b.data(), index, buf.data(), need, &n), 0);
    EXPECT_EQ(n, need);
  }
}

// Damaged data lines: the readers refuse them, the writer refuses to extend
// or cut them, and nothing is read or written outside the block.
TEST(BlockBool, DamagedLinesRefused) {
  hand_bytes_t h(39, 0);
  hand_put_le(&h, 0, kTag, 4);
  hand_put_le(&h, 4, 9, 4);
  hand_put_le(&h, 8, 1, 8);
  hand_put_le(&h, 16, 9, 8);
  h[24] = 1;
  hand_put_le(&h, 25, 8, 8);
  hand_put_le(&h, 33, 1, 4);
  h[37] = 8;
  uint8_t buf[64];
  int64_t n = 0;
  const uint8_t v = 1;
  struct damaged_t {
    const char* name;
    hand_line_t line;
    int get_line, add, rollback;
  };
  hand_bytes_t big_claim = {0xFF, 0xFF, 0x03, 0x00};  // claims 65535 bytes
  const damaged_t cases[] = {
      {"byte 0 above 8", {{0x09, 0xFF, 0x80}}, KOVA_EPROTO, KOVA_EFAULT, KOVA_EFAULT},
      {"byte 0 zero beside bits", {{0x00, 0xFF}}, KOVA_EPROTO, KOVA_EFAULT, KOVA_EFAULT},
      {"header record of another state", {{0x03, 0xFF, 0x80}}, 0, 0, KOVA_EFAULT},
      {"snappy claim beyond a line", {big_claim, true, true}, KOVA_EPROTO, 0, KOVA_EFAULT},
      {"frozen one-byte line", {{0x08}, false, true}, KOVA_EPROTO, 0, KOVA_EFAULT},
  };
  for (const damaged_t& c : cases) {
    SCOPED_TRACE(c.name);
    hand_block_t hb(1024, {{h}, c.line});
    ASSERT_EQ(block_check(hb.data(), hb.size()), 0);
    EXPECT_EQ(block_compress_bool_get_line(hb.data(), 1, buf, sizeof buf, &n), c.get_line);
    const bytes_t before(hb.data(), hb.data() + hb.size());
    EXPECT_EQ(block_compress_bool_rollback(hb.data(), nullptr, nullptr), c.rollback);
    EXPECT_EQ(bytes_t(hb.data(), hb.data() + hb.size()), before);
    EXPECT_EQ(block_compress_bool_add(hb.data(), kTag, 1, 10, &v), c.add);
    if (c.add != 0) {
      EXPECT_EQ(bytes_t(hb.data(), hb.data() + hb.size()), before);
    }
    EXPECT_EQ(block_check(hb.data(), hb.size()), 0);
  }
}

// A byte the compressor takes from the free space is cleared before its
// first bit, so stale bytes (left by a freeze that shrank a line) never reach
// a line.
TEST(BlockBool, NewBytesAreClearedOverStaleFreeSpace) {
  block_t b;
  ASSERT_EQ(add(b.data(), 1, false), 0);
  uint16_t free_bytes = 0;
  uint8_t* p = block_free_space_ptr(b.data(), &free_bytes, nullptr);
  ASSERT_NE(p, nullptr);
  memset(p, 0xFF, free_bytes);
  for (int64_t k = 2; k <= 10; ++k) ASSERT_EQ(add(b.data(), k, false), 0);
  EXPECT_EQ(b.line(1), (bytes_t{0x02, 0x00, 0x00}));
  ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), false), 0);
  ASSERT_EQ(add(b.data(), 11, false), 0);
  EXPECT_EQ(b.line(2), (bytes_t{0x01, 0x00}));
}

TEST(BlockBool, EveryChangeClearsTheCrc) {
  struct op_t {
    const char* name;
    std::function<int(void*)> run;
  };
  const op_t ops[] = {
      {"add", [](void* bl) { return add(bl, 500, true); }},
      {"rollback", [](void* bl) { return block_compress_bool_rollback(bl, nullptr, nullptr); }},
      {"end of line", [](void* bl) { return block_compress_bool_end_of_last_line(bl, false); }},
      {"end of line, compressed",
       [](void* bl) { return block_compress_bool_end_of_last_line(bl, true); }},
  };
  for (const op_t& op : ops) {
    SCOPED_TRACE(op.name);
    block_t b;
    for (int64_t k = 1; k <= 300; ++k) ASSERT_EQ(add(b.data(), k, true), 0);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    ASSERT_NE(b.data()[0], 0) << "pick another series: its CRC is 0";
    ASSERT_EQ(op.run(b.data()), 0);
    EXPECT_EQ(b.data()[0], 0);
  }
}

// In a block with no free byte left, a value whose bit needs a new byte
// freezes the line and, when no new line fits, is refused without leaving an
// empty line or changing the header.
TEST(BlockBool, NoRoomReturns120AndLeavesNoEmptyLine) {
  block_t b;
  int64_t key = 1;
  std::mt19937 rng(3);
  const std::vector<uint8_t> in = fill(
      b.data(), [&rng](int) { return (rng() & 1) != 0; }, &key);
  const bytes_t before = b.bytes();
  const uint8_t v = 0;
  EXPECT_EQ(kova_block_compress_bool_add_inner(b.data(), kTag, 1, key, &v), KOVA_ENODATA);
  EXPECT_EQ(block_compress_bool_add(b.data(), kTag, 1, key, &v), KOVA_ENODATA);
  EXPECT_EQ(b.bytes(), before);
  EXPECT_EQ(read_all(b.data()), in);
}

// Closing a block: end of line, full, CRC. A freeze on a block already full
// still closes the line (it only cannot rewrite it compressed).
TEST(BlockBool, EndOfLineOnAFullBlockStillFreezesTheLine) {
  for (bool compress : {false, true}) {
    block_t b;
    for (int64_t k = 1; k <= 400; ++k) ASSERT_EQ(add(b.data(), k, true), 0);
    const bytes_t line = b.line(1);
    block_set_full(b.data(), true);
    ASSERT_EQ(block_compress_bool_end_of_last_line(b.data(), compress), 0);
    bool is_cmr = true, is_freeze = false;
    EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), line);
    EXPECT_FALSE(is_cmr);
    EXPECT_TRUE(is_freeze);
    EXPECT_EQ(header_of(b).no_rollback, 1);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    EXPECT_EQ(block_crc_check(b.data()), 0);
    EXPECT_EQ(add(b.data(), 500, true), KOVA_ENODATA);
  }
}

// ---- Batched add ----

// Equal bytes, or the first offset where they differ (a block's bytes are
// too many to print).
testing::AssertionResult same_bytes(const bytes_t& a, const bytes_t& b) {
  if (a == b) return testing::AssertionSuccess();
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return testing::AssertionFailure() << "bytes differ at offset " << i << " of " << a.size();
}

// A series for the batched add, and what the blocks go through one value at
// a time before the batch.
enum class prep_t { kNone, kRollback, kEndOfLine };
struct batch_case_t {
  const char* name;
  int32_t block_bytes;
  prep_t prep;
  std::vector<int64_t> keys;
  std::vector<uint8_t> values;  // any non-zero byte is true
};

batch_case_t make_case(const char* name, int32_t block_bytes, prep_t prep, size_t n,
                       const std::function<int64_t(size_t)>& gap,
                       const std::function<uint8_t(size_t)>& value) {
  batch_case_t c{name, block_bytes, prep, {}, {}};
  int64_t key = 1000;
  for (size_t i = 0; i < n; ++i) {
    c.keys.push_back(key);
    c.values.push_back(value(i));
    key += gap(i);
  }
  return c;
}

void run_prep(void* block, prep_t prep) {
  if (prep == prep_t::kNone) return;
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(add(block, i, i % 3 == 0), 0);
  if (prep == prep_t::kRollback) {
    ASSERT_EQ(block_compress_bool_rollback(block, nullptr, nullptr), 0);
  } else {
    ASSERT_EQ(block_compress_bool_end_of_last_line(block, true), 0);
  }
}

// One block built by the single add loop, one by one batch, one by batches
// of random sizes (0 among them): the same results, counts and bytes, also
// after a rollback on each.
void expect_batch_as_single(const batch_case_t& c) {
  SCOPED_TRACE(c.name);
  const int32_t n = static_cast<int32_t>(c.keys.size());
  block_t one(c.block_bytes), whole(c.block_bytes), chunked(c.block_bytes);
  // Stale bytes in the free space: the adds must not depend on zeroes there.
  for (block_t* b : {&one, &whole, &chunked}) {
    memset(b->data() + kBlockHeaderBytes, 0xA5, static_cast<size_t>(b->size() - kBlockHeaderBytes));
  }
  for (block_t* b : {&one, &whole, &chunked}) run_prep(b->data(), c.prep);
  int32_t single_added = 0;
  int single_r = 0;
  for (; single_added < n; ++single_added) {
    single_r = block_compress_bool_add(one.data(), kTag, kBlockBoolDataType, c.keys[single_added],
                                       &c.values[single_added]);
    if (single_r != 0) break;
  }
  int32_t added = -1;
  EXPECT_EQ(block_compress_bool_add_many(whole.data(), kTag, kBlockBoolDataType, c.keys.data(),
                                         c.values.data(), n, &added),
            single_r);
  EXPECT_EQ(added, single_added);
  EXPECT_TRUE(same_bytes(whole.bytes(), one.bytes()));
  std::mt19937 rng(static_cast<uint32_t>(n));
  int32_t at = 0;
  const int r = add_in_batches(
      n, rng, 0, 40,
      [&](int32_t first, int32_t len, int32_t* got) {
        return block_compress_bool_add_many(chunked.data(), kTag, kBlockBoolDataType,
                                            c.keys.data() + first, c.values.data() + first, len,
                                            got);
      },
      &at);
  EXPECT_EQ(r, single_r);
  EXPECT_EQ(at, single_added);
  EXPECT_TRUE(same_bytes(chunked.bytes(), one.bytes()));
  int64_t k1 = 0, k2 = 0;
  uint8_t v1 = 9, v2 = 9;
  const int rb = block_compress_bool_rollback(one.data(), &k1, &v1);
  EXPECT_EQ(block_compress_bool_rollback(whole.data(), &k2, &v2), rb);
  EXPECT_EQ(k2, k1);
  EXPECT_EQ(v2, v1);
  EXPECT_TRUE(same_bytes(whole.bytes(), one.bytes()));
}

TEST(BlockBool, BatchLeavesTheBytesOfSingleAdds) {
  std::mt19937_64 rng(7);
  auto one = [](size_t) { return int64_t{1}; };
  auto random_gap = [&rng](size_t) { return static_cast<int64_t>(1 + rng() % 1000); };
  auto random_bits = [&rng](size_t) { return static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()); };
  auto runs = [](size_t i) { return static_cast<uint8_t>((i / 300) % 2); };
  std::vector<batch_case_t> cases = {
      make_case("random bits", 4096, prep_t::kNone, 3000, one, random_bits),
      make_case("runs, random gaps", 4096, prep_t::kNone, 3000, random_gap, runs),
      make_case("fills a 1 KiB block", 1024, prep_t::kNone, 20000, random_gap, random_bits),
      make_case("runs fill a 2 KiB block", 2048, prep_t::kNone, 40000, one, runs),
      make_case("63 KiB block", 64512, prep_t::kNone, 200000, random_gap, random_bits),
      make_case("after a rollback", 4096, prep_t::kRollback, 500, one, random_bits),
      make_case("after an end of line", 4096, prep_t::kEndOfLine, 500, random_gap, random_bits),
      make_case("first key 0", 4096, prep_t::kNone, 10, one, random_bits),
  };
  cases.back().keys[0] = 0;
  // A key that does not grow: at the second value, inside a byte, and at
  // the first and the last value of a byte (value i of the first line is its
  // bit i).
  for (size_t k :
       {size_t{1}, size_t{6}, size_t{8}, size_t{15}, size_t{16}, size_t{23}, size_t{500}}) {
    batch_case_t c =
        make_case("key that does not grow", 4096, prep_t::kNone, 700, random_gap, random_bits);
    c.keys[k] = c.keys[k - 1] - static_cast<int64_t>(k % 2);
    cases.push_back(c);
  }
  batch_case_t stale =
      make_case("key below the prepared ones", 4096, prep_t::kEndOfLine, 20, one, random_bits);
  stale.keys[0] = 5;
  cases.push_back(stale);
  for (const batch_case_t& c : cases) expect_batch_as_single(c);
}

TEST(BlockBool, BatchArgumentsAreChecked) {
  block_t b;
  const int64_t keys[] = {1, 2};
  const uint8_t vals[] = {1, 0};
  int32_t added = -1;
  EXPECT_EQ(block_compress_bool_add_many(nullptr, kTag, 1, keys, vals, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, nullptr, vals, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, keys, nullptr, 2, &added), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, keys, vals, 2, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, keys, vals, -1, &added), KOVA_EINVAL);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, keys, vals, 0, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(block_line_count(b.data()), 0);
  // A datatype other than 1 is refused at the first value, also on a block
  // whose open line would take the value.
  ASSERT_EQ(block_compress_bool_add_many(b.data(), kTag, 1, keys, vals, 1, &added), 0);
  EXPECT_EQ(block_compress_bool_add_many(b.data(), kTag, 2, keys + 1, vals + 1, 1, &added),
            KOVA_EINVAL);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(header_of(b).val_count, 1u);
}

}  // namespace
