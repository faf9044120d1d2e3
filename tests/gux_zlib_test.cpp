/*
 * Checks the block format of zcompress and zdecompress. A block is a 4-byte header holding the
 * original length, followed either by a zlib stream or, when deflating would not shrink the data,
 * a plain copy. Both functions answer a size query when given a null destination. The helpers
 * compress_block and decompress_block query first and then call again with a buffer of exactly the
 * reported size. Refusals return KOVA_EINVAL and set the length out-value to 0, or, for a
 * destination that is too small, to the size that would have been needed.
 */
#include "gux/gux_zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "kova/kova_errno.h"
#include "test_util.h"

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed, so the same seed always yields the same
// bytes; such data does not shrink under deflate, and the round-trip case marks it as stored
// plain.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Reads the first 4 bytes of a block as an int32 in host byte order; the caller must pass at least
// 4 bytes.
int32_t header_of(const std::string& block) {
  int32_t v;
  memcpy(&v, block.data(), 4);
  return v;
}

// Compresses `data` through the size query and an exactly sized buffer.
std::string compress_block(const std::string& data) {
  int need = -1;
  EXPECT_EQ(zcompress(data.data(), static_cast<int>(data.size()), nullptr, &need), 0);
  std::string block(static_cast<size_t>(need), '\0');
  // The second call gets the full bound as capacity, since zcompress refuses anything smaller, and
  // writes back the actual block length, which the string is then trimmed to.
  int len = need;
  EXPECT_EQ(zcompress(data.data(), static_cast<int>(data.size()), &block[0], &len), 0);
  // A block always holds the 4-byte header plus some payload, so 4 or less would mean nothing was
  // written.
  EXPECT_GT(len, 4);
  EXPECT_LE(len, need);
  block.resize(static_cast<size_t>(len));
  return block;
}

// zdecompress into a buffer of exactly the size it asks for; the result and
// what came back.
int decompress_block(const std::string& block, std::string* out) {
  int need = -1;
  const int r = zdecompress(block.data(), static_cast<int>(block.size()), nullptr, &need);
  if (r != 0) return r;
  out->assign(static_cast<size_t>(need), '\0');
  int len = need;
  const int r2 = zdecompress(block.data(), static_cast<int>(block.size()), &(*out)[0], &len);
  // On failure the output is emptied, so callers never see a partly filled buffer.
  out->resize(r2 == 0 ? static_cast<size_t>(len) : 0);
  return r2;
}

TEST(Zlib, RoundTripsAndTheirFraming) {
  struct case_t {
    const char* what;
    std::string data;
    bool plain;  // stored as a copy
  };
  std::string text;
  while (text.size() < 100000) text += "time,value,quality\n2026-01-01 00:00:00,17.5,good\n";
  const case_t cases[] = {
      {"one byte", "a", true},
      {"short text", "hello", true},
      {"1000 zeros", std::string(1000, '\0'), false},
      {"repetitive text", text, false},
      {"random bytes", random_bytes(4096, 7), true},
      {"one MiB of a pattern", std::string(1 << 20, 'k'), false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.data.size());
    int need = 0;
    ASSERT_EQ(zcompress(c.data.data(), n, nullptr, &need), 0);
    // The query reports compressBound(n) plus the 4 header bytes, whatever the data turns out to
    // compress to.
    EXPECT_EQ(need, static_cast<int>(compressBound(static_cast<uLong>(n))) + 4);

    const std::string block = compress_block(c.data);
    EXPECT_EQ(header_of(block), n);
    // Plain cases are stored verbatim: exactly 4 bytes larger than the input, with the input right
    // after the header.
    if (c.plain) {
      EXPECT_EQ(block.size(), c.data.size() + 4);
      EXPECT_EQ(block.substr(4), c.data);
    } else {
      EXPECT_LT(block.size(), c.data.size());
    }
    std::string back;
    ASSERT_EQ(decompress_block(block, &back), 0);
    EXPECT_EQ(back, c.data);
  }
  // 1000 zero bytes must shrink below a tenth of their size, which shows deflate ran rather than
  // the block just fitting under the input size.
  EXPECT_LT(compress_block(std::string(1000, '\0')).size(), 100u);
}

TEST(Zlib, CompressSizesAndRefusals) {
  const std::string data(300, 'z');
  const int n = static_cast<int>(data.size());
  int need = 0;
  ASSERT_EQ(zcompress(data.data(), n, nullptr, &need), 0);
  std::string dst(static_cast<size_t>(need), '\0');

  int len = need - 1;  // one byte short of the bound
  // Capacity is checked against the full bound, not the eventual compressed size, so even 300
  // repeated bytes are refused one byte short; the needed size comes back in len.
  EXPECT_EQ(zcompress(data.data(), n, &dst[0], &len), KOVA_EINVAL);
  EXPECT_EQ(len, need);
  len = need;
  EXPECT_EQ(zcompress(data.data(), n, &dst[0], &len), 0);

  struct bad_t {
    const char* what;
    const char* src;
    int src_len;
  };
  const bad_t bad[] = {
      {"null src", nullptr, 10},
      {"zero length", data.data(), 0},
      {"negative length", data.data(), -1},
      // compressBound of it would not fit in an int: nothing is read.
      {"INT_MAX", data.data(), INT_MAX},
  };
  for (const bad_t& b : bad) {
    SCOPED_TRACE(b.what);
    len = 12345;
    // len starts at a nonzero sentinel, so the check below proves every refusal zeroes it.
    EXPECT_EQ(zcompress(b.src, b.src_len, nullptr, &len), KOVA_EINVAL);
    EXPECT_EQ(len, 0);
  }
  EXPECT_EQ(zcompress(data.data(), n, &dst[0], nullptr), KOVA_EINVAL);
  EXPECT_EQ(zdecompress(dst.data(), 10, &dst[0], nullptr), KOVA_EINVAL);
}

