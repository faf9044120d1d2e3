/*
 * Tests the text readers that turn PostgreSQL value texts into kova values: bools, 32- and 64-bit
 * integers, floats, doubles and timestamps. They also cover the map from a type OID to a kova
 * datatype and the declared string length derived from a type modifier. Each reader takes a
 * pointer and a byte length, and the tests expect it to write its output only when it accepts the
 * text. Texts go through `bounded_t`, which puts readable bytes after the counted ones, so a
 * reader that looks past its length reads a different value. Timestamp cases also run through a
 * shared `pg_day_memo_t` and a local zone set by `zone_scope_t`.
 */
#include "rdbms/rdbms_pg_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kova/kova_table.h"
#include "zone_scope.h"

namespace {

// The text followed by digits and junk that a reader must not look at: the
// reader gets only the first `text.size()` bytes of the buffer.
struct bounded_t {
  // `buf` gets "987e5xyz" appended while `len` keeps the text's own length. For example "42"
  // becomes the buffer "42987e5xyz" with size 2, so a reader that ignores the length reads
  // "42987e5" instead of 42.
  explicit bounded_t(const std::string& text) : buf(text + "987e5xyz"), len(text.size()) {}
  const char* data() const { return buf.c_str(); }
  // Narrowed to int because the readers take int lengths; every test text is short enough for
  // that.
  int size() const { return static_cast<int>(len); }
  std::string buf;
  size_t len;
};

// Only the exact one-byte texts "t" and "f" are accepted. Words, capitals, digits and the empty
// text are all refused.
TEST(PgReadBool, OnlyTheSingleLettersOfPostgres) {
  uint8_t v = 9;
  EXPECT_TRUE(pg_read_bool("t", 1, &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(pg_read_bool("f", 1, &v));
  EXPECT_EQ(v, 0);
  // The length of 1 stops the reader at "t", so the trailing "f" is never seen.
  EXPECT_TRUE(pg_read_bool("tf", 1, &v)) << "bounded by len";
  EXPECT_EQ(v, 1);
  v = 9;
  // This time "tf" is passed with its full length of 2 and must be refused.
  for (const char* bad : {"true", "T", "F", "1", "0", "", "false", "tf"}) {
    EXPECT_FALSE(pg_read_bool(bad, static_cast<int>(strlen(bad)), &v)) << bad;
  }
  EXPECT_FALSE(pg_read_bool("t", 0, &v));
  EXPECT_FALSE(pg_read_bool(nullptr, 1, &v));
  // `v` was set to 9 before the refusals, so any write by a failing call would show up here.
  EXPECT_EQ(v, 9) << "nothing written on failure";
}

// Leading blanks, a sign and leading zeros are accepted. Reading stops at the first non-digit, so
// "12abc" gives 12. Texts with no digits, or whose value falls outside int32, are refused.
TEST(PgReadInt, ValuesLimitsAndRefusals) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } kCases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-0", true, 0},
      {"+17", true, 17},
      {"  \t-5", true, -5},
      {"007", true, 7},
      {"12abc", true, 12},
      {"3 4", true, 3},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"00000000002147483647", true, INT32_MAX},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {" ", false, 0},
      {"- 5", false, 0},
      {"--5", false, 0},
      {"x1", false, 0},
  };
  // Each text goes through `bounded_t`, so the trailing digits cannot be read into the value. For
  // example "2147483647" must not grow past INT32_MAX.
  for (const auto& c : kCases) {
    const bounded_t t(c.text);
    int32_t v = 1234;
    EXPECT_EQ(pg_read_int(t.data(), t.size(), &v), c.ok) << c.text;
    // `v` starts at 1234, so a refusal must leave it unchanged and an acceptance must replace it.
    EXPECT_EQ(v, c.ok ? c.value : 1234) << c.text;
  }
  int32_t v = 0;
  EXPECT_FALSE(pg_read_int(nullptr, 3, &v));
  // A negative length is refused even though the text itself is a valid number.
  EXPECT_FALSE(pg_read_int("5", -1, &v));
}

// INT64_MIN is read exactly, while one past either limit is refused. So are values beyond the
// unsigned 64-bit range.
TEST(PgReadInt64, ValuesLimitsAndRefusals) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } kCases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"-9223372036854775807", true, -INT64_MAX},
      {" +4294967296", true, 4294967296LL},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : kCases) {
    const bounded_t t(c.text);
    int64_t v = 1234;
    EXPECT_EQ(pg_read_int64(t.data(), t.size(), &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 1234) << c.text;
  }
}

