/* A host program in C that loads libkova.so with dlopen, as a binding of
 * another language would: it resolves the flat exports by name, knows only
 * the documented layouts of kova/kova_ml.h, and reads every column type of a
 * query against kova-server as a whole result set, exact to the bit.
 *
 * Usage: kova_c_ml_test path/to/libkova.so path/to/kova-server */
#include <dlfcn.h>
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_host.h"
#include "kova/kova_ml.h"

/* The exports, resolved by name. */
static struct {
  /* Each member gets its address from dlsym in resolve, so none may be called before resolve has
     returned success; main stops when it returns 0. */
  kova_ml_t* (*new_)(void);
  void (*kill_me)(kova_ml_t*);
  int32_t (*connect)(const char*);
  int32_t (*disconnect)(void);
  int32_t (*is_logined)(void);
  const char* (*user_name)(kova_ml_t*);
  const char* (*db_current)(kova_ml_t*);
  int32_t (*query)(kova_ml_t*, const char*, int32_t, const char*, const char*);
  int64_t (*affected_rows)(kova_ml_t*);
  /* The set this returns is released with free_result, which check_set_outlives_handle shows also
     works with a null handle after the handle that made it is gone. */
  MELO_RES_SET* (*store_result_v2)(kova_ml_t*);
  int32_t (*free_result)(kova_ml_t*, MELO_RES_SET*);
  /* The tests expect the array to hold count entries followed by a null one, and to be released
     with free_ml_fields. */
  kova_ml_field_t** (*fetch_ml_fields)(kova_ml_t*, uint32_t*);
  void (*free_ml_fields)(kova_ml_field_t**);
  kova_v3_field_t** (*fetch_fields)(kova_ml_t*);
  void (*free_fields)(kova_v3_field_t**);
} k;

/* Every name a binding may look up. */
static const char* const kExports[] = {
    "kova_new",          "kova_kill_me",         "kova_connect",       "kova_disconnect",
    "kova_is_logined",   "kova_charset_get",     "kova_charset_set",   "kova_pg_init",
    "kova_table_new",    "kova_load_csv_file",   "kova_user_name",     "kova_server_addr_str",
    "kova_db_current",   "kova_query",           "kova_affected_rows", "kova_fetch_fields",
    "kova_store_result", "kova_store_result_v2", "kova_free_result",   "kova_fetch_ml_fields",
    "kova_free_fields",  "kova_free_ml_fields"};

/* Looks up every name in kExports and counts each missing one as a failure, then stores in k only
   the fifteen entries this program calls. */
static int resolve(void* lib) {
  for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    /* This loop only checks that each name resolves; it does not type or store the address. */
    const int found = dlsym(lib, kExports[i]) != NULL;
    CHECK(found);
    /* Naming the missing export on stderr matters because CHECK alone records only that some check
       failed. */
    if (!found) fprintf(stderr, "  missing export %s\n", kExports[i]);
  }
  *(void**)&k.new_ = dlsym(lib, "kova_new");
  *(void**)&k.kill_me = dlsym(lib, "kova_kill_me");
  *(void**)&k.connect = dlsym(lib, "kova_connect");
  *(void**)&k.disconnect = dlsym(lib, "kova_disconnect");
  *(void**)&k.is_logined = dlsym(lib, "kova_is_logined");
  *(void**)&k.user_name = dlsym(lib, "kova_user_name");
  *(void**)&k.db_current = dlsym(lib, "kova_db_current");
  *(void**)&k.query = dlsym(lib, "kova_query");
  *(void**)&k.affected_rows = dlsym(lib, "kova_affected_rows");
  *(void**)&k.store_result_v2 = dlsym(lib, "kova_store_result_v2");
  *(void**)&k.free_result = dlsym(lib, "kova_free_result");
  *(void**)&k.fetch_ml_fields = dlsym(lib, "kova_fetch_ml_fields");
  *(void**)&k.free_ml_fields = dlsym(lib, "kova_free_ml_fields");
  *(void**)&k.fetch_fields = dlsym(lib, "kova_fetch_fields");
  *(void**)&k.free_fields = dlsym(lib, "kova_free_fields");
  /* Judged from g_failed, so a failure recorded anywhere before this call also makes it return 0. */
  return g_failed == 0;
}

/* Passes the SQL with its strlen as the length and null for the last two arguments, and returns
   the code unchanged; a nonzero code is printed with its statement so a failed check shows which
   SQL went wrong. */
static int32_t run(kova_ml_t* ml, const char* sql) {
  const int32_t rc = k.query(ml, sql, (int32_t)strlen(sql), NULL, NULL);
  if (rc != 0) fprintf(stderr, "  [rc=%d] %s\n", rc, sql);
  return rc;
}

/* kRows and kFields match the three rows inserted and the eight columns created in check_queries;
   check_set and check_fields index kNames, kTypes and kWant by them. */
