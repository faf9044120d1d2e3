/*
 * Exercises the string helpers: number formatting, digit checks, trimming, bounded search,
 * splitting into pieces, pairs and triples, finding a range between markers, reading options from
 * an argument vector, and a 32-bit hash. Each test calls the library directly and checks return
 * values, out-parameters and, through log_capture_t, the messages logged on failure. Counted
 * inputs are often held in exact_buf_t, so a read past the count touches memory that is not part
 * of the allocation. Where a length argument is -1, the tests expect the whole NUL-terminated text
 * to be used.
 */
#include "gux/gux_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A heap copy of `s` without a terminator, so that reading past the counted
// length is caught by the address sanitizer.
struct exact_buf_t {
  // Allocates exactly s.size() bytes and copies without a terminator; an empty string gives a
  // zero-length array with no readable byte.
  explicit exact_buf_t(const std::string& s)
      : m_buf(new char[s.size()]), m_len(static_cast<int>(s.size())) {
    memcpy(m_buf.get(), s.data(), s.size());
  }
  char* data() { return m_buf.get(); }
  int len() const { return m_len; }
  // Owns the array; unique_ptr<char[]> releases it with delete[] when the buffer goes out of
  // scope.
  std::unique_ptr<char[]> m_buf;
  // Kept as int because the library's length parameters and the tests' counts are int.
  int m_len;
};

// Lets EXPECT_EQ compare a piece as text; a null pointer turns into "<null>", so a missing piece
// never compares equal to an empty one.
std::string str(const str_pair_t& p) { return p.ptr ? std::string(p.ptr, p.len) : "<null>"; }

}  // namespace

// ---------------------------------------------------------------- numbers

TEST(DoubleToStr, FormatsShortestFixedOrExponentForm) {
  // x is the value, size is the capacity passed to double_to_str (terminator included), and want
  // is the exact text expected.
  struct {
    double x;
    int size;
    const char* want;
  } cases[] = {
      {0.25, 18, "0.25"},
      {1.5, 18, "1.5"},
      {2.0, 18, "2"},
      {0.1, 18, "0.1"},
      {0.1 + 0.2, 18, "0.3"},
      {-3.75, 18, "-3.75"},
      {0.0, 18, "0"},
      {1e-10, 32, "0.0000000001"},
      // No significant digit in the fixed form.
      {1e-20, 32, "1e-20"},
      // Fixed form would be cut: exponent form, never a truncated number.
      {1e20, 18, "1e+20"},
      {123456789.125, 18, "123456789.125"},
      {-1.2345678901234567e-300, 18, "-1.23456789e-300"},
      {9007199254740992.0, 18, "9.00719925474e+15"},
      {9007199254740992.0, 40, "9007199254740992"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " size " << c.size);
    // Prefilled with 'x' so that a missing terminator makes the comparison fail instead of passing
    // on stale zeros.
    char out[64];
    memset(out, 'x', sizeof out);
    // On success the function returns the buffer it was given, so the result can be used directly
    // as a C string.
    EXPECT_EQ(double_to_str(c.x, out, c.size), out);
    EXPECT_STREQ(out, c.want);
    // The text plus its terminator must fit in the capacity, e.g. "1e+20" is 5 characters in an
    // 18-byte buffer.
    EXPECT_LT(strlen(out), static_cast<size_t>(c.size));
  }
}

// NaN and both infinities produce an empty string rather than any spelled-out word; each call is
// preceded by "junk" so the terminator must really be written.
TEST(DoubleToStr, NonFiniteGivesEmptyText) {
  char out[32] = "junk";
  EXPECT_STREQ(double_to_str(NAN, out, sizeof out), "");
  strcpy(out, "junk");
  EXPECT_STREQ(double_to_str(INFINITY, out, sizeof out), "");
  strcpy(out, "junk");
  EXPECT_STREQ(double_to_str(-INFINITY, out, sizeof out), "");
}

