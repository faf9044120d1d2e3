// Process facts: the host executable's path and directory, the current and
// temporary directory, the user name, UUIDs, tick counters, sleeping, running
// a shell command and the processor count. Directory texts use '/' as their
// separator. Nothing here changes the host's current directory.
//
// Thread-safety: re-entrant; once-computed values (temporary directory,
// processor count) are computed once under std::call_once or a static
// initialiser.
#ifndef KOVA_GUX_TOOL_H_
#define KOVA_GUX_TOOL_H_

#include <cstdint>

// Path of the host executable into out (size bytes with the terminator); its
// length, or 0 and "" when it fails or does not fit.
int get_exe_path(char* out, int size);
// Directory of the host executable into out (len bytes with the terminator),
// with its trailing '/' when keep_separator; its length, or 0 and "".
int get_exe_dir(char* out, int len, bool keep_separator);
// The current directory into out (len bytes with the terminator). With
// keep_separator the text ends in '/'; without, a trailing '/' is dropped
// unless the directory is "/". Its length, or 0 and "" (buffer too small,
// bad arguments, no current directory).
int get_cur_dir(char* out, int len, bool keep_separator);
// The parent of the current directory, with or without its trailing '/'
// ("/" itself for a child of the root); 0 and "" for the root itself.
int get_cur_dir_parent(char* out, int len, bool keep_separator);
// $TMPDIR, else "/tmp", without a trailing '/'. Computed once; the text lives
// as long as the process.
const char* get_temp_dir();
// The effective user's name into out; *len gives the buffer size (> 1) and
// receives the characters stored with the terminator (0 on failure).
bool get_user_name(char* out, int* len);
// A new random (version 4) UUID into out.
bool uuid_create(uint8_t out[16]);
// Always false on POSIX: there are no windowed executables to detect.
bool is_gui_process();
// Milliseconds of a monotonic clock; wraps around every ~49.7 days.
uint32_t tick_count_ms();
// Microseconds of a monotonic clock.
uint64_t perf_count_us();
// Sleeps at least `ms` milliseconds, resuming after signals.
void sleep_ms(uint32_t ms);
// Runs `command` through /bin/sh -c and waits for it. Returns its exit status,
// 128 + the signal number when a signal ended it, or -1 when it could not be
// started (null or empty command included).
int shell_exec(const char* command);
// Exactly 11 digits, the first '1', the second '3' to '9'.
bool is_mobile_number(const char* text, int len);
// Number of online processors (at least 1), read once.
int cpu_count();

#endif  // KOVA_GUX_TOOL_H_
