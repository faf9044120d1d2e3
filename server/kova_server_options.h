// Command-line options of kova-server: the listen address, the log
// directory, the SQL databases and accepted users, the size of the point
// store, the limits each client is held to, and the test-only faults. Kept
// apart from main() so that a tool embedding the server can take the same
// options.
//
// Thread-safety: re-entrant; the functions touch only their arguments.
#ifndef KOVA_SERVER_KOVA_SERVER_OPTIONS_H_
#define KOVA_SERVER_KOVA_SERVER_OPTIONS_H_

#include <netinet/in.h>

#include <string>

#include "kova_server_faults.h"
#include "kova_server_limits.h"
#include "kova_server_points.h"
#include "kova_server_sql.h"

struct server_options_t {
  sockaddr_in listen{};  // --listen HOST:PORT, default 127.0.0.1:0
  std::string log_dir;   // --log-dir DIR; empty: LOG beside the executable
  // --db NAME=PATH (repeatable; a bare PATH is named after its file name
  // without the extension; PATH "" or ":memory:": in memory), --demo (adds
  // the in-memory database "demo" holding the demo table: after the --db
  // databases, or without --db first, so that it is every connection's
  // current database, followed by "main"), --users a,b, --max-result-bytes N.
  server_sql_config_t sql;
  server_points_config_t points;  // --max-points N
  // --idle-timeout-ms N, --request-timeout-ms N, --max-request-bytes N,
  // --max-connections N.
  server_limits_t limits;
  server_faults_t faults;  // --fault-* (kova_server_faults.h)
  bool demo = false;       // --demo
  bool help = false;       // --help / -h
};

// "HOST:PORT" into *out: HOST a dotted address or a name, PORT 0 to 65535
// (0: any free port). False (*out untouched) for anything else.
bool server_parse_listen(const char* text, sockaddr_in* out);

// The database of a --db value: "NAME=PATH", or a bare PATH (no "=") named
// after its file name without its last extension. False with a message in
// *error for an empty name or path.
bool server_parse_db(const char* text, server_sql_db_config_t* out, std::string* error);

// Parses argv[1..argc). False with a message in *error for an unknown
// option, a missing or bad value. May throw std::bad_alloc.
bool server_options_parse(int argc, const char* const* argv, server_options_t* out,
                          std::string* error);

// The usage text, option by option.
std::string server_options_usage();

#endif  // KOVA_SERVER_KOVA_SERVER_OPTIONS_H_
