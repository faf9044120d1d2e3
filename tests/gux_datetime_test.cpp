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

namespace {

constexpr int64_t kDayMs = 86400000;

int64_t make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  int64_t out = -7;
  EXPECT_TRUE(datetime_make(&out, y, mo, d, h, mi, s, ms)) << y << "-" << mo << "-" << d;
  return out;
}

// Independent Gregorian month lengths for the calendar walk.
int days_in_month(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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
  const int64_t offset_ms = static_cast<int64_t>(tz_offset_hours()) * 3600000;
  int64_t expected = -offset_ms - 25567 * kDayMs + 12 * 3600000;  // 1900-01-01 12:00 local
  int failures = 0;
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
        expected += kDayMs;
      }
    }
  }
  EXPECT_EQ(make(1970, 1, 1) + offset_ms, 0);
}

TEST(DatetimeCalendar, SecondsAgreeWithTheUtcEpoch) {
  const int64_t offset = static_cast<int64_t>(tz_offset_hours()) * 3600;
  EXPECT_EQ(fields_to_time(2021, 1, 2, 3, 4, 5) + offset, 1609556645);
  EXPECT_EQ(fields_to_time(1900, 1, 1, 0, 0, 0) + offset, -2208988800LL);
  EXPECT_EQ(fields_to_time(9999, 12, 31, 23, 59, 59) + offset, 253402300799LL);
  EXPECT_EQ(fields_to_time(2000, 3, 1, 0, 0, 0) - fields_to_time(2000, 2, 28, 0, 0, 0), 2 * 86400);
  EXPECT_EQ(fields_to_time(2100, 3, 1, 0, 0, 0) - fields_to_time(2100, 2, 28, 0, 0, 0), 86400);

  int y, mo, d, h, mi, s;
  ASSERT_TRUE(time_to_fields(1609556645 - offset, &y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2021, 1, 2, 3, 4, 5}));
  // Before 1970 the counts are negative and still convert.
  ASSERT_TRUE(time_to_fields(fields_to_time(1969, 12, 31, 23, 59, 58), &y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{1969, 12, 31, 23, 59, 58}));
  EXPECT_TRUE(time_to_fields(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(DatetimeCalendar, MillisecondsBefore1970FloorToTheirSecond) {
  const fields_t f = info(make(1969, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(f.s, 59);
  EXPECT_EQ(f.ms, 999);
  EXPECT_EQ(info(make(1900, 1, 1, 0, 0, 0, 1)).ms, 1);
}

TEST(DatetimeCalendar, DayPastMonthEndRollsOver) {
  EXPECT_EQ(make(2021, 2, 31), make(2021, 3, 3));
  EXPECT_EQ(make(2020, 2, 31), make(2020, 3, 2));
  EXPECT_EQ(make(1900, 2, 29), make(1900, 3, 1));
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
    EXPECT_EQ(out, 0);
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
  for (int64_t ms : {first - 1, last + 1, int64_t{0}, INT64_MIN, INT64_MAX}) {
    int y = 9, mo = 9, d = 9, h = 9, mi = 9, s = 9, msec = 9;
    EXPECT_FALSE(datetime_info(ms, &y, &mo, &d, &h, &mi, &s, &msec)) << ms;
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
  const int64_t clock_ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  int64_t out = 0;
  const int64_t now = datetime_now(&out);
  EXPECT_EQ(now, out);
  EXPECT_LT(std::llabs(now - clock_ms), 5000);
  EXPECT_GT(datetime_now(nullptr), 0);
}

TEST(DatetimeText, ToStrNeedsRoomForTerminator) {
  const int64_t ms = make(2021, 5, 19, 7, 27, 56, 123);
  log_capture_t log;
  char buf[24];
  memset(buf, 'x', sizeof buf);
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
  int len = 19;
  EXPECT_FALSE(format_time(t, buf, &len));
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(log.messages().empty());
  len = 20;
  ASSERT_TRUE(format_time(t, buf, &len));
  EXPECT_EQ(len, 19);
  EXPECT_STREQ(buf, "1900-02-03 04:05:06");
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
    EXPECT_EQ(datetime_from_str(text, -1), 0) << text;
    const counted_t counted(text);
    EXPECT_EQ(datetime_from_str(counted.data.get(), counted.len), 0) << text;
  }
  EXPECT_EQ(datetime_from_str(nullptr, -1), 0);
}

TEST(DatetimeFromStr, ReadsOnlyTheCountedLength) {
  const char* text = "2021-05-19 07:27:56.123";
  EXPECT_EQ(datetime_from_str(text, 10), make(2021, 5, 19));
  EXPECT_EQ(datetime_from_str(text, 19), make(2021, 5, 19, 7, 27, 56));
  EXPECT_EQ(datetime_from_str(text, 21), make(2021, 5, 19, 7, 27, 56, 100));
  EXPECT_EQ(datetime_from_str(text, 7), 0);
  EXPECT_EQ(datetime_from_str(text, 0), 0);
  // Each prefix of a counted, unterminated text is read without overrun.
  const std::string full = "2021/5/9T7:2:5.5Z";
  for (size_t n = 0; n <= full.size(); ++n) {
    const counted_t counted(full.substr(0, n));
    datetime_from_str(counted.data.get(), counted.len);
    parse_time(counted.data.get(), counted.len);
  }
}

TEST(DatetimeParseTime, ReadsDateTimeText) {
  EXPECT_EQ(parse_time("2021-05-19 07:27:56.123", -1), fields_to_time(2021, 5, 19, 7, 27, 56));
  EXPECT_EQ(parse_time("2021/5/9", 8), fields_to_time(2021, 5, 9, 0, 0, 0));
  EXPECT_EQ(parse_time("2021-05-19 25:00:00", -1), fields_to_time(2021, 5, 19, 0, 0, 0));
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
    EXPECT_EQ(parse_time(c.text, -1), c.result) << c.text;
    const counted_t counted(c.text);
    EXPECT_EQ(parse_time(counted.data.get(), counted.len), c.result) << c.text;
  }
  char buf[26];
  int len = sizeof buf;
  const int64_t t = fields_to_time(1987, 10, 9, 8, 7, 6);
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
    ASSERT_EQ(datetime_add_days(make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.days, &first, &last),
              0);
    EXPECT_EQ(first, make(c.ny, c.nmo, c.nd));
    EXPECT_EQ(last, make(c.ny, c.nmo, c.nd, 23, 59, 59, 999));
  }
  int64_t first = 0;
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
  EXPECT_TRUE(log.contains("datetime_info failed"));
}

TEST(DatetimeScope, NextWalksTheRangeDayByDay) {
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
  EXPECT_EQ(cursor, make(2021, 5, 20));

  cursor = make(2021, 5, 19, 10);
  int64_t last = 0;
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
  EXPECT_EQ(datetime_scope_next(&cursor, cursor + 1000, &first, nullptr, nullptr, nullptr, nullptr),
            KOVA_EINVAL);
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(log.contains("][first_ms=" + std::to_string(cursor) + "]datetime_add_days failed"));
}

TEST(DatetimeScope, CrossTellsTheSideOfRangeB) {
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
  EXPECT_EQ(datetime_scope_cross(a0, a1, a0, a1, nullptr), 1);
}

TEST(DatetimeSameDay, ComparesLocalDates) {
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), make(2021, 5, 19, 23, 59, 59, 999)), 1);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19, 23, 59, 59, 999), make(2021, 5, 20)), 0);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), make(2022, 5, 19)), 0);
  EXPECT_EQ(datetime_same_day(make(1969, 7, 20, 1), make(1969, 7, 20, 22)), 1);
  EXPECT_EQ(datetime_same_day(0, 0), 0);
  EXPECT_EQ(datetime_same_day(make(2021, 5, 19), 0), 0);
}

TEST(DatetimeText, StrRoundTrip) {
  for (int64_t ms : {make(1900, 1, 1, 0, 0, 0, 1), make(1969, 12, 31, 23, 59, 58, 999),
                     make(2021, 5, 19, 7, 27, 56, 123), make(9999, 12, 31, 23, 59, 59, 999)}) {
    EXPECT_EQ(datetime_from_str(to_str(ms).c_str(), -1), ms) << to_str(ms);
  }
}
