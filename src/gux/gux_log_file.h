// The logger's files on disk: the path of the day's log file
// "<dir>/YYYY/YYYYMMDD/<name>_YYYYMMDD.txt", opening it, and the dump files
// that keep raw bytes of a failure beside it. Every file here is opened with
// O_NOFOLLOW and O_CLOEXEC: a symbolic link at the path is refused, never
// followed, and no child program inherits the descriptor. Log files are
// created 0640, dump files 0600 (less the umask); missing folders are made.
//
// Thread-safety: log_path_build and log_file_open are re-entrant (the logger
// calls them under its lock); the dump functions may be called from any
// thread and take the logger's lock to read its path.
#ifndef KOVA_GUX_LOG_FILE_H_
#define KOVA_GUX_LOG_FILE_H_

#include <cstddef>
#include <cstdio>

#include "gux/gux_log.h"

// A log file path being built, with the offsets of its three dates (log_t
// keeps them for the daily switch).
struct log_path_t {
  char text[kPathMax];
  size_t len;
  size_t year_offset;      // the 4-character year folder
  size_t date_offset;      // the 8-character date folder
  size_t filetime_offset;  // the 8-character date inside the file name
};

// Builds the path of the log file for the date of `nowt` under `dir` (null or
// empty: "log" beside the executable) named after `log_name` (null: the
// executable's name without ".exe"). Returns 0 or -22 (too long, a name with
// a separator) / -14, reported on standard error as the log has no file yet.
int log_path_build(const char* dir, const char* log_name, const log_time_t& nowt, log_path_t* p);

// Opens the log file at `path` for appending, created 0640 together with its
// day folder (the first `dir_len` bytes of the path) when missing. Null when
// it cannot be opened (a symbolic link at the path included), reported on
// standard error.
FILE* log_file_open(const char* path, size_t dir_len);

// Writes at most kLogHexMaxBytes of `data` to the file `name` in the day's
// log folder ("<dir>/YYYY/YYYYMMDD/"), created 0600 or truncated. False when
// no log file is open (logging off included: nothing is written then), and
// false and logged when `name` is not a plain file name, when a symbolic link
// stands at the path (refused, never followed; its target stays untouched) or
// when the write fails.
bool log_dump_write(const char* name, const void* data, size_t len);
// The path log_dump_write uses for `name` today, into out (`size` bytes);
// false when no log file is open, `name` is not a plain file name or the path
// does not fit.
bool log_dump_path(const char* name, char* out, size_t size);

#endif  // KOVA_GUX_LOG_FILE_H_
