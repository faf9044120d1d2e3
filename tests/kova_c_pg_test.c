/* A host program in C reading a PostgreSQL server through libkova.so: it
 * loads the library with dlopen, loads libpq through pg_init, and reads a
 * table holding every mapped column type (extremes, specials, NULLs) through
 * a "pg" table's cursor and getters, value for value.
 *
 * Needs KOVA_TEST_PG (a libpq connection text) and KOVA_TEST_LIBPQ (the path
 * of libpq.so.5); exits 77 (skipped) when either is unset. Runs with TZ=UTC:
 * timestamp values (without zone) are read as local times, so under UTC the
 * expected milliseconds below hold for both timestamp kinds. */
#include <dlfcn.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_host.h"
#include "kova/kova.h"
#include "kova/kova_errno.h"
#include "kova/kova_table.h"

typedef int32_t (*query_params_fn)(kova_v3_reader*, const char*, int32_t, const char* const*,
                                   int32_t);
typedef const char* (*error_text_fn)(kova_v3_reader*);

static query_params_fn g_query_params;
static error_text_fn g_error_text;

/* The columns of the table, in order, with the kova type each maps to and
 * the declared length a string field reports. */
enum { kColumns = 12 };
static const struct {
  const char* name;
  int32_t type;
  uint8_t length;
} kColumnsWant[kColumns] = {
    {"id", KOVA_DT_INT, 4},    {"b", KOVA_DT_BOOL, 1},      {"i2", KOVA_DT_INT, 4},
    {"i4", KOVA_DT_INT, 4},    {"i8", KOVA_DT_INT64, 8},    {"f4", KOVA_DT_FLOAT, 4},
    {"f8", KOVA_DT_DOUBLE, 8}, {"vc", KOVA_DT_STRING, 16},  {"tx", KOVA_DT_STRING, 254},
    {"bc", KOVA_DT_STRING, 5}, {"ts", KOVA_DT_DATETIME, 8}, {"tz", KOVA_DT_DATETIME, 8},
};

static const char kCreate[] =
    "create temp table every_type(id int4, b bool, i2 int2, i4 int4, i8 int8, f4 float4, "
    "f8 float8, vc varchar(16), tx text, bc char(5), ts timestamp, tz timestamptz)";

/* Rows written as SQL text, through field 5. */
static const char kInsert[] =
    "insert into every_type values "
    "(1, false, -32768, -2147483648, -9223372036854775808, '-3.4028235e38', "
    "'-1.7976931348623157e308', '', '', 'a', '1900-01-01 00:00:00.001', "
    "'0001-01-01 00:00:00+00'),"
    "(2, true, 32767, 2147483647, 9223372036854775807, '3.4028235e38', "
    "'1.7976931348623157e308', '0123456789abcde\xc3\xbc', E'line1\\nline2\\t\"q\" \xc3\xa9', "
    "'abcde', '9999-12-31 23:59:59.999', '2038-01-19 03:14:08+00'),"
    "(3, true, -1, -1, -1, '1.4e-45', '4.9e-324', 'x', 'a''b', '', "
    "'1969-12-31 23:59:59.999', '1970-01-01 00:00:00.000001+00'),"
    "(4, false, 1, 1, 1, '-0', '-0', 'y', ' lead', 'ab', '2000-01-01 00:00:00.5', "
    "'2021-05-19 07:27:56.123456+02'),"
    "(5, true, 0, 0, 0, 'NaN', 'Infinity', 'z', 'z', 'z', '1970-01-01', '1970-01-01+00'),"
    "(7, null, null, null, null, null, null, null, null, null, null, null)";

/* A row whose values travel as parameters: NULL pointers are SQL NULL, the
 * text "null" is a text. */
static const char kInsertParams[] =
    "insert into every_type values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)";
static const char* const kParamValues[kColumns] = {"6",
                                                   "true",
                                                   NULL,
                                                   "42",
                                                   NULL,
                                                   "-Infinity",
                                                   "NaN",
                                                   "null",
                                                   "null",
                                                   NULL,
                                                   "2024-02-29 12:34:56.789",
                                                   "2024-02-29 12:34:56.789-08:30"};

