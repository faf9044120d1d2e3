/*
 * Tests the block line compression layer on real formatted blocks. A small `block_t` wrapper
 * builds a block, adds lines with their compressed and frozen flags, and reads them back, while
 * `snappy_of` produces the reference Snappy bytes to compare against. The tests check the
 * header-line prefix layout, freezing the last line (compressed, only marked, or left alone),
 * bounded decompression with its error codes, and the per-thread compression contexts.
 */
#include "gux/gux_block_compr.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block/gux_block_v2.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A formatted block of `n` bytes, 8-byte aligned.
class block_t {
 public:
  // The words are `uint64_t` so `data()` is 8-byte aligned; `n / 8` words give `n` bytes when `n`
  // is a multiple of 8. `block_init` must report 0 or every later check runs on an unformatted
  // block.
  explicit block_t(int32_t n = 4096) : m_words(n / 8, 0) { EXPECT_EQ(block_init(data(), n), 0); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  // Returns the new line's index, or -1 when `block_alloc_line` gives no memory; the copy is
  // skipped for an empty line, so a zero-length line can be added.
  int32_t add(const bytes_t& content, bool is_cmr = false, bool is_freeze = false) {
    int32_t index = -1;
    uint8_t* p =
        block_alloc_line(data(), static_cast<int32_t>(content.size()), is_cmr, is_freeze, &index);
    EXPECT_NE(p, nullptr);
    if (p && !content.empty()) memcpy(p, content.data(), content.size());
    return index;
  }
  // Line `index` with its flags.
  bytes_t line(int32_t index, bool* is_cmr = nullptr, bool* is_freeze = nullptr) {
    int32_t len = 0;
    const uint8_t* p = block_get_line(data(), index, &len, is_cmr, is_freeze);
    // A missing line reads back as an empty vector, so callers cannot tell it from a real empty
    // line by content alone.
    return p ? bytes_t(p, p + len) : bytes_t{};
  }
  uint16_t free_bytes() {
    uint16_t f = 0;
    // Only the free byte count is wanted here; the second output is passed as null.
    block_free_space_ptr(data(), &f, nullptr);
    return f;
  }

 private:
  std::vector<uint64_t> m_words;
};

bytes_t snappy_of(const bytes_t& raw) {
  std::string out;
  // Snappy is deterministic for the same input, so tests compare the block's stored bytes with
  // this output byte for byte.
  snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
  return bytes_t(out.begin(), out.end());
}

// 20 distinct bytes in a random order: nothing for Snappy to find.
bytes_t incompressible() {
  bytes_t b(20);
  // 37 is odd, so `i * 37 + 11` gives 20 different values modulo 256; shuffling with a fixed seed
  // keeps the order the same on every run.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  std::shuffle(b.begin(), b.end(), std::mt19937(7));
  return b;
}

TEST(BlockHeaderLine, PrefixLayout) {
  uint8_t h[kBlockHdrPrefixBytes] = {};
  block_hdr_set_tag(h, 0x01020304u);
  block_hdr_set_count(h, 5);
  block_hdr_set_first_key(h, -2);
  block_hdr_set_last_key(h, 0x1122334455667788);
  block_hdr_set_datatype(h, 8);
  // Fields are little-endian: tag at byte 0, count at 4, first key at 8..15, last key at 16..23,
  // datatype at 24. For example, -2 as a 64-bit value is FE FF FF FF FF FF FF FF, so `h[8]` is
  // 0xFE and `h[15]` is 0xFF.
  EXPECT_EQ(h[0], 0x04);
  EXPECT_EQ(h[4], 5);
  EXPECT_EQ(h[8], 0xFE);
  EXPECT_EQ(h[15], 0xFF);
  EXPECT_EQ(h[16], 0x88);
  EXPECT_EQ(h[23], 0x11);
  EXPECT_EQ(h[24], 8);
  EXPECT_EQ(block_hdr_tag(h), 0x01020304u);
  EXPECT_EQ(block_hdr_count(h), 5u);
  EXPECT_EQ(block_hdr_first_key(h), -2);
  EXPECT_EQ(block_hdr_last_key(h), 0x1122334455667788);
  EXPECT_EQ(block_hdr_datatype(h), 8);
}

TEST(BlockHeaderLine, GetNeedsAnOpenLineZeroOf25Bytes) {
  {
    block_t b;
    // A block with no lines has no header line to return.
    EXPECT_EQ(block_compress_header_get(b.data()), nullptr);
    b.add(bytes_t(25));
    EXPECT_EQ(block_compress_header_get(b.data()), b.data() + 16);
  }
  {
    block_t b;
    b.add(bytes_t(24));
    log_capture_t log;
    EXPECT_EQ(block_compress_header_get(b.data()), nullptr);
    // One byte short of 25 is rejected, and the log names the length and both flags.
    EXPECT_TRUE(log.contains("[block=24][is_cmr=0][is_freeze=0]invalid block line"));
  }
  for (bool cmr : {false, true}) {
    block_t b;
    // A header line of the right size still fails if it is marked either compressed or frozen.
    b.add(bytes_t(40), cmr, !cmr);
    EXPECT_EQ(block_compress_header_get(b.data()), nullptr);
  }
}

TEST(BlockFreeze, LeavesHeaderOnlyEmptyAndFrozenLinesAlone) {
  block_t b;
  b.add(bytes_t(40, 1));
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  bool is_cmr = true, is_freeze = true;
  b.line(0, &is_cmr, &is_freeze);
  EXPECT_FALSE(is_cmr || is_freeze);
  b.add({});
  // An empty last line also stays unflagged.
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  b.line(1, &is_cmr, &is_freeze);
  EXPECT_FALSE(is_cmr || is_freeze);
  // An already frozen line of compressible bytes stays as it is.
  block_del_last_line(b.data());
  b.add(bytes_t(200, 5), false, true);
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  EXPECT_EQ(b.line(1), bytes_t(200, 5));
}

TEST(BlockFreeze, IncompressibleLineIsOnlyMarked) {
  block_t b;
  b.add(bytes_t(40, 1));
  b.add(incompressible());
  const uint16_t free0 = b.free_bytes();
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  bool is_cmr = true, is_freeze = false;
  EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), incompressible());
  EXPECT_FALSE(is_cmr);
  EXPECT_TRUE(is_freeze);
  // Snappy output would be larger, so the raw bytes stay and only the frozen flag is set; free
  // space is unchanged.
  EXPECT_EQ(b.free_bytes(), free0);
}

