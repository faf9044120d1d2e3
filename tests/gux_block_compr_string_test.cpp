#include "gux/gux_block_compr_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux_block_batch.h"
#include "gux_block_hand.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using strings_t = std::vector<std::string>;
// Every add here writes this into the first 4 header bytes, where header_of checks it; hand-built
// headers of valid blocks carry it too.
constexpr uint32_t kTag = 0x0BADF00Du;

// A formatted block of `n` bytes, 8-byte aligned.
class block_t {
 public:
  // Storage is uint64_t words so that data() is 8-byte aligned. The division rounds n down to a
  // multiple of 8, so size() is below n when n is not a multiple of 8. block_init must return 0,
  // or the test records a failure.
  explicit block_t(int32_t n = 1024) : m_words(n / 8, 0) { EXPECT_EQ(block_init(data(), n), 0); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t size() const { return static_cast<int32_t>(m_words.size() * 8); }
  // Copies one line out of the block; when block_get_line gives no pointer the result is empty,
  // which tests read as "no such line". The optional flags report whether the line is stored
  // compressed and whether it is frozen.
  bytes_t line(int32_t index, bool* is_cmr = nullptr, bool* is_freeze = nullptr) {
    int32_t len = 0;
    const uint8_t* p = block_get_line(data(), index, &len, is_cmr, is_freeze);
    return p ? bytes_t(p, p + len) : bytes_t{};
  }
  // Whole-block snapshot, compared before and after a refused call to prove that not a byte
  // changed.
  bytes_t bytes() { return bytes_t(data(), data() + size()); }

 private:
  std::vector<uint64_t> m_words;
};

bytes_t bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return bytes_t(b, b + n);
}

// std::string keeps a 0 byte after its content, as the compressor wants.
int add(void* block, int64_t key, const std::string& s, uint8_t datatype = kBlockStringDataType) {
  // The length passed excludes the terminator, so the byte at s.c_str()[len] is the 0 the add
  // checks; the tag is always kTag, so only datatype, key and value vary.
  return block_compress_string_add(block, kTag, datatype, key, s.c_str(),
                                   static_cast<int32_t>(s.size()));
}

// Little-endian read of width bytes at off, from the highest byte down; for bytes 0x10 0x00 with
// width 2, v goes 0x00, then 0x0010 = 16.
uint64_t field(const bytes_t& h, size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | h[off + i];
  return v;
}

// The prev_* fields hold the state before the newest value, which a rollback restores: rolling
// back "hello" moves val_max from 5 back to prev_val_max 3. prev_line_bytes is the open line's
// length before its newest entry (5 for "abc", "hello"). no_rollback reads 1 after a rollback or
// freeze.
struct header_t {
  uint32_t val_count;
  int64_t first_key, last_key, prev_key;
  uint16_t prev_line_bytes;
  uint8_t val_max, prev_val_max, val_min, prev_val_min, no_rollback;
};

header_t header_of(block_t& b) {
  const bytes_t h = b.line(0);
  EXPECT_EQ(h.size(), 40u);
  if (h.size() != 40) return {};
  EXPECT_EQ(field(h, 0, 4), kTag);
  return {static_cast<uint32_t>(field(h, 4, 4)),
          static_cast<int64_t>(field(h, 8, 8)),
          static_cast<int64_t>(field(h, 16, 8)),
          static_cast<int64_t>(field(h, 25, 8)),
          static_cast<uint16_t>(field(h, 33, 2)),
          h[35],
          h[36],
          h[37],
          h[38],
          h[39]};
}

// The values of one view, taken one at a time; taking them all at once
// must give the same.
strings_t view_values(const uint8_t* view, int64_t size) {
  // Reads the count first, then each index through get_line_value, then all values through
  // get_line_values into an array one slot larger than needed; both paths must agree, and the
  // batch must report the same count.
  strings_t out;
  int64_t count = 0;
  EXPECT_EQ(block_compress_string_get_line_value_count(view, size, &count), 0);
  for (int64_t j = 0; j < count; ++j) {
    string_value_ref ref{};
    EXPECT_EQ(block_compress_string_get_line_value(view, size, static_cast<uint32_t>(j), &ref), 0);
    // A ref with null data is skipped, which then shows up as a mismatch against the batch result.
    if (ref.data) out.emplace_back(reinterpret_cast<const char*>(ref.data), ref.len);
  }
  std::vector<string_value_ref> refs(static_cast<size_t>(count) + 1);
  int32_t n = -1;
  EXPECT_EQ(block_compress_string_get_line_values(view, size, refs.data(),
                                                  static_cast<int32_t>(refs.size()), &n),
            0);
  EXPECT_EQ(n, count);
  strings_t all;
  for (int32_t j = 0; j < n; ++j) {
    all.emplace_back(reinterpret_cast<const char*>(refs[j].data), refs[j].len);
  }
  EXPECT_EQ(all, out);
  return out;
}

