// Value rules of the SQL results (see kova_server_sql_value.h).
#include "kova_server_sql_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "gux/gux_datetime.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;
// 2^63 as a double: the first whole number above every int64.
constexpr double kTwoPow63 = 9223372036854775808.0;
// Every integer of at most this magnitude is exact in a float / a double.
constexpr int64_t kFloatExactInts = int64_t{1} << 24;
constexpr int64_t kDoubleExactInts = int64_t{1} << 53;

// A cursor over a text being read as a timestamp.
struct scan_t {
  const char* p;
  const char* end;

  bool at(char c) const { return p < end && *p == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p;
    return true;
  }
  // Reads exactly `n` decimal digits.
  bool digits(int n, int* out) {
    if (end - p < n) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + (*p - '0');
    }
    *out = v;
    return true;
  }
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}


// Reads ".f..." into whole milliseconds; digits past the third must be 0.
bool read_fraction(scan_t* s, int64_t* ms) {
  // No '.' means no fraction: true, with *ms untouched at the 0 the caller gave it.
  if (!s->take('.')) return true;
  int count = 0;
  int64_t v = 0;
  for (; s->p < s->end && *s->p >= '0' && *s->p <= '9'; ++s->p, ++count) {
    // Example: ".25" keeps 25 over two digits, scaled below to 250 ms; ".1230" keeps 123 and
    // accepts the trailing 0, while ".1234" fails.
    if (count < 3) {
      v = v * 10 + (*s->p - '0');
    } else if (*s->p != '0') {
      return false;
    }
  }
  // A '.' with no digit after it fails.
  if (count == 0) return false;
  for (int i = count; i < 3; ++i) v *= 10;
  *ms = v;
  return true;
}

// Reads the zone that ends the text into its offset from UTC in ms.
bool read_zone(scan_t* s, int64_t* offset_ms) {
  *offset_ms = 0;
  if (s->p == s->end) return true;
  // The space is skipped only when something follows it, so a trailing space fails at the sign
  // check below.
  if (s->at(' ') && s->end - s->p > 1) ++s->p;
  if (s->take('Z')) return s->p == s->end;
  const bool minus = s->at('-');
  // `minus` is read before take() moves past the sign.
  if (!s->take('+') && !s->take('-')) return false;
  int hh = 0;
  int mm = 0;
  if (!s->digits(2, &hh)) return false;
  // "+05" alone gives five hours; "+0530" and "+05:30" both give 5 h 30 min, since the colon is
  // optional.
  if (s->p != s->end) {
    s->take(':');
    if (!s->digits(2, &mm)) return false;
  }
  if (s->p != s->end || hh > 23 || mm > 59) return false;
  *offset_ms = (hh * kMsPerHour + mm * kMsPerMinute) * (minus ? -1 : 1);
  return true;
}

}  // namespace

// Every int64 up to 2^53 in magnitude is exact; beyond that the value is rounded to a double and
// compared back, so 2^53 + 1, which rounds to 2^53, is false. d < 2^63 keeps the cast back
// defined: INT64_MAX rounds to 2^63, which no int64 holds, and is false, while -2^63 is exact and
// true.
bool sql_int_fits_double(int64_t v) {
  if (v >= -kDoubleExactInts && v <= kDoubleExactInts) return true;
  const double d = static_cast<double>(v);
  return d < kTwoPow63 && static_cast<int64_t>(d) == v;
}

// The same test against float's 24-bit mantissa: 2^24 + 1 rounds to 2^24 and is false.
bool sql_int_fits_float(int64_t v) {
  if (v >= -kFloatExactInts && v <= kFloatExactInts) return true;
  const float f = static_cast<float>(v);
  return f < static_cast<float>(kTwoPow63) && static_cast<int64_t>(f) == v;
}

// A round trip through float: NaN fails because it never equals itself, and a double past float's
// range turns into an infinity that differs from it.
bool sql_double_fits_float(double d) { return static_cast<double>(static_cast<float>(d)) == d; }

bool sql_double_to_int64(double d, int64_t* out) {
  // The range is negated so that NaN, which fails both comparisons, is rejected. -2^63 is in and
  // 2^63 is out, and trunc rejects any fraction.
  if (!(d >= -kTwoPow63 && d < kTwoPow63) || std::trunc(d) != d) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

bool sql_time_from_text(const char* text, size_t len, int64_t* ms) {
  if (!text) return false;
  scan_t s{text, text + len};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The year takes exactly four digits, so 0000 to 9999.
  if (!s.digits(4, &y) || !s.take('-') || !s.digits(2, &mo) || !s.take('-') || !s.digits(2, &d)) {
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return false;
  int64_t fraction = 0;
  // The offset is subtracted at the end: "12:00+02:00" is 12 h - 2 h = 10:00 UTC.
  int64_t offset = 0;
  // A date alone stands for midnight UTC, with h, mi, sec, fraction and offset left at 0.
  if (s.p != s.end) {
    if (!s.take(' ') && !s.take('T')) return false;
    if (!s.digits(2, &h) || !s.take(':') || !s.digits(2, &mi)) return false;
    // Seconds may be left out after the minutes, and a fraction is read only after seconds.
    if (s.take(':') && (!s.digits(2, &sec) || !read_fraction(&s, &fraction))) return false;
    if (h > 23 || mi > 59 || sec > 59 || !read_zone(&s, &offset)) return false;
  }
  *ms = days_from_civil(y, mo, d) * kMsPerDay + h * kMsPerHour + mi * kMsPerMinute +
        sec * kMsPerSecond + fraction - offset;
  return true;
}

size_t sql_int_text(int64_t v, char* buf) {
  // One byte is held back for the NUL; the longest int64 text has 20 characters.
  const std::to_chars_result r = std::to_chars(buf, buf + kSqlNumberTextBytes - 1, v);
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - buf);
}

size_t sql_double_text(double d, char* buf) {
  int64_t whole = 0;
  // A whole value such as 3.0 comes out as "3", the same text as the integer 3.
  if (sql_double_to_int64(d, &whole)) return sql_int_text(whole, buf);
  const char* word = std::isnan(d) ? "NaN" : d > 0 ? "Inf" : "-Inf";
  // Infinities and NaN have no digits and go out as words.
  if (!std::isfinite(d)) {
    const size_t n = strlen(word);
    memcpy(buf, word, n + 1);
    return n;
  }
  // Without a format argument std::to_chars writes the shortest text that reads back to the same
  // double.
  const std::to_chars_result r = std::to_chars(buf, buf + kSqlNumberTextBytes - 1, d);
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - buf);
}
