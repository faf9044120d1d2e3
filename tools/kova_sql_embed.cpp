/*
 * Runs a kova server inside kova-sql's own process. start() sets it up on the loopback address
 * with port 0, so the system picks the port. It then registers the built-in handlers, then SQL
 * over the demo database, and only after that starts serving. connection_text() reads the bound
 * address back from the running server.
 */
#include "kova_sql_embed.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "kova_server.h"
#include "kova_server_faults.h"
#include "kova_server_handler.h"
#include "kova_server_sql.h"

sql_embedded_server_t::sql_embedded_server_t() = default;

sql_embedded_server_t::~sql_embedded_server_t() {
  if (m_server) m_server->stop();
}

bool sql_embedded_server_t::start(std::string* error) {
  sockaddr_in listen{};
  listen.sin_family = AF_INET;
  listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listen.sin_port = 0;
  m_server.reset(new kova_server_t(listen, server_faults_t{}));
  server_register_builtin_handlers(&m_server->handlers());

  server_sql_config_t config;
  config.dbs.push_back(server_sql_db_config_t{kSqlDemoDbName, "", true});
  // Each failed step drops the server, so connection_text() returns an empty string and the
  // destructor has nothing to stop.
  if (!server_register_sql(&m_server->handlers(), config, error)) {
    m_server.reset();
    return false;
  }
  if (!m_server->start()) {
    *error = "cannot serve on 127.0.0.1 (see the log)";
    m_server.reset();
    return false;
  }
  return true;
}

std::string sql_embedded_server_t::connection_text() const {
  if (!m_server) return std::string();
  return std::string("user=") + kSqlEmbedUser + ";passwd=" + kSqlEmbedUser +
         ";server=" + m_server->address_text();
}
