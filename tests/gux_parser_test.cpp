/*
 * Checks the parser2 cursor over text in GBK, UTF-8 or Latin-1: opening, reading whole characters,
 * skipping and trimming space, sentences, delimited pieces, tokens, HTML attribute values with
 * entity decoding, the last word, letters, numbers and ctime text. parsed_t keeps each text in a
 * heap block of exactly its size, and copy_with checks every copying reader for writes past its
 * room, a missing terminator and output left after a failure. Many cases also check where the
 * cursor stops, because readers stop before cut-off characters, invalid bytes and NUL in fixed
 * ways that loops rely on to end.
 */
#include "parser/gux_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gux/gux_charset.h"
#include "gux/gux_datetime.h"
#include "test_util.h"
#include "zone_scope.h"

namespace {

// A text in a heap block of exactly its size, so that a read past its end
// shows under the sanitizer, and a parser over it.
class parsed_t {
 public:
  explicit parsed_t(const std::string& text, int charset = kCharsetUtf8)
      : bytes_(text.begin(), text.end()) {
    // open runs in the body, after bytes_ is filled; p keeps pointers into bytes_, which is why
    // copying is deleted: a copy's p would point into the first object's buffer.
    EXPECT_TRUE(parser2_open(&p, bytes_.data(), static_cast<int>(bytes_.size()), charset));
  }
  parsed_t(const parsed_t&) = delete;
  parsed_t& operator=(const parsed_t&) = delete;

  // Bytes from begin to the cursor; offset gives -1 for a null pointer so "no mark" compares as a
  // number.
  int pos() const { return static_cast<int>(p.cur - p.begin); }
  int offset(const char* at) const { return at ? static_cast<int>(at - p.begin) : -1; }

  parser2_t p{};

 private:
  std::vector<char> bytes_;
};

struct copied_t {
  int rc;
  std::string text;
};

// Runs a copying reader into a buffer of `room` bytes followed by guard
// bytes, and checks the contract on the way: nothing written past the room,
// the output terminated, an empty output after a failure.
copied_t copy_with(int room, const std::function<int(char*, int*)>& read) {
  // Four '#' guard bytes follow the room; any other byte there means the reader wrote past it.
  std::vector<char> buf(static_cast<size_t>(room) + 4, '#');
  int size = room;
  const int rc = read(buf.data(), &size);
  for (size_t i = static_cast<size_t>(room); i < buf.size(); ++i) {
    EXPECT_EQ(buf[i], '#') << "written past the room at " << i;
  }
  EXPECT_GE(size, 0);
  // One byte is kept for the terminator, so the length reported is at most room - 1, and 0 when
  // there is no room.
  EXPECT_LE(size, room > 0 ? room - 1 : 0);
  if (room > 0 && size >= 0 && size < room) {
    EXPECT_EQ(buf[static_cast<size_t>(size)], '\0');
  }
  if (rc == 0) {
    EXPECT_EQ(size, 0);
  }
  return {rc, std::string(buf.data(), static_cast<size_t>(size < 0 ? 0 : size))};
}

// Seconds of a local date, by the date module.
int64_t local(int y, int mo, int d, int h, int mi, int s) {
  // fields_to_time reads the fields in the process's zone, so its value follows the zone set by
  // zone_scope_t.
  return fields_to_time(y, mo, d, h, mi, s);
}

// Only these three sets are accepted; a charset of 3, 0 or 11, null data or a zero length fails.
// Each failing record starts filled in, so the test sees that a failure clears it.
TEST(ParserOpen, TakesGbkUtf8AndLatin1Only) {
  const char text[] = "abc";
  for (int charset : {kCharsetGbk, kCharsetUtf8, kCharsetLatin1}) {
    parser2_t p{};
    EXPECT_TRUE(parser2_open(&p, text, 3, charset)) << charset;
    EXPECT_EQ(p.charset, charset);
    EXPECT_EQ(p.cur, text);
    EXPECT_EQ(p.end, text + 3);
  }
  struct {
    const char* data;
    int len, charset;
  } const bad[] = {{text, 3, 3}, {text, 3, 0}, {text, 3, 11}, {nullptr, 3, 2}, {text, 0, 2}};
  for (const auto& c : bad) {
    parser2_t p{text, text + 3, text, 2};
    EXPECT_FALSE(parser2_open(&p, c.data, c.len, c.charset));
    EXPECT_EQ(p.begin, nullptr);
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.charset, 0);
    // A zeroed record is at its end: every reader reads nothing.
    EXPECT_TRUE(parser2_at_end(&p));
    EXPECT_EQ(parser2_peek(&p), -1);
    EXPECT_EQ(parser2_next(&p), -1);
  }
}

