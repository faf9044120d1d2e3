#include "gux/gux_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_file"

void path_normalise(char* path) {
  if (!path) return;
  for (; *path; ++path) {
    if (*path == '\\') *path = '/';
  }
}

bool is_dir(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dir(const char* path) {
  if (!path || !*path) {
    LOG_ERR("dir is empty");
    return false;
  }
  size_t len = strlen(path);
  if (len >= static_cast<size_t>(kPathMax)) {
    LOG_ERR("[len=%d]path too long", static_cast<int>(len));
    return false;
  }
  char buf[kPathMax];
  memcpy(buf, path, len + 1);
  path_normalise(buf);
  for (size_t i = 1; i < len; ++i) {
    if (buf[i] != '/') continue;
    buf[i] = '\0';
    mkdir(buf, 0755);  // "exists" and the like are judged by the final test
    buf[i] = '/';
  }
  mkdir(buf, 0755);
  return is_dir(buf);
}
