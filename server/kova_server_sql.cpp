// Command 5 executed by SQLite (see kova_server_sql.h).
#include "kova_server_sql.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "kova_compress.h"
#include "kova_server_format.h"
#include "kova_server_sql_result.h"

#define KOVA_LOG_SRC "kova_server_sql"

namespace {

// Buffers of a connection's state that grew past this are freed after the
// request, so that an idle connection holds little memory.
constexpr size_t kKeepBytes = size_t{8} << 20;
// Most SQL characters a log line shows.
constexpr int kLogSqlChars = 160;

// The fields of a command-5 body; the texts point into the request and end
// in their NUL.
struct sql_request_t {
  const char* session = nullptr;
  size_t session_len = 0;
  const char* db = nullptr;
  size_t db_len = 0;
  const char* sql = nullptr;
  size_t sql_len = 0;
};

bool parse_request(const server_request_t& req, sql_request_t* out) {
  const uint8_t* body = req.body();
  const size_t len = req.body_len();
  if (len < kSqlReqHeadBytes) {
    LOG_ERR("[peer=%s][body_len=%zu]sql request too short", req.peer, len);
    return false;
  }
  const size_t session_bytes = body[kSqlReqSessionBytes];
  const size_t db_bytes = body[kSqlReqDbBytes];
  const size_t sql_bytes = coding_load_u32(body + kSqlReqSqlBytes);
  if (body[kSqlReqVersion] != kSqlReqVersionValue || session_bytes == 0 || db_bytes == 0 ||
      sql_bytes == 0 || kSqlReqHeadBytes + session_bytes + db_bytes + sql_bytes > len) {
    LOG_ERR("[peer=%s][body_len=%zu][version=%u][session=%zu][db=%zu][sql=%zu]invalid sql request",
            req.peer, len, body[kSqlReqVersion], session_bytes, db_bytes, sql_bytes);
    return false;
  }
  const char* p = reinterpret_cast<const char*>(body + kSqlReqHeadBytes);
  out->session = p;
  out->session_len = session_bytes - 1;
  out->db = p + session_bytes;
  out->db_len = db_bytes - 1;
  out->sql = out->db + db_bytes;
  out->sql_len = sql_bytes - 1;
  if (out->session[out->session_len] != '\0' || out->db[out->db_len] != '\0' ||
      out->sql[out->sql_len] != '\0') {
    LOG_ERR("[peer=%s][session=%zu][db=%zu][sql=%zu]sql request texts not NUL-terminated", req.peer,
            session_bytes, db_bytes, sql_bytes);
    return false;
  }
  return true;
}

// What one client connection keeps: its current database, its SQLite
// connections (opened on first use), the codec context and the result
// buffers.
class sql_session_t : public server_session_state_t {
 public:
  explicit sql_session_t(size_t db_count) : conns(db_count, nullptr) {}
  ~sql_session_t() override {
    for (sqlite3* conn : conns) sqlite3_close_v2(conn);
    kova_data_compr_buf_free(ctx);
  }

  size_t current = 0;
  std::vector<sqlite3*> conns;
  kova_data_compr_buf_t* ctx = nullptr;
  sql_result_t result;
};

// What run_statements found: whether the last statement had a result, the
// rows the last statement without one changed, and the reason of a failure.
struct sql_outcome_t {
  bool has_rows = false;
  uint64_t changes = 0;
  std::string why;
};

// Runs every statement of the text. On success out->has_rows tells whether
// the last statement had a result (gathered in *result) and out->changes
// holds the rows the last statement without a result changed. Returns 0 or
// a status, logged, with SQLite's message or the result's reason in
// out->why. May throw std::bad_alloc.
uint8_t run_statements(sqlite3* db, const sql_request_t& req, size_t max_bytes, const char* peer,
                       sql_result_t* result, sql_outcome_t* out) {
  *out = sql_outcome_t();
  const char* p = req.sql;
  const char* end = req.sql + req.sql_len;
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) {
      const uint8_t st = server_sqlite_status(rc);
      out->why = sqlite3_errmsg(db);
      LOG_ERR("[peer=%s][rc=%d][status=%u][sql=%.*s]prepare failed: %s", peer, rc, st, kLogSqlChars,
              p, out->why.c_str());
      return st;
    }
    p = tail && tail > p ? tail : end;
    if (!stmt) continue;  // only white space or a comment
    const bool rows = sqlite3_column_count(stmt) > 0;
    uint8_t st = rows ? result->begin(stmt, max_bytes, peer) : 0;
    const int64_t total_before = sqlite3_total_changes64(db);
    while (st == 0) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (rows) st = result->add_row(stmt, peer);
        continue;
      }
      if (rc != SQLITE_DONE) {
        st = server_sqlite_status(rc);
        out->why = sqlite3_errmsg(db);
        LOG_ERR("[peer=%s][rc=%d][status=%u][sql=%.*s]statement failed: %s", peer, rc, st,
                kLogSqlChars, sqlite3_sql(stmt), out->why.c_str());
      }
      break;
    }
    // The result's own failures (begin, add_row) say why in the result.
    if (st != 0 && out->why.empty()) out->why = result->error_text();
    if (st == 0) {
      out->has_rows = rows;
      // sqlite3_changes64 keeps the count of the last insert, update or
      // delete, so a statement of another kind (create, ...) must not
      // report it: it changed nothing when the total did not move.
      out->changes = !rows && sqlite3_total_changes64(db) != total_before
                         ? static_cast<uint64_t>(sqlite3_changes64(db))
                         : 0;
    }
    sqlite3_finalize(stmt);
    if (st) return st;
  }
  return 0;
}