/* One expected row; bit c of `nulls` set: column c is null. */
typedef struct {
  int32_t id;
  uint32_t nulls;
  uint8_t b;
  int32_t i2, i4;
  int64_t i8;
  float f4;
  double f8;
  const char *vc, *tx, *bc;
  int64_t ts, tz;
} row_want_t;

#define NUL(c) (1u << (c))
static const row_want_t kRows[] = {
    {1, 0, 0, -32768, INT32_MIN, INT64_MIN, -FLT_MAX, -DBL_MAX, "", "", "a    ", -2208988799999LL,
     -62135596800000LL},
    {2, 0, 1, 32767, INT32_MAX, INT64_MAX, FLT_MAX, DBL_MAX, "0123456789abcde\xc3\xbc",
     "line1\nline2\t\"q\" \xc3\xa9", "abcde", 253402300799999LL, 2147483648000LL},
    {3, 0, 1, -1, -1, -1, FLT_TRUE_MIN, DBL_TRUE_MIN, "x", "a'b", "     ", -1, 0},
    {4, 0, 0, 1, 1, 1, -0.0f, -0.0, "y", " lead", "ab   ", 946684800500LL, 1621402076123LL},
    {5, 0, 1, 0, 0, 0, NAN, INFINITY, "z", "z", "z    ", 0, 0},
    {6, NUL(2) | NUL(4) | NUL(9), 1, 0, 42, 0, -INFINITY, NAN, "null", "null", NULL,
     1709210096789LL, 1709240696789LL},
    {7, 0xFFEu, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, 0, 0},
};
enum { kRowCount = sizeof kRows / sizeof kRows[0] };

/* Floats compare by their bits (so -0 differs from 0); any NaN matches NaN. */
static int same_float(float got, float want) {
  if (want != want) return got != got;
  return memcmp(&got, &want, sizeof got) == 0;
}

static int same_double(double got, double want) {
  if (want != want) return got != got;
  return memcmp(&got, &want, sizeof got) == 0;
}

static int same_string(kova_v3_reader* t, int32_t c, const char* want) {
  int32_t len = -1;
  const char* got = t->get_string(t, c, &len);
  return got && len == (int32_t)strlen(want) && memcmp(got, want, (size_t)len) == 0;
}

/* The value of column c of the current row against `w`; 1 when equal. */
static int same_value(kova_v3_reader* t, int32_t c, const row_want_t* w) {
  const int64_t* ms;
  switch (c) {
    case 0:
      return t->get_int(t, c) && *t->get_int(t, c) == w->id;
    case 1:
      return t->get_bool(t, c) && *t->get_bool(t, c) == w->b;
    case 2:
      return t->get_int(t, c) && *t->get_int(t, c) == w->i2;
    case 3:
      return t->get_int(t, c) && *t->get_int(t, c) == w->i4;
    case 4:
      return t->get_int64(t, c) && *t->get_int64(t, c) == w->i8;
    case 5:
      return t->get_float(t, c) && same_float(*t->get_float(t, c), w->f4);
    case 6:
      return t->get_double(t, c) && same_double(*t->get_double(t, c), w->f8);
    case 7:
      return same_string(t, c, w->vc);
    case 8:
      return same_string(t, c, w->tx);
    case 9:
      return same_string(t, c, w->bc);
    case 10:
      return (ms = t->get_datetime_ms(t, c)) != NULL && *ms == w->ts;
    default:
      return (ms = t->get_datetime_ms(t, c)) != NULL && *ms == w->tz;
  }
}