// step_back at the start stays at 0; next gives bytes as unsigned values (0xE9, not negative) and
// -1 at the end; a step back from the end shows 'z' again.
TEST(ParserCursor, PeekNextAndStepBackStayInRange) {
  parsed_t t("\xE9z", kCharsetLatin1);
  parser2_step_back(&t.p);
  EXPECT_EQ(t.pos(), 0);
  EXPECT_EQ(parser2_peek(&t.p), 0xE9);
  EXPECT_EQ(parser2_next(&t.p), 0xE9);
  EXPECT_EQ(parser2_next(&t.p), 'z');
  EXPECT_EQ(parser2_next(&t.p), -1);
  EXPECT_EQ(t.pos(), 2);
  parser2_step_back(&t.p);
  EXPECT_EQ(parser2_peek(&t.p), 'z');
}

// The lengths read_charset_ptr gives, one call after another, until it reads
// nothing; and where it stopped.
std::vector<int> lengths_of(parsed_t* t) {
  std::vector<int> out;
  int len = 0;
  while (parser2_read_charset_ptr(&t->p, &len)) out.push_back(len);
  EXPECT_EQ(len, 0);
  return out;
}

// Reading stops before a cut-off character, an invalid UTF-8 byte or a NUL and does not consume
// it: "a" followed by the first two bytes of a three-byte UTF-8 character gives lengths {1} and
// stops at 1.
TEST(ParserCharacters, ReadWholeCharactersOfEachSet) {
  struct {
    const char* name;
    std::string text;
    int charset;
    std::vector<int> lengths;
    int stop;  // where reading ends
  } const cases[] = {
      {"gbk pair then ascii",
       "\xB0\xA1"
       "A",
       kCharsetGbk,
       {2, 1},
       3},
      // The byte after a GBK lead belongs to it whatever it is.
      {"gbk pair with ascii second byte", "\x81\x40\x81\\", kCharsetGbk, {2, 2}, 4},
      {"gbk lead cut off", "A\xB0", kCharsetGbk, {1}, 1},
      {"utf8 lengths 1 to 4",
       "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
       kCharsetUtf8,
       {1, 2, 3, 4},
       10},
      {"utf8 cut off", "a\xE4\xB8", kCharsetUtf8, {1}, 1},
      {"utf8 lone continuation",
       "a\x80"
       "b",
       kCharsetUtf8,
       {1},
       1},
      {"utf8 bytes FE and FF", "\xFE\xFF", kCharsetUtf8, {}, 0},
      // Latin-1 is one byte a character: the UTF-8 bytes of e-acute are two.
      {"latin1", "caf\xE9\xC3\xA9", kCharsetLatin1, {1, 1, 1, 1, 1, 1}, 6},
      {"nul ends", std::string("a\0b", 3), kCharsetLatin1, {1}, 1},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    EXPECT_EQ(lengths_of(&t), c.lengths) << c.name;
    EXPECT_EQ(t.pos(), c.stop) << c.name;
  }
}