// Compares object representations, so -0 differs from 0 and a one-bit rounding difference fails,
// where == would pass both.
template <typename T>
bool same_bits(T a, T b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// Each expected value is the float nearest the text. For example "16777217" lies halfway between
// 16777216 and 16777218, and ties-to-even picks 16777216.
TEST(PgReadFloat, ShortestTextsRoundTripExactly) {
  const struct {
    const char* text;
    float value;
  } kCases[] = {
      {"3.4028235e+38", FLT_MAX},
      {"-3.4028235e+38", -FLT_MAX},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"1.1754944e-38", FLT_MIN},
      {"0.1", 0.1f},
      {"-0", -0.0f},
      {"0", 0.0f},
      {"16777217", 16777216.0f},
      {"1.5", 1.5f},
      {"Infinity", std::numeric_limits<float>::infinity()},
      {"-Infinity", -std::numeric_limits<float>::infinity()},
      // Just above the midpoint of 1 and the next float: read through a
      // double it would round to the midpoint and then down to 1.
      {"1.0000000596046447755", std::nextafter(1.0f, 2.0f)},
  };
  for (const auto& c : kCases) {
    const bounded_t t(c.text);
    float v = 0;
    EXPECT_TRUE(pg_read_float(t.data(), t.size(), &v)) << c.text;
    // A bit comparison, so "-0" must give a negative zero and the denormal must be exact.
    EXPECT_TRUE(same_bits(v, c.value)) << c.text << " read as " << v;
  }
  float v = 0;
  // NaN is checked with isnan because its bits are not fixed by the text.
  EXPECT_TRUE(pg_read_float("NaN", 3, &v));
  EXPECT_TRUE(std::isnan(v));
}

// "9007199254740993" is halfway between 2^53 and 2^53+2, and ties-to-even gives 2^53.
TEST(PgReadDouble, ShortestTextsRoundTripExactly) {
  const struct {
    const char* text;
    double value;
  } kCases[] = {
      {"1.7976931348623157e+308", DBL_MAX},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"2.2250738585072014e-308", DBL_MIN},
      {"0.1", 0.1},
      {"-0", -0.0},
      {"9007199254740993", 9007199254740992.0},
      {"-123.456e-7", -123.456e-7},
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : kCases) {
    const bounded_t t(c.text);
    double v = 0;
    EXPECT_TRUE(pg_read_double(t.data(), t.size(), &v)) << c.text;
    EXPECT_TRUE(same_bits(v, c.value)) << c.text << " read as " << v;
  }
  double v = 0;
  EXPECT_TRUE(pg_read_double("NaN", 3, &v));
  EXPECT_TRUE(std::isnan(v));
}

// Both readers refuse the same list: leading or trailing spaces, a bare sign or dot, an incomplete
// exponent, hex, a comma, and junk after "Infinity" or "NaN". Neither touches its output when it
// refuses.
TEST(PgReadReal, GarbageIsRefusedAndNothingWritten) {
  for (const char* bad : {"", "abc", "1.5x", " 1.5", "1.5 ", "+", "-", ".", "1e", "e5", "0x10",
                          "1,5", "Infinityx", "--1", "NaNa"}) {
    const bounded_t t(bad);
    float f = 7;
    double d = 7;
    EXPECT_FALSE(pg_read_float(t.data(), t.size(), &f)) << bad;
    EXPECT_FALSE(pg_read_double(t.data(), t.size(), &d)) << bad;
    EXPECT_EQ(f, 7) << bad;
    EXPECT_EQ(d, 7) << bad;
  }
  // A null pointer and a zero length are refused.
  double d = 0;
  EXPECT_FALSE(pg_read_double(nullptr, 2, &d));
  EXPECT_FALSE(pg_read_double("1", 0, &d));
}

// Converts the seconds from `utc_seconds` into the milliseconds the reader returns.
constexpr int64_t kMs = 1000;