// Every value of every data line, read the way a reader does.
strings_t read_all(void* block) {
  strings_t out;
  for (int32_t i = 1; i < block_line_count(block); ++i) {
    std::vector<uint8_t> view(40000);
    int64_t n = 0;
    EXPECT_EQ(block_compress_string_get_line(block, i, view.data(), view.size(), &n), 0) << i;
    const strings_t line = view_values(view.data(), n);
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// Line bytes of the documented layout: per value a varint of its length + 1,
// the value, a 0 byte.
bytes_t encode_line(const strings_t& values) {
  // Little-endian base-128 varint: low 7 bits first, with the high bit set on every byte but the
  // last. For a 300-byte value n = 301 = 2 * 128 + 45, giving 0xAD then 0x02.
  bytes_t l;
  for (const std::string& s : values) {
    uint32_t n = static_cast<uint32_t>(s.size()) + 1;
    while (n >= 0x80) {
      l.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    l.push_back(static_cast<uint8_t>(n));
    l.insert(l.end(), s.begin(), s.end());
    l.push_back(0);
  }
  return l;
}

// Each entry is varint, value and 0, so "abc" becomes 04 a b c 00, which is 5 bytes. That 5 is
// also prev_line_bytes, the line length before the newest entry.
TEST(BlockString, ExampleLineAndView) {
  block_t b;
  ASSERT_EQ(add(b.data(), 10, "abc"), 0);
  ASSERT_EQ(add(b.data(), 20, "hello"), 0);
  const bytes_t line = {0x04, 'a', 'b', 'c', 0, 0x06, 'h', 'e', 'l', 'l', 'o', 0};
  EXPECT_EQ(b.line(1), line);
  const header_t h = header_of(b);
  EXPECT_EQ(h.val_count, 2u);
  EXPECT_EQ(h.first_key, 10);
  EXPECT_EQ(h.last_key, 20);
  EXPECT_EQ(h.prev_key, 10);
  EXPECT_EQ(h.prev_line_bytes, 5);
  EXPECT_EQ(h.val_max, 5);
  EXPECT_EQ(h.prev_val_max, 3);
  EXPECT_EQ(h.val_min, 3);
  EXPECT_EQ(h.no_rollback, 0);
  // Header byte 24 is the datatype; the default string datatype writes 7 there.
  EXPECT_EQ(b.line(0)[24], 7);

  uint8_t view[64];
  int64_t n = 0;
  ASSERT_EQ(block_compress_string_get_line(b.data(), 1, view, sizeof view, &n), 0);
  // The view head is count 2 and table offset 16 (4 head bytes + 12 line bytes), each stored as 2
  // little-endian bytes. Each table entry is the length byte (length + 1) plus the value's 2-byte
  // offset in the view: "abc" at 5, just past its varint, and "hello" at 10.
  bytes_t want = {0x02, 0x00, 0x10, 0x00};
  want.insert(want.end(), line.begin(), line.end());
  want.insert(want.end(), {0x04, 0x05, 0x00, 0x06, 0x0A, 0x00});
  EXPECT_EQ(bytes_of(view, n), want);
  string_value_ref ref{};
  ASSERT_EQ(block_compress_string_get_line_value(view, n, 1, &ref), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ref.data), ref.len), "hello");
  // Index 2 is one past the last of the 2 values.
  EXPECT_EQ(block_compress_string_get_line_value(view, n, 2, &ref), KOVA_EINVAL);
  uint8_t vmax = 0, vmin = 0;
  ASSERT_EQ(block_compress_string_statistics(b.data(), &vmax, &vmin), 0);
  EXPECT_EQ(vmax, 5);
  EXPECT_EQ(vmin, 3);
}

TEST(BlockString, RollbackHandsTheValueBack) {
  block_t b;
  ASSERT_EQ(add(b.data(), 10, "abc"), 0);
  ASSERT_EQ(add(b.data(), 20, "hello"), 0);
  const bytes_t before = b.bytes();
  int64_t key = 0;
  char buf[16];
  // Too small for the value and its 0 byte: nothing changes.
  int32_t len = 5;
  // The value needs 6 bytes with its terminator, so 5 is refused, and len comes back 0.
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, buf, &len), KOVA_EMSGSIZE);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(b.bytes(), before);
  // A size query.
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, nullptr, &len), KOVA_EMSGSIZE);
  // With no buffer the call reports the value length, 5, without its 0 byte.
  EXPECT_EQ(len, 5);
  EXPECT_EQ(b.bytes(), before);
  len = 0;
  // A zero length, a null length or a null key is refused as an argument error, and the block
  // stays unchanged.
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, buf, &len), KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, buf, nullptr), KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_rollback(b.data(), nullptr, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(b.bytes(), before);

  len = sizeof buf;
  // With room, the value comes back 0-terminated while len excludes the terminator. The header
  // returns to its prev_* state: count 1, last key 10, max and min 3.
  ASSERT_EQ(block_compress_string_rollback(b.data(), &key, buf, &len), 0);
  EXPECT_EQ(key, 20);
  EXPECT_EQ(len, 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(b.line(1), (bytes_t{0x04, 'a', 'b', 'c', 0}));
  const header_t h = header_of(b);
  EXPECT_EQ(h.val_count, 1u);
  EXPECT_EQ(h.last_key, 10);
  EXPECT_EQ(h.val_max, 3);
  EXPECT_EQ(h.val_min, 3);
  EXPECT_EQ(h.no_rollback, 1);
  // Only the newest value, once.
  len = sizeof buf;
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, buf, &len), KOVA_EINVAL);
  // Key 20 is accepted again because last_key went back to 10. Once the line is frozen, the new
  // newest value can no longer be rolled back.
  ASSERT_EQ(add(b.data(), 20, "world"), 0);
  ASSERT_EQ(block_compress_string_end_of_last_line(b.data(), false), 0);
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(read_all(b.data()), (strings_t{"abc", "world"}));
}

TEST(BlockString, RollbackOfTheOnlyValueLeavesTheHeaderAlone) {
  block_t b;
  ASSERT_EQ(add(b.data(), 3, "only", kBlockBinaryDataType), 0);
  int64_t key = 0;
  ASSERT_EQ(block_compress_string_rollback(b.data(), &key, nullptr, nullptr), 0);
  EXPECT_EQ(key, 3);
  EXPECT_EQ(block_line_count(b.data()), 1);
  bytes_t want(40, 0);
  hand_put_le(&want, 0, kTag, 4);
  want[24] = kBlockBinaryDataType;
  want[39] = 1;
  EXPECT_EQ(b.line(0), want);
}

