#include "gux/gux_block_compr_float_read.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <memory>
#include <string>
#include <vector>

#include "gux_block_compr_float_test_util.h"
#include "test_util.h"

namespace {

using namespace fp_test;

void put_le(bytes_t* b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct hand_line_t {
  bytes_t bytes;
  bool is_cmr = false, is_freeze = false;
};

// A block built from the documented layout alone: the 16-byte header (flags
// with the size in KiB and the value 4, the line count), the lines back to
// back from byte 16, and one 2-byte big-endian item per line growing down
// from the block's end (is_cmr bit 15, is_freeze bit 14, end offset below).
class hand_block_t {
 public:
  hand_block_t(int32_t size, const std::vector<hand_line_t>& lines)
      : m_size(size), m_words(static_cast<size_t>(size) / 8, 0) {
    bytes_t b(static_cast<size_t>(size), 0);
    put_le(&b, 2, (4u << 1) | (static_cast<uint32_t>(size / 1024) << 6), 2);
    put_le(&b, 4, lines.size(), 4);
    size_t end = 16;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::copy(lines[i].bytes.begin(), lines[i].bytes.end(), b.begin() + end);
      end += lines[i].bytes.size();
      const size_t item = static_cast<size_t>(size) - 2 * (i + 1);
      b[item] = static_cast<uint8_t>((lines[i].is_cmr ? 0x80 : 0) |
                                     (lines[i].is_freeze ? 0x40 : 0) | (end >> 8));
      b[item + 1] = static_cast<uint8_t>(end & 0xFF);
    }
    memcpy(m_words.data(), b.data(), b.size());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t size() const { return m_size; }

 private:
  int32_t m_size;
  std::vector<uint64_t> m_words;
};

bytes_t snappy_of(const bytes_t& raw) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
  return bytes_t(out.begin(), out.end());
}

// The header line of a series whose values `written` are in data lines and
// whose value `pending` waits (or, with pending_count 0, nothing waits), from
// the documented offsets.
template <typename V>
bytes_t hand_header(const std::vector<V>& written, V pending, bool has_pending, int64_t first_key,
                    int64_t last_key, int64_t prev_key, uint32_t line_first_key_offset) {
  const bool d = sizeof(V) == 8;
  const size_t w = sizeof(V);
  bytes_t h(d ? 106 : 74, 0);
  const size_t base = d ? 33 : 25;  // prev_value; the double has first_value before it
  double sum = 0;
  V mx = written[0], mn = written[0];
  for (V v : written) {
    sum += v;
    mx = std::max(mx, v);
    mn = std::min(mn, v);
  }
  put_le(&h, 0, 99, 4);
  put_le(&h, 4, written.size() + (has_pending ? 1 : 0), 4);
  put_le(&h, 8, static_cast<uint64_t>(first_key), 8);
  put_le(&h, 16, static_cast<uint64_t>(last_key), 8);
  h[24] = d ? 5 : 4;
  if (d) put_le(&h, 25, bits_of(written[0]), 8);
  put_le(&h, base, bits_of(written.back()), w);
  put_le(&h, base + w, bits_of(has_pending ? pending : written.back()), w);
  put_le(&h, base + 2 * w, bits_of(mx), w);
  put_le(&h, base + 3 * w, bits_of(mn), w);
  put_le(&h, base + 4 * w, bits_of(static_cast<V>(sum / static_cast<double>(written.size()))), w);
  put_le(&h, base + 5 * w, bits_of(sum), 8);
  const size_t np = base + 5 * w + 8;
  h[np] = has_pending ? 0 : 1;
  put_le(&h, np + 1, written.size(), 4);
  if (has_pending) put_le(&h, np + 5, ref_entry(bits_of(pending), bits_of(written.back())), w);
  put_le(&h, np + 5 + w, static_cast<uint64_t>(prev_key), 8);
  put_le(&h, np + 13 + w, line_first_key_offset, 4);
  EXPECT_EQ(np + 17 + w, h.size());
  return h;
}

template <typename V>
class BlockFpRead : public ::testing::Test {};
using fp_types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BlockFpRead, fp_types);

