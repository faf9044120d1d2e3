/*
 * Checks md5 against known digests, at the 64-byte block padding boundaries, on a million bytes
 * and on bad arguments; digest_hex turns each 16-byte digest into 32 lowercase hex digits so
 * results compare as strings.
 */
#include "gux/gux_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Each byte gives two digits, high half first: 0x3c gives "3c".
std::string digest_hex(const void* data, size_t n) {
  uint8_t d[16];
  md5(data, n, d);
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string digest_hex(const std::string& s) { return digest_hex(s.data(), s.size()); }

}  // namespace

TEST(Md5, MatchesRfc1321TestSuite) {
  const char* suite[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) EXPECT_EQ(digest_hex(c[0]), c[1]) << '"' << c[0] << '"';
}

// Lengths around the padding boundaries (one or two final blocks), with bytes
// above 0x7f.
TEST(Md5, HandlesPaddingBoundaries) {
  // 55 is the longest input whose final block still holds the padding byte and the 8-byte length
  // (55 + 1 + 8 = 64); 56 to 63 spill into a second block, and 119 and 120 repeat that edge one
  // block later.
  struct {
    size_t n;
    const char* want;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {127, "acce2474d6cc8302120d09c818d17ef7"}, {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data(c.n);
    // The cast wraps i * 7 + 3 modulo 256, and from i = 18 (129) the bytes lie above 0x7f.
    for (size_t i = 0; i < c.n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(digest_hex(data.data(), c.n), c.want) << c.n;
  }
}

TEST(Md5, DigestsAMillionBytes) {
  EXPECT_EQ(digest_hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// Null data with a nonzero length is logged and zeroes the 0xee fill, while null with length 0
// digests as the empty input.
TEST(Md5, NullDataIsRefused) {
  log_capture_t log;
  uint8_t d[16];
  memset(d, 0xee, sizeof d);
  md5(nullptr, 3, d);
  EXPECT_TRUE(log.contains("invalid params"));
  for (uint8_t b : d) EXPECT_EQ(b, 0);
  EXPECT_EQ(digest_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  md5("abc", 3, nullptr);  // logged, nothing written
}