// All cases run in order on one block, so later cases depend on earlier ones. The 254-byte value
// at key 5 is the only success; it makes key 5 a duplicate and puts a string value in the block
// before datatype 6 is tried. Each refusal must leave every block byte unchanged.
TEST(BlockString, ValuesRefused) {
  block_t b;
  const std::string v254(254, 'x'), v255(255, 'x');
  const char no_nul[4] = {'a', 'b', 'c', 'd'};
  struct case_t {
    const char* name;
    std::function<int()> run;
    int want;
  };
  // Length 3 is passed, so the byte after the value is 'd', not 0; 254 bytes pass while 255 are
  // refused; key 0 is refused with ETIME even on an empty block.
  const case_t cases[] = {
      {"no 0 byte after the value",
       [&] { return block_compress_string_add(b.data(), kTag, 7, 1, no_nul, 3); }, KOVA_EINVAL},
      {"255 bytes", [&] { return add(b.data(), 1, v255); }, KOVA_EINVAL},
      {"negative length", [&] { return block_compress_string_add(b.data(), kTag, 7, 1, "a", -1); },
       KOVA_EINVAL},
      {"null value", [&] { return block_compress_string_add(b.data(), kTag, 7, 1, nullptr, 0); },
       KOVA_EINVAL},
      {"another datatype", [&] { return add(b.data(), 1, "a", 5); }, KOVA_EINVAL},
      {"key 0", [&] { return add(b.data(), 0, "a"); }, KOVA_ETIME},
      {"254 bytes", [&] { return add(b.data(), 5, v254); }, 0},
      {"binary into a string block", [&] { return add(b.data(), 6, "a", 6); }, KOVA_EINVAL},
      {"same key", [&] { return add(b.data(), 5, "a"); }, KOVA_ETIME},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes_t before = b.bytes();
    EXPECT_EQ(c.run(), c.want);
    if (c.want != 0) {
      EXPECT_EQ(b.bytes(), before);
    }
  }
  // Only the 254-byte value went in, and the statistics report it as the maximum.
  EXPECT_EQ(read_all(b.data()), strings_t{v254});
  uint8_t vmax = 0, vmin = 0;
  ASSERT_EQ(block_compress_string_statistics(b.data(), &vmax, &vmin), 0);
  EXPECT_EQ(vmax, 254);
}

// Binary values may be empty or contain 0 bytes. The empty value is the entry 01 00, and "zeros"
// becomes 04 00 a 00 00, its terminator following its three bytes. The empty value drives val_min
// to 0.
TEST(BlockString, EmptyStringAndBinaryValues) {
  block_t b;
  ASSERT_EQ(add(b.data(), 1, "xy", kBlockBinaryDataType), 0);
  ASSERT_EQ(add(b.data(), 2, "", kBlockBinaryDataType), 0);
  const std::string zeros("\0a\0", 3);
  ASSERT_EQ(add(b.data(), 3, zeros, kBlockBinaryDataType), 0);
  EXPECT_EQ(b.line(1), (bytes_t{0x03, 'x', 'y', 0, 0x01, 0x00, 0x04, 0, 'a', 0, 0}));
  EXPECT_EQ(header_of(b).val_min, 0);
  EXPECT_EQ(header_of(b).val_max, 3);
  EXPECT_EQ(read_all(b.data()), (strings_t{"xy", "", zeros}));
}

TEST(BlockString, GetLineBufferTooSmallGetsTheSizeItNeeds) {
  block_t b(4096);
  int64_t key = 1;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(add(b.data(), key++, "repeat repeat repeat"), 0);
  ASSERT_EQ(block_compress_string_end_of_last_line(b.data(), true), 0);
  ASSERT_EQ(add(b.data(), key++, "abc"), 0);
  ASSERT_EQ(add(b.data(), key++, "hello"), 0);
  bool is_cmr = false;
  b.line(1, &is_cmr, nullptr);
  ASSERT_TRUE(is_cmr);
  struct case_t {
    int32_t index;
    int64_t need;
    std::vector<int64_t> sizes;  // each too small
  };
  // 2204 is head plus line, so from there only the table is missing; 0 and 4 show that even an
  // empty or head-only buffer gets the needed size.
  const case_t cases[] = {
      // 100 entries of 22 bytes: 4 + 2200 + 300.
      {1, 2504, {0, 4, 5, 2203, 2204, 2503}},
      // The example line: exactly line + 4 and one byte less.
      {2, 22, {15, 16, 21}},
  };
  for (const case_t& c : cases) {
    std::vector<uint8_t> view(c.need);
    for (int64_t size : c.sizes) {
      SCOPED_TRACE(testing::Message() << "line " << c.index << " size " << size);
      int64_t n = -1;
      // Every too-small size fails with EMSGSIZE and still writes the needed size to n.
      EXPECT_EQ(block_compress_string_get_line(b.data(), c.index, view.data(), size, &n),
                KOVA_EMSGSIZE);
      EXPECT_EQ(n, c.need);
    }
    int64_t n = 0;
    ASSERT_EQ(block_compress_string_get_line(b.data(), c.index, view.data(), c.need, &n), 0);
    EXPECT_EQ(n, c.need);
  }
}

// Adds values until the block refuses one; returns what went in.
strings_t fill(void* block, uint8_t datatype, const std::function<std::string(int)>& value,
               int64_t* key) {
  // ENODATA, the block being full, ends the loop quietly. Any other failure is recorded and also
  // stops it. Keys rise by 1 + i % 5, so they stay strictly increasing with gaps of 1 to 5.
  strings_t in;
  for (int i = 0;; ++i) {
    const std::string v = value(i);
    const int r = add(block, *key, v, datatype);
    if (r == KOVA_ENODATA) break;
    EXPECT_EQ(r, 0);
    if (r != 0) break;
    in.push_back(v);
    *key += 1 + i % 5;
  }
  return in;
}