TEST(BlockFreeze, CompressibleLineIsReplacedBySnappyForm) {
  block_t b;
  b.add(bytes_t(40, 1));
  const bytes_t raw(200, 0x61);
  b.add(raw);
  // The CRC is set first so the test can see that the rewrite clears it.
  ASSERT_EQ(block_crc_set(b.data()), 0);
  const uint16_t free0 = b.free_bytes();
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  bool is_cmr = false, is_freeze = false;
  const bytes_t packed = b.line(1, &is_cmr, &is_freeze);
  EXPECT_TRUE(is_cmr);
  EXPECT_TRUE(is_freeze);
  EXPECT_EQ(packed, snappy_of(raw));
  // Free space grows by exactly the bytes saved: 200 minus the packed length.
  EXPECT_EQ(b.free_bytes(), free0 + raw.size() - packed.size());
  EXPECT_EQ(b.data()[0], 0);  // the rewrite cleared the CRC
  EXPECT_EQ(b.line(0), bytes_t(40, 1));

  const uint8_t* out = nullptr;
  int32_t out_len = 0;
  // The stored form must decode back to the original through the shared context.
  ASSERT_EQ(block_uncompress_specific_line(block_compr_ctxt(), packed.data(),
                                           static_cast<int32_t>(packed.size()), &out, &out_len),
            0);
  EXPECT_EQ(bytes_t(out, out + out_len), raw);
  // Freezing again changes nothing.
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  // A frozen line is skipped by a second call, so the packed bytes stay the same.
  EXPECT_EQ(b.line(1), packed);
}

TEST(BlockFreeze, FullBlockStillMarksTheLine) {
  block_t b;
  b.add(bytes_t(40, 1));
  b.add(bytes_t(200, 0x61));
  // A block marked full keeps the raw 200 bytes but still gets the frozen flag.
  block_set_full(b.data(), true);
  EXPECT_EQ(block_compress_last_line_and_freeze(b.data()), 0);
  bool is_cmr = true, is_freeze = false;
  EXPECT_EQ(b.line(1, &is_cmr, &is_freeze), bytes_t(200, 0x61));
  EXPECT_FALSE(is_cmr);
  EXPECT_TRUE(is_freeze);
}

TEST(BlockUncompress, SizeQueryTooSmallAndExact) {
  const bytes_t raw(300, 0x33);
  const bytes_t packed = snappy_of(raw);
  const int32_t plen = static_cast<int32_t>(packed.size());
  int32_t size = 123;
  // A null destination turns the call into a size query: `size` comes back as the decoded length,
  // 300.
  EXPECT_EQ(block_uncompress_content(packed.data(), plen, nullptr, &size), 0);
  EXPECT_EQ(size, 300);
  bytes_t dst(302, 0xEE);
  size = 299;
  // 299 bytes is too small: the call fails with KOVA_EMSGSIZE and reports the 300 needed.
  EXPECT_EQ(block_uncompress_content(packed.data(), plen, dst.data(), &size), KOVA_EMSGSIZE);
  EXPECT_EQ(size, 300);
  size = 300;
  EXPECT_EQ(block_uncompress_content(packed.data(), plen, dst.data(), &size), 0);
  EXPECT_EQ(bytes_t(dst.begin(), dst.begin() + 300), raw);
  // With exactly 300 bytes of room, no terminating NUL is written, so the sentinel at index 300
  // survives.
  EXPECT_EQ(dst[300], 0xEE);  // no room was given for a NUL
  size = 301;
  EXPECT_EQ(block_uncompress_content(packed.data(), plen, dst.data(), &size), 0);
  // One spare byte (301) gets a NUL at index 300, and index 301 stays untouched.
  EXPECT_EQ(dst[300], 0);
  EXPECT_EQ(dst[301], 0xEE);
}

