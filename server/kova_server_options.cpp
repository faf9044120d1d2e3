// Command-line options of kova-server (see kova_server_options.h).
#include "kova_server_options.h"

#include <arpa/inet.h>

#include <cstring>

#include "gux/gux_socket_addr.h"
#include "kova_server_format.h"

namespace {

constexpr char kDefaultListen[] = "127.0.0.1:0";

}  // namespace

bool server_parse_listen(const char* text, sockaddr_in* out) {
  if (!text) return false;
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return false;
  const size_t host_len = static_cast<size_t>(colon - text);
  if (host_len > kSocketHostMax) return false;
  uint32_t port = 0;
  if (!server_parse_u32(colon + 1, UINT16_MAX, &port)) return false;
  char host[kSocketHostMax + 1];
  memcpy(host, text, host_len);
  host[host_len] = '\0';
  sockaddr_in addr{};
  // The resolver wants a usable port; the one asked for is put in afterwards.
  if (!socket_addr_v4(host, 1, &addr)) return false;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  *out = addr;
  return true;
}

bool server_parse_db(const char* text, server_sql_db_config_t* out, std::string* error) {
  const char* eq = strchr(text, '=');
  server_sql_db_config_t db;
  if (eq) {
    db.name.assign(text, static_cast<size_t>(eq - text));
    db.path = eq + 1;
  } else {
    db.path = text;
    const size_t slash = db.path.rfind('/');
    db.name = slash == std::string::npos ? db.path : db.path.substr(slash + 1);
    const size_t dot = db.name.rfind('.');
    if (dot != std::string::npos && dot > 0) db.name.resize(dot);
    if (db.path.empty() || db.path == ":memory:") {
      *error = std::string("--db needs NAME=PATH for an in-memory database: ") + text;
      return false;
    }
  }
  if (db.name.empty()) {
    *error = std::string("--db without a database name: ") + text;
    return false;
  }
  *out = std::move(db);
  return true;
}

bool server_options_parse(int argc, const char* const* argv, server_options_t* out,
                          std::string* error) {
  if (!server_parse_listen(kDefaultListen, &out->listen)) {
    *error = "cannot resolve the default listen address";
    return false;
  }
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0) {
      out->help = true;
      continue;
    }
    if (strcmp(opt, "--demo") == 0) {
      demo = true;
      continue;
    }
    if (strcmp(opt, "--max-result-bytes") == 0) {
      uint32_t n = 0;
      if (i + 1 >= argc || !server_parse_u32(argv[i + 1], UINT32_MAX, &n) ||
          n < kPacketHeaderSize + kSqlRspHeadBytes + kSqlMaxDbNameBytes + 1 ||
          n > kServerMaxResponseBytes) {
        *error = std::string(opt) + " needs a byte count of 294 to " +
                 std::to_string(kServerMaxResponseBytes);
        return false;
      }
      out->sql.max_response_bytes = n;
      ++i;
      continue;
    }
    if (strcmp(opt, "--db") == 0 || strcmp(opt, "--users") == 0) {
      if (i + 1 >= argc || !*argv[i + 1]) {
        *error = std::string(opt) + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (strcmp(opt, "--db") == 0) {
        server_sql_db_config_t db;
        if (!server_parse_db(value, &db, error)) return false;
        out->sql.dbs.push_back(std::move(db));
        continue;
      }
      for (const char* p = value; *p;) {
        const char* comma = strchr(p, ',');
        const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
        if (n) out->sql.users.emplace_back(p, n);
        p += n + (comma ? 1 : 0);
      }
      if (out->sql.users.empty()) {
        *error = std::string("--users without a user name: ") + value;
        return false;
      }
      continue;
    }
    if (strcmp(opt, "--listen") == 0 || strcmp(opt, "--log-dir") == 0) {
      if (i + 1 >= argc || !*argv[i + 1]) {
        *error = std::string(opt) + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (strcmp(opt, "--listen") == 0) {
        if (!server_parse_listen(value, &out->listen)) {
          *error = std::string("invalid --listen address: ") + value;
          return false;
        }
      } else {
        out->log_dir = value;
      }
      continue;
    }
    const int r = server_faults_parse(argc, argv, &i, &out->faults, error);
    if (r < 0) return false;
    if (r == 0) {
      *error = std::string("unknown option: ") + opt;
      return false;
    }
  }
  if (demo) {
    if (out->sql.dbs.empty()) {
      out->sql.dbs.emplace_back();
      out->sql.dbs.back().name = kSqlDefaultDbName;
    }
    out->sql.dbs.emplace_back();
    out->sql.dbs.back().name = kSqlDemoDbName;
    out->sql.dbs.back().demo = true;
  }
  return true;
}

std::string server_options_usage() {
  return std::string(
             "usage: kova-server [--listen HOST:PORT] [--log-dir DIR] [--db [NAME=]PATH]... "
             "[--demo] [--users A,B]\n"
             "                   [--max-result-bytes N] [faults]\n"
             "  --listen HOST:PORT      TCP and UDP address (default 127.0.0.1:0, any free "
             "port)\n"
             "  --log-dir DIR           log directory (default: LOG beside the executable)\n"
             "  --db NAME=PATH          a SQLite database for SQL requests (repeatable; the\n"
             "                          first is the current one at the start); a bare PATH\n"
             "                          is named after its file name; PATH :memory: is in\n"
             "                          memory (default: one in-memory database \"main\")\n"
             "  --demo                  adds the in-memory database \"demo\" with the table\n"
             "                          readings (100,000 rows over 16 sensors)\n"
             "  --users A,B             accept only these user names (default: every user)\n"
             "  --max-result-bytes N    largest response to a query (default and most: "
             "256 MiB);\n"
             "                          a larger result answers status 115\n") +
         server_faults_usage();
}
