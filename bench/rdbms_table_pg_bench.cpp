// Reading a PostgreSQL result: `select ts, sensor, value, status from
// readings` (1,000,000 rows of timestamp, varchar(16), float8, int4 in
// scripts/bench), run once before the timing in text result format; each
// iteration then reads every row and every value of that one result.
//
//   rdbms_pg_read_baseline: plain libpq on its own result, as a careful
//     libpq user writes it: PQgetvalue and PQgetlength per value, the int and
//     the double through std::from_chars, the timestamp through a fixed-layout
//     parse to milliseconds (UTC), the text as pointer and length.
//   rdbms_pg_read_kova: a table_new("pg") table through the public handle:
//     pg_init, open, the statement through field 5, then cursor_reset,
//     cursor_next and get_datetime_ms / get_string / get_double / get_int.
//
// KOVA_BENCH_PG is the libpq connection text (a benchmark is skipped with an
// error when it is unset); KOVA_BENCH_LIBPQ the libpq that pg_init loads,
// else the file of the libpq this program links. Both sides fold every value
// into the same checksums and the second to run fails when its sums differ.
//
// The process runs with TZ=UTC, set before anything reads the zone: kova
// reads `timestamp` (without zone) values as local times, the baseline as
// UTC, and under UTC the two agree.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_readings.h"
#include "kova/kova.h"
#include "kova/kova_table.h"

