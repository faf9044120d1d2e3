/*
 * Checks the kBig5Members list against the C library's Big5 converter and against big5_is_member.
 * Each member before the last must be larger than the one before, have a lead byte from 0xA4 to
 * 0xC6, and convert to one CJK unified ideograph. The membership table must report exactly the
 * listed pairs.
 */
#include "gux/gux_charset_big5.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace {

// The UTF-8 form of one Big5 pair through the C library's own converter, or
// "" when it rejects the pair.
std::string big5_to_utf8(uint16_t code) {
  iconv_t cd = iconv_open("UTF-8", "BIG5");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  size_t in_left = 2, out_left = sizeof out;
  const size_t r = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  // A pair that iconv rejects, or leaves partly unconverted, gives "". That decodes to code point
  // 0 and fails the range check.
  if (r == static_cast<size_t>(-1) || in_left != 0) return "";
  return std::string(out, static_cast<size_t>(out_at - out));
}

// The code point of a UTF-8 text holding exactly one three-byte sequence, or 0.
uint32_t single_bmp_code_point(const std::string& s) {
  if (s.size() != 3) return 0;
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  // For example, E4 B8 AD gives (4 << 12) | (0x38 << 6) | 0x2D = 0x4E2D.
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

}  // namespace

TEST(Big5Members, AreRealCommonCharactersInAscendingOrder) {
  // The list ends with 0xFFFF, which the loop below leaves out of the ascending and ideograph
  // checks.
  ASSERT_EQ(kBig5Members[kBig5MemberCount - 1], 0xFFFF);
  for (int i = 0; i + 1 < kBig5MemberCount; ++i) {
    const uint16_t code = kBig5Members[i];
    SCOPED_TRACE(testing::Message() << "member " << i << " 0x" << std::hex << code);
    EXPECT_LT(code, kBig5Members[i + 1]) << "ascending, no repeats";
    EXPECT_GE(code >> 8, 0xA4);
    EXPECT_LE(code >> 8, 0xC6);
    const uint32_t cp = single_bmp_code_point(big5_to_utf8(code));
    EXPECT_GE(cp, 0x4E00u) << "a CJK unified ideograph";
    EXPECT_LE(cp, 0x9FFFu);
  }
}

TEST(Big5Members, MembershipTableHoldsExactlyTheList) {
  for (int i = 0; i < kBig5MemberCount; ++i) {
    EXPECT_TRUE(big5_is_member(kBig5Members[i] >> 8, kBig5Members[i] & 0xFF)) << i;
  }
  // All 65536 lead and trail pairs are scanned. Because the list includes its 0xFFFF end, that
  // pair must also count as a member.
  int members = 0;
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) members += big5_is_member(lead, trail);
  }
  EXPECT_EQ(members, kBig5MemberCount);
  EXPECT_TRUE(big5_is_member(0xA4, 0xA4));   // 中
  EXPECT_FALSE(big5_is_member(0xA4, 0xA5));  // 丰, not in the list
  EXPECT_FALSE(big5_is_member(0xFF, 0xFE));
}
