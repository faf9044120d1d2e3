/*
 * Tests the hex converters and the base64 encoder and decoder. The encode and decode helpers call
 * each base64 function twice: first with a null buffer to learn the size, then with a buffer of
 * exactly that size. This way every round trip also checks that the announced size matches what is
 * written. The hex tests check output layout, length rules and the log messages for refused
 * arguments.
 */
#include "gux/gux_hex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The buffer is one byte longer than announced and filled with '#', so any write past need shows
// in out[need]. For example, "abc" with line_len 0 announces 5 and writes 4 characters plus NUL.
std::string encode(const std::string& in, int line_len) {
  int need = 0;
  EXPECT_TRUE(base64_encode(in.data(), static_cast<int>(in.size()), line_len, nullptr, &need));
  std::vector<char> out(need + 1, '#');
  int len = need;
  EXPECT_TRUE(base64_encode(in.data(), static_cast<int>(in.size()), line_len, out.data(), &len));
  EXPECT_EQ(len + 1, need) << "size asked for must equal the size written";
  EXPECT_EQ(out[len], '\0');
  EXPECT_EQ(out[need], '#');
  return std::string(out.data(), len);
}

// Decodes into a buffer of exactly the announced size; "<fail>" on failure.
std::string decode(const std::string& in) {
  // The announced size must exceed the decoded length by at least the terminator. For "Zm9vYmFy"
  // it is 75*8/100+1 = 7, against 6 decoded bytes.
  int need = 0;
  EXPECT_TRUE(base64_decode(in.data(), static_cast<int>(in.size()), nullptr, &need));
  std::vector<char> out(need);
  int len = need;
  if (!base64_decode(in.data(), static_cast<int>(in.size()), out.data(), &len)) return "<fail>";
  EXPECT_LT(len, need);
  EXPECT_EQ(out[len], '\0');
  return std::string(out.data(), len);
}

}  // namespace

// ---------------------------------------------------------------- hex

TEST(Hex, BytesToHexUpperCaseHighNibbleFirst) {
  const uint8_t in[] = {0x0a, 0xff};
  char out[5];
  memset(out, '#', sizeof out);
  // Without a terminator exactly four characters are written, which leaves the fifth byte as '#'.
  ASSERT_TRUE(bytes_to_hex(in, 2, out, 4, false));
  EXPECT_EQ(std::string(out, 5), "0AFF#");
  ASSERT_TRUE(bytes_to_hex(in, 2, out, 5, true));
  EXPECT_STREQ(out, "0AFF");
}

TEST(Hex, BytesToHexRejectsBadArguments) {
  log_capture_t log;
  const uint8_t in[] = {1, 2};
  char out[8];
  // result_length is refused when it is below twice the input length, plus one when terminating.
  EXPECT_FALSE(bytes_to_hex(in, 2, out, 4, true));
  EXPECT_TRUE(log.contains("invalid result_length"));
  EXPECT_FALSE(bytes_to_hex(in, 2, out, 3, false));
  log.clear();
  EXPECT_FALSE(bytes_to_hex(nullptr, 2, out, 8, true));
  EXPECT_FALSE(bytes_to_hex(in, 0, out, 8, true));
  EXPECT_FALSE(bytes_to_hex(in, 2, nullptr, 8, true));
  EXPECT_EQ(log.messages().size(), 3u);
  EXPECT_TRUE(log.contains("invalid params"));
}

TEST(Hex, HexToByteAcceptsBothCases) {
  struct {
    char c;
    int want;
  } ok[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}};
  for (const auto& c : ok) {
    SCOPED_TRACE(std::string(1, c.c));
    bool err = true;
    EXPECT_EQ(hex_to_byte(c.c, &err), c.want);
    EXPECT_FALSE(err);
  }
  log_capture_t log;
  bool err = false;
  // 'g' is logged without a numeric suffix, while 0xc8 and NUL are logged as unsigned decimals,
  // 200 and 0, even where char is signed.
  EXPECT_EQ(hex_to_byte('g', &err), 0);
  EXPECT_TRUE(err);
  EXPECT_TRUE(log.contains("invalid hex code"));
  EXPECT_FALSE(log.contains("invalid hex code:"));
  hex_to_byte(static_cast<char>(0xc8), &err);
  EXPECT_TRUE(log.contains("invalid hex code: 200"));
  hex_to_byte('\0', &err);
  EXPECT_TRUE(log.contains("invalid hex code: 0"));
  log.clear();
  EXPECT_EQ(hex_to_byte('a', nullptr), 0);  // logged, never aborts
  EXPECT_TRUE(log.contains("is_err"));
}

