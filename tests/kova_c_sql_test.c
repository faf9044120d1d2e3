/* A host program in C that loads libkova.so with dlopen and knows only the
 * documented layouts: it reads a SQLite table holding every column type,
 * extremes and nulls included, through kova-server, and compares every value
 * with what the sqlite3 tool reports for the same database file.
 *
 * Usage: kova_c_sql_test path/to/libkova.so path/to/kova-server path/to/sqlite3 */
#include <dlfcn.h>
#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_host.h"
#include "kova/kova.h"
#include "kova/kova_errno.h"
#include "kova/kova_table.h"

enum { kColumns = 10 };

/* The table: one column per declared type the server maps, with the kova
 * type it must arrive as. */
static const char* const kCreate =
    "create table every_type(b bool, i int, big bigint, f float, d double, ts timestamp,"
    " s varchar(32), t text, r real, n integer);"
    "insert into every_type values"
    " (1, 2147483647, 9223372036854775807, 3.4028234663852886e38, 1.7976931348623157e308,"
    "  253402300799999, 'h\xc3\xa9llo w\xc3\xb6rld', 'a|b\tc', -0.25, 9223372036854775807),"
    " (0, -2147483648, -9223372036854775808, -1.401298464324817e-45, 4.9406564584124654e-324,"
    "  -2208988800000, '', 'x', 2.2250738585072014e-308, -9223372036854775808),"
    " (1, 0, 1, 1.5, -1e100, 1600000000123, 'thirty-two bytes of text here ok', 'line',"
    "  0.1, 42),"
    " (null, null, null, null, null, null, null, null, null, null);";
static const char* const kNames[kColumns] = {"b", "i", "big", "f", "d", "ts", "s", "t", "r", "n"};
static const int32_t kTypes[kColumns] = {
    KOVA_DT_BOOL,     KOVA_DT_INT,    KOVA_DT_INT64,  KOVA_DT_FLOAT,  KOVA_DT_DOUBLE,
    KOVA_DT_DATETIME, KOVA_DT_STRING, KOVA_DT_STRING, KOVA_DT_DOUBLE, KOVA_DT_INT64};
/* What the sqlite3 tool prints per column: floating values as the hex of
 * their IEEE-754 bits, so that the comparison is exact. */
static const char* const kReference =
    "select b, i, big, nullif(hex(ieee754_to_blob(f)), ''), nullif(hex(ieee754_to_blob(d)), ''),"
    " ts, s, t, nullif(hex(ieee754_to_blob(r)), ''), n from every_type order by rowid";
static const char kNull[] = "\x01null";
static const char kFieldSep[] = "\x1f";
static const char kRowSep[] = "\x1e";

static int64_t parse_int(const char* text) {
  errno = 0;
  char* end = NULL;
  const long long v = strtoll(text, &end, 10);
  CHECK(errno == 0 && end != text && *end == '\0');
  return (int64_t)v;
}

static uint64_t parse_bits(const char* hex) {
  CHECK(strlen(hex) == 16);
  return (uint64_t)strtoull(hex, NULL, 16);
}

/* Compares the cursor's row of `t` with one row printed by the sqlite3 tool.
 * The wire carries no nulls: a null arrives as its type's zero value. */
static void check_row(kova_v3_reader* t, char* line, int row) {
  /* Fields may be empty (the empty text), so they are split by hand. */
  char* fields[kColumns];
  int n = 0;
  for (char* p = line; p && n < kColumns; ++n) {
    fields[n] = p;
    char* sep = strstr(p, kFieldSep);
    if (sep) *sep = '\0';
    p = sep ? sep + 1 : NULL;
  }
  CHECK(n == kColumns);
  if (n != kColumns) return;
  for (int i = 0; i < kColumns; ++i) {
    const int null = strcmp(fields[i], kNull) == 0;
    const int before = g_failed;
    switch (kTypes[i]) {
      case KOVA_DT_BOOL: {
        const uint8_t* v = t->get_bool(t, i);
        CHECK(v && *v == (null ? 0 : parse_int(fields[i]) != 0));
        break;
      }
      case KOVA_DT_INT: {
        const int32_t* p = t->get_int(t, i);
        int32_t v = 0;
        if (p) memcpy(&v, p, sizeof v);
        CHECK(p && v == (null ? 0 : parse_int(fields[i])));
        break;
      }
      case KOVA_DT_INT64:
      case KOVA_DT_DATETIME: {
        const int64_t* p =
            kTypes[i] == KOVA_DT_INT64 ? t->get_int64(t, i) : t->get_datetime_ms(t, i);
        int64_t v = 0;
        if (p) memcpy(&v, p, sizeof v);
        CHECK(p && v == (null ? 0 : parse_int(fields[i])));
        break;
      }
      case KOVA_DT_FLOAT: {
        /* A float column carries the value as a 32-bit float. */
        const float* p = t->get_float(t, i);
        double d = 0;
        const uint64_t bits = null ? 0 : parse_bits(fields[i]);
        memcpy(&d, &bits, sizeof d);
        const float want = (float)d;
        CHECK(p && memcmp(p, &want, sizeof want) == 0);
        break;
      }
      case KOVA_DT_DOUBLE: {
        const double* p = t->get_double(t, i);
        const uint64_t want = null ? 0 : parse_bits(fields[i]);
        CHECK(p && memcmp(p, &want, sizeof want) == 0);
        break;
      }
      default: {
        int32_t len = -1;
        const char* s = t->get_string(t, i, &len);
        const char* want = null ? "" : fields[i];
        CHECK(s && strcmp(s, want) == 0 && len == (int32_t)strlen(want));
        break;
      }
    }
    if (g_failed != before)
      fprintf(stderr, "  row %d column %s: sqlite3 says '%s'\n", row, kNames[i], fields[i]);
  }
}

