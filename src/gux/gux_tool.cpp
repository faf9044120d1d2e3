/*
 * Answers process facts for the host on POSIX: the executable's path from /proc/self/exe,
 * directories cut from it or from getcwd, the temporary directory, the user name, random UUIDs,
 * monotonic clocks, sleeping, shell commands and the processor count. The directory functions
 * share put_text, which copies a measured prefix into the caller's buffer, or blanks that buffer
 * and logs when the prefix does not fit. The temporary directory is found once, under
 * std::call_once, into a static buffer that every caller then reads. Most failures are logged and
 * return 0, false or -1, so the host keeps running.
 */
#include "gux/gux_tool.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_tool"

// Passed to posix_spawn so the shell inherits the host's environment.
extern char** environ;

namespace {

// Room for any path the platform hands out (executable, current directory).
constexpr int kSysPathMax = PATH_MAX;
// Holds the terminator too, so TMPDIR may have at most 255 characters; a longer one falls back to
// /tmp.
constexpr size_t kTempDirMax = 256;

// Written only inside find_temp_dir under g_temp_dir_once, and read-only after that.
char g_temp_dir[kTempDirMax];
std::once_flag g_temp_dir_once;

// Copies the first `n` bytes of `text` into out (len bytes); false, "" and a
// log line in the name of `func` when they do not fit.
bool put_text(const char* func, char* out, int len, const char* text, size_t n) {
  // The copy needs n + 1 bytes for the terminator: n = 4 fails with len 4 and fits with len 5.
  if (n >= static_cast<size_t>(len)) {
    LOG_ERR_AT(func, "[need_len=%d][dir_len=%d]buffer too small", static_cast<int>(n + 1), len);
    out[0] = '\0';
    return false;
  }
  memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// The current directory into buf (kSysPathMax bytes); its length or 0.
size_t read_cwd(char* buf) {
  if (!getcwd(buf, kSysPathMax) || buf[0] == '\0') {
    LOG_ERR_AT("get_cur_dir", "GetCurrentDirectory failed");
    return 0;
  }
  return strlen(buf);
}

// An empty TMPDIR also falls back to /tmp. Trailing slashes are trimmed but the root keeps its
// own: "/tmp//" becomes "/tmp", and "/" stays "/".
void find_temp_dir() {
  const char* env = getenv("TMPDIR");
  const char* dir = "/tmp";
  if (env && *env) {
    if (strlen(env) < kTempDirMax) {
      dir = env;
    } else {
      LOG_ERR_AT("get_temp_dir", "[len=%d]TMPDIR too long", static_cast<int>(strlen(env)));
    }
  }
  size_t n = strlen(dir);
  memcpy(g_temp_dir, dir, n + 1);
  while (n > 1 && g_temp_dir[n - 1] == '/') g_temp_dir[--n] = '\0';
}

}  // namespace

int get_exe_path(char* out, int size) {
  if (!out || size <= 0) {
    // The host is never ended over a bad argument: log and fail.
    LOG_ERR("path && path_len");
    return 0;
  }
  // readlink adds no terminator. n == size may mean the path was cut short, so that result is
  // refused as well.
  ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(size));
  if (n <= 0 || n >= size) {
    LOG_ERR("GetModuleFileNameA failed, %d", n < 0 ? errno : 0);
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

int get_exe_dir(char* out, int len, bool keep_separator) {
  if (!out || len <= 1) return 0;
  out[0] = '\0';
  char exe[kSysPathMax];
  int n = get_exe_path(exe, sizeof exe);
  if (n <= 0) {
    LOG_ERR("gr_get_exe_path failed");
    return 0;
  }
  const char* slash = strrchr(exe, '/');
  if (!slash) {
    LOG_ERR("%s not found in %s", "/", exe);
    return 0;
  }
  // For "/opt/app/bin/host" the last slash is at 12, giving "/opt/app/bin", or 13 bytes
  // "/opt/app/bin/" with keep_separator. For "/host" the length 0 becomes 1, giving "/".
  size_t dir_len = static_cast<size_t>(slash - exe);
  // The root keeps its only separator.
  if (keep_separator || dir_len == 0) ++dir_len;
  return put_text(__func__, out, len, exe, dir_len) ? static_cast<int>(dir_len) : 0;
}

int get_cur_dir(char* out, int len, bool keep_separator) {
  if (!out || len <= 0) {
    LOG_ERR("invalid dir or dir_len");
    return 0;
  }
  out[0] = '\0';
  // read_cwd fills at most kSysPathMax bytes, so the extra byte leaves room for the '/' appended
  // below.
  char cwd[kSysPathMax + 1];
  size_t n = read_cwd(cwd);
  if (n == 0) return 0;
  if (keep_separator) {
    if (cwd[n - 1] != '/') {
      cwd[n++] = '/';
      cwd[n] = '\0';
    }
  } else if (n > 1 && cwd[n - 1] == '/') {
    cwd[--n] = '\0';
  }
  return put_text(__func__, out, len, cwd, n) ? static_cast<int>(n) : 0;
}

int get_cur_dir_parent(char* out, int len, bool keep_separator) {
  if (!out || len <= 0) {
    LOG_ERR("invalid dir or dir_len");
    return 0;
  }
  out[0] = '\0';
  char cwd[kSysPathMax];
  size_t n = read_cwd(cwd);
  if (n == 0) return 0;
  while (n > 1 && cwd[n - 1] == '/') cwd[--n] = '\0';
  const char* slash = strrchr(cwd, '/');
  if (!slash || n == 1) return 0;  // no separator, or the root: no parent
  size_t parent_len = static_cast<size_t>(slash - cwd);
  if (keep_separator || parent_len == 0) ++parent_len;
  return put_text(__func__, out, len, cwd, parent_len) ? static_cast<int>(parent_len) : 0;
}

const char* get_temp_dir() {
  std::call_once(g_temp_dir_once, find_temp_dir);
  return g_temp_dir;
}

bool get_user_name(char* out, int* len) {
  if (!out || !len || *len <= 1) {
    LOG_ERR("invalid user_name or user_name_len");
    if (len) *len = 0;
    return false;
  }
  const char* name = nullptr;
  struct passwd pw;
  struct passwd* found = nullptr;
  // When this buffer is too small or the user has no entry, $USER is used instead.
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    name = found->pw_name;
  } else {
    name = getenv("USER");
  }
  size_t n = name ? strlen(name) : 0;
  if (n == 0 || n >= static_cast<size_t>(*len)) {
    LOG_ERR("GetUserNameA failed");
    out[0] = '\0';
    *len = 0;
    return false;
  }
  // *len returns the characters plus the terminator, as "root" gives 5.
  memcpy(out, name, n + 1);
  *len = static_cast<int>(n + 1);
  return true;
}

bool uuid_create(uint8_t out[16]) {
  if (!out) {
    LOG_ERR("UuidCreate failed %d", KOVA_EFAULT);
    return false;
  }
  size_t got = 0;
  // getrandom may return fewer bytes than asked, or fail with EINTR, so the loop runs until all 16
  // are filled.
  while (got < 16) {
    ssize_t n = getrandom(out + got, 16 - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERR("UuidCreate failed %d", errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);  // version 4: random
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);  // variant: RFC 4122
  return true;
}

bool is_gui_process() { return false; }

uint32_t tick_count_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The product is taken in 64 bits, and the cast keeps its low 32 bits.
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t perf_count_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void sleep_ms(uint32_t ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000u);
  left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  // nanosleep writes the time still left back into `left`, so a retry after a signal sleeps only
  // the remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int shell_exec(const char* command) {
  if (!command || !*command) {
    LOG_ERR("empty command");
    return -1;
  }
  // Writable arrays, because posix_spawn takes argv as char* rather than const char*.
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
  pid_t pid = 0;
  int r = posix_spawn(&pid, sh, nullptr, nullptr, argv, environ);
  if (r != 0) {
    LOG_ERR("[r=%d][cmd=%s]posix_spawn failed", r, command);
    return -1;
  }
  int status = 0;
  // Retried on EINTR so that a signal does not lose the child's status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      LOG_ERR("[errno=%d][cmd=%s]waitpid failed", errno, command);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool is_mobile_number(const char* text, int len) {
  // len is checked before any character is read, so text needs only len readable bytes.
  if (!text || len != 11 || text[0] != '1' || text[1] < '3' || text[1] > '9') return false;
  for (int i = 2; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int cpu_count() {
  // Runs once, with a thread-safe static initialiser. A sysconf error (-1) or a result of 0 counts
  // as 1.
  static const int count = [] {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
  }();
  return count;
}
