// The value rules of the development server's SQL results: which numbers a
// narrower type holds exactly, timestamps read from ISO 8601 texts, and
// numbers written as texts that read back to the same value. The result
// (kova_server_sql_result.h) uses them to send each value unchanged or to
// pick a wider column type.
//
// Timestamp texts, as SQLite writes and reads them:
//   YYYY-MM-DD
//   YYYY-MM-DD hh:mm[:ss[.f...]][zone]     (a 'T' in place of the space)
//   zone: Z | +hh | -hh | +hh:mm | -hh:mm | +hhmm | -hhmm (one space may
//         stand before it)
// A text without a zone is UTC (SQLite's own convention). Fields are
// checked (month 1-12, a day of that month, hour 0-23, minute and second
// 0-59, zone up to 23:59). The fraction may have any number of digits, but
// a time is carried in whole milliseconds, so digits past the third must be
// zeros: "10:00:00.1234" is not read as a time.
//
// Thread-safety: re-entrant; every function touches only its arguments.
#ifndef KOVA_SERVER_KOVA_SERVER_SQL_VALUE_H_
#define KOVA_SERVER_KOVA_SERVER_SQL_VALUE_H_

#include <cstddef>
#include <cstdint>

// Room for the text of any int64 or double written below (with its NUL).
constexpr size_t kSqlNumberTextBytes = 32;

// True when a double (a float) holds `v` exactly.
bool sql_int_fits_double(int64_t v);
bool sql_int_fits_float(int64_t v);
// True when a float holds `d` exactly (infinities included, NaN not).
bool sql_double_fits_float(double d);
// True, with the value in *out, when `d` is a whole number an int64 holds.
bool sql_double_to_int64(double d, int64_t* out);

// Reads a timestamp text (forms above) into milliseconds since 1970 UTC.
// False when `text` is not one of those forms or names no real instant;
// *ms is then untouched.
bool sql_time_from_text(const char* text, size_t len, int64_t* ms);

// Writes `v` in decimal into buf (kSqlNumberTextBytes) with a NUL; returns
// its length.
size_t sql_int_text(int64_t v, char* buf);
// Writes `d` into buf (kSqlNumberTextBytes) with a NUL and returns its
// length: a whole number that an int64 holds as sql_int_text does (so a
// value reads the same whether it came as an integer or as a real), any
// other in the shortest form that reads back to the same bits ("0.1",
// "1e+300"), and "Inf", "-Inf" or "NaN" for the values without digits.
size_t sql_double_text(double d, char* buf);

#endif  // KOVA_SERVER_KOVA_SERVER_SQL_VALUE_H_
