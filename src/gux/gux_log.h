// The process-wide logger: one text line per call into a daily log file
// "<dir>/YYYY/YYYYMMDD/<name>_YYYYMMDD.txt", optionally echoed to standard
// output or standard error, filtered by a level threshold, or handed to host
// callbacks instead. Also chooses the log and base directories from the host
// executable's path and runs the one-time process initialisation.
//
// KOVA_LOG_DIR lets a host move or silence the library's own log: a folder
// there takes the place of the folder the library would choose, and "off"
// (any case) opens no file at all; lines then reach only the echo streams and
// callbacks, never a fallback. It is read when the logger decides where to
// write (the first line or open after start or log_close), and that decision
// holds until log_close. The files themselves live in gux_log_file.h.
//
// Line format (byte for byte): "YYYY-MM-DD hh:mm:ss.mmm " + 7-character label
// + message padded to column 40 + " | [pid=%d][tid=%d][err=%d][file:line:func]"
// + "  \r\n". A line is at most 1023 bytes.
//
// Thread-safety: log_write, log_write_v and log_write_data may be called from
// any thread; every file write and the daily switch run under the logger's
// lock, so no writer ever touches a stream the switch is closing. log_open,
// log_close and the setters are meant for initialisation.
#ifndef KOVA_GUX_LOG_H_
#define KOVA_GUX_LOG_H_

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gux_stdinc.h"
#include "gux_thread.h"

// Receives a call instead of the logger: source file as passed, line,
// function, level as passed (not clamped), the arguments after the format and
// the format itself.
typedef void (*log_callback_t)(const char* file, int line, const char* func, int level,
                               va_list args, const char** fmt);
// Receives a data call instead of the logger, arguments unchanged.
typedef void (*log_data_callback_t)(const char* file, int line, const char* func, int level,
                                    bool mark, const void* data, int32_t len);

struct log_t {
  char path[kPathMax];          // full path of the current log file
  size_t path_len;
  size_t path_filetime_offset;  // the 8-character date inside the file name
  size_t path_ext_offset;       // ".txt", always path_filetime_offset + 8
  size_t path_year_offset;      // the 4-character year directory
  size_t path_date_offset;      // the 8-character date directory
  std::atomic<bool> to_stdout;
  std::atomic<bool> to_stderr;
  std::atomic<bool> is_open;    // a log file was opened (fp may be null after a failed switch)
  std::atomic<bool> off;        // KOVA_LOG_DIR=off: no file, lines only echo
  std::atomic<int32_t> level;   // calls below this level are dropped
  FILE* fp;                     // log file, stderr (fallback) or null; under lock
  lock_t lock;                  // serialises file writes and the daily switch
  std::atomic<log_callback_t> log_callback;
  std::atomic<log_data_callback_t> log_data_callback;
};

// Writes one line. `file` (may be null: no trailer) is cut after its last '/'.
void log_write(const char* file, int line, const char* func, int level, bool mark,
               const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void log_write_v(const char* file, int line, const char* func, int level, bool mark,
                 const char*& fmt, va_list args);
// Writes a time stamp and label, the data unchanged, then the trailer.
void log_write_data(const char* file, int line, const char* func, int level, bool mark,
                    const void* data, int32_t len);

// What KOVA_LOG_DIR asks for: nothing (unset or empty), no log file ("off",
// any case), or a folder, which goes to *dir when dir is not null.
enum class log_dir_env_t { unset, off, dir };
log_dir_env_t log_dir_env(const char** dir);

// Opens the day's log file under `dir` named after `log_name` (null: the
// executable's name), appending to an existing file. A caller's `dir` is used
// as given; null or empty means the library's own choice, `chosen_dir` of
// log_open_chosen: KOVA_LOG_DIR when set ("off": no file, returns 0), else
// `chosen_dir`, else "log" beside the executable. Returns 0 or -22 (length or
// name problems) / -14 (the file cannot be opened, a symbolic link at its
// path included). Opening again while open does nothing.
int log_open(const char* dir, const char* log_name);
int log_open_chosen(const char* chosen_dir, const char* log_name);
// Closes the file and forgets KOVA_LOG_DIR's decision and the echo settings.
void log_close();

// Writes one chunk to the current stream, switching files when the local date
// in `nowt` differs from the open file's; then echoes it. With logging off
// it only echoes. Returns 0, -14 or the negated error of a short write.
struct log_time_t {
  int year, month, day, hour, minute, second, ms;
};
int log_file_write(log_t* log, const log_time_t& nowt, const char* data, size_t len, bool flush);
// Writes "YYYYMMDD" and a terminator; false when size <= 8 or it does not fit.
bool log_calc_filetime(const log_time_t& nowt, char* buf, size_t size);

log_t* log_get();
void log_set_level(int level);
void log_set_callbacks(log_callback_t cb, log_data_callback_t data_cb);
void log_to_stdout(bool on);
void log_to_stderr(bool on);

#endif  // KOVA_GUX_LOG_H_