std::string random_value(std::mt19937* rng, size_t max_len, bool binary) {
  // The length is uniform over 0..max_len; binary values take any byte, 0 included, and the others
  // take lowercase letters.
  std::string s(static_cast<size_t>((*rng)() % (max_len + 1)), '\0');
  for (char& c : s) c = static_cast<char>(binary ? (*rng)() % 256 : 'a' + (*rng)() % 26);
  return s;
}

TEST(BlockString, LongSeriesRoundTripUntilTheBlockIsFull) {
  std::mt19937 rng(5);
  const strings_t words = {"alpha", "beta", "gamma", "", "delta delta"};
  struct series_t {
    const char* name;
    int32_t block_bytes;
    uint8_t datatype;
    std::function<std::string(int)> value;
    bool compressible;
  };
  // Three series are filled until the add refuses: incompressible text, repeated words expected to
  // compress, and binary values containing zeros.
  const series_t cases[] = {
      {"random strings up to 254 bytes, 1 KiB", 1024, kBlockStringDataType,
       [&rng](int) { return random_value(&rng, 254, false); }, false},
      {"repeated words, 4 KiB", 4096, kBlockStringDataType,
       [&words](int i) { return words[i % words.size()]; }, true},
      {"binary with zeros, 32 KiB", 32768, kBlockBinaryDataType,
       [&rng](int) { return random_value(&rng, 40, true); }, false},
  };
  for (const series_t& c : cases) {
    SCOPED_TRACE(c.name);
    block_t b(c.block_bytes);
    int64_t key = 1;
    const strings_t in = fill(b.data(), c.datatype, c.value, &key);
    ASSERT_GT(in.size(), 5u);
    const int32_t lines = block_line_count(b.data());
    EXPECT_EQ(block_check(b.data(), c.block_bytes), 0);
    EXPECT_EQ(read_all(b.data()), in);
    // vmin starts at 255, above any length generated here, since the maximum is 254.
    size_t vmax = 0, vmin = 255;
    for (const std::string& s : in) {
      vmax = std::max(vmax, s.size());
      vmin = std::min(vmin, s.size());
    }
    uint8_t smax = 0, smin = 0;
    ASSERT_EQ(block_compress_string_statistics(b.data(), &smax, &smin), 0);
    EXPECT_EQ(smax, vmax);
    EXPECT_EQ(smin, vmin);
    EXPECT_EQ(header_of(b).val_count, in.size());
    bool any_cmr = false;
    // After fill stops, every data line reads as frozen and non-empty, and only the repeated-word
    // series yields a compressed line.
    for (int32_t i = 1; i < lines; ++i) {
      bool is_cmr = false, is_freeze = false;
      EXPECT_FALSE(b.line(i, &is_cmr, &is_freeze).empty());
      EXPECT_TRUE(is_freeze) << "line " << i;
      any_cmr = any_cmr || is_cmr;
    }
    EXPECT_EQ(any_cmr, c.compressible);
    // Closing the block: end of line, full, CRC.
    ASSERT_EQ(block_compress_string_end_of_last_line(b.data(), true), 0);
    block_set_full(b.data(), true);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    // The closed block refuses further adds with ENODATA, and the CRC still checks afterwards, so
    // the refused add wrote nothing.
    EXPECT_EQ(add(b.data(), key, "x"), KOVA_ENODATA);
    EXPECT_EQ(block_crc_check(b.data()), 0);
    EXPECT_EQ(read_all(b.data()), in);
  }
}

// Rollback and freeze at every position of a short series: the block always
// reads back the series with the rolled-back value replaced.
TEST(BlockString, RollbackAndFreezeAtEveryPosition) {
  strings_t series;
  // Value i is i*3 copies of the letter 'a'+i, so lengths run from 0 to 33 and the empty value
  // sits at position 0.
  for (int i = 0; i < 12; ++i) series.push_back(std::string(static_cast<size_t>(i * 3), 'a' + i));
  for (size_t p = 0; p < series.size(); ++p) {
    // freeze 0 keeps the line open, 1 freezes it uncompressed, and 2 freezes it with compression
    // requested.
    for (int freeze = 0; freeze < 3; ++freeze) {
      SCOPED_TRACE(testing::Message() << "position " << p << " freeze " << freeze);
      block_t b;
      for (size_t i = 0; i < series.size(); ++i) {
        const int64_t key = 100 + static_cast<int64_t>(i);
        ASSERT_EQ(add(b.data(), key, series[i]), 0);
        if (i != p) continue;
        int64_t got = 0;
        char buf[64];
        int32_t len = sizeof buf;
        ASSERT_EQ(block_compress_string_rollback(b.data(), &got, buf, &len), 0);
        EXPECT_EQ(got, key);
        EXPECT_EQ(std::string(buf, len), series[i]);
        // After the rollback the count equals i, the number of values before position i.
        EXPECT_EQ(header_of(b).val_count, i);
        if (freeze > 0) {
          ASSERT_EQ(block_compress_string_end_of_last_line(b.data(), freeze == 2), 0);
        }
        // Re-adding under the same key works because the rollback restored last_key to the
        // previous key.
        ASSERT_EQ(add(b.data(), key, "re" + series[i]), 0);
      }
      strings_t want = series;
      want[p] = "re" + want[p];
      EXPECT_EQ(read_all(b.data()), want);
      const header_t h = header_of(b);
      EXPECT_EQ(h.first_key, 100);
      EXPECT_EQ(h.last_key, 100 + static_cast<int64_t>(series.size()) - 1);
      // Min and max come from the expected series: at p = 0 the empty value became "re", which
      // raises the minimum to 2.
      size_t vmax = 0, vmin = 255;
      for (const std::string& s : want) {
        vmax = std::max(vmax, s.size());
        vmin = std::min(vmin, s.size());
      }
      EXPECT_EQ(h.val_max, vmax);
      EXPECT_EQ(h.val_min, vmin);
    }
  }
}

