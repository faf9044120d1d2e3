#include "gux/gux_tool.h"

#include <errno.h>
#include <unistd.h>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_tool"

int get_exe_path(char* out, int size) {
  if (!out || size <= 0) {
    LOG_ERR("path && path_len");
    return 0;
  }
  ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(size));
  if (n <= 0 || n >= size) {
    LOG_ERR("GetModuleFileNameA failed, %d", errno);
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return static_cast<int>(n);
}
