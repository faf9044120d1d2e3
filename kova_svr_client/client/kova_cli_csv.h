// Loading a text file of separated values into a table: the line splitter
// csv_line_to_array2 and the loader csv_load_file behind the client's
// load_csv_file. Every line of the file becomes a row and every value a
// string field "column_<k>" (length 100, nullable), written through the
// table handle's operations, so any table kind that takes string fields can
// be filled.
//
// The dialect: values are separated by one space (a run of spaces counts as
// one separator, since a value skips the white space before it); a value
// that starts with a double quote or an apostrophe runs to the next such
// quote (no escapes; `""` is an empty value). Lines end in LF, CR LF or a
// lone CR; empty lines are skipped. The file has no header line.
//
// The splitter scans byte by byte. Space, the quotes and ASCII white space
// never occur inside a GBK or UTF-8 character, so files in GBK, UTF-8 and
// Latin-1 split alike. A separator byte of 0x40 or above can be the second
// byte of a GBK character; the splitter does not decode, so such a byte
// always separates.
//
// Thread-safety: re-entrant. A load uses its table exclusively while it
// runs, on the caller's thread.
#ifndef KOVA_KOVA_CLI_CSV_H_
#define KOVA_KOVA_CLI_CSV_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova/kova_table.h"

// One value found in a line: `len` bytes at `ptr`, a pointer into the line
// (the value is not NUL-terminated there).
struct csv_item_t {
  const char* ptr;
  int32_t len;
};

// Longest line the loader takes, line end not counted; its read buffer is
// one byte more.
constexpr size_t kCsvMaxLineBytes = 0xFFFFF;
// Length of the string fields the loader creates; a longer value fails.
constexpr int32_t kCsvValueBytes = 100;
// Longest path the loader takes.
constexpr size_t kCsvMaxPathBytes = 255;

// Splits `len` bytes of `line` (which end at the first NUL byte, if any) at
// the one-byte separator `sep` (a one-character text, not a quote). *count
// is the capacity on entry (0: only count) and the number of values found
// on return; up to the capacity, values go to `items` and their quoted
// flags (1 quoted, 0 not) to `quoted` (either may be null).
//
// With a space as separator a line ending in one space has an extra empty
// value, and white space with no value before the end (two final spaces) is
// an error. With any other separator every separator bounds a value, empty
// ones included (a value of white space only is empty), and a final
// separator gives a final empty value. An unquoted value runs to the
// separator, trailing white space included.
//
// Returns 0; 22 for a null count, a bad separator, a negative len or a null
// line, or (space separator) white space with no value; 134 for a quote that
// is not closed or a closing quote not followed by the separator (*count
// holds the values before it); 120 when more values than the capacity were
// found (the first ones are stored). Failures are logged.
int32_t csv_line_to_array2(const char* line, int32_t len, const char* sep, csv_item_t* items,
                           uint32_t* quoted, int32_t* count);

// How far a load has come; handed to a progress callback.
struct csv_load_progress_t {
  uint64_t bytes = 0;  // bytes read from the file so far
  int64_t lines = 0;   // lines read so far, empty lines included
  int64_t rows = 0;    // rows committed so far
};

// Called by the loader about every kCsvProgressBytes bytes read.
typedef void (*csv_progress_fn)(const csv_load_progress_t& progress, void* ctx);
constexpr uint64_t kCsvProgressBytes = 4u << 20;

// What a load did.
struct csv_load_result_t {
  int64_t rows = 0;    // rows committed (they stay after a failure)
  int64_t line = 0;    // the line that failed, counting from 1; 0 when none did
  std::string reason;  // why it failed, naming the line; "" on success
};

// Loads the file at `path` (at most kCsvMaxPathBytes bytes; '\' taken as
// '/') into `table`, adding the fields column_0 .. column_<n-1> from the
// first line's n values. Fields of those names that the table already has
// are kept when field k is the string field column_k.
//
// Returns 0; 22 for a null or empty path or a null table, a file that cannot
// be opened, a line longer than kCsvMaxLineBytes, a NUL byte in a line, white
// space with no value at the end of a line, a line whose value count differs
// from the first line's, a field that cannot be added and a refused commit;
// 134 for a quote that is not closed or a closing quote not followed by a
// space; 5 for a read error; 12 on lack of memory; a refused
// row_add or set_string passes the table's number (22 for a value longer
// than 100 bytes). The rows committed before a failure stay; nothing of the
// failing line is committed. Every failure is logged with its line.
// `result` and `progress` may be null.
int32_t csv_load_file(const char* path, kova_v3_reader* table, csv_load_result_t* result,
                      csv_progress_fn progress = nullptr, void* ctx = nullptr);

#endif  // KOVA_KOVA_CLI_CSV_H_
