/* The public header compiled as C. Loads libkova.so with dlopen and drives
 * it knowing only the documented record layouts, as a host program would. */
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "c_host.h"
#include "kova/kova.h"
#include "kova/kova_table.h"

/* A local table with a field of every storable type, filled with thousands
 * of rows (nulls and not-null defaults included) and read back exactly. */
static void check_local_table(kova_v3_t* h) {
  enum { kRows = 5000 };
  kova_v3_reader* t = h->table_new("local");
  CHECK(t != NULL);
  if (!t) return;
  int32_t idx = -1;
  CHECK(t->field_add(t, "ts", KOVA_DT_DATETIME, 0, 0, &idx) == 0 && idx == 0);
  CHECK(t->field_add(t, "ok", KOVA_DT_BOOL, 0, 1, &idx) == 0);
  CHECK(t->field_add(t, "n", KOVA_DT_INT, 0, 0, &idx) == 0); /* not null: defaults to 0 */
  CHECK(t->field_add(t, "big", KOVA_DT_INT64, 0, 1, &idx) == 0);
  CHECK(t->field_add(t, "f", KOVA_DT_FLOAT, 0, 1, &idx) == 0);
  CHECK(t->field_add(t, "d", KOVA_DT_DOUBLE, 0, 1, &idx) == 0);
  CHECK(t->field_add(t, "s", KOVA_DT_STRING, 16, 1, &idx) == 0);
  CHECK(t->field_add(t, "p", KOVA_DT_POINTER, 0, 1, &idx) == 0 && idx == 7);
  CHECK(t->field_count(t) == 8);
  const kova_v3_field_t* f = t->field_get(t, 6);
  CHECK(f && strcmp(f->name, "s") == 0 && (f->flags & KOVA_FIELD_TYPE_MASK) == KOVA_DT_STRING &&
        f->length == 16 && f->index == 6);
  const datatype_info_t* info = t->datatype_info(KOVA_DT_DOUBLE);
  CHECK(info && info->storage_bytes == 8 && strcmp(info->names[0], "double") == 0);
  CHECK(t->datatype_by_name("BIGINT") == t->datatype_info(KOVA_DT_INT64));

  static int anchor;
  int failures = 0;
  for (int i = 0; i < kRows; ++i) {
    char text[17];
    int len = snprintf(text, sizeof text, "row-%d", i);
    failures += t->row_add(t) != 0;
    failures += t->set_datetime_ms(t, 0, 1600000000000LL + i) != 0;
    if (i % 2) failures += t->set_bool(t, 1, i % 4 == 1) != 0;
    if (i % 5) failures += t->set_int(t, 2, -i) != 0;
    failures += t->set_int64(t, 3, (int64_t)i << 33) != 0;
    failures += t->set_float(t, 4, (float)i / 4) != 0;
    failures += t->set_double(t, 5, i * 1.25) != 0;
    failures += t->set_string(t, 6, text, len) != 0;
    failures += t->set_pointer(t, 7, &anchor) != 0;
    failures += t->row_add_commit(t) != 0;
  }
  CHECK(failures == 0);
  CHECK(t->row_count(t) == kRows);

  int i = 0, mismatches = 0;
  while (t->cursor_next(t) == 0) {
    char text[17];
    snprintf(text, sizeof text, "row-%d", i);
    int32_t len = 0;
    const char* s = t->get_string(t, 6, &len);
    mismatches += *t->get_datetime_ms(t, 0) != 1600000000000LL + i;
    mismatches += (i % 2) ? (*t->get_bool(t, 1) != (i % 4 == 1)) : (t->is_null(t, 1) != 1);
    mismatches += *t->get_int(t, 2) != ((i % 5) ? -i : 0);
    mismatches += *t->get_int64(t, 3) != ((int64_t)i << 33);
    mismatches += *t->get_float(t, 4) != (float)i / 4;
    mismatches += *t->get_double(t, 5) != i * 1.25;
    mismatches += !s || len != (int32_t)strlen(text) || memcmp(s, text, (size_t)len) != 0;
    mismatches += t->get_pointer(t, 7) != &anchor;
    ++i;
  }
  CHECK(i == kRows);
  CHECK(mismatches == 0);
  CHECK(t->cursor_next(t) == KOVA_ENODATA);
  CHECK(t->cursor_set(t, kRows) == KOVA_ENODATA);
  CHECK(t->cursor_set(t, 3) == 0 && *t->get_int(t, 2) == -3);
  int32_t len = -1;
  CHECK(strcmp(t->get_str_aligned(t, 2, &len), "-3         ") == 0 && len == 11);
  CHECK(strcmp(t->get_field_aligned(t, 1, &len), "ok ") == 0 && len == 3);
  CHECK(strcmp(t->get_str_aligned(t, 1, &len), "F  ") == 0);
  CHECK(t->cursor_set(t, 1) == 0 && strcmp(t->get_str_aligned(t, 1, &len), "T  ") == 0);
  CHECK(t->cursor_set(t, 0) == 0 && strcmp(t->get_str_aligned(t, 1, &len), "Nil") == 0);

  /* Refusals keep the table as it was. */
  CHECK(t->set_int(t, 3, 1) == KOVA_EINVAL); /* no row being added */
  CHECK(t->field_add(t, "late", KOVA_DT_INT, 0, 1, &idx) == KOVA_EINVAL && idx == -1);
  CHECK(t->row_count(t) == kRows);

  /* Null handles are refused with the documented values. */
  CHECK(t->field_count(NULL) == 0);
  CHECK(t->is_null(NULL, 0) == 1);
  CHECK(t->get_int(NULL, 0) == NULL);
  CHECK(t->row_add(NULL) == KOVA_EINVAL);
  CHECK(t->open(NULL, "x") == KOVA_ENOSYS);
  CHECK(t->open(t, "x") == KOVA_ENOSYS);
  len = 5;
  CHECK(strcmp(t->get_str_aligned(NULL, 0, &len), "") == 0 && len == 0);
  t->kill_me(t);
}