/* A null value reads as null through its getter too. */
static int null_value(kova_v3_reader* t, int32_t c) {
  int32_t len = -1;
  switch (kColumnsWant[c].type) {
    case KOVA_DT_BOOL:
      return t->get_bool(t, c) == NULL;
    case KOVA_DT_INT:
      return t->get_int(t, c) == NULL;
    case KOVA_DT_INT64:
      return t->get_int64(t, c) == NULL;
    case KOVA_DT_FLOAT:
      return t->get_float(t, c) == NULL;
    case KOVA_DT_DOUBLE:
      return t->get_double(t, c) == NULL;
    case KOVA_DT_STRING:
      return t->get_string(t, c, &len) == NULL && len == 0;
    default:
      return t->get_datetime_ms(t, c) == NULL;
  }
}

static void check_fields(kova_v3_reader* t) {
  CHECK(t->field_count(t) == kColumns);
  int mismatches = 0;
  for (int32_t c = 0; c < kColumns; ++c) {
    const kova_v3_field_t* f = t->field_get(t, c);
    if (!f || strcmp(f->name, kColumnsWant[c].name) != 0 || f->index != c ||
        (f->flags & KOVA_FIELD_TYPE_MASK) != kColumnsWant[c].type ||
        !(f->flags & KOVA_FIELD_IS_NULL) || f->length != kColumnsWant[c].length) {
      fprintf(stderr, "field %d (%s) is not as created\n", c, kColumnsWant[c].name);
      ++mismatches;
    }
  }
  CHECK(mismatches == 0);
  CHECK(t->field_get(t, -1) == NULL);
  CHECK(t->field_get(t, kColumns) == NULL);
  CHECK(t->field_find(t, "tz") == t->field_get(t, 11));
}

/* Reads every row through cursor_next and the getters. */
static void check_rows(kova_v3_reader* t) {
  CHECK(t->row_count(t) == kRowCount);
  CHECK(t->cursor_reset(t) == 0);
  int mismatches = 0, r = 0;
  for (; r < kRowCount && t->cursor_next(t) == 0; ++r) {
    const row_want_t* w = &kRows[r];
    for (int32_t c = 0; c < kColumns; ++c) {
      const int want_null = (w->nulls >> c) & 1;
      const int ok =
          t->is_null(t, c) == want_null && (want_null ? null_value(t, c) : same_value(t, c, w));
      if (!ok)
        fprintf(stderr, "row id %d, column %s: value differs\n", w->id, kColumnsWant[c].name);
      mismatches += !ok;
    }
  }
  CHECK(r == kRowCount);
  CHECK(mismatches == 0);
  CHECK(t->cursor_next(t) == KOVA_ENODATA);
  /* Across types and outside the fields, nothing reads. */
  CHECK(t->cursor_reset(t) == 0 && t->cursor_next(t) == 0);
  CHECK(t->get_int(t, 1) == NULL && t->get_bool(t, 0) == NULL && t->get_double(t, 5) == NULL);
  CHECK(t->is_null(t, -1) == 1 && t->get_int(t, -1) == NULL && t->get_int(t, kColumns) == NULL);
}

/* Every mapped type written through field 5 and the parameterised export,
 * then read back. */
static void check_every_type(kova_v3_reader* t) {
  CHECK(t->query(t, kCreate, 0) == 0);
  CHECK(t->query(t, kInsert, (int32_t)strlen(kInsert)) == 0);
  CHECK(t->field_count(t) == 0 && t->row_count(t) == 0); /* a command returns no rows */
  const char* values[kColumns];
  memcpy(values, kParamValues, sizeof values);
  CHECK(g_query_params(t, kInsertParams, 0, values, kColumns) == 0);
  CHECK(memcmp(values, kParamValues, sizeof values) == 0); /* the caller's array is only read */
  CHECK(strcmp(g_error_text(t), "") == 0);
  CHECK(t->query(t, "select * from every_type order by id", 0) == 0);
  check_fields(t);
  check_rows(t);
}

/* Statements outside the table: an exact length, a long text, a numeric
 * column, parameters read back, failures with the server's reason. */
