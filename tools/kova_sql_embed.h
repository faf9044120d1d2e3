// The development server that kova-sql starts inside its own process when
// it is given no connection: kova-server's command handlers and SQL on one
// in-memory database "demo" holding the readings time series
// (kova_server_demo.h), served on 127.0.0.1 at a free port.
//
// Thread-safety: start() and the destructor run on the owning thread; the
// server's own threads serve the connections.
#ifndef KOVA_TOOLS_KOVA_SQL_EMBED_H_
#define KOVA_TOOLS_KOVA_SQL_EMBED_H_

#include <memory>
#include <string>

class kova_server_t;

// The user name the shell logs in with on the embedded server.
constexpr char kSqlEmbedUser[] = "demo";

class sql_embedded_server_t {
 public:
  sql_embedded_server_t();
  ~sql_embedded_server_t();  // stops the server
  sql_embedded_server_t(const sql_embedded_server_t&) = delete;
  sql_embedded_server_t& operator=(const sql_embedded_server_t&) = delete;

  // Fills the demo database and starts serving. False, with the reason in
  // *error, when the database cannot be created or the server cannot bind.
  // May throw std::bad_alloc.
  bool start(std::string* error);

  // The connection text for the running server:
  // "user=demo;passwd=demo;server=127.0.0.1:PORT".
  std::string connection_text() const;

 private:
  std::unique_ptr<kova_server_t> m_server;
};

#endif  // KOVA_TOOLS_KOVA_SQL_EMBED_H_