enum { kRows = 3, kFields = 8 };
static const char* const kNames[kFields] = {"b", "i", "big", "f", "d", "ts", "v", "tx"};
/* varchar(16) and text both come back with the string type, so the last two entries are the same. */
static const uint8_t kTypes[kFields] = {KOVA_DT_BOOL,   KOVA_DT_INT,    KOVA_DT_INT64,
                                        KOVA_DT_FLOAT,  KOVA_DT_DOUBLE, KOVA_DT_DATETIME,
                                        KOVA_DT_STRING, KOVA_DT_STRING};
/* These are the values the insert in check_queries writes, one struct per row in rowid order:
   -4.9e-324 parses to -DBL_TRUE_MIN and 1.7976931348623157e308 to DBL_MAX, so a lossy conversion
   at either end would show. */
static const struct {
  uint8_t b;
  int32_t i;
  int64_t big;
  float f;
  double d;
  /* Compared as a raw 8-byte integer, so the -1 in the first row must come back as -1. */
  int64_t ts;
  const char* v;
  const char* tx;
} kWant[kRows] = {
    {1, INT32_MIN, INT64_MIN, 1.5f, DBL_MAX, -1, "h\xc3\xa9llo", "some longer text"},
    {0, INT32_MAX, INT64_MAX, -0.125f, -DBL_TRUE_MIN, 253402300799999LL, "", "x"},
    {1, 7, 8, 0.25f, 0.1, 1600000000123LL, "abc", "1/3"},
};

/* Compares a result set with kWant, bit for bit; `when` names the moment. */
static void check_set(const MELO_RES_SET* res, const char* when) {
  /* The snapshot lets the closing message appear only when this call added failures. */
  const int before = g_failed;
  CHECK(res->row_count == kRows && res->field_count == kFields);
  for (int j = 0; j < kFields; ++j) {
    const kova_v3_field_t* f = res->fields[j];
    /* The type is taken from the low bits of flags through KOVA_FIELD_TYPE_MASK; other bits of
       flags are ignored. */
    CHECK(f && strcmp(f->name, kNames[j]) == 0 && (f->flags & KOVA_FIELD_TYPE_MASK) == kTypes[j]);
  }
  /* The field array carries a null entry after its last field. */
  CHECK(res->fields[kFields] == NULL);
  int r = 0;
  /* The r < kRows bound stops a list longer than expected from reading past kWant. */
  for (const kova_rows_t* n = res->rows; n && r < kRows; n = n->next, ++r) {
    /* row holds one pointer per column, in field order, each aimed at that value's bytes. */
    void** v = n->row;
    CHECK(*(const uint8_t*)v[0] == kWant[r].b);
    CHECK(memcmp(v[1], &kWant[r].i, 4) == 0);
    CHECK(memcmp(v[2], &kWant[r].big, 8) == 0);
    /* memcmp instead of == makes the float match bit for bit; == would accept -0.0 for 0.0. */
    CHECK(memcmp(v[3], &kWant[r].f, 4) == 0);
    CHECK(memcmp(v[4], &kWant[r].d, 8) == 0); /* doubles too, to the bit */
    CHECK(memcmp(v[5], &kWant[r].ts, 8) == 0);
    CHECK(strcmp((const char*)v[6], kWant[r].v) == 0);
    CHECK(strcmp((const char*)v[7], kWant[r].tx) == 0);
    /* Fixed parts add up to 1+4+8+4+8+8 = 33 bytes, plus both strings without terminators: the
       third row gives 33+3+3 = 39 and the second 33+0+1 = 34. */
    CHECK(n->length == 1 + 4 + 8 + 4 + 8 + 8 + strlen(kWant[r].v) + strlen(kWant[r].tx));
    /* Only the last node may end the list. */
    CHECK((n->next == NULL) == (r == kRows - 1));
  }
  /* Catches a list shorter than kRows, which the loop above would simply leave early. */
  CHECK(r == kRows);
  if (g_failed != before) fprintf(stderr, "  the set %s differs\n", when);
}

/* Reads the columns of the handle's last query both ways; it must follow a query that returned the
   eight columns of t. */
static void check_fields(kova_ml_t* ml) {
  uint32_t count = 0;
  kova_ml_field_t** fields = k.fetch_ml_fields(ml, &count);
  CHECK(fields != NULL && count == kFields);
  for (uint32_t j = 0; fields && j < count; ++j) {
    CHECK(strcmp(fields[j]->name, kNames[j]) == 0 && fields[j]->index == j &&
          fields[j]->data_type == kTypes[j]);
  }
  CHECK(fields && fields[kFields] == NULL);
  k.free_ml_fields(fields);
  /* Only the first name and the terminator are compared for the v3 listing. */
  kova_v3_field_t** v3 = k.fetch_fields(ml);
  CHECK(v3 != NULL && strcmp(v3[0]->name, "b") == 0 && v3[kFields] == NULL);
  k.free_fields(v3);
}

/* The steps depend on one another: create, insert, then select, and the set is taken only after
   the select. */
