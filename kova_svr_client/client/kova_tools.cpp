/*
 * Builds the constant table of support functions that kova_tools_table hands out, and implements
 * the few functions that exist only for it. Most slots point straight at support-library
 * functions. Where a function answers bool, truth<F>::call turns the answer into 1 or 0, and the
 * *_slot wrappers turn int arguments into bool and bool out-values into int. file_read_all,
 * string_trim and kova_to_vector are implemented here. kova_to_vector shares trim_range with
 * string_trim, so a split item is trimmed exactly as a whole string would be.
 */
#include "client/kova_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

#include "gux/gux_charset.h"
#include "gux/gux_datetime.h"
#include "gux/gux_file.h"
#include "gux/gux_fio.h"
#include "gux/gux_hex.h"
#include "gux/gux_json.h"
#include "gux/gux_log.h"
#include "gux/gux_md5.h"
#include "gux/gux_socket.h"
#include "gux/gux_socket_addr.h"
#include "gux/gux_string.h"
#include "gux/gux_tool.h"
#include "gux/gux_zlib.h"
#include "gux/kova_scramble.h"
#include "gux_stdinc.h"
#include "kova_compress.h"
#include "task_thread.h"

#define KOVA_LOG_SRC "kova_tools"

// split_to_array_slot reinterpret_casts a kova_str_pair_t array to str_pair_t, which holds only
// when the size and both member offsets agree; this stops the build otherwise.
static_assert(sizeof(kova_str_pair_t) == sizeof(str_pair_t) &&
                  offsetof(kova_str_pair_t, ptr) == offsetof(str_pair_t, ptr) &&
                  offsetof(kova_str_pair_t, len) == offsetof(str_pair_t, len),
              "kova_str_pair_t is the support library's str_pair_t");

