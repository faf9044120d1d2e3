// Output of the kova-sql shell: a result table walked through its table
// handle and printed as psql prints one (an aligned table with a row count,
// CSV, or JSON Lines), and the names and meanings of the library's error
// numbers for the shell's error lines. Values take the forms of
// kova_sql_value.h in every mode.
//
// Thread-safety: the functions are re-entrant; a table handle is read by one
// thread at a time.
#ifndef KOVA_TOOLS_KOVA_SQL_PRINT_H_
#define KOVA_TOOLS_KOVA_SQL_PRINT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "kova/kova_table.h"

// The symbolic name of a library error number ("EPROTO"), or "?" for a
// number outside the table of kova_errno.h.
const char* sql_error_name(int32_t err);
// What the error usually means, or "unknown error".
const char* sql_error_meaning(int32_t err);
// "error N (NAME): meaning".
std::string sql_error_text(int32_t err);

enum class out_mode_t { aligned, csv, json };

// Prints every row of `table` from its first one (the cursor is reset) to
// `out` in `mode`; a null table prints nothing.
//   aligned: psql's table: a header line with each field name centred over
//     its column, a rule, one line per row (numbers right-aligned, other
//     values left-aligned, columns as wide as their widest text in terminal
//     columns of UTF-8, a line break in a value continued on the next line
//     and marked "+"), then "(N rows)" or "(1 row)". No line ends in blanks.
//   csv: a line of the field names, then one line per row, fields quoted as
//     RFC 4180 asks (lines end in LF alone); strings byte for byte, an empty
//     string as "" and a null value as an empty field.
//   json: one JSON object per row and line, keys the field names in order;
//     finite numbers as JSON numbers, booleans as true/false, strings and
//     timestamps as JSON strings, a null value as null. JSON has no
//     infinities: "Infinity", "-Infinity" and "NaN" are written as strings.
void print_result(kova_v3_reader* table, out_mode_t mode, FILE* out);
// As print_result, but at most the first max_rows rows (a negative max_rows:
// every row). A cut-off aligned table still counts every row of the table:
// "(N rows, the first M shown)".
void print_result_first(kova_v3_reader* table, out_mode_t mode, int64_t max_rows, FILE* out);

// Appends `text` to *out as one CSV field, quoted when needed.
void sql_csv_field(const char* text, size_t len, std::string* out);

#endif  // KOVA_TOOLS_KOVA_SQL_PRINT_H_
