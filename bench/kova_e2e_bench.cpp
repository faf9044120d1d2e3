// A whole query, end to end: `select * from readings` (1,000,000 rows of
// timestamp, sensor name, double value, int status) read row by row and value
// by value, through kova against kova-server (SQLite behind it) and through
// libpq in binary result format against a PostgreSQL server holding the same
// rows. scripts/bench starts both servers, loads them and passes the
// connection texts in KOVA_BENCH_CONN (kova) and KOVA_BENCH_PG (a libpq
// conninfo); a benchmark whose variable is unset is skipped with an error.
//
// Each reports rows/s on the wall clock and cpu_ns_per_row, the CPU time of
// this process alone (user + system, from getrusage around every iteration:
// the servers run in processes of their own) per row read. Both sides fold
// every value into the same per-column checksums; when both ran, the second
// fails if its checksums differ from the first's, so the two really read the
// same rows.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_readings.h"
#include "kova/kova.h"
#include "kova/kova_table.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr char kQuery[] = "select * from readings";
constexpr char kWarmUp[] = "select count(*) from readings";

// PostgreSQL's binary timestamp counts microseconds from 2000-01-01.
constexpr int64_t kPgEpochMicros = 946684800LL * 1000000;

// PostgreSQL type oids of the four columns.
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidFloat8 = 701;
constexpr Oid kOidVarchar = 1043;
constexpr Oid kOidTimestamp = 1114;


// The checksums of one full pass of the side that ran first.
bool g_have_first = false;
checksum_t g_first;


// Wall-clock and CPU totals over the timed iterations.
class meter_t {
 public:
  void start() {
    m_wall0 = std::chrono::steady_clock::now();
    m_cpu0 = process_cpu_ns();
  }
  void stop(int64_t rows) {
    m_cpu_ns += process_cpu_ns() - m_cpu0;
    m_wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall0).count();
    m_rows += rows;
  }
  void report(benchmark::State& state) const {
    if (m_rows == 0 || m_wall_s <= 0) return;
    state.counters["rows/s"] = static_cast<double>(m_rows) / m_wall_s;
    state.counters["cpu_ns_per_row"] = static_cast<double>(m_cpu_ns) / static_cast<double>(m_rows);
  }

 private:
  std::chrono::steady_clock::time_point m_wall0;
  int64_t m_cpu0 = 0;
  int64_t m_cpu_ns = 0;
  double m_wall_s = 0;
  int64_t m_rows = 0;
};

// Records one pass's checksums, or compares them with the other side's.
// False (with the benchmark failed) when they differ.
bool check_values(benchmark::State& state, const checksum_t& sum) {
  if (!g_have_first) {
    g_first = sum;
    g_have_first = true;
    return true;
  }
  if (const char* column = sum.differs(g_first)) {
    state.SkipWithError((std::string("column ") + column + " differs from the other side").c_str());
    return false;
  }
  return true;
}

bool check_rows(benchmark::State& state, int64_t rows) {
  if (rows == kRows) return true;
  state.SkipWithError(
      ("read " + std::to_string(rows) + " rows, want " + std::to_string(kRows)).c_str());
  return false;
}

// Times one full query per iteration: `pass` reads a whole result into a
// checksum and the row count, or answers false with an error text.
template <typename Pass>
void measure(benchmark::State& state, Pass pass) {
  meter_t meter;
  for (auto _ : state) {
    meter.start();
    checksum_t sum;
    int64_t rows = 0;
    std::string error;
    const bool ok = pass(&sum, &rows, &error);
    meter.stop(rows);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (!check_rows(state, rows) || !check_values(state, sum)) break;
  }
  meter.report(state);
}

