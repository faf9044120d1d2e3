// The demo readings table (see kova_server_demo.h).
#include "kova_server_demo.h"

#include <sqlite3.h>
#include <time.h>

#include <cmath>
#include <cstdio>

#include "gux/gux_log.h"
#include "kova/kova_errno.h"
#include "kova_server_format.h"

// Builds the demo readings table. server_demo_create opens or creates a SQLite file and hands the
// connection to server_demo_fill. server_demo_fill first makes sure the table is absent, then
// within one begin/commit creates it and inserts kDemoRows generated rows through one prepared
// statement. Row values come from a fixed-seed generator plus a daily sine wave per sensor, so
// repeated runs give identical data. Every SQLite failure goes through fail(), and any failure
// after begin is rolled back.
#define KOVA_LOG_SRC "kova_server_demo"

namespace {

constexpr char kCreateSql[] =
    "create table readings(ts timestamp not null, sensor varchar(16) not null, "
    "value double not null, ok bool not null)";
constexpr char kInsertSql[] = "insert into readings values(?, ?, ?, ?)";
constexpr char kExistsSql[] = "select 1 from sqlite_master where type = 'table' and name = ?";
constexpr double kPi = 3.14159265358979323846;
constexpr double kDayMs = 86400000.0;

// A small deterministic generator (xorshift64*), so that every run gives
// the same rows.
class noise_t {
 public:
  uint64_t next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 2685821657736338717ull;
  }
  // A value in [-0.5, 0.5).
  double centered() { return static_cast<double>(next() >> 11) / 9007199254740992.0 - 0.5; }

 private:
  // The fixed starting state is what makes the rows repeat on every run.
  uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

// Writes the UTC time `ms` (whole seconds) as "YYYY-MM-DD hh:mm:ss".
void time_text(int64_t ms, char (&out)[32]) {
  // Milliseconds are truncated to whole seconds. gmtime_r gives UTC and, unlike gmtime, uses no
  // shared buffer.
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
}

int fail(sqlite3* db, int rc, const char* what, std::string* error) {
  // When server_sqlite_status maps rc to 0, KOVA_EIO is returned instead, so a failure never reads
  // as success. The message uses sqlite3_errmsg, the latest error on that connection.
  const uint8_t status = server_sqlite_status(rc);
  *error = std::string(what) + ": " + sqlite3_errmsg(db);
  LOG_ERR("[rc=%d][status=%u]%s", rc, status, error->c_str());
  return status ? status : KOVA_EIO;
}

// 1 when the table exists, 0 when not, a negative SQLite code on failure.
int table_exists(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kExistsSql, -1, &stmt, nullptr);
  // The code is negated to keep failures apart from the 0 and 1 answers; the caller negates it
  // back.
  if (rc != SQLITE_OK) return -rc;
  // SQLITE_STATIC fits here because kDemoTable is a constant that outlives the statement.
  sqlite3_bind_text(stmt, 1, kDemoTable, -1, SQLITE_STATIC);
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW) return 1;
  return rc == SQLITE_DONE ? 0 : -rc;
}

int insert_rows(sqlite3* db, std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kInsertSql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(db, rc, "prepare of the demo insert failed", error);
  char names[kDemoSensors][16];
  // With kDemoSensors at 16, this gives the names sensor-01 to sensor-16.
  for (int s = 0; s < kDemoSensors; ++s) snprintf(names[s], sizeof names[s], "sensor-%02d", s + 1);
  noise_t noise;
  for (int i = 0; i < kDemoRows; ++i) {
    const int sensor = i % kDemoSensors;
    // Rows cycle through the sensors, and the time advances once per full cycle. For example, row
    // 17 is sensor index 1 at kDemoStartMs plus one kDemoStepMs.
    const int64_t ts = kDemoStartMs + static_cast<int64_t>(i / kDemoSensors) * kDemoStepMs;
    // Each sensor swings around its own level once a day, with its own phase.
    const double wave = std::sin(2.0 * kPi * static_cast<double>(ts - kDemoStartMs) / kDayMs +
                                 sensor * (kPi / kDemoSensors));
    // Each value is a base level of 20.0 plus 1.5 per sensor index, plus or minus 5.0 from the
    // wave, plus noise in [-0.5, 0.5). Sensor index 2 at a zero wave comes out near 23.0.
    const double raw = 20.0 + sensor * 1.5 + 5.0 * wave + noise.centered();
    const double value = std::round(raw * 100.0) / 100.0;
    // A row is flagged not ok when its draw is divisible by 50, about one row in fifty.
    const bool ok = noise.next() % 50 != 0;
    char ts_text[32];
    time_text(ts, ts_text);
    // SQLITE_TRANSIENT makes SQLite copy ts_text, because that stack buffer is overwritten on
    // every row; the names stay in place until finalize.
    sqlite3_bind_text(stmt, 1, ts_text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, names[sensor], -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 3, value);
    sqlite3_bind_int(stmt, 4, ok ? 1 : 0);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
      const int r = fail(db, rc, "demo insert failed", error);
      sqlite3_finalize(stmt);
      return r;
    }
    // Resetting the statement lets it run again with the next row's bindings.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return 0;
}

}  // namespace

int server_demo_fill(sqlite3* db, std::string* error) {
  if (!db) {
    *error = "no database connection";
    LOG_ERR("%s", error->c_str());
    return KOVA_EINVAL;
  }
  const int exists = table_exists(db);
  // Negating exists again turns it back into a SQLite code for fail.
  if (exists < 0) return fail(db, -exists, "cannot look for the demo table", error);
  if (exists) {
    *error = std::string("table ") + kDemoTable + " already exists";
    LOG_ERR("%s", error->c_str());
    return KOVA_EEXIST;
  }
  int rc = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(db, rc, "begin failed", error);
  rc = sqlite3_exec(db, kCreateSql, nullptr, nullptr, nullptr);
  // If the create fails, the insert is skipped and the failure goes straight to the rollback.
  int r = rc == SQLITE_OK ? insert_rows(db, error)
                          : fail(db, rc, "create of the demo table failed", error);
  if (r == 0) {
    rc = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    r = fail(db, rc, "commit of the demo table failed", error);
  }
  // This is reached on any failure after begin, including a failed commit, so none of the table is
  // left behind.
  sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  return r;
}

int server_demo_create(const char* path, std::string* error) {
  if (!path || !*path) {
    *error = "no path for the demo database";
    LOG_ERR("%s", error->c_str());
    return KOVA_EINVAL;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const int r = fail(db, rc, (std::string("cannot open ") + path).c_str(), error);
    sqlite3_close(db);
    return r;
  }
  const int r = server_demo_fill(db, error);
  sqlite3_close(db);
  return r;
}
