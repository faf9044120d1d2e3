// Command 5 of the development server: SQL statements executed by SQLite,
// answered with command 6 (request and response layouts and every status in
// kova_server_format.h; column typing in kova_server_sql_result.h).
//
// A request names a database: one of those the server was started with
// (its name becomes the connection's current database), or none (the
// current one, at first the first configured). An unknown name answers 2,
// a user name that --users does not list answers 13 (the session id is
// "user@SESSION_ID"; the user is the part before the first "@"), and a body
// that does not hold the documented fields answers 22; the connection stays
// usable after each of these. Every response names the current database,
// and every failure says why in its text (kova_protocol_format.h): SQLite's
// message, the result's reason (kova_server_sql_result.h), or the server's
// own ("unknown database 'x'", "user 'u' not accepted", "malformed request").
//
// The SQL text may hold several statements; they run in order, each in
// SQLite's autocommit unless the text opens a transaction, and the response
// describes the last one: its rows, or for a statement without a result
// (create, insert, ...) column count 0 and the number of rows it changed.
// The first failing statement ends the text with its status; the statements
// before it keep their effect. An open transaction lasts as long as the
// client's connection.
//
// Each client connection opens its own SQLite connections (one per database
// it uses), so a long statement on one connection never holds back the
// others; an in-memory database is shared by all connections of the server
// (kova_server_sql_db.h). Stopping the server interrupts running statements.
//
// Thread-safety: the handler is shared by every connection thread (it only
// reads its configuration); each connection's state is its own.
#ifndef KOVA_SERVER_KOVA_SERVER_SQL_H_
#define KOVA_SERVER_KOVA_SERVER_SQL_H_

#include <memory>
#include <string>
#include <vector>

#include "kova_server_format.h"
#include "kova_server_handler.h"
#include "kova_server_sql_db.h"

// The default database: in memory, named "main".
constexpr char kSqlDefaultDbName[] = "main";
// The demo database that --demo adds (kova_server_demo.h).
constexpr char kSqlDemoDbName[] = "demo";

struct server_sql_config_t {
  // The databases, the first being every connection's current one at the
  // start. Empty: one in-memory database kSqlDefaultDbName.
  std::vector<server_sql_db_config_t> dbs;
  // The user names accepted; empty: every user.
  std::vector<std::string> users;
  // Largest response to a statement with a result (at most
  // kServerMaxResponseBytes); a larger one answers 115.
  size_t max_response_bytes = kServerMaxResponseBytes;
};

class server_sql_handler_t : public server_handler_t {
 public:
  // Opens the configured databases (see server_sql_dbs_t::open_all). Null,
  // with the reason in *error, when one cannot be opened. May throw
  // std::bad_alloc.
  static std::unique_ptr<server_sql_handler_t> create(const server_sql_config_t& config,
                                                      std::string* error);

  std::unique_ptr<server_session_state_t> new_session() const override;
  bool handle(server_session_state_t* state, const server_request_t& req,
              std::string* rsp) const override;
  void server_starting() const override;
  void server_stopping() const override;

  const server_sql_dbs_t& dbs() const { return m_dbs; }

 private:
  server_sql_handler_t() = default;

  // Not changed by handle(); mutable for the stop flag only.
  mutable server_sql_dbs_t m_dbs;
  std::vector<std::string> m_users;
  size_t m_max_response_bytes = kServerMaxResponseBytes;
};

// Creates the SQL handler for `config` and registers it for command 5 in
// place of the built-in one. False, with the reason in *error, when a
// database cannot be opened. May throw std::bad_alloc.
bool server_register_sql(server_handlers_t* handlers, const server_sql_config_t& config,
                         std::string* error);

#endif  // KOVA_SERVER_KOVA_SERVER_SQL_H_