TEST(DoubleToStr, RejectsBufferOf17BytesOrLess) {
  log_capture_t log;
  char out[17] = "junk";
  // A 17-byte capacity is refused, yet the buffer is still returned, holding an empty string, and
  // the capacity is named in the log.
  EXPECT_EQ(double_to_str(0.25, out, 17), out);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(log.contains("][result_max=17]result too small"));
  // A null buffer is returned as null; with capacity 0 not even the terminator is written, which
  // the untouched 'x' shows.
  EXPECT_EQ(double_to_str(0.25, nullptr, 64), nullptr);
  char one = 'x';
  double_to_str(0.25, &one, 0);  // no room: nothing written
  EXPECT_EQ(one, 'x');
}

TEST(IsDigits, RequiresOnlyDecimalDigits) {
  EXPECT_TRUE(is_digits("0123456789", 10));
  // Only the counted bytes are checked: "12" passes, while counting 3 bytes pulls in the 'a' and
  // fails. Signs, spaces, an empty or negative count and a null pointer all fail.
  EXPECT_TRUE(is_digits("12ab", 2));
  EXPECT_FALSE(is_digits("12ab", 3));
  EXPECT_FALSE(is_digits("-1", 2));
  EXPECT_FALSE(is_digits("1 ", 2));
  EXPECT_FALSE(is_digits("", 0));
  EXPECT_FALSE(is_digits("1", -1));
  EXPECT_FALSE(is_digits(nullptr, 1));
}

// ---------------------------------------------------------------- trimming and search