TEST(Hex, HexToBytesRoundTripsEveryByte) {
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  char text[513];
  ASSERT_TRUE(bytes_to_hex(all, 256, text, sizeof text, true));
  uint8_t back[256];
  ASSERT_TRUE(hex_to_bytes(text, 512, back, 256));
  EXPECT_EQ(memcmp(all, back, 256), 0);

  std::string lower = "0aff";
  uint8_t two[2];
  // A length of -1 reads up to the terminator, and lower-case digits are accepted.
  ASSERT_TRUE(hex_to_bytes(lower.c_str(), -1, two, 2));
  EXPECT_EQ(two[0], 0x0a);
  EXPECT_EQ(two[1], 0xff);
}

TEST(Hex, HexToBytesRejectsBadInput) {
  log_capture_t log;
  uint8_t out[4] = {0, 0, 0, 0};
  // Refused: an odd digit count, more bytes than the output holds, empty text and a null pointer.
  EXPECT_FALSE(hex_to_bytes("abc", 3, out, 4));  // odd
  EXPECT_FALSE(hex_to_bytes("abcd", 4, out, 1));
  EXPECT_FALSE(hex_to_bytes("", -1, out, 4));
  EXPECT_FALSE(hex_to_bytes(nullptr, 2, out, 4));
  EXPECT_TRUE(log.contains("invalid params"));
  EXPECT_FALSE(hex_to_bytes("120g", 4, out, 4));
  EXPECT_TRUE(log.contains("call hex_to_byte failed"));
  EXPECT_EQ(out[0], 0x12);         // bytes before the bad digit are written
  const char nul[] = {'1', '\0'};  // a counted text with a NUL in it
  EXPECT_FALSE(hex_to_bytes(nul, 2, out, 4));
}

TEST(Hex, HexToStrTerminates) {
  log_capture_t log;
  uint8_t out[4];
  memset(out, '#', sizeof out);
  // With the last argument true a NUL follows the three decoded bytes, so 4 bytes fit and 3 do
  // not; without the NUL, 3 bytes suffice.
  ASSERT_TRUE(hex_to_str("414243", -1, out, 4, true));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ABC");
  EXPECT_FALSE(hex_to_str("414243", -1, out, 3, true));
  EXPECT_TRUE(log.contains("result_length too small"));
  ASSERT_TRUE(hex_to_str("414243", -1, out, 3, false));
  EXPECT_FALSE(hex_to_str("41zz", -1, out, 4, true));
  EXPECT_TRUE(log.contains("call hex_to_bytes failed"));
}

// Digits fill the value from its high end, so "12" gives 0x12000000. A 0x or 0X prefix is skipped,
// len counts characters of the text, and "80000000" comes out negative as an int32.
TEST(Hex, HexToIntIsLeftAligned) {
  struct {
    const char* text;
    int len;
    uint32_t want;
  } cases[] = {
      {"12", -1, 0x12000000u},    {"0x12345678", -1, 0x12345678u}, {"0XfF", -1, 0xff000000u},
      {"1234zz", 4, 0x12340000u}, {"80000000", -1, 0x80000000u},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    ASSERT_TRUE(hex_to_int32(c.text, c.len, &v)) << c.text;
    EXPECT_EQ(static_cast<uint32_t>(v), c.want) << c.text;
  }
  int64_t w = 0;
  ASSERT_TRUE(hex_to_int64("0x0102030405060708", -1, &w));
  EXPECT_EQ(w, 0x0102030405060708LL);
  ASSERT_TRUE(hex_to_int64("ff", -1, &w));
  EXPECT_EQ(static_cast<uint64_t>(w), 0xff00000000000000ull);
}

TEST(Hex, HexToIntRejectsMalformedText) {
  log_capture_t log;
  // Refused: odd digit counts, empty text, a bare prefix, more digits than the type holds and a
  // bad digit. The output is zeroed on each failure.
  for (const char* bad : {"123", "", "0x", "0x1", "123456789A", "12g4"}) {
    int32_t v = 5;
    EXPECT_FALSE(hex_to_int32(bad, -1, &v)) << bad;
    EXPECT_EQ(v, 0) << bad;
  }
  int64_t w = 5;
  EXPECT_FALSE(hex_to_int64("0x010203040506070809", -1, &w));
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(hex_to_int64(nullptr, 2, &w));
  EXPECT_FALSE(hex_to_int32("12", 2, nullptr));
}

// ---------------------------------------------------------------- base64

