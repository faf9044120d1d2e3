/* The tools table: the support library handed to hosts through field 4 of
 * every client handle (kova_v3_t.tools), so that a host reaches logging,
 * time, command-line options, files, strings, sockets, hashing, the task
 * queue, character sets, hex and JSON without linking to anything but the
 * handle. One static table serves every handle of the process and never
 * changes.
 *
 * Conventions of the slots:
 * - A truth value is an int: 1 true, 0 false, in results and arguments alike
 *   (any non-zero argument is true).
 * - Results that are error numbers are 0 or KOVA_E* values of kova_errno.h,
 *   negated where a slot says so. fp_write_all alone answers -22 for a
 *   length that is not positive while its other results are byte counts.
 * - Texts are byte strings in the caller's character set unless a slot names
 *   one; lengths are in bytes.
 * - Paths use "/" (see path_normalise).
 * - Sockets are POSIX file descriptors; -1 is no socket.
 * - Every failure is logged through the library's logger.
 *
 * C++ objects: file_read_all, string_trim and kova_to_vector take
 * std::string and std::vector<std::string> objects of the library's own
 * toolchain (g++ with libstdc++ and its C++11 string layout). Only a host
 * compiled by that toolchain may call them; C hosts see the arguments as
 * void* and must not call these three slots.
 *
 * Threads: every slot may be called from any thread; slots that act on one
 * object (a socket, a stream, a queue, a hooks record) need the usual care
 * when two threads share that object.
 */
#ifndef KOVA_KOVA_TOOLS_H_
#define KOVA_KOVA_TOOLS_H_

#include <netinet/in.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kova/kova.h"
#include "kova/kova_json.h"
#include "kova/kova_task.h"

#ifdef __cplusplus
#include <string>
#include <vector>
/* The C++ objects of the three slots that take them (see above). */
typedef std::string kova_tools_string_t;
typedef std::vector<std::string> kova_tools_string_list_t;
#else
typedef void kova_tools_string_t;
typedef void kova_tools_string_list_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's logger; opaque to hosts, who write through the log slots. */
typedef struct log_t log_t;

/* Log levels of the log and log_data slots. */
#define KOVA_LOG_ALL 0
#define KOVA_LOG_DEBUG 1
#define KOVA_LOG_INFO 2
#define KOVA_LOG_WARN 3
#define KOVA_LOG_ERROR 4
#define KOVA_LOG_FATAL 5

/* A stretch of a caller's text: `len` bytes from `ptr`, not terminated. */
typedef struct kova_str_pair_t {
  const char* ptr;
  int32_t len;
} kova_str_pair_t;

/* The 77 slots, in this order. */
struct kova_tools_t {
  /* 0: the process-wide logger. */
  log_t* (*log_get)(void);

  /* Time. A count of seconds or milliseconds is taken from 1970-01-01 00:00
   * in the process's local time zone; years run from 1900 to 9999. */
  /* 1: seconds to local fields; every output may be null. 0, every given
   * output 0, for a count outside the years. */
  int (*time_to_fields)(int64_t seconds, int* year, int* month, int* day, int* hour, int* minute,
                        int* second);
  /* 2: local fields (month 1-12, day 1-31, hour 0-23, minute and second 0-59) to
   * seconds; 0 when a field is out of range. */
  int64_t (*fields_to_time)(int year, int month, int day, int hour, int minute, int second);
  /* 3: "YYYY-MM-DD hh:mm:ss" ('/' for '-', 'T' for ' ', parts of the time
   * may be left out) or "Sun Jan  2 03:04:05 2021" to seconds; len < 0: up to
   * the terminator. 0 on failure. */
  int64_t (*parse_time)(const char* text, int len);
  /* 4: seconds to "YYYY-MM-DD hh:mm:ss". *len is the size of out, at least
   * 20; on success 1 and *len = 19, else 0, *len = 0 and out "" when it fits. */
  int (*format_time)(int64_t seconds, char* out, int* len);
  /* 5: the current local time in milliseconds, also stored in *out when out
   * is not null. */
  int64_t (*datetime_now)(int64_t* out);
  /* 6: fields (ms 0-999, other ranges as slot 2) to milliseconds in *out; 0
   * with *out = 0 for a field out of range. */
  int (*datetime_make)(int64_t* out, int year, int month, int day, int hour, int minute, int second,
                       int ms);
  /* 7: milliseconds to fields; every output may be null. 0, every given
   * output 0, for 0 or a count outside the years. */
  int (*datetime_info)(int64_t ms, int* year, int* month, int* day, int* hour, int* minute,
                       int* second, int* millisecond);
  /* 8: "YYYY-MM-DD hh:mm:ss.fff" (parts of the time may be left out) to
   * milliseconds; len < 0: up to the terminator, else no byte at or past
   * text[len] is read. 0 on failure. */
  int64_t (*datetime_from_str)(const char* text, int len);
  /* 9: milliseconds to "YYYY-MM-DD hh:mm:ss.mmm". *len is the size of out, at
   * least 24; on success 1 and *len = 23, else 0 and *len = 0. */
  int (*datetime_to_str)(int64_t ms, char* out, int* len);

