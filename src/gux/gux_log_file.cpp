#include "gux/gux_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "gux/gux_datetime.h"
#include "gux/gux_file.h"
#include "gux/gux_tool.h"
#include "kova_compress.h"

#define KOVA_LOG_SRC "gux_log"

namespace {

// Opens `path` with `flags`, never through a symbolic link and never to be
// inherited by a child program; when it fails for a missing folder, creates
// the day folder (the first `dir_len` bytes of the path) and tries again.
// Returns the descriptor, or -1 with errno set.
int open_fd_in_day_dir(const char* path, size_t dir_len, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path, flags, mode);
  if (fd >= 0 || errno != ENOENT || dir_len >= kPathMax) return fd;
  char dir[kPathMax];
  memcpy(dir, path, dir_len);
  dir[dir_len] = '\0';
  make_dir(dir);
  return open(path, flags, mode);
}

// Appends `text` to `buf` (holding `*len` bytes, capacity `cap` with the
// terminator); false when it does not fit.
bool append(char* buf, size_t* len, size_t cap, const char* text) {
  size_t n = strlen(text);
  if (*len + n + 1 > cap) return false;
  memcpy(buf + *len, text, n + 1);
  *len += n;
  return true;
}

// The executable's path into exe (256 bytes) and its last '/' into *slash.
// Returns 1, 0 when the path is unknown, or -14 for a path without a '/'
// (reported on standard error under `what`, as the logger has no file yet).
int exe_path_parts(char* exe, const char* what, const char** slash) {
  if (get_exe_path(exe, 256) <= 0) return 0;
  *slash = strrchr(exe, '/');
  if (!*slash) {
    fprintf(stderr, "[log][%s=%s] %s not found\n", what, exe, "/");
    return -KOVA_EFAULT;
  }
  return 1;
}

// Points *dir at "log" beside the executable (kept in def_dir, of kPathMax
// bytes), or at "./log" when the executable's path is unknown. Returns 0 or a
// negated error, reported on standard error as the logger has no file yet.
int default_log_dir(char* def_dir, const char** dir) {
  char exe[256];
  const char* slash = nullptr;
  const int found = exe_path_parts(exe, "def_dir", &slash);
  if (found <= 0) {
    if (found == 0) *dir = "./log";
    return found;
  }
  size_t keep = static_cast<size_t>(slash - exe) + 1;
  if (keep + 3 >= kPathMax - 1) {
    fputs("[log]len too long\n", stderr);
    return -KOVA_EINVAL;
  }
  memcpy(def_dir, exe, keep);
  memcpy(def_dir + keep, "log", 4);
  *dir = def_dir;
  return 0;
}

// Starts *p with `dir` ('\\' turned into '/', a trailing '/' dropped) and
// "/YYYY/YYYYMMDD/". Returns 0 or -22 when the path would be too long.
int start_log_path(const char* dir, log_path_t* p) {
  if (strlen(dir) >= kPathMax - 1) {
    fputs("[log]len too long", stderr);
    return -KOVA_EINVAL;
  }
  size_t len = strlen(dir);
  memcpy(p->text, dir, len + 1);
  for (size_t i = 0; i < len; ++i) {
    if (p->text[i] == '\\') p->text[i] = '/';
  }
  if (len > 1 && p->text[len - 1] == '/') p->text[--len] = '\0';
  if (len + 15 >= kPathMax - 1) return -KOVA_EINVAL;
  p->year_offset = len + 1;
  p->date_offset = len + 6;
  append(p->text, &len, sizeof p->text, "/YYYY/YYYYMMDD/");
  p->len = len;
  return 0;
}

// Points *log_name at the executable's name without ".exe" (kept in
// exe_name, of 256 bytes), or at "" when the executable's path is unknown.
// path_len is the length of the path the name will be appended to. Returns 0
// or a negated error, reported on standard error.
int default_log_name(size_t path_len, char* exe_name, const char** log_name) {
  char exe[256];
  const char* slash = nullptr;
  const int found = exe_path_parts(exe, "def_name", &slash);
  if (found <= 0) {
    if (found == 0) *log_name = "";
    return found;
  }
  size_t n = strlen(slash + 1);
  if (n == 0 || n + path_len + 1 >= kPathMax - 1) {
    fputs("[log]len too long\n", stderr);
    return -KOVA_EINVAL;
  }
  memcpy(exe_name, slash + 1, n + 1);
  char* dot = strrchr(exe_name, '.');
  if (dot && strcasecmp(dot, ".exe") == 0) *dot = '\0';
  *log_name = exe_name;
  return 0;
}