// A block written from the documented layout alone: a header line, a line
// frozen with Snappy, a raw frozen line and an open last line.
TEST(BlockString, ReadsABlockBuiltFromTheLayout) {
  // The block holds 40 repeats in a Snappy-compressed frozen line, 3 mixed values in a raw frozen
  // line and 2 in the open line: 45 values. The header therefore says count 45, first key 1, last
  // key 45, prev_key 44.
  strings_t runs(40, "the same words again"), mixed = {"q", std::string(200, 'z'), ""},
                                              open = {"first", "second"};
  const hand_bytes_t cmr = hand_snappy(encode_line(runs));
  // Guards that the hand-made compressed line really is smaller than its raw encoding.
  ASSERT_LT(cmr.size(), encode_line(runs).size());
  const bytes_t open_line = encode_line(open);
  hand_bytes_t h(40, 0);
  hand_put_le(&h, 0, kTag, 4);
  hand_put_le(&h, 4, 45, 4);
  hand_put_le(&h, 8, 1, 8);
  hand_put_le(&h, 16, 45, 8);
  h[24] = 7;
  hand_put_le(&h, 25, 44, 8);
  hand_put_le(&h, 33, 7, 2);  // "second" starts after the 7 bytes of "first"
  // val_max and prev_val_max are 200, from the 200-byte value; both minimums are 0, from the empty
  // value.
  h[35] = 200;
  h[36] = 200;
  h[37] = 0;
  h[38] = 0;
  // The second line carries the compressed and frozen flags, the third only frozen, and the header
  // and the last line neither.
  hand_block_t hb(2048, {{h}, {cmr, true, true}, {encode_line(mixed), false, true}, {open_line}});
  ASSERT_EQ(block_check(hb.data(), hb.size()), 0);
  strings_t want = runs;
  want.insert(want.end(), mixed.begin(), mixed.end());
  want.insert(want.end(), open.begin(), open.end());
  EXPECT_EQ(read_all(hb.data()), want);

  // The writer takes the hand-made newest value back and continues the line.
  int64_t key = 0;
  char buf[16];
  int32_t len = sizeof buf;
  // The rollback cuts "second" at prev_line_bytes 7 and takes prev_key 44 as the last key, which
  // is why key 45 can be added again.
  ASSERT_EQ(block_compress_string_rollback(hb.data(), &key, buf, &len), 0);
  EXPECT_EQ(key, 45);
  EXPECT_EQ(std::string(buf, len), "second");
  ASSERT_EQ(block_compress_string_add(hb.data(), kTag, 7, 45, "2nd", 3), 0);
  want.back() = "2nd";
  EXPECT_EQ(read_all(hb.data()), want);
  int32_t n = 0;
  const uint8_t* line = block_get_line(hb.data(), 3, &n, nullptr, nullptr);
  EXPECT_EQ(bytes_of(line, n), encode_line({"first", "2nd"}));
}

// Damaged data lines: the readers refuse them, the rollback refuses to cut
// them, and nothing is read or written outside the block.
TEST(BlockString, DamagedLinesRefused) {
  struct damaged_t {
    const char* name;
    hand_line_t line;
    uint16_t prev_line_bytes;
    int get_line, rollback;
  };
  // Each case pairs one data line with a prev_line_bytes value under a header of 2 values, keys 1
  // and 2, and prev_key 1. get_line and rollback can disagree, as the case "entry longer than 255"
  // shows: get_line refuses that line, yet the rollback of it succeeds.
  const damaged_t cases[] = {
      {"value cut off at the end", {{0x05, 'a', 'b', 'c'}}, 0, KOVA_EPROTO, KOVA_EFAULT},
      {"length cut off", {{0x02, 'a', 0, 0x80}}, 3, KOVA_EPROTO, KOVA_EFAULT},
      {"over-long length", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}, 0, KOVA_EPROTO, KOVA_EFAULT},
      {"entry longer than 255", {encode_line({std::string(300, 'x')})}, 0, KOVA_EPROTO, 0},
      {"no 0 byte", {{0x02, 'a', 'b'}}, 0, KOVA_EFAULT, KOVA_EFAULT},
      {"empty entry", {{0x02, 'a', 0, 0x00}}, 3, KOVA_EFAULT, KOVA_EFAULT},
      {"prev_line_bytes at the end", {{0x02, 'a', 0}}, 3, 0, KOVA_EFAULT},
      {"prev_line_bytes inside an entry", {{0x02, 'a', 0, 0x02, 'b', 0}}, 2, 0, KOVA_EFAULT},
      {"snappy claim beyond a line",
       {{0xFF, 0xFF, 0x03, 0x00}, true, true},
       0,
       KOVA_EPROTO,
       KOVA_EFAULT},
  };
  for (const damaged_t& c : cases) {
    SCOPED_TRACE(c.name);
    hand_bytes_t h(40, 0);
    hand_put_le(&h, 0, kTag, 4);
    hand_put_le(&h, 4, 2, 4);
    hand_put_le(&h, 8, 1, 8);
    hand_put_le(&h, 16, 2, 8);
    h[24] = 7;
    hand_put_le(&h, 25, 1, 8);
    hand_put_le(&h, 33, c.prev_line_bytes, 2);
    hand_block_t hb(1024, {{h}, c.line});
    ASSERT_EQ(block_check(hb.data(), hb.size()), 0);
    uint8_t view[1024];
    int64_t n = -1;
    // A refused line leaves n at 0.
    EXPECT_EQ(block_compress_string_get_line(hb.data(), 1, view, sizeof view, &n), c.get_line);
    if (c.get_line != 0) {
      EXPECT_EQ(n, 0);
    }
    const bytes_t before(hb.data(), hb.data() + hb.size());
    int64_t key = 0;
    char buf[512];
    int32_t len = sizeof buf;
    // A refused rollback changes no byte. In every case, the successful rollback included, the
    // block still passes block_check.
    EXPECT_EQ(block_compress_string_rollback(hb.data(), &key, buf, &len), c.rollback);
    if (c.rollback != 0) {
      EXPECT_EQ(bytes_t(hb.data(), hb.data() + hb.size()), before);
    }
    EXPECT_EQ(block_check(hb.data(), hb.size()), 0);
  }
}