typedef int32_t (*table_query_fn)(kova_v3_reader*, const char*, int32_t);

/* Without libpq loaded the library works unchanged: a pg table is made but
 * cannot connect (14), and pg_init refuses a library that is not there. The
 * MySQL and ODBC placeholders answer 40 to open and to statements. */
static void check_other_tables(kova_v3_t* h, table_query_fn table_query) {
  kova_v3_reader* pg = h->table_new("postgres");
  CHECK(pg != NULL);
  if (pg) {
    CHECK(pg->open(pg, "host=127.0.0.1") == KOVA_EFAULT);
    int32_t version = -1;
    CHECK(h->pg_init("/no/such/dir/libpq.so.5", &version) == KOVA_EINVAL && version == 0);
    CHECK(pg->open(pg, "host=127.0.0.1") == KOVA_EFAULT);
    CHECK(pg->query && pg->query(pg, "select 1", 0) == KOVA_EINVAL); /* not connected */
    CHECK(pg->field_count(pg) == 0 && pg->cursor_next(pg) == KOVA_ENODATA);
    pg->kill_me(pg);
  }
  const char* const kinds[] = {"mysql", "odbc"};
  for (int i = 0; i < 2; ++i) {
    kova_v3_reader* t = h->table_new(kinds[i]);
    CHECK(t != NULL);
    if (!t) continue;
    CHECK(t->open(t, "anything") == KOVA_ENOSYS);
    CHECK(t->query && t->query(t, "select 1", 0) == KOVA_ENOSYS);
    CHECK(table_query(t, "select 1", 0) == KOVA_ENOSYS);
    int32_t len = -1;
    CHECK(t->field_count(t) == 0 && t->get_string(t, 0, &len) == NULL && len == 0);
    t->kill_me(t);
  }
  kova_v3_reader* local = h->table_new("local");
  CHECK(local && local->query && local->query(local, "select 1", 0) == KOVA_ENOSYS);
  if (local) local->kill_me(local);
}

/* Starts kova-server listening on `listen`; returns its pid (0 on failure)
 * and the port in *port. */
static pid_t start_server_on(const char* server, const char* listen, int* port) {
  char* argv[] = {(char*)server, "--listen", (char*)listen, NULL};
  return start_server(argv, port);
}

typedef const char* (*error_text_fn)(kova_v3_t*);

/* A session against the development server: connect, echo, the server
 * restarts between two calls (one automatic re-login and resend), the
 * reason of a call that finds no server, self tests. */
