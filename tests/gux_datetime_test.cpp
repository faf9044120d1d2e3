/*
 * Checks gux_datetime conversions between calendar fields, millisecond and second counts, and
 * text, within years 1900 to 9999, with 0 as the failure result. Tests that depend on a zone
 * construct a zone_scope_t with the zone's name before converting, and log_capture_t collects log
 * text that some failures must contain. make, info and to_str wrap the calls under test so that a
 * failing conversion reports its input. utc_ms builds expected instants through utc_seconds, apart
 * from the conversions being tested. The zone tests cover summer time, offsets of half and
 * three-quarter hours, repeated and skipped local times, and a skipped whole day.
 */
#include "gux/gux_datetime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kova/kova_errno.h"
#include "test_util.h"
#include "zone_scope.h"

namespace {

// Milliseconds in 24 hours: 24 x 3600 x 1000.
constexpr int64_t kDayMs = 86400000;

int64_t make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  // On failure datetime_make writes 0 (see FieldsOutOfRangeFail), so a failing make both records a
  // failure and returns 0.
  int64_t out = -7;
  EXPECT_TRUE(datetime_make(&out, y, mo, d, h, mi, s, ms)) << y << "-" << mo << "-" << d;
  return out;
}

// Independent Gregorian month lengths for the calendar walk.
int days_in_month(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

struct fields_t {
  int y, mo, d, h, mi, s, ms;
};

fields_t info(int64_t ms) {
  fields_t f{};
  EXPECT_TRUE(datetime_info(ms, &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.ms)) << ms;
  return f;
}

std::string to_str(int64_t ms) {
  char buf[32];
  // len goes in as the buffer size and comes back as the text length without its terminator.
  int len = sizeof buf;
  if (!datetime_to_str(ms, buf, &len)) return "<fail>";
  return std::string(buf, static_cast<size_t>(len));
}

// Copies `text` into a heap block of exactly its length, without terminator,
// so that the address sanitizer reports any read past the counted text.
struct counted_t {
  explicit counted_t(const std::string& text)
      : data(new char[text.size() ? text.size() : 1]), len(static_cast<int>(text.size())) {
    memcpy(data.get(), text.data(), text.size());
  }
  std::unique_ptr<char[]> data;
  int len;
};

}  // namespace

// Every day from 1900-01-01 to 9999-12-31 is exactly one day after the one
// before it (from the 1970 epoch anchor), and converts back to its fields:
// this checks the leap-year rule, century years included, both ways.
TEST(DatetimeCalendar, EveryDayFrom1900To9999RoundTrips) {
  zone_scope_t scope("UTC");
  // From 1900 to 1970 there are 70 x 365 = 25550 days plus 17 leap days (1904 to 1968), giving
  // 25567. Using noon keeps each day's instant away from midnight.
  int64_t expected = -25567 * kDayMs + 12 * 3600000;  // 1900-01-01 12:00
  int failures = 0;
  // The walk stops after five reported failures so that one broken rule does not flood the output.
  for (int y = 1900; y <= 9999 && failures < 5; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= days_in_month(y, m); ++d) {
        int64_t ms = 0;
        fields_t f{};
        const bool ok = datetime_make(&ms, y, m, d, 12, 0, 0, 0) &&
                        datetime_info(ms, &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.ms);
        if (!ok || ms != expected || f.y != y || f.mo != m || f.d != d || f.h != 12) {
          ADD_FAILURE() << y << "-" << m << "-" << d << " gave " << ms << " expected " << expected;
          ++failures;
        }
        // expected advances on every day, even after a failure, so later days are still compared
        // with the true count.
        expected += kDayMs;
      }
    }
  }
  EXPECT_EQ(make(1970, 1, 1), 0);
}