static void check_every_type(kova_v3_t* h, const char* sqlite3_tool, const char* db_path) {
  char* reference_argv[] = {(char*)sqlite3_tool, "-batch",       "-noheader",       "-separator",
                            (char*)kFieldSep,    "-newline",     (char*)kRowSep,    "-nullvalue",
                            (char*)kNull,        (char*)db_path, (char*)kReference, NULL};
  size_t len = 0;
  char* reference = run_capture(reference_argv, &len);
  CHECK(reference != NULL);
  if (!reference) return;

  static const char kSql[] = "select * from every_type order by rowid";
  CHECK(h->query(h, kSql, (int32_t)strlen(kSql), NULL, "types") == 0);
  CHECK(strcmp(h->db_current(h), "types") == 0);
  kova_v3_reader* t = h->store_result(h);
  CHECK(t != NULL);
  if (!t) {
    free(reference);
    return;
  }
  CHECK(t->field_count(t) == kColumns);
  if (t->field_count(t) != kColumns) {
    free(reference);
    return;
  }
  for (int i = 0; i < kColumns; ++i) {
    const kova_v3_field_t* f = t->field_get(t, i);
    CHECK(f && strcmp(f->name, kNames[i]) == 0 && (f->flags & KOVA_FIELD_TYPE_MASK) == kTypes[i]);
  }
  /* The declared size of a varchar is its length; a text's is its longest value. */
  CHECK(t->field_get(t, 6)->length == 32);
  CHECK(t->field_get(t, 7)->length == 5);

  int rows = 0;
  for (char *save = NULL, *line = strtok_r(reference, kRowSep, &save); line;
       line = strtok_r(NULL, kRowSep, &save)) {
    CHECK(t->cursor_next(t) == 0);
    check_row(t, line, rows++);
  }
  CHECK(rows == 4);
  CHECK(t->row_count(t) == rows);
  CHECK(t->cursor_next(t) == KOVA_ENODATA);
  free(reference);

  /* A statement without a result: no result table, the changed-row count. */
  static const char kDelete[] = "delete from every_type where b = 0";
  CHECK(h->query(h, kDelete, (int32_t)strlen(kDelete), NULL, "types") == 0);
  CHECK(h->store_result(h) == NULL);
  /* A failed statement answers a status and leaves no result. */
  static const char kBad[] = "select * from no_such_table";
  CHECK(h->query(h, kBad, (int32_t)strlen(kBad), NULL, "types") != 0);
  CHECK(h->store_result(h) == NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s path/to/libkova.so path/to/kova-server path/to/sqlite3\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/kova_c_sql_XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  char db_path[256], db_arg[300];
  snprintf(db_path, sizeof db_path, "%s/every_type.db", dir);
  snprintf(db_arg, sizeof db_arg, "types=%s", db_path);
  char* create_argv[] = {argv[3], "-batch", db_path, (char*)kCreate, NULL};
  char* created = run_capture(create_argv, NULL);
  CHECK(created != NULL);
  free(created);

  char* server_argv[] = {argv[2], "--listen", "127.0.0.1:0", "--db", db_arg, NULL};
  int port = 0;
  const pid_t pid = start_server(server_argv, &port);
  CHECK(pid > 0);

  void* lib = open_library(argv[1]);
  kova_v3_t* (*make)(uint64_t) = NULL;
  if (lib) *(void**)&make = dlsym(lib, "kova_v3_new");
  kova_v3_t* h = make ? make(KOVA_V3_VERSION) : NULL;
  CHECK(h != NULL);
  if (h && pid > 0) {
    char conn[128];
    snprintf(conn, sizeof conn, "user=c_host;passwd=not-logged;server=tcp://127.0.0.1:%d", port);
    CHECK(h->connect(conn) == 0);
    check_every_type(h, argv[3], db_path);
    CHECK(h->disconnect() == 0);
  }
  if (h) h->kill_me(h);
  stop_server(pid);
  unlink(db_path);
  rmdir(dir);

  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