TEST(Trim, ConstTrimReportsRangeWithoutChangingText) {
  // Six leading blanks of six kinds (space, tab, CR, LF, VT, FF), so the trimmed text starts at t
  // + 6 and the source is not written to.
  const char* t = " \t\r\n\v\fab c \n";
  int len = -1;
  const char* p = str_trim_const(t, &len);
  EXPECT_EQ(std::string(p, len), "ab c");
  EXPECT_EQ(p, t + 6);

  // Two NUL bytes inside the counted length with no terminator after them; the trim must treat
  // them as blanks and stay within the 6 bytes.
  exact_buf_t buf(std::string("  ab\0\0", 6));
  len = 6;
  p = str_trim_const(buf.data(), &len);  // NUL counts as blank
  EXPECT_EQ(std::string(p, len), "ab");

  len = 3;
  // All-blank text trims to length 0; a null text gives null and also sets the length to 0.
  p = str_trim_const(" \t ", &len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(str_trim_const(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST(Trim, TextTrimTerminatesOnlyInsideTheText) {
  char a[] = "  hello  ";
  int len = -1;
  // With the length -1 the text is read to its terminator; on return the length holds the trimmed
  // size, 5 for "hello".
  char* p = text_trim(a, &len);
  EXPECT_STREQ(p, "hello");
  EXPECT_EQ(len, 5);

  // Counted text without trailing blanks: the byte after it is untouched.
  char b[] = "  ab!!";
  // The count of 4 covers "  ab" only; with no trailing blank inside the count there is nowhere to
  // put a terminator, so the '!' bytes stay and the result must be read by length.
  len = 4;
  p = text_trim(b, &len);
  EXPECT_EQ(std::string(p, len), "ab");
  EXPECT_STREQ(b, "  ab!!");

  char c[] = "ab cd";
  // The count of 3 covers "ab " and the trailing blank lies inside it, so it is overwritten with a
  // NUL and the result reads as "ab" by strcmp.
  len = 3;
  p = text_trim(c, &len);
  EXPECT_STREQ(p, "ab");

  char d[] = "   ";
  // A null length pointer means the text is terminated; all-blank input trims to an empty string.
  p = text_trim(d, nullptr);
  EXPECT_STREQ(p, "");
}

TEST(Search, RchrStaysWithinCount) {
  const char* t = "a/b/c/d";
  // Only the first 4 bytes "a/b/" are searched from the right, giving the '/' at 3; -1 searches
  // everything and finds the one at 5; "a" alone has none.
  EXPECT_EQ(text_rchr_n(t, '/', 4), t + 3);
  EXPECT_EQ(text_rchr_n(t, '/', -1), t + 5);
  EXPECT_EQ(text_rchr_n(t, '/', 1), nullptr);
  EXPECT_EQ(text_rchr_n(t, 'x', -1), nullptr);
  EXPECT_EQ(text_rchr_n(nullptr, 'x', 3), nullptr);
}

TEST(Search, FindNocaseAndMemFind) {
  const char* t = "Hello World";
  // Case-insensitive search; with a count of 10 the text ends at "Worl", so a match that would use
  // the 11th byte is refused. An empty needle finds nothing.
  EXPECT_EQ(text_find_nocase(t, -1, "WORLD", -1), t + 6);
  EXPECT_EQ(text_find_nocase(t, 10, "WORLD", -1), nullptr);  // match crosses the count
  EXPECT_EQ(text_find_nocase(t, -1, "", 0), nullptr);
  // mem_find compares bytes exactly, so "WORLD" is absent while "World" with an explicit length 5
  // is found; "lo" first occurs at 3 in "Hello".
  EXPECT_EQ(mem_find(t, -1, "WORLD", -1), nullptr);
  EXPECT_EQ(mem_find(t, -1, "World", 5), t + 6);
  EXPECT_EQ(mem_find(t, -1, "lo", -1), t + 3);

  // With 4 counted bytes and a 3-byte needle the last start to try is position 1; checking "ab"
  // against "abc" at position 2 would read a fifth byte that does not exist.
  exact_buf_t buf("xxab");  // a partial needle at the end must not be read past
  EXPECT_EQ(text_find_nocase(buf.data(), buf.len(), "ABC", 3), nullptr);
  EXPECT_EQ(mem_find(buf.data(), buf.len(), "abc", 3), nullptr);
  EXPECT_EQ(mem_find(buf.data(), buf.len(), "ab", 2), buf.data() + 2);
}

// ---------------------------------------------------------------- splitting

TEST(ToArray, SplitsInPlaceAndTrimsPieces) {
  // The trailing ',' yields a fourth, empty piece; pieces are cut in place with NULs and blanks
  // around them are trimmed.
  char text[] = "a, b ,c,";
  char* out[4];
  int count = 4;
  // count is the capacity on entry and the number of pieces on return.
  ASSERT_TRUE(to_array(text, ",", out, &count));
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "b");
  EXPECT_STREQ(out[2], "c");
  EXPECT_STREQ(out[3], "");

  char multi[] = "x::y:::z";
  char* m[3];
  count = 3;
  ASSERT_TRUE(to_array(multi, "::", m, &count));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(m[0], "x");
  EXPECT_STREQ(m[1], "y");
  // Separators are matched left to right without overlap: in ":::" the first "::" ends "y",
  // leaving ":z" as the last piece.
  EXPECT_STREQ(m[2], ":z");  // non-overlapping, from the left
}

TEST(ToArray, CountsAndRejects) {
  log_capture_t log;
  char text[] = "a,b,c,d";
  int count = 0;
  // A null output array only counts the pieces and leaves the text as it was.
  EXPECT_TRUE(to_array(text, ",", nullptr, &count));  // count only
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(text, "a,b,c,d");

  char* out[3];
  count = 3;
  // Four pieces do not fit in 3 slots: the call fails, count becomes the needed number negated
  // (-4), and the text is not split at all.
  EXPECT_FALSE(to_array(text, ",", out, &count));
  EXPECT_EQ(count, -4);
  EXPECT_TRUE(log.contains("result_max=3, count=4, too large"));
  EXPECT_STREQ(text, "a,b,c,d");  // nothing split when it does not fit

  // A null count pointer, a zero capacity with a real array and an empty separator each fail with
  // their own log message; the empty separator also sets count to 0.
  EXPECT_FALSE(to_array(text, ",", out, nullptr));
  EXPECT_TRUE(log.contains("result_count is NULL"));
  count = 0;
  EXPECT_FALSE(to_array(text, ",", out, &count));
  EXPECT_TRUE(log.contains("result_count invalid"));
  count = 3;
  EXPECT_FALSE(to_array(text, "", out, &count));
  EXPECT_TRUE(log.contains("sep invalid"));
  EXPECT_EQ(count, 0);

  count = 3;
  // Null text is accepted as a single empty piece.
  ASSERT_TRUE(to_array(nullptr, ",", out, &count));
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(out[0], "");
}

TEST(ToIntArray, ConvertsTrimmedPieces) {
  int v[5];
  int count = 5;
  // Pieces are trimmed before conversion and may carry '+' or '-'; both ends of the int range
  // convert exactly.
  ASSERT_TRUE(to_int_array(" 1, -2 ,+3,2147483647, -2147483648", -1, ",", -1, v, &count));
  ASSERT_EQ(count, 5);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], -2);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v[3], INT_MAX);
  EXPECT_EQ(v[4], INT_MIN);

  exact_buf_t buf("12;;34");  // counted text, two-byte separator
  count = 5;
  // A counted text with no terminator and a two-byte separator whose length is given explicitly.
  ASSERT_TRUE(to_int_array(buf.data(), buf.len(), ";;", 2, v, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], 34);

  count = 0;
  // A null result array only counts, as in to_array.
  EXPECT_TRUE(to_int_array("1,2,3", -1, ",", -1, nullptr, &count));
  EXPECT_EQ(count, 3);
}

