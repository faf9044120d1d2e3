// The SQLite databases of the development server's SQL command: the named
// databases it was started with (files, or in-memory databases that every
// connection of the server shares), opened once at start to check them and
// to fill the demo database, and opened again by each client connection for
// its own use.
//
// An in-memory database lives in SQLite's "memdb" store under a name unique
// to this object, so that connections see the same data while their reads
// run side by side (no shared cache, whose table locks would make one long
// query stall the others); this object keeps one connection to it open so
// that it lives as long as the server. Connections wait up to
// kSqlBusyTimeoutMs for a lock another connection holds, and every statement
// ends with SQLITE_INTERRUPT soon after set_stopping(true).
//
// Thread-safety: open_all() runs once, before the server starts; find(),
// connect() and name() may then be called from every connection thread at
// once, and set_stopping() from any thread. A connection handed out by
// connect() belongs to the calling thread.
#ifndef KOVA_SERVER_KOVA_SERVER_SQL_DB_H_
#define KOVA_SERVER_KOVA_SERVER_SQL_DB_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

// How long a statement waits for a lock held by another connection before
// it fails with SQLITE_BUSY (status 11).
constexpr int kSqlBusyTimeoutMs = 5000;

// One database the server offers.
struct server_sql_db_config_t {
  std::string name;   // 1 to kSqlMaxDbNameBytes bytes, unique
  std::string path;   // SQLite file (created when missing); "" or ":memory:": in memory
  bool demo = false;  // fill it with the demo table at start (kova_server_demo.h)
};

class server_sql_dbs_t {
 public:
  server_sql_dbs_t() = default;
  ~server_sql_dbs_t();  // closes the connections that keep in-memory databases
  server_sql_dbs_t(const server_sql_dbs_t&) = delete;
  server_sql_dbs_t& operator=(const server_sql_dbs_t&) = delete;

  // Checks the names, opens every database once (creating missing files) and
  // fills the demo ones. False, with the reason in *error and nothing kept
  // open, on a bad or duplicate name, a database SQLite cannot open or
  // read (a file that is no SQLite database), a demo
  // that cannot be created, or when called twice. May throw std::bad_alloc.
  bool open_all(const std::vector<server_sql_db_config_t>& configs, std::string* error);

  size_t count() const { return m_dbs.size(); }
  const std::string& name(size_t index) const { return m_dbs[index].name; }
  // The index of the database called `name` (exact bytes), or -1.
  int find(const char* name, size_t len) const;

  // A new connection to database `index` with the busy wait and the stop
  // check installed. Returns a SQLite result code; *out is null unless it
  // is SQLITE_OK. REQUIRES: index < count().
  int connect(size_t index, sqlite3** out) const;

  // While true, every running statement of every connection handed out is
  // interrupted and lock waits end at once.
  void set_stopping(bool stopping) { m_stopping.store(stopping); }

 private:
  struct db_t {
    std::string name;
    std::string target;  // the file path, or the memdb URI
    bool memory = false;
    sqlite3* keeper = nullptr;  // in-memory databases only
  };

  int open_connection(const db_t& db, sqlite3** out) const;
  void close_all();
  static int busy_wait(void* self, int count);
  static int progress_check(void* self);

  std::vector<db_t> m_dbs;
  std::atomic<bool> m_stopping{false};
};

#endif  // KOVA_SERVER_KOVA_SERVER_SQL_DB_H_