// Runs the statements of `sql` on the session's current database and
// writes the response: the last statement's rows, its changed rows, or the
// first failure with its reason. False (logged) when memory for the
// response runs out.
bool execute(sql_session_t* s, const sql_request_t& sql, const std::string& db_name,
             size_t max_bytes, const char* peer, std::string* rsp) {
  uint8_t st = 0;
  sql_outcome_t out;
  try {
    st = run_statements(s->conns[s->current], sql, max_bytes, peer, &s->result, &out);
    if (st == 0 && out.has_rows) {
      st = s->result.write_response(db_name, s->ctx, peer, rsp);
      if (st != 0) out.why = s->result.error_text();
    }
  } catch (const std::bad_alloc&) {
    LOG_ERR("[peer=%s]bad_alloc", peer);
    st = kServerStatusNoMemory;
    out.why = "out of memory";
  }
  if (s->result.gathered_bytes() > kKeepBytes) {
    // The codec context only grows; start the next result with a fresh one.
    kova_data_compr_buf_free(s->ctx);
    s->ctx = nullptr;
  }
  s->result.release_large(kKeepBytes);
  if (st) return server_sql_error_response(st, db_name, out.why, rsp);
  return out.has_rows || server_sql_changes_response(db_name, out.changes, rsp);
}

}  // namespace

std::unique_ptr<server_sql_handler_t> server_sql_handler_t::create(
    const server_sql_config_t& config, std::string* error) {
  std::unique_ptr<server_sql_handler_t> handler(new server_sql_handler_t());
  std::vector<server_sql_db_config_t> dbs = config.dbs;
  if (dbs.empty()) {
    dbs.emplace_back();
    dbs.back().name = kSqlDefaultDbName;
  }
  if (!handler->m_dbs.open_all(dbs, error)) return nullptr;
  handler->m_users = config.users;
  handler->m_max_response_bytes = config.max_response_bytes < kServerMaxResponseBytes
                                      ? config.max_response_bytes
                                      : kServerMaxResponseBytes;
  return handler;
}

std::unique_ptr<server_session_state_t> server_sql_handler_t::new_session() const {
  return std::unique_ptr<server_session_state_t>(new sql_session_t(m_dbs.count()));
}

void server_sql_handler_t::server_starting() const { m_dbs.set_stopping(false); }

void server_sql_handler_t::server_stopping() const { m_dbs.set_stopping(true); }

bool server_sql_handler_t::handle(server_session_state_t* state, const server_request_t& req,
                                  std::string* rsp) const {
  sql_session_t* s = static_cast<sql_session_t*>(state);
  if (!s) {
    LOG_ERR("[peer=%s]no session state", req.peer);
    return false;
  }
  sql_request_t sql;
  if (!parse_request(req, &sql)) {
    return server_sql_error_response(kServerStatusBadRequest, m_dbs.name(s->current),
                                     "malformed request", rsp);
  }
  if (!server_user_accepted(m_users, sql.session, sql.session_len)) {
    LOG_ERR("[peer=%s][session_id=%s]user not accepted", req.peer, sql.session);
    const char* at = static_cast<const char*>(memchr(sql.session, '@', sql.session_len));
    const std::string user(sql.session,
                           at ? static_cast<size_t>(at - sql.session) : sql.session_len);
    return server_sql_error_response(kServerStatusUserRefused, m_dbs.name(s->current),
                                     "user '" + user + "' not accepted", rsp);
  }
  if (sql.db_len) {
    const int index = m_dbs.find(sql.db, sql.db_len);
    if (index < 0) {
      LOG_ERR("[peer=%s][database=%s]unknown database", req.peer, sql.db);
      return server_sql_error_response(kServerStatusNoDatabase, m_dbs.name(s->current),
                                       "unknown database '" + std::string(sql.db) + "'", rsp);
    }
    s->current = static_cast<size_t>(index);
  }
  const std::string& db_name = m_dbs.name(s->current);
  sqlite3*& conn = s->conns[s->current];
  if (!conn) {
    const int rc = m_dbs.connect(s->current, &conn);
    if (rc != SQLITE_OK) {
      return server_sql_error_response(
          server_sqlite_status(rc), db_name,
          "cannot open database '" + db_name + "': " + sqlite3_errstr(rc), rsp);
    }
  }
  if (!s->ctx) s->ctx = kova_data_compr_buf_new();
  if (!s->ctx) {
    LOG_ERR("[peer=%s]kova_data_compr_buf_new failed", req.peer);
    return server_sql_error_response(kServerStatusNoMemory, db_name, "out of memory", rsp);
  }
  return execute(s, sql, db_name, m_max_response_bytes, req.peer, rsp);
}

bool server_register_sql(server_handlers_t* handlers, const server_sql_config_t& config,
                         std::string* error) {
  std::unique_ptr<server_sql_handler_t> handler = server_sql_handler_t::create(config, error);
  if (!handler) return false;
  handlers->set(kCmdQuery, std::move(handler));
  return true;
}
