#include "client/kova_cli_csv.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "gux/gux_file.h"
#include "gux/gux_fio.h"

#define KOVA_LOG_SRC "kova_cli_csv"
#include "gux/gux_log.h"

namespace {

const char kLoadFunc[] = "load_csv_file";

// ASCII white space: space, tab, LF, VT, FF, CR.
inline bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where and why a line did not split.
struct split_error_t {
  size_t pos = 0;
  const char* what = "";
};

// The splitter proper; `cap` is the capacity, *count receives the values
// found (also on failure). Logs its failures.
int32_t split_line(const char* line, size_t len, char sep, csv_item_t* items, uint32_t* quoted,
                   int32_t cap, int32_t* count, split_error_t* err) {
  if (const void* nul = memchr(line, '\0', len)) len = static_cast<const char*>(nul) - line;
  const bool space_sep = sep == ' ';
  const bool white_sep = is_white(static_cast<unsigned char>(sep));
  int32_t n = 0;
  auto store = [&](size_t at, size_t value_len, uint32_t is_quoted) {
    if (n < cap) {
      if (items) items[n] = csv_item_t{line + at, static_cast<int32_t>(value_len)};
      if (quoted) quoted[n] = is_quoted;
    }
    ++n;
  };
  size_t pos = 0;
  while (pos < len) {
    // White space before a value is skipped before the quote test; a run of
    // spaces is one separator, any other separator bounds a value each time.
    while (pos < len && is_white(static_cast<unsigned char>(line[pos])) &&
           (space_sep || line[pos] != sep)) {
      ++pos;
    }
    const char c = pos < len ? line[pos] : '\0';
    if (c == '"' || c == '\'') {
      const void* close = memchr(line + pos + 1, c, len - pos - 1);
      if (!close) {
        LOG_ERR_AT("csv_line_to_array2", "[pos=%d]quote not closed", static_cast<int>(pos));
        *err = split_error_t{pos, "a quote that is not closed"};
        *count = n;
        return KOVA_EPROTO;
      }
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - line);
      store(pos + 1, end - pos - 1, 1);
      pos = end + 1;
      if (!white_sep) {
        while (pos < len && is_white(static_cast<unsigned char>(line[pos]))) ++pos;
      }
    } else {
      if (pos >= len && space_sep) {
        LOG_ERR_AT("csv_line_to_array2", "parser ptr failed.");
        *err = split_error_t{pos, "white space with no value at the end of the line"};
        *count = n;
        return KOVA_EINVAL;
      }
      const void* at = memchr(line + pos, sep, len - pos);
      const size_t end = at ? static_cast<size_t>(static_cast<const char*>(at) - line) : len;
      store(pos, end - pos, 0);
      pos = end;
    }
    if (pos >= len) break;
    if (line[pos] != sep) {
      LOG_ERR_AT("csv_line_to_array2", "invalid separtor in pos %d", static_cast<int>(pos));
      *err = split_error_t{pos, "a closing quote not followed by the separator"};
      *count = n;
      return KOVA_EPROTO;
    }
    ++pos;
    if (pos == len) store(pos, 0, 0);  // a final separator ends an empty final value
  }
  *count = n;
  if (cap != 0 && n > cap) {
    LOG_ERR_AT("csv_line_to_array2", "[size=%d / %d] not enough buffer size", n, cap);
    *err = split_error_t{len, "more values than expected"};
    return KOVA_ENODATA;
  }
  return 0;
}

// Reads a file line by line through one buffer of kCsvMaxLineBytes + 1
// bytes; a line is handed out as a pointer into it, valid until the next
// call. LF, CR LF and a lone CR end a line (a CR LF pair cut by a refill is
// still one line end).
class csv_line_reader_t {
 public:
  static constexpr size_t kBufBytes = kCsvMaxLineBytes + 1;

  explicit csv_line_reader_t(file_handle_t fd) : m_fd(fd) {}
  bool init() {
    m_buf.reset(new (std::nothrow) char[kBufBytes]);
    return m_buf != nullptr;
  }