uint64_t load_be64(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

uint32_t load_be32(const char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

// Reads one binary result row by row into `sum`; false with `error` set when
// the result is not the four expected columns or a value has the wrong size.
bool pg_read(const PGresult* r, checksum_t* sum, int64_t* rows, std::string* error) {
  const Oid want[] = {kOidTimestamp, kOidVarchar, kOidFloat8, kOidInt4};
  if (PQnfields(r) != 4) {
    *error = "want 4 columns, got " + std::to_string(PQnfields(r));
    return false;
  }
  for (int c = 0; c < 4; ++c) {
    if (PQftype(r, c) != want[c] || PQfformat(r, c) != 1) {
      *error = "column " + std::to_string(c) + " has type " + std::to_string(PQftype(r, c)) +
               " in format " + std::to_string(PQfformat(r, c));
      return false;
    }
  }
  const int n = PQntuples(r);
  for (int i = 0; i < n; ++i) {
    if (PQgetlength(r, i, 0) != 8 || PQgetlength(r, i, 2) != 8 || PQgetlength(r, i, 3) != 4 ||
        PQgetisnull(r, i, 1)) {
      *error = "row " + std::to_string(i) + " has a null or a value of the wrong size";
      return false;
    }
    const int64_t micros = static_cast<int64_t>(load_be64(PQgetvalue(r, i, 0))) + kPgEpochMicros;
    const uint64_t value_bits = load_be64(PQgetvalue(r, i, 2));
    double value;
    memcpy(&value, &value_bits, sizeof value);
    const int32_t status = static_cast<int32_t>(load_be32(PQgetvalue(r, i, 3)));
    sum->add(micros / 1000, PQgetvalue(r, i, 1), static_cast<size_t>(PQgetlength(r, i, 1)), value,
             status);
  }
  *rows = n;
  return true;
}

void BM_e2e_baseline(benchmark::State& state) {
  const char* conninfo = getenv("KOVA_BENCH_PG");
  if (!conninfo || !*conninfo) {
    state.SkipWithError("KOVA_BENCH_PG not set: run scripts/bench");
    return;
  }
  PGconn* conn = PQconnectdb(conninfo);
  if (PQstatus(conn) != CONNECTION_OK) {
    state.SkipWithError(
        (std::string("PostgreSQL connect failed: ") + PQerrorMessage(conn)).c_str());
    PQfinish(conn);
    return;
  }
  // One pass outside the timing brings the table into the server's buffers,
  // as the kova side's first query does for kova-server.
  PQclear(PQexec(conn, kWarmUp));
  measure(state, [conn](checksum_t* sum, int64_t* rows, std::string* error) {
    PGresult* r = PQexecParams(conn, kQuery, 0, nullptr, nullptr, nullptr, nullptr, 1);
    bool ok = false;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      ok = pg_read(r, sum, rows, error);
    } else {
      *error = std::string("query failed: ") + PQresultErrorMessage(r);
    }
    PQclear(r);
    return ok;
  });
  PQfinish(conn);
}
BENCHMARK(BM_e2e_baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reads the result table row by row into `sum`; false with `error` set when
// it is not the four expected columns or a getter answers null.
bool kova_read(kova_v3_reader* t, checksum_t* sum, int64_t* rows, std::string* error) {
  const int32_t want[] = {KOVA_DT_DATETIME, KOVA_DT_STRING, KOVA_DT_DOUBLE, KOVA_DT_INT};
  if (t->field_count(t) != 4) {
    *error = "want 4 columns, got " + std::to_string(t->field_count(t));
    return false;
  }
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t type = t->field_get(t, c)->flags & KOVA_FIELD_TYPE_MASK;
    if (type != want[c]) {
      *error = "column " + std::to_string(c) + " has type " + std::to_string(type);
      return false;
    }
  }
  int64_t n = 0;
  int32_t rc;
  while ((rc = t->cursor_next(t)) == 0) {
    const int64_t* ts = t->get_datetime_ms(t, 0);
    int32_t len = 0;
    const char* sensor = t->get_string(t, 1, &len);
    const double* value = t->get_double(t, 2);
    const int32_t* status = t->get_int(t, 3);
    if (!ts || !sensor || !value || !status || len < 0) {
      *error = "row " + std::to_string(n) + ": a getter answered null";
      return false;
    }
    // Values inside rows are not aligned.
    int64_t ts_v;
    double value_v;
    int32_t status_v;
    memcpy(&ts_v, ts, sizeof ts_v);
    memcpy(&value_v, value, sizeof value_v);
    memcpy(&status_v, status, sizeof status_v);
    sum->add(ts_v, sensor, static_cast<size_t>(len), value_v, status_v);
    ++n;
  }
  if (rc != KOVA_ENODATA) {
    *error = "cursor_next answered " + std::to_string(rc);
    return false;
  }
  *rows = n;
  return true;
}

void BM_e2e_kova(benchmark::State& state) {
  const char* text = getenv("KOVA_BENCH_CONN");
  if (!text || !*text) {
    state.SkipWithError("KOVA_BENCH_CONN not set: run scripts/bench");
    return;
  }
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  if (!h) {
    state.SkipWithError("kova_v3_new failed");
    return;
  }
  // The connection opens on the first request: make it outside the timing,
  // as the baseline's PQconnectdb is.
  int32_t rc = h->connect(text);
  if (rc == 0) rc = h->query(h, kWarmUp, sizeof kWarmUp - 1, nullptr, nullptr);
  if (rc != 0) {
    state.SkipWithError(("kova connect or first query failed: " + std::to_string(rc)).c_str());
    h->kill_me(h);
    return;
  }
  measure(state, [h](checksum_t* sum, int64_t* rows, std::string* error) {
    const int32_t r = h->query(h, kQuery, sizeof kQuery - 1, nullptr, nullptr);
    kova_v3_reader* t = r == 0 ? h->store_result(h) : nullptr;
    if (!t) {
      *error = "query failed: " + std::to_string(r);
      return false;
    }
    return kova_read(t, sum, rows, error);
  });
  h->kill_me(h);
}
BENCHMARK(BM_e2e_kova)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
