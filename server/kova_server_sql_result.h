// The result of one SQL statement as the development server sends it: the
// rows of a SQLite statement gathered into typed columns, then written as a
// command-6 response (layout in kova_server_format.h) with one column stream
// per column, built by the codecs of the library's type catalogue and
// compressed with Snappy.
//
// Column types:
//   - A column with a declared type takes it: "integer" is int64, "text"
//     string and "real" double; any other declared type is looked up by name
//     in the catalogue (datatype_by_name) after dropping a size suffix, so
//     "varchar(16)" is a string of declared length 16, "bigint" int64,
//     "int" int, "float" float, "bool" bool, "timestamp" datetime. A column
//     declared "int" that holds a value outside 32 bits is sent as int64, so
//     that no value is cut.
//   - A column without a declared type, or with one the catalogue does not
//     know ("numeric", "decimal(10,2)", ...), takes the type of its first
//     non-null value: integer int64, real double, text string. A column
//     whose values are all null (or that has no rows) is sent as string.
//   - A value of another storage class is converted the way SQLite converts
//     it (sqlite3_column_int64 / _double / _text); a bool column takes 0 and
//     0.0 as false, and of texts "true", "t", "yes", "y", "on" (any case) and
//     non-zero numbers as true.
//   - Timestamps are milliseconds since 1970: integers are taken as they
//     are, reals cut to whole milliseconds, texts read with
//     datetime_from_str ("YYYY-MM-DD hh:mm:ss[.fff]", the library's local
//     time); a text that does not read as a time fails the statement (22).
//   - A string column's declared length is its declared size (1 to 254)
//     when it has one, raised to its longest value when a value is longer;
//     without a declared size it is the longest value, at least 1. A text
//     above 254 bytes fails the statement (115).
//   - A blob value, or a column declared blob or binary, fails it (40).
//   - The column streams carry no nulls: a null value travels as its
//     type's zero value (false, 0, 0.0, the empty string, datetime 0).
//   - Field names are the column names, cut to 254 bytes; an empty name
//     becomes "columnN" (N counted from 1) and a repeated one gets "_2",
//     "_3", ... appended, as the receiving table refuses both.
//
// Thread-safety: an sql_result_t is used by one thread at a time.
#ifndef KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_
#define KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kova/kova_codec.h"

struct sqlite3_stmt;

// A declared column type as the result reads it.
struct sql_decl_type_t {
  int32_t type = 0;  // catalogue id; 0: no usable declared type
  int32_t size = 0;  // the number in "(...)", 0 when none
};

// Reads a declared type ("VARCHAR(16)", " double precision ", "integer").
// A null or unknown declaration gives type 0.
sql_decl_type_t sql_declared_type(const char* decl);

class sql_result_t {
 public:
  // Starts a result for the columns of `stmt` (at least one) whose response
  // may take up to `max_bytes` (at most kServerMaxResponseBytes); the rows
  // gathered for it count 8 bytes per value and their texts against the
  // same cap. Returns 0 or a status (40 for a column declared blob or
  // binary, 115 for more than 65535 columns), logged with `peer`. May throw
  // std::bad_alloc.
  uint8_t begin(sqlite3_stmt* stmt, size_t max_bytes, const char* peer);
  // Gathers the row `stmt` stands on. Returns 0 or a status (40, 115, 22),
  // logged. May throw std::bad_alloc.
  uint8_t add_row(sqlite3_stmt* stmt, const char* peer);

  // Writes the command-6 response of the gathered rows with database name
  // `db` into *rsp, building each stream in `ctx`. Returns 0 or a status
  // (115 when the response would pass the cap given to begin(), 12 for a
  // failed allocation, 5 when a codec fails), logged; *rsp is then
  // unusable. May throw std::bad_alloc.
  uint8_t write_response(const std::string& db, kova_data_compr_buf_t* ctx, const char* peer,
                         std::string* rsp);

  uint32_t row_count() const { return m_rows; }
  // Why the last non-zero status of begin/add_row/write_response came about; "" otherwise.
  const std::string& error_text() const { return m_error_text; }
  // Bytes gathered for the current result (8 per value and the texts).
  size_t gathered_bytes() const { return m_gathered; }
  // Frees buffers that grew past `keep_bytes` (between requests).
  void release_large(size_t keep_bytes);

 private:
  struct column_t {
    std::string name;
    int32_t type = 0;  // 0 until the first non-null value of an untyped column
    int32_t declared_size = 0;
    uint32_t longest = 0;  // longest text in bytes
    bool wide = false;     // an int column holding a value outside 32 bits
    std::vector<uint64_t> cells;
  };

  uint8_t add_value(column_t* col, sqlite3_stmt* stmt, int index, const char* peer);
  uint8_t encode_column(const column_t& col, kova_data_compr_buf_t* ctx, const uint8_t** stream,
                        uint32_t* stream_len, const char* peer);
  void unique_names();

  std::vector<column_t> m_columns;
  // Every text of the result with its NUL; the byte at 0 is the empty text,
  // so that a zero cell is the zero value of every type.
  std::string m_texts;
  uint32_t m_rows = 0;
  size_t m_max_bytes = 0;
  size_t m_gathered = 0;  // bytes counted against m_max_bytes
  std::string m_error_text;
};

// Writes the command-6 response of a statement without a result: status 0,
// no columns and `changes` (capped at 2^32 - 1) as the row count. False as
// server_sql_status_response.
bool server_sql_changes_response(const std::string& db, uint64_t changes, std::string* rsp);

#endif  // KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_