TEST(DatetimeCalendar, SecondsAgreeWithTheUtcEpoch) {
  zone_scope_t scope("UTC");
  // 2021-01-01 is 1609459200; one more day and 3:04:05 (11045 s) gives 1609556645. 1900-01-01 is
  // -25567 x 86400.
  EXPECT_EQ(fields_to_time(2021, 1, 2, 3, 4, 5), 1609556645);
  EXPECT_EQ(fields_to_time(1900, 1, 1, 0, 0, 0), -2208988800LL);
  EXPECT_EQ(fields_to_time(9999, 12, 31, 23, 59, 59), 253402300799LL);
  // 2000 is a leap year, so March 1 comes two days after February 28; in 2100 it comes one day
  // after.
  EXPECT_EQ(fields_to_time(2000, 3, 1, 0, 0, 0) - fields_to_time(2000, 2, 28, 0, 0, 0), 2 * 86400);
  EXPECT_EQ(fields_to_time(2100, 3, 1, 0, 0, 0) - fields_to_time(2100, 2, 28, 0, 0, 0), 86400);

  int y, mo, d, h, mi, s;
  ASSERT_TRUE(time_to_fields(1609556645, &y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2021, 1, 2, 3, 4, 5}));
  // Before 1970 the counts are negative and still convert.
  ASSERT_TRUE(time_to_fields(fields_to_time(1969, 12, 31, 23, 59, 58), &y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{1969, 12, 31, 23, 59, 58}));
  // Every field output may be null, and the call still succeeds for a count in range.
  EXPECT_TRUE(time_to_fields(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(DatetimeCalendar, MillisecondsBefore1970FloorToTheirSecond) {
  // Before 1970 the millisecond part must be taken by flooring to the second, not by truncating
  // toward zero, so the fields read 59 and 999 rather than a negative part.
  const fields_t f = info(make(1969, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(f.s, 59);
  EXPECT_EQ(f.ms, 999);
  EXPECT_EQ(info(make(1900, 1, 1, 0, 0, 0, 1)).ms, 1);
}

TEST(DatetimeCalendar, DayPastMonthEndRollsOver) {
  // A day past the month's end carries into the next month: 31 - 28 = 3 gives March 3 in 2021, and
  // 31 - 29 = 2 gives March 2 in 2020.
  EXPECT_EQ(make(2021, 2, 31), make(2021, 3, 3));
  EXPECT_EQ(make(2020, 2, 31), make(2020, 3, 2));
  EXPECT_EQ(make(1900, 2, 29), make(1900, 3, 1));
  // The seconds conversion rolls over the same way, here past April's 30 days.
  EXPECT_EQ(fields_to_time(2021, 4, 31, 0, 0, 0), fields_to_time(2021, 5, 1, 0, 0, 0));
}

TEST(DatetimeCalendar, FieldsOutOfRangeFail) {
  struct {
    int y, mo, d, h, mi, s, ms;
  } const cases[] = {
      {1899, 12, 31, 23, 59, 59, 999}, {10000, 1, 1, 0, 0, 0, 0}, {2021, 0, 1, 0, 0, 0, 0},
      {2021, 13, 1, 0, 0, 0, 0},       {2021, 1, 0, 0, 0, 0, 0},  {2021, 1, 32, 0, 0, 0, 0},
      {2021, 1, 1, -1, 0, 0, 0},       {2021, 1, 1, 24, 0, 0, 0}, {2021, 1, 1, 0, 60, 0, 0},
      {2021, 1, 1, 0, 0, 60, 0},       {2021, 1, 1, 0, 0, -1, 0}, {2021, 1, 1, 0, 0, 0, 1000},
      {2021, 1, 1, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
                                    << ":" << c.s << "." << c.ms);
    int64_t out = 5;
    EXPECT_FALSE(datetime_make(&out, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
    // A refusal writes 0 over the sentinel 5.
    EXPECT_EQ(out, 0);
    // fields_to_time has no millisecond field, so only cases whose millisecond is valid are
    // checked there, and its refusal is also 0.
    if (c.ms >= 0 && c.ms <= 999) {
      EXPECT_EQ(fields_to_time(c.y, c.mo, c.d, c.h, c.mi, c.s), 0);
    }
  }
  EXPECT_FALSE(datetime_make(nullptr, 2021, 1, 1, 0, 0, 0, 0));
}

TEST(DatetimeCalendar, CountsOutsideTheYearsFailAndZeroOutputs) {
  const int64_t first = make(1900, 1, 1);
  const int64_t last = make(9999, 12, 31, 23, 59, 59, 999);
  EXPECT_TRUE(datetime_info(first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(datetime_info(last, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Besides one millisecond outside either end and the integer limits, the count 0 is refused even
  // though it lies inside the years.
  for (int64_t ms : {first - 1, last + 1, int64_t{0}, INT64_MIN, INT64_MAX}) {
    int y = 9, mo = 9, d = 9, h = 9, mi = 9, s = 9, msec = 9;
    EXPECT_FALSE(datetime_info(ms, &y, &mo, &d, &h, &mi, &s, &msec)) << ms;
    // The outputs were 9, so a sum of 0 shows that each one was zeroed on refusal.
    EXPECT_EQ(y + mo + d + h + mi + s + msec, 0);
  }
  for (int64_t sec : {first / 1000 - 1, last / 1000 + 1, INT64_MIN, INT64_MAX}) {
    int y = 9, mo = 9, d = 9, h = 9, mi = 9, s = 9;
    EXPECT_FALSE(time_to_fields(sec, &y, &mo, &d, &h, &mi, &s)) << sec;
    EXPECT_EQ(y + mo + d + h + mi + s, 0);
  }
}

TEST(DatetimeNow, MatchesTheClock) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Wall-clock milliseconds since the epoch, for comparison with datetime_now.
  const int64_t clock_ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  int64_t out = 0;
  const int64_t now = datetime_now(&out);
  EXPECT_EQ(now, out);
  // Allows 5 seconds between the two readings; datetime_now also returns its value when out is
  // null.
  EXPECT_LT(std::llabs(now - clock_ms), 5000);
  EXPECT_GT(datetime_now(nullptr), 0);
}

TEST(DatetimeText, ToStrNeedsRoomForTerminator) {
  const int64_t ms = make(2021, 5, 19, 7, 27, 56, 123);
  log_capture_t log;
  char buf[24];
  memset(buf, 'x', sizeof buf);
  // The text takes 23 characters and the terminator one more, so len 23 is refused with a log line
  // naming both sizes, len is set to 0 and buf becomes empty.
  int len = 23;
  EXPECT_FALSE(datetime_to_str(ms, buf, &len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_TRUE(log.contains("[len=23][need=24]len too small"));

  len = 24;
  ASSERT_TRUE(datetime_to_str(ms, buf, &len));
  EXPECT_EQ(len, 23);
  EXPECT_STREQ(buf, "2021-05-19 07:27:56.123");
}

TEST(DatetimeText, ToStrRefusesBadArguments) {
  char buf[32];
  // 0, -1 and a count two days past the last supported day are each refused with an empty buffer
  // and len 0.
  for (int64_t ms : {int64_t{0}, int64_t{-1}, make(9999, 12, 31) + 2 * kDayMs}) {
    strcpy(buf, "old");
    int len = sizeof buf;
    EXPECT_FALSE(datetime_to_str(ms, buf, &len)) << ms;
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "");
  }
  int len = 0;  // a zero-sized output is never written
  buf[0] = 'x';
  EXPECT_FALSE(datetime_to_str(make(2021, 1, 1), buf, &len));
  EXPECT_EQ(buf[0], 'x');
  len = sizeof buf;
  EXPECT_FALSE(datetime_to_str(make(2021, 1, 1), nullptr, &len));
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(datetime_to_str(make(2021, 1, 1), buf, nullptr));
}

TEST(DatetimeText, FormatTimeNeedsTwentyBytes) {
  const int64_t t = fields_to_time(1900, 2, 3, 4, 5, 6);
  char buf[20];
  log_capture_t log;
  // format_time needs 19 characters plus the terminator; unlike datetime_to_str, it logs nothing
  // when the room is short.
  int len = 19;
  EXPECT_FALSE(format_time(t, buf, &len));
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(log.messages().empty());
  len = 20;
  ASSERT_TRUE(format_time(t, buf, &len));
  EXPECT_EQ(len, 19);
  EXPECT_STREQ(buf, "1900-02-03 04:05:06");
  // Second counts 0 and -1 are both refused.
  for (int64_t bad : {int64_t{0}, int64_t{-1}}) {
    len = 20;
    EXPECT_FALSE(format_time(bad, buf, &len));
    EXPECT_EQ(len, 0);
  }
}

TEST(DatetimeText, AsctimeIsTheStandardText) {
  struct {
    int y, mo, d, h, mi, s;
    const char* text;
  } const cases[] = {
      {2021, 1, 2, 3, 4, 5, "Sat Jan  2 03:04:05 2021\n"},
      {2000, 2, 29, 23, 59, 59, "Tue Feb 29 23:59:59 2000\n"},
      {1900, 1, 1, 0, 0, 0, "Mon Jan  1 00:00:00 1900\n"},
      {1969, 12, 31, 12, 0, 0, "Wed Dec 31 12:00:00 1969\n"},
      {9999, 12, 31, 23, 59, 59, "Fri Dec 31 23:59:59 9999\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The asctime form takes 24 characters, a newline and a terminator, so 26 bytes; len comes
    // back as 25, counting the newline.
    char buf[26];
    int len = sizeof buf;
    ASSERT_TRUE(time_to_asctime(fields_to_time(c.y, c.mo, c.d, c.h, c.mi, c.s), buf, &len));
    EXPECT_EQ(len, 25);
    EXPECT_STREQ(buf, c.text);
  }
  char buf[25];
  int len = sizeof buf;  // no room for the terminator
  EXPECT_FALSE(time_to_asctime(fields_to_time(2021, 1, 2, 3, 4, 5), buf, &len));
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(buf, "");
  len = 0;
  // A zero length and a count far past 9999 are both refused.
  EXPECT_FALSE(time_to_asctime(1, buf, &len));
  len = sizeof buf;
  EXPECT_FALSE(time_to_asctime(INT64_MAX, buf, &len));
}

TEST(DatetimeFromStr, ReadsTheDateTimeForms) {
  struct {
    const char* text;
    int y, mo, d, h, mi, s, ms;
  } const cases[] = {
      {"2021-05-19 07:27:56.123", 2021, 5, 19, 7, 27, 56, 123},
      {"2021/5/9T7:2:5", 2021, 5, 9, 7, 2, 5, 0},
      {"2021-05-19", 2021, 5, 19, 0, 0, 0, 0},
      {"2021-5-9", 2021, 5, 9, 0, 0, 0, 0},
      {"2021-05-1", 2021, 5, 1, 0, 0, 0, 0},
      {"2021-05-19 7", 2021, 5, 19, 0, 0, 0, 0},  // too short for a time: date only
      {"2021-05-19T07:27", 2021, 5, 19, 7, 27, 0, 0},
      {"2021-05-19 07:2", 2021, 5, 19, 7, 2, 0, 0},
      // A separator may end the text after the day, and after a two-digit
      // minute (but not after a one-digit one, below).
      {"2021-5-9 ", 2021, 5, 9, 0, 0, 0, 0},
      {"2021-05-19 07:27:", 2021, 5, 19, 7, 27, 0, 0},
      {"2021-05-19 07:27:5.5", 2021, 5, 19, 7, 27, 5, 500},
      // A field out of range resets the time to midnight.
      {"2021-05-19 25:10:00", 2021, 5, 19, 0, 0, 0, 0},
      {"2021-05-19 07:61:00.5", 2021, 5, 19, 0, 0, 0, 0},
      {"2021-05-19 07:27:61.5", 2021, 5, 19, 0, 0, 0, 0},
      // Fractions are scaled by their digit count.
      {"2021-05-19 07:27:56.5", 2021, 5, 19, 7, 27, 56, 500},
      {"2021-05-19 07:27:56.12", 2021, 5, 19, 7, 27, 56, 120},
      {"2021-05-19 07:27:56.1234", 2021, 5, 19, 7, 27, 56, 123},
      {"2021-05-19 07:27:56.123456", 2021, 5, 19, 7, 27, 56, 123},
      {"2021-05-19 07:27:56.987654321", 2021, 5, 19, 7, 27, 56, 987},
      {"2021-05-19 07:27:56.9876543210", 2021, 5, 19, 7, 27, 56, 0},
      {"2021-05-19T07:27:56.5Z", 2021, 5, 19, 7, 27, 56, 500},
      {"2021-05-19 07:27:56123", 2021, 5, 19, 7, 27, 56, 123},
      {"1900-01-01", 1900, 1, 1, 0, 0, 0, 0},
      {"9999-12-31 23:59:59.999", 9999, 12, 31, 23, 59, 59, 999},
  };
  // Each text is read twice: with -1 as a terminated string, and as a counted copy without a
  // terminator. The fraction is scaled by its digit count: .5 is 500, .12 is 120, and digits past
  // the third are dropped, so .1234 is 123, while a fraction of ten digits gives 0 ms.
  for (const auto& c : cases) {
    const int64_t want = make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_EQ(datetime_from_str(c.text, -1), want) << c.text;
    const counted_t counted(c.text);
    EXPECT_EQ(datetime_from_str(counted.data.get(), counted.len), want) << c.text;
  }
}

TEST(DatetimeFromStr, RejectsMalformedText) {
  const char* const cases[] = {
      "",
      "2021-05",
      "1899-12-31",
      "10000-01-01",
      "2021-13-01",
      "2021-00-01",
      "2021-05-32",
      "2021-05-00",
      "2021.05.19",
      "2021-5x-19",
      "2021-05-1x",
      "2021-05-190",
      "2021-05-19 7x:00",
      "2021-05-19 07:x7",
      "2021-05-19 07:2:",
      "2021-05-19 07:27x:00",
      "2021-05-19 07:27:x6",
      "2021-05-19 07:27:56Z",
      "2021-05-19 07:27:56.",
      "x021-05-19",
  };
  for (const char* text : cases) {
    // Every malformed text gives 0 in both forms.
    EXPECT_EQ(datetime_from_str(text, -1), 0) << text;
    const counted_t counted(text);
    EXPECT_EQ(datetime_from_str(counted.data.get(), counted.len), 0) << text;
  }
  EXPECT_EQ(datetime_from_str(nullptr, -1), 0);
}

TEST(DatetimeFromStr, ReadsOnlyTheCountedLength) {
  const char* text = "2021-05-19 07:27:56.123";
  // 10 characters cover the date; 19 stop before the fraction; 21 include ".1", which is 100 ms; 7
  // leave only "2021-05", which is refused.
  EXPECT_EQ(datetime_from_str(text, 10), make(2021, 5, 19));
  EXPECT_EQ(datetime_from_str(text, 19), make(2021, 5, 19, 7, 27, 56));
  EXPECT_EQ(datetime_from_str(text, 21), make(2021, 5, 19, 7, 27, 56, 100));
  EXPECT_EQ(datetime_from_str(text, 7), 0);
  EXPECT_EQ(datetime_from_str(text, 0), 0);
  // Each prefix of a counted, unterminated text is read without overrun.
  const std::string full = "2021/5/9T7:2:5.5Z";
  // The results are ignored; these calls only let the sanitizer catch a read past each prefix, the
  // empty one included.
  for (size_t n = 0; n <= full.size(); ++n) {
    const counted_t counted(full.substr(0, n));
    datetime_from_str(counted.data.get(), counted.len);
    parse_time(counted.data.get(), counted.len);
  }
}

TEST(DatetimeParseTime, ReadsDateTimeText) {
  // parse_time returns seconds and drops the fraction, and an hour out of range falls back to
  // midnight, as in datetime_from_str.
  EXPECT_EQ(parse_time("2021-05-19 07:27:56.123", -1), fields_to_time(2021, 5, 19, 7, 27, 56));
  EXPECT_EQ(parse_time("2021/5/9", 8), fields_to_time(2021, 5, 9, 0, 0, 0));
  EXPECT_EQ(parse_time("2021-05-19 25:00:00", -1), fields_to_time(2021, 5, 19, 0, 0, 0));
  // parse_time accepts 9998-12-31 but refuses 9999-01-01, so its upper bound lies below that of
  // datetime_from_str.
  EXPECT_EQ(parse_time("9998-12-31", -1), fields_to_time(9998, 12, 31, 0, 0, 0));
  EXPECT_EQ(parse_time("9999-01-01", -1), 0);
  EXPECT_EQ(parse_time("1899-12-31", -1), 0);
  EXPECT_EQ(parse_time(nullptr, -1), 0);
}

TEST(DatetimeParseTime, FallsBackToTheStandardTimeText) {
  const int64_t want = fields_to_time(2021, 1, 2, 3, 4, 5);
  struct {
    const char* text;
    int64_t result;
  } const cases[] = {
      {"Sat Jan  2 03:04:05 2021", want},
      {"Sat Jan  2 03:04:05 2021\n", want},
      {"Sun jAN 2 3:4:5 2021", want},   // weekday not checked against the date
      {"sat Jan  2 03:04:05 2021", 0},  // weekday case matters
      {"Sat Jnu  2 03:04:05 2021", 0},
      {"Sat Jan  2 03:04 2021", 0},
      {"Sat Jan 32 03:04:05 2021", 0},
      {"Sat Jan  2 03:04:05 1899", 0},
      {"Sat Jan  2 03:04:05", 0},
      {"SatJan  2 03:04:05 2021", 0},
      {"Sat Jan  2 03:04:05 2021999999999", 0},
  };
  for (const auto& c : cases) {
    // When the date form fails, the asctime form is tried: the weekday must match its case but is
    // not checked against the date, the month name matches in any case, and a trailing newline is
    // allowed.
    EXPECT_EQ(parse_time(c.text, -1), c.result) << c.text;
    const counted_t counted(c.text);
    EXPECT_EQ(parse_time(counted.data.get(), counted.len), c.result) << c.text;
  }
  char buf[26];
  int len = sizeof buf;
  const int64_t t = fields_to_time(1987, 10, 9, 8, 7, 6);
  // Text written by time_to_asctime, newline included in len, reads back to the same second.
  ASSERT_TRUE(time_to_asctime(t, buf, &len));
  EXPECT_EQ(parse_time(buf, len), t);
}

TEST(DatetimeAddDays, GivesTheWholeLaterDay) {
  struct {
    int y, mo, d, h, mi, s, ms, days;
    int ny, nmo, nd;
  } const cases[] = {
      {2021, 5, 19, 0, 0, 0, 0, 1, 2021, 5, 20},
      {2021, 5, 19, 12, 34, 56, 789, 1, 2021, 5, 20},
      {2021, 5, 19, 23, 59, 59, 999, 1, 2021, 5, 20},
      {2021, 12, 31, 8, 0, 0, 0, 1, 2022, 1, 1},
      {2000, 2, 28, 8, 0, 0, 0, 1, 2000, 2, 29},
      {1900, 2, 28, 8, 0, 0, 0, 1, 1900, 3, 1},
      {1969, 12, 31, 8, 0, 0, 0, 2, 1970, 1, 2},
      {2021, 1, 1, 8, 0, 0, 0, 365, 2022, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
                                    << ":" << c.s << "." << c.ms << " + " << c.days);
    int64_t first = 0, last = 0;
    // A result of 0 is success; first is midnight of the later day and last is 23:59:59.999 of it,
    // whatever the time of day of the input.
    ASSERT_EQ(datetime_add_days(make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.days, &first, &last),
              0);
    EXPECT_EQ(first, make(c.ny, c.nmo, c.nd));
    EXPECT_EQ(last, make(c.ny, c.nmo, c.nd, 23, 59, 59, 999));
  }
  int64_t first = 0;
  // Either output may be null, as long as one of them is given.
  EXPECT_EQ(datetime_add_days(make(2021, 5, 19, 9), 1, &first, nullptr), 0);
  EXPECT_EQ(first, make(2021, 5, 20));
  int64_t last = 0;
  EXPECT_EQ(datetime_add_days(make(2021, 5, 19, 9), 1, nullptr, &last), 0);
  EXPECT_EQ(last, make(2021, 5, 20, 23, 59, 59, 999));
}

TEST(DatetimeAddDays, RejectsBadArgumentsAndOverflow) {
  const int64_t ms = make(2021, 5, 19, 9);
  struct {
    int64_t ms;
    int days;
  } const cases[] = {
      {0, 1}, {ms, 0}, {ms, -1}, {make(9999, 12, 31), 1}, {ms, INT_MAX}, {INT64_MAX - 1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " + " << c.days);
    int64_t first = 5, last = 5;
    EXPECT_EQ(datetime_add_days(c.ms, c.days, &first, &last), KOVA_EINVAL);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
  }
  EXPECT_EQ(datetime_add_days(ms, 1, nullptr, nullptr), KOVA_EINVAL);
  log_capture_t log;
  int64_t first = 0;
  EXPECT_EQ(datetime_add_days(make(9999, 12, 31), 1, &first, nullptr), KOVA_EINVAL);
  // The step past the last day fails inside the field conversion and says so in the log.
  EXPECT_TRUE(log.contains("datetime_info failed"));
}

TEST(DatetimeScope, NextWalksTheRangeDayByDay) {
  // The cursor starts at 10:00 and the end is 12:00, so the first day begins at the cursor, the
  // last day ends at the end, and the whole days between run from midnight to 23:59:59.999.
  int64_t cursor = make(2021, 2, 27, 10);
  const int64_t end = make(2021, 3, 1, 12);
  const int64_t expect[3][2] = {{make(2021, 2, 27, 10), make(2021, 2, 27, 23, 59, 59, 999)},
                                {make(2021, 2, 28), make(2021, 2, 28, 23, 59, 59, 999)},
                                {make(2021, 3, 1), make(2021, 3, 1, 12)}};
  const int dates[3][3] = {{2021, 2, 27}, {2021, 2, 28}, {2021, 3, 1}};
  for (int i = 0; i < 3; ++i) {
    int64_t first = 0, last = 0;
    int y = 0, m = 0, d = 0;
    ASSERT_EQ(datetime_scope_next(&cursor, end, &first, &last, &y, &m, &d), 0) << i;
    EXPECT_EQ(first, expect[i][0]) << i;
    EXPECT_EQ(last, expect[i][1]) << i;
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>(dates[i], dates[i] + 3)));
  }
  int64_t first = 5, last = 5;
  int y = 5, m = 5, d = 5;
  // Once the range is used up, KOVA_ENODATA is returned and every output is zeroed; a null cursor
  // gives the same.
  EXPECT_EQ(datetime_scope_next(&cursor, end, &first, &last, &y, &m, &d), KOVA_ENODATA);
  EXPECT_EQ(first + last + y + m + d, 0);
  EXPECT_EQ(datetime_scope_next(nullptr, end, &first, &last, &y, &m, &d), KOVA_ENODATA);
}

TEST(DatetimeScope, NextWithoutDayLastAndWithinOneDay) {
  int64_t cursor = make(2021, 5, 19, 10);
  int64_t first = 0;
  EXPECT_EQ(
      datetime_scope_next(&cursor, make(2021, 5, 21), &first, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(first, make(2021, 5, 19, 10));
  // The cursor moves to the next local midnight, and null last and date outputs are allowed.
  EXPECT_EQ(cursor, make(2021, 5, 20));

  cursor = make(2021, 5, 19, 10);
  int64_t last = 0;
  // An end equal to the cursor gives a day of one millisecond. The cursor then lies past the end,
  // so the next call finds nothing.
  EXPECT_EQ(datetime_scope_next(&cursor, cursor, &first, &last, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(first, last);
  EXPECT_EQ(
      datetime_scope_next(&cursor, make(2021, 5, 19, 10), &first, &last, nullptr, nullptr, nullptr),
      KOVA_ENODATA);
}

TEST(DatetimeScope, NextReportsAFailedStep) {
  int64_t cursor = make(9999, 12, 31, 10);
  int64_t first = 5;
  log_capture_t log;
  // The step to the next day fails on the last supported day, so the walk returns KOVA_EINVAL,
  // zeroes first, and logs the cursor value as first_ms.
  EXPECT_EQ(datetime_scope_next(&cursor, cursor + 1000, &first, nullptr, nullptr, nullptr, nullptr),
            KOVA_EINVAL);
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(log.contains("][first_ms=" + std::to_string(cursor) + "]datetime_add_days failed"));
}

TEST(DatetimeScope, CrossTellsTheSideOfRangeB) {
  // A is 10:00 to 12:00. The result is 1 when b overlaps a, endpoints included; otherwise side is
  // 1 when b lies wholly before a and -1 when it lies wholly after. A reversed range or a 0 bound
  // gives 0 with side 0.
  const int64_t a0 = make(2021, 5, 19, 10), a1 = make(2021, 5, 19, 12);
  struct {
    int64_t b0, b1;
    int result, side;
  } const cases[] = {
      {a0 - 10, a0 - 1, 0, 1},
      {a1 + 1, a1 + 10, 0, -1},
      {a0 - 10, a0, 1, 0},
      {a1, a1 + 10, 1, 0},
      {a0 + 1, a1 - 1, 1, 0},
      {a0 - 10, a1 + 10, 1, 0},
      {a1 + 10, a0 - 10, 0, 0},  // b reversed
      {0, a1, 0, 0},
  };
  for (const auto& c : cases) {
    int side = 9;
    EXPECT_EQ(datetime_scope_cross(a0, a1, c.b0, c.b1, &side), c.result) << c.b0 << " " << c.b1;
    EXPECT_EQ(side, c.side) << c.b0 << " " << c.b1;
  }
  int side = 9;
  EXPECT_EQ(datetime_scope_cross(a1, a0, a0, a1, &side), 0);  // a reversed
  EXPECT_EQ(side, 0);
  // side may be null.
  EXPECT_EQ(datetime_scope_cross(a0, a1, a0, a1, nullptr), 1);
}

TEST(DatetimeSameDay, ComparesLocalDates) {
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), make(2021, 5, 19, 23, 59, 59, 999)), 1);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19, 23, 59, 59, 999), make(2021, 5, 20)), 0);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), make(2022, 5, 19)), 0);
  EXPECT_EQ(datetime_same_day(make(1969, 7, 20, 1), make(1969, 7, 20, 22)), 1);
  // A 0 on either side gives 0, never a match.
  EXPECT_EQ(datetime_same_day(0, 0), 0);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), 0), 0);
}

TEST(DatetimeText, StrRoundTrip) {
  for (int64_t ms : {make(1900, 1, 1, 0, 0, 0, 1), make(1969, 12, 31, 23, 59, 58, 999),
                     make(2021, 5, 19, 7, 27, 56, 123), make(9999, 12, 31, 23, 59, 59, 999)}) {
    // Text from to_str keeps milliseconds, so it reads back to the same instant, before 1970
    // included.
    EXPECT_EQ(datetime_from_str(to_str(ms).c_str(), -1), ms) << to_str(ms);
  }
}

namespace {

// Milliseconds of a UTC date and time, by the platform (independent of the
// conversions under test).
int64_t utc_ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return utc_seconds(y, mo, d, h, mi, s) * 1000 + ms;
}

}  // namespace

