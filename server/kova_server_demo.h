// The demo database that the SQL shell and the README use: a `readings`
// time series of kDemoRows rows over kDemoSensors sensors,
//
//   create table readings(ts timestamp not null,     -- UTC, '2024-01-01 00:01:00'
//                         sensor varchar(16) not null,
//                         value double not null,
//                         ok bool not null)
//
// one reading per sensor every kDemoStepMs from kDemoStartMs on, values
// following a slow daily wave per sensor with a little deterministic noise,
// and about one reading in fifty flagged not ok. The same rows come out on
// every run. Written in one transaction through one prepared statement.
//
// The times are SQLite's own text form of a UTC time, so that conditions
// such as `ts >= '2024-01-02'` and SQLite's date functions work on them;
// a query's ts column still travels as a timestamp column.
//
// Thread-safety: re-entrant; a sqlite3 connection passed in must not be used
// by another thread during the call.
#ifndef KOVA_SERVER_KOVA_SERVER_DEMO_H_
#define KOVA_SERVER_KOVA_SERVER_DEMO_H_

#include <cstdint>
#include <string>

struct sqlite3;

constexpr int kDemoRows = 100000;
constexpr int kDemoSensors = 16;
constexpr int64_t kDemoStartMs = 1704067200000;  // 2024-01-01 00:00:00 UTC
constexpr int64_t kDemoStepMs = 60000;           // one reading per sensor a minute
constexpr char kDemoTable[] = "readings";

// Creates and fills the readings table in `db`. Returns 0, or a status of
// kova_server_format.h (the table already exists: 17; other SQLite failures
// as mapped there) with the reason in *error; on failure nothing is left
// behind in `db`.
int server_demo_fill(sqlite3* db, std::string* error);

// The same into the SQLite file at `path` (created when missing). A null or
// empty path gives 22; for an in-memory demo, give the server a database
// with server_sql_db_config_t::demo set (kova_server_sql_db.h), or call
// server_demo_fill on a connection of your own.
int server_demo_create(const char* path, std::string* error);

#endif  // KOVA_SERVER_KOVA_SERVER_DEMO_H_
