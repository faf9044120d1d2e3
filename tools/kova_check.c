/* kova_check: loads libkova.so the way a host does and checks it through a
 * client handle: the version stamp and build text, a refused version, the
 * character-set slots, the per-thread handle and the self tests where the
 * library offers them. Prints one line per check and exits non-zero on any
 * failure. Usage: kova_check [path/to/libkova.so] */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "kova/kova.h"
#include "kova/kova_table.h"

static int g_failed;

/* Builds a small local table through the handle and prints it as aligned
 * text, the way a host shows a result. */
static int show_local_table(kova_v3_t* h) {
  static const struct {
    const char* city;
    int32_t population;
    double area;
    int32_t has_port;
  } kRows[] = {{"Lisbon", 545796, 100.05, 1}, {"Porto", 231800, 41.42, 1}, {"Evora", 53591, 1307.0, 0}};
  kova_v3_reader* t = h->table_new("local");
  if (!t) return 0;
  int ok = t->field_add(t, "city", KOVA_DT_STRING, 32, 0, NULL) == 0 &&
           t->field_add(t, "population", KOVA_DT_INT, 0, 1, NULL) == 0 &&
           t->field_add(t, "area_km2", KOVA_DT_DOUBLE, 0, 1, NULL) == 0 &&
           t->field_add(t, "port", KOVA_DT_BOOL, 0, 1, NULL) == 0;
  for (size_t i = 0; ok && i < sizeof kRows / sizeof kRows[0]; ++i) {
    ok = t->row_add(t) == 0 &&
         t->set_string(t, 0, kRows[i].city, (int32_t)strlen(kRows[i].city)) == 0 &&
         t->set_int(t, 1, kRows[i].population) == 0 && t->set_double(t, 2, kRows[i].area) == 0 &&
         t->set_bool(t, 3, kRows[i].has_port) == 0 && t->row_add_commit(t) == 0;
  }
  int32_t len = 0;
  if (ok) {
    for (int32_t f = 0; f < t->field_count(t); ++f) printf("%s ", t->get_field_aligned(t, f, &len));
    printf("\n");
    int rows = 0;
    while (t->cursor_next(t) == 0) {
      for (int32_t f = 0; f < t->field_count(t); ++f) printf("%s ", t->get_str_aligned(t, f, &len));
      printf("\n");
      ++rows;
    }
    ok = rows == 3 && t->cursor_next(t) == KOVA_ENODATA;
  }
  t->kill_me(t);
  return ok;
}

static void report(const char* what, int ok, const char* detail) {
  printf("%-40s %s%s%s\n", what, ok ? "ok" : "FAILED", detail ? "  " : "", detail ? detail : "");
  if (!ok) ++g_failed;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libkova.so";
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  kova_v3_t* (*make)(uint64_t) = (kova_v3_t * (*)(uint64_t)) dlsym(lib, "kova_v3_new");
  kova_v3_t* (*tls)(uint64_t) = (kova_v3_t * (*)(uint64_t)) dlsym(lib, "kova_v3_tls");
  report("exports kova_v3_new and kova_v3_tls", make && tls, NULL);
  if (!make || !tls) return 1;

  kova_v3_t* h = make(KOVA_V3_VERSION);
  report("kova_v3_new(202110031650)", h != NULL, NULL);
  if (!h) return 1;
  char detail[128];
  snprintf(detail, sizeof detail, "version %" PRIu64 ", built %s", h->version, h->build_time);
  report("handle fields 0 and 1", h->version == KOVA_V3_VERSION, detail);
  report("other versions refused", make(KOVA_V3_VERSION - 1) == NULL, NULL);

  snprintf(detail, sizeof detail, "default %s", h->charset_get());
  report("charset_get", strcmp(h->charset_get(), "iso-8859-1") == 0, detail);
  report("charset_set(\"utf8\")", h->charset_set("utf8") == 0 &&
                                      strcmp(h->charset_get(), "utf-8") == 0, NULL);
  report("charset_set of an unknown name refused", h->charset_set("klingon") == KOVA_EINVAL, NULL);
  h->charset_set("iso-8859-1");

  kova_v3_t* mine = tls(KOVA_V3_VERSION);
  report("kova_v3_tls gives one handle per thread", mine && tls(KOVA_V3_VERSION) == mine, NULL);

  report("local table: fields, rows, cursor, aligned text", show_local_table(h), NULL);

  int r = h->test(h, 0, 0);
  if (r == KOVA_ENOSYS) {
    report("self tests", 1, "not in this build yet (40)");
  } else {
    snprintf(detail, sizeof detail, "result %d", r);
    report("self tests", r == 0, detail);
  }
  h->kill_me(h);
  printf("%s\n", g_failed ? "kova_check: FAILED" : "kova_check: all checks passed");
  return g_failed ? 1 : 0;
}
