/*
 * Loads shared libraries through dlopen, either at a given path or at a file name built from a
 * short name, then looks up symbols and closes handles. dll_open_name rewrites only the last path
 * component: it drops everything from the last comma onward, adds ".so" unless one is already
 * there, and appends "." plus the text after the comma. It then hands the result to
 * dll_open_inner, which does the loading and logging for both entry points.
 */
#include "gux/gux_dll.h"

#include <dlfcn.h>

#include <cstring>

#include "gux/gux_file.h"
#include "gux_stdinc.h"

#define KOVA_LOG_SRC "gux_dll"
#include "gux/gux_log.h"

namespace {

// True when the first len bytes of text end with tail; a tail longer than len never matches, so
// the subtraction cannot reach before text.
bool ends_with(const char* text, size_t len, const char* tail) {
  const size_t n = strlen(tail);
  return len >= n && memcmp(text + len - n, tail, n) == 0;
}

// Appends `len` bytes of `text` at out[*at]; false (nothing written) when the
// result and its terminator would not fit in kPathMax bytes.
bool append(char* out, size_t* at, const char* text, size_t len) {
  // The >= keeps a byte for the terminator: at 10 plus len 5 needs 16 bytes, so it fits only when
  // 15 < kPathMax.
  if (*at + len >= static_cast<size_t>(kPathMax)) return false;
  memcpy(out + *at, text, len);
  *at += len;
  out[*at] = '\0';
  return true;
}

// Composes the shared-object name of `name` into out (kPathMax bytes).
bool compose_name(const char* name, char* out) {
  const size_t len = strlen(name);
  const char* slash = strrchr(name, '/');
  const size_t dir_len = slash ? static_cast<size_t>(slash - name) + 1 : 0;
  const char* file = name + dir_len;
  const size_t file_len = len - dir_len;
  // Only the file part is searched, so a comma in a directory name is copied unchanged.
  const char* comma = static_cast<const char*>(memrchr(file, ',', file_len));
  const size_t base_len = comma ? static_cast<size_t>(comma - file) : file_len;

  size_t at = 0;
  out[0] = '\0';
  if (!append(out, &at, name, dir_len) || !append(out, &at, file, base_len)) return false;
  // The search starts past dir_len, so a ".so." in a directory name does not count;
  // "libpq.so.5.15" already holds ".so." and gets nothing added.
  const bool has_so = ends_with(out, at, ".so") || strstr(out + dir_len, ".so.") != nullptr;
  if (!has_so && !append(out, &at, ".so", 3)) return false;
  if (comma) {
    // For "libpq,5": file_len 7, base_len 5, so suffix_len 1, giving "libpq.so" and then ".5".
    const size_t suffix_len = file_len - base_len - 1;
    if (!append(out, &at, ".", 1) || !append(out, &at, comma + 1, suffix_len)) return false;
  }
  return true;
}

}  // namespace

void* dll_open_inner(const char* path) {
  if (path == nullptr || *path == '\0') {
    LOG_ERR("path && * path");
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than at
  // first use.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // The file size (-1 when it cannot be opened) shows in the log whether a file exists at the
    // path at all.
    LOG_ERR("[path=%s][file_size=%lld][error=%s]dlopen failed", path,
            static_cast<long long>(get_file_size2(path)), why ? why : "");
  }
  return handle;
}

void* dll_open_path(const char* path) { return dll_open_inner(path); }

void* dll_open_name(const char* name) {
  // The name itself must stay below kPathMax; compose_name then refuses a result that grows to
  // kPathMax.
  if (name == nullptr || *name == '\0' || strnlen(name, kPathMax) >= static_cast<size_t>(kPathMax))
    return nullptr;
  char composed[kPathMax];
  if (!compose_name(name, composed)) return nullptr;
  return dll_open_inner(composed);
}

void* dll_symbol(void* handle, const char* symbol) {
  if (handle == nullptr || symbol == nullptr || *symbol == '\0') return nullptr;
  return dlsym(handle, symbol);
}

int dll_close(void* handle) {
  // A null handle returns 0 without a log line.
  if (handle == nullptr) return 0;
  if (dlclose(handle) != 0) {
    const char* why = dlerror();
    LOG_ERR("[error=%s]dlclose failed", why ? why : "");
    return 0;
  }
  return 1;
}