static void check_session(kova_v3_t* h, const char* server, error_text_fn error_text) {
  int port = 0;
  pid_t pid = start_server_on(server, "127.0.0.1:0", &port);
  CHECK(pid > 0);
  if (pid <= 0) return;
  char text[128];
  snprintf(text, sizeof text, "user=c_host;passwd=not-logged;server=tcp://127.0.0.1:%d", port);
  CHECK(h->connect(text) == 0);
  CHECK(h->is_logined() == 1);
  CHECK(strcmp(h->user_name(h), "c_host") == 0);
  CHECK(h->call_test(h, 64, 1024) == 0);
  CHECK(h->call_test(h, 26, 1 << 20) == 0);

  stop_server(pid);
  char listen[32];
  snprintf(listen, sizeof listen, "127.0.0.1:%d", port);
  int again = 0;
  pid = start_server_on(server, listen, &again);
  CHECK(pid > 0 && again == port);
  CHECK(h->call_test(h, 64, 64) == 0); /* reconnects behind the caller's back */
  CHECK(h->is_logined() == 1);
  CHECK(strcmp(error_text(h), "") == 0);
  stop_server(pid);
  CHECK(h->call_test(h, 64, 64) == KOVA_ENETRESET);
  char refused[64];
  snprintf(refused, sizeof refused, "connection to 127.0.0.1:%d refused", port);
  CHECK(strcmp(error_text(h), refused) == 0);
  CHECK(strcmp(error_text(NULL), "") == 0);

  CHECK(h->disconnect() == 0);
  CHECK(h->is_logined() == 0);
  CHECK(h->test(h, 0, 0) == 0); /* the built-in self tests, no server needed */
}

/* The record is laid out as 21 pointer-sized fields. */
typedef char layout_check[(sizeof(kova_v3_t) == 21 * sizeof(void*) &&
                           offsetof(kova_v3_t, call_test) == 20 * sizeof(void*))
                              ? 1
                              : -1];

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s path/to/libkova.so path/to/kova-server\n", argv[0]);
    return 2;
  }
  void* lib = open_library(argv[1]);
  if (!lib) return 1;
  typedef kova_v3_t* (*new_fn)(uint64_t);
  new_fn make = (new_fn)dlsym(lib, "kova_v3_new");
  new_fn tls = (new_fn)dlsym(lib, "kova_v3_tls");
  CHECK(make != NULL);
  CHECK(tls != NULL);
  CHECK(dlsym(lib, "log_write") == NULL); /* internals stay hidden */
  typedef const char* (*version_fn)(void);
  version_fn version = (version_fn)dlsym(lib, "kova_version");
  CHECK(version != NULL && strcmp(version(), KOVA_EXPECTED_VERSION) == 0);
  error_text_fn error_text = (error_text_fn)dlsym(lib, "kova_v3_error_text");
  CHECK(error_text != NULL);
  table_query_fn table_query = (table_query_fn)dlsym(lib, "kova_v3_table_query");
  CHECK(table_query != NULL);
  if (!make || !tls || !error_text || !table_query) return 1;

  CHECK(make(KOVA_V3_VERSION + 1) == NULL);
  kova_v3_t* h = make(KOVA_V3_VERSION);
  CHECK(h != NULL);
  if (h) {
    const uint64_t* fields = (const uint64_t*)h;
    CHECK(fields[0] == 202110031650ULL);
    CHECK(strcmp(h->build_time, "2021-05-19 07:27:56") == 0);
    CHECK(h->cli != NULL);
    CHECK(strcmp(h->charset_get(), "iso-8859-1") == 0);
    CHECK(h->charset_set("utf-8") == 0);
    CHECK(strcmp(h->charset_get(), "utf-8") == 0);
    CHECK(h->charset_set("no-such-set") == KOVA_EINVAL);
    CHECK(h->table_new("sqlite") == NULL);
    CHECK(strcmp(h->user_name(h), "") == 0);
    check_local_table(h);
    check_other_tables(h, table_query);
    check_session(h, argv[2], error_text);
    h->kill_me(h);
  }
  kova_v3_t* t = tls(KOVA_V3_VERSION);
  CHECK(t != NULL);
  CHECK(tls(0) == t);
  if (t) t->kill_me(t); /* a per-thread handle stays alive */
  CHECK(t && t->version == KOVA_V3_VERSION);

  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
