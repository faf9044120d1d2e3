#include "gux/gux_log.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include "gux/gux_datetime.h"
#include "gux/gux_log_file.h"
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
// nothing has been opened yet (the first such call redirects to stderr). With
// KOVA_LOG_DIR=off there is no fallback: the echo settings alone decide.
bool first_call_redirects(log_t* log) {
  lock_guard_t guard(log->lock);
  if (log->fp || log->is_open || log->off || log->to_stdout || log->to_stderr) return false;
  if (log_dir_env(nullptr) == log_dir_env_t::off) {
    log->off = true;
    return false;
  }
  log->fp = stderr;
  return true;
}

// True when a line would reach neither a file nor an echo stream.
bool goes_nowhere(const log_t* log) { return log->off && !log->to_stdout && !log->to_stderr; }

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
  log->fp = log_file_open(log->path, log->path_date_offset + 8);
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
  if (!log->off) {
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
        // A failed switch was reported by log_file_open.
        result = log->fp ? write_stream(log->fp, data, len, flush) : -KOVA_EFAULT;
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
  if (first_call_redirects(log) || goes_nowhere(log)) return;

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
  if (first_call_redirects(log) || goes_nowhere(log)) return;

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

// Opens the log file under `dir` (null or empty: "log" beside the
// executable). REQUIRES log->lock held and no file open.
int open_in(log_t* log, const char* dir, const char* log_name) {
  log_time_t nowt;
  if (!now_fields(&nowt)) {
    fprintf(stderr, "[log]get_current_time failed. errno=%d\n", errno);
    return -KOVA_EFAULT;
  }
  log_path_t p;
  const int r = log_path_build(dir, log_name, nowt, &p);
  if (r != 0) return r;
  FILE* fp = log_file_open(p.text, p.date_offset + 8);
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

}  // namespace

log_dir_env_t log_dir_env(const char** dir) {
  const char* value = getenv("KOVA_LOG_DIR");
  if (!value || !*value) return log_dir_env_t::unset;
  if (strcasecmp(value, "off") == 0) return log_dir_env_t::off;
  if (dir) *dir = value;
  return log_dir_env_t::dir;
}

int log_open(const char* dir, const char* log_name) {
  if (!dir || !*dir) return log_open_chosen(nullptr, log_name);
  errno_keeper_t keeper;
  log_t* log = log_get();
  lock_guard_t guard(log->lock);
  if (log->is_open || log->off) return 0;
  return open_in(log, dir, log_name);
}

int log_open_chosen(const char* chosen_dir, const char* log_name) {
  errno_keeper_t keeper;
  log_t* log = log_get();
  lock_guard_t guard(log->lock);
  if (log->is_open || log->off) return 0;
  const char* env_dir = nullptr;
  switch (log_dir_env(&env_dir)) {
    case log_dir_env_t::off:
      log->off = true;
      if (log->fp == stderr || log->fp == stdout) log->fp = nullptr;  // the first-line fallback
      return 0;
    case log_dir_env_t::dir:
      return open_in(log, env_dir, log_name);
    case log_dir_env_t::unset:
      break;
  }
  return open_in(log, chosen_dir, log_name);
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
    log->off = false;
  }
  log->to_stdout = false;
  log->to_stderr = false;
}