// The offset is subtracted to reach UTC, for example 05:34:05+05:30 gives 00:04:05. Offsets may
// carry seconds. Fractions are cut to milliseconds, so ".123456" gives 123 and ".0009" gives 0. A
// fraction before the epoch still adds, so 23:59:59.5 on 1969-12-31 is -500.
TEST(PgReadTimestamp, TextsWithAZoneAreInstants) {
  const struct {
    const char* text;
    int64_t ms;
  } kCases[] = {
      {"1970-01-01 00:00:00+00", 0},
      {"1969-12-31 23:59:59.5+00", -500},
      {"2000-01-02 03:04:05+00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs},
      {"2000-01-02 03:04:05.5+00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs + 500},
      {"2000-01-02 03:04:05.123456+00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs + 123},
      {"2000-01-02 03:04:05.001+00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs + 1},
      {"2000-01-02 03:04:05.0009+00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs},
      {"2000-01-02 05:34:05+05:30", utc_seconds(2000, 1, 2, 0, 4, 5) * kMs},
      {"2000-01-02 00:04:05-03", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs},
      {"2000-01-02 00:04:05.25-03:00", utc_seconds(2000, 1, 2, 3, 4, 5) * kMs + 250},
      {"2000-01-02 15:59:59+15:59:59", utc_seconds(2000, 1, 2) * kMs},
      {"1900-01-01 00:00:00+00:19:32", utc_seconds(1899, 12, 31, 23, 40, 28) * kMs},
      {"2024-02-29 23:59:59.999+00", utc_seconds(2024, 2, 29, 23, 59, 59) * kMs + 999},
      {"0001-01-01 00:00:00+00", -62135596800000LL},
      {"9999-12-31 23:59:59.999+00", 253402300799999LL},
  };
  // `ms` starts at 42 so the check shows that the reader really wrote the value.
  for (const auto& c : kCases) {
    const bounded_t t(c.text);
    int64_t ms = 42;
    EXPECT_TRUE(pg_read_timestamp(t.data(), t.size(), &ms)) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
  // The same texts through one day memo, forwards and backwards, read the
  // same: the memo answers only for the very date it holds.
  pg_day_memo_t memo = {};
  // Pass 0 runs forwards and pass 1 backwards, so the memo usually holds some other date when a
  // text arrives. A memo that answered for a different day would shift the result by whole days.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < sizeof kCases / sizeof kCases[0]; ++k) {
      // On pass 1 the index is reversed: last case first.
      const auto& c = kCases[pass == 0 ? k : sizeof kCases / sizeof kCases[0] - 1 - k];
      const bounded_t t(c.text);
      int64_t ms = 42;
      EXPECT_TRUE(pg_read_timestamp(t.data(), t.size(), &ms, &memo)) << c.text;
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
  // A refused date leaves the memo as it was.
  const bounded_t bad("2000-02-30 00:00:00+00");
  int64_t ms = 42;
  // February 30 is refused, and `ms` keeps its 42.
  EXPECT_FALSE(pg_read_timestamp(bad.data(), bad.size(), &ms, &memo));
  EXPECT_EQ(ms, 42);
}

TEST(PgReadTimestamp, TextsWithoutAZoneAreLocalTimes) {
  // Texts without an offset are read in the process's local zone, set here for this scope. July is
  // UTC-4, so 12:00 becomes 16:00 UTC.
  zone_scope_t zone("America/New_York");
  const struct {
    const char* text;
    int64_t ms;
  } kCases[] = {
      {"2021-07-01 12:00:00", utc_seconds(2021, 7, 1, 16) * kMs},            // EDT, UTC-4
      {"2021-01-15 12:00:00.75", utc_seconds(2021, 1, 15, 17) * kMs + 750},  // EST, UTC-5
  };
  for (const auto& c : kCases) {
    int64_t ms = 0;
    EXPECT_TRUE(pg_read_timestamp(c.text, static_cast<int>(strlen(c.text)), &ms)) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

TEST(PgReadTimestamp, RefusesWhatIsNoTimestamp) {
  // Refused: infinities, era suffixes, year 0, out-of-range month, day, hour, minute or second,
  // February 29 of a non-leap year, a 'T' separator, unpadded or five-digit fields, an offset
  // minute of 60 or hour of 16, "Z", a space before the offset, an empty or doubled fraction, and
  // a leading sign or space.
  for (const char* bad : {"infinity",
                          "-infinity",
                          "2000-01-02 03:04:05 BC",
                          "2000-01-02 03:04:05+00 BC",
                          "0000-01-02 03:04:05+00",
                          "2000-00-02 03:04:05+00",
                          "2000-13-02 03:04:05+00",
                          "2000-01-00 03:04:05+00",
                          "2000-01-32 03:04:05+00",
                          "2001-02-29 03:04:05+00",
                          "2000-02-30 03:04:05+00",
                          "2000-04-31 03:04:05+00",
                          "2000-01-02 24:00:00+00",
                          "2000-01-02 03:60:05+00",
                          "2000-01-02 03:04:60+00",
                          "2000-01-02T03:04:05+00",
                          "2000-1-02 03:04:05+00",
                          "10000-01-02 03:04:05+00",
                          "2000-01-02 03:04:05+00:60",
                          "2000-01-02 03:04:05+16",
                          "2000-01-02 03:04:05+00x",
                          "2000-01-02 03:04:05 +00",
                          "2000-01-02 03:04:05Z",
                          "2000-01-02 03:04:05.+00",
                          "2000-01-02 03:04:05.5.5",
                          "+2000-01-02 03:04:05",
                          "",
                          " 2000-01-02 03:04:05+00"}) {
    int64_t ms = 42;
    EXPECT_FALSE(pg_read_timestamp(bad, static_cast<int>(strlen(bad)), &ms)) << bad;
    EXPECT_EQ(ms, 42) << bad;
  }
  int64_t ms = 0;
  // A null text is refused even with a nonzero length.
  EXPECT_FALSE(pg_read_timestamp(nullptr, 22, &ms));
}

// Every prefix of a full text is read only where it is itself a timestamp.
TEST(PgReadTimestamp, CutOffTextsAreRefused) {
  // UTC here, so prefixes without an offset do not depend on the machine's zone.
  zone_scope_t zone("UTC");
  const std::string full = "2000-01-02 03:04:05.678+05:30";
  // Counted lengths: 19 ends at the seconds, then ".6"=21, ".67"=22, ".678"=23, "+05"=26 and
  // "+05:30"=29. Lengths such as 20 (a bare dot) or 24 (a bare sign) must fail.
  const size_t kWhole[] = {19, 21, 22, 23, 26, 29};  // ss, .6, .67, .678, +05, +05:30
  for (size_t n = 0; n <= full.size(); ++n) {
    const bounded_t t(full.substr(0, n));
    // `whole` is true only for the listed lengths, so every other n, including 0, expects a
    // refusal.
    const bool whole = std::find(std::begin(kWhole), std::end(kWhole), n) != std::end(kWhole);
    int64_t ms = 0;
    EXPECT_EQ(pg_read_timestamp(t.data(), t.size(), &ms), whole) << full.substr(0, n);
  }
}

// The listed OIDs map to kova types. Every other OID, including 0 and ~0u, maps to 0.
TEST(PgOidDatatype, MapsTheTypesKovaHoldsExactly) {
  const struct {
    unsigned oid;
    int32_t datatype;
  } kCases[] = {
      {16, KOVA_DT_BOOL},
      {20, KOVA_DT_INT64},
      {21, KOVA_DT_INT},
      {23, KOVA_DT_INT},
      {25, KOVA_DT_STRING},
      {700, KOVA_DT_FLOAT},
      {701, KOVA_DT_DOUBLE},
      {1042, KOVA_DT_STRING},
      {1043, KOVA_DT_STRING},
      {1114, KOVA_DT_DATETIME},
      {1184, KOVA_DT_DATETIME},
      {1700, 0},
      {0, 0},
      {17, 0},
      {1082, 0},
      {1083, 0},
      {2950, 0},
      {~0u, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(pg_oid_datatype(c.oid), c.datatype) << c.oid;
}

// The length is the modifier minus 4, clamped to between 1 and 254, and any negative modifier
// gives 254. For example 14 gives 10, 257 gives 253, 258 clamps to 254, and 5 or 3 give 1. INT_MIN
// must not wrap.
TEST(PgStringLength, ModifierMinusHeaderWithinOneTo254) {
  const struct {
    int modifier;
    int length;
  } kCases[] = {
      {-1, 254}, {INT_MIN, 254}, {14, 10},   {5, 1},     {4, 1},      {3, 1},
      {0, 1},    {257, 253},     {258, 254}, {259, 254}, {1000, 254}, {INT_MAX, 254},
  };
  for (const auto& c : kCases) EXPECT_EQ(pg_string_length(c.modifier), c.length) << c.modifier;
}

}  // namespace