static void check_statements(kova_v3_reader* t) {
  static const char kCut[] = "select 1 as onexyz";
  CHECK(t->query(t, kCut, 15) == 0); /* "select 1 as one" */
  const kova_v3_field_t* f = t->field_get(t, 0);
  CHECK(f && strcmp(f->name, "one") == 0 && f->name_len == 3);
  CHECK(t->query(t, "select 1\0 as two", 16) == KOVA_EINVAL);

  CHECK(t->query(t, "select repeat('x', 100000) as big", 0) == 0);
  int32_t len = 0;
  const char* big = t->cursor_next(t) == 0 ? t->get_string(t, 0, &len) : NULL;
  CHECK(big && len == 100000 && big[0] == 'x' && big[99999] == 'x' && big[100000] == '\0');

  CHECK(t->query(t, "select 1.5::numeric as n, 2::int4 as m", 0) == 0);
  CHECK(t->field_count(t) == 2 && t->field_get(t, 0) == NULL && t->field_get(t, 1) != NULL);
  CHECK(t->cursor_next(t) == 0 && t->get_int(t, 1) && *t->get_int(t, 1) == 2);

  const char* const params[] = {"null", NULL, "it's; drop table every_type"};
  CHECK(g_query_params(t, "select $1::text as a, $2::text as b, $3::text as c", 0, params, 3) == 0);
  CHECK(t->cursor_next(t) == 0 && same_string(t, 0, "null") && t->is_null(t, 1) == 1 &&
        same_string(t, 2, params[2]));

  CHECK(t->query(t, "select * from no_such_table", 0) == KOVA_EINVAL);
  CHECK(strstr(g_error_text(t), "relation \"no_such_table\" does not exist") != NULL);
  CHECK(t->field_count(t) == 0 && t->row_count(t) == 0 && t->cursor_next(t) == KOVA_ENODATA);
  CHECK(g_query_params(t, "select $1::int4", 0, params, 1) == KOVA_EINVAL);
  CHECK(strstr(g_error_text(t), "invalid input syntax for type integer") != NULL);
  CHECK(t->query(t, "select count(*) from every_type", 0) == 0 && strcmp(g_error_text(t), "") == 0);
  CHECK(t->cursor_next(t) == 0 && t->get_int64(t, 0) && *t->get_int64(t, 0) == kRowCount);
}

static void check_open(kova_v3_t* h, const char* conn) {
  kova_v3_reader* t = h->table_new("pg");
  CHECK(t != NULL);
  if (!t) return;
  CHECK(t->query != NULL); /* a library of this version fills field 5 */
  if (t->query) {
    CHECK(t->query(t, "select 1", 0) == KOVA_EINVAL); /* not connected yet */
    CHECK(t->open(t, conn) == 0);
    CHECK(t->open(t, conn) == 0); /* the same text again: still connected */
    check_every_type(t);
    check_statements(t);
  }
  t->kill_me(t);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/libkova.so\n", argv[0]);
    return 2;
  }
  const char* conn = getenv("KOVA_TEST_PG");
  const char* libpq = getenv("KOVA_TEST_LIBPQ");
  if (!conn || !libpq) {
    printf("KOVA_TEST_PG or KOVA_TEST_LIBPQ unset: skipped\n");
    return 77;
  }
  void* lib = open_library(argv[1]);
  if (!lib) return 1;
  typedef kova_v3_t* (*new_fn)(uint64_t);
  new_fn make = (new_fn)dlsym(lib, "kova_v3_new");
  g_query_params = (query_params_fn)dlsym(lib, "kova_pg_query_params");
  g_error_text = (error_text_fn)dlsym(lib, "kova_pg_error_text");
  CHECK(make && g_query_params && g_error_text);
  kova_v3_t* h = make ? make(KOVA_V3_VERSION) : NULL;
  CHECK(h != NULL);
  if (h && g_query_params && g_error_text) {
    int32_t version = 0;
    CHECK(h->pg_init(libpq, &version) == 0);
    CHECK(version >= 100000); /* libpq reports major * 10000 + minor */
    check_open(h, conn);
    h->kill_me(h);
  }
  dlclose(lib);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
