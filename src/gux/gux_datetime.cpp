#include "gux/gux_datetime.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#define KOVA_LOG_SRC "gux_datetime"
#include "gux/gux_charset.h"
#include "gux/gux_log.h"
#include "gux/gux_zone.h"
#include "parser/gux_parser.h"

namespace {

constexpr int kMinYear = 1900;
constexpr int kMaxYear = 9999;
constexpr int64_t kSecondsPerDay = 86400;

constexpr int64_t kFirstDay = days_from_civil(kMinYear, 1, 1);
constexpr int64_t kLastDay = days_from_civil(kMaxYear, 12, 31);

// Local calendar fields of one count.
struct civil_t {
  int year, month, day, hour, minute, second;
  int weekday;  // 0 = Sunday
};

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// REQUIRES: kFirstDay <= days <= kLastDay.
void civil_from_days(int64_t days, civil_t* c) {
  const int64_t z = days + 719468;  // days from 0000-03-01, positive in range
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c->year = static_cast<int>(yoe + era * 400 + (c->month <= 2 ? 1 : 0));
  const int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c->weekday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

bool fields_in_range(int year, int month, int day, int hour, int minute, int second) {
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
         second <= 59;
}

// Local fields (already range-checked) to seconds since the UTC epoch, by
// the zone's rule for that local time.
bool civil_to_seconds(int year, int month, int day, int hour, int minute, int second,
                      int64_t* seconds) {
  const int64_t days = days_from_civil(year, month, day);
  return zone_local_to_utc(((days * 24 + hour) * 60 + minute) * 60 + second, seconds);
}

// Seconds since the UTC epoch to local fields; false outside the years
// 1900-9999.
bool seconds_to_civil(int64_t seconds, civil_t* c) {
  int32_t offset = 0;
  if (!zone_offset_at(seconds, &offset)) return false;
  const int64_t local = seconds + offset;
  const int64_t days = floor_div(local, kSecondsPerDay);
  if (days < kFirstDay || days > kLastDay) return false;
  int64_t rest = local - days * kSecondsPerDay;
  civil_from_days(days, c);
  c->hour = static_cast<int>(rest / 3600);
  rest %= 3600;
  c->minute = static_cast<int>(rest / 60);
  c->second = static_cast<int>(rest % 60);
  return true;
}

// Milliseconds to local fields and the millisecond of the second. Unlike
// datetime_info this accepts the count 0 (used for intermediate values).
bool ms_to_civil(int64_t ms, civil_t* c, int* millisecond) {
  const int64_t rest = ms % 1000;
  *millisecond = static_cast<int>(rest < 0 ? rest + 1000 : rest);
  return seconds_to_civil(floor_div(ms, 1000), c);
}

bool same_date(const civil_t& a, const civil_t& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The first millisecond of local day `day` (days since 1970-01-01): its
// midnight, or the end of a gap of clocks set forward that covers midnight.
bool day_start_ms(int64_t day, int64_t* ms) {
  int64_t seconds = 0;
  if (!zone_local_to_utc(day * kSecondsPerDay, &seconds)) return false;
  *ms = seconds * 1000;
  return true;
}

void set_out(int* p, int v) {
  if (p) *p = v;
}

// Empties a caller's text of size *len (when known and positive).
void empty_text(char* out, int* len) {
  if (!len) return;
  if (out && *len > 0) out[0] = '\0';
  *len = 0;
}

// ---- text reading ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_date_sep(char c) { return c == '-' || c == '/'; }
bool is_time_sep(char c) { return c == ' ' || c == 'T'; }
int digits2(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// What read_date_time found. frac_pos is where a fraction may start, or -1
// when the reading ended earlier (date only, or a time field out of range).
struct date_text_t {
  int year, month, day, hour, minute, second;
  int frac_pos;
};

bool is_colon(char c) { return c == ':'; }

// Reads one or two digits at s[*pos] into *value and moves *pos past them.
// False when s[*pos] is no digit. REQUIRES: *pos < len.
bool read_digits(const char* s, int len, int* pos, int* value) {
  if (!is_digit(s[*pos])) return false;
  if (*pos + 1 < len && is_digit(s[*pos + 1])) {
    *value = digits2(s + *pos);
    *pos += 2;
  } else {
    *value = s[*pos] - '0';
    *pos += 1;
  }
  return true;
}

// Reads a field of one or two digits and the separator after it, moving *pos
// past both. The separator must follow, except that the text may end there
// when end_ok. REQUIRES: *pos < len.
bool read_field(const char* s, int len, int* pos, bool (*is_sep)(char), bool end_ok, int* value) {
  if (!read_digits(s, len, pos, value)) return false;
  if (*pos == len) return end_ok;
  if (!is_sep(s[*pos])) return false;
  ++*pos;
  return true;
}

// Reads "YYYY-M-D" ('-' or '/', one or two digits for month and day) and the
// ' ' or 'T' that may follow; *pos ends past them. Every index is checked
// against len before it is read.
bool read_date(const char* s, int len, int max_year, date_text_t* r, int* pos) {
  if (len <= 7) return false;
  for (int i = 0; i < 4; ++i) {
    if (!is_digit(s[i])) return false;
  }
  if (!is_date_sep(s[4])) return false;
  r->year = digits2(s) * 100 + digits2(s + 2);
  if (r->year < kMinYear || r->year > max_year) return false;
  *pos = 5;  // len > 7 makes the month and its separator readable
  if (!read_field(s, len, pos, is_date_sep, false, &r->month)) return false;
  if (r->month < 1 || r->month > 12) return false;
  if (*pos >= len) return false;
  if (!read_field(s, len, pos, is_time_sep, true, &r->day)) return false;
  return r->day >= 1 && r->day <= 31;
}

// Reads "H:M:S" (one or two digits each) from text[pos, len), where at least
// three characters are left; minute and second may be missing at the end. An
// hour, minute or second out of range ends the reading with a time of
// midnight and no fraction; else r->frac_pos is set.
bool read_time(const char* s, int len, int pos, date_text_t* r) {
  if (!read_field(s, len, &pos, is_colon, false, &r->hour)) return false;
  if (r->hour > 23) {
    r->hour = 0;
    return true;
  }
  if (pos < len) {
    // A one-digit minute needs more than its ':' after it.
    if (len - pos == 2 && !is_digit(s[pos + 1])) return false;
    if (!read_field(s, len, &pos, is_colon, true, &r->minute)) return false;
    if (r->minute > 59) {
      r->hour = r->minute = 0;
      return true;
    }
  }
  if (pos < len) {
    if (!read_digits(s, len, &pos, &r->second)) return false;
    if (r->second > 59) {
      r->hour = r->minute = r->second = 0;
      return true;
    }
  }
  r->frac_pos = pos;
  return true;
}

// Reads the date and time (without the fraction) from text[0, len).
bool read_date_time(const char* s, int len, int max_year, date_text_t* r) {
  *r = date_text_t{0, 0, 0, 0, 0, 0, -1};
  int pos = 0;
  if (!read_date(s, len, max_year, r, &pos)) return false;
  if (len - pos < 3) return true;  // date only
  return read_time(s, len, pos, r);
}

// Reads the fraction of a second at text[pos, len) into *ms. A fraction is
// scaled by its digit count (trailing zeros may be missing), so only its first
// three digits matter; more than nine digits, or a non-digit among the counted
// characters, give 0 ms. False when no digit follows the optional '.'.
bool read_fraction(const char* s, int pos, int len, int* ms) {
  *ms = 0;
  if (pos >= len) return true;
  if (s[pos] == '.') ++pos;
  if (pos >= len || !is_digit(s[pos])) return false;
  int n = len - pos;
  if (!is_digit(s[len - 1])) --n;  // a closing mark such as 'Z'
  if (n < 1 || n > 9) return true;
  for (int i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return true;
  }
  int value = 0;
  for (int i = 0; i < 3; ++i) value = value * 10 + (i < n ? s[pos + i] - '0' : 0);
  *ms = value;
  return true;
}

const char kWeekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int text_length(const char* text, int len) {
  return len >= 0 ? len : static_cast<int>(strnlen(text, 0x7fffffff));
}

}  // namespace

bool get_current_time(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  civil_t c{};
  if (!seconds_to_civil(ts.tv_sec, &c)) {
    // A clock outside the years 1900-9999: the platform's fields as they are.
    struct tm f;
    localtime_r(&ts.tv_sec, &f);
    c = civil_t{f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, 0};
  }
  set_out(year, c.year);
  set_out(month, c.month);
  set_out(day, c.day);
  set_out(hour, c.hour);
  set_out(minute, c.minute);
  set_out(second, c.second);
  set_out(ms, static_cast<int>(ts.tv_nsec / 1000000));
  return true;
}

int64_t datetime_now(int64_t* out) {
  // The clock's own count: going through local fields would lose an hour
  // while a repeated hour runs the second time.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  civil_t c{};
  if (!seconds_to_civil(ts.tv_sec, &c)) {
    LOG_ERR("[ms=%" PRId64 "]datetime_info failed", now);
    now = 0;
  }
  if (out) *out = now;
  return now;
}

bool datetime_make(int64_t* out, int year, int month, int day, int hour, int minute, int second,
                   int ms) {
  if (!out || !fields_in_range(year, month, day, hour, minute, second) || ms < 0 || ms > 999) {
    if (out) *out = 0;
    return false;
  }
  int64_t seconds = 0;
  if (!civil_to_seconds(year, month, day, hour, minute, second, &seconds)) {
    *out = 0;
    return false;
  }
  *out = seconds * 1000 + ms;
  return true;
}

bool datetime_info(int64_t ms, int* year, int* month, int* day, int* hour, int* minute, int* second,
                   int* millisecond) {
  civil_t c{};
  int msec = 0;
  const bool ok = ms != 0 && ms_to_civil(ms, &c, &msec);
  set_out(year, ok ? c.year : 0);
  set_out(month, ok ? c.month : 0);
  set_out(day, ok ? c.day : 0);
  set_out(hour, ok ? c.hour : 0);
  set_out(minute, ok ? c.minute : 0);
  set_out(second, ok ? c.second : 0);
  set_out(millisecond, ok ? msec : 0);
  return ok;
}

int64_t fields_to_time(int year, int month, int day, int hour, int minute, int second) {
  int64_t seconds = 0;
  if (!fields_in_range(year, month, day, hour, minute, second) ||
      !civil_to_seconds(year, month, day, hour, minute, second, &seconds)) {
    return 0;
  }
  return seconds;
}

bool time_to_fields(int64_t seconds, int* year, int* month, int* day, int* hour, int* minute,
                    int* second) {
  civil_t c{};
  const bool ok = seconds_to_civil(seconds, &c);
  set_out(year, ok ? c.year : 0);
  set_out(month, ok ? c.month : 0);
  set_out(day, ok ? c.day : 0);
  set_out(hour, ok ? c.hour : 0);
  set_out(minute, ok ? c.minute : 0);
  set_out(second, ok ? c.second : 0);
  return ok;
}

bool datetime_to_str(int64_t ms, char* out, int* len) {
  if (ms == 0 || ms == -1 || !out || !len) {
    empty_text(out, len);
    return false;
  }
  if (*len <= 23) {
    LOG_ERR("[len=%d][need=%d]len too small", *len, 24);
    empty_text(out, len);
    return false;
  }
  int year, month, day, hour, minute, second, millisecond;
  if (!datetime_info(ms, &year, &month, &day, &hour, &minute, &second, &millisecond)) {
    LOG_ERR("[ms=%" PRId64 "]datetime_info failed", ms);
    empty_text(out, len);
    return false;
  }
  snprintf(out, static_cast<size_t>(*len), "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day,
           hour, minute, second, millisecond);
  *len = 23;
  return true;
}

bool format_time(int64_t seconds, char* out, int* len) {
  if (seconds == 0 || seconds == -1 || !out || !len || *len < 20) {
    empty_text(out, len);
    return false;
  }
  int year, month, day, hour, minute, second;
  if (!time_to_fields(seconds, &year, &month, &day, &hour, &minute, &second)) {
    LOG_ERR("[seconds=%" PRId64 "]time_to_fields failed", seconds);
    empty_text(out, len);
    return false;
  }
  snprintf(out, static_cast<size_t>(*len), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
           minute, second);
  *len = 19;
  return true;
}

bool time_to_asctime(int64_t seconds, char* out, int* len) {
  if (!out || !len || *len <= 0) return false;
  civil_t c{};
  char text[64];
  int n = -1;
  if (seconds_to_civil(seconds, &c)) {
    n = snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", kWeekdays[c.weekday],
                 kMonths[c.month - 1], c.day, c.hour, c.minute, c.second, c.year);
  }
  if (n < 0 || n >= *len) {
    empty_text(out, len);
    return false;
  }
  memcpy(out, text, static_cast<size_t>(n) + 1);
  *len = n;
  return true;
}

int64_t datetime_from_str(const char* text, int len) {
  if (!text) return 0;
  len = text_length(text, len);
  date_text_t r;
  if (!read_date_time(text, len, kMaxYear, &r)) return 0;
  int ms = 0;
  if (r.frac_pos >= 0 && !read_fraction(text, r.frac_pos, len, &ms)) return 0;
  int64_t out = 0;
  datetime_make(&out, r.year, r.month, r.day, r.hour, r.minute, r.second, ms);
  return out;
}

int64_t parse_time(const char* text, int len) {
  if (!text) return 0;
  len = text_length(text, len);
  date_text_t r;
  int64_t seconds = 0;
  if (read_date_time(text, len, kMaxYear - 1, &r) &&
      !civil_to_seconds(r.year, r.month, r.day, r.hour, r.minute, r.second, &seconds)) {
    seconds = 0;
  }
  // Else the standard time text "Sun Jan  2 03:04:05 2021", read by the parser.
  parser2_t p;
  if (seconds == 0 && parser2_open(&p, text, len, kCharsetLatin1)) seconds = parser2_read_ctime(&p);
  return seconds;
}

int datetime_add_days(int64_t ms, int days, int64_t* first_ms, int64_t* last_ms) {
  if (first_ms) *first_ms = 0;
  if (last_ms) *last_ms = 0;
  if (ms == 0 || days <= 0 || (!first_ms && !last_ms)) {
    LOG_ERR("[ms=%" PRId64 "][days=%d]invalid argument", ms, days);
    return KOVA_EINVAL;
  }
  // Whole calendar days, not steps of 24 hours: a local day of 23 or 25
  // hours is still one day.
  civil_t from{};
  int msec = 0;
  if (!ms_to_civil(ms, &from, &msec) ||
      days_from_civil(from.year, from.month, from.day) + days > kLastDay) {
    LOG_ERR("datetime_info failed");
    return KOVA_EINVAL;
  }
  const int64_t target = days_from_civil(from.year, from.month, from.day) + days;
  int64_t first = 0;
  int64_t next = 0;
  if (!day_start_ms(target, &first) || (last_ms && !day_start_ms(target + 1, &next))) {
    LOG_ERR("datetime_make failed");
    return KOVA_EINVAL;
  }
  if (!last_ms) {
    *first_ms = first;
    return 0;
  }
  // The day ends where the next one starts; both ends must show its date (a
  // day that a zone skips entirely has none).
  const int64_t last = next - 1;
  civil_t want{}, head{}, end{};
  civil_from_days(target, &want);
  if (!ms_to_civil(first, &head, &msec) || !ms_to_civil(last, &end, &msec)) {
    LOG_ERR("datetime_info failed");
    return KOVA_EINVAL;
  }
  if (!same_date(head, want) || !same_date(end, want)) {
    LOG_ERR("verify failed");
    return KOVA_EINVAL;
  }
  if (first_ms) *first_ms = first;
  *last_ms = last;
  return 0;
}

int datetime_scope_next(int64_t* first_ms, int64_t last_ms, int64_t* day_first, int64_t* day_last,
                        int* year, int* month, int* day) {
  auto clear = [&] {
    if (day_first) *day_first = 0;
    if (day_last) *day_last = 0;
    set_out(year, 0);
    set_out(month, 0);
    set_out(day, 0);
  };
  if (!first_ms || last_ms < *first_ms) {
    clear();
    return KOVA_ENODATA;
  }
  int64_t next = 0;
  int r = datetime_add_days(*first_ms, 1, &next, nullptr);
  if (r != 0) {
    LOG_ERR("[r=%d][first_ms=%" PRId64 "]datetime_add_days failed", r, *first_ms);
    clear();
    return r;
  }
  int y, m, d;
  if (!datetime_info(*first_ms, &y, &m, &d, nullptr, nullptr, nullptr, nullptr)) {
    LOG_ERR("[first_ms=%" PRId64 "]datetime_info failed", *first_ms);
    clear();
    return KOVA_EFAULT;
  }
  set_out(year, y);
  set_out(month, m);
  set_out(day, d);
  if (day_first) *day_first = *first_ms;
  // The day's last millisecond is the one before the next day starts, which
  // also covers a second run of a repeated last hour.
  if (day_last) *day_last = last_ms < next - 1 ? last_ms : next - 1;
  *first_ms = next;
  return 0;
}

int datetime_scope_cross(int64_t a_first, int64_t a_last, int64_t b_first, int64_t b_last,
                         int* side) {
  set_out(side, 0);
  if (a_first == 0 || a_last == 0 || b_first == 0 || b_last == 0 || a_last < a_first ||
      b_last < b_first) {
    return 0;
  }
  if (b_last < a_first) {
    set_out(side, 1);
    return 0;
  }
  if (a_last < b_first) {
    set_out(side, -1);
    return 0;
  }
  return 1;
}

int datetime_same_day(int64_t a, int64_t b) {
  int ya, ma, da, yb, mb, db;
  if (!datetime_info(a, &ya, &ma, &da, nullptr, nullptr, nullptr, nullptr) ||
      !datetime_info(b, &yb, &mb, &db, nullptr, nullptr, nullptr, nullptr)) {
    return 0;
  }
  return (ya == yb && ma == mb && da == db) ? 1 : 0;
}
