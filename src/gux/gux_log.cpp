#include "gux/gux_log.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include "gux/gux_datetime.h"
#include "gux/gux_file.h"
#include "gux/gux_tool.h"

namespace {

const char kLabels[7][2][8] = {
    {"all   |", "all  *|"}, {"debug |", "debug*|"}, {"info  |", "info *|"},
    {"warn  |", "warn *|"}, {"error |", "error*|"}, {"fatal |", "fatal*|"},
    {"?     |", "?     |"},
};
const char kLogTail[4] = {' ', ' ', '\r', '\n'};
const char kTrailerFmt[] = " | [pid=%d][tid=%d][err=%d][%s:%d:%s]";
const char kEchoCut[] = "| [pid=";

constexpr int kRawSize = 1000;  // message, padding, trailer and tail
constexpr int kTimeSize = 24;   // "YYYY-MM-DD hh:mm:ss.mmm" and a space
constexpr int kLabelLen = 7;
constexpr int kPadTo = 40;

// The working buffers of one line, between two guards that must survive the
// formatting untouched. time_buf directly precedes raw_buf so that the whole
// line is written as one chunk.
struct line_buf_t {
  char guard1[8];
  char time_buf[kTimeSize];
  char raw_buf[kRawSize];
  char guard2[8];
};
static_assert(offsetof(line_buf_t, raw_buf) == offsetof(line_buf_t, time_buf) + kTimeSize,
              "time_buf must directly precede raw_buf");

// errno as it stood when a log call began; restored on every return so that
// logging never disturbs the caller's error state.
class errno_keeper_t {
 public:
  errno_keeper_t() : m_saved(errno) {}
  ~errno_keeper_t() { errno = m_saved; }
  int saved() const { return m_saved; }

