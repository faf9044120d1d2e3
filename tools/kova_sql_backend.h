// The back ends of the kova-sql session: what runs a statement and hands
// its rows to the printer. The session (kova_sql_shell.h) splits the input,
// prints, times and works out the exit status; a back end runs one statement
// on its server, prints its own errors, and says whether the server can
// still be reached. sql_kova_backend_t runs statements on a kova server
// through a client handle; the PostgreSQL back end is in kova_sql_pg.h.
//
// Errors of the kova back end print on standard error as "ERROR: <text>"
// then "(error N NAME)".
//
// Thread-safety: a back end is used by one thread at a time, the thread of
// its handle.
#ifndef KOVA_TOOLS_KOVA_SQL_BACKEND_H_
#define KOVA_TOOLS_KOVA_SQL_BACKEND_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "kova/kova.h"

// How a statement or meta-command went.
enum class sql_outcome_t {
  ok,
  failed,       // it failed; the server can still be reached
  unreachable,  // the server was not reached or the exchange with it broke
};

class sql_backend_t {
 public:
  virtual ~sql_backend_t() = default;

  // Runs one statement. On success *rows is its result (null for a statement
  // without one), valid until the next call; on failure the error has been
  // printed on standard error.
  virtual sql_outcome_t run(const std::string& sql, kova_v3_reader** rows) = 0;
  // \c DATABASE ("" = the current one): the statements that follow go to
  // that database. Notices go to `notices`, errors to standard error.
  virtual sql_outcome_t use_database(const std::string& database, FILE* notices) = 0;
  // The name the prompt shows.
  virtual std::string prompt_name() = 0;
};

// True for the error numbers that say the server was not reached or the
// exchange with it broke: 5 (sending or connecting failed), 112, 117 (no
// answer, connection refused or reset), 138 (time-out) and the socket
// numbers (9, 32, 100-128 of the support layer). A server's own status
// (unknown database, refused user, bad statement) is never one of them
// except 5, which a server also answers when its database fails: after a 5
// the session asks the server for its diagnostic echo, and a server that
// answers was reached.
bool sql_error_unreachable(int32_t err);

// The server's or the library's text for the last error on `h`; "" when it
// has none (the shell then prints the number's usual meaning).
const char* shell_error_text(kova_v3_t* h);

// Statements on a kova server through a connected client handle.
class sql_kova_backend_t : public sql_backend_t {
 public:
  // `h` is not owned and must outlive the back end; `database` "" is the
  // server's default.
  sql_kova_backend_t(kova_v3_t* h, const std::string& database);

  sql_outcome_t run(const std::string& sql, kova_v3_reader** rows) override;
  sql_outcome_t use_database(const std::string& database, FILE* notices) override;
  std::string prompt_name() override;

 private:
  sql_outcome_t report(int32_t err);

  kova_v3_t* m_h;
  std::string m_database;
};

#endif  // KOVA_TOOLS_KOVA_SQL_BACKEND_H_