// Views come from callers: every table entry is checked before use.
TEST(BlockStringView, DamagedViewsRefused) {
  // The example view from ExampleLineAndView: head at bytes 0-3, line at 4-15, table entries at
  // 16-18 and 19-21.
  const bytes_t good = {0x02, 0x00, 0x10, 0x00, 0x04, 'a',  'b',  'c',  0,    0x06, 'h',
                        'e',  'l',  'l',  'o',  0,    0x04, 0x05, 0x00, 0x06, 0x0A, 0x00};
  struct case_t {
    const char* name;
    size_t at;
    uint8_t byte;
    int64_t size;
    int value, count, values;  // get_line_value(1), get_line_value_count, get_line_values
  };
  // Each case replaces one byte and may shrink the size. The count call succeeds whenever the head
  // holds a non-zero count and the size exceeds the head, even with a broken table. "value past
  // the line" gives length 8, a 7-byte value from offset 10 that passes the line end at 16. "no 0
  // byte" gives length 5, "hell", followed by 'o'. The last case damages only entry 0, so fetching
  // value 1 alone still works.
  const case_t cases[] = {
      {"intact", 0, 0x02, 22, 0, 0, 0},
      {"size up to the head only", 0, 0x02, 4, KOVA_EMSGSIZE, KOVA_EMSGSIZE, KOVA_EMSGSIZE},
      {"size below the table", 0, 0x02, 21, KOVA_EINVAL, 0, KOVA_EINVAL},
      {"count 0", 0, 0x00, 22, KOVA_EINVAL, KOVA_EFAULT, KOVA_EFAULT},
      {"table offset inside the head", 2, 0x01, 22, KOVA_EINVAL, 0, KOVA_EINVAL},
      {"entry length 0", 19, 0x00, 22, KOVA_EFAULT, 0, KOVA_EFAULT},
      {"offset into the head", 20, 0x02, 22, KOVA_EFAULT, 0, KOVA_EFAULT},
      {"value past the line", 19, 0x08, 22, KOVA_EFAULT, 0, KOVA_EFAULT},
      {"no 0 byte after the value", 19, 0x05, 22, KOVA_EFAULT, 0, KOVA_EFAULT},
      {"first entry's value past the line", 16, 0x0F, 22, 0, 0, KOVA_EFAULT},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_t view = good;
    view[c.at] = c.byte;
    string_value_ref ref{};
    EXPECT_EQ(block_compress_string_get_line_value(view.data(), c.size, 1, &ref), c.value);
    int64_t count = 0;
    EXPECT_EQ(block_compress_string_get_line_value_count(view.data(), c.size, &count), c.count);
    string_value_ref refs[2];
    int32_t n = -1;
    EXPECT_EQ(block_compress_string_get_line_values(view.data(), c.size, refs, 2, &n), c.values);
    // Success fills both refs; any failure leaves n at 0.
    EXPECT_EQ(n, c.values == 0 ? 2 : 0);
  }
  // A short array gets 115 and the count it needs; null arguments 22.
  string_value_ref refs[2];
  int32_t got = -1;
  EXPECT_EQ(block_compress_string_get_line_values(good.data(), 22, refs, 1, &got), KOVA_EMSGSIZE);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(block_compress_string_get_line_values(nullptr, 22, refs, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_get_line_values(good.data(), 22, nullptr, 2, &got), KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_get_line_values(good.data(), 22, refs, 2, nullptr), KOVA_EINVAL);
  bytes_t view = good;
  int64_t n = 0;
  // From offset 4, the 12 bytes are the example line, and writing its view over the same buffer
  // leaves good's bytes unchanged. From offset 5 the first byte, 'a', read as a length byte claims
  // more than the 12 bytes given.
  EXPECT_EQ(block_compress_string_write_line_data_to_user(view.data() + 5, 12, view.data(), 22, &n),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_write_line_data_to_user(view.data() + 4, 12, view.data(), 22, &n),
            0);
  EXPECT_EQ(view, good);
}

TEST(BlockString, ForeignHeadersRefused) {
  struct foreign_t {
    size_t bytes;
    uint8_t datatype;
    bool freeze;
  };
  // Each header line has count 1 and tag bytes 0, and is 39 or 41 bytes long, carries datatype 1,
  // or is frozen; every string operation refuses such a block with EPROTO.
  const foreign_t cases[] = {{39, 7, false}, {40, 1, false}, {40, 7, true}, {41, 6, false}};
  for (const foreign_t& c : cases) {
    hand_bytes_t h(c.bytes, 0);
    h[24] = c.datatype;
    hand_put_le(&h, 4, 1, 4);
    hand_block_t f(1024, {{h, false, c.freeze}, {{0x02, 'a', 0}}});
    uint8_t view[64], vmax = 0, vmin = 0;
    int64_t n = 0, key = 0;
    EXPECT_EQ(add(f.data(), 9, "b"), KOVA_EPROTO);
    EXPECT_EQ(block_compress_string_end_of_last_line(f.data(), true), KOVA_EPROTO);
    EXPECT_EQ(block_compress_string_rollback(f.data(), &key, nullptr, nullptr), KOVA_EPROTO);
    EXPECT_EQ(block_compress_string_statistics(f.data(), &vmax, &vmin), KOVA_EPROTO);
    EXPECT_EQ(block_compress_string_get_line(f.data(), 1, view, sizeof view, &n), KOVA_EPROTO);
  }
  // A fresh block has no header line: statistics report EPROTO, while end of line and rollback
  // report ENODATA.
  block_t empty;
  uint8_t vmax = 0, vmin = 0;
  EXPECT_EQ(block_compress_string_statistics(empty.data(), &vmax, &vmin), KOVA_EPROTO);
  EXPECT_EQ(block_compress_string_end_of_last_line(empty.data(), true), KOVA_ENODATA);
  int64_t key = 0;
  EXPECT_EQ(block_compress_string_rollback(empty.data(), &key, nullptr, nullptr), KOVA_ENODATA);
}

// The add freezes a line that has no room and retries; when no new line fits
// either, it returns 120, leaves no empty line behind, and the value before
// it stays in the frozen line, where a rollback refuses to reach.
TEST(BlockString, NoRoomReturns120AndLeavesNoEmptyLine) {
  block_t b;
  int64_t key = 1;
  std::mt19937 rng(9);
  const strings_t in = fill(
      b.data(), kBlockStringDataType, [&rng](int) { return random_value(&rng, 60, false); }, &key);
  const bytes_t before = b.bytes();
  const std::string big(254, 'q');
  // Both the public add and the inner add refuse the 254-byte value, and the snapshot shows that
  // neither left a byte changed.
  EXPECT_EQ(add(b.data(), key, big), KOVA_ENODATA);
  EXPECT_EQ(kova_block_compress_string_add_inner(b.data(), kTag, 7, key, big.c_str(), 254),
            KOVA_ENODATA);
  EXPECT_EQ(b.bytes(), before);
  EXPECT_EQ(block_compress_string_rollback(b.data(), &key, nullptr, nullptr), KOVA_EFAULT);
  EXPECT_EQ(read_all(b.data()), in);
  // Every data line still holds bytes.
  for (int32_t i = 1; i < block_line_count(b.data()); ++i) EXPECT_FALSE(b.line(i).empty());
}

TEST(BlockString, EveryChangeClearsTheCrc) {
  struct op_t {
    const char* name;
    std::function<int(void*)> run;
  };
  const op_t ops[] = {
      {"add", [](void* bl) { return add(bl, 500, "more"); }},
      {"rollback",
       [](void* bl) {
         int64_t key = 0;
         return block_compress_string_rollback(bl, &key, nullptr, nullptr);
       }},
      {"end of line", [](void* bl) { return block_compress_string_end_of_last_line(bl, false); }},
      {"end of line, compressed",
       [](void* bl) { return block_compress_string_end_of_last_line(bl, true); }},
  };
  // Each op runs on a fresh block of 30 values whose CRC was just set. The test reads the first
  // block byte as the CRC and expects each successful change to zero it.
  for (const op_t& op : ops) {
    SCOPED_TRACE(op.name);
    block_t b;
    for (int64_t k = 1; k <= 30; ++k) ASSERT_EQ(add(b.data(), k, "value value"), 0);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    ASSERT_NE(b.data()[0], 0) << "pick another series: its CRC is 0";
    ASSERT_EQ(op.run(b.data()), 0);
    EXPECT_EQ(b.data()[0], 0);
  }
}

// Closing a block: end of line, full, CRC. A freeze on a block already full
// still closes the line (it only cannot rewrite it compressed).
TEST(BlockString, EndOfLineOnAFullBlockStillFreezesTheLine) {
  for (bool compress : {false, true}) {
    block_t b;
    for (int64_t k = 1; k <= 30; ++k) ASSERT_EQ(add(b.data(), k, "same same same"), 0);
    const bytes_t line = b.line(1);
    block_set_full(b.data(), true);
    ASSERT_EQ(block_compress_string_end_of_last_line(b.data(), compress), 0);
    bool is_cmr = true, is_freeze = false;
    EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), line);
    EXPECT_FALSE(is_cmr);
    EXPECT_TRUE(is_freeze);
    EXPECT_EQ(header_of(b).no_rollback, 1);
    ASSERT_EQ(block_crc_set(b.data()), 0);
    EXPECT_EQ(block_crc_check(b.data()), 0);
    // A full block refuses the add even though the line was only frozen.
    EXPECT_EQ(add(b.data(), 500, "x"), KOVA_ENODATA);
  }
}

