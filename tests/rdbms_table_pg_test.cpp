// The PostgreSQL table against a real server: scripts/test starts one and
// passes its connection text (KOVA_TEST_PG), the libpq to load
// (KOVA_TEST_LIBPQ) and a command that restarts it (KOVA_TEST_PG_RESTART).
// Without them every test here is skipped.
#include "rdbms/rdbms_table_pg.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kova/kova.h"
#include "kova/kova_table.h"
#include "test_util.h"
#include "zone_scope.h"

namespace {

// `len` is filled by `get_string` and used as the byte count. A null result prints as "<null>", so
// a failing check still shows something readable.
std::string text_of(kova_v3_reader* t, int32_t index) {
  int32_t len = -1;
  const char* s = t->get_string(t, index, &len);
  return s ? std::string(s, static_cast<size_t>(len)) : std::string("<null>");
}

// Copies the bits so that checks tell -0 and denormals apart from their == equals.
uint32_t float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

uint64_t double_bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

class PgTable : public ::testing::Test {
 protected:
  // Skips the test when the environment variables are missing. Otherwise it loads libpq through
  // `pg_init`, expects a reported version of at least 150000, and opens one "pg" table on the
  // connection text.
  void SetUp() override {
    m_conn = getenv("KOVA_TEST_PG");
    m_lib = getenv("KOVA_TEST_LIBPQ");
    if (m_conn == nullptr || m_lib == nullptr)
      GTEST_SKIP() << "KOVA_TEST_PG and KOVA_TEST_LIBPQ are not set (scripts/test sets them)";
    h = kova_v3_new(KOVA_V3_VERSION);
    ASSERT_NE(h, nullptr);
    int32_t version = 0;
    ASSERT_EQ(h->pg_init(m_lib, &version), 0);
    EXPECT_GE(version, 150000);
    t = h->table_new("pg");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->open(t, m_conn), 0);
  }

  // The table is freed before the handle. `t` may be null, because some tests kill it and clear it
  // themselves.
  void TearDown() override {
    if (t) t->kill_me(t);
    if (h) h->kill_me(h);
  }

  // Runs a statement that returns one row and stands on it.
  void one_row(const std::string& sql) {
    // A length of 0 has the statement read up to its NUL, as every call in these tests with a
    // literal and 0 shows.
    ASSERT_EQ(t->query(t, sql.c_str(), 0), 0) << kova_pg_error_text(t);
    ASSERT_EQ(t->row_count(t), 1);
    ASSERT_EQ(t->cursor_next(t), 0);
  }

  // Reaches the concrete PostgreSQL table behind the handle for `status`, `parse`,
  // `set_param_value`, `execute` and `error_text`, which are not on the handle's function table.
  rdbms_table_pg_t* table() {
    return static_cast<rdbms_table_pg_t*>(kova_reader_t::from_handle(t));
  }

  // Both point into the process environment and are not owned here.
  const char* m_conn = nullptr;
  const char* m_lib = nullptr;
  kova_v3_t* h = nullptr;
  kova_v3_reader* t = nullptr;
};

