/*
 * Tests charset name lookup, UTF-8 lead byte lengths, charset_detect's guesses and
 * charset_convert's conversions between the supported sets. detect and convert call the library
 * through exact-size copies of the input. convert also puts guard bytes after the output and
 * checks the output contract on every call: nothing written past the capacity, a terminator after
 * the output (two zero bytes for UTF-16), and an empty, terminated buffer with len 0 after a
 * failure. kSamples holds one text per set, with its UTF-8 and UTF-16 forms, and drives the
 * round-trip and thread tests.
 */
#include "gux/gux_charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kova/kova_errno.h"
#include "test_util.h"

namespace {

// Lets the tests pass a small number through charset_from_name's name parameter. The cases below
// map 9, 1 and 11 to ids, and 0, 12 and 1024 to 0.
const char* as_name(uintptr_t number) { return reinterpret_cast<const char*>(number); }

bool is_utf16(int32_t id) { return id == kCharsetUcs2Le || id == kCharsetUcs2Be; }

// Each unit becomes two bytes in the chosen order: u"A" gives 41 00 little-endian and 00 41
// big-endian.
std::string utf16_bytes(const std::u16string& units, bool big_endian) {
  std::string out;
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

int32_t detect(const std::string& bytes) {
  // An exact-size copy, so that a read past the end shows under the sanitizer.
  std::vector<char> exact(bytes.begin(), bytes.end());
  return charset_detect(exact.data(), static_cast<int>(exact.size()));
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct result_t {
  int rc;
  std::string bytes;
};

// Converts through an exact-size copy of `src` into a buffer of `cap` bytes
// (generous by default) followed by guard bytes, and checks the contract on
// the way: nothing written past `cap`, the output terminated, an empty output
// after a failure.
result_t convert(int32_t from, const std::string& src, int32_t to, int cap = -1) {
  // The default gives four bytes per source byte plus 8, for example 20 for a 3-byte source.
  if (cap < 0) cap = static_cast<int>(src.size()) * 4 + 8;
  std::vector<char> exact(src.begin(), src.end());
  // Four '#' guard bytes follow the capacity, and the loop below reports any overwrite of them.
  std::vector<char> buf(static_cast<size_t>(cap) + 4, '#');
  int len = cap;
  const int rc =
      charset_convert(from, exact.data(), static_cast<int>(exact.size()), to, buf.data(), &len);
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) {
    EXPECT_EQ(buf[i], '#') << "written past the capacity at " << i;
  }
  if (rc != 0) {
    // A failure must leave len 0 and a terminator at buf[0], so no partial output is handed back.
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], '\0');
    return {rc, ""};
  }
  EXPECT_GE(len, 0);
  // The terminator sits at buf[len], outside the counted length, so the capacity must cover the
  // output plus its terminator.
  EXPECT_EQ(buf[len], '\0');
  if (is_utf16(to)) {
    EXPECT_EQ(buf[len + 1], '\0') << "UTF-16 output ends with a 16-bit zero";
  }
  return {rc, std::string(buf.data(), static_cast<size_t>(len))};
}

}  // namespace

// ---------------------------------------------------------------- names

TEST(CharsetNames, LooksUpAliasesAndNumbers) {
  // Aliases map onto shared ids: GB18030 to the GBK id, Windows-31J to Shift-JIS, KS_C_5601-1987
  // to EUC-KR and big5-hkscs to Big5. "latin1" is not an accepted name and gives 0, like the empty
  // name.
  const struct {
    const char* name;
    int32_t id;
  } cases[] = {
      {"UTF8", kCharsetUtf8},
      {"latin1", 0},
      {"GB18030", kCharsetGbk},
      {"Windows-31J", kCharsetShiftJis},
      {"KS_C_5601-1987", kCharsetEucKr},
      {"big5-hkscs", kCharsetBig5},
      {"win-1251", kCharsetWin1251},
      {"", 0},
      {as_name(9), kCharsetLatin1},
      {as_name(1), kCharsetGbk},
      {as_name(11), kCharsetWin1252},
      {as_name(0), 0},
      {as_name(12), 0},
      {as_name(1024), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset_from_name(c.name), c.id) << reinterpret_cast<uintptr_t>(c.name);
  }
  // Every id's own name must map back to that id.
  for (int32_t id = 1; id <= kCharsetMax; ++id) {
    EXPECT_EQ(charset_from_name(name_of(id)), id);
  }
  EXPECT_STREQ(name_of(0), "");
  EXPECT_STREQ(name_of(12), "");
  EXPECT_STREQ(name_of(kCharsetUcs2Be), "ucs-2be");
}