// ---- Batched add ----

// How a batch case starts and what it adds.
struct batch_case_t {
  const char* name;
  int32_t block_bytes;
  uint8_t datatype;
  // Cases of 3000 values or more are the ones expected to fill their block.
  size_t count;
  size_t max_len;  // values of random length up to this
  int prefix;      // 0 none; 1 two values then a rollback; 2 two values then end of line
  size_t bad_at;   // index of a refused value (SIZE_MAX: none)
  int bad;         // 0 a key that does not grow; 1 a value of 255 bytes; 2 no 0 byte
};

// The batched add leaves the very bytes that one single add per value leaves,
// and stops where the single adds first fail with their result; a rollback
// afterwards takes back the same value from both.
TEST(BlockString, AddManyMatchesSingleAddsByteForByte) {
  const size_t none = SIZE_MAX;
  const batch_case_t cases[] = {
      {"short strings", 4096, kBlockStringDataType, 300, 12, 0, none, 0},
      {"fills a 1 KiB block", 1024, kBlockStringDataType, 3000, 254, 0, none, 0},
      {"binary, fills a 16 KiB block", 16384, kBlockBinaryDataType, 30000, 40, 0, none, 0},
      {"fills a 63 KiB block", 64512, kBlockStringDataType, 30000, 20, 0, none, 0},
      {"non-growing key", 4096, kBlockStringDataType, 200, 12, 0, 57, 0},
      {"value too long", 4096, kBlockStringDataType, 200, 12, 0, 33, 1},
      {"value without its 0 byte", 4096, kBlockStringDataType, 200, 12, 0, 2, 2},
      {"after a rollback", 4096, kBlockStringDataType, 300, 12, 1, none, 0},
      {"after an end of line", 4096, kBlockStringDataType, 300, 12, 2, none, 0},
  };
  const char no_zero[4] = {'a', 'b', 'c', 'd'};
  for (const batch_case_t& c : cases) {
    for (int chunking = 0; chunking < 2; ++chunking) {
      SCOPED_TRACE(std::string(c.name) + (chunking ? ", random chunks" : ", one call"));
      // Seeded from the case alone, so both chunking passes build identical values and keys.
      std::mt19937 rng(static_cast<uint32_t>(c.count + c.block_bytes));
      const bool binary = c.datatype == kBlockBinaryDataType;
      strings_t strs;
      std::vector<int64_t> keys;
      int64_t key = 100;
      for (size_t i = 0; i < c.count; ++i) {
        // Value bad_at becomes 255 bytes for bad 1. For bad 2 it is replaced below by no_zero with
        // length 3, so the byte after it is 'd'.
        strs.push_back(i == c.bad_at && c.bad == 1 ? std::string(255, 'x')
                                                   : random_value(&rng, c.max_len, binary));
        key += 1 + static_cast<int64_t>(rng() % 3);
        // A non-growing key repeats the previous key. Otherwise keys rise by 1 to 3 from 100,
        // above the prefix keys 1 and 2.
        keys.push_back(i == c.bad_at && c.bad == 0 ? keys.back() : key);
      }
      std::vector<const char*> values;
      std::vector<int32_t> lens;
      for (size_t i = 0; i < c.count; ++i) {
        values.push_back(i == c.bad_at && c.bad == 2 ? no_zero : strs[i].c_str());
        lens.push_back(i == c.bad_at && c.bad == 2 ? 3 : static_cast<int32_t>(strs[i].size()));
      }
      block_t one(c.block_bytes), many(c.block_bytes);
      // Both blocks get the same prefix: two values, then a rollback or a compressed end of line,
      // so the batch starts from a rolled-back or a frozen state.
      for (block_t* b : {&one, &many}) {
        if (c.prefix == 0) continue;
        ASSERT_EQ(add(b->data(), 1, "first", c.datatype), 0);
        ASSERT_EQ(add(b->data(), 2, "second", c.datatype), 0);
        int64_t k = 0;
        ASSERT_EQ(c.prefix == 1 ? block_compress_string_rollback(b->data(), &k, nullptr, nullptr)
                                : block_compress_string_end_of_last_line(b->data(), true),
                  0);
      }
      int r_one = 0;
      size_t at_one = 0;
      // Reference run: one add per value, stopping at the first non-zero result; at_one ends as
      // the refused index, or count.
      for (; at_one < c.count; ++at_one) {
        r_one = block_compress_string_add(one.data(), kTag, c.datatype, keys[at_one],
                                          values[at_one], lens[at_one]);
        if (r_one != 0) break;
      }
      int32_t at_many = 0;
      // Each call gets the arrays sliced at first with length len and reports through got how many
      // went in; add_in_batches receives 64 for the random-chunk pass and 0 for the single-call
      // pass.
      const int r_many = add_in_batches(
          static_cast<int32_t>(c.count), rng, 1, chunking ? 64 : 0,
          [&](int32_t first, int32_t len, int32_t* got) {
            return block_compress_string_add_many(many.data(), kTag, c.datatype, &keys[first],
                                                  &values[first], &lens[first], len, got);
          },
          &at_many);
      EXPECT_EQ(r_many, r_one);
      EXPECT_EQ(static_cast<size_t>(at_many), at_one);
      // Each case reaches the stop it was made for.
      const int stop = c.bad_at == none ? (c.count >= 3000 ? KOVA_ENODATA : 0)
                                        : (c.bad == 0 ? KOVA_ETIME : KOVA_EINVAL);
      EXPECT_EQ(r_one, stop);
      EXPECT_EQ(at_one, c.bad_at == none ? at_one : c.bad_at);
      // Whole-block bytes must match, not just the values read back.
      ASSERT_EQ(one.bytes(), many.bytes());
      int64_t k1 = 0, k2 = 0;
      char v1[256] = {}, v2[256] = {};
      int32_t n1 = sizeof v1, n2 = sizeof v2;
      // A rollback after the batch must give the same result on both blocks, a refusal included,
      // and keep them byte-identical.
      EXPECT_EQ(block_compress_string_rollback(one.data(), &k1, v1, &n1),
                block_compress_string_rollback(many.data(), &k2, v2, &n2));
      EXPECT_EQ(k1, k2);
      EXPECT_EQ(std::string(v1, n1), std::string(v2, n2));
      EXPECT_EQ(one.bytes(), many.bytes());
    }
  }
}

TEST(BlockString, AddManyArguments) {
  block_t b;
  const int64_t keys[] = {1, 2};
  const char* values[] = {"a", "b"};
  const int32_t lens[] = {1, 1};
  int32_t added = -1;
  const uint8_t t = kBlockStringDataType;
  // A null block is refused and still sets added to 0.
  EXPECT_EQ(block_compress_string_add_many(nullptr, kTag, t, keys, values, lens, 2, &added),
            KOVA_EINVAL);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, nullptr, values, lens, 2, &added),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, nullptr, lens, 2, &added),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, values, nullptr, 2, &added),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, values, lens, 2, nullptr),
            KOVA_EINVAL);
  // A negative count is refused like a null pointer.
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, values, lens, -1, &added),
            KOVA_EINVAL);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, values, lens, 0, &added), 0);
  EXPECT_EQ(added, 0);
  // A count of 0 succeeds without creating even the header line.
  EXPECT_EQ(block_line_count(b.data()), 0);
  EXPECT_EQ(block_compress_string_add_many(b.data(), kTag, t, keys, values, lens, 2, &added), 0);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(read_all(b.data()), strings_t({"a", "b"}));
}

}  // namespace