// The local fields of an instant, and the instant of those fields, follow the
// zone's rule for the date: summer and winter, half and three-quarter hours.
TEST(DatetimeZone, FieldsFollowTheZoneAllYear) {
  struct {
    const char* zone;
    int64_t ms;
    const char* text;
  } const cases[] = {
      {"America/New_York", utc_ms(2021, 7, 1, 12, 0, 0, 250), "2021-07-01 08:00:00.250"},
      {"America/New_York", utc_ms(2021, 1, 15, 12), "2021-01-15 07:00:00.000"},
      {"America/New_York", utc_ms(2099, 7, 1, 12), "2099-07-01 08:00:00.000"},
      {"America/New_York", utc_ms(1900, 1, 1, 12), "1900-01-01 07:00:00.000"},
      {"Asia/Kolkata", utc_ms(1900, 1, 1), "1900-01-01 05:21:10.000"},  // Madras time
      {"Asia/Kolkata", utc_ms(2021, 7, 1, 10), "2021-07-01 15:30:00.000"},
      {"Asia/Kolkata", utc_ms(2021, 7, 1, 18, 31), "2021-07-02 00:01:00.000"},
      {"Asia/Kathmandu", utc_ms(2021, 7, 1), "2021-07-01 05:45:00.000"},
      {"Australia/Lord_Howe", utc_ms(2021, 1, 15), "2021-01-15 11:00:00.000"},
      {"Australia/Lord_Howe", utc_ms(2021, 7, 1), "2021-07-01 10:30:00.000"},
      {"Australia/Lord_Howe", utc_ms(9999, 7, 1), "9999-07-01 10:30:00.000"},
      {"UTC", utc_ms(2021, 7, 1, 10), "2021-07-01 10:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
    // Each case sets its own zone, so every conversion below uses that zone's rules.
    zone_scope_t scope(c.zone);
    EXPECT_EQ(to_str(c.ms), c.text);
    EXPECT_EQ(datetime_from_str(c.text, -1), c.ms);
    const fields_t f = info(c.ms);
    EXPECT_EQ(make(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms), c.ms);
    // Every ms value here is positive, so dividing by 1000 is the floor of the seconds.
    EXPECT_EQ(fields_to_time(f.y, f.mo, f.d, f.h, f.mi, f.s), c.ms / 1000);
    char buf[32];
    int len = sizeof buf;
    ASSERT_TRUE(format_time(c.ms / 1000, buf, &len));
    // format_time has no fraction, so only the first 19 characters, the date and time, are
    // compared.
    EXPECT_EQ(std::string(buf, 19), std::string(c.text, 19));
  }
}

TEST(DatetimeZone, RepeatedTimeTakesTheEarlierInstant) {
  struct {
    const char* zone;
    const char* text;
    int64_t earlier, later;
  } const cases[] = {
      {"America/New_York", "2021-11-07 01:30:00.000", utc_ms(2021, 11, 7, 5, 30),
       utc_ms(2021, 11, 7, 6, 30)},
      {"Australia/Lord_Howe", "2021-04-04 01:45:00.000", utc_ms(2021, 4, 3, 14, 45),
       utc_ms(2021, 4, 3, 15, 15)},
      {"America/Havana", "2021-11-07 00:30:00.000", utc_ms(2021, 11, 7, 4, 30),
       utc_ms(2021, 11, 7, 5, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
    zone_scope_t scope(c.zone);
    // A local time that occurs twice reads as the earlier instant, in both milliseconds and
    // seconds, and both instants format to the same text.
    EXPECT_EQ(datetime_from_str(c.text, -1), c.earlier);
    EXPECT_EQ(parse_time(c.text, -1), c.earlier / 1000);
    // Both instants read the same; the text of the later one reads back as
    // the earlier.
    EXPECT_EQ(to_str(c.earlier), c.text);
    EXPECT_EQ(to_str(c.later), c.text);
  }
}

TEST(DatetimeZone, SkippedTimeMovesForwardByTheGap) {
  struct {
    const char* zone;
    const char* text;
    int64_t instant;
    const char* shown;
  } const cases[] = {
      {"America/New_York", "2021-03-14 02:30:00", utc_ms(2021, 3, 14, 7, 30),
       "2021-03-14 03:30:00.000"},
      {"Australia/Lord_Howe", "2021-10-03 02:15:00", utc_ms(2021, 10, 2, 15, 45),
       "2021-10-03 02:45:00.000"},
      {"America/Havana", "2021-03-14 00:30:00", utc_ms(2021, 3, 14, 5, 30),
       "2021-03-14 01:30:00.000"},
      {"Pacific/Apia", "2011-12-30 12:00:00", utc_ms(2011, 12, 30, 22), "2011-12-31 12:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
    zone_scope_t scope(c.zone);
    // A local time inside a gap reads as the instant the gap's width later: New York's 02:30 on
    // March 14 becomes 07:30 UTC, shown as 03:30. Apia skipped December 30, so noon on it becomes
    // noon on the 31st.
    EXPECT_EQ(datetime_from_str(c.text, -1), c.instant);
    EXPECT_EQ(to_str(c.instant), c.shown);
  }
}

// A local day of 23, 23.5, 24.5 or 25 hours is still one whole day, from its
// first millisecond to the one before the next day starts.
TEST(DatetimeZone, AddDaysGivesWholeDaysAcrossChanges) {
  struct {
    const char* zone;
    const char* from;
    int days;
    int64_t first, last;
  } const cases[] = {
      {"America/New_York", "2021-03-13 10:00", 1, utc_ms(2021, 3, 14, 5),
       utc_ms(2021, 3, 15, 3, 59, 59, 999)},  // 23 hours
      {"America/New_York", "2021-03-14 23:30", 1, utc_ms(2021, 3, 15, 4),
       utc_ms(2021, 3, 16, 3, 59, 59, 999)},
      {"America/New_York", "2021-11-06 12:00", 1, utc_ms(2021, 11, 7, 4),
       utc_ms(2021, 11, 8, 4, 59, 59, 999)},  // 25 hours
      {"America/New_York", "2021-11-07 00:30", 1, utc_ms(2021, 11, 8, 5),
       utc_ms(2021, 11, 9, 4, 59, 59, 999)},
      {"America/New_York", "2021-01-01 12:00", 365, utc_ms(2022, 1, 1, 5),
       utc_ms(2022, 1, 2, 4, 59, 59, 999)},
      {"Australia/Lord_Howe", "2021-10-02 12:00", 1, utc_ms(2021, 10, 2, 13, 30),
       utc_ms(2021, 10, 3, 12, 59, 59, 999)},  // 23.5 hours
      {"Australia/Lord_Howe", "2021-04-03 12:00", 1, utc_ms(2021, 4, 3, 13),
       utc_ms(2021, 4, 4, 13, 29, 59, 999)},  // 24.5 hours
      // Havana sets its clocks forward at midnight: that day starts at 01:00.
      {"America/Havana", "2021-03-13 12:00", 1, utc_ms(2021, 3, 14, 5),
       utc_ms(2021, 3, 15, 3, 59, 59, 999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.from << " + " << c.days);
    zone_scope_t scope(c.zone);
    int64_t first = 0, last = 0;
    // The start is read from text in the zone. In New York, March 14 begins at 05:00 UTC under the
    // -5 offset and March 15 begins at 04:00 UTC under -4, so the day lasts 23 hours and last is
    // 03:59:59.999 UTC.
    ASSERT_EQ(datetime_add_days(datetime_from_str(c.from, -1), c.days, &first, &last), 0);
    EXPECT_EQ(first, c.first) << to_str(first);
    EXPECT_EQ(last, c.last) << to_str(last);
    // substr(11) skips the date and its separator, leaving the local time.
    EXPECT_EQ(to_str(last).substr(11), "23:59:59.999");
    EXPECT_EQ(datetime_same_day(first, last), 1);
  }
}

TEST(DatetimeZone, ADayTheZoneSkippedHasNoWholeDay) {
  zone_scope_t scope("Pacific/Apia");
  const int64_t before = datetime_from_str("2011-12-29 12:00", -1);
  int64_t first = 5, last = 5;
  log_capture_t log;
  // The day after the 29th does not exist in this zone, so asking for both bounds fails a check
  // inside datetime_add_days and zeroes both outputs.
  EXPECT_EQ(datetime_add_days(before, 1, &first, &last), KOVA_EINVAL);
  EXPECT_EQ(first + last, 0);
  EXPECT_TRUE(log.contains("verify failed"));
  // Its start is where the next day starts, so a walk goes straight on.
  EXPECT_EQ(datetime_add_days(before, 1, &first, nullptr), 0);
  EXPECT_EQ(to_str(first), "2011-12-31 00:00:00.000");
  int64_t cursor = before;
  const int64_t end = datetime_from_str("2011-12-31 12:00", -1);
  int64_t day_first = 0, day_last = 0;
  int y = 0, m = 0, d = 0;
  // The first step covers the rest of December 29. The second goes straight to the 31st and ends
  // at end, 12 hours after its midnight.
  ASSERT_EQ(datetime_scope_next(&cursor, end, &day_first, &day_last, &y, &m, &d), 0);
  EXPECT_EQ(to_str(day_last), "2011-12-29 23:59:59.999");
  ASSERT_EQ(datetime_scope_next(&cursor, end, &day_first, &day_last, &y, &m, &d), 0);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2011, 12, 31}));
  EXPECT_EQ(day_first, day_last - 12 * 3600000);
}

TEST(DatetimeZone, ScopeNextWalksDaysOf25And23Hours) {
  struct {
    const char* zone;
    const char* from;
    const char* to;
    int64_t day_hours[3];
  } const cases[] = {
      {"America/New_York", "2021-11-06 00:00", "2021-11-08 23:59:59.999", {24, 25, 24}},
      {"America/New_York", "2021-03-13 00:00", "2021-03-15 23:59:59.999", {24, 23, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.from);
    zone_scope_t scope(c.zone);
    int64_t cursor = datetime_from_str(c.from, -1);
    const int64_t end = datetime_from_str(c.to, -1);
    // Starting prev_last one millisecond before the cursor makes the first day begin exactly at
    // the cursor, and each later day begin right after the one before.
    int64_t prev_last = cursor - 1;
    for (int i = 0; i < 3; ++i) {
      int64_t first = 0, last = 0;
      ASSERT_EQ(datetime_scope_next(&cursor, end, &first, &last, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(first, prev_last + 1) << i;
      // Day length in milliseconds from the expected hours: 25 on the day the clocks go back, 23
      // on the day they go forward.
      EXPECT_EQ(last - first + 1, c.day_hours[i] * 3600000) << i;
      EXPECT_EQ(to_str(first).substr(11), "00:00:00.000");
      EXPECT_EQ(to_str(last).substr(11), "23:59:59.999");
      prev_last = last;
    }
    // After the three days the end is passed, and a call with every output null just reports
    // KOVA_ENODATA.
    EXPECT_EQ(datetime_scope_next(&cursor, end, nullptr, nullptr, nullptr, nullptr, nullptr),
              KOVA_ENODATA);
  }
}

TEST(DatetimeZone, SameDayFollowsTheLocalDate) {
  {
    zone_scope_t scope("America/New_York");
    const int64_t start = make(2021, 11, 7);
    // New York's November 7 lasts 25 hours, so its final millisecond is 25 hours less one
    // millisecond after midnight.
    EXPECT_EQ(datetime_same_day(start, start + 25 * 3600000 - 1), 1);
    EXPECT_EQ(datetime_same_day(start, start + 25 * 3600000), 0);
  }
  zone_scope_t scope("Asia/Kolkata");
  // At +5:30, 18:29 UTC is 23:59 on July 1 and 18:31 UTC is 00:01 on July 2, so these two differ
  // in date while the next pair match.
  EXPECT_EQ(datetime_same_day(utc_ms(2021, 7, 1, 18, 29), utc_ms(2021, 7, 1, 18, 31)), 0);
  EXPECT_EQ(datetime_same_day(utc_ms(2021, 7, 1, 18, 31), utc_ms(2021, 7, 2, 18, 29)), 1);
}

// Text written for any instant reads back to it, except the second run of a
// repeated hour, which reads back as the first.
TEST(DatetimeZone, TextRoundTripsInEveryZone) {
  for (const char* zone : {"America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "UTC"}) {
    SCOPED_TRACE(zone);
    zone_scope_t scope(zone);
    int failures = 0;
    // Steps of 1799 s and 1 ms, just under 30 minutes, sample every part of the day and shift the
    // millisecond each time, across more than a year including each zone's changes.
    for (int64_t ms = utc_ms(2020, 12, 1, 0, 0, 0, 7); ms < utc_ms(2022, 1, 1) && failures < 5;
         ms += 1799 * 1000 + 1) {
      const int64_t back = datetime_from_str(to_str(ms).c_str(), -1);
      // A mismatch is allowed only when back is earlier and formats to the same text, which is the
      // second run of a repeated hour.
      if (back != ms && !(back < ms && to_str(back) == to_str(ms))) {
        ADD_FAILURE() << to_str(ms) << " " << ms << " read back as " << back;
        ++failures;
      }
    }
  }
}

TEST(DatetimeZone, CurrentTimeIsTheLocalWallClock) {
  for (const char* zone : {"America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(zone);
    zone_scope_t scope(zone);
    // Retried when the second changes between the two readings.
    bool same = false;
    // Up to five tries, since time() and get_current_time may read different seconds.
    for (int attempt = 0; attempt < 5 && !same; ++attempt) {
      const time_t now = time(nullptr);
      struct tm want;
      localtime_r(&now, &want);
      int y, mo, d, h, mi, s;
      get_current_time(&y, &mo, &d, &h, &mi, &s, nullptr);
      same = y == want.tm_year + 1900 && mo == want.tm_mon + 1 && d == want.tm_mday &&
             h == want.tm_hour && mi == want.tm_min && s == want.tm_sec;
    }
    EXPECT_TRUE(same);
  }
}