TEST(Utf8CharLen, GivesTheSequenceLengthAtEachRangeBoundary) {
  // 0x00, continuation bytes 0x80-0xBF, 0xFE and 0xFF give 0. 0xC0 counts as a two-byte lead and
  // 0xF8-0xFD as five- and six-byte leads, so the length follows the lead byte alone.
  const struct {
    uint8_t lead;
    int len;
  } cases[] = {{0x00, 0}, {0x01, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2},
               {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5},
               {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(utf8_char_len(c.lead), c.len) << int{c.lead};
}

// ---------------------------------------------------------------- detection

TEST(CharsetDetect, ShortInputsAndByteOrderMarks) {
  // A null text, a zero length and a negative length all give 0, which means no guess.
  EXPECT_EQ(charset_detect(nullptr, 5), 0);
  EXPECT_EQ(charset_detect("abc", 0), 0);
  EXPECT_EQ(charset_detect("abc", -1), 0);
  // One or two ASCII bytes read as Latin-1, while a lone 0x80 gives 0. A byte order mark decides
  // on its own, with or without a byte after it. B0 A1 is a GBK pair, but B0 followed by a space
  // is not and gives 0.
  const struct {
    std::string bytes;
    int32_t id;
  } cases[] = {
      {"A", kCharsetLatin1},
      {"\x80", 0},
      {"\xFF\xFE"
       "A",
       kCharsetUcs2Le},
      {"\xFE\xFF", kCharsetUcs2Be},
      {"AB", kCharsetLatin1},
      {"\xB0\xA1", kCharsetGbk},
      {"\xB0\x20", 0},
      {"ABCD", kCharsetLatin1},
      {"\xB0\xA1\xB0\xA1", kCharsetGbk},
      {"\xEF\xBB\xBF", kCharsetUtf8},
      {"plain ascii text", kCharsetLatin1},  // no letters at all, fewer than 16
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.id) << c.bytes;
}

TEST(CharsetDetect, SampleTexts) {
  const char* utf8_samples[] = {"简体中文的测试文本", "繁體中文的測試文本", "日本語のテキスト",
                                "한국어 문자열",      "Привет, мир",        "Größe café naïve"};
  for (const char* s : utf8_samples) EXPECT_EQ(detect(s), kCharsetUtf8) << s;

  // The first ten bytes of the GBK sample, five characters.
  EXPECT_EQ(detect("\xD6\xD0\xCE\xC4\xD7\xD6\xB7\xFB\xBC\xAF"), kCharsetGbk);
  // Both texts start with U+FEFF, so the byte order mark in either order picks the set.
  EXPECT_EQ(detect(utf16_bytes(u"\xFEFF日本語", false)), kCharsetUcs2Le);
  EXPECT_EQ(detect(utf16_bytes(u"\xFEFF日本語", true)), kCharsetUcs2Be);
  // GBK is tried first, and every Big5 pair is also a GBK pair.
  EXPECT_EQ(detect("\xC1"
                   "c\xC5\xE9\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5"),
            kCharsetGbk);
}

// Texts built so that the earlier scores find nothing and each later score
// decides; the near misses show the thresholds.
TEST(CharsetDetect, LaterScoresDecideWhenEarlierOnesFindNothing) {
  // Each E9 here is followed by a space, '?' or '.', none of which GBK accepts as a trail byte, so
  // no GBK pair forms.
  const std::string cp1252 = "Caf\xE9 ou th\xE9? Un pr\xE9 vert, un d\xE9 jou\xE9.";
  // FF FF is the list's end marker and counts as a Big5 member. EUC-JP needs 8 lead bytes from
  // rows A4 and A5, and Shift-JIS needs 8 pairs of 82 A0; 7 fall short. 15 lone C1 letters fall
  // back to Latin-1 while 16 give 0, and 16 of them with 16 B8 bytes read as EUC-KR. One 9F
  // control byte among 7 letters refuses Latin-1, and among 8 allows it. For GBK, each pair and
  // each filler is two bytes, so "in 8" is 16 bytes.
  const struct {
    const char* what;
    std::string bytes;
    int32_t id;
  } cases[] = {
      {"big5 member FF FF", repeat("\xFF\xFF", 4), kCharsetBig5},
      {"8 kana row bytes", repeat("\xA4 ", 4) + repeat("\xA5 ", 4), kCharsetEucJp},
      {"7 kana row bytes", repeat("\xA4 ", 7), kCharsetLatin1},
      {"8 shift-jis pairs", repeat("\x82\xA0", 8) + repeat("\x81 ", 64), kCharsetShiftJis},
      {"7 shift-jis pairs", repeat("\x82\xA0", 7) + repeat("\x81 ", 64), 0},
      {"e-acute", cp1252, kCharsetWin1252},
      {"cyrillic a e o", "\xE0 \xEE \xE5 \xE8 ", kCharsetWin1251},
      {"few letters", repeat("\xC1 ", 15), kCharsetLatin1},
      {"euc-kr", repeat("\xB8 ", 16) + repeat("\xC1 ", 16), kCharsetEucKr},
      {"16 plain letters", repeat("\xC1 ", 16), 0},
      {"1 control byte in 7", "\x9F " + repeat("\xC1 ", 6), 0},
      {"1 control byte in 8", "\x9F " + repeat("\xC1 ", 7), kCharsetLatin1},
      {"gbk 1 pair in 8", "\xB0\xA1" + repeat("\x81 ", 7), kCharsetGbk},
      {"gbk 1 pair in 9", "\xB0\xA1" + repeat("\x81 ", 8), 0},
      // Ratios are integer quotients: 17 / 2 is 8.
      {"gbk 2 pairs in 17", "\xB0\xA1\xB0\xA1" + repeat("\x81 ", 15), kCharsetGbk},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.id) << c.what;
}

TEST(CharsetDetect, Utf8AllowsOneInvalidByteInEight) {
  const std::string e_acute = "\xC3\xA9";
  // Eight valid sequences against one invalid byte pass, while seven against one fail.
  EXPECT_EQ(detect(repeat(e_acute, 8) + "\xFF"), kCharsetUtf8);
  EXPECT_EQ(detect(repeat(e_acute, 7) + "\xFF"), kCharsetGbk);  // C3 A9 is a GBK pair
  // The walk stops after 257 lead bytes, before the invalid tail.
  EXPECT_EQ(detect(repeat(e_acute, 300) + repeat("\xFF", 100)), kCharsetUtf8);
  // With only 200 sequences, the first 257 lead bytes include 57 FF bytes.
  EXPECT_EQ(detect(repeat(e_acute, 200) + repeat("\xFF", 100)), kCharsetGbk);
  // A sequence cut by the end of the text is invalid.
  EXPECT_EQ(detect("abc\xE4\xB8"), kCharsetGbk);
}

// For GBK only the first 20480 bytes count: after 20478 spaces the pair ends at byte 20480, and
// after 20479 its second byte falls outside. For UTF-8, 524286 spaces leave room for C3 A9, while
// 524288 push it out.
TEST(CharsetDetect, LooksOnlyAtTheLeadingWindow) {
  EXPECT_EQ(detect(std::string(20478, ' ') + "\xB0\xA1"), kCharsetGbk);
  EXPECT_EQ(detect(std::string(20479, ' ') + "\xB0\xA1"), kCharsetLatin1);  // pair cut
  EXPECT_EQ(detect(std::string(20480, ' ') + "\xB0\xA1"), kCharsetLatin1);
  EXPECT_EQ(detect(std::string(524288, ' ') + "\xC3\xA9"), kCharsetLatin1);
  EXPECT_EQ(detect(std::string(524286, ' ') + "\xC3\xA9"), kCharsetUtf8);
}

// ---------------------------------------------------------------- conversion

TEST(CharsetConvert, ArgumentRules) {
  log_capture_t log;
  char buf[16];
  int len = 3;
  // "abc" needs 4 bytes with its terminator, so a capacity of 3 fails with the negated KOVA_E2BIG
  // and len 0, while 4 fits.
  EXPECT_EQ(charset_convert(kCharsetLatin1, "abc", 3, kCharsetLatin1, buf, &len), -KOVA_E2BIG);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(convert(kCharsetLatin1, "abc", kCharsetLatin1, 4).bytes, "abc");

  // An empty or null source succeeds even without an output buffer.
  len = 5;
  EXPECT_EQ(charset_convert(kCharsetUtf8, "", 0, kCharsetGbk, nullptr, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(charset_convert(kCharsetUtf8, "abc", 0, kCharsetGbk, nullptr, nullptr), 0);
  memset(buf, '#', sizeof buf);
  len = sizeof buf;
  // A null source counts as empty whatever its length, and the UTF-16 target still gets two zero
  // bytes.
  EXPECT_EQ(charset_convert(kCharsetUtf8, nullptr, 7, kCharsetUcs2Le, buf, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');

  // A negative length runs to the terminator: a 16-bit zero for UTF-16.
  len = sizeof buf;
  ASSERT_EQ(charset_convert(kCharsetUtf8, "\xE4\xB8\xAD", -1, kCharsetGbk, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "\xD6\xD0");
  // The unit 41 00 already holds a zero byte, so only a whole zero unit can end this text.
  const std::string a_zhong = utf16_bytes(u"A中", false) + std::string(2, '\0');
  len = sizeof buf;
  ASSERT_EQ(charset_convert(kCharsetUcs2Le, a_zhong.data(), -1, kCharsetUtf8, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "A\xE4\xB8\xAD");

  // Output buffer missing or empty: nothing written, length cleared.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(charset_convert(kCharsetUtf8, "a", 1, kCharsetGbk, nullptr, &len), -KOVA_EINVAL);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(charset_convert(kCharsetUtf8, "a", 1, kCharsetGbk, buf, nullptr), -KOVA_EINVAL);
  len = 0;
  // A capacity of 0 or below is refused like a missing buffer.
  EXPECT_EQ(charset_convert(kCharsetUtf8, "a", 1, kCharsetGbk, buf, &len), -KOVA_EINVAL);
  len = -4;
  EXPECT_EQ(charset_convert(kCharsetUtf8, "a", 1, kCharsetGbk, buf, &len), -KOVA_EINVAL);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], '#');
  EXPECT_TRUE(log.contains("invalid output buffer"));

  // Id 12 as the source and -1 as the target are both unknown sets.
  EXPECT_EQ(convert(12, "a", kCharsetUtf8).rc, -KOVA_EINVAL);
  EXPECT_EQ(convert(kCharsetUtf8, "a", -1).rc, -KOVA_EINVAL);
  EXPECT_TRUE(log.contains("unknown charset"));
  // Converting between the two UTF-16 byte orders is refused.
  EXPECT_EQ(convert(kCharsetUcs2Le, utf16_bytes(u"a", false), kCharsetUcs2Be).rc, -KOVA_EINVAL);
  EXPECT_EQ(convert(kCharsetUcs2Be, utf16_bytes(u"a", true), kCharsetUcs2Le).rc, -KOVA_EINVAL);
}

TEST(CharsetConvert, GuessesAMissingSourceSet) {
  log_capture_t log;
  // With source 0 the set is detected first: UTF-8 中文 goes to GBK and GBK goes back to UTF-8. 0x80
  // cannot be detected, so it fails and logs.
  EXPECT_EQ(convert(0, "\xE4\xB8\xAD\xE6\x96\x87", kCharsetGbk).bytes, "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(convert(0, "\xD6\xD0\xCE\xC4", kCharsetUtf8).bytes, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(convert(0, "\x80", kCharsetUtf8).rc, -KOVA_EINVAL);
  EXPECT_TRUE(log.contains("can not eval the src charset"));
}

TEST(CharsetConvert, SameSetCopiesTheBytes) {
  EXPECT_EQ(convert(kCharsetGbk, "\xD6\xD0 x", kCharsetGbk).bytes, "\xD6\xD0 x");
  const std::string units = utf16_bytes(u"ab", true);
  EXPECT_EQ(convert(kCharsetUcs2Be, units, kCharsetUcs2Be).bytes, units);
}

struct script_sample_t {
  const char* what;
  int32_t id;
  std::string encoded;
  const char* utf8;
  std::u16string utf16;
};

// Each sample holds a text in its set together with the same text in UTF-8 and UTF-16. EUC-JP and
// Shift-JIS share one text. Windows-1252 adds 0x80 for the euro sign that Latin-1 lacks. The emoji
// in the UTF-8 sample needs a surrogate pair in UTF-16.
const script_sample_t kSamples[] = {
    {"simplified chinese", kCharsetGbk,
     "\xD6\xD0\xCE\xC4\xD7\xD6\xB7\xFB\xBC\xAF\xA3\xAC\xBC\xF2\xCC\xE5\xB2\xE2\xCA\xD4",
     "中文字符集，简体测试", u"中文字符集，简体测试"},
    {"traditional chinese", kCharsetBig5,
     "\xC1"
     "c\xC5\xE9\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5",
     "繁體中文測試", u"繁體中文測試"},
    {"japanese", kCharsetEucJp,
     "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA1\xA2\xA5\xAB\xA5\xBF"
     "\xA5\xAB\xA5\xCA",
     "日本語のテキスト、カタカナ", u"日本語のテキスト、カタカナ"},
    {"japanese", kCharsetShiftJis,
     "\x93\xFA\x96{\x8C\xEA\x82\xCC\x83"
     "e\x83L\x83X\x83g\x81"
     "A\x83J\x83^\x83J\x83i",
     "日本語のテキスト、カタカナ", u"日本語のテキスト、カタカナ"},
    {"korean", kCharsetEucKr, "\xC7\xD1\xB1\xB9\xBE\xEE \xB9\xAE\xC0\xDA\xBF\xAD", "한국어 문자열",
     u"한국어 문자열"},
    {"cyrillic", kCharsetWin1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", "Привет, мир",
     u"Привет, мир"},
    {"western european", kCharsetWin1252,
     "Gr\xF6\xDF"
     "e caf\xE9 na\xEFve \x80",
     "Größe café naïve €", u"Größe café naïve €"},
    {"western european", kCharsetLatin1,
     "Gr\xF6\xDF"
     "e caf\xE9 na\xEFve",
     "Größe café naïve", u"Größe café naïve"},
    {"mixed with a pair of surrogates", kCharsetUtf8,
     "中文 日本語 한국어 Привет café \xF0\x9F\x98\x80", "中文 日本語 한국어 Привет café 😀",
     u"中文 日本語 한국어 Привет café 😀"},
};

TEST(CharsetConvert, RoundTripsEachScriptThroughUtf8AndUtf16) {
  for (const auto& s : kSamples) {
    SCOPED_TRACE(std::string(s.what) + " in " + name_of(s.id));
    const std::string le = utf16_bytes(s.utf16, false), be = utf16_bytes(s.utf16, true);
    // Each sample must survive UTF-8 and both UTF-16 orders in both directions, byte for byte.
    EXPECT_EQ(convert(kCharsetUtf8, s.utf8, s.id).bytes, s.encoded);
    EXPECT_EQ(convert(s.id, s.encoded, kCharsetUtf8).bytes, s.utf8);
    EXPECT_EQ(convert(s.id, s.encoded, kCharsetUcs2Le).bytes, le);
    EXPECT_EQ(convert(s.id, s.encoded, kCharsetUcs2Be).bytes, be);
    EXPECT_EQ(convert(kCharsetUcs2Le, le, s.id).bytes, s.encoded);
    EXPECT_EQ(convert(kCharsetUcs2Be, be, s.id).bytes, s.encoded);
  }
}

TEST(CharsetConvert, BetweenOtherSets) {
  log_capture_t log;
  // 中文 in GBK becomes A4 A4 A4 E5 in Big5, and 繁體 in Big5 becomes B7 B1 F3 77 in GBK.
  EXPECT_EQ(convert(kCharsetGbk, "\xD6\xD0\xCE\xC4", kCharsetBig5).bytes, "\xA4\xA4\xA4\xE5");
  EXPECT_EQ(convert(kCharsetBig5,
                    "\xC1"
                    "c\xC5\xE9",
                    kCharsetGbk)
                .bytes,
            "\xB7\xB1\xF3w");
  // Samples 2 and 3 share a text, so EUC-JP converts straight to Shift-JIS.
  EXPECT_EQ(convert(kSamples[2].id, kSamples[2].encoded, kSamples[3].id).bytes,
            kSamples[3].encoded);
  // Latin-1 text is converted like every other set, not copied.
  EXPECT_EQ(convert(kCharsetLatin1, "caf\xE9", kCharsetUtf8).bytes, "caf\xC3\xA9");
  EXPECT_EQ(convert(kCharsetLatin1, "caf\xE9", kCharsetWin1252).bytes, "caf\xE9");
  // 0xC6 is Æ in Latin-1, which Windows-1251 lacks, while Windows-1251's own 0xC6 is Ж.
  EXPECT_EQ(convert(kCharsetLatin1, "\xC6", kCharsetWin1251).rc, -KOVA_EFAULT);
  EXPECT_EQ(convert(kCharsetWin1251, "\xC6", kCharsetUtf8).bytes, "\xD0\x96");  // Ж

  // A character the target set lacks fails with one log line naming it.
  log.clear();
  EXPECT_EQ(convert(kCharsetUtf8, "ab\xE4\xB8\xAD", kCharsetLatin1).rc, -KOVA_EFAULT);
  EXPECT_EQ(convert(kCharsetUtf8, "\xF0\x9F\x98\x80", kCharsetGbk).rc, -KOVA_EFAULT);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_TRUE(log.contains("[charset=iso-8859-1, char=U+4E2D]character not representable"));
  EXPECT_TRUE(log.contains("[charset=gbk, char=U+1F600]character not representable"));
}

TEST(CharsetConvert, EveryLatin1ByteConverts) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const result_t utf8 = convert(kCharsetLatin1, all, kCharsetUtf8);
  ASSERT_EQ(utf8.rc, 0);
  // Bytes 1-127 stay one byte each and 128-255 become two, so 127 + 256 = 383 bytes. Byte 0 is
  // left out.
  EXPECT_EQ(utf8.bytes.size(), 127u + 2 * 128u);
  EXPECT_EQ(convert(kCharsetUtf8, utf8.bytes, kCharsetLatin1).bytes, all);
}

TEST(CharsetConvert, RejectsInvalidSequencesInEverySet) {
  const struct {
    int32_t id;
    std::string bytes;
  } cases[] = {
      {kCharsetGbk, "\x81"},
      {kCharsetGbk, "\x81 "},
      {kCharsetGbk, "\xFF"},
      {kCharsetUtf8, "\xC3"},
      {kCharsetUtf8, "\xC3("},
      {kCharsetUtf8, "\xC0\xAF"},          // over-long '/'
      {kCharsetUtf8, "\xED\xA0\x80"},      // a surrogate
      {kCharsetUtf8, "\xF4\x90\x80\x80"},  // above U+10FFFF
      {kCharsetUtf8, "\xFF"},
      {kCharsetUcs2Le, "A"},  // half a unit
      {kCharsetUcs2Le, std::string("\x00\xD8"
                                   "A\x00",
                                   4)},              // lone high surrogate
      {kCharsetUcs2Le, std::string("\x00\xDC", 2)},  // lone low surrogate
      {kCharsetUcs2Be, std::string("\xD8\x00\x00"
                                   "A",
                                   4)},
      {kCharsetBig5, "\xA4"},
      {kCharsetBig5, "\xA4 "},
      {kCharsetBig5, "\xFF\xFF"},
      {kCharsetEucJp, "\xA4"},
      {kCharsetEucJp, "\xA4 "},
      {kCharsetShiftJis, "\x82"},
      {kCharsetShiftJis, "\x82 "},
      {kCharsetEucKr, "\xB0"},
      {kCharsetEucKr, "\xB0 "},
      {kCharsetWin1251, "\x98"},
      {kCharsetWin1252, "\x81"},
  };
  log_capture_t log;
  for (const auto& c : cases) {
    // Each bad sequence follows a valid "ok" in the source's own form, so the failure lies past
    // the start. Same-set pairs and UTF-16 to UTF-16 pairs are skipped, since the first only copy
    // and the second are refused as arguments.
    const std::string prefix = c.id == kCharsetUcs2Le   ? utf16_bytes(u"ok", false)
                               : c.id == kCharsetUcs2Be ? utf16_bytes(u"ok", true)
                                                        : "ok";
    for (int32_t to : {kCharsetUtf8, kCharsetUcs2Le, kCharsetUcs2Be, kCharsetGbk}) {
      if (to == c.id || (is_utf16(to) && is_utf16(c.id))) continue;
      SCOPED_TRACE(std::string(name_of(c.id)) + " to " + name_of(to));
      log.clear();
      EXPECT_EQ(convert(c.id, prefix + c.bytes, to).rc, -KOVA_EFAULT);
      EXPECT_EQ(log.messages().size(), 1u);
      EXPECT_TRUE(log.contains("invalid byte sequence"));
    }
  }
  log.clear();
  convert(kCharsetGbk, "ok\x81 ", kCharsetUtf8);
  // Offset 2 is where 81 20 starts, right after "ok".
  EXPECT_TRUE(log.contains("[charset=gbk, offset=2]invalid byte sequence"));
}

TEST(CharsetConvert, FailsWhenOutputAndTerminatorDoNotFit) {
  const struct {
    int32_t from;
    std::string src;
    int32_t to;
  } cases[] = {
      {kCharsetLatin1, "abcdef", kCharsetLatin1},
      {kCharsetUcs2Be, utf16_bytes(u"ab", true), kCharsetUcs2Be},
      {kCharsetUtf8, "\xE4\xB8\xAD\xE6\x96\x87", kCharsetGbk},
      {kCharsetGbk, "\xD6\xD0\xCE\xC4", kCharsetUtf8},
      {kCharsetUtf8, "a\xE4\xB8\xAD", kCharsetUcs2Le},
      {kCharsetUcs2Le, utf16_bytes(u"a中", false), kCharsetUtf8},
      {kCharsetBig5, "\xA4\xA4", kCharsetUcs2Be},
  };
  log_capture_t log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.from)) + " to " + name_of(c.to));
    const result_t full = convert(c.from, c.src, c.to);
    ASSERT_EQ(full.rc, 0);
    // The capacity needed is the output plus its terminator, 2 bytes for UTF-16. For example, GBK
    // D6 D0 CE C4 gives 6 bytes of UTF-8 and needs 7, so a capacity of 6 fails.
    const int need = static_cast<int>(full.bytes.size()) + (is_utf16(c.to) ? 2 : 1);
    EXPECT_EQ(convert(c.from, c.src, c.to, need).bytes, full.bytes);
    log.clear();
    EXPECT_EQ(convert(c.from, c.src, c.to, need - 1).rc, -KOVA_E2BIG);
    EXPECT_TRUE(log.contains("output buffer too small"));
    // A capacity of 1 holds at most the terminator.
    EXPECT_EQ(convert(c.from, c.src, c.to, 1).rc, -KOVA_E2BIG);
  }
}

TEST(CharsetConvert, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // (t + i) % 9 staggers the nine samples so the threads convert different sets at the same
        // time. Each thread counts only into its own failures slot.
        const script_sample_t& s = kSamples[(t + i) % (sizeof kSamples / sizeof kSamples[0])];
        char buf[256];
        int len = sizeof buf;
        if (charset_convert(s.id, s.encoded.data(), static_cast<int>(s.encoded.size()),
                            kCharsetUtf8, buf, &len) != 0 ||
            std::string(buf, len) != s.utf8) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
