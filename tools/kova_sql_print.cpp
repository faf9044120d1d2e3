/*
 * Prints a result table in one of three modes and turns library error numbers into names and
 * meanings. print_result_first resets the table's cursor and walks rows with cursor_next. Each
 * printer reads column names and types once through read_columns, then each value through
 * value_text. The aligned printer must hold every cell before writing anything, because column
 * widths depend on all rows; the CSV and JSON printers write each row as soon as it is read. The
 * error functions look their number up in kErrors and fall back to "?" and "unknown error".
 */
#include "kova_sql_print.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kova/kova_errno.h"
#include "kova_sql_text.h"
#include "kova_sql_value.h"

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

// Linear search in which the first entry with the number wins. A number absent from kErrors gives
// null, which the public callers turn into their fallbacks.
const error_entry_t* find_error(int32_t err) {
  for (const error_entry_t& e : kErrors) {
    if (e.err == err) return &e;
  }
  return nullptr;
}

// Drops the trailing blanks of *line.
void trim_trailing_blanks(std::string* line) {
  // Only spaces are dropped, not tabs; the aligned printer relies on this so that no line ends in
  // padding.
  size_t n = line->size();
  while (n > 0 && (*line)[n - 1] == ' ') --n;
  line->resize(n);
}

// A column of a result as the printers see it.
struct column_t {
  std::string name;  // the raw field name
  int32_t type = 0;
  size_t width = 0;  // aligned mode: the widest line of its header and values
};

std::vector<column_t> read_columns(kova_v3_reader* table) {
  // A negative field_count is clamped to zero so the size cannot wrap; the column count then stays
  // fixed for the whole print.
  std::vector<column_t> columns(static_cast<size_t>(std::max(table->field_count(table), 0)));
  for (size_t i = 0; i < columns.size(); ++i) {
    const kova_v3_field_t* f = table->field_get(table, static_cast<int32_t>(i));
    // A field the table cannot give keeps an empty name and type 0.
    if (f == nullptr) continue;
    if (f->name != nullptr) columns[i].name = f->name;
    columns[i].type = f->flags & KOVA_FIELD_TYPE_MASK;
  }
  return columns;
}

void write_all(const std::string& text, FILE* out) { fwrite(text.data(), 1, text.size(), out); }

// The lines of a text from display_text.
std::vector<std::string_view> split_lines(const std::string& text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.emplace_back(text.data() + start, end - start);
    start = end + 1;
  }
  // The last piece is always added. So "a\nb" gives {"a","b"}, "a\n" gives {"a",""}, and text
  // without a break gives one line. The views point into `text`, which must outlive them.
  lines.emplace_back(text.data() + start, text.size() - start);
  return lines;
}

size_t widest_line(const std::string& text) {
  size_t widest = 0;
  size_t start = 0;
  for (;;) {
    // std::min maps npos to the text's end so that the last line is measured too. Widths are
    // terminal columns from text_width, not bytes.
    const size_t end = std::min(text.find('\n', start), text.size());
    widest = std::max(widest, text_width(text.data() + start, end - start));
    if (end == text.size()) return widest;
    start = end + 1;
  }
}

// Appends one row of the aligned table (the header when `header`): as many
// lines as its tallest cell, each cell padded to its column's width, a cell
// that goes on in the next line marked with "+" after it.
void append_table_row(const std::vector<column_t>& columns, const std::string* cells, bool header,
                      std::string* out) {
  // Each cell is split into its lines first; the row is as tall as its tallest cell, and shorter
  // cells print empty text in the extra lines.
  std::vector<std::vector<std::string_view>> lines(columns.size());
  size_t height = 1;
  for (size_t j = 0; j < columns.size(); ++j) {
    lines[j] = split_lines(cells[j]);
    height = std::max(height, lines[j].size());
  }
  std::string line;
  for (size_t k = 0; k < height; ++k) {
    // Every line opens with one space, as psql's table does.
    line.assign(1, ' ');
    for (size_t j = 0; j < columns.size(); ++j) {
      const std::string_view text = k < lines[j].size() ? lines[j][k] : std::string_view();
      // The width was computed by widest_line over the same display text, so it is never smaller
      // than any line and pad cannot wrap. Example: width 5 and the header "id" (width 2) give pad
      // 3, 1 space before the text and 2 after.
      const size_t pad = columns[j].width - text_width(text.data(), text.size());
      size_t before = 0;
      if (header) {
        before = pad / 2;
      } else if (value_type_is_number(columns[j].type)) {
        // Number columns put all padding before the value (right-aligned); other values get it
        // after.
        before = pad;
      }
      line.append(before, ' ');
      line.append(text.data(), text.size());
      line.append(pad - before, ' ');
      // For the cell "a\nb", its first line ends in "+" and its last in a space.
      line += k + 1 < lines[j].size() ? '+' : ' ';
      if (j + 1 < columns.size()) line += "| ";
    }
    trim_trailing_blanks(&line);
    line += '\n';
    *out += line;
  }
}

