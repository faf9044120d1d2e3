/*
 * Turns the text libpq sends for one column value into kova's typed values, and picks the kova
 * type of a column from its type OID. The integer and real readers scan bytes by hand or with
 * std::from_chars, so no locale is consulted, and they never step past the given length.
 * Timestamps are read by a chain of small cursor helpers (fixed_digits, expect, read_date,
 * read_zone), each advancing a shared `const char**` only over what it accepted. read_date may
 * answer from a caller's memo instead of recomputing the day count.
 */
#include "rdbms/rdbms_pg_value.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "gux/gux_datetime.h"
#include "gux/gux_zone.h"
#include "kova/kova_table.h"

namespace {

// Longest length a string field reports; columns with modifier -1 (unlimited) get it too.
constexpr int kStringLengthMax = 254;
// libpq reports a character column's modifier as its length plus this.
constexpr int kVarHeaderBytes = 4;
constexpr int kZoneHoursMax = 15;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal integer within [lo, hi] as the integer readers describe.
bool read_integer(const char* text, int len, int64_t lo, uint64_t hi_magnitude, int64_t* out) {
  if (text == nullptr || len <= 0) return false;
  const char* p = text;
  const char* end = text + len;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == end || !is_digit(*p)) return false;
  // Bound on the digits' magnitude: for a negative number it is -lo, computed as -(lo + 1) + 1 so
  // it cannot overflow; for INT32_MIN that is 2147483648, one past the positive limit.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : hi_magnitude;
  uint64_t magnitude = 0;
  // The loop stops at the first non-digit and the read still succeeds, so "12x" reads as 12.
  for (; p < end && is_digit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Refuses before magnitude * 10 + digit can pass limit: with limit 2147483647 and magnitude
    // 214748364, digit 8 gives (2147483647 - 8) / 10 = 214748363, so the text is refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// PostgreSQL spells the infinities and NaN in words that from_chars does not
// read in every spelling; they are matched here.
template <typename T>
bool read_special(const char* text, size_t len, T* out) {
  struct word_t {
    const char* text;
    T value;
  };
  static const word_t kWords[] = {
      {"Infinity", std::numeric_limits<T>::infinity()},
      {"-Infinity", -std::numeric_limits<T>::infinity()},
      {"NaN", std::numeric_limits<T>::quiet_NaN()},
  };
  for (const word_t& w : kWords) {
    if (strlen(w.text) == len && memcmp(w.text, text, len) == 0) {
      *out = w.value;
      return true;
    }
  }
  return false;
}

template <typename T>
bool read_real(const char* text, int len, T* out) {
  if (text == nullptr || len <= 0) return false;
  const size_t n = static_cast<size_t>(len);
  // The words are tried first; anything else must be consumed by from_chars to its last byte, so
  // trailing blanks or other bytes make it false.
  if (read_special(text, n, out)) return true;
  T value;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  if (ec != std::errc() || end != text + n) return false;
  *out = value;
  return true;
}

// Reads exactly `digits` digits at *p into *value and moves past them.
bool fixed_digits(const char** p, const char* end, int digits, int* value) {
  if (end - *p < digits) return false;
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = (*p)[i];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *p += digits;
  *value = v;
  return true;
}

// Days in a month of the proleptic Gregorian calendar (month 1-12).
int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must already be 1 to 12; read_date checks that before calling.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool expect(const char** p, const char* end, char c) {
  if (*p == end || **p != c) return false;
  ++*p;
  return true;
}

// "+hh[:mm[:ss]]" or "-hh..." into seconds east of UTC; PostgreSQL's zones
// stay within 15:59:59 either way.
bool read_zone(const char** p, const char* end, int32_t* offset) {
  // REQUIRES: *p < end and **p is '+' or '-', which the caller tests. "+05:30" gives 19800 and
  // "-08" gives -28800.
  const bool negative = **p == '-';
  ++*p;
  int h = 0, m = 0, s = 0;
  if (!fixed_digits(p, end, 2, &h)) return false;
  // Minutes and seconds are optional, but a ':' must be followed by two digits.
  if (*p != end && **p == ':' && !(++*p, fixed_digits(p, end, 2, &m))) return false;
  if (*p != end && **p == ':' && !(++*p, fixed_digits(p, end, 2, &s))) return false;
  if (h > kZoneHoursMax || m > 59 || s > 59) return false;
  const int32_t seconds = (h * 60 + m) * 60 + s;
  *offset = negative ? -seconds : seconds;
  return true;
}

}  // namespace

int32_t pg_oid_datatype(unsigned oid) {
  switch (oid) {
    case kPgOidBool:
      return KOVA_DT_BOOL;
    case kPgOidInt8:
      return KOVA_DT_INT64;
    case kPgOidInt2:
    case kPgOidInt4:
      return KOVA_DT_INT;
    case kPgOidFloat4:
      return KOVA_DT_FLOAT;
    case kPgOidFloat8:
      return KOVA_DT_DOUBLE;
    case kPgOidText:
    case kPgOidBpchar:
    case kPgOidVarchar:
      return KOVA_DT_STRING;
    case kPgOidTimestamp:
    case kPgOidTimestamptz:
      return KOVA_DT_DATETIME;
    default:
      return 0;  // numeric among them: no kova type holds it exactly
  }
}

// A varchar(20) column has modifier 24, giving 20; a modifier of 4 or less gives 1; -1 gives 254,
// as does any declared length above 254.
uint8_t pg_string_length(int type_modifier) {
  if (type_modifier < 0) return kStringLengthMax;
  const int declared = type_modifier - kVarHeaderBytes;
  if (declared < 1) return 1;
  return static_cast<uint8_t>(declared > kStringLengthMax ? kStringLengthMax : declared);
}

bool pg_read_bool(const char* text, int len, uint8_t* out) {
  if (text == nullptr || len != 1 || (text[0] != 't' && text[0] != 'f')) return false;
  *out = text[0] == 't' ? 1 : 0;
  return true;
}

bool pg_read_int(const char* text, int len, int32_t* out) {
  int64_t v;
  if (!read_integer(text, len, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool pg_read_int64(const char* text, int len, int64_t* out) {
  return read_integer(text, len, INT64_MIN, INT64_MAX, out);
}

bool pg_read_float(const char* text, int len, float* out) { return read_real(text, len, out); }

bool pg_read_double(const char* text, int len, double* out) { return read_real(text, len, out); }

namespace {

// "YYYY-MM-DD" at *p into days since 1970, through the memo when it holds the
// same date.
bool read_date(const char** p, const char* end, pg_day_memo_t* memo, int64_t* days) {
  constexpr int kDateBytes = 10;
  // A hit needs ten bytes left that equal the remembered date; the calendar work is then skipped.
  if (memo != nullptr && end - *p >= kDateBytes && memcmp(*p, memo->date, kDateBytes) == 0) {
    *p += kDateBytes;
    *days = memo->days;
    return true;
  }
  const char* start = *p;
  int year = 0, month = 0, day = 0;
  if (!fixed_digits(p, end, 4, &year) || !expect(p, end, '-') || !fixed_digits(p, end, 2, &month) ||
      !expect(p, end, '-') || !fixed_digits(p, end, 2, &day))
    return false;
  // The month is range-checked before the day, so days_in_month only ever sees 1 to 12. The memo
  // is updated below only after a fully valid date.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return false;
  *days = days_from_civil(year, month, day);
  if (memo != nullptr) {
    memcpy(memo->date, start, kDateBytes);
    memo->days = *days;
  }
  return true;
}

}  // namespace

bool pg_read_timestamp(const char* text, int len, int64_t* ms, pg_day_memo_t* memo) {
  if (text == nullptr || len <= 0) return false;
  const char* p = text;
  const char* end = text + len;
  int64_t days = 0;
  int hour = 0, minute = 0, second = 0;
  if (!read_date(&p, end, memo, &days) || !expect(&p, end, ' ') ||
      !fixed_digits(&p, end, 2, &hour) || !expect(&p, end, ':') ||
      !fixed_digits(&p, end, 2, &minute) || !expect(&p, end, ':') ||
      !fixed_digits(&p, end, 2, &second))
    return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  int millis = 0;
  if (p != end && *p == '.') {
    ++p;
    // scale goes 100, 10, 1, then 0, so ".5" adds 500 and ".123456" adds 123: digits past the
    // third add nothing.
    int scale = 100;
    if (p == end || !is_digit(*p)) return false;
    for (; p != end && is_digit(*p); ++p, scale /= 10) millis += (*p - '0') * scale;
  }
  // The wall-clock reading in seconds since 1970, as if it were UTC; the zone is applied below.
  const int64_t reading = ((days * 24 + hour) * 60 + minute) * 60 + second;
  int64_t seconds = 0;
  if (p == end) {
    if (!zone_local_to_utc(reading, &seconds)) return false;
  } else {
    int32_t offset = 0;
    if ((*p != '+' && *p != '-') || !read_zone(&p, end, &offset) || p != end) return false;
    // With a zone, the offset is seconds east of UTC, so "10:00:00+02" becomes the reading minus
    // 7200; any byte after the zone makes the read false.
    seconds = reading - offset;
  }
  *ms = seconds * 1000 + millis;
  return true;
}
