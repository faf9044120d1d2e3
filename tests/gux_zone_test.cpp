#include "gux/gux_zone.h"

#include <gtest/gtest.h>
#include <time.h>

#include <thread>
#include <unordered_map>
#include <vector>

#include "zone_scope.h"

namespace {

// Zones with daylight saving (New York; Lord Howe's is half an hour; Havana
// changes at midnight), offsets of half and three quarters of an hour
// (Kolkata, Kathmandu, Chatham with its daylight saving) and a zone that
// skipped a whole day (Apia, 2011-12-30).
const char* const kZones[] = {"UTC",
                              "America/New_York",
                              "Asia/Kolkata",
                              "Australia/Lord_Howe",
                              "Asia/Kathmandu",
                              "Pacific/Chatham",
                              "Pacific/Apia",
                              "America/Havana"};

int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return utc_seconds(y, mo, d, h, mi, s);
}

int32_t platform_offset(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm f;
  EXPECT_NE(localtime_r(&tt, &f), nullptr);
  return static_cast<int32_t>(f.tm_gmtoff);
}

// Sample instants: every 97 days and a bit from 1900 to 9999, and every 3607
// seconds through 2021 and 2099 (dense around each change of those years).
std::vector<int64_t> sample_instants() {
  std::vector<int64_t> out;
  for (int64_t t = utc(1900, 1, 1); t < utc(9999, 12, 31); t += 97 * 86400 + 3607) out.push_back(t);
  for (int year : {2021, 2099}) {
    for (int64_t t = utc(year, 1, 1); t < utc(year + 1, 1, 1); t += 3607) out.push_back(t);
  }
  return out;
}

// Checks a reading far from any change: it maps to the instant that reads
// as it, or, inside a gap, the reading moves forward by the gap.
void check_local(int64_t local) {
  int64_t u = 0;
  ASSERT_TRUE(zone_local_to_utc(local, &u)) << local;
  const int32_t after = platform_offset(u);
  if (u + after == local) return;
  // Read with the offset after the gap, the reading lies before the change.
  const int32_t before = platform_offset(local - after);
  ASSERT_GT(after, before) << "local " << local;
  ASSERT_EQ(u + after - local, after - before) << "local " << local;
}

// Each change of offset in [from, to), to the hour after it.
std::vector<int64_t> changes(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t t = from; t + 3600 < to; t += 3600) {
    if (platform_offset(t) != platform_offset(t + 3600)) out.push_back(t + 3600);
  }
  return out;
}

// Around one change, the reading of every minute from a day before to a day
// after, walked in order: the first instant to show a reading is the one it
// stands for, and a reading no instant shows was skipped.
void check_around(int64_t change) {
  std::unordered_map<int64_t, int64_t> first_instant;
  for (int64_t t = change - 2 * 86400; t <= change + 2 * 86400; t += 60) {
    first_instant.emplace(t + platform_offset(t), t);
  }
  for (int64_t local = change - 86400; local <= change + 86400; local += 60) {
    int64_t u = 0;
    ASSERT_TRUE(zone_local_to_utc(local, &u)) << local;
    const auto it = first_instant.find(local);
    if (it != first_instant.end()) {
      ASSERT_EQ(u, it->second) << "local " << local;
    } else {
      check_local(local);
    }
  }
}

}  // namespace

TEST(ZoneOffset, AgreesWithThePlatformInEveryZone) {
  const std::vector<int64_t> instants = sample_instants();
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    zone_scope_t scope(zone);
    int failures = 0;
    for (int64_t t : instants) {
      int32_t offset = 1;
      const bool ok = zone_offset_at(t, &offset);
      if (!ok || offset != platform_offset(t)) {
        ADD_FAILURE() << "t=" << t << " gave " << offset << " want " << platform_offset(t);
        if (++failures == 5) break;
      }
    }
  }
}