TEST(ToIntArray, RejectsBadPiecesAndSmallCapacity) {
  log_capture_t log;
  int v[4];
  int count = 4;
  // The empty piece between the two commas fails conversion; n=1 in the log is the zero-based
  // index of the failing piece.
  EXPECT_FALSE(to_int_array("1,,2", -1, ",", -1, v, &count));
  EXPECT_TRUE(log.contains("[n=1]str_trim_const failed, or len too long"));

  // The second piece has 32 digits, which the length check refuses before any conversion.
  std::string long_piece = "1," + std::string(32, '1');
  count = 4;
  EXPECT_FALSE(to_int_array(long_piece.c_str(), -1, ",", -1, v, &count));
  EXPECT_TRUE(log.contains("[n=1]str_trim_const failed, or len too long"));

  // A letter, one past INT_MAX, one below INT_MIN, a lone '-' and a lone '+' must all fail and log
  // something.
  for (const char* bad : {"1,x", "2147483648", "-2147483649", "1,-", "+"}) {
    log.clear();
    count = 4;
    EXPECT_FALSE(to_int_array(bad, -1, ",", -1, v, &count)) << bad;
    EXPECT_FALSE(log.messages().empty()) << bad;
  }

  count = 2;
  // Three values for two slots: fails with count -3, the needed number negated.
  EXPECT_FALSE(to_int_array("1,2,3", -1, ",", -1, v, &count));
  EXPECT_EQ(count, -3);
  EXPECT_TRUE(log.contains("result_max=2, count=3, too large"));

  count = 4;
  // A null separator is invalid even with a positive length.
  EXPECT_FALSE(to_int_array("1,2", -1, nullptr, 1, v, &count));
  EXPECT_TRUE(log.contains("sep invalid"));
}

