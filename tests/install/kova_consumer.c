/* A program from outside the kova tree, as a user writes one: it links
 * libkova.so directly (no dlopen) and knows only the installed headers.
 * scripts/install-check builds it three ways (the CMake package, pkg-config,
 * and add_subdirectory of the source tree), each passing the version its
 * build system found as KOVA_EXPECTED_VERSION, and runs it against
 * kova-server:
 *
 *   kova_consumer HOST:PORT
 *
 * It checks kova_version(), runs one query and reads its one value, prints
 * "kova VERSION: answer 42" and exits 0; on any failure it names what failed
 * on standard error and exits 1. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kova/kova.h"
#include "kova/kova_table.h"

#ifndef KOVA_EXPECTED_VERSION
#error "build with -DKOVA_EXPECTED_VERSION=\"X.Y.Z\" (the version the package declares)"
#endif

static int fail(const char* what, int32_t err) {
  fprintf(stderr, "kova_consumer: %s failed (%d)\n", what, (int)err);
  return 1;
}

/* Runs the query and reads back its single int64 value. */
static int ask(kova_v3_t* h, int64_t* answer) {
  static const char kSql[] = "select 41 + 1 as answer";
  int32_t r = h->query(h, kSql, (int32_t)strlen(kSql), NULL, NULL);
  if (r != 0) return fail("query", r);
  kova_v3_reader* t = h->store_result(h);
  if (t == NULL) return fail("store_result", 0);
  if (t->field_count(t) != 1 || t->row_count(t) != 1) return fail("result shape", 0);
  r = t->cursor_next(t);
  if (r != 0) return fail("cursor_next", r);
  const int64_t* value = t->get_int64(t, 0);
  if (value == NULL) return fail("get_int64", 0);
  memcpy(answer, value, sizeof *answer); /* values in rows are not aligned */
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kova_consumer HOST:PORT\n");
    return 2;
  }
  const char* version = kova_version();
  if (version == NULL || strcmp(version, KOVA_EXPECTED_VERSION) != 0) {
    fprintf(stderr, "kova_consumer: kova_version() is \"%s\", the build found \"%s\"\n",
            version ? version : "(null)", KOVA_EXPECTED_VERSION);
    return 1;
  }

  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  if (h == NULL) return fail("kova_v3_new", 0);
  char conn[300];
  snprintf(conn, sizeof conn, "user=install_check;passwd=unused;server=%s", argv[1]);
  int32_t r = h->connect(conn);
  int64_t answer = 0;
  int status = r != 0 ? fail("connect", r) : ask(h, &answer);
  if (status == 0 && answer != 42) {
    fprintf(stderr, "kova_consumer: the answer is %lld, not 42\n", (long long)answer);
    status = 1;
  }
  h->kill_me(h);
  if (status == 0) printf("kova %s: answer %lld\n", version, (long long)answer);
  return status;
}