TEST(ZoneLocal, EarliestInstantOrForwardByTheGapInEveryZone) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    zone_scope_t scope(zone);
    // Every minute around each change of 2011 (the year Apia skipped a
    // day), 2021 and 2099.
    for (int year : {2011, 2021, 2099}) {
      for (int64_t change : changes(utc(year, 1, 1), utc(year + 1, 1, 1))) {
        check_around(change);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    for (int64_t local = utc(1900, 1, 1); local < utc(9999, 12, 31); local += 389 * 86400 + 1799) {
      check_local(local);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ZoneLocal, KnownChanges) {
  struct {
    const char* zone;
    int64_t local, instant;
  } const cases[] = {
      // Clocks set back: the earlier of the two.
      {"America/New_York", utc(2021, 11, 7, 1, 30), utc(2021, 11, 7, 5, 30)},
      {"Australia/Lord_Howe", utc(2021, 4, 4, 1, 45), utc(2021, 4, 3, 14, 45)},
      {"America/Havana", utc(2021, 11, 7, 0, 30), utc(2021, 11, 7, 4, 30)},
      // Clocks set forward: the reading moves on by the gap.
      {"America/New_York", utc(2021, 3, 14, 2, 30), utc(2021, 3, 14, 7, 30)},
      {"Australia/Lord_Howe", utc(2021, 10, 3, 2, 15), utc(2021, 10, 2, 15, 45)},
      {"America/Havana", utc(2021, 3, 14, 0, 0), utc(2021, 3, 14, 5, 0)},
      {"Pacific/Apia", utc(2011, 12, 30, 12, 0), utc(2011, 12, 30, 22, 0)},
      // Beside a change, and far past the zone file's listed changes.
      {"America/New_York", utc(2021, 3, 14, 1, 59, 59), utc(2021, 3, 14, 6, 59, 59)},
      {"America/New_York", utc(2021, 3, 14, 3, 0), utc(2021, 3, 14, 7, 0)},
      {"America/New_York", utc(9999, 7, 1, 12, 0), utc(9999, 7, 1, 16, 0)},
      {"Asia/Kolkata", utc(2021, 7, 1, 15, 30), utc(2021, 7, 1, 10, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.local);
    zone_scope_t scope(c.zone);
    int64_t instant = 0;
    ASSERT_TRUE(zone_local_to_utc(c.local, &instant));
    EXPECT_EQ(instant, c.instant);
  }
}

TEST(ZoneOffset, RefusesCountsFarOutsideTheYears) {
  int32_t offset = 0;
  int64_t instant = 0;
  for (int64_t t : {utc(1899, 12, 1), utc(10000, 2, 1), INT64_MIN, INT64_MAX}) {
    EXPECT_FALSE(zone_offset_at(t, &offset)) << t;
    EXPECT_FALSE(zone_local_to_utc(t, &instant)) << t;
  }
}

TEST(ZoneReload, EveryThreadSeesTheNewZone) {
  const int64_t july = utc(2021, 7, 1, 10);
  zone_scope_t york("America/New_York");
  int32_t offset = 0;
  ASSERT_TRUE(zone_offset_at(july, &offset));
  EXPECT_EQ(offset, -4 * 3600);
  {
    zone_scope_t kolkata("Asia/Kolkata");
    ASSERT_TRUE(zone_offset_at(july, &offset));
    EXPECT_EQ(offset, 5 * 3600 + 1800);
    int64_t instant = 0;
    ASSERT_TRUE(zone_local_to_utc(utc(2021, 7, 1, 15, 30), &instant));
    EXPECT_EQ(instant, july);
  }
  // Threads converting side by side each keep their own memory of the zone.
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &wrong] {
      for (int64_t t = utc(2021, 1, 1) + i * 977; t < utc(2022, 1, 1); t += 3 * 3607) {
        int32_t o = 0;
        int64_t back = 0;
        if (!zone_offset_at(t, &o) || o != platform_offset(t) || !zone_local_to_utc(t + o, &back) ||
            back + platform_offset(back) != t + o) {
          ++wrong[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