// An invalid lead byte returns null, zeroes len, leaves the cursor and is logged; a character cut
// off by the end returns null too but is not logged.
TEST(ParserCharacters, InvalidUtf8IsLoggedAndNotPassed) {
  log_capture_t log;
  parsed_t t(
      "\x80"
      "a");
  int len = 7;
  EXPECT_EQ(parser2_read_charset_ptr(&t.p, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(t.pos(), 0);
  EXPECT_TRUE(log.contains("invalid utf8 string"));
  // A cut-off character is the end of the input, not an error.
  log.clear();
  parsed_t cut("\xE4\xB8");
  EXPECT_EQ(parser2_read_charset_ptr(&cut.p, &len), nullptr);
  EXPECT_FALSE(log.contains("invalid utf8 string"));
}

// The room must hold the character and a terminator: a three-byte UTF-8 character needs 4, and
// with 3 the call returns 0 yet the cursor still passes the character. A NUL is passed with 0
// returned, while a cut-off character stays unread.
TEST(ParserCharacters, CopyNeedsRoomForTheCharacterAndTerminator) {
  struct {
    const char* name;
    std::string text;
    int charset;
    int room;
    int rc;
    int pos;
  } const cases[] = {
      {"ascii fits", "a", kCharsetGbk, 2, 1, 1},
      {"ascii one short", "a", kCharsetGbk, 1, 0, 1},
      {"gbk fits", "\xB0\xA1", kCharsetGbk, 3, 2, 2},
      {"gbk one short", "\xB0\xA1", kCharsetGbk, 2, 0, 2},
      {"utf8 fits", "\xE4\xB8\xAD", kCharsetUtf8, 4, 3, 3},
      {"utf8 one short", "\xE4\xB8\xAD", kCharsetUtf8, 3, 0, 3},
      {"latin1 high byte", "\xE9", kCharsetLatin1, 2, 1, 1},
      {"nul is passed, empty", std::string("\0a", 2), kCharsetUtf8, 8, 0, 1},
      {"utf8 cut off stays", "\xE4\xB8", kCharsetUtf8, 8, 0, 0},
      {"gbk cut off stays", "\xB0", kCharsetGbk, 8, 0, 0},
      {"no room reads nothing", "a", kCharsetUtf8, 0, 0, 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    const copied_t out = copy_with(
        c.room, [&](char* buf, int* size) { return parser2_read_charset(&t.p, buf, size); });
    EXPECT_EQ(out.rc, c.rc) << c.name;
    EXPECT_EQ(out.text, c.rc > 0 ? c.text : "") << c.name;
    EXPECT_EQ(t.pos(), c.pos) << c.name;
  }
}

// The count is in bytes: the GBK case skips 2 + 1 + 2 = 5, and the UTF-8 full-width space gives 3
// of the 4. The same GBK bytes are no space in Latin-1 or UTF-8.
TEST(ParserSpace, SkipsTheFullWidthSpaceOfTheSet) {
  struct {
    const char* name;
    std::string text;
    int charset;
    int skipped;
  } const cases[] = {
      {"ascii and nul", std::string(" \t\r\n\v\f\0x", 8), kCharsetUtf8, 7},
      {"gbk full width", "\xA1\xA1 \xA1\xA1x", kCharsetGbk, 5},
      {"utf8 full width", "\xE3\x80\x80 x", kCharsetUtf8, 4},
      {"utf8 full width cut off", " \xE3\x80", kCharsetUtf8, 1},
      {"latin1 has none", "\xA1\xA1", kCharsetLatin1, 0},
      {"gbk bytes are no space in utf8", "\xA1\xA1", kCharsetUtf8, 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    EXPECT_EQ(parser2_skip_space(&t.p), c.skipped) << c.name;
    EXPECT_EQ(t.pos(), c.skipped) << c.name;
  }
}

// Both trims move the end back and return the bytes removed; the counts show trim_right_space
// stopping at a tab, newline or full-width space that trim_right removes. Trailing bytes are
// judged as whole characters, so a byte that belongs to a GBK character is never trimmed.
TEST(ParserTrim, MovesTheEndBackOverWhatTrails) {
  struct {
    const char* name;
    std::string text;
    int charset;
    int white;  // removed by trim_right
    int space;  // removed by trim_right_space
  } const cases[] = {
      {"ascii", std::string("ab\t \0", 5), kCharsetUtf8, 3, 2},
      {"utf8 full width", "x\xE3\x80\x80\n", kCharsetUtf8, 4, 0},
      {"gbk full width", "x\xA1\xA1 ", kCharsetGbk, 3, 1},
      // B0 A1 is a character and the A1 after it stands alone: no space.
      {"gbk second half is no space", "\xB0\xA1\xA1", kCharsetGbk, 0, 0},
      // The 0x20 is the second byte of a GBK character.
      {"gbk second byte 20", "\x81 ", kCharsetGbk, 0, 0},
      {"gbk cut-off lead kept", "a \xA1", kCharsetGbk, 0, 0},
      {"latin1 A1 A1 is text", "x\xA1\xA1", kCharsetLatin1, 0, 0},
      {"all blank", "  ", kCharsetUtf8, 2, 2},
  };
  for (const auto& c : cases) {
    parsed_t white(c.text, c.charset);
    EXPECT_EQ(parser2_trim_right(&white.p), c.white) << c.name;
    EXPECT_EQ(white.p.end - white.p.begin, static_cast<long>(c.text.size()) - c.white) << c.name;
    parsed_t space(c.text, c.charset);
    EXPECT_EQ(parser2_trim_right_space(&space.p), c.space) << c.name;
  }
  // With the cursor at 4 and the end trimmed from 5 to 2, the cursor must come back to 2.
  parsed_t t("ab   ");
  t.p.cur = t.p.begin + 4;
  EXPECT_EQ(parser2_trim_right(&t.p), 3);
  EXPECT_EQ(t.p.cur, t.p.end);  // pulled back with the end
}

// The sentence runs from the cursor through its mark, which counts in len: "Hi! there" gives len 3
// with the mark at 2. Without a mark it runs to the end, a NUL or a cut-off character; a NUL is
// stepped over (cursor 3) but not counted (len 2).
TEST(ParserSentence, EndsAtTheFirstMarkOfTheSet) {
  struct {
    const char* name;
    std::string text;
    int charset;
    int len;
    int mark;  // offset of the mark, -1 for none
    int pos;
  } const cases[] = {
      {"utf8 full stop", "\xE4\xB8\xAD\xE6\x96\x87\xE3\x80\x82\xE5\xA5\xBD\xE7\x9A\x84",
       kCharsetUtf8, 9, 6, 9},
      {"utf8 ellipsis",
       "a\xE2\x80\xA6"
       "b",
       kCharsetUtf8, 4, 1, 4},
      {"gbk full-width comma", "\xD6\xD0\xCE\xC4\xA3\xAC\xBA\xC3", kCharsetGbk, 6, 4, 6},
      // A3 AC inside a character is no comma: B0 A3 is one GBK character.
      {"gbk mark bytes across characters", "\xB0\xA3\xAC\xB0", kCharsetGbk, 4, -1, 4},
      {"ascii mark", "Hi! there", kCharsetUtf8, 3, 2, 3},
      {"latin1 ascii marks", "Ol\xE1. Sim", kCharsetLatin1, 4, 3, 4},
      // The GBK bytes of the full-width comma are two letters in Latin-1.
      {"latin1 has no full-width marks", "\xA3\xAC", kCharsetLatin1, 2, -1, 2},
      {"no mark runs to the end", "abc", kCharsetUtf8, 3, -1, 3},
      {"nul ends and is passed", std::string("ab\0cd.", 6), kCharsetUtf8, 2, -1, 3},
      {"cut-off character ends", "ab\xE3\x80", kCharsetUtf8, 2, -1, 2},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    int len = -1;
    const char* mark = nullptr;
    EXPECT_EQ(parser2_read_sentence_ptr(&t.p, &len, &mark), t.p.begin) << c.name;
    EXPECT_EQ(len, c.len) << c.name;
    EXPECT_EQ(t.offset(mark), c.mark) << c.name;
    EXPECT_EQ(t.pos(), c.pos) << c.name;
  }
}

// The loop ends because an invalid byte stops the reader without being passed; a zero-initialized
// parser reads nothing.
TEST(ParserSentence, LoopOverDamagedTextEnds) {
  parsed_t t(
      "a. b\xFF"
      "c. d");
  std::vector<std::string> sentences;
  int len = 0;
  while (const char* s = parser2_read_sentence_ptr(&t.p, &len, nullptr)) {
    sentences.emplace_back(s, static_cast<size_t>(len));
  }
  EXPECT_EQ(sentences, (std::vector<std::string>{"a.", " b"}));
  EXPECT_EQ(parser2_peek(&t.p), 0xFF);  // stopped on the bad byte
  parser2_t none{};
  EXPECT_EQ(parser2_read_sentence_ptr(&none, &len, nullptr), nullptr);
}

TEST(ParserReadTo, CopiesUpToTheDelimiter) {
  struct {
    const char* name;
    std::string text;
    int charset;
    const char* delims;
    bool unescape, skip;
    int rc;
    std::string out;
    int pos;
  } const cases[] = {
      {"word", "  abc;def", kCharsetUtf8, kParser2WordDelims, false, false, 5, "abc", 5},
      {"word, delimiter passed", "  abc;def", kCharsetUtf8, kParser2WordDelims, false, true, 6,
       "abc", 6},
      {"trailing white space cut", "ab \t;", kCharsetUtf8, ";", false, false, 4, "ab", 4},
      {"empty piece", ";x", kCharsetUtf8, ";", false, true, 1, "", 1},
      {"escapes", "a\\tb\\nc\\\\d\\qe,", kCharsetUtf8, ",", true, false, 13, "a\tb\nc\\d\\qe", 13},
      {"escape does not end a word", "a\\tb c", kCharsetUtf8, kParser2WordDelims, true, false, 4,
       "a\tb", 4},
      {"backslash ends a word without unescape", "a\\tb", kCharsetUtf8, kParser2WordDelims, false,
       false, 1, "a", 1},
      {"trailing escaped space cut", "ab\\t;", kCharsetUtf8, ";", true, false, 4, "ab", 4},
      // The second bytes '@' and '\' of GBK characters are no delimiters.
      {"gbk second bytes", "\x81\x40\x81\\x y", kCharsetGbk, kParser2WordDelims, false, false, 5,
       "\x81\x40\x81\\x", 5},
      {"utf8 text", "\xE4\xB8\xAD,b", kCharsetUtf8, ",", false, false, 3, "\xE4\xB8\xAD", 3},
      {"latin1 high delimiter",
       "a\xA7"
       "b",
       kCharsetLatin1, "\xA7", false, true, 2, "a", 2},
      {"nul ends and is passed", std::string("ab\0cd", 5), kCharsetUtf8, ";", false, false, 3, "ab",
       3},
      {"cut-off character ends", "ab\xE4\xB8", kCharsetUtf8, ";", false, false, 2, "ab", 2},
      {"invalid byte ends", "ab\xFF;", kCharsetUtf8, ";", false, true, 2, "ab", 2},
      {"empty set", "abc", kCharsetUtf8, "", false, false, 0, "", 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    const copied_t out = copy_with(16, [&](char* buf, int* size) {
      return parser2_read_to(&t.p, c.delims, c.unescape, buf, size, c.skip);
    });
    EXPECT_EQ(out.rc, c.rc) << c.name;
    EXPECT_EQ(out.text, c.out) << c.name;
    EXPECT_EQ(t.pos(), c.pos) << c.name;
  }
}

// The room counts bytes after unescaping: "a\n" decodes to 2 bytes and fits a room of 3, not of 2.
// With no buffer and no size the text is only passed, and skip passes the ';' too, so "abc;" gives
// 4.
TEST(ParserReadTo, FailsWhenACharacterDoesNotFit) {
  struct {
    std::string text;
    int room;
    int rc;
  } const cases[] = {
      {"abc;", 4, 3},          {"abc;", 3, 0},  {"\xE4\xB8\xAD;", 4, 3},
      {"\xE4\xB8\xAD;", 3, 0}, {"a\\n;", 3, 3}, {"a\\n;", 2, 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    const copied_t out = copy_with(c.room, [&](char* buf, int* size) {
      return parser2_read_to(&t.p, ";", true, buf, size, false);
    });
    EXPECT_EQ(out.rc, c.rc) << c.text << " in " << c.room;
  }
  // Without a buffer the text is only passed.
  parsed_t t("abc;d");
  EXPECT_EQ(parser2_read_word(&t.p, false, nullptr, nullptr, true), 4);
  EXPECT_EQ(parser2_peek(&t.p), 'd');
}

// size is reset each pass because a read overwrites it with the length copied; the loop ends at
// the invalid byte, cursor at 5, with the error logged.
TEST(ParserReadTo, LoopOverDamagedTextEnds) {
  log_capture_t log;
  parsed_t t(
      "ab cd\xFF"
      "ef");
  char buf[8];
  int size = sizeof buf;
  std::vector<std::string> words;
  while (parser2_read_word(&t.p, false, buf, &size, true) > 0) {
    words.emplace_back(buf, static_cast<size_t>(size));
    size = sizeof buf;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(t.pos(), 5);
  EXPECT_TRUE(log.contains("invalid utf8 string"));
}

// The pointer readers return a place in the text instead of copying: leading blanks are skipped,
// but "key " keeps its trailing space. ignore_to counts the bytes passed and stops on the
// delimiter without passing it, so a second call there passes nothing.
TEST(ParserPointers, ReadPtrToAndIgnoreTo) {
  parsed_t t("  key = value;rest");
  int len = -1;
  const char* key = parser2_read_ptr_to(&t.p, "=", &len, true);
  EXPECT_EQ(std::string(key, static_cast<size_t>(len)), "key ");
  EXPECT_EQ(parser2_ignore_to(&t.p, ";"), 6);  // " value" up to the ';'
  EXPECT_EQ(parser2_peek(&t.p), ';');
  const char* word = parser2_read_word_ptr(&t.p, &len, false);
  EXPECT_EQ(len, 0);  // stands on the delimiter: an empty piece
  EXPECT_EQ(word, t.p.cur);
  parser2_next(&t.p);
  word = parser2_read_word_ptr(&t.p, &len, true);
  EXPECT_EQ(std::string(word, static_cast<size_t>(len)), "rest");
  EXPECT_EQ(parser2_read_word_ptr(&t.p, &len, true), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(parser2_ignore_to(&t.p, ";"), 0);

  parsed_t gbk("\x81;\x81 ;", kCharsetGbk);  // 81 3B is one character
  EXPECT_EQ(parser2_ignore_to(&gbk.p, ";"), 4);
  parsed_t nul(std::string("ab\0cd;", 6));
  EXPECT_EQ(parser2_ignore_to(&nul.p, ";"), 3);  // the NUL is passed
  // An invalid byte, or an empty delimiter set, makes read_ptr_to return null.
  parsed_t bad("\xFF;");
  EXPECT_EQ(parser2_read_ptr_to(&bad.p, ";", &len, true), nullptr);
  EXPECT_EQ(parser2_read_ptr_to(&bad.p, "", &len, true), nullptr);
}

// A quoted token ends at its own kind of quote, which the cursor passes; an unterminated one runs
// to the end; an unquoted one ends at a space or NUL but not at a tab ("  ab\tc d" gives "ab\tc").
// Blank text gives null with len 0.
TEST(ParserToken, QuotedOrSpaceEnded) {
  struct {
    const char* name;
    std::string text;
    std::string token;
    int pos;
  } const cases[] = {
      {"double quotes", " \"a b\" c", "a b", 6}, {"apostrophes", "'it\"s' c", "it\"s", 6},
      {"unterminated", "\"a b", "a b", 4},       {"empty quoted", "\"\"", "", 2},
      {"space ended", "  ab\tc d", "ab\tc", 6},  {"nul ended", std::string("ab\0c", 4), "ab", 2},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    int len = -1;
    const char* token = parser2_read_token(&t.p, &len);
    ASSERT_NE(token, nullptr) << c.name;
    EXPECT_EQ(std::string(token, static_cast<size_t>(len)), c.token) << c.name;
    EXPECT_EQ(t.pos(), c.pos) << c.name;
  }
  parsed_t blank("   ");
  int len = -1;
  EXPECT_EQ(parser2_read_token(&blank.p, &len), nullptr);
  EXPECT_EQ(len, 0);
}

// A quoted value ends at either quote or '>', an unquoted one at ')', a space or the end. A value
// starting with "javascript:" in any case is read as a token instead, so its '>' and ')' do not
// end it; the check needs all 11 bytes of the scheme.
TEST(ParserHtml, PointerToTheAttributeValue) {
  struct {
    const char* name;
    std::string text;
    int start;  // where the parser starts
    std::string value;
    int pos;
  } const cases[] = {
      {"quoted", " \"a b\">", 0, "a b", 6},
      {"quoted ends at the other quote", "\"it's\"", 0, "it", 4},
      {"quoted ends at >", "\"ab>", 0, "ab", 3},
      {"unquoted ends at )", "ab)c", 0, "ab", 2},
      {"unquoted ends at space", "a\xE4\xB8\xAD b", 0, "a\xE4\xB8\xAD", 4},
      {"quoted script is a token", "\"javascript:go(1) x\" y", 0, "javascript:go(1) x", 20},
      {"script in any case", "'JavaScript:a>b'", 0, "JavaScript:a>b", 16},
      // No quote was passed: the script starts where the parser stands, not
      // on the '=' before it.
      {"unquoted script", "=javascript:go() x", 1, "javascript:go()", 16},
      {"exactly the scheme", "javascript:", 0, "javascript:", 11},
      // One byte short of the scheme: an ordinary value (and no read past
      // the end).
      {"ten bytes", "javascript", 0, "javascript", 10},
      {"quoted ten bytes", "\"javascript", 0, "javascript", 11},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    t.p.cur += c.start;
    int len = -1;
    const char* value = parser2_read_html_ptr(&t.p, &len);
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(std::string(value, static_cast<size_t>(len)), c.value) << c.name;
    EXPECT_EQ(t.pos(), c.pos) << c.name;
  }
}

// GBK is chosen when the text holds 0xB0. Named entities need a ';' or the end of the value and
// match by case; numeric ones decode "&#65;" and "&#0066;" but leave "&#256;", and "&#9" without
// ';', as text. Script values get their escapes decoded but not their entities.
TEST(ParserHtml, CopiesWithEntitiesDecoded) {
  struct {
    const char* name;
    std::string text;
    bool decode;
    std::string out;
  } const cases[] = {
      {"named", "a&amp;b&lt;c", true, "a&b<c"},
      {"unknown name", "x&foo;y", true, "x&foo;y"},
      {"name needs a delimiter", "\"&ampx&gt\"", true, "&ampx>"},
      {"name at the end", "\"a&nbsp\"", true, "a "},
      {"name case matters", "&AMP;", true, "&AMP;"},
      {"numeric", "&#65;&#0066;&#256;&#9", true, "AB&#256;&#9"},
      {"not decoded", "a&amp;b", false, "a&amp;b"},
      {"quoted keeps spaces", " \"a b\" c", false, "a b"},
      {"unquoted ends at <", "ab<c", false, "ab"},
      {"quoted ends at >", "'ab>c'", false, "ab"},
      {"script escapes", "'javascript:a\\tb\\'c'", true, "javascript:a\tb\\"},
      {"unquoted script ends at space", "javascript:a&amp;b c", true, "javascript:a&amp;b"},
      {"gbk text", "\"\xB0\xA1&gt;\"", true, "\xB0\xA1>"},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.text.find('\xB0') != std::string::npos ? kCharsetGbk : kCharsetUtf8);
    const copied_t out = copy_with(32, [&](char* buf, int* size) {
      return parser2_read_html_string(&t.p, c.decode, buf, size);
    });
    EXPECT_GT(out.rc, 0) << c.name;
    EXPECT_EQ(out.text, c.out) << c.name;
  }
}

// "a<b" needs 4 bytes with its terminator: room 3 fails with 0 and empty output, room 4 returns 8,
// the whole quoted text. A null buffer, or a cursor already at the end, is logged as
// "read_html_string error" and returns 0.
TEST(ParserHtml, FailsOnShortBufferAndMisuse) {
  for (int room : {3, 4}) {
    parsed_t t("\"a&lt;b\"");
    const copied_t out = copy_with(room, [&](char* buf, int* size) {
      return parser2_read_html_string(&t.p, true, buf, size);
    });
    EXPECT_EQ(out.text, room == 4 ? "a<b" : "") << room;
    EXPECT_EQ(out.rc, room == 4 ? 8 : 0) << room;  // the closing quote is passed
  }
  log_capture_t log;
  parsed_t t("abc");
  EXPECT_EQ(parser2_read_html_string(&t.p, true, nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains("read_html_string error"));
  log.clear();
  t.p.cur = t.p.end;
  char buf[8];
  int size = sizeof buf;
  EXPECT_EQ(parser2_read_whole_html_string(&t.p, true, buf, &size), 0);
  EXPECT_TRUE(log.contains("read_html_string error"));
}

// Copies from the cursor to the end, after leading blanks, decoding entities and script escapes
// when asked; quotes are kept, and a NUL ends the copy.
TEST(ParserHtml, WholeStringCopiesTheRest) {
  struct {
    std::string text;
    bool decode;
    std::string out;
  } const cases[] = {
      {" <a href=\"x\">&lt;b&gt;", true, "<a href=\"x\"><b>"},
      {"a 'b' c", false, "a 'b' c"},
      {"javascript:x\\ty 'z'", true, "javascript:x\ty 'z'"},
      {std::string("ab\0cd", 5), false, "ab"},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    const copied_t out = copy_with(32, [&](char* buf, int* size) {
      return parser2_read_whole_html_string(&t.p, c.decode, buf, size);
    });
    EXPECT_EQ(out.text, c.out) << c.text;
  }
}

// The last word is what follows the last delimiter of the whole text, and the cursor is not moved.
// It needs its length plus a terminator ("b" fits room 2, "bc" does not and gives ""); no
// delimiter, or a trailing one, also gives "". Invalid bytes do not end the scan.
TEST(ParserLastWord, TextAfterTheLastDelimiter) {
  struct {
    const char* name;
    std::string text;
    int charset;
    int room;
    std::string word;
  } const cases[] = {
      {"path", "/usr/lib/libkova.so", kCharsetUtf8, 16, "libkova.so"},
      {"exact room", "a b", kCharsetUtf8, 2, "b"},
      {"one short", "a bc", kCharsetUtf8, 2, ""},
      {"no delimiter", "abc", kCharsetUtf8, 16, ""},
      {"ends with one", "abc ", kCharsetUtf8, 16, ""},
      // 81 5C is a character: its '\' is no delimiter.
      {"gbk second byte", "a/\x81\\b", kCharsetGbk, 16, "\x81\\b"},
      {"utf8", "x:\xE4\xB8\xAD", kCharsetUtf8, 16, "\xE4\xB8\xAD"},
      {"invalid bytes stepped over", "\xFF/a\xFF", kCharsetUtf8, 16, "a\xFF"},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, c.charset);
    const copied_t out = copy_with(
        c.room, [&](char* buf, int* size) { return parser2_read_last_word(&t.p, buf, size); });
    EXPECT_EQ(out.text, c.word) << c.name;
    EXPECT_EQ(out.rc, static_cast<int>(c.word.size())) << c.name;
    EXPECT_EQ(t.pos(), 0) << c.name;
  }
}

// Leading blanks are skipped and counted in rc ("  abc1" gives 5 with "abc"); with unescape "\t"
// joins the run, without it the backslash ends it. High Latin-1 letters such as 0xE9 do not count,
// and a run that does not fit with its terminator gives 0.
TEST(ParserAlpha, RunOfLetters) {
  struct {
    std::string text;
    bool unescape;
    int room;
    int rc;
    std::string out;
  } const cases[] = {
      {"  abc1", false, 8, 5, "abc"}, {"ab\\tc", true, 8, 5, "ab\tc"},
      {"ab\\tc", false, 8, 2, "ab"},  {"abc", false, 4, 3, "abc"},
      {"abc", false, 3, 0, ""},       {"1a", false, 8, 0, ""},
      {"\xE9t\xE9", false, 8, 0, ""},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text, kCharsetLatin1);
    const copied_t out = copy_with(c.room, [&](char* buf, int* size) {
      return parser2_read_alpha(&t.p, c.unescape, buf, size);
    });
    EXPECT_EQ(out.rc, c.rc) << c.text;
    EXPECT_EQ(out.text, c.out) << c.text;
  }
}

// A number is a sign, optional blanks, digits and at most one dot after a digit: "1.2.3" gives
// "1.2" and ".5" fails. When "-123" does not fit room 4, the call returns 0 yet leaves the cursor
// at 3.
TEST(ParserNumbers, NumberText) {
  struct {
    std::string text;
    int room;
    int rc;
    std::string out;
    int pos;
  } const cases[] = {
      {" -12.5x", 8, 6, "-12.5", 6},
      {"+ 7", 8, 3, "7", 3},
      {"1.2.3", 8, 3, "1.2", 3},
      {"5.", 8, 2, "5.", 2},
      {"-x", 8, 0, "", 0},
      {" .5", 8, 0, "", 0},
      {"-", 8, 0, "", 0},
      {"-123", 5, 4, "-123", 4},
      {"-123", 4, 0, "", 3},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    const copied_t out = copy_with(
        c.room, [&](char* buf, int* size) { return parser2_read_number(&t.p, buf, size); });
    EXPECT_EQ(out.rc, c.rc) << c.text;
    EXPECT_EQ(out.text, c.out) << c.text;
    EXPECT_EQ(t.pos(), c.pos) << c.text;
  }
}

// The full int64 range is read; one past either end, or more digits, fails with value 0 and the
// cursor left in place. A blank may follow the sign, and reading stops at a dot.
TEST(ParserNumbers, SignAndInteger) {
  struct {
    std::string text;
    int rc;
    int64_t value;
  } const cases[] = {
      {" 42 ", 3, 42},
      {"-7", 2, -7},
      {"- 7", 3, -7},
      {"+0", 2, 0},
      {"3.7", 1, 3},
      {"9223372036854775807", 19, INT64_MAX},
      {"-9223372036854775808", 20, INT64_MIN},
      {"9223372036854775808", 0, 0},
      {"-9223372036854775809", 0, 0},
      {"99999999999999999999999", 0, 0},
      {"x", 0, 0},
      {"-", 0, 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    int64_t value = 12345;
    EXPECT_EQ(parser2_read_int(&t.p, &value), c.rc) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(t.pos(), c.rc) << c.text;  // a failure leaves the parser where it was
  }
  // read_sign skips blanks and returns the bytes passed: " -" gives 2, "+" gives 1, and 'x' gives
  // 0.
  parsed_t t(" -+x");
  bool positive = true;
  EXPECT_EQ(parser2_read_sign(&t.p, &positive), 2);
  EXPECT_FALSE(positive);
  EXPECT_EQ(parser2_read_sign(&t.p, &positive), 1);
  EXPECT_TRUE(positive);
  EXPECT_EQ(parser2_read_sign(&t.p, &positive), 0);
  EXPECT_TRUE(positive);
}

// The UTC case fixes the seconds at 1644926400. Month names match in any case, day names only
// exactly; blanks or tabs may separate the date fields, and the day and time fields may be one
// digit. Days past the month roll over: Feb 30 of 2021, a February of 28 days, gives March 2. A
// year of 0 or 1899, too many year digits, hour 24, a tab before the year, or no year give 0.
TEST(ParserCtime, ReadsTheStandardTimeText) {
  {
    zone_scope_t utc("UTC");
    parsed_t t("Tue Feb 15 12:00:00 2022");
    EXPECT_EQ(parser2_read_ctime(&t.p), 1644926400);
    EXPECT_EQ(t.pos(), 24);
  }
  // The fields are local time, by the process's zone at that date.
  zone_scope_t zone("America/New_York");
  struct {
    const char* text;
    int64_t seconds;
  } const cases[] = {
      {"Tue Feb 15 12:00:00 2022", local(2022, 2, 15, 12, 0, 0)},
      {"Tue feb 15 12:00:00 2022", local(2022, 2, 15, 12, 0, 0)},
      {"Wed JUL 15 12:00:00 2022", local(2022, 7, 15, 12, 0, 0)},
      {"Sat Jan  2 03:04:05 2021\n", local(2021, 1, 2, 3, 4, 5)},
      {"Sat Jan\t2\t0:0:0 2021", local(2021, 1, 2, 0, 0, 0)},
      {"Sat Feb 30 00:00:00 2021", local(2021, 3, 2, 0, 0, 0)},  // rolls into March
      {"tue Feb 15 12:00:00 2022", 0},                           // day names: exact case
      {"Tuesday Feb 15 12:00:00 2022", 0},
      {"Tue Febr 15 12:00:00 2022", 0},
      {"Tue Feb15 12:00:00 2022", 0},
      {"Tue Feb 15 12:00 2022", 0},
      {"Tue Feb 15 24:00:00 2022", 0},
      {"Tue Feb 15 12:00:00\t2022", 0},
      {"Tue Feb 15 12:00:00 0", 0},
      {"Tue Feb 15 12:00:00 1899", 0},
      {"Tue Feb 15 12:00:00 2022999999999", 0},
      {"Tue Feb 15 12:00:00", 0},
      {"Tue Feb 15 12:00:00 ", 0},
  };
  for (const auto& c : cases) {
    parsed_t t(c.text);
    EXPECT_EQ(parser2_read_ctime(&t.p), c.seconds) << c.text;
  }
  // Each prefix is read without overrun.
  const std::string full = "Tue Feb 15 12:00:00 2022";
  // Each cut-off prefix must return 0; with the exact-size heap block a sanitizer shows any read
  // past the end.
  for (size_t n = 1; n < full.size(); ++n) {
    parsed_t t(full.substr(0, n));
    EXPECT_EQ(parser2_read_ctime(&t.p), 0) << n;
  }
}

}  // namespace