  // 0 with *got true and the line (line end removed) in *line / *len, or
  // with *got false at the end of the file; 22 for a line too long or one
  // holding a NUL byte, 5 for a read error (what() says which).
  int32_t next(const char** line, size_t* len, bool* got);

  int64_t line_no() const { return m_line_no; }
  uint64_t bytes() const { return m_bytes; }
  const char* what() const { return m_what; }

 private:
  int32_t fill();
  int32_t fail(int32_t rc, const char* what) {
    ++m_line_no;  // the failure is in the line being read
    m_what = what;
    return rc;
  }

  file_handle_t m_fd;
  std::unique_ptr<char[]> m_buf;
  size_t m_begin = 0;  // first byte of the current line
  size_t m_scan = 0;   // bytes before it hold no line end
  size_t m_end = 0;    // end of the bytes read
  bool m_eof = false;
  bool m_pending_cr = false;  // the last line ended in a CR at the end of the bytes read
  int64_t m_line_no = 0;
  uint64_t m_bytes = 0;
  const char* m_what = "";
};

// Moves the unread bytes to the front and reads more after them.
int32_t csv_line_reader_t::fill() {
  if (m_begin > 0) {
    memmove(m_buf.get(), m_buf.get() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_scan -= m_begin;
    m_begin = 0;
  }
  uint64_t got = 0;
  if (!file_read_once(m_fd, m_buf.get() + m_end, kBufBytes - m_end, &got)) {
    return fail(KOVA_EIO, "the file could not be read");
  }
  if (got == 0) m_eof = true;
  m_end += static_cast<size_t>(got);
  m_bytes += got;
  return 0;
}

int32_t csv_line_reader_t::next(const char** line, size_t* len, bool* got) {
  *got = false;
  if (m_pending_cr) {
    if (m_begin == m_end && !m_eof) {
      if (int32_t r = fill()) return r;
    }
    if (m_begin < m_end && m_buf[m_begin] == '\n') m_scan = ++m_begin;
    m_pending_cr = false;
  }
  char* const buf = m_buf.get();
  for (;;) {
    const char* p = buf + m_scan;
    const char* const e = buf + m_end;
    while (p < e && *p != '\n' && *p != '\r' && *p != '\0') ++p;
    if (p < e) {
      if (*p == '\0') return fail(KOVA_EINVAL, "a NUL byte in the line");
      size_t next = static_cast<size_t>(p - buf) + 1;
      if (*p == '\r') {
        if (next < m_end) {
          if (buf[next] == '\n') ++next;
        } else {
          m_pending_cr = true;
        }
      }
      *line = buf + m_begin;
      *len = static_cast<size_t>(p - *line);
      m_begin = m_scan = next;
      ++m_line_no;
      *got = true;
      return 0;
    }
    m_scan = m_end;
    if (m_eof) {
      if (m_begin == m_end) return 0;
      *line = buf + m_begin;
      *len = m_end - m_begin;
      m_begin = m_scan = m_end;
      ++m_line_no;
      *got = true;
      return 0;
    }
    if (m_end - m_begin >= kBufBytes) return fail(KOVA_EINVAL, "a line longer than 1048575 bytes");
    if (int32_t r = fill()) return r;
  }
}

// One load: the table, the fixed column count and the values of a line.
class csv_loader_t {
 public:
  csv_loader_t(kova_v3_reader* table, csv_load_result_t* result)
      : m_table(table), m_result(result) {}

  // Adds the line's values as one row; the first line fixes the columns.
  int32_t add_line(const char* line, size_t len, int64_t line_no);

  int32_t fail(int32_t rc, int64_t line_no, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

 private:
  int32_t split(const char* line, size_t len, int64_t line_no, int32_t cap, int32_t* count);
  int32_t first_line(const char* line, size_t len, int64_t line_no);
  int32_t add_field(int32_t k);

  kova_v3_reader* m_table;
  csv_load_result_t* m_result;
  int32_t m_columns = 0;  // 0 until the first line is in
  std::vector<csv_item_t> m_items;
};

// Records why the load failed (the log line is the caller's) and returns rc.
int32_t csv_loader_t::fail(int32_t rc, int64_t line_no, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  m_result->line = line_no;
  m_result->reason = line_no > 0 ? "line " + std::to_string(line_no) + ": " + text : text;
  return rc;
}

int32_t csv_loader_t::split(const char* line, size_t len, int64_t line_no, int32_t cap,
                            int32_t* count) {
  split_error_t err;
  const int32_t r = split_line(line, len, ' ', m_items.data(), nullptr, cap, count, &err);
  if (r == 0 || r == KOVA_ENODATA) return r;
  LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d]csv_line_to_array failed",
             static_cast<long long>(line_no), r);
  return fail(r, line_no, "%s at byte %zu", err.what, err.pos + 1);
}