// Completes *p with "<log_name>_" (nothing for an empty name), the date of
// `nowt` and ".txt", and puts the year and date into the directory part.
// Returns 0 or a negated error, reported on standard error.
int finish_log_path(const char* log_name, const log_time_t& nowt, log_path_t* p) {
  if (strchr(log_name, '/') || strchr(log_name, '\\')) {
    fprintf(stderr, "[log][log_name=%s] / and \\ is not allowed\n", log_name);
    return -KOVA_EINVAL;
  }
  if (*log_name) {
    if (p->len + strlen(log_name) + 1 >= kPathMax ||
        !append(p->text, &p->len, sizeof p->text, log_name) ||
        !append(p->text, &p->len, sizeof p->text, "_")) {
      fputs("[log]len too long\n", stderr);
      return -KOVA_EINVAL;
    }
  }
  p->filetime_offset = p->len;
  if (p->filetime_offset + 12 >= kPathMax) {
    fputs("[log]len too long\n", stderr);
    return -KOVA_EINVAL;
  }
  char filetime[9];
  if (!log_calc_filetime(nowt, filetime, sizeof filetime)) {
    fputs("[log]log_calc_filetime failed\n", stderr);
    return -KOVA_EFAULT;
  }
  memcpy(p->text + p->len, filetime, 8);
  p->len += 8;
  memcpy(p->text + p->len, ".txt", 5);
  p->len += 4;
  memcpy(p->text + p->year_offset, filetime, 4);
  memcpy(p->text + p->date_offset, filetime, 8);
  return 0;
}

// A dump file name is one plain path component.
bool is_plain_name(const char* name) {
  return name && *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/') &&
         !strchr(name, '\\') && strlen(name) < 256;
}

}  // namespace

int log_path_build(const char* dir, const char* log_name, const log_time_t& nowt, log_path_t* p) {
  char def_dir[kPathMax];
  int r = 0;
  if (!dir || !*dir) r = default_log_dir(def_dir, &dir);
  if (r == 0) r = start_log_path(dir, p);
  char exe_name[256];
  if (r == 0 && !log_name) r = default_log_name(p->len, exe_name, &log_name);
  if (r == 0) r = finish_log_path(log_name, nowt, p);
  return r;
}

FILE* log_file_open(const char* path, size_t dir_len) {
  const int fd = open_fd_in_day_dir(path, dir_len, O_WRONLY | O_APPEND | O_CREAT, 0640);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) {
      fprintf(stderr, "[log][path=%s]is a symbolic link: refused, not followed\n", path);
    } else {
      fprintf(stderr, "[log][path=%s][errno=%d]open failed\n", path, e);
    }
    return nullptr;
  }
  FILE* fp = fdopen(fd, "ab");
  if (!fp) {
    fprintf(stderr, "[log][path=%s][errno=%d]fdopen failed\n", path, errno);
    close(fd);
  }
  return fp;
}

bool log_dump_path(const char* name, char* out, size_t size) {
  if (!is_plain_name(name) || !out) return false;
  log_time_t t;
  char filetime[9];
  if (!get_current_time(&t.year, &t.month, &t.day, nullptr, nullptr, nullptr, nullptr))
    return false;
  if (!log_calc_filetime(t, filetime, sizeof filetime)) return false;
  log_t* log = log_get();
  lock_guard_t guard(log->lock);
  if (!log->is_open || log->off) return false;
  const size_t dir_len = log->path_date_offset + 9;  // through the '/' after the date folder
  const size_t name_len = strlen(name);
  if (dir_len + name_len >= std::min(size, sizeof log->path)) return false;
  memcpy(out, log->path, dir_len);
  // Today's folder, whatever the date of the last line written.
  memcpy(out + log->path_year_offset, filetime, 4);
  memcpy(out + log->path_date_offset, filetime, 8);
  memcpy(out + dir_len, name, name_len + 1);
  return true;
}

bool log_dump_write(const char* name, const void* data, size_t len) {
  if (!is_plain_name(name)) {
    LOG_ERR("[file=%s]not a plain file name: no dump written", name ? name : "");
    return false;
  }
  char path[kPathMax];
  if (!log_dump_path(name, path, sizeof path)) return false;  // no log file: no dumps either
  const size_t dir_len = static_cast<size_t>(strrchr(path, '/') - path);
  const int fd = open_fd_in_day_dir(path, dir_len, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      LOG_ERR("[file=%s]is a symbolic link: refused, not followed, nothing written", path);
    } else {
      LOG_ERR("[file=%s][errno=%d]open failed", path, errno);
    }
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = data ? std::min(len, kLogHexMaxBytes) : 0;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0 || left != 0) {
    LOG_ERR("[file=%s][left=%d]write failed", path, static_cast<int>(left));
    return false;
  }
  return true;
}