namespace kova_tools {

namespace {

// This is the largest fread per pass in file_read_all, so a 3 MiB file takes three passes.
constexpr size_t kReadChunk = 1048576;

// Bytes '\t' to '\r' are TAB, LF, VT, FF and CR; with NUL and space they make up the trim set.
bool is_trim_byte(unsigned char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes [b, e) without the leading and trailing bytes string_trim drops.
void trim_range(const char** b, const char** e) {
  while (*b < *e && is_trim_byte(static_cast<unsigned char>(**b))) ++*b;
  while (*e > *b && is_trim_byte(static_cast<unsigned char>((*e)[-1]))) --*e;
}

// Closes the stream when the reader is done with it, whichever way it ends.
struct file_closer_t {
  FILE* fp;
  // Runs on every return after the fopen, the fstat and allocation failures included, so no path
  // leaves the FILE open.
  ~file_closer_t() {
    if (fp) fclose(fp);
  }
};

}  // namespace

bool file_read_all(const char* path, std::string* out) {
  // *out is cleared before any other check, so every later false leaves it empty; a null out is
  // the only case where nothing is touched.
  if (!out) return false;
  out->clear();
  if (!path || !*path) return false;
  const size_t path_len = strlen(path);
  // kMaxPathLen plus the terminator fills name exactly: a 259-byte path fits, and a 260-byte one
  // is refused before the copy.
  if (path_len > kMaxPathLen) {
    LOG_ERR("[len=%zu]path too long", path_len);
    return false;
  }
  char name[kMaxPathLen + 1];
  // The copy includes the terminator; path_normalise then edits this copy, never the caller's
  // string.
  memcpy(name, path, path_len + 1);
  path_normalise(name);

  file_closer_t file{fopen(name, "rb")};
  if (!file.fp) {
    LOG_ERR("[errno=%d]open failed", errno);
    return false;
  }
  // The size comes with the check that the path is a file.
  struct stat st;
  // Asking the open descriptor rather than the name ties the size and the regular-file check to
  // the very file being read; a directory that fopen opened is refused here.
  if (fstat(fileno(file.fp), &st) != 0 || !S_ISREG(st.st_mode)) {
    LOG_ERR("not a file");
    return false;
  }
  const off_t size = st.st_size;
  // resize can throw length_error or bad_alloc, and both derive from std::exception, so any
  // allocation failure gives false with *out still empty.
  try {
    out->resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    LOG_ERR("[size=%lld]bad_alloc", static_cast<long long>(size));
    return false;
  }
  size_t done = 0;
  // done advances only by what fread returned; a full chunk continues, and the loop ends when done
  // reaches the size taken from fstat.
  while (done < out->size()) {
    const size_t want = std::min(out->size() - done, kReadChunk);
    // errno is zeroed so the EINTR test below sees only what this fread set.
    errno = 0;
    const size_t got = fread(&(*out)[done], 1, want, file.fp);
    done += got;
    if (got == want) continue;
    // An interrupted read clears the stream error and retries from done. Any other short read is a
    // failure, end of file included when the file shrank after fstat.
    if (ferror(file.fp) && errno == EINTR) {
      clearerr(file.fp);
      continue;
    }
    LOG_ERR("[size=%lld][read=%zu][errno=%d]short read", static_cast<long long>(size), done, errno);
    out->clear();
    return false;
  }
  return true;
}

// Example: "  ab \n" gives b at index 2 and e at 4, so "ab" moves to the front and the string is
// cut to 2. An all-blank string gives len 0 and becomes empty.
void string_trim(std::string* text) {
  if (!text) return;
  const char* b = text->data();
  const char* e = b + text->size();
  trim_range(&b, &e);
  const size_t start = static_cast<size_t>(b - text->data());
  const size_t len = static_cast<size_t>(e - b);
  // memmove is used because source and target overlap; it is skipped when nothing was dropped at
  // the front.
  if (start > 0) memmove(&(*text)[0], b, len);
  text->resize(len);
}

bool kova_to_vector(const char* buf, int len, const char* sep, std::vector<std::string>* list) {
  if (!list) return false;
  list->clear();
  if (!buf || len <= 0 || !sep || !*sep) return false;
  // strnlen stops the text at the first NUL within len, so bytes after it are never searched or
  // copied.
  const char* const end = buf + strnlen(buf, static_cast<size_t>(len));
  const size_t sep_len = strlen(sep);
  // Items stay untrimmed when sep contains white space, except for "\r\n". So "," or "\r\n" trims
  // each item, while " " or "\t" keeps items as cut.
  const bool keep_blanks = strcmp(sep, "\r\n") != 0 && strpbrk(sep, " \t\n\v\f\r") != nullptr;

  // The first pass only counts items, so reserve can make a single allocation: "a,b," split by ","
  // finds two hits and gives a count of 3.
  size_t count = 1;
  for (const char* p = buf;;) {
    // Searching resumes after the whole separator, so occurrences never overlap: "aaa" split by
    // "aa" gives "" and "a".
    const void* hit = memmem(p, static_cast<size_t>(end - p), sep, sep_len);
    if (!hit) break;
    ++count;
    p = static_cast<const char*>(hit) + sep_len;
  }
  try {
    list->reserve(count);
  } catch (const std::exception&) {
    // count is capped at INT32_MAX before the int cast, so the logged number cannot wrap.
    LOG_ERR("[count=%d]bad_alloc", static_cast<int>(std::min<size_t>(count, INT32_MAX)));
    list->clear();
    return false;
  }
  try {
    // The second pass repeats the same search, so the items match the count; the last item runs to
    // end.
    for (const char* p = buf;;) {
      const void* hit = memmem(p, static_cast<size_t>(end - p), sep, sep_len);
      const char* item_end = hit ? static_cast<const char*>(hit) : end;
      const char* b = p;
      const char* e = item_end;
      if (!keep_blanks) trim_range(&b, &e);
      list->emplace_back(b, static_cast<size_t>(e - b));
      if (!hit) break;
      p = item_end + sep_len;
    }
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    list->clear();
    return false;
  }
  return true;
}

// A partial write shows only as a count below len; the stream's error state is left as fwrite set
// it.
int fp_write_all(FILE* fp, const void* data, int len) {
  if (!fp || !data || len <= 0) return -KOVA_EINVAL;
  return static_cast<int>(fwrite(data, 1, static_cast<size_t>(len), fp));
}

namespace {

// Slot adapters. A support function answering bool is reached through
// truth<f>::call, which answers 1 or 0; functions taking a bool get their own
// adapter below, since the slot takes an int.
template <auto F>
struct truth;
// The partial specialisation takes F's parameter types from its function type, so call has exactly
// F's parameters and an int in place of the bool result.
template <class... A, bool (*F)(A...)>
struct truth<F> {
  static int call(A... a) { return F(a...) ? 1 : 0; }
};

// These give the same 1-or-0 result as truth<>, written out for the two functions implemented
// here.
int file_read_all_slot(const char* path, std::string* out) {
  return file_read_all(path, out) ? 1 : 0;
}
int kova_to_vector_slot(const char* buf, int len, const char* sep, std::vector<std::string>* list) {
  return kova_to_vector(buf, len, sep, list) ? 1 : 0;
}

// keep arrives as an int; any non-zero value means true.
int get_exe_dir_slot(char* out, int len, int keep) { return get_exe_dir(out, len, keep != 0); }
int get_cur_dir_slot(char* out, int len, int keep) { return get_cur_dir(out, len, keep != 0); }
int arg_get_bool_slot(int argc, const char* const* argv, const char* name, int dflt) {
  return arg_get_bool(argc, argv, name, dflt != 0) ? 1 : 0;
}

// A variadic function cannot pass its own ... on, so the arguments travel as a va_list, and va_end
// runs before returning.
void log_slot(const char* file, int line, const char* func, int level, int mark, const char* fmt,
              ...) {
  va_list args;
  va_start(args, fmt);
  log_write_v(file, line, func, level, mark != 0, fmt, args);
  va_end(args);
}
void log_data_slot(const char* file, int line, const char* func, int level, int mark,
                   const void* data, int32_t len) {
  log_write_data(file, line, func, level, mark != 0, data, len);
}

int fp_write_slot(FILE* fp, const void* data, size_t len) { return fp_write(fp, data, len); }

int split_to_array_slot(const char* data, int data_len, const char* sep, int sep_len,
                        kova_str_pair_t* out, int* count) {
  return split_to_array(data, data_len, sep, sep_len, reinterpret_cast<str_pair_t*>(out), count);
}

// The support call writes a local bool, which reaches *on as 1 or 0 only when the call succeeds.
int get_tcp_no_delay_slot(int fd, int* on) {
  bool value = false;
  const bool ok = socket_get_tcp_no_delay(fd, on ? &value : nullptr);
  if (ok) *on = value ? 1 : 0;
  return ok ? 1 : 0;
}
int set_tcp_no_delay_slot(int fd, int on) { return socket_set_tcp_no_delay(fd, on != 0); }
int set_keep_alive_slot(int fd, int on) { return socket_set_keep_alive(fd, on != 0); }
int set_loopback_slot(int fd, int on) { return socket_set_loopback(fd, on != 0); }
// Any negative timeout is passed on as -1; when is_timeout is given, it is set on success and on
// failure alike.
int recv_fill_slot(int fd, void* buf, int len, int64_t timeout_ms, int* is_timeout) {
  bool timed_out = false;
  const bool ok = socket_recv_fill(fd, buf, len, timeout_ms < 0 ? -1 : timeout_ms, &timed_out);
  if (is_timeout) *is_timeout = timed_out ? 1 : 0;
  return ok ? 1 : 0;
}
int send_all_slot(int fd, const void* data, int len, int flag, int64_t timeout_ms) {
  return socket_send_all(fd, data, len, flag != 0, timeout_ms < 0 ? -1 : timeout_ms) ? 1 : 0;
}

// A null data gives 0 instead of a CRC, whatever crc and n are.
uint32_t crc32_slot(uint32_t crc, const void* data, size_t n) {
  return data ? melo_crc32(crc, static_cast<const uint8_t*>(data), n) : 0;
}

int bytes_to_hex_slot(const void* data, int n, char* out, int out_size, int terminate) {
  return bytes_to_hex(data, n, out, out_size, terminate != 0) ? 1 : 0;
}

// Aggregate initialisation goes by order, so inserting or moving an entry shifts every later slot
// against the kova_tools_t layout hosts compile with; the position comments give each slot's
// index.
constexpr kova_tools_t kTools = {
    /* 0 */ log_get,
    /* 1 */ truth<time_to_fields>::call,
    /* 2 */ fields_to_time,
    /* 3 */ parse_time,
    /* 4 */ truth<format_time>::call,
    /* 5 */ datetime_now,
    /* 6 */ truth<datetime_make>::call,
    /* 7 */ truth<datetime_info>::call,
    /* 8 */ datetime_from_str,
    /* 9 */ truth<datetime_to_str>::call,
    /* 10 */ truth<arg_get_str>::call,
    /* 11 */ truth<arg_get_int>::call,
    /* 12 */ truth<arg_get_int64>::call,
    /* 13 */ arg_get_bool_slot,
    /* 14 */ tick_count_ms,
    /* 15 */ perf_count_us,
    /* 16 */ sleep_ms,
    /* 17 */ truth<make_dir>::call,
    /* 18 */ truth<file_delete>::call,
    /* 19 */ truth<dir_delete>::call,
    /* 20 */ truth<is_file>::call,
    /* 21 */ truth<is_dir>::call,
    /* 22 */ truth<is_dir_empty>::call,
    /* 23 */ file_read_all_slot,
    /* 24 */ string_trim,
    /* 25 */ kova_to_vector_slot,
    /* 26 */ get_file_size2,
    /* 27 */ path_normalise,
    /* 28 */ get_exe_path,
    /* 29 */ get_exe_dir_slot,
    /* 30 */ get_cur_dir_slot,
    /* 31 */ double_to_str,
    /* 32 */ truth<is_digits>::call,
    /* 33 */ truth<to_array>::call,
    /* 34 */ split_to_array_slot,
    /* 35 */ truth<to_int_array>::call,
    /* 36 */ log_slot,
    /* 37 */ log_data_slot,
    /* 38 */ fp_write_all,
    /* 39 */ fp_write_slot,
    /* 40 */ buf_scramble,
    /* 41 */ buf_unscramble,
    /* 42 */ truth<base64_encode>::call,
    /* 43 */ truth<base64_decode>::call,
    /* 44 */ zcompress,
    /* 45 */ zdecompress,
    /* 46 */ truth<socket_addr_v4_parse>::call,
    /* 47 */ socket_create_tcp_v4,
    /* 48 */ socket_create_udp_v4,
    /* 49 */ socket_close,
    /* 50 */ get_tcp_no_delay_slot,
    /* 51 */ set_tcp_no_delay_slot,
    /* 52 */ set_keep_alive_slot,
    /* 53 */ truth<socket_get_send_buf>::call,
    /* 54 */ truth<socket_set_send_buf>::call,
    /* 55 */ truth<socket_get_recv_buf>::call,
    /* 56 */ truth<socket_set_recv_buf>::call,
    /* 57 */ truth<socket_set_ttl>::call,
    /* 58 */ set_loopback_slot,
    /* 59 */ truth<socket_get_linger>::call,
    /* 60 */ truth<socket_set_linger>::call,
    /* 61 */ truth<socket_would_block>::call,
    /* 62 */ socket_recv,
    /* 63 */ socket_send,
    /* 64 */ recv_fill_slot,
    /* 65 */ send_all_slot,
    /* 66 */ md5,
    /* 67 */ crc32_slot,
    /* 68 */ hash32,
    /* 69 */ task_fifo_new,
    /* 70 */ cpu_count,
    /* 71 */ charset_convert,
    /* 72 */ bytes_to_hex_slot,
    /* 73 */ truth<hex_to_bytes>::call,
    /* 74 */ json_hooks_init,
    /* 75 */ json_parse,
    /* 76 */ json_free,
};

}  // namespace

}  // namespace kova_tools

// Every call returns the same address, that of a constexpr table that is never written.
const kova_tools_t* kova_tools_table() { return &kova_tools::kTools; }
