// Date and time: signed 64-bit counts since 1970-01-01 00:00:00 UTC (seconds
// for plain times, milliseconds for datetime values) and local calendar fields
// computed with one fixed whole-hour offset found once per process.
//
// Thread-safety: re-entrant; the offset is computed once under std::call_once.
#ifndef KOVA_GUX_DATETIME_H_
#define KOVA_GUX_DATETIME_H_

#include <cstdint>

// The local offset east of UTC in whole hours (fraction dropped toward zero).
int tz_offset_hours();

// The current local wall-clock time; every output is optional. Always true.
bool get_current_time(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* ms);

#endif  // KOVA_GUX_DATETIME_H_