// Three data lines (Snappy-compressed and frozen, raw and frozen, open) and a
// pending value: the readers give back exactly what the layout says, and the
// writer continues the hand-made block.
TYPED_TEST(BlockFpRead, HandBuiltBlockReadsBackExactly) {
  using V = TypeParam;
  using B = typename fp<V>::bits_t;
  const std::vector<B> sp = special_bits(static_cast<B*>(nullptr));
  std::vector<V> l1, l2, l3;
  for (int i = 0; i < 300; ++i) l1.push_back(static_cast<V>(20 + (i % 4) * 0.25));
  for (B s : sp) l2.push_back(from_bits<V>(s));
  for (int i = 0; i < 7; ++i) l3.push_back(static_cast<V>(-1.5 * i));
  const V pending = static_cast<V>(123.125);
  std::vector<V> written = l1;
  written.insert(written.end(), l2.begin(), l2.end());
  written.insert(written.end(), l3.begin(), l3.end());
  const int64_t k0 = 1'700'000'000'000;
  const int64_t n = static_cast<int64_t>(written.size());
  // Keys k0 + 10 * i; line 3 starts at value l1 + l2.
  const uint32_t l3_off = static_cast<uint32_t>(10 * (l1.size() + l2.size()));
  const bytes_t raw1 = ref_line(bits_of(l1));
  const bytes_t packed1 = snappy_of(raw1);
  ASSERT_LT(packed1.size(), raw1.size());

  for (bool last_frozen : {false, true}) {
    SCOPED_TRACE(last_frozen);
    // With line 3 frozen the pending value starts a line of its own.
    const uint32_t off = last_frozen ? 10 * static_cast<uint32_t>(n) : l3_off;
    hand_block_t b(8192, {{hand_header<V>(written, pending, true, k0, k0 + 10 * n,
                                          k0 + 10 * (n - 1), last_frozen ? l3_off : off)},
                          {packed1, true, true},
                          {ref_line(bits_of(l2)), false, true},
                          {ref_line(bits_of(l3)), false, last_frozen}});
    ASSERT_EQ(block_check(b.data(), b.size()), 0);
    uint16_t count = 0;
    ASSERT_EQ(fp<V>::lines(b.data(), &count), 0);
    EXPECT_EQ(count, last_frozen ? 5 : 4);
    std::vector<V> all = written;
    all.push_back(pending);
    EXPECT_EQ(bits_of(read_all<V>(b.data())), bits_of(all));
    std::vector<V> vals(400);
    int32_t got = 0;
    ASSERT_EQ(fp<V>::get_line(b.data(), 1, vals.data(), 400, &got), 0);
    EXPECT_EQ(got, 300);
    int64_t first = 0;
    ASSERT_EQ(fp<V>::first_key(b.data(), &first), 0);
    EXPECT_EQ(first, last_frozen ? k0 + 10 * n : k0 + l3_off);

    // The writer goes on where the hand-made block stops.
    ASSERT_EQ(fp<V>::add(b.data(), k0 + 10 * n + 5, V(8)), 0);
    ASSERT_EQ(fp<V>::end(b.data()), 0);
    all.push_back(V(8));
    EXPECT_EQ(bits_of(read_all<V>(b.data())), bits_of(all));
    EXPECT_EQ(block_check(b.data(), b.size()), 0);
  }
}

TYPED_TEST(BlockFpRead, StatisticsOfAHandBuiltHeader) {
  using V = TypeParam;
  const std::vector<V> written = {V(2), V(-4), V(10)};
  hand_block_t b(1024, {{hand_header<V>(written, V(20), true, 5, 8, 7, 0)},
                        {ref_line(bits_of(written)), false, false}});
  V mx = 0, mn = 0, avg = 0;
  double sum = 0;
  ASSERT_EQ(fp<V>::stats(b.data(), &mx, &mn, &avg, &sum), 0);
  EXPECT_EQ(mx, V(20));
  EXPECT_EQ(mn, V(-4));
  EXPECT_EQ(sum, 28.0);
  EXPECT_EQ(avg, V(7));
}

