/*
 * Formats one table field as shell text. value_text checks for null, reads the field through the
 * table's typed getter, copies it out with load and formats it by type, returning a value_kind_t
 * for the JSON output. Numbers go through to_chars. For timestamps, floor_div splits the
 * milliseconds, offset_at supplies the offset, civil_from_days turns the local day count into a
 * date, and append_offset writes the zone.
 */
#include "kova_sql_value.h"

#include <time.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gux/gux_zone.h"

namespace {

constexpr int64_t kDaySeconds = 86400;

// Rounds the quotient toward negative infinity, unlike '/': floor_div(-1, 1000) is -1 rather than
// 0, so an instant before 1970 still gets a non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Table rows are packed, so values are copied out rather than dereferenced.
template <typename T>
T load(const void* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void append_shortest(T v, std::string* out) {
  if (std::isnan(v)) {
    out->append("NaN");
  } else if (std::isinf(v)) {
    out->append(v < 0 ? "-Infinity" : "Infinity");
  } else {
    char buf[64];
    // With no precision given, to_chars writes the shortest text that reads back to the same value
    // of T, so a float keeps its own shortest form.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
  }
}

// The calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
  // Trace for day 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1
  // and year 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;  // counted from 0000-03-01
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // March = 0
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// The local offset at `seconds`: the library's zone rules within the years
// they cover, the platform's beyond them, UTC when neither knows.
int32_t offset_at(int64_t seconds) {
  int32_t offset = 0;
  if (zone_offset_at(seconds, &offset)) return offset;
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  // A failing conversion yields offset 0, i.e. UTC; tm_gmtoff is the offset east of UTC in
  // seconds.
  if (localtime_r(&t, &fields) == nullptr) return 0;
  return static_cast<int32_t>(fields.tm_gmtoff);
}

// "+01", "+05:30", "-03:30", and the seconds of old local mean times.
void append_offset(int32_t offset, std::string* out) {
  const char sign = offset < 0 ? '-' : '+';
  const int32_t a = offset < 0 ? -offset : offset;
  char buf[16];
  // Example: 19800 gives "+05:30", -12600 "-03:30" and 561 "+00:09:21". Seconds are written after
  // the minutes even when the minutes are zero, so 3605 gives "+01:00:05".
  int n = snprintf(buf, sizeof buf, "%c%02d", sign, a / 3600);
  if (a % 3600 != 0) n += snprintf(buf + n, sizeof buf - n, ":%02d", a / 60 % 60);
  if (a % 60 != 0) n += snprintf(buf + n, sizeof buf - n, ":%02d", a % 60);
  out->append(buf, static_cast<size_t>(n));
}

}  // namespace

bool value_type_is_number(int32_t type) {
  return type == KOVA_DT_INT || type == KOVA_DT_INT64 || type == KOVA_DT_FLOAT ||
         type == KOVA_DT_DOUBLE;
}

void double_text(double v, std::string* out) { append_shortest(v, out); }

void float_text(float v, std::string* out) { append_shortest(v, out); }

void timestamp_text(int64_t ms, std::string* out) {
  const int64_t seconds = floor_div(ms, 1000);
  // floor_div keeps millis in [0, 999]: ms -1 gives seconds -1 and millis 999, i.e. 23:59:59.999
  // on the day before 1970-01-01, before the offset is added.
  const int millis = static_cast<int>(ms - seconds * 1000);
  const int32_t offset = offset_at(seconds);
  // No overflow: |seconds| < 2^54 and the offset is below a day.
  const int64_t local = seconds + offset;
  // of_day lies in [0, 86399], so each hour, minute and second field below stays in range.
  const int64_t days = floor_div(local, kDaySeconds);
  const int64_t of_day = local - days * kDaySeconds;
  int64_t year = 0;
  int month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04" PRId64 "-%02d-%02d %02d:%02d:%02d", year, month, day,
                   static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                   static_cast<int>(of_day % 60));
  if (millis != 0) {
    // Trailing zeros are cut, so 500 gives ".5"; because millis is non-zero, the loop stops at a
    // digit before it reaches the '.'.
    n += snprintf(buf + n, sizeof buf - n, ".%03d", millis);
    while (buf[n - 1] == '0') --n;
  }
  out->append(buf, static_cast<size_t>(n));
  append_offset(offset, out);
}

value_kind_t value_text(kova_v3_reader* table, int32_t index, int32_t type, std::string* out) {
  // Null is checked before the type, so a null field of any type, binary included, yields none and
  // no text.
  if (table->is_null(table, index) != 0) return value_kind_t::none;
  char buf[32];
  switch (type) {
    case KOVA_DT_BOOL: {
      const uint8_t* v = table->get_bool(table, index);
      if (v == nullptr) return value_kind_t::none;
      out->push_back(*v != 0 ? 't' : 'f');
      return value_kind_t::boolean;
    }
    case KOVA_DT_INT: {
      const int32_t* v = table->get_int(table, index);
      if (v == nullptr) return value_kind_t::none;
      out->append(buf, std::to_chars(buf, buf + sizeof buf, load<int32_t>(v)).ptr);
      return value_kind_t::number;
    }
    case KOVA_DT_INT64: {
      const int64_t* v = table->get_int64(table, index);
      if (v == nullptr) return value_kind_t::none;
      out->append(buf, std::to_chars(buf, buf + sizeof buf, load<int64_t>(v)).ptr);
      return value_kind_t::number;
    }
    case KOVA_DT_FLOAT: {
      const float* v = table->get_float(table, index);
      if (v == nullptr) return value_kind_t::none;
      const float x = load<float>(v);
      float_text(x, out);
      // NaN and the infinities are returned as text because JSON has no literal for them.
      return std::isfinite(x) ? value_kind_t::number : value_kind_t::text;
    }
    case KOVA_DT_DOUBLE: {
      const double* v = table->get_double(table, index);
      if (v == nullptr) return value_kind_t::none;
      const double x = load<double>(v);
      double_text(x, out);
      return std::isfinite(x) ? value_kind_t::number : value_kind_t::text;
    }
    case KOVA_DT_DATETIME: {
      const int64_t* v = table->get_datetime_ms(table, index);
      if (v == nullptr) return value_kind_t::none;
      timestamp_text(load<int64_t>(v), out);
      return value_kind_t::text;
    }
    case KOVA_DT_STRING: {
      int32_t len = 0;
      const char* s = table->get_string(table, index, &len);
      if (s == nullptr) return value_kind_t::none;
      // A negative length is treated as an empty string.
      out->append(s, len > 0 ? static_cast<size_t>(len) : 0);
      return value_kind_t::text;
    }
    case KOVA_DT_POINTER: {
      const int n = snprintf(buf, sizeof buf, "0x%" PRIxPTR,
                             reinterpret_cast<uintptr_t>(table->get_pointer(table, index)));
      out->append(buf, static_cast<size_t>(n));
      return value_kind_t::text;
    }
    default:  // binary values have no getter
      return value_kind_t::text;
  }
}
