/*
 * Prints a whole result table by mode. CSV output and the aligned rows come from sql_print_csv and
 * sql_print_aligned, and the aligned count line is added here from the rows they report. JSON is
 * built here with every value as a JSON string, read through get_str_aligned with trailing spaces
 * removed.
 */
#include "kova_sql_print_shim.h"

#include <cstring>
#include <string>

namespace {

void json_string(const char* s, size_t len, std::string* out) {
  *out += '"';
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void print_json(kova_v3_reader* t, FILE* out) {
  const int32_t fields = t->field_count(t);
  std::string line;
  t->cursor_reset(t);
  while (t->cursor_next(t) == 0) {
    line = "{";
    for (int32_t i = 0; i < fields; ++i) {
      const kova_v3_field_t* f = t->field_get(t, i);
      if (i > 0) line += ",";
      const char* name = f != nullptr && f->name != nullptr ? f->name : "";
      json_string(name, strlen(name), &line);
      line += ":";
      int32_t len = 0;
      const char* text = t->get_str_aligned(t, i, &len);
      // A non-positive length gives the empty string; trailing spaces are then trimmed.
      size_t n = len > 0 ? static_cast<size_t>(len) : 0;
      while (n > 0 && text[n - 1] == ' ') --n;
      json_string(text, n, &line);
    }
    line += "}\n";
    fwrite(line.data(), 1, line.size(), out);
  }
}

}  // namespace

void print_result(kova_v3_reader* t, out_mode_t mode, FILE* out) {
  if (mode == out_mode_t::csv) {
    sql_print_csv(t, out);
  } else if (mode == out_mode_t::json) {
    print_json(t, out);
  } else {
    const int64_t rows = sql_print_aligned(t, out);
    // One row reads "(1 row)".
    fprintf(out, "(%lld %s)\n", static_cast<long long>(rows), rows == 1 ? "row" : "rows");
  }
}