TEST_F(PgTable, MappedTypesReadExactlyAtTheirExtremes) {
  one_row(
      "select true as b1, false as b2,"
      " (-32768)::int2 as s1, 32767::int2 as s2,"
      " (-2147483648)::int4 as i1, 2147483647::int4 as i2,"
      " (-9223372036854775808)::int8 as l1, 9223372036854775807::int8 as l2,"
      " '3.4028235e38'::float4 as f1, '1e-45'::float4 as f2, '-0'::float4 as f3,"
      " 'Infinity'::float4 as f4,"
      " '1.7976931348623157e308'::float8 as d1, '5e-324'::float8 as d2, 0.1::float8 as d3,"
      " '-Infinity'::float8 as d4, 'NaN'::float8 as d5,"
      " 'héllo wörld'::varchar(20) as v1, ''::text as v2, 'ab'::char(4) as v3,"
      " repeat('x', 1000) as v4");
  // The 21 columns of the select, in order; the getters below index them by position.
  ASSERT_EQ(t->field_count(t), 21);
  EXPECT_EQ(*t->get_bool(t, 0), 1);
  EXPECT_EQ(*t->get_bool(t, 1), 0);
  EXPECT_EQ(*t->get_int(t, 2), -32768);
  EXPECT_EQ(*t->get_int(t, 3), 32767);
  EXPECT_EQ(*t->get_int(t, 4), INT32_MIN);
  EXPECT_EQ(*t->get_int(t, 5), INT32_MAX);
  EXPECT_EQ(*t->get_int64(t, 6), INT64_MIN);
  EXPECT_EQ(*t->get_int64(t, 7), INT64_MAX);
  EXPECT_EQ(float_bits(*t->get_float(t, 8)), float_bits(std::numeric_limits<float>::max()));
  EXPECT_EQ(float_bits(*t->get_float(t, 9)), float_bits(std::numeric_limits<float>::denorm_min()));
  EXPECT_EQ(float_bits(*t->get_float(t, 10)), float_bits(-0.0f));
  EXPECT_EQ(*t->get_float(t, 11), std::numeric_limits<float>::infinity());
  EXPECT_EQ(double_bits(*t->get_double(t, 12)), double_bits(std::numeric_limits<double>::max()));
  EXPECT_EQ(double_bits(*t->get_double(t, 13)),
            double_bits(std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ(double_bits(*t->get_double(t, 14)), double_bits(0.1));
  EXPECT_EQ(*t->get_double(t, 15), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*t->get_double(t, 16)));
  EXPECT_EQ(text_of(t, 17), "héllo wörld");
  EXPECT_EQ(text_of(t, 18), "");
  EXPECT_EQ(text_of(t, 19), "ab  ");  // char(n) comes padded
  EXPECT_EQ(text_of(t, 20), std::string(1000, 'x'));

  // Field records: the type, every field nullable, and a string's declared
  // length from its type (advisory: the value's own length counts).
  const struct {
    int32_t index;
    int32_t type;
    int32_t length;
  } kFields[] = {{0, KOVA_DT_BOOL, 1},      {2, KOVA_DT_INT, 4},     {6, KOVA_DT_INT64, 8},
                 {8, KOVA_DT_FLOAT, 4},     {12, KOVA_DT_DOUBLE, 8}, {17, KOVA_DT_STRING, 20},
                 {18, KOVA_DT_STRING, 254}, {19, KOVA_DT_STRING, 4}, {20, KOVA_DT_STRING, 254}};
  // Bool, int and int64 fields take their size as their length. A string takes its declared
  // length: varchar(20) gives 20 and char(4) gives 4. text and repeat() carry no modifier, so they
  // get 254, even for a 1000-byte value.
  for (const auto& want : kFields) {
    const kova_v3_field_t* f = t->field_get(t, want.index);
    ASSERT_NE(f, nullptr) << want.index;
    EXPECT_EQ(f->flags & KOVA_FIELD_TYPE_MASK, want.type) << want.index;
    EXPECT_EQ(f->length, want.length) << want.index;
    EXPECT_TRUE(f->flags & KOVA_FIELD_IS_NULL) << want.index;
    EXPECT_EQ(f->index, want.index);
  }
  EXPECT_STREQ(t->field_get(t, 17)->name, "v1");
  // `field_find` returns the very record `field_get` gives for that index.
  EXPECT_EQ(t->field_find(t, "d3"), t->field_get(t, 14));
  EXPECT_EQ(t->field_find(t, "nope"), nullptr);
}

TEST_F(PgTable, NullsOfEveryTypeAreNull) {
  one_row(
      "select null::bool, null::int2, null::int4, null::int8, null::float4, null::float8,"
      " null::varchar(5), null::text, null::timestamp, null::timestamptz");
  // Every column of every type reports null. The typed getters then return nullptr, and
  // `get_string` sets the length to 0.
  for (int32_t i = 0; i < t->field_count(t); ++i) EXPECT_EQ(t->is_null(t, i), 1) << i;
  EXPECT_EQ(t->get_bool(t, 0), nullptr);
  EXPECT_EQ(t->get_int(t, 1), nullptr);
  EXPECT_EQ(t->get_int(t, 2), nullptr);
  EXPECT_EQ(t->get_int64(t, 3), nullptr);
  EXPECT_EQ(t->get_float(t, 4), nullptr);
  EXPECT_EQ(t->get_double(t, 5), nullptr);
  // Starts at 7 to show that `get_string` writes 0.
  int32_t len = 7;
  EXPECT_EQ(t->get_string(t, 6, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(t->get_datetime_ms(t, 8), nullptr);
  EXPECT_EQ(t->get_datetime_ms(t, 9), nullptr);
}

TEST_F(PgTable, TimestampsWithZoneAreInstantsAndWithoutZoneLocalTimes) {
  one_row(
      "select '2024-03-05 06:07:08.5+00'::timestamptz,"
      " '2024-03-05 06:07:08.123456+05:30'::timestamptz,"
      " '1970-01-01 00:00:00+00'::timestamptz, '1969-12-31 23:59:59.5+00'::timestamptz,"
      " '0001-01-01 00:00:00+00'::timestamptz, '9999-12-31 23:59:59.999+00'::timestamptz,"
      " '2024-07-01 12:00:00'::timestamp, '2024-01-15 12:00:00.25'::timestamp,"
      " 'infinity'::timestamptz");
  // The same instant the value reader test expects for year 1, here in seconds.
  const int64_t kSecondsToYear1 = -62135596800;  // 0001-01-01 00:00:00 UTC
  EXPECT_EQ(*t->get_datetime_ms(t, 0), utc_seconds(2024, 3, 5, 6, 7, 8) * 1000 + 500);
  // 06:07:08+05:30 is 00:37:08 UTC, and .123456 is cut to 123 ms.
  EXPECT_EQ(*t->get_datetime_ms(t, 1), utc_seconds(2024, 3, 5, 0, 37, 8) * 1000 + 123);
  EXPECT_EQ(*t->get_datetime_ms(t, 2), 0);  // the epoch is a time like any other
  EXPECT_EQ(*t->get_datetime_ms(t, 3), -500);
  EXPECT_EQ(*t->get_datetime_ms(t, 4), kSecondsToYear1 * 1000);
  EXPECT_EQ(*t->get_datetime_ms(t, 5), utc_seconds(9999, 12, 31, 23, 59, 59) * 1000 + 999);
  {
    // Zone-less timestamps are converted when read, so both getters must run inside this zone's
    // scope.
    zone_scope_t zone("America/New_York");
    EXPECT_EQ(*t->get_datetime_ms(t, 6), utc_seconds(2024, 7, 1, 16) * 1000);         // EDT
    EXPECT_EQ(*t->get_datetime_ms(t, 7), utc_seconds(2024, 1, 15, 17) * 1000 + 250);  // EST
  }
  // "infinity" reaches the reader, is refused, and the getter logs the refused text.
  log_capture_t capture;
  EXPECT_EQ(t->get_datetime_ms(t, 8), nullptr);
  EXPECT_TRUE(capture.contains("datetime_from_str failed: infinity"));
}

TEST_F(PgTable, UnreadableTypesAndIndexesOutsideTheResultAreRefused) {
  // numeric has a known OID but no exact kova type, while inet's OID is unknown. Each gives its
  // own log message.
  one_row("select 1.5::numeric as n, 7::int4 as i, '10.0.0.1'::inet as a");
  log_capture_t capture;
  EXPECT_EQ(t->field_get(t, 0), nullptr);  // numeric: no kova type holds it exactly
  EXPECT_TRUE(capture.contains("invalid data_type"));
  EXPECT_EQ(t->get_double(t, 0), nullptr);
  EXPECT_TRUE(capture.contains("[field_index=0]field_get failed"));
  EXPECT_EQ(t->field_get(t, 2), nullptr);
  EXPECT_TRUE(capture.contains("unknown OID"));
  EXPECT_EQ(t->get_string(t, 1, nullptr), nullptr);  // an int read as a string
  EXPECT_TRUE(capture.contains("invalid field type"));
  // The refusals above leave the row readable: column 1 still gives 7.
  EXPECT_EQ(*t->get_int(t, 1), 7);
  // Indexes outside the result give nullptr from the getters, report null, and set a string length
  // of 0.
  for (int32_t bad : {-1, 3, INT32_MIN}) {
    EXPECT_EQ(t->field_get(t, bad), nullptr) << bad;
    EXPECT_EQ(t->is_null(t, bad), 1) << bad;
    EXPECT_EQ(t->get_int(t, bad), nullptr) << bad;
    int32_t len = 5;
    EXPECT_EQ(t->get_string(t, bad, &len), nullptr) << bad;
    EXPECT_EQ(len, 0) << bad;
  }
}

TEST_F(PgTable, CursorWalksTheRowsOfTheLastResult) {
  ASSERT_EQ(t->query(t, "select g::int4 from generate_series(1, 3) g", 0), 0);
  // No row is current before the first `cursor_next`.
  EXPECT_EQ(t->get_int(t, 0), nullptr);  // before the first row
  for (int32_t want = 1; want <= 3; ++want) {
    ASSERT_EQ(t->cursor_next(t), 0);
    EXPECT_EQ(*t->get_int(t, 0), want);
    EXPECT_EQ(t->row_count(t), 3);
  }
  // Past the last row `cursor_next` answers ENODATA, and `cursor_reset` returns to the first row.
  // Random positioning is not offered.
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
  EXPECT_EQ(t->cursor_reset(t), 0);
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(*t->get_int(t, 0), 1);
  EXPECT_EQ(t->cursor_set(t, 2), KOVA_ENOSYS);

  // As the checks after each call show, the first flag drops the rows and the second the fields.
  t->clear(t, 1, 0);
  EXPECT_EQ(t->row_count(t), 0);
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
  t->clear(t, 0, 1);
  EXPECT_EQ(t->field_count(t), 0);

  // A statement without rows leaves none.
  ASSERT_EQ(t->query(t, "create temp table nothing_here(a int)", 0), 0);
  EXPECT_EQ(t->field_count(t), 0);
  EXPECT_EQ(t->row_count(t), 0);
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
}

TEST_F(PgTable, FailedStatementLeavesNoRowsAndSaysWhyWithoutLoggingItWhole) {
  // This first result must be gone after the failing statement.
  ASSERT_EQ(t->query(t, "select g from generate_series(1, 5) g", 0), 0);
  const std::string sql =
      "select * from no_such_table where x = '" + std::string(500, 'A') + "' and y = 'TAILMARK'";
  log_capture_t capture;
  // The statement is passed with its explicit length. Its tail marker sits after 500 filler bytes,
  // so the log may carry the length and a leading part of the statement but never the marker.
  EXPECT_EQ(t->query(t, sql.c_str(), static_cast<int32_t>(sql.size())), KOVA_EINVAL);
  EXPECT_EQ(table()->status(), 7);
  EXPECT_EQ(t->row_count(t), 0);
  EXPECT_EQ(t->field_count(t), 0);
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
  EXPECT_NE(strstr(kova_pg_error_text(t), "relation \"no_such_table\" does not exist"), nullptr);
  EXPECT_TRUE(capture.contains("[sql_len=" + std::to_string(sql.size()) + "]"));
  EXPECT_TRUE(capture.contains("[sql=select * from no_such_table where x = 'AAAA"));
  EXPECT_FALSE(capture.contains("TAILMARK"));

  // The next statement succeeds, and it empties the error text.
  ASSERT_EQ(t->query(t, "select 1", 0), 0);  // the table goes on
  EXPECT_STREQ(kova_pg_error_text(t), "");
}

TEST_F(PgTable, StatementIsExactlyItsLengthAndTakenOnlyByPostgresTables) {
  const char sql[] = "select 7::int4 as a; this is not run";
  // 19 bytes is exactly "select 7::int4 as a", so the text after the semicolon is never sent.
  ASSERT_EQ(t->query(t, sql, 19), 0) << kova_pg_error_text(t);
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(*t->get_int(t, 0), 7);

  const char with_nul[] = "select 1\0select 2";
  // `sizeof - 1` drops the array's terminator but keeps the inner NUL, which makes the statement
  // refused.
  EXPECT_EQ(t->query(t, with_nul, sizeof with_nul - 1), KOVA_EINVAL);
  EXPECT_EQ(t->query(t, "", 0), KOVA_EINVAL);
  EXPECT_EQ(t->query(t, nullptr, 5), KOVA_EINVAL);
  // A null table handle is refused by the exported function.
  EXPECT_EQ(kova_v3_table_query(nullptr, "select 1", 0), KOVA_EINVAL);

  // A "local" table takes neither form of statement, answers ENOSYS, and leaves no error text.
  kova_v3_reader* local = h->table_new("local");
  EXPECT_EQ(local->query(local, "select 1", 0), KOVA_ENOSYS);
  const char* one[] = {"1"};
  EXPECT_EQ(kova_pg_query_params(local, "select $1", 0, one, 1), KOVA_ENOSYS);
  EXPECT_STREQ(kova_pg_error_text(local), "");
  local->kill_me(local);
}

TEST_F(PgTable, ParametersTravelApartFromTheStatement) {
  // The text "null" must stay a text. The nullptr entry becomes SQL NULL. The quoting text must
  // come back verbatim, since it never becomes part of the statement.
  const char* values[] = {"null", nullptr, "42", "it's'); drop table x; --"};
  // Copies the pointers so the check below can see that the call does not rewrite the caller's
  // array.
  const char* const before[] = {values[0], values[1], values[2], values[3]};
  ASSERT_EQ(kova_pg_query_params(t, "select $1::text, $2::text, $3::int4, $4::text", 0, values, 4),
            0)
      << kova_pg_error_text(t);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], before[i]) << "the caller's array is kept";
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(text_of(t, 0), "null");  // a text, not SQL NULL
  EXPECT_EQ(t->is_null(t, 1), 1);
  EXPECT_EQ(*t->get_int(t, 2), 42);
  EXPECT_EQ(text_of(t, 3), values[3]);

  EXPECT_EQ(kova_pg_query_params(t, "select $1", 0, nullptr, 1), KOVA_EINVAL);
  // A count of 65535 is refused.
  EXPECT_EQ(kova_pg_query_params(t, "select $1", 0, values, 65535), KOVA_EINVAL);
  ASSERT_EQ(kova_pg_query_params(t, "select 5::int4", 0, nullptr, 0), 0);  // no parameters

  // The prepared form: parse, set values by number, execute.
  rdbms_table_pg_t* pg = table();
  // The prepared flow is parse once, then set values by zero-based number, then execute, and
  // values can be reset between executions. With length 1, "2xyz" sends only "2", so 40+2 gives
  // 42. A null value makes the sum SQL NULL.
  ASSERT_EQ(pg->parse("select $1::int4 + $2::int4", 0), 0);
  ASSERT_EQ(pg->set_param_value(0, "40", 0), 0);
  ASSERT_EQ(pg->set_param_value(1, "2xyz", 1), 0);  // exactly one byte
  ASSERT_EQ(pg->execute(), 0) << pg->error_text();
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(*t->get_int(t, 0), 42);
  ASSERT_EQ(pg->set_param_value(1, nullptr, 0), 0);  // SQL NULL
  ASSERT_EQ(pg->execute(), 0);
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(t->is_null(t, 0), 1);
  // Parameter numbers of -1 and 65535 are refused.
  EXPECT_EQ(pg->set_param_value(-1, "1", 0), KOVA_EINVAL);
  EXPECT_EQ(pg->set_param_value(65535, "1", 0), KOVA_EINVAL);
}

TEST_F(PgTable, RefusesEveryChange) {
  // `field_add` answers ENOSYS and still sets the index to -1.
  int32_t index = 9;
  EXPECT_EQ(t->field_add(t, "a", KOVA_DT_INT, 4, 1, &index), KOVA_ENOSYS);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(t->row_add(t), KOVA_ENOSYS);
  EXPECT_EQ(t->set_int(t, 0, 1), KOVA_ENOSYS);
  EXPECT_EQ(t->set_string(t, 0, "x", 1), KOVA_ENOSYS);
  EXPECT_EQ(t->set_null(t, 0), KOVA_ENOSYS);
  EXPECT_EQ(t->row_add_commit(t), KOVA_ENOSYS);
}

TEST_F(PgTable, OpenKeepsOneConnectionAndNeverLogsItsText) {
  // Opening again with the same text succeeds without a new connection. A null text or a different
  // text is refused, and the first connection keeps serving queries.
  EXPECT_EQ(t->open(t, m_conn), 0);  // the same text: already connected
  log_capture_t capture;
  EXPECT_EQ(t->open(t, nullptr), KOVA_EINVAL);
  const std::string other = std::string(m_conn) + " application_name=S3cretX";
  EXPECT_EQ(t->open(t, other.c_str()), KOVA_EINVAL);  // the first connection is kept
  ASSERT_EQ(t->query(t, "select 1", 0), 0);

  // A failed connection leaves error text. The password is kept out of it, and so is the piece of
  // a malformed text that libpq would quote, which is replaced by "...".
  kova_v3_reader* refused = h->table_new("pg");
  EXPECT_EQ(
      refused->open(refused, "host=127.0.0.1 port=1 user=u password=S3cretX connect_timeout=5"),
      KOVA_EINVAL);
  EXPECT_STRNE(kova_pg_error_text(refused), "");
  // libpq quotes the piece of a malformed text it stumbled on: hidden too.
  EXPECT_EQ(refused->open(refused, "host=127.0.0.1 port=1 password=abc S3cretX"), KOVA_EINVAL);
  EXPECT_EQ(strstr(kova_pg_error_text(refused), "S3cretX"), nullptr) << kova_pg_error_text(refused);
  EXPECT_NE(strstr(kova_pg_error_text(refused), "\"...\""), nullptr) << kova_pg_error_text(refused);
  refused->kill_me(refused);
  // No captured log line may carry the secret, though the failed connection status is logged.
  for (const std::string& m : capture.messages())
    EXPECT_EQ(m.find("S3cretX"), std::string::npos) << m;
  EXPECT_TRUE(capture.contains("CONNECTION_BAD]PQstatus failed"));
}

TEST_F(PgTable, LibraryStaysWhileATableHoldsAConnection) {
  char real[PATH_MAX];
  // The test expects `m_lib` to be a link, so its real path is a different string naming the same
  // library.
  ASSERT_NE(realpath(m_lib, real), nullptr);
  ASSERT_STRNE(real, m_lib) << "KOVA_TEST_LIBPQ should name the libpq.so.5 link";
  int32_t version = 0;
  // The same path is a no-op. Another path, or "" to unload, is refused while a table holds a
  // connection.
  EXPECT_EQ(h->pg_init(m_lib, &version), 0);  // the same path: nothing to do
  EXPECT_GE(version, 150000);
  EXPECT_EQ(h->pg_init(real, &version), KOVA_EINVAL);  // another library while in use
  EXPECT_EQ(h->pg_init("", &version), KOVA_EINVAL);
  ASSERT_EQ(t->query(t, "select 1", 0), 0);

  t->kill_me(t);
  t = nullptr;
  // With no table holding a connection, "" unloads the library. A new "pg" table then cannot open
  // (EFAULT) until a library is loaded again.
  EXPECT_EQ(h->pg_init("", &version), 0);  // nothing holds it now
  kova_v3_reader* unloaded = h->table_new("pg");
  EXPECT_EQ(unloaded->open(unloaded, m_conn), KOVA_EFAULT);
  unloaded->kill_me(unloaded);
  EXPECT_EQ(h->pg_init(real, &version), 0);
  t = h->table_new("pg");
  EXPECT_EQ(t->open(t, m_conn), 0);
}

TEST_F(PgTable, ConnectsAgainAfterTheServerRestarts) {
  const char* restart = getenv("KOVA_TEST_PG_RESTART");
  if (restart == nullptr) GTEST_SKIP() << "KOVA_TEST_PG_RESTART is not set";
  ASSERT_EQ(t->query(t, "select 1", 0), 0);
  // The restart breaks the connection, so the next query fails. `open` with the same text then
  // connects again.
  ASSERT_EQ(system(restart), 0);
  EXPECT_EQ(t->query(t, "select 1", 0), KOVA_EINVAL);  // the old connection is gone
  ASSERT_EQ(t->open(t, m_conn), 0);                    // and is made again
  // The new session must report TimeZone UTC and DateStyle "ISO, MDY".
  one_row("select current_setting('TimeZone'), current_setting('DateStyle')");
  EXPECT_EQ(text_of(t, 0), "UTC");
  EXPECT_EQ(text_of(t, 1), "ISO, MDY");
}

}  // namespace
