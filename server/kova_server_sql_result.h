// The result of one SQL statement as the development server sends it: the
// rows of a SQLite statement gathered into typed columns, then written as a
// command-6 response (layout in kova_server_format.h) with one column stream
// per column, built by the codecs of the library's type catalogue and
// compressed with Snappy.
//
// Column types: no value changes on its way. A column goes out in the
// narrowest type that holds every one of its values exactly, starting from
// its declared type and widening along int -> int64 -> double -> string:
//   - The declared type is the start: "integer" is int64, "text" string
//     and "real" double; any other declared type is looked up by name in
//     the catalogue (datatype_by_name) after dropping a size suffix, so
//     "varchar(16)" is a string of declared length 16, "bigint" int64,
//     "int" int, "float" float, "bool" bool, "timestamp" datetime. A column
//     without a declared type, or with one the catalogue does not carry
//     ("numeric", "blob", ...), starts from its values: integers int64,
//     reals double, texts string; with no value but nulls it is a string.
//   - Values widen it: a bool column holding an integer other than 0 and 1
//     becomes int (int64 past 32 bits), an int column an int64 one, a float
//     column holding a value a float cannot hold exactly a double one, an
//     integer column holding a real a double one (3.5 stays 3.5), and any
//     column holding a text ('n/a' in a real column) a string one, whose
//     numbers then travel as their texts (whole ones as integers, others in
//     the shortest form that reads back to the same value). Integers that a
//     double cannot hold exactly (beyond 2^53) beside reals make the column
//     a string one.
//   - A timestamp column holds milliseconds since 1970 UTC: integers as they
//     are, whole reals, and texts read by sql_time_from_text
//     (kova_server_sql_value.h: ISO 8601, a text without a zone is UTC). A
//     text that is no time makes it a string column of the texts as stored;
//     a real with a fraction of a millisecond makes it a double column (a
//     string one when it also holds texts).
//   - A string column's declared length is its declared size (1 to 254)
//     when it has one, raised to its longest value when a value is longer;
//     without a declared size it is the longest value, at least 1.
//   - Values the wire cannot carry fail the statement, with error_text()
//     naming the column and the row (counted from 1): a text above 254
//     bytes (115) and a blob (40).
//   - The column streams carry no nulls: a null value travels as its
//     column type's zero value (false, 0, 0.0, the empty string, datetime 0).
//   - Field names are the column names, cut to 254 bytes; an empty name
//     becomes "columnN" (N counted from 1) and a repeated one gets "_2",
//     "_3", ... appended, as the receiving table refuses both.
//
// The rows are read once: each value is kept in its column's current type
// (integers as int64, reals as their bits, texts as offsets into one text
// buffer) and, when a value widens the column, the values gathered so far
// are converted once to the wider type.
//
// Thread-safety: an sql_result_t is used by one thread at a time.
#ifndef KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_
#define KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kova/kova_codec.h"
#include "kova/kova_table.h"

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
  // same cap. Returns 0 or a status (115 for more than 65535 columns),
  // logged with `peer`. May throw std::bad_alloc.
  uint8_t begin(sqlite3_stmt* stmt, size_t max_bytes, const char* peer);
  // Gathers the row `stmt` stands on. Returns 0 or a status (40 for a blob,
  // 115 for a text above 254 bytes or a result past the cap), logged. May
  // throw std::bad_alloc.
  uint8_t add_row(sqlite3_stmt* stmt, const char* peer);

  // Writes the command-6 response of the gathered rows with database name
  // `db` into *rsp, building each stream in `ctx`. Returns 0 or a status
  // (115 when the response would pass the cap given to begin(), 12 for a
  // failed allocation, 5 when a codec fails), logged; *rsp is then
  // unusable. May throw std::bad_alloc.
  uint8_t write_response(const std::string& db, kova_data_compr_buf_t* ctx, const char* peer,
                         std::string* rsp);

  // Why the last non-zero status of begin/add_row/write_response came about; "" otherwise.
  const std::string& error_text() const { return m_error_text; }

  uint32_t row_count() const { return m_rows; }
  // Bytes gathered for the current result (8 per value and the texts).
  size_t gathered_bytes() const { return m_gathered; }
  // Frees buffers that grew past `keep_bytes` (between requests).
  void release_large(size_t keep_bytes);

 private:
  // One bit per row, grown as rows come (a column's nulls, the rows of a
  // timestamp column given as texts).
  struct row_bits_t {
    std::vector<uint64_t> words;
    bool test(uint32_t row) const {
      return row / 64 < words.size() && (words[row / 64] >> (row % 64) & 1);
    }
  };

  struct column_t {
    std::string name;
    int32_t declared = 0;  // catalogue type of the declaration; 0: none usable
    int32_t type = 0;      // the type the values gathered so far go out in
    int32_t declared_size = 0;
    uint32_t seen = 0;     // kinds of the values gathered so far (kSeen* bits)
    uint32_t longest = 0;  // longest text in bytes
    row_bits_t nulls;
    row_bits_t time_texts;  // timestamp columns: the cell is a text to read
    // One value a row in the form of `type`: int64 (bool, int, int64, and
    // datetime unless a time text), double bits (float, double) or a text's
    // offset and length (string, time texts).
    std::vector<uint64_t> cells;
  };

  uint8_t add_value(column_t* col, sqlite3_stmt* stmt, int index, const char* peer);
  uint8_t add_text(column_t* col, sqlite3_stmt* stmt, int index, const char* peer);
  void widen(column_t* col, uint32_t kind);
  void convert_to_double(column_t* col);
  void convert_to_string(column_t* col, int32_t from);
  uint64_t int_cell(column_t* col, int64_t v);
  uint64_t real_cell(column_t* col, double d);
  uint64_t store_text(column_t* col, const char* text, uint32_t len);
  void set_bit(row_bits_t* bits, uint32_t row);
  uint8_t fail(uint8_t status, const char* peer, const std::string& text);
  static int32_t string_length(const column_t& col);
  int32_t add_cells(const column_t& col, const datatype_ops_t* ops,
                    kova_data_compr_buf_t* ctx) const;
  uint8_t encode_column(const column_t& col, kova_data_compr_buf_t* ctx, const uint8_t** stream,
                        uint32_t* stream_len, const char* peer);
  void unique_names();

  std::vector<column_t> m_columns;
  // Every text of the result with its NUL; the byte at 0 is the empty text,
  // so that a zero cell is the zero value of every type.
  std::string m_texts;
  std::string m_error_text;
  uint32_t m_rows = 0;
  size_t m_max_bytes = 0;
  size_t m_gathered = 0;  // bytes counted against m_max_bytes
};

// Writes the command-6 response of a statement without a result: status 0,
// no columns and `changes` (capped at 2^32 - 1) as the row count. False as
// server_sql_status_response.
bool server_sql_changes_response(const std::string& db, uint64_t changes, std::string* rsp);

#endif  // KOVA_SERVER_KOVA_SERVER_SQL_RESULT_H_
