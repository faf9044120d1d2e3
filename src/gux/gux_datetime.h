// Date and time: signed 64-bit counts since 1970-01-01 00:00:00 UTC (seconds
// for plain times, milliseconds for datetime values) and local calendar fields
// by the process's time zone rules for each instant (gux_zone.h): daylight
// saving and half-hour zones are followed date by date. A local time that
// occurs twice means the earlier instant; one that a zone skips moves forward
// by the gap. Conversions follow the Gregorian calendar and accept the years
// 1900 to 9999 only. Also converts counts to and from text and walks a
// millisecond range one local day at a time.
//
// The count 0 doubles as "no time" / failure in the text and range functions,
// so the instant 1970-01-01 00:00:00 UTC itself cannot be formatted.
//
// Thread-safety: every function is re-entrant (the zone is read through
// localtime_r, with a per-thread memory of the last day's offset). Output
// texts are written within the size the caller gives and always terminated
// when that size is positive.
#ifndef KOVA_GUX_DATETIME_H_
#define KOVA_GUX_DATETIME_H_

#include <cstdint>

// The current local wall-clock time; every output is optional. Always true.
bool get_current_time(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* ms);

// The clock's current count in milliseconds, also stored in *out when given;
// 0 when its date is outside the years 1900-9999 (logged).
int64_t datetime_now(int64_t* out);

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12). A day past
// the month's end simply counts on into the following month.
constexpr int64_t days_from_civil(int64_t year, int month, int day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  // The year is taken to start on 1 March so that a leap day ends it.
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Local fields to milliseconds. Year 1900-9999, month 1-12, day 1-31 (a day
// past the month's end rolls into the next month), hour 0-23, minute 0-59,
// second 0-59, ms 0-999. False with *out = 0 (when out is given) otherwise.
// A repeated local time gives its earlier instant; a skipped one (02:30 on a
// spring-forward day in New York) the instant the gap's length later (03:30).
bool datetime_make(int64_t* out, int year, int month, int day, int hour, int minute, int second,
                   int ms);

// Milliseconds to local fields; every output is optional. False, with every
// given output 0, for ms == 0 or a count outside the years 1900-9999.
bool datetime_info(int64_t ms, int* year, int* month, int* day, int* hour, int* minute, int* second,
                   int* millisecond);

// Local fields to seconds, with the ranges of datetime_make; 0 when a field is
// out of range.
int64_t fields_to_time(int year, int month, int day, int hour, int minute, int second);

// Seconds to local fields; every output is optional. False, with every given
// output 0, for a count outside the years 1900-9999.
bool time_to_fields(int64_t seconds, int* year, int* month, int* day, int* hour, int* minute,
                    int* second);

// Writes "YYYY-MM-DD hh:mm:ss.mmm" (23 characters and a terminator).
// REQUIRES: *len is the size of out and at least 24. On success *len = 23.
// On failure (ms 0 or -1, a null argument, a short buffer, a count out of
// range) *len = 0, *out = "" when its size allows, false.
bool datetime_to_str(int64_t ms, char* out, int* len);

// Writes "YYYY-MM-DD hh:mm:ss" (19 characters and a terminator). *len is the
// size of out and must be at least 20; on success *len = 19. Failures as
// datetime_to_str (seconds 0 or -1 refused), without a log line for a short
// buffer.
bool format_time(int64_t seconds, char* out, int* len);

// Writes the standard time text of the local fields, "Sun Jan  2 03:04:05
// 2021\n" (25 characters and a terminator, English names). *len is the size
// of out and must be at least 26; on success *len = 25, otherwise *out = "",
// *len = 0 and false.
bool time_to_asctime(int64_t seconds, char* out, int* len);

// Reads "YYYY-M[M]-D[D][( |T)h[h]:m[m][:s[s][[.]fraction]]]" ('/' may replace
// '-') into milliseconds; 0 on any failure. len < 0: the text runs to its
// terminator; otherwise no byte at or past text[len] is read. The fraction is
// scaled by its digit count (".5" is 500 ms, ".123456" is 123 ms; up to 9
// digits, more give 0 ms); a last non-digit character is ignored ("56.5Z").
// An hour, minute or second out of range resets the time to 00:00:00 and
// ends the reading.
int64_t datetime_from_str(const char* text, int len);

// Reads the date-time text of datetime_from_str without its fraction (years
// 1900-9998) into seconds; when that gives 0, reads the standard time text
// "Sun Jan  2 03:04:05 2021" instead (weekday in exact case, month in any
// case). len < 0: the text runs to its terminator. 0 on failure.
int64_t parse_time(const char* text, int len);

// The local calendar day `days` after the day of `ms`: *first_ms = its first
// millisecond (00:00:00.000, or the end of a gap that covers midnight) and
// *last_ms = the millisecond before the next day starts (23:59:59.999), so a
// day of 23 or 25 hours is whole. Each output is optional, at least one given.
// Returns 0, or 22 (KOVA_EINVAL) with both given outputs 0 for ms == 0,
// days <= 0, a result beyond the year 9999, or (with last_ms) a day that the
// zone skips entirely.
int datetime_add_days(int64_t ms, int days, int64_t* first_ms, int64_t* last_ms);

// Splits [*first_ms, last_ms] into local days, one per call: reports the
// current day's date and its part of the range in [*day_first, *day_last]
// (outputs other than first_ms optional; *day_last is at most the millisecond
// before the next day starts), then advances *first_ms to the next day's
// start. Returns 0, 120 (KOVA_ENODATA) once the range is used up (or first_ms
// is null), or the error of a failed step with every output cleared.
int datetime_scope_next(int64_t* first_ms, int64_t last_ms, int64_t* day_first, int64_t* day_last,
                        int* year, int* month, int* day);

// Relation of range b to range a. Both need nonzero ends with last >= first,
// else *side = 0 and 0. b before a: *side = 1, 0; b after a: *side = -1, 0;
// overlapping: *side = 0, 1. side is optional.
int datetime_scope_cross(int64_t a_first, int64_t a_last, int64_t b_first, int64_t b_last,
                         int* side);

// 1 when both (nonzero) counts fall on the same local date, else 0.
int datetime_same_day(int64_t a, int64_t b);

#endif  // KOVA_GUX_DATETIME_H_