 private:
  int m_saved;
};

const char* base_name(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

bool now_fields(log_time_t* t) {
  return get_current_time(&t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second,
                          &t->ms);
}

// Formats the 23-character time stamp followed by a space (no terminator).
void format_stamp(const log_time_t& t, char out[kTimeSize]) {
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
           t.hour, t.minute, t.second, t.ms);
  memcpy(out, tmp, kTimeSize - 1);
  out[kTimeSize - 1] = ' ';
}

int clamp_level(int level) { return (level < 0 || level > 6) ? 4 : level; }

// Step shared by the write calls: true when the call must be dropped because
// nothing has been opened yet (the first such call redirects to stderr).
bool first_call_redirects(log_t* log) {
  lock_guard_t guard(log->lock);
  if (log->fp || log->is_open || log->to_stdout || log->to_stderr) return false;
  log->fp = stderr;
  return true;
}

// Copies the chunk to the echo streams, cut before the trailer.
void echo(log_t* log, const char* data, size_t len) {
  bool out = log->to_stdout, err = log->to_stderr;
  if (!out && !err) return;
  const char* cut = static_cast<const char*>(memmem(data, len, kEchoCut, sizeof kEchoCut - 1));
  size_t n = cut ? static_cast<size_t>(cut - data) : len;
  if (out) {
    fwrite(data, 1, n, stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
  if (err) {
    fwrite(data, 1, n, stderr);
    fputc('\n', stderr);
  }
}

int write_stream(FILE* fp, const char* data, size_t len, bool flush) {
  size_t w = fwrite(data, 1, len, fp);
  int r = 0;
  if (w != len) r = errno ? -errno : -KOVA_EIO;
  if (flush) fflush(fp);
  return r;
}

// Moves the open file to the date `filetime`; REQUIRES log->lock held.
void switch_day(log_t* log, const char* filetime) {
  memcpy(log->path + log->path_filetime_offset, filetime, 8);
  memcpy(log->path + log->path_year_offset, filetime, 4);
  memcpy(log->path + log->path_date_offset, filetime, 8);
  if (log->fp && log->fp != stderr && log->fp != stdout) fclose(log->fp);
  log->fp = fopen(log->path, "ab");
  if (!log->fp) {
    char dir[kPathMax];
    memcpy(dir, log->path, log->path_date_offset + 8);
    dir[log->path_date_offset + 8] = '\0';
    make_dir(dir);
    log->fp = fopen(log->path, "ab");
  }
}

}  // namespace

log_t* log_get() {
  // Never destroyed: threads still logging during exit() must find it intact.
  alignas(log_t) static unsigned char storage[sizeof(log_t)];
  static log_t* log = new (storage) log_t();
  return log;
}

bool log_calc_filetime(const log_time_t& t, char* buf, size_t size) {
  if (!buf || size <= 8) return false;
  int r = snprintf(buf, size, "%04d%02d%02d", t.year, t.month, t.day);
  return r == 8;
}

int log_file_write(log_t* log, const log_time_t& nowt, const char* data, size_t len,
                   bool flush) {
  int result = 0;
  {
    lock_guard_t guard(log->lock);
    FILE* fp = log->fp;
    if (fp == stderr || fp == stdout) {
      result = write_stream(fp, data, len, true);
    } else if (fp || log->is_open) {
      // fp is null here only after a failed daily switch: try it again.
      char filetime[9];
      if (!log_calc_filetime(nowt, filetime, sizeof filetime)) {
        fputs("[log]log_calc_filetime failed\n", stderr);
        result = -KOVA_EFAULT;
      } else if (log->path_filetime_offset >= log->path_len) {
        fprintf(stderr, "[log][path_len=%zu]invalid path_filetime_offset %zu\n", log->path_len,
                log->path_filetime_offset);
        result = -KOVA_EFAULT;
      } else {
        if (!fp || memcmp(log->path + log->path_filetime_offset, filetime, 8) != 0) {
          switch_day(log, filetime);
        }
        if (log->fp) {
          result = write_stream(log->fp, data, len, flush);
        } else {
          fprintf(stderr, "[log]fopen( %s ) failed. errno=%d\n", log->path, errno);
          result = -KOVA_EFAULT;
        }
      }
    }
  }
  echo(log, data, len);
  return result;
}

namespace {

// Writes the level label and the message into raw (kRawSize bytes, zeroed):
// cut to the buffer, one trailing LF or CR LF dropped, padded with spaces to
// kPadTo. Returns the length written.
int format_message(char* raw, int lv, int mk, const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int r = vsnprintf(raw + kLabelLen, kRawSize - kLabelLen, fmt ? fmt : "", copy);
  va_end(copy);
  raw[kRawSize - 1] = '\0';
  memcpy(raw, kLabels[lv][mk], kLabelLen);
  int n;
  if (r < 0) {
    n = kLabelLen + static_cast<int>(strlen(raw + kLabelLen));
  } else if (r >= kRawSize - kLabelLen) {
    n = kRawSize - 1;
  } else {
    n = r + kLabelLen;
  }
  if (n > 0 && raw[n - 1] == '\n') --n;
  if (n > 0 && raw[n - 1] == '\r') --n;
  if (n < kPadTo) {
    memset(raw + n, ' ', kPadTo - n);
    n = kPadTo;
  }
  raw[n] = '\0';
  return n;
}

// Appends the trailer "[pid=..][tid=..][err=..][file:line:func]" (when
// there is room and a file) and the line end to the n bytes of raw. Returns
// the new length; raw stays terminated.
int append_trailer(char* raw, int n, int err, const char* file, int line, const char* func) {
  if (kRawSize - n > 17 && file) {
    int room = kRawSize - n;
    int t = snprintf(raw + n, room, kTrailerFmt, static_cast<int>(getpid()),
                     static_cast<int>(gettid()), err, base_name(file), line, func ? func : "");
    if (t < 0) {
      t = static_cast<int>(strlen(raw + n));
    } else if (t >= room) {
      raw[kRawSize - 1] = '\0';
      t = room - 1;
    }
    n += t;
  }
  if (kRawSize - n >= 5) {
    memcpy(raw + n, kLogTail, 4);
    n += 4;
  } else {
    memcpy(raw + kRawSize - 5, kLogTail, 4);
    n = kRawSize - 1;
  }
  raw[n] = '\0';
  return n;
}

}  // namespace

void log_write_v(const char* file, int line, const char* func, int level, bool mark,
                 const char*& fmt, va_list args) {
  errno_keeper_t keeper;
  log_t* log = log_get();
  if (level < log->level) return;
  if (log_callback_t cb = log->log_callback) {
    va_list copy;
    va_copy(copy, args);
    cb(file, line, func, level, copy, &fmt);
    va_end(copy);
    return;
  }
  line_buf_t buf;
  memcpy(buf.guard1, "01234567", 8);
  memcpy(buf.guard2, "76543210", 8);
  if (first_call_redirects(log)) return;

  log_time_t nowt;
  if (!now_fields(&nowt)) {
    fprintf(stderr, "[log]get_current_time failed. errno=%d\n", errno);
    return;
  }
  char* raw = buf.raw_buf;
  memset(raw, 0, kRawSize);
  int n = format_message(raw, clamp_level(level), mark ? 1 : 0, fmt, args);
  n = append_trailer(raw, n, keeper.saved(), file, line, func);
  format_stamp(nowt, buf.time_buf);
  log_file_write(log, nowt, buf.time_buf, static_cast<size_t>(n) + kTimeSize, true);

  if (memcmp(buf.guard1, "01234567", 8) != 0 || memcmp(buf.guard2, "76543210", 8) != 0) {
    // The library never ends its host; report the damage and go on.
    fputs("memory error!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n", stderr);
  }
}

void log_write(const char* file, int line, const char* func, int level, bool mark,
               const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_write_v(file, line, func, level, mark, fmt, args);
  va_end(args);
}

void log_write_data(const char* file, int line, const char* func, int level, bool mark,
                    const void* data, int32_t len) {
  errno_keeper_t keeper;
  log_t* log = log_get();
  if (level < log->level) return;
  if (log_data_callback_t cb = log->log_data_callback) {
    cb(file, line, func, level, mark, data, len);
    return;
  }
  const int lv = clamp_level(level);
  const int mk = mark ? 1 : 0;
  if (first_call_redirects(log)) return;

  log_time_t nowt;
  if (!now_fields(&nowt)) {
    fprintf(stderr, "[log]get_current_time failed. errno=%d\n", errno);
    return;
  }
  char head[kTimeSize + kLabelLen];
  format_stamp(nowt, head);
  memcpy(head + kTimeSize, kLabels[lv][mk], kLabelLen);
  log_file_write(log, nowt, head, sizeof head, false);
  if (data && len > 0) {
    log_file_write(log, nowt, static_cast<const char*>(data), static_cast<size_t>(len), !file);
  }
  if (file) {
    char trailer[999];
    int t = snprintf(trailer, sizeof trailer, " | [pid=%d][tid=%d][err=%d][%s:%d:%s]\r\n",
                     static_cast<int>(getpid()), static_cast<int>(gettid()), keeper.saved(),
                     base_name(file), line, func ? func : "");
    if (t < 0) t = static_cast<int>(strlen(trailer));
    if (t >= static_cast<int>(sizeof trailer)) t = sizeof trailer - 1;
    log_file_write(log, nowt, trailer, static_cast<size_t>(t), true);
  }
}

void log_set_level(int level) { log_get()->level = level; }

void log_set_callbacks(log_callback_t cb, log_data_callback_t data_cb) {
  log_get()->log_callback = cb;
  log_get()->log_data_callback = data_cb;
}

void log_to_stdout(bool on) {
  log_t* log = log_get();
  log->to_stdout = on;
  if (on) log->to_stderr = false;
}

void log_to_stderr(bool on) {
  log_t* log = log_get();
  log->to_stderr = on;
  if (on) log->to_stdout = false;
}

namespace {

// Appends `text` to `buf` (holding `*len` bytes, capacity `cap` with the
// terminator); false when it does not fit.
bool append(char* buf, size_t* len, size_t cap, const char* text) {
  size_t n = strlen(text);
  if (*len + n + 1 > cap) return false;
  memcpy(buf + *len, text, n + 1);
  *len += n;
  return true;
}

// A log file path being built: "<dir>/YYYY/YYYYMMDD/<name>_YYYYMMDD.txt", with
// the offsets of its three dates (log_t keeps them for the daily switch).
struct log_path_t {
  char text[kPathMax];
  size_t len;
  size_t year_offset;
  size_t date_offset;
  size_t filetime_offset;
};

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

// Opens the file for appending, creating its directories when that fails at
// first; null (reported on standard error) when it still fails.
FILE* open_log_file(const log_path_t& p) {
  FILE* fp = fopen(p.text, "ab");
  if (fp) return fp;
  char dir_part[kPathMax];
  memcpy(dir_part, p.text, p.date_offset + 8);
  dir_part[p.date_offset + 8] = '\0';
  make_dir(dir_part);
  fp = fopen(p.text, "ab");
  if (!fp) fprintf(stderr, "[log][path=%s]fopen failed\n", p.text);
  return fp;
}

}  // namespace

int log_open(const char* dir, const char* log_name) {
  errno_keeper_t keeper;
  log_t* log = log_get();
  lock_guard_t guard(log->lock);
  if (log->is_open) return 0;

  log_time_t nowt;
  if (!now_fields(&nowt)) {
    fprintf(stderr, "[log]get_current_time failed. errno=%d\n", errno);
    return -KOVA_EFAULT;
  }
  char def_dir[kPathMax];
  int r = 0;
  if (!dir || !*dir) r = default_log_dir(def_dir, &dir);
  log_path_t p;
  if (r == 0) r = start_log_path(dir, &p);
  char exe_name[256];
  if (r == 0 && !log_name) r = default_log_name(p.len, exe_name, &log_name);
  if (r == 0) r = finish_log_path(log_name, nowt, &p);
  if (r != 0) return r;
  FILE* fp = open_log_file(p);
  if (!fp) return -KOVA_EFAULT;

  memcpy(log->path, p.text, p.len + 1);
  log->path_len = p.len;
  log->path_year_offset = p.year_offset;
  log->path_date_offset = p.date_offset;
  log->path_filetime_offset = p.filetime_offset;
  log->path_ext_offset = p.filetime_offset + 8;
  if (log->fp && log->fp != stderr && log->fp != stdout) fclose(log->fp);
  log->fp = fp;
  log->is_open = true;
  return 0;
}

void log_close() {
  log_t* log = log_get();
  {
    lock_guard_t guard(log->lock);
    if (log->is_open) {
      if (log->fp && log->fp != stderr && log->fp != stdout) fclose(log->fp);
      log->fp = nullptr;
      log->is_open = false;
    }
  }
  log->to_stdout = false;
  log->to_stderr = false;
}