// Line bytes that do not end cleanly are refused with 134; an over-long
// encoding (within the most bytes of the width) is still a value.
TEST(BlockFpDecode, DamagedLineBytes) {
  struct case_t {
    bytes_t bytes;
    int rc;
    int32_t count;
  };
  const std::vector<case_t> floats = {
      {{0x00, 0x00, 0xA0}, KOVA_EPROTO, 0},
      {{0x00, 0x00, 0xA0, 0x41, 0x80}, KOVA_EPROTO, 0},
      {{0x00, 0x00, 0xA0, 0x41, 0x00, 0x80, 0x80}, KOVA_EPROTO, 0},
      {{0x00, 0x00, 0xA0, 0x41, 0x80, 0x80, 0x80, 0x80, 0x80}, KOVA_EPROTO, 0},
      {{0x00, 0x00, 0xA0, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, KOVA_EPROTO, 0},
      {{0x00, 0x00, 0xA0, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 2},
      {{0x00, 0x00, 0xA0, 0x41, 0x80, 0x00}, 0, 2},
  };
  for (const case_t& c : floats) {
    // An exact-size heap copy: a read past its end is a fault.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size()]);
    memcpy(buf.get(), c.bytes.data(), c.bytes.size());
    float vals[8];
    int32_t got = -1;
    EXPECT_EQ(fp<float>::decode(buf.get(), static_cast<int32_t>(c.bytes.size()), vals, 8, &got),
              c.rc);
    EXPECT_EQ(got, c.count);
  }
  bytes_t d(8, 0);
  d.insert(d.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02});
  double dv[4];
  int32_t got = -1;
  EXPECT_EQ(fp<double>::decode(d.data(), static_cast<int32_t>(d.size()), dv, 4, &got), KOVA_EPROTO);
  d.back() = 0x01;
  EXPECT_EQ(fp<double>::decode(d.data(), static_cast<int32_t>(d.size()), dv, 4, &got), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(fp<double>::decode(d.data(), 7, dv, 4, &got), KOVA_EPROTO);
}

// Every prefix of a line either ends on an entry boundary and gives that
// many values, or is refused with 134.
TYPED_TEST(BlockFpRead, EveryPrefixOfALineDecodesOrIsRefused) {
  using V = TypeParam;
  using B = typename fp<V>::bits_t;
  std::vector<V> vals = {V(1), V(1), V(-1e30), V(3.5)};
  for (B s : special_bits(static_cast<B*>(nullptr))) vals.push_back(from_bits<V>(s));
  const bytes_t line = ref_line(bits_of(vals));
  std::vector<V> out(vals.size());
  for (size_t len = 1; len <= line.size(); ++len) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
    memcpy(buf.get(), line.data(), len);
    int32_t got = -1;
    const int rc = fp<V>::decode(buf.get(), static_cast<int32_t>(len), out.data(),
                                 static_cast<int32_t>(out.size()), &got);
    if (rc != 0) {
      EXPECT_EQ(rc, KOVA_EPROTO) << len;
      continue;
    }
    ASSERT_GT(got, 0);
    EXPECT_EQ(bits_of(std::vector<V>(out.begin(), out.begin() + got)),
              bits_of(std::vector<V>(vals.begin(), vals.begin() + got)));
    if (len == line.size()) {
      EXPECT_EQ(got, static_cast<int32_t>(vals.size()));
    }
  }
}

// A too small array gets 115 with the count it needs (the pending value
// included) and the values that fit.
TYPED_TEST(BlockFpRead, SmallArrayGetsTheCountItNeeds) {
  using V = TypeParam;
  const std::vector<V> vals = {V(1), V(2), V(3), V(4), V(5)};
  const bytes_t line = ref_line(bits_of(vals));
  V out[5] = {};
  int32_t got = 0;
  EXPECT_EQ(fp<V>::decode(line.data(), static_cast<int32_t>(line.size()), out, 3, &got),
            KOVA_EMSGSIZE);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(std::vector<V>(out, out + 3), std::vector<V>(vals.begin(), vals.begin() + 3));
  hand_block_t b(1024, {{hand_header<V>(vals, V(6), true, 1, 6, 5, 0)}, {line, false, false}});
  {
    log_capture_t log;
    EXPECT_EQ(fp<V>::get_line(b.data(), 1, out, 5, &got), KOVA_EMSGSIZE);
    EXPECT_EQ(got, 6);
    EXPECT_TRUE(log.contains("value array 5 too small at least : 6"));
  }
}

TYPED_TEST(BlockFpRead, RefusesBadArguments) {
  using V = TypeParam;
  const uint8_t bytes[8] = {0};
  V out[2];
  int32_t got = 0;
  EXPECT_EQ(fp<V>::decode(nullptr, 8, out, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::decode(bytes, 0, out, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::decode(bytes, 8, nullptr, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::decode(bytes, 8, out, 0, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::decode(bytes, 8, out, 2, nullptr), KOVA_EINVAL);
  block_t b;
  ASSERT_EQ(fp<V>::add(b.data(), 1, V(1)), 0);
  EXPECT_EQ(fp<V>::get_line(b.data(), 1, out, 2, nullptr), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::get_line(nullptr, 1, out, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::get_line(b.data(), 0, out, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::get_line(b.data(), 1, nullptr, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::get_line(b.data(), 1, out, 0, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::get_line(b.data(), 2, out, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::first_key(b.data(), nullptr), KOVA_EINVAL);
  EXPECT_EQ(fp<V>::lines(b.data(), nullptr), KOVA_EINVAL);
}

// Data lines that cannot hold values: an empty line (unless it is the open
// last line that the pending value starts), a compressed line whose content
// is empty or not Snappy.
TYPED_TEST(BlockFpRead, DamagedDataLinesAreRefused) {
  using V = TypeParam;
  const std::vector<V> vals = {V(1), V(2)};
  const bytes_t h = hand_header<V>(vals, V(3), true, 1, 3, 2, 2);
  const bytes_t good = ref_line(bits_of(vals));
  const bytes_t h_none = hand_header<V>(vals, V(0), false, 1, 2, 2, 0);
  struct case_t {
    hand_line_t bad;
    int rc;
  };
  const std::vector<case_t> cases = {
      {{{}, false, true}, KOVA_EPROTO},
      {{snappy_of({}), true, true}, KOVA_EPROTO},
      {{{0x05, 0x01, 0x02}, true, true}, 0},  // not Snappy: any refusal
  };
  for (const case_t& c : cases) {
    hand_block_t b(1024, {{h}, c.bad, {good, false, false}});
    ASSERT_EQ(block_check(b.data(), 1024), 0);
    V out[4];
    int32_t got = 0;
    const int rc = fp<V>::get_line(b.data(), 1, out, 4, &got);
    if (c.rc != 0) {
      EXPECT_EQ(rc, c.rc);
    } else {
      EXPECT_NE(rc, 0);
    }
    EXPECT_EQ(fp<V>::get_line(b.data(), 2, out, 4, &got), 0);
    EXPECT_EQ(got, 3);
  }
  // The open last line may be empty while the pending value is to start it.
  hand_block_t open(1024, {{h}, {good, false, true}, {{}, false, false}});
  V out[4];
  int32_t got = 0;
  ASSERT_EQ(fp<V>::get_line(open.data(), 2, out, 4, &got), 0);
  EXPECT_EQ(std::vector<V>(out, out + got), std::vector<V>({V(3)}));
  hand_block_t stale(1024, {{h_none}, {good, false, true}, {{}, false, false}});
  EXPECT_EQ(fp<V>::get_line(stale.data(), 2, out, 4, &got), KOVA_EPROTO);
}

}  // namespace