TEST(Zlib, PlainCopyIsCopiedWithoutInflating) {
  // Not a zlib stream: only the length says it is a copy.
  const std::string block = std::string("\x05\0\0\0", 4) + "abcde";
  std::string back;
  // The size query reports 5 and the payload is copied straight out.
  ASSERT_EQ(decompress_block(block, &back), 0);
  EXPECT_EQ(back, "abcde");
  // A larger buffer than needed is fine and reports the original length.
  char big[32];
  // len carries the capacity in and the original length out.
  int len = sizeof big;
  ASSERT_EQ(zdecompress(block.data(), static_cast<int>(block.size()), big, &len), 0);
  EXPECT_EQ(len, 5);
}

// One valid compressed block and the ways to damage it.
class ZlibDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    // 200 phrases drawn from seven variants deflate well. The assertion below guarantees the block
    // is a zlib stream rather than a copy, so every damage case reaches inflate.
    for (int i = 0; i < 200; ++i) m_data += "sensor " + std::to_string(i % 7) + " ok; ";
    m_block = compress_block(m_data);
    ASSERT_LT(m_block.size(), m_data.size());
  }
  static void set_header(std::string* b, int32_t v) { memcpy(&(*b)[0], &v, 4); }
  // XOR with 0x5a changes several bits of one byte, so that byte always differs afterwards.
  static void flip(std::string* b, size_t at) { (*b)[at] = static_cast<char>((*b)[at] ^ 0x5a); }

  std::string m_data;
  std::string m_block;
};

TEST_F(ZlibDamaged, DamagedFramesGive22AndNoBytes) {
  const int orig = static_cast<int>(m_data.size());
  struct case_t {
    const char* what;
    std::function<void(std::string*)> damage;
    const char* log;
  };
  const case_t cases[] = {
      {"header only", [](std::string* b) { b->resize(4); }, nullptr},
      {"shorter than a header", [](std::string* b) { b->resize(2); }, nullptr},
      {"original length 0", [](std::string* b) { set_header(b, 0); }, "invalid original length"},
      {"original length negative", [](std::string* b) { set_header(b, -1000); },
       "invalid original length"},
      {"more than the payload could inflate to", [](std::string* b) { set_header(b, INT_MAX); },
       "invalid original length"},
      {"original length one more", [orig](std::string* b) { set_header(b, orig + 1); },
       "invalid uncompressed len"},
      {"original length one less", [orig](std::string* b) { set_header(b, orig - 1); },
       "uncompress failed"},
      {"byte flipped in the deflate data", [](std::string* b) { flip(b, b->size() / 2); },
       "uncompress failed"},
      {"checksum damaged", [](std::string* b) { flip(b, b->size() - 1); }, "uncompress failed"},
      {"zlib header damaged", [](std::string* b) { flip(b, 4); }, "uncompress failed"},
      {"last byte missing", [](std::string* b) { b->pop_back(); }, "uncompress failed"},
      {"half the stream missing", [](std::string* b) { b->resize(4 + (b->size() - 4) / 2); },
       "uncompress failed"},
      {"a byte after the stream", [](std::string* b) { b->push_back('x'); },
       "bytes after the zlib stream"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so m_block stays intact for the next.
    std::string block = m_block;
    c.damage(&block);
    // 64 spare bytes mean a refusal comes from the frame itself rather than from capacity.
    std::string dst(m_data.size() + 64, '\0');
    log_capture_t capture;
    int len = static_cast<int>(dst.size());
    EXPECT_EQ(zdecompress(block.data(), static_cast<int>(block.size()), &dst[0], &len),
              KOVA_EINVAL);
    // Every refusal zeroes len, even with a large buffer.
    EXPECT_EQ(len, 0);
    // The header-only and too-short frames carry no expected message; only the return and len are
    // checked for them.
    if (c.log) {
      EXPECT_TRUE(capture.contains(c.log));
    }
  }
  // A null source is refused whatever size is claimed, and len is still zeroed.
  int len = 99;
  EXPECT_EQ(zdecompress(nullptr, 100, nullptr, &len), KOVA_EINVAL);
  EXPECT_EQ(len, 0);
}

TEST_F(ZlibDamaged, SmallBufferReportsTheOriginalLength) {
  const int orig = static_cast<int>(m_data.size());
  std::string dst(m_data.size(), '\0');
  // One byte short of the original length is refused like compression is, with the needed length
  // written back.
  int len = orig - 1;
  EXPECT_EQ(zdecompress(m_block.data(), static_cast<int>(m_block.size()), &dst[0], &len),
            KOVA_EINVAL);
  EXPECT_EQ(len, orig);
  len = orig;
  ASSERT_EQ(zdecompress(m_block.data(), static_cast<int>(m_block.size()), &dst[0], &len), 0);
  EXPECT_EQ(dst, m_data);
}

}  // namespace
