// The kova-sql shell's output: each value's text (shortest doubles and
// floats, timestamps in several zones), UTF-8 widths and escapes, and whole
// local tables printed aligned, as CSV and as JSON Lines.
#include "kova_sql_print.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kova/kova.h"
#include "kova_sql_text.h"
#include "kova_sql_value.h"
#include "zone_scope.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each finite case must also read back: strtod of the printed text has to give the same bits as
// the input. The bits are compared with memcmp because == treats -0.0 and 0.0 as equal and would
// miss a lost sign. For example, 0.1 + 0.2 needs 17 significant digits to survive the round trip,
// while 20.28 needs only four.
TEST(ValueText, DoublesInTheShortestFormThatReadsBack) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {20.28, "20.28"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.123, "123456789.123"},
      {100.0, "100"},
      {1e20, "1e+20"},
      {1e-5, "1e-05"},
      {-0.0, "-0"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string text;
    double_text(c.v, &text);
    EXPECT_EQ(text, c.text);
    // Only finite values are read back. NaN and the infinities are checked by their text alone.
    if (std::isfinite(c.v)) {
      const double back = strtod(text.c_str(), nullptr);
      EXPECT_EQ(memcmp(&back, &c.v, sizeof back), 0) << text;
    }
  }
}

// float_text must print the shortest text for the float itself, not for its widening to double.
// Widened, 0.1f would need many more digits, yet here it reads "0.1", and FLT_MAX takes 8 digits
// instead of the 17 a double gets.
TEST(ValueText, FloatsAsFloats) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {1.5f, "1.5"},
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
      {FLT_MAX, "3.4028235e+38"},
      {-std::numeric_limits<float>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    std::string text;
    float_text(c.v, &text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(ValueText, TimestampsInLocalTimeWithTheZoneOffset) {
  // winter is an instant at 09:20:30.123 UTC, in milliseconds. Each zone's expected text is this
  // instant moved by that zone's offset; Kolkata at +05:30, for example, gives 14:50:30.123.
  const int64_t winter = utc_seconds(2026, 12, 13, 9, 20, 30) * 1000 + 123;
  // The expected texts carry the format rules. At -1 ms the text is 23:59:59.999 of the day before
  // the epoch, so the fraction is floored, not truncated toward zero. At 120 ms it is .12, with
  // trailing zeros dropped, and a whole second has no fraction. Offsets show minutes only when
  // they are nonzero (+01 against +05:30), and seconds when the zone's rule has them.
  const struct {
    const char* zone;
    int64_t ms;
    const char* text;
  } cases[] = {
      {"UTC", 0, "1970-01-01 00:00:00+00"},  // the epoch is a time like any other
      {"UTC", -1, "1969-12-31 23:59:59.999+00"},
      {"UTC", 120, "1970-01-01 00:00:00.12+00"},
      {"Europe/Berlin", winter, "2026-12-13 10:20:30.123+01"},
      {"Asia/Kolkata", winter, "2026-12-13 14:50:30.123+05:30"},
      {"Asia/Kathmandu", winter, "2026-12-13 15:05:30.123+05:45"},
      {"America/New_York", winter, "2026-12-13 04:20:30.123-05"},
      {"America/New_York", utc_seconds(2026, 7, 15, 16) * 1000, "2026-07-15 12:00:00-04"},
      // Outside the library's years the platform's rules still give the offset.
      {"America/New_York", utc_seconds(1800, 1, 1) * 1000, "1799-12-31 19:03:58-04:56:02"},
      {"UTC", utc_seconds(10000, 1, 1) * 1000, "10000-01-01 00:00:00+00"},
  };
  for (const auto& c : cases) {
    // The scope is built inside the loop, so each case formats under its own zone, set just before
    // timestamp_text runs.
    zone_scope_t scope(c.zone);
    std::string text;
    timestamp_text(c.ms, &text);
    EXPECT_EQ(text, c.text) << c.zone << " " << c.ms;
  }
}

// utf8_next returns the byte length of one well-formed sequence at the start of its input, and 0
// when that sequence is malformed. Every input in bad must give 0.
TEST(Text, RejectsMalformedUtf8) {
  const char* bad[] = {"\x80",
                       "\xC0\x80",
                       "\xE0\x80\x80",
                       "\xED\xA0\x80",
                       "\xF4\x90\x80\x80",
                       "\xE2\x82",
                       "\xF8\x88\x80\x80\x80",
                       "\xC3("};
  for (const char* s : bad) {
    uint32_t cp = 0;
    // strlen gives the length here because none of the bad inputs holds a NUL byte.
    EXPECT_EQ(utf8_next(s, strlen(s), &cp), 0u) << s;
  }
  // Well-formed sequences return their full length and store the code point through cp. A
  // four-byte sequence gives 4, and 0xFFFF is accepted in three bytes.
  uint32_t cp = 0;
  EXPECT_EQ(utf8_next("\xF0\x9F\x98\x80", 4, &cp), 4u);
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(utf8_next("\xEF\xBF\xBF", 3, &cp), 3u);
  EXPECT_EQ(cp, 0xFFFFu);
}

// Widths are counted in terminal columns, not bytes. 東京 is six bytes and four columns, Zürich is
// seven bytes and six columns, and the empty text is 0 wide.
TEST(Text, WidthsCountColumnsNotBytes) {
  const struct {
    const char* text;
    size_t width;
  } cases[] = {
      {"Zürich", 6}, {"東京", 4}, {"e\xCC\x81", 1}, {"한국어", 6}, {"ｶﾀｶﾅ", 4}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text_width(c.text, strlen(c.text)), c.width) << c.text;
}

TEST(Text, DisplayAndJsonEscapes) {
  const struct {
    std::string raw;
    const char* display;
    const char* json;
  } cases[] = {
      {"a\tb", "a       b", "\"a\\tb\""},
      {"\xC3\xA9\tb", "\xC3\xA9       b", "\"\xC3\xA9\\tb\""},
      {"\\x41", "\\x41", "\"\\\\x41\""},  // a backslash typed by a user counts one column
      {"a\rb", "a\\rb", "\"a\\rb\""},
      {std::string("\x01\0x", 3), "\\x01\\x00x", "\"\\u0001\\u0000x\""},
      {"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\xFF\xC3", "\\xFF\\xC3", "\"\\ufffd\\ufffd\""},
      {"\xC2\x85", "\\u0085", "\"\xC2\x85\""},
      {"a\nb", "a\nb", "\"a\\nb\""},
  };
  for (const auto& c : cases) {
    std::string display, json;
    // Both functions take an explicit length, so the case with an embedded NUL is read whole,
    // including the byte after it.
    display_text(c.raw.data(), c.raw.size(), &display);
    json_string(c.raw.data(), c.raw.size(), &json);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(json, c.json);
  }
}

// A local table of the library, filled row by row, and what print_result
// makes of it.
class Printed : public ::testing::Test {
 protected:
  // Each test gets a fresh library handle and an empty local table. An ASSERT failing here stops
  // the test before its body runs.
  void SetUp() override {
    m_h = kova_v3_new(KOVA_V3_VERSION);
    ASSERT_NE(m_h, nullptr);
    m_t = m_h->table_new("local");
    ASSERT_NE(m_t, nullptr);
  }
  // Each member is released only if SetUp got far enough to create it, table before handle. This
  // is the reverse of creation order.
  void TearDown() override {
    if (m_t != nullptr) m_t->kill_me(m_t);
    if (m_h != nullptr) m_h->kill_me(m_h);
  }
  // Adds one column; length is nonzero only for string columns. An ASSERT inside a void helper
  // leaves only the helper, so a failed field_add marks the test failed without ending it, and the
  // message names the column.
  void field(const char* name, int32_t type, int32_t length = 0) {
    ASSERT_EQ(m_t->field_add(m_t, name, type, length, 1, nullptr), 0) << name;
  }
  // The length is passed explicitly, so strings holding control bytes, invalid bytes or a NUL are
  // stored whole.
  void set_string(int32_t i, const std::string& s) {
    ASSERT_EQ(m_t->set_string(m_t, i, s.data(), static_cast<int32_t>(s.size())), 0);
  }
  // max_rows: print_result_first's limit; negative: print_result.
  std::string print(out_mode_t mode, int64_t max_rows = -1) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    if (max_rows < 0) {
      print_result(m_t, mode, out);
    } else {
      print_result_first(m_t, mode, max_rows, out);
    }
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
  }

  // Null until SetUp creates them; TearDown relies on this to skip anything never made.
  kova_v3_t* m_h = nullptr;
  kova_v3_reader* m_t = nullptr;
};

TEST_F(Printed, AlignedTableIsAsWideAsItsTextAndCountsRows) {
  // Kolkata's +05:30 offset shows in every value of the at column, even the epoch (05:30:00).
  zone_scope_t scope("Asia/Kolkata");
  field("id", KOVA_DT_INT);
  field("city", KOVA_DT_STRING, 32);
  field("temp", KOVA_DT_DOUBLE);
  field("ok", KOVA_DT_BOOL);
  field("at", KOVA_DT_DATETIME);
  const struct {
    int32_t id;
    const char* city;
    double temp;
    bool ok;
    int64_t at;
  } rows[] = {
      {1, "Zürich", 20.28, true, utc_seconds(2026, 12, 13, 4, 50, 30) * 1000 + 123},
      {22, "東京", 0.1 + 0.2, false, 0},
      {-300, "Oslo", -kInf, true, utc_seconds(2026, 6, 1) * 1000 + 500},
  };
  // row_add opens a row, the set_* calls fill columns by index in the order the fields were added,
  // and row_add_commit keeps the row. Every column is set, so no cell is empty.
  for (const auto& r : rows) {
    ASSERT_EQ(m_t->row_add(m_t), 0);
    ASSERT_EQ(m_t->set_int(m_t, 0, r.id), 0);
    set_string(1, r.city);
    ASSERT_EQ(m_t->set_double(m_t, 2, r.temp), 0);
    ASSERT_EQ(m_t->set_bool(m_t, 3, r.ok), 0);
    ASSERT_EQ(m_t->set_datetime_ms(m_t, 4, r.at), 0);
    ASSERT_EQ(m_t->row_add_commit(m_t), 0);
  }
  // Numbers are right-aligned, text is left-aligned and headers are centred. Each column is as
  // wide as its widest cell in columns: temp is 19 wide because of 0.30000000000000004, and 東京
  // (four columns) gets three blanks where Zürich (six) gets one.
  EXPECT_EQ(print(out_mode_t::aligned),
            "  id  |  city  |        temp         | ok |              at\n"
            "------+--------+---------------------+----+-------------------------------\n"
            "    1 | Zürich |               20.28 | t  | 2026-12-13 10:20:30.123+05:30\n"
            "   22 | 東京   | 0.30000000000000004 | f  | 1970-01-01 05:30:00+05:30\n"
            " -300 | Oslo   |           -Infinity | t  | 2026-06-01 05:30:00.5+05:30\n"
            "(3 rows)\n");
}

// A value holding a newline goes on over several lines. The first part ends with + at the column's
// edge, and the other columns stay blank on the continuation line. The note column is 9 wide, from
// "x\ty": x, a tab to column 8, then y. INT64_MIN makes k 20 wide.
TEST_F(Printed, AlignedValuesOverSeveralLinesAndUnprintableBytes) {
  field("k", KOVA_DT_INT64);
  field("note", KOVA_DT_STRING, 32);
  const struct {
    int64_t k;
    std::string note;
  } rows[] = {{1, "a\nbc"}, {INT64_MIN, "x\ty"}, {3, "\x01\xFF"}};
  for (const auto& r : rows) {
    ASSERT_EQ(m_t->row_add(m_t), 0);
    ASSERT_EQ(m_t->set_int64(m_t, 0, r.k), 0);
    set_string(1, r.note);
    ASSERT_EQ(m_t->row_add_commit(m_t), 0);
  }
  EXPECT_EQ(print(out_mode_t::aligned),
            "          k           |   note\n"
            "----------------------+-----------\n"
            "                    1 | a        +\n"
            "                      | bc\n"
            " -9223372036854775808 | x       y\n"
            "                    3 | \\x01\\xFF\n"
            "(3 rows)\n");
}

// An empty table still prints its header and rule. The footer is singular only for exactly one
// row.
TEST_F(Printed, AlignedFooterSaysRowOrRows) {
  field("n", KOVA_DT_INT);
  EXPECT_EQ(print(out_mode_t::aligned), " n\n---\n(0 rows)\n");
  ASSERT_EQ(m_t->row_add(m_t), 0);
  ASSERT_EQ(m_t->set_int(m_t, 0, 7), 0);
  ASSERT_EQ(m_t->row_add_commit(m_t), 0);
  EXPECT_EQ(print(out_mode_t::aligned), " n\n---\n 7\n(1 row)\n");
}

// print_result_first's footer counts all rows and says how many were shown; a limit of 0 shows
// none. A limit equal to the row count prints exactly what print_result prints. CSV and JSON have
// no footer here, so the limit only stops them early.
TEST_F(Printed, FirstRowsOnlyAndTheFooterCountsThemAll) {
  field("n", KOVA_DT_INT);
  for (int32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(m_t->row_add(m_t), 0);
    ASSERT_EQ(m_t->set_int(m_t, 0, i), 0);
    ASSERT_EQ(m_t->row_add_commit(m_t), 0);
  }
  EXPECT_EQ(print(out_mode_t::aligned, 2), " n\n---\n 1\n 2\n(3 rows, the first 2 shown)\n");
  EXPECT_EQ(print(out_mode_t::aligned, 0), " n\n---\n(3 rows, the first 0 shown)\n");
  EXPECT_EQ(print(out_mode_t::aligned, 3), print(out_mode_t::aligned));
  EXPECT_EQ(print(out_mode_t::csv, 2), "n\n1\n2\n");
  EXPECT_EQ(print(out_mode_t::json, 1), "{\"n\":1}\n");
}

// A field holding a comma, quote or newline is quoted, with inner quotes doubled. A null prints as
// nothing, while an empty string prints as "", which tells the s column's two rows apart. Booleans
// print as t and f, and NaN as NaN. The New York zone gives the -04 offset.
TEST_F(Printed, CsvQuotesAsRfc4180AndTellsEmptyFromNull) {
  zone_scope_t scope("America/New_York");
  field("name", KOVA_DT_STRING, 32);
  field("n", KOVA_DT_INT64);
  field("d", KOVA_DT_DOUBLE);
  field("b", KOVA_DT_BOOL);
  field("s", KOVA_DT_STRING, 8);
  field("at", KOVA_DT_DATETIME);

  ASSERT_EQ(m_t->row_add(m_t), 0);
  set_string(0, "a,b");
  ASSERT_EQ(m_t->set_int64(m_t, 1, INT64_MIN), 0);
  ASSERT_EQ(m_t->set_double(m_t, 2, 1e20), 0);
  ASSERT_EQ(m_t->set_bool(m_t, 3, 1), 0);  // s and at stay null
  ASSERT_EQ(m_t->row_add_commit(m_t), 0);

  ASSERT_EQ(m_t->row_add(m_t), 0);
  set_string(0, "say \"hi\"\nnow");
  ASSERT_EQ(m_t->set_int64(m_t, 1, INT64_MAX), 0);
  ASSERT_EQ(m_t->set_double(m_t, 2, std::nan("")), 0);
  ASSERT_EQ(m_t->set_bool(m_t, 3, 0), 0);
  set_string(4, "");
  ASSERT_EQ(m_t->set_datetime_ms(m_t, 5, utc_seconds(2026, 7, 15, 16) * 1000), 0);
  ASSERT_EQ(m_t->row_add_commit(m_t), 0);

  EXPECT_EQ(print(out_mode_t::csv),
            "name,n,d,b,s,at\n"
            "\"a,b\",-9223372036854775808,1e+20,t,,\n"
            "\"say \"\"hi\"\"\nnow\",9223372036854775807,NaN,f,\"\",2026-07-15 12:00:00-04\n");
}

// Each row is one JSON object on one line, with keys in field order. Finite numbers are bare,
// while a non-finite double becomes a string. Booleans print as true and false, datetimes as
// strings in the set zone, and nulls as null. A float prints by float rules, so 1e-7f prints as
// 1e-07.
TEST_F(Printed, JsonLinesWithNumbersStringsAndEscapes) {
  zone_scope_t scope("UTC");
  field("s", KOVA_DT_STRING, 32);
  field("i", KOVA_DT_INT);
  field("f", KOVA_DT_FLOAT);
  field("d", KOVA_DT_DOUBLE);
  field("b", KOVA_DT_BOOL);
  field("t", KOVA_DT_DATETIME);
  field("z", KOVA_DT_INT);

  ASSERT_EQ(m_t->row_add(m_t), 0);
  set_string(0, "q\"\\\n\x01\xC3\xA9\xFF");
  ASSERT_EQ(m_t->set_int(m_t, 1, -7), 0);
  ASSERT_EQ(m_t->set_float(m_t, 2, 0.1f), 0);
  ASSERT_EQ(m_t->set_double(m_t, 3, -kInf), 0);
  ASSERT_EQ(m_t->set_bool(m_t, 4, 1), 0);
  ASSERT_EQ(m_t->set_datetime_ms(m_t, 5, 0), 0);  // z stays null
  ASSERT_EQ(m_t->row_add_commit(m_t), 0);

  ASSERT_EQ(m_t->row_add(m_t), 0);
  set_string(0, "東京");
  ASSERT_EQ(m_t->set_int(m_t, 1, 0), 0);
  ASSERT_EQ(m_t->set_float(m_t, 2, 1e-7f), 0);
  ASSERT_EQ(m_t->set_double(m_t, 3, 20.28), 0);
  ASSERT_EQ(m_t->set_bool(m_t, 4, 0), 0);
  ASSERT_EQ(m_t->set_datetime_ms(m_t, 5, 1), 0);
  ASSERT_EQ(m_t->set_int(m_t, 6, 5), 0);
  ASSERT_EQ(m_t->row_add_commit(m_t), 0);

  EXPECT_EQ(print(out_mode_t::json),
            "{\"s\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\\ufffd\",\"i\":-7,\"f\":0.1,\"d\":\"-Infinity\","
            "\"b\":true,\"t\":\"1970-01-01 00:00:00+00\",\"z\":null}\n"
            "{\"s\":\"東京\",\"i\":0,\"f\":1e-07,\"d\":20.28,\"b\":false,"
            "\"t\":\"1970-01-01 00:00:00.001+00\",\"z\":5}\n");
}

// A null table writes no bytes at all, not even a header or footer, so size is still 0 after
// fclose.
TEST_F(Printed, NoTablePrintsNothing) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  print_result(nullptr, out_mode_t::aligned, out);
  fclose(out);
  EXPECT_EQ(size, 0u);
  free(buf);
}

}  // namespace
