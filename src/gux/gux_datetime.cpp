#include "gux/gux_datetime.h"

#include <time.h>

#include <mutex>

#define KOVA_LOG_SRC "gux_datetime"

int tz_offset_hours() {
  static std::once_flag once;
  static int offset = 0;
  std::call_once(once, [] {
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    utc.tm_isdst = 0;
    time_t as_local = mktime(&utc);  // now - offset
    offset = static_cast<int>((static_cast<int64_t>(now) - static_cast<int64_t>(as_local)) / 3600);
  });
  return offset;
}

bool get_current_time(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t local = ts.tv_sec + static_cast<time_t>(tz_offset_hours()) * 3600;
  struct tm f;
  gmtime_r(&local, &f);
  if (year) *year = f.tm_year + 1900;
  if (month) *month = f.tm_mon + 1;
  if (day) *day = f.tm_mday;
  if (hour) *hour = f.tm_hour;
  if (minute) *minute = f.tm_min;
  if (second) *second = f.tm_sec;
  if (ms) *ms = static_cast<int>(ts.tv_nsec / 1000000);
  return true;
}