static void check_queries(kova_ml_t* ml) {
  CHECK(ml->version == KOVA_ML_VERSION && ml->inner != NULL);
  CHECK(strcmp(ml->build_time, "2021-05-19 07:27:56") == 0);
  CHECK(run(ml,
            "create table t(b bool, i int, big bigint, f float, d double, ts timestamp,"
            " v varchar(16), tx text)") == 0);
  CHECK(k.affected_rows(ml) == 0);
  /* A statement that returns no columns yields no set. */
  CHECK(k.store_result_v2(ml) == NULL); /* no result, no set */
  CHECK(run(ml,
            "insert into t values(1, -2147483648, -9223372036854775808, 1.5,"
            " 1.7976931348623157e308, -1, 'h\xc3\xa9llo', 'some longer text'),"
            " (0, 2147483647, 9223372036854775807, -0.125, -4.9e-324, 253402300799999,"
            " '', 'x'), (1, 7, 8, 0.25, 0.1, 1600000000123, 'abc', '1/3')") == 0);
  /* order by rowid returns the rows in insert order, the order kWant and check_set expect. */
  CHECK(run(ml, "select * from t order by rowid") == 0);
  CHECK(strcmp(k.db_current(ml), "main") == 0);
  /* After a select, affected_rows counts the rows returned: 3 here. */
  CHECK(k.affected_rows(ml) == kRows);
  check_fields(ml);
  /* The handle's own members reach the same operations. */
  MELO_RES_SET* res = ml->store_result_v2(ml);
  CHECK(res != NULL);
  if (!res) return;
  check_set(res, "just made");
  /* A new one-row query on the same handle, with columns named like two of t's; the set taken
     before must stay exactly as it was. */
  CHECK(run(ml, "select 'overwritten' as v, 2.5 as d") == 0);
  CHECK(k.affected_rows(ml) == 1);
  check_set(res, "after the next query");
  CHECK(k.free_result(ml, res) == 0);

  /* No row has i = 5; the values are INT32_MIN, INT32_MAX and 7. */
  CHECK(run(ml, "select v from t where i = 5") == 0);
  CHECK(k.affected_rows(ml) == 0);
  /* Columns but no rows still yields no set. */
  CHECK(k.store_result_v2(ml) == NULL); /* fields but no rows */
  /* A null set with a live handle is refused, while check_null_handles expects 0 when both are
     null. */
  CHECK(k.free_result(ml, NULL) == KOVA_EINVAL);
}

/* A set outlives the handle that made it and is freed without one. */
static void check_set_outlives_handle(void) {
  /* connect takes no handle, so this new handle uses the login made in main; it must run after
     check_queries, which created t. */
  kova_ml_t* ml = k.new_();
  CHECK(ml != NULL);
  if (!ml) return;
  CHECK(run(ml, "select * from t order by rowid") == 0);
  MELO_RES_SET* res = k.store_result_v2(ml);
  CHECK(res != NULL);
  /* The handle ends before the set is read, so the set cannot depend on it. */
  k.kill_me(ml);
  if (!res) return;
  check_set(res, "after its handle's end");
  CHECK(k.free_result(NULL, res) == 0);
}

/* Runs before any server exists; the calls without a return value pass only by not crashing. */
static void check_null_handles(void) {
  CHECK(k.query(NULL, "select 1", 8, NULL, NULL) == KOVA_EINVAL);
  CHECK(k.affected_rows(NULL) == 0);
  CHECK(k.store_result_v2(NULL) == NULL);
  CHECK(k.free_result(NULL, NULL) == 0);
  CHECK(strcmp(k.user_name(NULL), "") == 0);
  uint32_t count = 3;
  /* count starts at 3 so the check shows it is reset to 0. */
  CHECK(k.fetch_ml_fields(NULL, &count) == NULL && count == 0);
  k.free_ml_fields(NULL);
  k.free_fields(NULL);
  k.kill_me(NULL);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s path/to/libkova.so path/to/kova-server\n", argv[0]);
    return 2;
  }
  void* lib = open_library(argv[1]);
  if (!lib) return 1;
  if (!resolve(lib)) return 1;
  check_null_handles();

  /* Port 0 lets the server choose; start_server reports the chosen port in port. */
  char* server_argv[] = {argv[2], "--listen", "127.0.0.1:0", NULL};
  int port = 0;
  const pid_t pid = start_server(server_argv, &port);
  CHECK(pid > 0);
  kova_ml_t* ml = k.new_();
  CHECK(ml != NULL);
  if (pid > 0 && ml) {
    char conn[128];
    snprintf(conn, sizeof conn, "user=c_host;passwd=not-logged;server=tcp://127.0.0.1:%d", port);
    /* The login holds for ml and for every handle made later in this process until disconnect. */
    CHECK(k.connect(conn) == 0);
    CHECK(k.is_logined() == 1);
    CHECK(strcmp(k.user_name(ml), "c_host") == 0);
    check_queries(ml);
    check_set_outlives_handle();
    CHECK(k.disconnect() == 0);
  }
  /* Also reached when ml is null, which check_null_handles shows kill_me accepts. */
  k.kill_me(ml);
  stop_server(pid);

  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
