// Where the library keeps its files: the log and base directories chosen from
// the host executable's path, and the one-time process initialisation that
// opens the log there.
//
// Let X be the executable, D its directory, P and G the parent and grandparent
// of D. D is used unless it is a bin/sbin/lib folder; P + "/MELO" unless P is
// one too (then G + "/MELO"); nothing under /usr, /bin, /sbin, /lib, /lib64 or
// /opt, and nothing beside an interpreter (is_interpreter_name); failing all
// of those the user's state folder ($XDG_STATE_HOME, else
// $HOME/.local/state) + "/MELO". KOVA_LOG_DIR, when set, takes the place of
// the log folder found here, or with "off" leaves the process without a log
// file. The current directory is never changed.
//
// Thread-safety: system_init runs once per process; the calc functions are
// re-entrant apart from the log_open they end with.
#ifndef KOVA_GUX_LOG_DIR_H_
#define KOVA_GUX_LOG_DIR_H_

#include <cstddef>

// Buffer size of every directory result below.
constexpr int kDirBufSize = 256;

// Log directory (ending in '/') for the running executable into out (256
// bytes), and opens the log there (or where KOVA_LOG_DIR says). set_cwd is
// accepted for compatibility: the library never changes its host's current
// directory.
bool calc_log_dir(char* out, bool set_cwd);
bool calc_log_dir_inner(const char* exe_path, size_t exe_size, char* out, bool set_cwd);
// Base directory (ending in '/') for data files; does not open the log.
bool calc_base_dir_inner(const char* exe_path, size_t exe_size, char* out, bool set_cwd);
// Base directory of the running executable; its length, 0 on failure (out "").
// The trailing '/' is removed unless keep_separator.
int kova_svr_get_data_dir(char* out, int size, bool keep_separator);

// True for the executables of the usual interpreters: java, python, python3,
// python3.N (N one or more digits), node, ruby, perl, php, Rscript, julia.
// Names must match exactly (case included): "pythonw" or "python3x" do not.
bool is_interpreter_name(const char* name);

// One-time process initialisation: raises the open-stream limit to 2048 (never
// lowers it) and opens the log (system_log_open).
void system_init();
// Opens the process's log where the host wants it: in KOVA_LOG_DIR, or no
// file at all when that is "off", else in the folder chosen above. Reports a
// failure on standard output, as there is no log to take it.
void system_log_open();

#endif  // KOVA_GUX_LOG_DIR_H_
