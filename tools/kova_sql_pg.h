// The PostgreSQL back end of kova-sql (--pg CONNINFO or $KOVA_PG): the
// client library libpq is loaded at run time (from --libpq PATH, else the
// file the system's loader finds for libpq.so.5), and every statement runs
// through a PostgreSQL table of the client handle (table_new("pg"), open,
// field 5 query), whose rows the shell prints as it prints a kova result.
//
// Errors print on standard error as psql prints them: the server's message
// as it came ("ERROR:  relation ... does not exist" with its LINE and
// pointer lines), any other reason after "ERROR: ". A result holding a
// column of a type the table cannot read (numeric, date, arrays ...) or a
// value it cannot read (a timestamp of infinity) fails with an error naming
// the column and a cast that makes it readable; nothing of it is printed.
// After a failed statement the connection is checked (and made again if it
// broke); a server that cannot be reached any more makes the outcome
// unreachable. The connection text is never printed or logged: it may hold
// a password.
//
// Thread-safety: used by one thread at a time, the thread of its handle.
#ifndef KOVA_TOOLS_KOVA_SQL_PG_H_
#define KOVA_TOOLS_KOVA_SQL_PG_H_

#include <cstdint>
#include <string>

#include "kova_sql_backend.h"

// The file the loader loads for "libpq.so.5" (searching as for any library
// a program loads), as the absolute path it opened. False when the loader
// finds none.
bool sql_find_libpq(std::string* path);

class sql_pg_backend_t : public sql_backend_t {
 public:
  // `h` makes the table and must outlive the back end; not owned.
  explicit sql_pg_backend_t(kova_v3_t* h);
  ~sql_pg_backend_t() override;  // closes the connection
  sql_pg_backend_t(const sql_pg_backend_t&) = delete;
  sql_pg_backend_t& operator=(const sql_pg_backend_t&) = delete;

  // Loads libpq from `libpq` ("" = the loader's libpq.so.5) and connects
  // with `conninfo`. False, with the reason in *error, when the library
  // cannot be found or loaded or the server refuses; *error never holds the
  // connection text. May throw std::bad_alloc.
  bool connect(const std::string& libpq, const std::string& conninfo, std::string* error);

  sql_outcome_t run(const std::string& sql, kova_v3_reader** rows) override;
  // Refused: a PostgreSQL connection stays on the database its connection
  // text names.
  sql_outcome_t use_database(const std::string& database, FILE* notices) override;
  // The server's current database, asked once.
  std::string prompt_name() override;

 private:
  sql_outcome_t fail(const std::string& text);
  bool columns_readable();
  void report_unreadable(int32_t column, int64_t row);
  std::string type_name(uint32_t oid, bool* numeric);

  kova_v3_t* m_h;
  kova_v3_reader* m_table = nullptr;
  std::string m_conninfo;  // for reconnecting; never shown
  std::string m_database;  // "" until asked
};

#endif  // KOVA_TOOLS_KOVA_SQL_PG_H_
