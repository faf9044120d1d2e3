#include "gux/kova_scramble.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// The transform written out literally in two passes, as the server side
// describes it; the fast path must agree with it byte for byte.
void reference_scramble(uint8_t* p, uint32_t n, uint32_t seed) {
  for (uint32_t i = 0; i < n; ++i) p[i] ^= kScrambleTable[(seed + i + kScrambleAddend) % 1024];
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = i % 7 + 1;
    p[i] = static_cast<uint8_t>((p[i] << r) | (p[i] >> (8 - r)));
  }
}

bytes_t pattern(size_t n, uint32_t salt) {
  bytes_t b(n);
  uint32_t x = 0x12345678u ^ salt;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 23);
  }
  return b;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

uint32_t crc(const bytes_t& b) {
  return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

// Seeds whose key offsets fall at the start, middle and end of the repeating
// key, and the 32-bit wrap of seed + index + addend.
const uint32_t kSeeds[] = {
    0, 1, kScrambleSeed, 0xFFFFFFFFu, 0x80000000u, 1024u - kScrambleAddend, 0x0BADF00Du};

}  // namespace

TEST(Scramble, MatchesReferenceAndRoundTripsAtEveryLengthUpTo2100) {
  for (uint32_t seed : kSeeds) {
    const bytes_t src = pattern(2100 + 3, seed);
    for (uint32_t n = 0; n <= 2100; ++n) {
      // Start 3 bytes into the buffer so the word loads are misaligned, and
      // keep guard bytes on both sides.
      bytes_t fast = src, want = src;
      buf_scramble(fast.data() + 3, static_cast<int32_t>(n), seed);
      reference_scramble(want.data() + 3, n, seed);
      ASSERT_EQ(fast, want) << "seed " << seed << " n " << n;
      buf_unscramble(fast.data() + 3, static_cast<int32_t>(n), seed);
      ASSERT_EQ(fast, src) << "seed " << seed << " n " << n;
    }
  }
}

TEST(Scramble, LongRunsWrapTheRepeatingKey) {
  // 7168 bytes is where the combined pattern of table index and rotation
  // repeats; runs of several periods cross it at every seed's own offset.
  for (uint32_t seed : kSeeds) {
    for (uint32_t n : {7168u, 7169u, 3 * 7168u + 57u, 65536u}) {
      const bytes_t src = pattern(n, seed + n);
      bytes_t fast = src, want = src;
      buf_scramble(fast.data(), static_cast<int32_t>(n), seed);
      reference_scramble(want.data(), n, seed);
      ASSERT_EQ(fast, want) << "seed " << seed << " n " << n;
      buf_unscramble(fast.data(), static_cast<int32_t>(n), seed);
      ASSERT_EQ(fast, src) << "seed " << seed << " n " << n;
    }
  }
}

TEST(Scramble, SeedsGiveDifferentStreams) {
  bytes_t a(64, 0), b(64, 0);
  buf_scramble(a.data(), 64, kScrambleSeed);
  buf_scramble(b.data(), 64, kScrambleSeed + 1);
  EXPECT_NE(a, b);
}

TEST(Scramble, NullOrNonPositiveLengthChangesNothing) {
  const bytes_t src = pattern(16, 7);
  bytes_t b = src;
  for (int32_t n : {0, -1, INT32_MIN}) {
    buf_scramble(b.data(), n, kScrambleSeed);
    buf_unscramble(b.data(), n, kScrambleSeed);
  }
  EXPECT_EQ(b, src);
  buf_scramble(nullptr, 16, kScrambleSeed);
  buf_unscramble(nullptr, 16, kScrambleSeed);
}

// The server links the same table, seed and addend; these figures change
// when any of them changes, which breaks every deployed peer.
TEST(Scramble, KnownAnswerPinsTableSeedAndAddend) {
  EXPECT_EQ(kScrambleSeed, 0x5EED4B56u);
  EXPECT_EQ(kScrambleAddend, 0x9E3779B9u);
  EXPECT_EQ(crc32(0L, kScrambleTable, kScrambleTableSize), 0xD574F2BDu);

  bytes_t zeros(32, 0);
  buf_scramble(zeros.data(), 32, kScrambleSeed);
  EXPECT_EQ(hex(zeros.data(), zeros.size()),
            "920575f93c89e4fc4b943916984c9bf36cafdec569e0bbdde7d6a515cc5c842e");

  bytes_t text(reinterpret_cast<const uint8_t*>("VK packet header and body"),
               reinterpret_cast<const uint8_t*>("VK packet header and body") + 25);
  buf_scramble(text.data(), 25, kScrambleSeed);
  EXPECT_EQ(hex(text.data(), text.size()), "3e2874fe105151369a95bfbac07e513a6db913dc792406fe70");

  bytes_t run = pattern(10000, 0);
  buf_scramble(run.data(), 10000, kScrambleSeed);
  EXPECT_EQ(crc(run), 3305544444u);
}