void print_aligned(kova_v3_reader* table, int64_t max_rows, FILE* out) {
  std::vector<column_t> columns = read_columns(table);
  const size_t n = columns.size();
  std::vector<std::string> header(n);
  for (size_t j = 0; j < n; ++j) {
    display_text(columns[j].name.data(), columns[j].name.size(), &header[j]);
    columns[j].width = widest_line(header[j]);
  }
  // Flat store: the cell of row i, column j sits at i*n + j.
  std::vector<std::string> cells;  // row after row
  std::string raw;
  int64_t rows = 0;
  table->cursor_reset(table);
  // Stops at max_rows or when cursor_next returns nonzero at the table's end.
  while ((max_rows < 0 || rows < max_rows) && table->cursor_next(table) == 0) {
    for (size_t j = 0; j < n; ++j) {
      raw.clear();
      value_text(table, static_cast<int32_t>(j), columns[j].type, &raw);
      cells.emplace_back();
      display_text(raw.data(), raw.size(), &cells.back());
      columns[j].width = std::max(columns[j].width, widest_line(cells.back()));
    }
    ++rows;
  }

  std::string text;
  // With no columns, neither header nor rule is written, only the row count.
  if (n > 0) {
    append_table_row(columns, header.data(), true, &text);
    for (size_t j = 0; j < n; ++j) {
      if (j > 0) text += '+';
      // Widths 2 and 4 give the rule "----+------": each column's width plus its two border
      // spaces.
      text.append(columns[j].width + 2, '-');
    }
    text += '\n';
    write_all(text, out);
    // Steps one row of n cells at a time.
    for (size_t i = 0; i + n <= cells.size(); i += n) {
      text.clear();
      append_table_row(columns, &cells[i], false, &text);
      write_all(text, out);
    }
  }
  // A cut-off table counts every row and says how many it shows.
  const int64_t total = max_rows < 0 ? rows : std::max(rows, table->row_count(table));
  fprintf(out, total == 1 ? "(1 row" : "(%lld rows", static_cast<long long>(total));
  fprintf(out, rows < total ? ", the first %lld shown)\n" : ")\n", static_cast<long long>(rows));
}

// One CSV field; an empty string is quoted so that it differs from null.
void append_csv(const std::string& text, std::string* out) {
  // Without the quotes, an empty string would print as an empty field, the same as a null.
  if (text.empty()) {
    *out += "\"\"";
  } else {
    sql_csv_field(text.data(), text.size(), out);
  }
}

// The name line is written even when no row follows.
void print_csv(kova_v3_reader* table, int64_t max_rows, FILE* out) {
  const std::vector<column_t> columns = read_columns(table);
  std::string line;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j > 0) line += ',';
    append_csv(columns[j].name, &line);
  }
  line += '\n';
  write_all(line, out);
  std::string value;
  table->cursor_reset(table);
  for (int64_t row = 0; (max_rows < 0 || row < max_rows) && table->cursor_next(table) == 0; ++row) {
    line.clear();
    for (size_t j = 0; j < columns.size(); ++j) {
      if (j > 0) line += ',';
      value.clear();
      // A null value appends nothing, so it leaves an empty field between its commas.
      if (value_text(table, static_cast<int32_t>(j), columns[j].type, &value) !=
          value_kind_t::none) {
        append_csv(value, &line);
      }
    }
    line += '\n';
    write_all(line, out);
  }
}

void print_json(kova_v3_reader* table, int64_t max_rows, FILE* out) {
  const std::vector<column_t> columns = read_columns(table);
  std::string line;
  std::string value;
  table->cursor_reset(table);
  for (int64_t row = 0; (max_rows < 0 || row < max_rows) && table->cursor_next(table) == 0; ++row) {
    line.assign(1, '{');
    for (size_t j = 0; j < columns.size(); ++j) {
      if (j > 0) line += ',';
      json_string(columns[j].name.data(), columns[j].name.size(), &line);
      line += ':';
      value.clear();
      switch (value_text(table, static_cast<int32_t>(j), columns[j].type, &value)) {
        case value_kind_t::none:
          line += "null";
          break;
        case value_kind_t::number:
          // Number text goes in unquoted as the JSON number.
          line += value;
          break;
        case value_kind_t::boolean:
          // Boolean text "t" becomes true, and any other boolean text becomes false.
          line += value == "t" ? "true" : "false";
          break;
        case value_kind_t::text:
          json_string(value.data(), value.size(), &line);
          break;
      }
    }
    line += "}\n";
    write_all(line, out);
  }
}

}  // namespace

void print_result(kova_v3_reader* table, out_mode_t mode, FILE* out) {
  print_result_first(table, mode, -1, out);
}

void print_result_first(kova_v3_reader* table, out_mode_t mode, int64_t max_rows, FILE* out) {
  // A null table prints nothing, not even a row count.
  if (table == nullptr) return;
  switch (mode) {
    case out_mode_t::aligned:
      print_aligned(table, max_rows, out);
      break;
    case out_mode_t::csv:
      print_csv(table, max_rows, out);
      break;
    case out_mode_t::json:
      print_json(table, max_rows, out);
      break;
  }
}

const char* sql_error_name(int32_t err) {
  const error_entry_t* e = find_error(err);
  return e != nullptr ? e->name : "?";
}

const char* sql_error_meaning(int32_t err) {
  const error_entry_t* e = find_error(err);
  return e != nullptr ? e->meaning : "unknown error";
}

// A number missing from kErrors reads "error N (?): unknown error".
std::string sql_error_text(int32_t err) {
  return "error " + std::to_string(err) + " (" + sql_error_name(err) +
         "): " + sql_error_meaning(err);
}

void sql_csv_field(const char* text, size_t len, std::string* out) {
  bool quote = false;
  // Scanning stops at the first comma, quote, LF or CR, since one is enough to need quotes.
  // Leading or trailing spaces alone do not quote a field.
  for (size_t i = 0; i < len && !quote; ++i) {
    quote = text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r';
  }
  if (!quote) {
    out->append(text, len);
    return;
  }
  *out += '"';
  for (size_t i = 0; i < len; ++i) {
    // Inner quotes are doubled: a"b becomes "a""b". Empty text appends nothing.
    if (text[i] == '"') *out += '"';
    *out += text[i];
  }
  *out += '"';
}
