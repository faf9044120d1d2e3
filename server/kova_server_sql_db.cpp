// The SQL command's databases (see kova_server_sql_db.h).
#include "kova_server_sql_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "gux/gux_log.h"
#include "kova_server_demo.h"
#include "kova_server_format.h"

#define KOVA_LOG_SRC "kova_server_sql_db"

namespace {

// Statements check for a stop after this many virtual machine steps.
constexpr int kProgressSteps = 10000;
// Sleep between two tries for a lock.
constexpr int kBusySleepMs = 10;

// Gives every in-memory database of the process a name of its own, so that
// two servers in one process never share one.
std::atomic<uint32_t> g_memdb_serial{0};

bool is_memory_path(const std::string& path) { return path.empty() || path == ":memory:"; }

}  // namespace

server_sql_dbs_t::~server_sql_dbs_t() { close_all(); }

void server_sql_dbs_t::close_all() {
  for (db_t& db : m_dbs) {
    if (db.keeper) sqlite3_close_v2(db.keeper);
    db.keeper = nullptr;
  }
  m_dbs.clear();
}

bool server_sql_dbs_t::open_all(const std::vector<server_sql_db_config_t>& configs,
                                std::string* error) {
  if (!m_dbs.empty()) {
    *error = "databases already opened";
    LOG_ERR("%s", error->c_str());
    return false;
  }
  for (const server_sql_db_config_t& conf : configs) {
    error->clear();
    if (conf.name.empty() || conf.name.size() > kSqlMaxDbNameBytes ||
        memchr(conf.name.data(), '\0', conf.name.size())) {
      *error = "invalid database name \"" + conf.name + "\" (1 to 254 bytes)";
    } else if (find(conf.name.data(), conf.name.size()) >= 0) {
      *error = "database name \"" + conf.name + "\" given twice";
    }
    if (!error->empty()) {
      LOG_ERR("%s", error->c_str());
      close_all();
      return false;
    }
    m_dbs.emplace_back();
    db_t& db = m_dbs.back();
    db.name = conf.name;
    db.memory = is_memory_path(conf.path);
    if (db.memory) {
      // A name that starts with "/" makes the memdb store share the database
      // between every connection of the process that opens the same name.
      db.target = "file:/kova-" + std::to_string(getpid()) + "-" +
                  std::to_string(g_memdb_serial.fetch_add(1)) + "?vfs=memdb";
    } else {
      db.target = conf.path;
    }
    sqlite3* conn = nullptr;
    int rc = open_connection(db, &conn);
    // SQLite reads a file only when it first needs to: read its schema now,
    // so that a file that is no database stops the start.
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(conn, "pragma schema_version", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(conn);
      *error = "cannot open database \"" + conf.name + "\" at \"" +
               (db.memory ? std::string(":memory:") : conf.path) + "\": " + sqlite3_errstr(rc);
      LOG_ERR("[rc=%d]%s", rc, error->c_str());
      close_all();
      return false;
    }
    std::string demo_error;
    if (conf.demo && server_demo_fill(conn, &demo_error) != 0) {
      *error = "cannot create the demo in database \"" + conf.name + "\": " + demo_error;
      LOG_ERR("%s", error->c_str());
      sqlite3_close_v2(conn);
      close_all();
      return false;
    }
    if (db.memory) {
      db.keeper = conn;
    } else {
      sqlite3_close_v2(conn);
    }
    LOG_INFO("[name=%s][path=%s][demo=%d]database opened", db.name.c_str(),
             db.memory ? ":memory:" : db.target.c_str(), conf.demo ? 1 : 0);
  }
  return true;
}

int server_sql_dbs_t::find(const char* name, size_t len) const {
  for (size_t i = 0; i < m_dbs.size(); ++i) {
    const std::string& n = m_dbs[i].name;
    if (n.size() == len && memcmp(n.data(), name, len) == 0) return static_cast<int>(i);
  }
  return -1;
}

int server_sql_dbs_t::connect(size_t index, sqlite3** out) const {
  return open_connection(m_dbs[index], out);
}

int server_sql_dbs_t::open_connection(const db_t& db, sqlite3** out) const {
  *out = nullptr;
  // Each connection is used by one thread at a time: no per-call mutex.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (db.memory) flags |= SQLITE_OPEN_URI;
  sqlite3* conn = nullptr;
  const int rc = sqlite3_open_v2(db.target.c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    LOG_ERR("[name=%s][rc=%d]sqlite3_open_v2 failed: %s", db.name.c_str(), rc,
            conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
    sqlite3_close_v2(conn);
    return rc;
  }
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_handler(conn, busy_wait, const_cast<server_sql_dbs_t*>(this));
  sqlite3_progress_handler(conn, kProgressSteps, progress_check,
                           const_cast<server_sql_dbs_t*>(this));
  *out = conn;
  return SQLITE_OK;
}

int server_sql_dbs_t::busy_wait(void* self, int count) {
  const server_sql_dbs_t* dbs = static_cast<const server_sql_dbs_t*>(self);
  if (dbs->m_stopping.load() || count >= kSqlBusyTimeoutMs / kBusySleepMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kBusySleepMs));
  return 1;
}

int server_sql_dbs_t::progress_check(void* self) {
  return static_cast<const server_sql_dbs_t*>(self)->m_stopping.load() ? 1 : 0;
}