namespace {

[[maybe_unused]] const bool g_zone_utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

constexpr char kQuery[] = "select ts, sensor, value, status from readings";

// The sums and row count of the side that ran first.
bool g_have_first = false;
checksum_t g_first;
int64_t g_first_rows = 0;

// Records one pass, or compares it with the other side's; false (the
// benchmark failed) when they differ.
bool check_pass(benchmark::State& state, const checksum_t& sum, int64_t rows) {
  if (!g_have_first) {
    g_first = sum;
    g_first_rows = rows;
    g_have_first = true;
    return true;
  }
  if (rows == g_first_rows && !sum.differs(g_first)) return true;
  state.SkipWithError("the values read differ from the other side's");
  return false;
}

// Times `pass` (one read of the whole result) per iteration and reports
// rows/s as items_per_second, and cpu_ns_per_row: this process's CPU time
// per row, steadier than the wall clock on a machine shared with other work
// (the result is already in memory, so the pass uses no other process).
template <typename Pass>
void measure(benchmark::State& state, Pass pass) {
  int64_t total = 0, cpu_ns = 0;
  for (auto _ : state) {
    checksum_t sum;
    int64_t rows = 0;
    std::string error;
    const int64_t cpu0 = process_cpu_ns();
    const bool ok = pass(&sum, &rows, &error);
    cpu_ns += process_cpu_ns() - cpu0;
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    total += rows;
    benchmark::DoNotOptimize(sum);
    if (!check_pass(state, sum, rows)) return;
  }
  state.SetItemsProcessed(total);
  if (total > 0) state.counters["cpu_ns_per_row"] = static_cast<double>(cpu_ns) / total;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// `n` digits at p as a number, or -1 when one is not a digit.
int digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD HH:MM:SS[.f...]" (PostgreSQL's ISO output of a timestamp) to
// milliseconds since 1970 UTC; false for any other layout.
bool parse_timestamp(const char* s, int len, int64_t* ms) {
  if (len < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return false;
  const int y = digits(s, 4), mo = digits(s + 5, 2), d = digits(s + 8, 2);
  const int h = digits(s + 11, 2), mi = digits(s + 14, 2), sec = digits(s + 17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 59)
    return false;
  int millis = 0;
  if (len > 19) {
    if (s[19] != '.' || len == 20) return false;
    for (int i = 20, scale = 100; i < len; ++i, scale /= 10) {
      if (s[i] < '0' || s[i] > '9') return false;
      millis += (s[i] - '0') * scale;
    }
  }
  *ms = ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + sec * 1000 + millis;
  return true;
}

template <typename T>
bool parse_number(const char* s, int len, T* out) {
  const auto [end, ec] = std::from_chars(s, s + len, *out);
  return ec == std::errc() && end == s + len;
}

bool pg_read(const PGresult* r, checksum_t* sum, int64_t* rows, std::string* error) {
  const int n = PQntuples(r);
  for (int i = 0; i < n; ++i) {
    int64_t ts;
    double value;
    int32_t status;
    if (!parse_timestamp(PQgetvalue(r, i, 0), PQgetlength(r, i, 0), &ts) ||
        !parse_number(PQgetvalue(r, i, 2), PQgetlength(r, i, 2), &value) ||
        !parse_number(PQgetvalue(r, i, 3), PQgetlength(r, i, 3), &status)) {
      *error = "row " + std::to_string(i) + ": a value does not parse";
      return false;
    }
    sum->add(ts, PQgetvalue(r, i, 1), static_cast<size_t>(PQgetlength(r, i, 1)), value, status);
  }
  *rows = n;
  return true;
}

void BM_rdbms_pg_read_baseline(benchmark::State& state) {
  const char* conninfo = getenv("KOVA_BENCH_PG");
  if (!conninfo || !*conninfo) {
    state.SkipWithError("KOVA_BENCH_PG not set: run scripts/bench");
    return;
  }
  PGconn* conn = PQconnectdb(conninfo);
  PGresult* r = nullptr;
  if (PQstatus(conn) != CONNECTION_OK) {
    state.SkipWithError((std::string("connect failed: ") + PQerrorMessage(conn)).c_str());
  } else if (PQclear(PQexec(conn, "SET DateStyle TO ISO")), r = PQexec(conn, kQuery),
             PQresultStatus(r) != PGRES_TUPLES_OK || PQnfields(r) != 4) {
    state.SkipWithError((std::string("query failed: ") + PQresultErrorMessage(r)).c_str());
  } else {
    measure(state, [r](checksum_t* sum, int64_t* rows, std::string* error) {
      return pg_read(r, sum, rows, error);
    });
  }
  PQclear(r);
  PQfinish(conn);
}
BENCHMARK(BM_rdbms_pg_read_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

bool kova_read(kova_v3_reader* t, checksum_t* sum, int64_t* rows, std::string* error) {
  int64_t n = 0;
  int32_t rc = t->cursor_reset(t);
  while (rc == 0 && (rc = t->cursor_next(t)) == 0) {
    const int64_t* ts = t->get_datetime_ms(t, 0);
    int32_t len = 0;
    const char* sensor = t->get_string(t, 1, &len);
    const double* value = t->get_double(t, 2);
    const int32_t* status = t->get_int(t, 3);
    if (!ts || !sensor || !value || !status) {
      *error = "row " + std::to_string(n) + ": a getter answered null";
      return false;
    }
    sum->add(*ts, sensor, static_cast<size_t>(len), *value, *status);
    ++n;
  }
  if (rc != KOVA_ENODATA) {
    *error = "cursor answered " + std::to_string(rc);
    return false;
  }
  *rows = n;
  return true;
}

// The libpq to load: KOVA_BENCH_LIBPQ, else the file this program's own
// libpq was loaded from.
std::string libpq_path() {
  const char* env = getenv("KOVA_BENCH_LIBPQ");
  if (env && *env) return env;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PQlibVersion), &info) && info.dli_fname)
    return info.dli_fname;
  return "";
}

// A "pg" table holding the result of kQuery, or null with the reason.
kova_v3_reader* open_kova_table(kova_v3_t* h, const char* conninfo, std::string* error) {
  int32_t version = 0;
  const std::string libpq = libpq_path();
  if (int32_t rc = h->pg_init(libpq.c_str(), &version); rc != 0) {
    *error = "pg_init(" + libpq + ") answered " + std::to_string(rc);
    return nullptr;
  }
  kova_v3_reader* t = h->table_new("pg");
  if (!t || !t->query) {
    *error = "no pg table or no statements on it";
    if (t) t->kill_me(t);
    return nullptr;
  }
  int32_t rc = t->open(t, conninfo);
  if (rc == 0) rc = t->query(t, kQuery, sizeof kQuery - 1);
  const int32_t want[] = {KOVA_DT_DATETIME, KOVA_DT_STRING, KOVA_DT_DOUBLE, KOVA_DT_INT};
  for (int32_t c = 0; rc == 0 && c < 4; ++c) {
    const kova_v3_field_t* f = t->field_get(t, c);
    if (!f || (f->flags & KOVA_FIELD_TYPE_MASK) != want[c]) rc = KOVA_EINVAL;
  }
  if (rc != 0) {
    *error = "open or query answered " + std::to_string(rc) + ": " + kova_pg_error_text(t);
    t->kill_me(t);
    return nullptr;
  }
  return t;
}

void BM_rdbms_pg_read_kova(benchmark::State& state) {
  const char* conninfo = getenv("KOVA_BENCH_PG");
  if (!conninfo || !*conninfo) {
    state.SkipWithError("KOVA_BENCH_PG not set: run scripts/bench");
    return;
  }
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  std::string error = h ? "" : "kova_v3_new failed";
  kova_v3_reader* t = h ? open_kova_table(h, conninfo, &error) : nullptr;
  if (!t) {
    state.SkipWithError(error.c_str());
  } else {
    measure(state, [t](checksum_t* sum, int64_t* rows, std::string* error) {
      return kova_read(t, sum, rows, error);
    });
    t->kill_me(t);
  }
  if (h) h->kill_me(h);
}
BENCHMARK(BM_rdbms_pg_read_kova)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