  /* Command-line options: argv[1..argc-1] is searched for "-name value",
   * "--name value", "/name value" or "-name=value". */
  /* 10: the value, not terminated: *value points into argv, *len is its
   * length. 0 with *value = null and *len = 0 when the option is absent. */
  int (*arg_get_str)(int argc, const char* const* argv, const char* name, const char** value,
                     size_t* len);
  /* 11, 12: the value as a decimal integer; 0 with *out = 0 when absent,
   * malformed or out of range. */
  int (*arg_get_int)(int argc, const char* const* argv, const char* name, int32_t* out);
  int (*arg_get_int64)(int argc, const char* const* argv, const char* name, int64_t* out);
  /* 13: "true"/"yes" give 1, "false"/"no" 0 (any case), anything else dflt. */
  int (*arg_get_bool)(int argc, const char* const* argv, const char* name, int dflt);

  /* 14: milliseconds since the system started (wraps after 49.7 days). */
  uint32_t (*tick_count_ms)(void);
  /* 15: microseconds of the high-resolution monotonic counter. */
  uint64_t (*perf_count_us)(void);
  /* 16: sleeps for ms milliseconds. */
  void (*sleep_ms)(uint32_t ms);

  /* Files and directories. */
  /* 17: creates a directory and every missing parent; 1 when it exists. */
  int (*make_dir)(const char* path);
  /* 18: deletes a file; 1 when no file is left at the path. */
  int (*file_delete)(const char* path);
  /* 19: deletes a directory with everything in it. */
  int (*dir_delete)(const char* path);
  /* 20-22: an existing file that is not a directory; an existing directory; a
   * directory without entries. */
  int (*is_file)(const char* path);
  int (*is_dir)(const char* path);
  int (*is_dir_empty)(const char* path);
  /* 23: reads a whole file into *out (a std::string: C++ hosts of the same
   * toolchain only). 0, with *out empty, for a null or empty path, a path of
   * 260 bytes or more, a path that is not a regular file, a file that cannot
   * be opened or read, or lack of memory. An empty file gives 1 and an empty
   * string. */
  int (*file_read_all)(const char* path, kova_tools_string_t* out);
  /* 24: removes leading and trailing NUL, TAB, LF, VT, FF, CR and space bytes
   * from *text (a std::string, as slot 23) in place. Null does nothing. */
  void (*string_trim)(kova_tools_string_t* text);
  /* 25: splits buf[0, len) at every occurrence of the terminated `sep` into
   * *list (a std::vector<std::string>, as slot 23); the last item ends at
   * len or at an earlier NUL byte. Items are trimmed as by slot 24 unless sep
   * holds white space and is not "\r\n". A trailing separator gives an
   * empty last item. 1, or 0 with the list cleared for a null buf, len <= 0,
   * a null or empty sep, or lack of memory (a null list gives 0). */
  int (*kova_to_vector)(const char* buf, int len, const char* sep, kova_tools_string_list_t* list);
  /* 26: the size of a file in bytes, or -1. */
  int64_t (*get_file_size2)(const char* path);
  /* 27: turns every "\" of the terminated path into "/" in place. */
  void (*path_normalise)(char* path);
  /* 28: the host executable's path into out (size bytes with the
   * terminator); its length, or 0 when it does not fit or is unknown. */
  int (*get_exe_path)(char* out, int size);
  /* 29, 30: the executable's directory and the current directory, with the
   * trailing "/" when keep_separator; the length, or 0 as slot 28. */
  int (*get_exe_dir)(char* out, int len, int keep_separator);
  int (*get_cur_dir)(char* out, int len, int keep_separator);

