// rdbms_table_pg_t: a PostgreSQL database read through kova's table
// interface. A table made with the kind "pg" or "postgres" connects with a
// libpq connection text (open), runs statements (query, and parameterised
// ones through query_with_params or parse / set_param_value / execute), and
// hands out the rows of the last statement's result through the usual field,
// cursor and typed-getter operations. It is read-only: every operation that
// adds fields or rows or writes values answers 40.
//
// The PostgreSQL client library is loaded by pg_client_init
// (rdbms_pg_client.h); while it is not, open fails with 14.
//
// Columns map by type: bool, int2/int4 (int), int8 (int64), float4 (float),
// float8 (double), varchar/bpchar/text (string), timestamp and timestamptz
// (datetime). Other types (numeric among them) are refused by field_get, so
// their values can only be read through nothing. Every field may be null.
//
// Lifetimes: field records, value addresses and string texts belong to the
// current result and live until the next statement, clear or destruction; a
// value address also until the next getter call on the same field.
//
// Thread-safety: a table belongs to one thread at a time.
#ifndef KOVA_RDBMS_TABLE_PG_H_
#define KOVA_RDBMS_TABLE_PG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "rdbms/rdbms_pg_client.h"
#include "rdbms/rdbms_pg_value.h"
#include "rdbms/rdbms_table_readonly.h"

class rdbms_table_pg_t : public rdbms_table_readonly_t {
 public:
  rdbms_table_pg_t() = default;
  ~rdbms_table_pg_t() override;

  // Connects with a libpq connection text (an empty text takes libpq's
  // defaults). 0 when connected (also when already connected with the same
  // text and the connection is good); a connection that went bad is closed
  // and made again. 22 for a null text, a connection refused by the server,
  // or a different text while connected (the first connection is kept); 14
  // when the client library is not loaded or cannot make a connection.
  int32_t open(const char* conn_str) override;
  // Runs one statement (exactly `len` bytes; len < 1: up to the terminator).
  // 0 on success, its rows (if any) becoming the current result; 22 for an
  // empty statement, one holding a NUL byte, no connection or a failed
  // statement (which leaves no rows).
  int32_t query(const char* sql, int32_t len) override;

  // Runs a statement with `count` parameters ($1 ... $count) passed apart
  // from its text; values[i] null is SQL NULL, every other value is text
  // (the text "null" included). count < 1 runs `sql` as query does. The
  // caller's array is only read. Results as query.
  int32_t query_with_params(const char* sql, int32_t len, const char* const* values, int32_t count);
  // Prepares `sql` as the unnamed statement and forgets earlier parameters.
  int32_t parse(const char* sql, int32_t len);
  // Sets parameter `param_id` (0 is $1) to `len` bytes of `value` (len 0: up
  // to the terminator); null is SQL NULL, as are parameters never set.
  // 22 for param_id below 0 or 65535 and above; 12 when memory runs out.
  int32_t set_param_value(int32_t param_id, const char* value, int32_t len);
  // Runs the prepared statement with the parameters set. Results as query.
  int32_t execute();

  int32_t implement_type() override { return KOVA_READER_PG; }
  int32_t field_count() override;
  const kova_v3_field_t* field_get(int32_t index) override;
  const kova_v3_field_t* field_find(const char* name) override;
  int32_t cursor_next() override;
  int32_t cursor_reset() override;
  void clear(int32_t rows, int32_t fields) override;
  int64_t row_count() override { return static_cast<int64_t>(m_row_count); }
  int32_t is_null(int32_t index) override;
  const uint8_t* get_bool(int32_t index) override;
  const int32_t* get_int(int32_t index) override;
  const int64_t* get_int64(int32_t index) override;
  const int64_t* get_datetime_ms(int32_t index) override;
  const float* get_float(int32_t index) override;
  const double* get_double(int32_t index) override;
  const char* get_string(int32_t index, int32_t* out_len) override;

  // libpq's status of the last statement (1 command OK, 2 rows, 7 failed; 0
  // before any).
  int32_t status() const { return m_status; }
  // Why the last open or statement failed, as the server or libpq said it
  // (several lines at times); "" after a success. Valid until the next call.
  const char* error_text() const { return m_error.c_str(); }
  // The name and PostgreSQL type (its OID) of column `index` of the current
  // result, whatever its type, so that a host can name a column field_get
  // refuses. False when there is no such column. The name lives as long as
  // the result.
  bool column_info(int32_t index, const char** name, uint32_t* type_oid) const;

 private:
  // One 8-byte cell per column that the typed getters convert into.
  union value_t {
    uint8_t b;
    int32_t i;
    int64_t i64;
    float f;
    double d;
  };

  // Releases the result and forgets fields and rows (statement start).
  void release_result();
  // Closes the connection (if any) and gives the client library back when
  // nothing else holds it.
  void close_connection();
  void release_api_if_idle();
  // Checks shared by every statement; sets *text to a NUL-terminated copy.
  int32_t statement_text(const char* sql, int32_t len, const char* func);
  // Takes over a libpq result: 0, or 22 (logged) for a null or failed one.
  int32_t take_result(pg_result* result, const char* func, const char* call);
  // The current row's value of a field checked as the getter's type, or null
  // (logged unless the value is null). *len receives the value's byte count.
  const char* value_text(int32_t index, int32_t type, int32_t* len, const char* func);
  // A typed getter: the value's text read by `reader` into the field's cell.
  template <typename T, typename Reader>
  const T* read_value(int32_t index, int32_t type, Reader reader, T value_t::*member,
                      const char* func);
  // Notes each column's kova type once per result and sizes the cells.
  int32_t cache_columns(const char* func);
  void keep_error(const char* text);

  const pg_api_t* m_api = nullptr;  // held while there is a connection or result
  pg_conn* m_conn = nullptr;
  pg_result* m_result = nullptr;
  uint8_t m_conn_digest[16] = {};  // of the connection text (never kept itself)
  int64_t m_cursor = -1;
  uint64_t m_row_count = 0;
  bool m_has_result_set = false;
  int32_t m_status = 0;
  std::string m_sql;    // the statement being run, NUL-terminated
  std::string m_error;  // see error_text
  std::vector<std::string> m_params;
  std::vector<uint8_t> m_param_set;  // 1 where m_params holds a value, else NULL
  std::vector<kova_v3_field_t> m_fields;
  std::vector<value_t> m_values;
  std::vector<uint8_t> m_types;  // kova type of each column; 0 when unreadable
  int32_t m_field_count = 0;
  pg_day_memo_t m_day_memo = {};
};

#endif  // KOVA_RDBMS_TABLE_PG_H_