TEST(SplitToArray, StoresTrimmedPairsWithinCapacity) {
  exact_buf_t buf("a, b ,c");
  str_pair_t out[3];
  int count = 2;
  // Capacity 2 for three pieces fails with count -3, yet the first two slots are filled with
  // trimmed pieces before the failure.
  EXPECT_FALSE(split_to_array(buf.data(), buf.len(), ",", 1, out, &count));
  EXPECT_EQ(count, -3);
  EXPECT_EQ(str(out[0]), "a");
  EXPECT_EQ(str(out[1]), "b");

  count = 3;
  ASSERT_TRUE(split_to_array(buf.data(), buf.len(), ",", 1, out, &count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(str(out[2]), "c");
  // Pieces point into the source itself; nothing is copied or written to it.
  EXPECT_EQ(out[0].ptr, buf.data());

  // A separator that would run past the end is not one.
  exact_buf_t tail("ab::");
  count = 3;
  // Only 3 bytes "ab:" are counted, so the second ':' of a possible "::" lies outside and the text
  // is one piece.
  ASSERT_TRUE(split_to_array(tail.data(), 3, "::", 2, out, &count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(str(out[0]), "ab:");

  count = 3;
  // A trailing separator gives an empty second piece of length 0.
  ASSERT_TRUE(split_to_array("x;", -1, ";", -1, out, &count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[1].len, 0);

  count = 0;
  // A null result array only counts the pieces.
  EXPECT_TRUE(split_to_array("x;y;z", -1, ";", -1, nullptr, &count));
  EXPECT_EQ(count, 3);
}

TEST(SplitToArray, InvalidSeparatorGivesZero) {
  log_capture_t log;
  str_pair_t out[2];
  for (int sep_len : {0, -1}) {
    int count = 2;
    // An empty separator with length 0 or -1 is invalid; the call fails and sets count to 0.
    EXPECT_FALSE(split_to_array("a", -1, "", sep_len, out, &count));
    EXPECT_EQ(count, 0);
  }
  int count = 2;
  EXPECT_FALSE(split_to_array("a", -1, nullptr, 1, out, &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(split_to_array("a", -1, ",", 1, out, nullptr));
  // None of these failures logs anything, unlike to_array.
  EXPECT_TRUE(log.messages().empty());

  count = 2;
  // A null text is one empty piece whatever length is passed.
  ASSERT_TRUE(split_to_array(nullptr, 5, ",", 1, out, &count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0].len, 0);
}

TEST(ToPairArray, SplitsKeysAndValues) {
  str_kv_t out[4];
  int count = 4;
  // Items are split on ";" and then on the first "=" only, with both parts trimmed: "k=v=w" gives
  // key "k" and value "v=w".
  ASSERT_TRUE(to_pair_array("a=1; b = 2 ;c; k=v=w", -1, ";", -1, "=", -1, out, &count));
  ASSERT_EQ(count, 4);
  EXPECT_EQ(str(out[0].key), "a");
  EXPECT_EQ(str(out[0].value), "1");
  EXPECT_EQ(str(out[1].key), "b");
  EXPECT_EQ(str(out[1].value), "2");
  // An item without "=" has a null key of length 0 and the whole item, here "c", as its value.
  EXPECT_EQ(out[2].key.ptr, nullptr);
  EXPECT_EQ(out[2].key.len, 0);
  EXPECT_EQ(str(out[2].value), "c");
  EXPECT_EQ(str(out[3].key), "k");
  EXPECT_EQ(str(out[3].value), "v=w");
}

TEST(ToPairArray, RejectsInvalidArgumentsAndSmallCapacity) {
  log_capture_t log;
  str_kv_t out[2];
  int count = 2;
  // Three items for two slots: fails with count -3 after filling the first two.
  EXPECT_FALSE(to_pair_array("a=1;b=2;c=3", -1, ";", -1, "=", -1, out, &count));
  EXPECT_EQ(count, -3);
  EXPECT_EQ(str(out[1].value), "2");

  // A null count pointer and an empty key-value separator are each refused with their own log
  // message.
  EXPECT_FALSE(to_pair_array("a=1", -1, ";", -1, "=", -1, out, nullptr));
  EXPECT_TRUE(log.contains("result or result_count invalid"));
  count = 2;
  EXPECT_FALSE(to_pair_array("a=1", -1, ";", -1, "", -1, out, &count));
  EXPECT_TRUE(log.contains("sep invalid"));
}

TEST(ToThreeArray, KeepsTriplesAndSkipsSinglePartItems) {
  log_capture_t log;
  str_triple_t out[3];
  int count = 3;
  // Items with a single part, "skip" and the empty item after the final ";", are left out, so four
  // items give a count of 2; parts are trimmed.
  ASSERT_TRUE(to_three_array("a|b|c; d | e | f ;skip;", -1, ";", -1, "|", -1, out, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(str(out[0].part[0]), "a");
  EXPECT_EQ(str(out[0].part[2]), "c");
  EXPECT_EQ(str(out[1].part[0]), "d");
  EXPECT_EQ(str(out[1].part[1]), "e");
  EXPECT_EQ(str(out[1].part[2]), "f");

  count = 1;
  // Two triples for one slot: fails with count -2.
  EXPECT_FALSE(to_three_array("a|b|c;d|e|f", -1, ";", -1, "|", -1, out, &count));
  EXPECT_EQ(count, -2);
}

TEST(ToThreeArray, FailsOnItemsOfTwoOrMoreThanThreeParts) {
  log_capture_t log;
  str_triple_t out[3];
  for (const char* bad : {"a|b|c;x|y", "a|b|c|d"}) {
    int count = 3;
    // A two-part or a four-part item makes the whole call fail with count 0, not with a negated
    // count as for too small a capacity.
    EXPECT_FALSE(to_three_array(bad, -1, ";", -1, "|", -1, out, &count)) << bad;
    EXPECT_EQ(count, 0) << bad;
  }
  // A negative capacity and a null part separator are refused with their own log messages.
  int count = -1;
  EXPECT_FALSE(to_three_array("a|b|c", -1, ";", -1, "|", -1, out, &count));
  EXPECT_TRUE(log.contains("result or result_count invalid"));
  count = 3;
  EXPECT_FALSE(to_three_array("a|b|c", -1, ";", -1, nullptr, -1, out, &count));
  EXPECT_TRUE(log.contains("sep invalid"));
}

// ---------------------------------------------------------------- scopes

TEST(StrFindScope, FindsRangeBetweenMarkers) {
  const char* t = "<html><Title>Hello</title></html>";
  str_pair_t out;
  // The begin marker is matched without regard to case; with the flag false only the text between
  // the markers is returned.
  ASSERT_TRUE(str_find_scope(t, -1, "<TITLE>", -1, "</title>", -1, nullptr, 0, false, &out));
  EXPECT_EQ(str(out), "Hello");
  // With the flag true the range includes both markers.
  ASSERT_TRUE(str_find_scope(t, -1, "<title>", -1, "</title>", -1, nullptr, 0, true, &out));
  EXPECT_EQ(str(out), "<Title>Hello</title>");

  // `end` lies beyond the stop marker.
  log_capture_t log;
  // The stop marker, also matched without regard to case, occurs before the end marker, so the
  // search fails with length 0 and logs nothing.
  EXPECT_FALSE(str_find_scope("<a>x<b>y</a>", -1, "<a>", -1, "</a>", -1, "<B>", -1, false, &out));
  EXPECT_EQ(out.len, 0);
  ASSERT_TRUE(str_find_scope("<a>x</a><b>", -1, "<a>", -1, "</a>", -1, "<B>", -1, false, &out));
  EXPECT_EQ(str(out), "x");
  EXPECT_TRUE(log.messages().empty());

  exact_buf_t buf("[ab]");  // counted text that cuts the end marker
  // Counting 3 bytes leaves out the ']' so the end marker is not found.
  EXPECT_FALSE(str_find_scope(buf.data(), 3, "[", 1, "]", 1, nullptr, 0, false, &out));
}

TEST(StrFindScope, LogsEachFailure) {
  log_capture_t log;
  // Starts with a non-empty pair so the test can see that a failure resets it to an empty,
  // non-null string of length 0.
  str_pair_t out = {"x", 1};
  EXPECT_FALSE(str_find_scope(nullptr, -1, "a", -1, "b", -1, nullptr, 0, false, &out));
  EXPECT_TRUE(log.contains("invalid params"));
  EXPECT_STREQ(out.ptr, "");
  EXPECT_EQ(out.len, 0);
  EXPECT_FALSE(str_find_scope("", -1, "a", -1, "b", -1, nullptr, 0, false, &out));
  EXPECT_TRUE(log.contains("empty source string"));
  EXPECT_FALSE(str_find_scope("ab", -1, "", -1, "b", -1, nullptr, 0, false, &out));
  EXPECT_TRUE(log.contains("invalid begin_len"));
  EXPECT_FALSE(str_find_scope("ab", -1, "a", -1, "", -1, nullptr, 0, false, &out));
  EXPECT_TRUE(log.contains("invalid end_len"));
  EXPECT_FALSE(str_find_scope("ab", -1, "zzz", -1, "b", -1, nullptr, 0, false, &out));
  // The bracketed length is that of the marker that was not found: 3 for "zzz", 4 for "stop".
  EXPECT_TRUE(log.contains("[len=3]begin not found"));
  EXPECT_FALSE(str_find_scope("ab", -1, "a", -1, "b", -1, "stop", -1, false, &out));
  EXPECT_TRUE(log.contains("[len=4]stop not found"));
}

// ---------------------------------------------------------------- argument vectors

TEST(ArgGetStr, FindsOptionInEveryForm) {
  struct {
    std::vector<const char*> argv;
    const char* want;
  } cases[] = {
      {{"prog", "-port", "5000"}, "5000"},
      {{"prog", "--port=5000"}, "5000"},
      {{"prog", "/PORT=5000"}, "5000"},
      {{"prog", "/port", "5000"}, "5000"},
      {{"prog", "-port", "\"a b\""}, "a b"},
      {{"prog", "-port", "'a b'"}, "a b"},
      {{"prog", "--port='a b'"}, "a b"},
      {{"prog", "-port", "\"open"}, "\"open"},
      {{"prog", "-port", "\""}, "\""},  // one byte is not a quoted value
      {{"prog", "-port=\""}, "\""},
      {{"prog", "-port", "'a\""}, "'a\""},  // quotes must match
      {{"prog", "-port", "  x y  "}, "x y"},
      {{"prog", "-port", "-5"}, "-5"},  // a negative number, not an option
      {{"prog", "-port", "-"}, "-"},
      {{"prog", "-port", "/usr/bin"}, "/usr/bin"},
      {{"prog", "-port", "-other"}, ""},
      {{"prog", "-port", "--other"}, ""},
      {{"prog", "-port", "/x"}, ""},
      {{"prog", "-port"}, ""},
      {{"prog", "-port", ""}, ""},
      {{"prog", "-port", nullptr}, ""},
      {{"prog", "-portx", "1", "-port", "2"}, "2"},
      {{"prog", "-port=1", "-port", "2"}, "1"},  // first match wins
  };
  for (const auto& c : cases) {
    // The pointer difference gives the case's index for the failure trace.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const char* value = nullptr;
    // Prefilled with 99 so each case must set the length; an option present with no value still
    // succeeds with an empty, non-null value.
    size_t len = 99;
    int argc = static_cast<int>(c.argv.size());
    ASSERT_TRUE(arg_get_str(argc, c.argv.data(), "port", &value, &len));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value, len), c.want);
  }
}

TEST(ArgGetStr, MissingOptionGivesNull) {
  log_capture_t log;
  struct {
    // Each vector lacks a usable "port": argv[0] is skipped, a bare word or a prefix does not
    // match, and a null entry inside argc is not followed.
    std::vector<const char*> argv;
  } cases[] = {
      {{"prog"}},
      {{"-port", "1"}},  // argv[0] is the program
      {{"prog", "port", "1"}},
      {{"prog", "-PORT", "1"}},  // the space form matches the exact case
      {{"prog", "-por=1"}},
      {{"prog", "x", nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const char* value = "x";
    size_t len = 5;
    EXPECT_FALSE(arg_get_str(static_cast<int>(c.argv.size()), c.argv.data(), "port", &value, &len));
    // When the option is absent the value is set to null and the length to 0.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(len, 0u);
  }
  const char* argv[] = {"prog", "--port", "1"};
  const char* value = "x";
  size_t len = 5;
  // An empty name or a name that carries its own prefix is refused; unlike the not-found case the
  // value becomes an empty string, not null.
  for (const char* bad : {"", "-port", "/port"}) {
    EXPECT_FALSE(arg_get_str(3, argv, bad, &value, &len));
    EXPECT_STREQ(value, "");
    EXPECT_EQ(len, 0u);
  }
  EXPECT_FALSE(arg_get_str(3, argv, nullptr, &value, &len));
  EXPECT_FALSE(arg_get_str(3, nullptr, "port", &value, &len));
}

TEST(ArgGetInt, ParsesDecimalValues) {
  log_capture_t log;
  const char* argv[] = {"prog", "-a",    "42", "-b=-7",      "--c", "12x",
                        "-d",   "abc",   "-e", "2147483648", "-f",  "-9223372036854775808",
                        "-g",   "\"15\""};
  // 14 entries; values start right after each option, so "-9223372036854775808" is read as the
  // value of "-f".
  int argc = sizeof argv / sizeof argv[0];
  int32_t v = 1;
  EXPECT_TRUE(arg_get_int(argc, argv, "a", &v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(arg_get_int(argc, argv, "b", &v));
  EXPECT_EQ(v, -7);
  // The digits before the first non-digit are used, so "12x" gives 12.
  EXPECT_TRUE(arg_get_int(argc, argv, "c", &v));  // stops at the first non-digit
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(arg_get_int(argc, argv, "g", &v));  // quoted: counted inner text
  EXPECT_EQ(v, 15);
  // Text with no digits, a value above the int32 range and an absent option each fail and set the
  // result to 0.
  for (const char* bad : {"d", "e", "missing"}) {
    v = 1;
    EXPECT_FALSE(arg_get_int(argc, argv, bad, &v)) << bad;
    EXPECT_EQ(v, 0) << bad;
  }
  int64_t w = 1;
  // The 64-bit form accepts values past the int32 range, down to INT64_MIN.
  EXPECT_TRUE(arg_get_int64(argc, argv, "e", &w));
  EXPECT_EQ(w, 2147483648LL);
  EXPECT_TRUE(arg_get_int64(argc, argv, "f", &w));
  EXPECT_EQ(w, INT64_MIN);
  EXPECT_FALSE(arg_get_int64(argc, argv, "d", &w));
  EXPECT_EQ(w, 0);
}

TEST(ArgGetBool, ReadsTruthWordsOrDefault) {
  const char* argv[] = {"prog", "-a", "TRUE", "-b=yes", "-c", "No", "-d=false", "-e", "1"};
  int argc = sizeof argv / sizeof argv[0];
  // "TRUE" and "yes" read as true and "No" and "false" as false, regardless of case.
  EXPECT_TRUE(arg_get_bool(argc, argv, "a", false));
  EXPECT_TRUE(arg_get_bool(argc, argv, "b", false));
  EXPECT_FALSE(arg_get_bool(argc, argv, "c", true));
  EXPECT_FALSE(arg_get_bool(argc, argv, "d", true));
  // "1" is not one of the words, so the default is returned, as it is for an absent option.
  EXPECT_TRUE(arg_get_bool(argc, argv, "e", true));
  EXPECT_FALSE(arg_get_bool(argc, argv, "e", false));
  EXPECT_TRUE(arg_get_bool(argc, argv, "missing", true));
}

// ---------------------------------------------------------------- hash

TEST(Hash32, MatchesKnownValues) {
  const uint8_t d1[] = {0x62};
  const uint8_t d2[] = {0xc3, 0x97};
  const uint8_t d3[] = {0xe2, 0x99, 0xa5};
  const uint8_t d4[] = {0xe1, 0x80, 0xb9, 0x32};
  const uint32_t seed = 0xbc9f1d34;
  // Fixed expected values for the given seed; the multi-byte inputs hold bytes above 0x7f, whose
  // result depends on reading them as unsigned.
  EXPECT_EQ(hash32(d1, 1, seed), 0xef1345c4u);
  EXPECT_EQ(hash32(d2, 2, seed), 0x5b663814u);  // bytes above 0x7f are unsigned
  EXPECT_EQ(hash32(d3, 3, seed), 0x323c078fu);
  EXPECT_EQ(hash32(d4, 4, seed), 0xed21633au);
  EXPECT_EQ(hash32("hello world", 11, 0), 0x723e3f86u);
  EXPECT_EQ(hash32("abcdefgh", 8, 0x12345678), 0x87f49023u);
  // With length 0 the seed comes back unchanged, for an empty string and for a null pointer alike.
  EXPECT_EQ(hash32("", 0, 7), 7u);
  EXPECT_EQ(hash32(nullptr, 0, 7), 7u);
}