TEST(BlockUncompress, RefusesBadArgumentsAndDamagedInput) {
  bytes_t dst(64);
  int32_t size = 64;
  const uint8_t one[1] = {0};
  EXPECT_EQ(block_uncompress_content(nullptr, 5, dst.data(), &size), KOVA_EINVAL);
  // On failure the size output is zeroed, even for argument errors.
  EXPECT_EQ(size, 0);
  size = 64;
  EXPECT_EQ(block_uncompress_content(one, 0, dst.data(), &size), KOVA_EINVAL);
  EXPECT_EQ(block_uncompress_content(one, 1, dst.data(), nullptr), KOVA_EINVAL);
  size = 64;
  EXPECT_EQ(block_uncompress_content_into(one, 1, nullptr, &size), KOVA_EINVAL);
  EXPECT_EQ(size, 0);

  // Claims as varints: 16383 (FF 7F) is above any line; 100 from 3 bytes is
  // beyond what a Snappy input can expand to; an unterminated varint; a claim
  // of 5 whose literal is cut off.
  struct bad_t {
    const char* name;
    bytes_t input;
    int want;
  };
  // Varint FF 7F decodes to 127 + 127 * 128 = 16383. Padding with zeros to 2000 bytes makes the
  // input long, and the error expected for it is the one tied to the 16382 cap.
  bytes_t over_cap = {0xFF, 0x7F};
  over_cap.resize(2000, 0);
  const std::vector<bad_t> cases = {
      {"claim above 16382", over_cap, KOVA_EPROTO},
      {"claim beyond ratio", {100, 0x00, 0x61}, KOVA_EPROTO},
      {"unreadable claim", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KOVA_EFAULT},
      {"cut literal", {5, 4 << 2, 'a', 'b'}, KOVA_EFAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.input.size());
    size = 64;
    // Only the cut-literal case has a claim that reads back, so its size query succeeds before
    // decoding fails.
    if (c.want == KOVA_EFAULT && c.input[0] == 5) {
      // The claim itself reads back; only decompression finds the damage.
      EXPECT_EQ(block_uncompress_content(c.input.data(), n, nullptr, &size), 0);
      size = 64;
    }
    EXPECT_EQ(block_uncompress_content(c.input.data(), n, dst.data(), &size), c.want);
    // Every failing call must leave `size` at 0 and `out_len` at 0.
    EXPECT_EQ(size, 0);
    const uint8_t* out = nullptr;
    int32_t out_len = 0;
    // A fresh local context is used here rather than the thread's shared one.
    gux_block_compr_ctxt_t ctxt;
    EXPECT_EQ(block_uncompress_specific_line(&ctxt, c.input.data(), n, &out, &out_len), c.want);
    EXPECT_EQ(out_len, 0);
  }
  const uint8_t* out = nullptr;
  int32_t out_len = 0;
  // A null context is refused before any input is read.
  EXPECT_EQ(block_uncompress_specific_line(nullptr, one, 1, &out, &out_len), KOVA_EINVAL);
}

TEST(BlockUncompress, LargestLineRoundTrips) {
  // The maximum line content must fit the context's buffer when decoded.
  const bytes_t raw(kBlockMaxLineContent, 0x42);
  const bytes_t packed = snappy_of(raw);
  gux_block_compr_ctxt_t ctxt;
  const uint8_t* out = nullptr;
  int32_t out_len = 0;
  ASSERT_EQ(block_uncompress_specific_line(&ctxt, packed.data(),
                                           static_cast<int32_t>(packed.size()), &out, &out_len),
            0);
  EXPECT_EQ(bytes_t(out, out + out_len), raw);
}

TEST(BlockContexts, ThreeDistinctPerThread) {
  gux_block_compr_ctxt_t* shared = block_compr_ctxt();
  gux_block_compr_ctxt_t* f = block_compr_ctxt(block_ctxt_kind_t::float_values);
  gux_block_compr_ctxt_t* d = block_compr_ctxt(block_ctxt_kind_t::double_values);
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared, f);
  EXPECT_NE(shared, d);
  EXPECT_NE(f, d);
  // The default kind is `shared`, so both calls return the same context.
  EXPECT_EQ(block_compr_ctxt(block_ctxt_kind_t::shared), shared);
  gux_block_compr_ctxt_t* other = nullptr;
  // Another thread gets its own shared context; only the pointers are compared, after the thread
  // has joined.
  std::thread([&] { other = block_compr_ctxt(); }).join();
  EXPECT_NE(other, shared);
}

TEST(BlockContexts, SnappyCompressIntoSharedContext) {
  const bytes_t raw(1000, 7);
  const uint8_t* out = nullptr;
  size_t out_len = 0;
  ASSERT_EQ(block_snappy_compress(raw.data(), raw.size(), &out, &out_len), 0);
  // The compressed bytes live in the shared context's buffer rather than in a new allocation, so
  // `out` points at `data()`.
  EXPECT_EQ(reinterpret_cast<const char*>(out), block_compr_ctxt()->data());
  EXPECT_EQ(bytes_t(out, out + out_len), snappy_of(raw));
}

}  // namespace
