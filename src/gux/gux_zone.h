// The process's local time zone: its offset from UTC at any instant, and the
// instant that a local wall-clock reading stands for. The platform's zone
// rules (localtime_r) decide every offset, so daylight saving and zones of
// half or three quarters of an hour come out right for each date. A local
// reading that occurs twice (clocks set back) stands for the earlier instant;
// one that never occurs (clocks set forward) moves forward by the gap, so
// 02:30 on a spring-forward day in New York is 03:30 daylight time.
//
// The zone is read once per process, from TZ or else the system's default,
// on first use; zone_reload reads it again after TZ changed.
//
// Counts are seconds since 1970-01-01 00:00:00 UTC; a local reading is its
// calendar fields counted the same way, as if they were UTC. Both must lie
// within a few days of the years 1900-9999.
//
// Thread-safety: every function may be called from any thread. Each thread
// remembers the offset of the last three UTC days and of the last local day
// it converted, so runs of nearby times need no platform call (which takes a
// process-wide lock, and costs far more for dates past the zone file's last
// listed change). A span is checked only at its ends (for a local day: a day
// before and two days after): this relies on a zone changing its offset at
// most once in any three days, which holds for every zone of the tz database
// (the closest two changes are about four days apart, Freetown 1939).
#ifndef KOVA_GUX_ZONE_H_
#define KOVA_GUX_ZONE_H_

#include <cstdint>

// The local offset east of UTC, in seconds, at the instant `seconds`. False
// for a count out of range or one the platform cannot convert.
bool zone_offset_at(int64_t seconds, int32_t* offset);

// The instant whose local reading is `local`, with the choices above for a
// repeated or skipped reading. False for a reading out of range.
bool zone_local_to_utc(int64_t local, int64_t* seconds);

// Reads the zone again (after TZ was changed) and makes every thread forget
// what it remembered. Changing TZ itself is the caller's matter: setenv is
// not safe while other threads read the environment.
void zone_reload();

#endif  // KOVA_GUX_ZONE_H_