  /* Strings. */
  /* 31: the shortest fixed-point text of x in out (out_size >= 18 bytes with
   * the terminator); "" for a value that is not finite. Returns out. */
  char* (*double_to_str)(double x, char* out, int out_size);
  /* 32: text is non-null, len >= 1 and every byte is a decimal digit. */
  int (*is_digits)(const char* text, int len);
  /* 33: splits the terminated text in place at every `sep`, trimming each
   * piece; out (capacity *count on entry) receives the pieces and *count
   * their number. With out null, *count is only counted. */
  int (*to_array)(char* text, const char* sep, char** out, int* count);
  /* 34: splits data (data_len < 1: terminated) at sep (sep_len < 1:
   * terminated) into trimmed pairs pointing into data, as many as *count
   * allows on entry; *count is the number of pieces. */
  int (*split_to_array)(const char* data, int data_len, const char* sep, int sep_len,
                        kova_str_pair_t* out, int* count);
  /* 35: the same into decimal 32-bit integers; 0 for a piece that is not
   * one. */
  int (*to_int_array)(const char* text, int text_len, const char* sep, int sep_len, int* values,
                      int* count);

  /* Logging: one line per call at `level` (KOVA_LOG_*), with the source
   * position; `mark` flags the line for attention. */
  /* 36: a printf-style message. */
  void (*log)(const char* file, int line, const char* func, int level, int mark, const char* fmt,
              ...);
  /* 37: `len` bytes written as they are between the time stamp and the
   * position. */
  void (*log_data)(const char* file, int line, const char* func, int level, int mark,
                   const void* data, int32_t len);

  /* Streams. */
  /* 38: one write of len bytes to fp: the count written, 0 when nothing was
   * written, -22 (-KOVA_EINVAL) for len <= 0 or a null fp or data. */
  int (*fp_write_all)(FILE* fp, const void* data, int len);
  /* 39: writes all len bytes to fp, repeating short writes; 0 on failure. */
  int (*fp_write)(FILE* fp, const void* data, size_t len);

  /* 40, 41: the library's byte scrambler and its inverse, n bytes in place. */
  void (*buf_scramble)(void* bytes, int32_t n, uint32_t seed);
  void (*buf_unscramble)(void* bytes, int32_t n, uint32_t seed);
  /* 42: base64 of n bytes into out (*out_len its size on entry, the text's
   * length on return, with a terminator); a line break every line_len
   * characters when line_len > 0. */
  int (*base64_encode)(const void* data, int n, int line_len, char* out, int* out_len);
  /* 43: the bytes of a base64 text; *out_len as slot 42. */
  int (*base64_decode)(const char* text, int n, char* out, int* out_len);
  /* 44, 45: zlib with the library's 4-byte length header; 0 or a KOVA_E*
   * number, *dst_len the capacity on entry and the length on return. */
  int (*zcompress)(const char* src, int src_len, char* dst, int* dst_len);
  int (*zdecompress)(const char* src, int src_len, char* dst, int* dst_len);

  /* Sockets (IPv4). */
  /* 46: "host:port" to an address; on failure *out is all zeros. */
  int (*socket_addr_v4_parse)(const char* text, struct sockaddr_in* out);
  /* 47, 48: a new socket, or -1. */
  int (*socket_create_tcp_v4)(void);
  int (*socket_create_udp_v4)(void);
  /* 49: closes a socket; 0, or a negative result. */
  int (*socket_close)(int fd);
  /* 50-60: socket options; each 1 on success. */
  int (*socket_get_tcp_no_delay)(int fd, int* on);
  int (*socket_set_tcp_no_delay)(int fd, int on);
  int (*socket_set_keep_alive)(int fd, int on);
  int (*socket_get_send_buf)(int fd, int* bytes);
  int (*socket_set_send_buf)(int fd, int bytes);
  int (*socket_get_recv_buf)(int fd, int* bytes);
  int (*socket_set_recv_buf)(int fd, int bytes);
  int (*socket_set_ttl)(int fd, int ttl);
  int (*socket_set_loopback)(int fd, int on);
  /* 59: *seconds is the linger time, 0 when linger is off. */
  int (*socket_get_linger)(int fd, uint16_t* seconds);
  int (*socket_set_linger)(int fd, int seconds);
  /* 61: the last socket call failed only because it would block or is in
   * progress. */
  int (*socket_would_block)(void);
  /* 62: one receive: the count (>= 1), 0 when the peer closed, or negative. */
  int (*socket_recv)(int fd, void* buf, int size);
  /* 63: one send: the count, or negative. */
  int (*socket_send)(int fd, const void* data, int len);
  /* 64: receives exactly len bytes; timeout_ms limits each wait (negative:
   * no limit). On failure *is_timeout (may be null) tells a time-out from a
   * closed peer or an error. */
  int (*socket_recv_fill)(int fd, void* buf, int len, int64_t timeout_ms, int* is_timeout);
  /* 65: sends all len bytes; timeout_ms as slot 64; flag is unused. */
  int (*socket_send_all)(int fd, const void* data, int len, int flag, int64_t timeout_ms);

