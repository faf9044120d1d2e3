#include "gux/gux_zone.h"

#include <time.h>

#include <atomic>

static_assert(sizeof(time_t) == 8, "counts beyond 2038 need a 64-bit time_t");

namespace {

constexpr int64_t kDay = 86400;

// A zone changes its offset at most once in any three days, so a span of
// three days (UTC) or a local day with its day before and two days after
// holds at most one change, and equal offsets at its ends mean none.
constexpr int64_t kUtcSpan = 3 * kDay;

// Counts accepted: the years 1900-9999 and four days on either side, enough
// for the probes a day before and two days after a local day.
constexpr int64_t kLowest = -2208988800 - 4 * kDay;    // 1900-01-01 00:00 UTC - 4 days
constexpr int64_t kHighest = 253402300800 + 4 * kDay;  // 10000-01-01 00:00 UTC + 4 days

bool in_range(int64_t seconds) { return seconds >= kLowest && seconds < kHighest; }

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One span (a UTC span or a local day, counted from 1970) whose offset is
// known to stay the same throughout. Generation 0 never matches, so a
// thread's zero-initialised record starts empty.
struct span_offset_t {
  int64_t span;
  int32_t offset;
  uint32_t generation;
};

// Raised by zone_reload so that every thread drops what it remembered.
std::atomic<uint32_t> g_generation{1};

thread_local span_offset_t t_utc_span{0, 0, 0};   // by instant
thread_local span_offset_t t_local_day{0, 0, 0};  // by local reading

// glibc's localtime_r reads TZ only once tzset has run; run it once before
// the first conversion so that the process's zone is the one used.
void zone_init() {
  static const bool ready = (tzset(), true);
  (void)ready;
}

// The platform's offset at one instant, without remembering anything.
bool platform_offset(int64_t seconds, int32_t* offset) {
  zone_init();
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  if (!localtime_r(&t, &fields)) return false;
  *offset = static_cast<int32_t>(fields.tm_gmtoff);
  return true;
}

bool remembered(const span_offset_t& s, int64_t span, uint32_t generation, int32_t* offset) {
  if (s.generation != generation || s.span != span) return false;
  *offset = s.offset;
  return true;
}

// A UTC span whose first and last second share their offset has no change in
// between and is remembered; a span with a change asks the platform for this
// instant alone.
bool offset_slow(int64_t seconds, int64_t span, uint32_t generation, int32_t* offset) {
  const int64_t start = span * kUtcSpan;
  int32_t first = 0, last = 0;
  if (!platform_offset(start, &first) || !platform_offset(start + kUtcSpan - 1, &last)) {
    return false;
  }
  if (first != last) return platform_offset(seconds, offset);
  t_utc_span = span_offset_t{span, first, generation};
  *offset = first;
  return true;
}

// The instant of `local` when the offset changes once, from `before` to
// `after`, near it. A reading valid on both sides of the change is repeated
// and takes the earlier instant; one valid on neither side falls in the gap
// of clocks set forward, and read with the offset before the gap it lands
// after the gap, moved forward by the gap's length.
bool across_change(int64_t local, int32_t before, int32_t after, int64_t* seconds) {
  const int64_t t_before = local - before;
  const int64_t t_after = local - after;
  int32_t at_before = 0, at_after = 0;
  if (!platform_offset(t_before, &at_before) || !platform_offset(t_after, &at_after)) return false;
  const bool before_ok = at_before == before;
  const bool after_ok = at_after == after;
  if (before_ok && after_ok) {
    *seconds = t_before < t_after ? t_before : t_after;
  } else if (after_ok) {
    *seconds = t_after;
  } else {
    *seconds = t_before;
  }
  return true;
}

// Every instant that reads as a time of local day `day` lies within a day of
// it, as offsets stay below a day. Probing a day before and two days after
// brackets them all; with at most one change in those three days, equal
// probes mean one offset for the whole local day, which is remembered.
// Otherwise the probes are the offsets on either side of the change.
bool local_slow(int64_t local, int64_t day, uint32_t generation, int64_t* seconds) {
  int32_t before = 0, after = 0;
  if (!platform_offset(day * kDay - kDay, &before) ||
      !platform_offset(day * kDay + 2 * kDay, &after)) {
    return false;
  }
  if (before != after) return across_change(local, before, after, seconds);
  t_local_day = span_offset_t{day, before, generation};
  *seconds = local - before;
  return true;
}

}  // namespace

bool zone_offset_at(int64_t seconds, int32_t* offset) {
  if (!in_range(seconds)) return false;
  const int64_t span = floor_div(seconds, kUtcSpan);
  const uint32_t generation = g_generation.load(std::memory_order_acquire);
  if (remembered(t_utc_span, span, generation, offset)) return true;
  return offset_slow(seconds, span, generation, offset);
}

bool zone_local_to_utc(int64_t local, int64_t* seconds) {
  if (!in_range(local)) return false;
  const int64_t day = floor_div(local, kDay);
  const uint32_t generation = g_generation.load(std::memory_order_acquire);
  int32_t offset = 0;
  if (remembered(t_local_day, day, generation, &offset)) {
    *seconds = local - offset;
    return true;
  }
  return local_slow(local, day, generation, seconds);
}

void zone_reload() {
  zone_init();
  tzset();
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}
