// Command-line options of kova-server (see kova_server_options.h).
#include "kova_server_options.h"

#include <arpa/inet.h>

#include <cstring>

#include "gux/gux_socket_addr.h"
#include "kova_server_format.h"

namespace {

// Parsed into the listen address before any argument is read, so a later --listen replaces it;
// port 0 means any free port.
constexpr char kDefaultListen[] = "127.0.0.1:0";
// The smallest response that can name a database: header, head and name.
constexpr uint32_t kMinResultBytes = kPacketHeaderSize + kSqlRspHeadBytes + kSqlMaxDbNameBytes + 1;

// Takes an option's value into *out: `value` is null for an option without
// one. False with a message in *error for a bad value.
using option_fn = bool (*)(const char* opt, const char* value, server_options_t* out,
                           std::string* error);

// One row of kOptions: find_option matches an argument against name or alias as a whole string,
// and takes_value makes the parser hand the next argument to apply.
struct option_t {
  const char* name;
  const char* alias;  // or null
  bool takes_value;
  option_fn apply;
};

// A whole number from min to max into *n, else a message naming the option.
bool number_in(const char* opt, const char* value, uint32_t min, uint32_t max, const char* unit,
               uint32_t* n, std::string* error) {
  // server_parse_u32 holds the upper bound and the lower one is checked here: --max-connections 0
  // reads as 0, fails n >= 1, and the message names the option, the range and "0".
  if (server_parse_u32(value, max, n) && *n >= min) return true;
  *error = std::string(opt) + " needs " + unit + " of " + std::to_string(min) + " to " +
           std::to_string(max) + ": " + value;
  return false;
}

// Only sets the flag; parsing goes on, so a bad option after --help still fails the whole parse.
bool set_help(const char*, const char*, server_options_t* out, std::string*) {
  out->help = true;
  return true;
}

bool set_demo(const char*, const char*, server_options_t* out, std::string*) {
  out->demo = true;
  return true;
}

bool set_listen(const char*, const char* value, server_options_t* out, std::string* error) {
  if (server_parse_listen(value, &out->listen)) return true;
  *error = std::string("invalid --listen address: ") + value;
  return false;
}

bool set_log_dir(const char*, const char* value, server_options_t* out, std::string*) {
  // A repeated --log-dir keeps the last value, which is never empty since server_options_parse
  // refuses empty values.
  out->log_dir = value;
  return true;
}

bool add_db(const char*, const char* value, server_options_t* out, std::string* error) {
  server_sql_db_config_t db;
  // Parsed into a local first so a bad value adds nothing; each good --db is appended in
  // command-line order.
  if (!server_parse_db(value, &db, error)) return false;
  out->sql.dbs.push_back(std::move(db));
  return true;
}

bool set_users(const char*, const char* value, server_options_t* out, std::string* error) {
  // Splits on commas and skips empty pieces, so "a,,b," adds "a" and "b"; names are appended to
  // those of an earlier --users rather than replacing them.
  for (const char* p = value; *p;) {
    const char* comma = strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
    if (n) out->sql.users.emplace_back(p, n);
    p += n + (comma ? 1 : 0);
  }
  // A value of commas only, such as ",", adds nothing and fails here unless an earlier --users
  // already added a name.
  if (!out->sql.users.empty()) return true;
  *error = std::string("--users without a user name: ") + value;
  return false;
}

bool set_max_result_bytes(const char* opt, const char* value, server_options_t* out,
                          std::string* error) {
  uint32_t n = 0;
  // The floor kMinResultBytes keeps room for a response naming a database of the longest name.
  if (!number_in(opt, value, kMinResultBytes, kServerMaxResponseBytes, "a byte count", &n, error)) {
    return false;
  }
  out->sql.max_response_bytes = n;
  return true;
}

bool set_max_points(const char* opt, const char* value, server_options_t* out, std::string* error) {
  // Unlike the byte and connection setters, this one parses straight into the field; a failure
  // ends the whole parse anyway.
  return number_in(opt, value, 1, kServerPointsMaxLimit, "a count", &out->points.max_points, error);
}

bool set_idle_timeout(const char* opt, const char* value, server_options_t* out,
                      std::string* error) {
  // 0 is in range and, per the usage text, means an idle connection is never closed.
  return number_in(opt, value, 0, kServerMaxTimeoutMs, "milliseconds", &out->limits.idle_timeout_ms,
                   error);
}

bool set_request_timeout(const char* opt, const char* value, server_options_t* out,
                         std::string* error) {
  return number_in(opt, value, 0, kServerMaxTimeoutMs, "milliseconds",
                   &out->limits.request_timeout_ms, error);
}

bool set_max_request_bytes(const char* opt, const char* value, server_options_t* out,
                           std::string* error) {
  uint32_t n = 0;
  if (!number_in(opt, value, kServerMinRequestLimit, kServerMaxRequestBytes, "a byte count", &n,
                 error)) {
    return false;
  }
  out->limits.max_request_bytes = n;
  return true;
}

bool set_max_connections(const char* opt, const char* value, server_options_t* out,
                         std::string* error) {
  uint32_t n = 0;
  if (!number_in(opt, value, 1, kServerMaxConnectionsLimit, "a count", &n, error)) return false;
  out->limits.max_connections = n;
  return true;
}

// Every option but the faults (kova_server_faults.h parses those).
constexpr option_t kOptions[] = {
    {"--help", "-h", false, set_help},
    {"--demo", nullptr, false, set_demo},
    {"--listen", nullptr, true, set_listen},
    {"--log-dir", nullptr, true, set_log_dir},
    {"--db", nullptr, true, add_db},
    {"--users", nullptr, true, set_users},
    {"--max-result-bytes", nullptr, true, set_max_result_bytes},
    {"--max-points", nullptr, true, set_max_points},
    {"--idle-timeout-ms", nullptr, true, set_idle_timeout},
    {"--request-timeout-ms", nullptr, true, set_request_timeout},
    {"--max-request-bytes", nullptr, true, set_max_request_bytes},
    {"--max-connections", nullptr, true, set_max_connections},
};

const option_t* find_option(const char* arg) {
  for (const option_t& o : kOptions) {
    if (strcmp(arg, o.name) == 0 || (o.alias && strcmp(arg, o.alias) == 0)) return &o;
  }
  return nullptr;
}

// --demo: after the databases given, or, without any, first (the current
// database at the start, so that its table answers at once) and then "main".
void add_demo_db(server_sql_config_t* sql) {
  // Taken before the append: no --db gives [demo, main], while --db a.db gives [a, demo].
  const bool alone = sql->dbs.empty();
  sql->dbs.emplace_back();
  sql->dbs.back().name = kSqlDemoDbName;
  sql->dbs.back().demo = true;
  if (alone) {
    sql->dbs.emplace_back();
    sql->dbs.back().name = kSqlDefaultDbName;
  }
}

}  // namespace

