#include "kova_sql_print.h"

#include <cstring>
#include <string>

#include "kova/kova_errno.h"

namespace {

struct error_entry_t {
  int32_t err;
  const char* name;
  const char* meaning;
};

// The library's error numbers (kova_errno.h) with what they mean to a person
// running statements.
constexpr error_entry_t kErrors[] = {
    {KOVA_ENOENT, "ENOENT", "file or database not found"},
    {KOVA_EINTR, "EINTR", "interrupted"},
    {KOVA_EIO, "EIO", "sending or writing failed"},
    {KOVA_E2BIG, "E2BIG", "output does not fit"},
    {KOVA_EAGAIN, "EAGAIN", "resource busy, try again"},
    {KOVA_ENOMEM, "ENOMEM", "out of memory"},
    {KOVA_EACCES, "EACCES", "not logged in or user not accepted"},
    {KOVA_EFAULT, "EFAULT", "internal inconsistency"},
    {KOVA_EEXIST, "EEXIST", "already exists or duplicate key"},
    {KOVA_ENOTDIR, "ENOTDIR", "not a directory"},
    {KOVA_EINVAL, "EINVAL", "invalid argument or statement"},
    {KOVA_ENOSPC, "ENOSPC", "disk full"},
    {KOVA_ENOSYS, "ENOSYS", "operation or type not supported"},
    {KOVA_EINPROGRESS, "EINPROGRESS", "connect in progress"},
    {KOVA_EMSGSIZE, "EMSGSIZE", "value or response too large"},
    {KOVA_ENETRESET, "ENETRESET", "request/response exchange with the server failed"},
    {KOVA_ENODATA, "ENODATA", "no data"},
    {KOVA_EPROTO, "EPROTO", "malformed or unexpected response"},
    {KOVA_ETIME, "ETIME", "time key does not increase"},
    {KOVA_ETIMEDOUT, "ETIMEDOUT", "timed out"},
    {KOVA_EWOULDBLOCK, "EWOULDBLOCK", "would block"},
};

const error_entry_t* find_error(int32_t err) {
  for (const error_entry_t& e : kErrors) {
    if (e.err == err) return &e;
  }
  return nullptr;
}

// Drops the trailing blanks of *line.
void trim_trailing_blanks(std::string* line) {
  size_t n = line->size();
  while (n > 0 && (*line)[n - 1] == ' ') --n;
  line->resize(n);
}

}  // namespace

const char* sql_error_name(int32_t err) {
  const error_entry_t* e = find_error(err);
  return e != nullptr ? e->name : "?";
}

const char* sql_error_meaning(int32_t err) {
  const error_entry_t* e = find_error(err);
  return e != nullptr ? e->meaning : "unknown error";
}

std::string sql_error_text(int32_t err) {
  return "error " + std::to_string(err) + " (" + sql_error_name(err) +
         "): " + sql_error_meaning(err);
}

int64_t sql_print_aligned(kova_v3_reader* table, FILE* out) {
  const int32_t fields = table->field_count(table);
  std::string line;
  std::string rule;
  for (int32_t i = 0; i < fields; ++i) {
    int32_t len = 0;
    const char* name = table->get_field_aligned(table, i, &len);
    if (i > 0) {
      line += " | ";
      rule += "-+-";
    }
    line.append(name, static_cast<size_t>(len));
    rule.append(static_cast<size_t>(len), '-');
  }
  trim_trailing_blanks(&line);
  fprintf(out, "%s\n%s\n", line.c_str(), rule.c_str());

  int64_t rows = 0;
  table->cursor_reset(table);
  while (table->cursor_next(table) == 0) {
    line.clear();
    for (int32_t i = 0; i < fields; ++i) {
      int32_t len = 0;
      const char* text = table->get_str_aligned(table, i, &len);
      if (i > 0) line += " | ";
      line.append(text, static_cast<size_t>(len));
    }
    trim_trailing_blanks(&line);
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
    ++rows;
  }
  return rows;
}

void sql_csv_field(const char* text, size_t len, std::string* out) {
  bool quote = false;
  for (size_t i = 0; i < len && !quote; ++i) {
    quote = text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r';
  }
  if (!quote) {
    out->append(text, len);
    return;
  }
  *out += '"';
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '"') *out += '"';
    *out += text[i];
  }
  *out += '"';
}

int64_t sql_print_csv(kova_v3_reader* table, FILE* out) {
  const int32_t fields = table->field_count(table);
  std::string line;
  for (int32_t i = 0; i < fields; ++i) {
    const kova_v3_field_t* f = table->field_get(table, i);
    if (i > 0) line += ',';
    if (f != nullptr && f->name != nullptr) sql_csv_field(f->name, strlen(f->name), &line);
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), out);

  int64_t rows = 0;
  table->cursor_reset(table);
  while (table->cursor_next(table) == 0) {
    line.clear();
    for (int32_t i = 0; i < fields; ++i) {
      if (i > 0) line += ',';
      if (table->is_null(table, i) != 0) continue;
      const kova_v3_field_t* f = table->field_get(table, i);
      int32_t len = 0;
      if (f != nullptr && (f->flags & KOVA_FIELD_TYPE_MASK) == KOVA_DT_STRING) {
        const char* s = table->get_string(table, i, &len);
        if (s != nullptr && len > 0) sql_csv_field(s, static_cast<size_t>(len), &line);
        continue;
      }
      // Numbers, flags and times: their text form without the padding.
      const char* text = table->get_str_aligned(table, i, &len);
      size_t n = static_cast<size_t>(len);
      while (n > 0 && text[n - 1] == ' ') --n;
      sql_csv_field(text, n, &line);
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
    ++rows;
  }
  return rows;
}