// Field k must end up as the string field column_k: there already with that
// name, type and place, or added now. The check comes first because a table
// that holds rows (an earlier file's) refuses every field_add, even of a
// field it has.
int32_t csv_loader_t::add_field(int32_t k) {
  char name[32];
  snprintf(name, sizeof name, "column_%d", k);
  const auto is_column_k = [&] {
    const kova_v3_field_t* f =
        k < m_table->field_count(m_table) ? m_table->field_get(m_table, k) : nullptr;
    return f && f->name && strcmp(f->name, name) == 0 &&
           (f->flags & KOVA_FIELD_TYPE_MASK) == KOVA_DT_STRING;
  };
  if (is_column_k()) return 0;
  int32_t index = -1;
  const int32_t r = m_table->field_add(m_table, name, KOVA_DT_STRING, kCsvValueBytes, 1, &index);
  if (r == 0 && index == k) return 0;
  LOG_ERR_AT(kLoadFunc, "[line=1][r=%d][index=%d][name=%s]field_add failed", r, index, name);
  if (r == 0) return fail(KOVA_EINVAL, 1, "%s became field %d, not %d", name, index, k);
  if (r == KOVA_EEXIST) {
    return fail(KOVA_EINVAL, 1, "the table has a field %s that is not string field %d", name, k);
  }
  return fail(KOVA_EINVAL, 1, "the table refuses field %s (error %d)", name, r);
}

int32_t csv_loader_t::first_line(const char* line, size_t len, int64_t line_no) {
  int32_t n = 0;
  if (int32_t r = split(line, len, line_no, 0, &n)) return r;
  if (n == 0) {
    LOG_ERR_AT(kLoadFunc, "[line=%lld].", static_cast<long long>(line_no));
    return fail(KOVA_EINVAL, line_no, "no values");
  }
  m_items.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    if (int32_t r = add_field(k)) return r;
  }
  m_columns = n;
  return 0;
}

int32_t csv_loader_t::add_line(const char* line, size_t len, int64_t line_no) {
  if (m_columns == 0) {
    if (int32_t r = first_line(line, len, line_no)) return r;
  }
  int32_t n = 0;
  const int32_t r = split(line, len, line_no, m_columns, &n);
  if ((r == 0 || r == KOVA_ENODATA) && n != m_columns) {
    LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d][column_count=%d, %d]column count not match",
               static_cast<long long>(line_no), 0, n, m_columns);
    return fail(KOVA_EINVAL, line_no, "%d value%s where the first line has %d", n,
                n == 1 ? "" : "s", m_columns);
  }
  if (r != 0) return r;
  if (int32_t rc = m_table->row_add(m_table)) {
    LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d] row_add failed", static_cast<long long>(line_no), rc);
    return fail(rc, line_no, "the table refuses a new row (error %d)", rc);
  }
  for (int32_t k = 0; k < n; ++k) {
    const csv_item_t& v = m_items[static_cast<size_t>(k)];
    if (int32_t rc = m_table->set_string(m_table, k, v.ptr, v.len)) {
      LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d][column=%d].", static_cast<long long>(line_no), rc,
                 k);
      return fail(rc, line_no, "column_%d refuses its value of %d bytes (error %d)", k, v.len, rc);
    }
  }
  if (int32_t rc = m_table->row_add_commit(m_table)) {
    LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d].", static_cast<long long>(line_no), rc);
    return fail(KOVA_EINVAL, line_no, "the table refuses the row (error %d)", rc);
  }
  ++m_result->rows;
  return 0;
}