bool server_parse_listen(const char* text, sockaddr_in* out) {
  if (!text) return false;
  // The last colon splits host from port: "localhost:8080" gives "localhost" and 8080, while ":80"
  // has an empty host and is refused.
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return false;
  const size_t host_len = static_cast<size_t>(colon - text);
  // Checked before the copy, so the host and its NUL always fit the kSocketHostMax + 1 buffer
  // below.
  if (host_len > kSocketHostMax) return false;
  uint32_t port = 0;
  // Ports above 65535 fail here, so the narrowing cast below keeps the value.
  if (!server_parse_u32(colon + 1, UINT16_MAX, &port)) return false;
  char host[kSocketHostMax + 1];
  memcpy(host, text, host_len);
  host[host_len] = '\0';
  sockaddr_in addr{};
  // The resolver wants a usable port; the one asked for is put in afterwards.
  if (!socket_addr_v4(host, 1, &addr)) return false;
  // Written after resolving, so a port of 0 comes through as asked; *out is set only after every
  // check, so a failure leaves it untouched.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  *out = addr;
  return true;
}

bool server_parse_db(const char* text, server_sql_db_config_t* out, std::string* error) {
  // The first '=' splits name from path: "logs=/tmp/a=b.db" gives name "logs" and path
  // "/tmp/a=b.db"; with '=', an empty or ":memory:" path is accepted.
  const char* eq = strchr(text, '=');
  server_sql_db_config_t db;
  if (eq) {
    db.name.assign(text, static_cast<size_t>(eq - text));
    db.path = eq + 1;
  } else {
    db.path = text;
    // A bare path is named after its last component without its last extension:
    // "/var/data/sales.v2.db" gives "sales.v2", while a leading dot stays, so ".cache" remains
    // ".cache".
    const size_t slash = db.path.rfind('/');
    db.name = slash == std::string::npos ? db.path : db.path.substr(slash + 1);
    const size_t dot = db.name.rfind('.');
    if (dot != std::string::npos && dot > 0) db.name.resize(dot);
    if (db.path.empty() || db.path == ":memory:") {
      *error = std::string("--db needs NAME=PATH for an in-memory database: ") + text;
      return false;
    }
  }
  // Catches both "=path" and a bare path ending in '/', such as "dir/", whose file name is empty.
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
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    const option_t* o = find_option(opt);
    if (!o) {
      // Anything not in kOptions goes to the fault parser, which may move i past what it takes:
      // below 0 is an error with its message, above 0 means it took the option, 0 means no fault
      // matched.
      const int r = server_faults_parse(argc, argv, &i, &out->faults, error);
      if (r < 0) return false;
      if (r > 0) continue;
      *error = std::string("unknown option: ") + opt;
      return false;
    }
    const char* value = nullptr;
    if (o->takes_value) {
      // A missing or empty value is refused, but one that looks like an option is taken as is:
      // "--log-dir --demo" sets the directory to "--demo".
      if (i + 1 >= argc || !*argv[i + 1]) {
        *error = std::string(opt) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    // The first failure returns at once, leaving *out with whatever earlier options already set.
    if (!o->apply(opt, value, out, error)) return false;
  }
  // After the loop, so the demo database follows every --db wherever --demo stands, and a repeated
  // --demo adds it once.
  if (out->demo) add_demo_db(&out->sql);
  return true;
}

std::string server_options_usage() {
  // The defaults and limits in this text are written out by hand, so changing the constants they
  // describe needs a matching change here.
  return std::string(
             "usage: kova-server [--listen HOST:PORT] [--log-dir DIR] [--db [NAME=]PATH]... "
             "[--demo] [--users A,B]\n"
             "                   [--max-result-bytes N] [--max-points N] "
             "[--idle-timeout-ms N]\n"
             "                   [--request-timeout-ms N]"
             " [--max-request-bytes N] [--max-connections N] [faults]\n"
             "  --listen HOST:PORT      TCP and UDP address (default 127.0.0.1:0, any free "
             "port)\n"
             "  --log-dir DIR           log directory (default: LOG beside the executable)\n"
             "  --db NAME=PATH          a SQLite database for SQL requests (repeatable; the\n"
             "                          first is the current one at the start); a bare PATH\n"
             "                          is named after its file name; PATH :memory: is in\n"
             "                          memory (default: one in-memory database \"main\")\n"
             "  --demo                  adds the in-memory database \"demo\" with the table\n"
             "                          readings (100,000 rows over 16 sensors); without\n"
             "                          --db it is the current one at the start, before\n"
             "                          \"main\"\n"
             "  --users A,B             accept only these user names (default: every user)\n"
             "  --max-result-bytes N    largest response to a query (default and most: "
             "256 MiB);\n"
             "                          a larger result answers status 115\n"
             "  --max-points N          most real-time points kept (default 65536); a write\n"
             "                          that would create more answers status 28\n"
             "  --idle-timeout-ms N     close a connection that waits this long for a request,\n"
             "                          or for its client to read an answer (default 300000;\n"
             "                          0: never)\n"
             "  --request-timeout-ms N  a request must arrive whole within this time of its\n"
             "                          first byte, else the connection closes (default 30000;\n"
             "                          0: no limit)\n"
             "  --max-request-bytes N   largest request (default and most: 64 MiB); a larger\n"
             "                          one answers status 115 and closes the connection\n"
             "  --max-connections N     connections served at once (default 512); at the limit\n"
             "                          the connection idle longest (1 s at least) is closed\n"
             "                          for a new one, else the new one is closed\n") +
         server_faults_usage();
}
