// Runs the code of a scope under one time zone (TZ) and puts the process's
// own zone back at its end; the library is told of both changes. For the time
// tests only: setenv is not safe while other threads run. Also the seconds of
// a UTC date by the platform, independent of the conversions under test.
#ifndef KOVA_TESTS_ZONE_SCOPE_H_
#define KOVA_TESTS_ZONE_SCOPE_H_

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "gux/gux_zone.h"

// Seconds since 1970 of a UTC date and time, by the platform's timegm.
inline int64_t utc_seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm f = {};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  return static_cast<int64_t>(timegm(&f));
}

class zone_scope_t {
 public:
  explicit zone_scope_t(const char* zone) {
    const char* old = getenv("TZ");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("TZ", zone, 1);
    zone_reload();
  }
  ~zone_scope_t() {
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    zone_reload();
  }
  zone_scope_t(const zone_scope_t&) = delete;
  zone_scope_t& operator=(const zone_scope_t&) = delete;

 private:
  bool m_had = false;
  std::string m_old;
};

#endif  // KOVA_TESTS_ZONE_SCOPE_H_
