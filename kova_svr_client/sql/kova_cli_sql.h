// The SQL part of a client object: sends one statement to the server
// (command 5) and turns the answer (command 6) into the rows of a local
// table, the result table, which the host reads through store_result.
//
// kova_cli_sql_t is itself a table kind (implement_type 2) whose reads go to
// the result table and whose writes answer 40. It owns everything a result
// points into: the decompressed column streams (string values are
// references into them) and the decode holders. They live until the next
// query, reset or destruction of this object, so a query through another
// handle on the same thread never touches this result. Only the codecs'
// scratch (their value reader) is the thread's.
//
// Every declared length of a response is checked against the bytes received
// before it is used, and counts are checked against what the streams hold
// before anything is allocated from them: a response that does not add up is
// refused with 134 (EPROTO) and the connection is closed.
//
// Thread-safety: one thread at a time, like the client handle that owns it.
// The exchange runs over the calling thread's own connection.
#ifndef KOVA_KOVA_CLI_SQL_H_
#define KOVA_KOVA_CLI_SQL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "compr/kova_data_compr.h"
#include "kova_protocol_format.h"
#include "kova_table_local/kova_table_local_v2.h"
#include "sql/kova_reader.h"

struct kova_cli_t;

// SQL length + 1 must stay below this.
constexpr uint32_t kSqlMaxSqlBytes = 1u << 30;

// The fields of a command-5 request (layout in kova_protocol_format.h).
struct sql_request_t {
  const char* session_id;
  size_t session_id_len;  // 1..kSqlMaxSessionIdBytes
  const char* db;
  size_t db_len;  // 0 (none given) ..kSqlMaxDbNameBytes
  const char* sql;
  size_t sql_len;
  int32_t charset;  // character set number, 1..11
};

// Writes the command-5 request packet for `req` into *packet: its cmd and
// body_len, then the body; the rest of the header is written when the
// packet is framed. Returns 0, 22 when a text does not fit its length
// field, or the error of packet_init (*packet is then empty).
int32_t sql_request_build(const sql_request_t& req, std::string* packet);

// The library's own error text for an exchange with the configured server
// that failed with `rc` (conn_call_rsp's result) after elapsed_ms;
// connect_rc is the slot's connect_rc, cleared before the call, which tells
// a request that never went out from a lost answer. Names the server's
// address, never anything of the connection text. "" on lack of memory.
std::string exchange_error_text(int32_t rc, int32_t connect_rc, uint32_t elapsed_ms);

// Response packets of this many bytes or fewer are refused.
constexpr size_t kSqlRspTooSmallBytes = 38;
// A decompressed column stream must be longer than this.
constexpr uint32_t kSqlStreamTooSmallBytes = 6;

class kova_cli_sql_t : public kova_reader_t {
 public:
  kova_cli_sql_t();
  ~kova_cli_sql_t() override;

  // Sends `sql` (sql_len bytes) and fills the result table from the answer.
  // `charset`: a name, or a number 1..11 passed as a pointer value below
  // 1024; null, "" or an unknown set falls back to the set detected from
  // the SQL text, then to the process's current set. `database`: null or ""
  // means db_current(). Returns 0, or 22 (bad arguments, a database name
  // above 254 bytes, a statement of 2^30 bytes or more), 13 (no login), 14
  // (no session id, no connection slot, framing failed), 12, 117 (exchange
  // failed), the server's status, or a decoding error (see decode_response).
  // Errors before the exchange leave the result as it was. Every failure
  // sets error_text(); a success clears it.
  int32_t query(kova_cli_t* cli, const char* sql, int32_t sql_len, const char* charset,
                const char* database);

  // Decodes a received command-6 response body (the packet after its
  // 22-byte header) into db_current and the result table; req_bytes is only
  // logged. Every failure sets error_text(): for a status, the reason the
  // response carries (when its length fits the body; else none), and a
  // short reason of the library's for the others. Returns 0, the response's
  // non-zero status (nothing else changed), 134
  // when a length, count or stream does not add up (*close_conn is then set:
  // the peer is out of step), 22 for a column type a result cannot hold, 12,
  // or a table error. Adding up means: the size list holds exactly one entry
  // per column and ends at the body's end, the blocks fill the block area
  // exactly, and every column stream holds exactly the row count of values
  // (a response of no columns has neither blocks nor sizes). Any failure
  // other than a status leaves no result (fields and rows cleared); length
  // faults are found before db_current changes, later faults leave it as the
  // response named it. Never reads outside body[0, body_len).
  int32_t decode_response(const uint8_t* body, size_t body_len, size_t req_bytes, bool* close_conn);

  // The result table's handle when the last query produced columns, else
  // null. The table belongs to this object: the host never kills it.
  kova_v3_reader* store_result();
  // Clears the client object, db_current, the error text and the result
  // (fields and rows).
  void reset();

  // Why the last query failed (or the client object's last call that set
  // it): the server's reason, or the library's own text for a failure the
  // server did not explain ("connection to 127.0.0.1:7000 refused",
  // "response malformed: ..."); "" after a success. Never holds the
  // password or the SQL text. Valid until the next query, set_error_text or
  // reset.
  const std::string& error_text() const { return m_error_text; }
  // Replaces the error text ("" clears it); left "" when it cannot be
  // copied for lack of memory.
  void set_error_text(const std::string& text);

