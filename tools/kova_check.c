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

static int g_failed;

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
