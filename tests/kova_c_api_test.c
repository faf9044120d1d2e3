/* The public header compiled as C. Loads libkova.so with dlopen and drives
 * it knowing only the documented record layouts, as a host program would. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kova/kova.h"

static int g_passed, g_failed;

#define CHECK(cond)                                          \
  do {                                                       \
    if (cond) {                                              \
      ++g_passed;                                            \
    } else {                                                 \
      ++g_failed;                                            \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
    }                                                        \
  } while (0)

/* The record is laid out as 21 pointer-sized fields. */
typedef char layout_check[(sizeof(kova_v3_t) == 21 * sizeof(void*) &&
                           offsetof(kova_v3_t, call_test) == 20 * sizeof(void*))
                              ? 1
                              : -1];

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/libkova.so\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  typedef kova_v3_t* (*new_fn)(uint64_t);
  new_fn make = (new_fn)dlsym(lib, "kova_v3_new");
  new_fn tls = (new_fn)dlsym(lib, "kova_v3_tls");
  CHECK(make != NULL);
  CHECK(tls != NULL);
  CHECK(dlsym(lib, "log_write") == NULL); /* internals stay hidden */
  if (!make || !tls) return 1;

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