// Opens the file; 0 or 22 (logged, with the reason in *result).
int32_t open_file(const char* path, file_handle_t* fd, csv_loader_t* loader) {
  const size_t path_len = strlen(path);
  char copy[kPathMax];
  if (path_len > kCsvMaxPathBytes || !path_copy(path, copy)) {
    LOG_ERR_AT(kLoadFunc, "[path=%s]fopen failed", path);
    return loader->fail(KOVA_EINVAL, 0, "the path is longer than %zu bytes", kCsvMaxPathBytes);
  }
  const int r = file_open_rb2(fd, copy);
  if (r != 0) {
    LOG_ERR_AT(kLoadFunc, "[path=%s]fopen failed", copy);
    return loader->fail(KOVA_EINVAL, 0, "%s",
                        r == KOVA_ENOENT ? "no such file" : "the file cannot be opened");
  }
  return 0;
}

}  // namespace

int32_t csv_line_to_array2(const char* line, int32_t len, const char* sep, csv_item_t* items,
                           uint32_t* quoted, int32_t* count) {
  if (!count) {
    LOG_ERR("invalid parameter");
    return KOVA_EINVAL;
  }
  const int32_t cap = *count;
  *count = 0;
  if (!sep || sep[0] == '\0' || sep[1] != '\0' || sep[0] == '"' || sep[0] == '\'' || len < 0 ||
      (!line && len > 0) || cap < 0) {
    LOG_ERR("[line_len=%d]invalid parameter", len);
    return KOVA_EINVAL;
  }
  if (len == 0) return 0;
  split_error_t err;
  return split_line(line, static_cast<size_t>(len), sep[0], items, quoted, cap, count, &err);
}

int32_t csv_load_file(const char* path, kova_v3_reader* table, csv_load_result_t* result,
                      csv_progress_fn progress, void* ctx) {
  csv_load_result_t local;
  if (!result) result = &local;
  *result = csv_load_result_t{};
  csv_loader_t loader(table, result);
  if (!path || !*path || !table) {
    LOG_ERR_AT(kLoadFunc, "invalid parameter");
    return loader.fail(KOVA_EINVAL, 0, "no file or no table");
  }
  file_handle_t fd = kFileNone;
  if (int32_t r = open_file(path, &fd, &loader)) return r;
  csv_line_reader_t reader(fd);
  int32_t rc = 0;
  if (!reader.init()) {
    LOG_ERR_AT(kLoadFunc, "bad_alloc");
    rc = loader.fail(KOVA_ENOMEM, 0, "out of memory");
  }
  uint64_t next_progress = kCsvProgressBytes;
  while (rc == 0) {
    const char* line = nullptr;
    size_t len = 0;
    bool got = false;
    rc = reader.next(&line, &len, &got);
    if (rc != 0) {
      LOG_ERR_AT(kLoadFunc, "[line=%lld][r=%d]%s", static_cast<long long>(reader.line_no()), rc,
                 reader.what());
      loader.fail(rc, reader.line_no(), "%s", reader.what());
      break;
    }
    if (!got) break;
    if (len > 0) rc = loader.add_line(line, len, reader.line_no());
    if (progress && reader.bytes() >= next_progress) {
      next_progress = reader.bytes() + kCsvProgressBytes;
      progress(csv_load_progress_t{reader.bytes(), reader.line_no(), result->rows}, ctx);
    }
  }
  file_close(&fd);
  return rc;
}