  /* Hashing. */
  /* 66: the MD5 digest of n bytes. */
  void (*md5)(const void* data, size_t n, uint8_t out[16]);
  /* 67: zlib's CRC-32 of n more bytes continuing from crc (0 to start); 0
   * when data is null. */
  uint32_t (*crc32)(uint32_t crc, const void* data, size_t n);
  /* 68: the library's 32-bit hash of n bytes; hash32(any, 0, seed) = seed. */
  uint32_t (*hash32)(const void* data, size_t n, uint32_t seed);

  /* 69: a new task queue, not started (kova/kova_task.h); null on lack of
   * memory. Release it with its own free operation. */
  task_fifo_ops_t* (*task_fifo_new)(void);
  /* 70: the number of processors, read once. */
  int (*cpu_count)(void);

  /* 71: converts src_len bytes (negative: up to the terminator) from character
   * set src_charset (1-11; 0: guess) to dst_charset into dst (*dst_len its
   * size on entry, the output length on return, always terminated). 0, or
   * -KOVA_EINVAL, -KOVA_EFAULT (a sequence that cannot be converted) or
   * -KOVA_E2BIG (the output does not fit). */
  int (*charset_convert)(int32_t src_charset, const char* src, int src_len, int32_t dst_charset,
                         char* dst, int* dst_len);

  /* 72: n bytes to upper-case hexadecimal digits in out (out_size >= 2n, one
   * more with terminate). */
  int (*bytes_to_hex)(const void* data, int n, char* out, int out_size, int terminate);
  /* 73: len (even) hexadecimal digits of either case to len / 2 bytes. */
  int (*hex_to_bytes)(const char* text, int len, uint8_t* out, int out_size);

  /* JSON (kova/kova_json.h). */
  /* 74: fills *out with the default allocators and no error; a user record's
   * (node_malloc, node_free) pair and its (malloc, free) pair each replace the
   * defaults when both members are set. Returns 0 (22 for a null out). */
  int (*json_hooks_init)(gux_json_hooks_t* out, const gux_json_hooks_t* user);
  /* 75: parses the value at the start of text (len <= 0: up to the
   * terminator) into a tree the caller releases with json_free; null on
   * failure, with hooks->error at the offending byte after a syntax error. */
  gux_json_t* (*json_parse)(gux_json_hooks_t* hooks, const char* text, int len);
  /* 76: releases node, its following siblings and everything below them. */
  void (*json_free)(gux_json_hooks_t* hooks, gux_json_t* node);
};

#ifdef __cplusplus
}
#endif

KOVA_LAYOUT(sizeof(kova_tools_t) == 77 * sizeof(void*), "kova_tools_t has 77 slots");
KOVA_SLOT_AT(kova_tools_t, log_get, 0);
KOVA_SLOT_AT(kova_tools_t, datetime_to_str, 9);
KOVA_SLOT_AT(kova_tools_t, arg_get_bool, 13);
KOVA_SLOT_AT(kova_tools_t, sleep_ms, 16);
KOVA_SLOT_AT(kova_tools_t, file_read_all, 23);
KOVA_SLOT_AT(kova_tools_t, kova_to_vector, 25);
KOVA_SLOT_AT(kova_tools_t, get_cur_dir, 30);
KOVA_SLOT_AT(kova_tools_t, to_int_array, 35);
KOVA_SLOT_AT(kova_tools_t, log, 36);
KOVA_SLOT_AT(kova_tools_t, fp_write_all, 38);
KOVA_SLOT_AT(kova_tools_t, zdecompress, 45);
KOVA_SLOT_AT(kova_tools_t, socket_addr_v4_parse, 46);
KOVA_SLOT_AT(kova_tools_t, socket_set_linger, 60);
KOVA_SLOT_AT(kova_tools_t, socket_send_all, 65);
KOVA_SLOT_AT(kova_tools_t, md5, 66);
KOVA_SLOT_AT(kova_tools_t, task_fifo_new, 69);
KOVA_SLOT_AT(kova_tools_t, charset_convert, 71);
KOVA_SLOT_AT(kova_tools_t, hex_to_bytes, 73);
KOVA_SLOT_AT(kova_tools_t, json_free, 76);

#endif /* KOVA_KOVA_TOOLS_H_ */