  // The current database as the last successful response named it ("" at
  // start). Valid until the next query or reset.
  const std::string& db_current() const { return m_db_current; }
  kova_cli_t* cli() const { return m_cli; }
  kova_table_local_t& result() { return m_result; }

  // Table operations: reads go to the result table, writes answer 40.
  int32_t implement_type() override { return KOVA_READER_SQL; }
  int32_t open(const char* text) override;
  // Runs query() with this object's client object and no character set or
  // database.
  int32_t query(const char* text, int32_t len) override;
  int32_t field_count() override { return m_result.field_count(); }
  int32_t field_add(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                    int32_t* out_index) override;
  int32_t field_add_ref(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                        int32_t* out_index) override;
  const kova_v3_field_t* field_get(int32_t index) override { return m_result.field_get(index); }
  const kova_v3_field_t* field_find(const char* name) override { return m_result.field_find(name); }
  int32_t cursor_next() override { return m_result.cursor_next(); }
  int32_t cursor_reset() override { return m_result.cursor_reset(); }
  void clear(int32_t rows, int32_t fields) override { m_result.clear(rows, fields); }
  int64_t row_count() override { return m_result.row_count(); }
  int32_t is_null(int32_t index) override { return m_result.is_null(index); }
  const uint8_t* get_bool(int32_t index) override { return m_result.get_bool(index); }
  const int32_t* get_int(int32_t index) override { return m_result.get_int(index); }
  const int64_t* get_int64(int32_t index) override { return m_result.get_int64(index); }
  const int64_t* get_datetime_ms(int32_t index) override { return m_result.get_datetime_ms(index); }
  const float* get_float(int32_t index) override { return m_result.get_float(index); }
  const double* get_double(int32_t index) override { return m_result.get_double(index); }
  const char* get_string(int32_t index, int32_t* out_len) override {
    return m_result.get_string(index, out_len);
  }
  void* get_pointer(int32_t index) override { return m_result.get_pointer(index); }
  int32_t row_add() override;
  int32_t set_null(int32_t index) override;
  int32_t set_bool(int32_t index, bool value) override;
  int32_t set_int(int32_t index, int32_t value) override;
  int32_t set_int64(int32_t index, int64_t value) override;
  int32_t set_datetime_ms(int32_t index, int64_t ms) override;
  int32_t set_float(int32_t index, float value) override;
  int32_t set_double(int32_t index, double value) override;
  int32_t set_string(int32_t index, const char* str, int32_t len) override;
  int32_t set_pointer(int32_t index, const void* p) override;
  int32_t row_add_commit() override;
  int32_t editing_mode_get() override { return 0; }
  void editing_mode_set(int32_t /*on*/) override {}
  void has_timestamp_field(int32_t on) override { m_result.has_timestamp_field(on); }
  int32_t has_timestamp_field() override { return m_result.has_timestamp_field(); }

 private:
  // One result column: its decompressed stream (string values point into
  // it), its decoded values when they do not lie in the stream, and where
  // the values lie.
  struct column_t {
    compr_bytes_t stream;
    compr_bytes_t decoded;  // at most twice as large as the values it holds
    const void* values = nullptr;
    uint32_t values_size = 0;
    int32_t type = 0;
    int32_t field_index = -1;
  };
  // A response whose framing was checked: where its parts lie in the body.
  struct layout_t;
  // decode_response after the status: the layout, db_current and the result.
  int32_t decode_result(const uint8_t* body, size_t body_len);
  int32_t check_layout(const uint8_t* body, size_t body_len, layout_t* out);
  int32_t uncompress_blocks(const uint8_t* body, const layout_t& layout);
  int32_t decode_columns(uint32_t column_count);
  // Moves the values just decoded into the holder to the column.
  int32_t take_values(column_t* col, uint32_t values_size);
  // Makes the result rows from the decoded columns (the table's bulk fill).
  int32_t fill_rows(uint32_t column_count, uint32_t row_count);
  // Writes a read-only refusal and answers 40.
  int32_t refuse_write(const char* op);
  // Sets the error text from a printf format and returns rc.
  int32_t fail(int32_t rc, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // The error text of a response with a non-zero status: the reason it
  // carries, else a text that says the server gave none.
  void take_server_text(const uint8_t* body, size_t body_len);

  kova_cli_t* m_cli = nullptr;
  std::string m_db_current;
  std::string m_error_text;
  kova_table_local_t m_result;
  // Grown as results need more columns, never shrunk; the first
  // m_column_count entries belong to the current result.
  std::deque<column_t> m_columns;
  uint32_t m_column_count = 0;
  std::vector<uint32_t> m_block_sizes;  // compressed size of each column's block
  // One per column of the result being filled.
  std::vector<kova_table_local::column_source_t> m_sources;
  // Every column is decoded here, then takes its values (see take_values):
  // a decode holder starts at kComprInitialCapacity bytes, which one per
  // column would multiply by a column count the response chooses.
  kova_data_uncompr_buf_t m_holder;
};

#endif  // KOVA_KOVA_CLI_SQL_H_