TEST(Base64, EncodesStandardVectors) {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(encode(v[0], 0), v[1]);
    EXPECT_EQ(decode(v[1]), v[0]);
  }
}

TEST(Base64, LineFeedsFollowTheWritingRule) {
  int need = 0;
  ASSERT_TRUE(base64_encode("abc", 3, 0, nullptr, &need));
  // Size queries count the terminator: four characters plus NUL, then two more line feeds once
  // line_len is 4.
  EXPECT_EQ(need, 5);
  ASSERT_TRUE(base64_encode("abc", 3, 4, nullptr, &need));
  EXPECT_EQ(need, 7);
  EXPECT_EQ(encode("abc", 4), "YWJj\n\n");
  // Line feeds count towards the multiple, so after the first line each line
  // holds line_len - 1 characters.
  EXPECT_EQ(encode("abcdef", 4), "YWJj\nZGV\nm\n");
  // A line feed follows whenever the output length reaches a multiple of line_len, and one more
  // always ends non-empty output. So with line_len 1, each of the four characters is followed by
  // one, then comes the final one.
  EXPECT_EQ(encode("ab", 1), "Y\nW\nI\n=\n\n");
  EXPECT_EQ(encode("", 4), "");
}

TEST(Base64, SizeAlwaysMatchesOutputAndRoundTrips) {
  std::string data;
  for (int n = 0; n <= 64; ++n) {
    for (int line_len : {-3, 0, 1, 2, 3, 4, 5, 7, 64, 76, 100}) {
      std::string enc = encode(data, line_len);
      ASSERT_EQ(decode(enc), data) << "n=" << n << " line_len=" << line_len;
    }
    // The byte is appended after the inner loop, so the first round covers empty input.
    data.push_back(static_cast<char>(n * 37 + 200));
  }
}

TEST(Base64, EncodeRejectsSmallBufferAndBadArguments) {
  log_capture_t log;
  char out[8];
  int len = 6;
  // A buffer too small for the 7 bytes needed makes the call fail and write the needed size back,
  // so a caller can retry.
  EXPECT_FALSE(base64_encode("abc", 3, 4, out, &len));
  EXPECT_EQ(len, 7);
  EXPECT_FALSE(base64_encode("abc", 3, 0, out, nullptr));
  len = 8;
  EXPECT_FALSE(base64_encode(nullptr, 3, 0, out, &len));
  len = 8;
  EXPECT_FALSE(base64_encode("abc", -1, 0, out, &len));
  // Refused from the size alone: the data is never read.
  const char tiny[1] = {0};
  len = 0;
  // INT_MAX input bytes would encode to more than an int can count.
  EXPECT_FALSE(base64_encode(tiny, INT_MAX, 0, nullptr, &len));
  EXPECT_TRUE(log.contains("encoded size too large"));
}

TEST(Base64, DecodeSkipsBlanksAndForeignBytes) {
  // Line breaks, spaces, tabs and bytes outside the alphabet are skipped rather than rejected.
  EXPECT_EQ(decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(decode(" Zm\t9v "), "foo");
  EXPECT_EQ(decode("Zm*9v"), "foo");
  EXPECT_EQ(decode("Zg==Zm8="), "f");  // stops after a padded group
  EXPECT_EQ(decode("Zm8"), "fo");      // unpadded last group keeps its bytes
  EXPECT_EQ(decode("Zg"), "f");
  EXPECT_EQ(decode("Zg="), "f");
  EXPECT_EQ(decode(""), "");

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decode(encode(all, 76)), all);
}

TEST(Base64, DecodeRejectsBrokenInput) {
  log_capture_t log;
  // A last group of one character cannot form a byte.
  EXPECT_EQ(decode("Zm9vY"), "<fail>");
  EXPECT_TRUE(log.contains("truncated group"));
  EXPECT_EQ(decode("Z==="), "<fail>");
  EXPECT_EQ(decode("Zm9v="), "<fail>");
  EXPECT_TRUE(log.contains("misplaced padding"));

  int need = 0;
  ASSERT_TRUE(base64_decode("Zm9vYmFy", -1, nullptr, &need));
  EXPECT_EQ(need, 75 * 8 / 100 + 1);
  char out[8];
  int len = need - 1;
  EXPECT_FALSE(base64_decode("Zm9vYmFy", -1, out, &len));
  EXPECT_EQ(len, need);
  EXPECT_FALSE(base64_decode("Zm9v", 4, out, nullptr));
  len = 8;
  EXPECT_FALSE(base64_decode(nullptr, 4, out, &len));
}
