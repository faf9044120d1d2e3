/*
 * Parses kova-sql's argv into sql_options_t in two phases. First a loop matches each argument
 * against kOptions, in short form ("-dX" or "-d X") or long form ("--dbname=X" or "--dbname X"),
 * applies it, and collects the server parts and positionals. Then cross-checks settle the mode in
 * a fixed order: --load, then PostgreSQL, then the kova connection; each step runs only when the
 * earlier ones left the mode open. The environment arrives as a sql_env_t, so parsing itself reads
 * only its arguments. The psql-style boolean reader and the usage text live here too.
 */
#include "kova_sql_options.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// apply switches on these ids; each kOptions entry maps to one.
enum option_id_t {
  kCommand,
  kFile,
  kDbname,
  kHost,
  kPort,
  kUser,
  kConn,
  kPg,
  kLibpq,
  kSet,
  kCsv,
  kJson,
  kTiming,
  kVersion,
  kHelp,
  kLoad,
  kRows,
};

struct option_desc_t {
  char short_name;  // '\0' when there is none
  const char* long_name;
  bool takes_value;
  option_id_t id;
};

// Lookups scan this table for the first match; long names must match exactly, so abbreviations are
// unknown options. Entries with '\0' as the short name are never found by find_short, because a
// string built from argv holds no NUL.
constexpr option_desc_t kOptions[] = {
    {'c', "command", true, kCommand}, {'f', "file", true, kFile},
    {'d', "dbname", true, kDbname},   {'h', "host", true, kHost},
    {'p', "port", true, kPort},       {'U', "username", true, kUser},
    {'\0', "conn", true, kConn},      {'\0', "pg", true, kPg},
    {'\0', "libpq", true, kLibpq},    {'v', "set", true, kSet},
    {'\0', "csv", false, kCsv},       {'\0', "json", false, kJson},
    {'\0', "timing", false, kTiming}, {'V', "version", false, kVersion},
    {'?', "help", false, kHelp},      {'\0', "load", true, kLoad},
    {'\0', "rows", true, kRows},
};

// The server named by -h/-p/-U, and which of --conn, --pg and --libpq were
// given; empty members were not given.
struct server_parts_t {
  std::string host, port, user;
  // have_rows is kept here with the server flags only so that check_load can see whether --rows
  // was given.
  bool have_conn = false, have_pg = false, have_libpq = false, have_rows = false;
  // Covers only -h, -p and -U; --conn, --pg and --libpq are tracked by their own flags.
  bool given() const { return !host.empty() || !port.empty() || !user.empty(); }
};

const option_desc_t* find_short(char c) {
  for (const option_desc_t& o : kOptions) {
    if (o.short_name == c) return &o;
  }
  return nullptr;
}

const option_desc_t* find_long(const std::string& name) {
  for (const option_desc_t& o : kOptions) {
    if (name == o.long_name) return &o;
  }
  return nullptr;
}

bool valid_port(const std::string& text) {
  // At most five digits keeps strtol well inside long; e.g. "08080" passes as 8080, while "0" and
  // "70000" fail the range check.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long port = strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

// --rows=N (0 up to 10^15) or --rows=all (-1).
bool parse_rows(const std::string& text, int64_t* rows, std::string* error) {
  if (text == "all") {
    *rows = -1;
    return true;
  }
  // At most 15 digits keeps strtoll far from int64 overflow; "0" is accepted and prints no rows.
  bool digits = !text.empty() && text.size() <= 15;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    *error = "--rows needs a number of rows or \"all\", not \"" + text + "\"";
    return false;
  }
  *rows = strtoll(text.c_str(), nullptr, 10);
  return true;
}

// --load reads a file into a local table: no statements, no server.
bool check_load(const sql_options_t& out, const server_parts_t& server, bool database_given,
                std::string* error) {
  // Without --load, the only thing checked is that --rows was not given on its own.
  if (out.load.empty()) {
    if (!server.have_rows) return true;
    *error = "--rows applies only with --load";
  } else if (!out.sources.empty()) {
    *error = "--load prints a file; leave out -c and -f";
  } else if (server.given() || server.have_conn || server.have_pg || server.have_libpq ||
             database_given) {
    *error = "--load needs no server; leave out -h, -p, -U, -d, --conn, --pg and --libpq";
  } else {
    return true;
  }
  return false;
}

// -v NAME=VALUE; ON_ERROR_STOP is the only variable the shell knows.
bool apply_variable(const std::string& text, sql_options_t* out, std::string* error) {
  // Without '=' the whole text is the name, because substr(0, npos) takes everything.
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  if (name != "ON_ERROR_STOP") {
    *error = "unknown variable \"" + name + "\" (only ON_ERROR_STOP is known)";
    return false;
  }
  if (eq == std::string::npos) {
    out->on_error_stop = true;  // psql: a variable set without a value is on
    return true;
  }
  // An empty value, as in "ON_ERROR_STOP=", is not a boolean and is rejected.
  if (!sql_parse_bool(text.substr(eq + 1), &out->on_error_stop)) {
    *error = "ON_ERROR_STOP needs a boolean (on/off, 1/0), not \"" + text.substr(eq + 1) + "\"";
    return false;
  }
  return true;
}

bool apply(const option_desc_t& o, const std::string& value, sql_options_t* out,
           server_parts_t* server, std::string* error) {
  switch (o.id) {
    case kCommand:
    case kFile:
      // -c and -f accumulate in the order given, which is the order they run; for every other
      // option a later occurrence overwrites an earlier one.
      out->sources.push_back(sql_options_t::source_t{o.id == kFile, value});
      return true;
    case kDbname:
      out->database = value;
      return true;
    case kHost:
      server->host = value;
      return true;
    case kPort:
      if (!valid_port(value)) {
        *error = "port must be a number from 1 to 65535, not \"" + value + "\"";
        return false;
      }
      server->port = value;
      return true;
    case kUser:
      server->user = value;
      return true;
    case kConn:
      out->conn = value;
      server->have_conn = true;
      return true;
    case kPg:
      out->pg_conn = value;
      server->have_pg = true;
      return true;
    case kLibpq:
      out->libpq = value;
      server->have_libpq = true;
      return true;
    case kSet:
      return apply_variable(value, out, error);
    case kCsv:
      out->mode = out_mode_t::csv;
      return true;
    case kJson:
      out->mode = out_mode_t::json;
      return true;
    case kTiming:
      out->timing = true;
      return true;
    case kVersion:
      out->version = true;
      return true;
    case kHelp:
      out->help = true;
      return true;
    case kLoad:
      out->load = value;
      return true;
    case kRows:
      // have_rows is set before parsing, so even a bad --rows counts as given; the error returned
      // here stops parsing anyway.
      server->have_rows = true;
      return parse_rows(value, &out->load_rows, error);
  }
  // Returned only for an id outside the enum; every listed id returns inside the switch.
  return true;
}

// A value cannot hold ';', which separates the keys of a connection text.
bool connection_value_ok(const std::string& value, const char* what, std::string* error) {
  // A ';' would split into an extra key of "user=...;passwd=...;server=..." text.
  if (value.find(';') == std::string::npos) return true;
  *error = std::string(what) + " cannot hold ';'";
  return false;
}

// Decides on a PostgreSQL server: --pg, else KOVA_PG (set and not empty)
// unless a kova server is named by an option. False (exit status 2) when
// the options cannot work with it.
bool choose_pg(const server_parts_t& server, const sql_env_t& env, bool database_given,
               sql_options_t* out, std::string* error) {
  // KOVA_CONN does not count as naming a kova server, so KOVA_PG wins over it; -d does not count
  // either.
  const bool kova_named = server.have_conn || server.given();
  if (server.have_pg && kova_named) {
    *error = "--pg names a PostgreSQL server; leave out --conn, -h, -p and -U";
  } else {
    // E.g. KOVA_PG set together with -h leaves use_pg false, and any --libpq is then rejected
    // below.
    out->use_pg = server.have_pg || (!kova_named && env.pg != nullptr && *env.pg != '\0');
    if (out->use_pg && !server.have_pg) out->pg_conn = env.pg;
    if (out->use_pg && database_given) {
      *error = "with --pg the connection text names the database (dbname=...); leave out -d";
    } else if (!out->use_pg && server.have_libpq) {
      *error = "--libpq applies only with --pg or $KOVA_PG";
    } else {
      return true;
    }
  }
  // Every rejection in this function exits with status 2, unlike the other parse errors.
  out->error_status = 2;
  return false;
}

// Fills out->conn from -h/-p/-U, --conn or KOVA_CONN.
bool choose_connection(const server_parts_t& server, const sql_env_t& env, sql_options_t* out,
                       std::string* error) {
  const bool have_conn = server.have_conn;
  if (have_conn && server.given()) {
    *error = "--conn names the whole connection; leave out -h, -p and -U";
    return false;
  }
  // --conn was already stored in out->conn by apply.
  if (have_conn) return true;
  if (!server.given()) {
    // With KOVA_CONN unset conn stays "", which selects the embedded server.
    if (env.conn != nullptr) out->conn = env.conn;
    return true;
  }
  // server.user already holds a second positional when -U was absent, so the order is -U, then
  // that positional, then a non-empty $USER, then "kova".
  const std::string user = !server.user.empty()                         ? server.user
                           : (env.user != nullptr && *env.user != '\0') ? env.user
                                                                        : "kova";
  // The library refuses an empty password; a server that checks passwords
  // needs KOVA_PASSWORD, one that does not takes any.
  const std::string password =
      env.password != nullptr && *env.password != '\0' ? env.password : kSqlNoPassword;
  const std::string host = server.host.empty() ? "127.0.0.1" : server.host;
  const std::string port = server.port.empty() ? std::to_string(kSqlDefaultPort) : server.port;
  // The port needs no check here: valid_port admits digits only.
  if (!connection_value_ok(user, "the user name", error) ||
      !connection_value_ok(password, "KOVA_PASSWORD", error) ||
      !connection_value_ok(host, "the host", error)) {
    return false;
  }
  // E.g. "-h db -U ann" with no KOVA_PASSWORD gives "user=ann;passwd=-;server=db:7000".
  out->conn = "user=" + user + ";passwd=" + password + ";server=" + host + ":" + port;
  return true;
}

}  // namespace

sql_env_t sql_env_from_process() {
  sql_env_t env;
  env.conn = getenv("KOVA_CONN");
  env.pg = getenv("KOVA_PG");
  env.database = getenv("KOVA_DATABASE");
  env.password = getenv("KOVA_PASSWORD");
  env.user = getenv("USER");
  return env;
}

bool sql_options_parse(int argc, const char* const* argv, const sql_env_t& env, sql_options_t* out,
                       std::string* error) {
  *out = sql_options_t{};
  server_parts_t server;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const option_desc_t* o = nullptr;
    std::string value;
    bool has_value = false;  // the value came with the option ("-dX", "--dbname=X")
    // A lone "--" has size 2 and falls to the short branch, where '-' is not found, so it is an
    // unknown option; a lone "-" is positional.
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      const size_t eq = a.find('=');
      o = find_long(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (eq != std::string::npos) value = a.substr(eq + 1), has_value = true;
    } else if (a.size() >= 2 && a[0] == '-') {
      o = find_short(a[1]);
      // "-p5432" takes 5432 as the value; a short option longer than two characters always carries
      // a value.
      if (a.size() > 2) value = a.substr(2), has_value = true;
    } else {
      positional.push_back(a);
      continue;
    }
    // A flag given a value, as in "--csv=1" or "-VX", is reported as unknown.
    if (o == nullptr || (has_value && !o->takes_value)) {
      *error = "unknown option " + a;
      return false;
    }
    if (o->takes_value && !has_value) {
      if (i + 1 >= argc) {
        *error = "option " + a + " needs a value";
        return false;
      }
      // The next argument is taken as the value even when it starts with '-'; e.g. "-c -V" runs
      // "-V" as SQL.
      value = argv[++i];
    }
    if (!apply(*o, value, out, &server, error)) return false;
  }
  if (positional.size() > 2) {
    *error = "too many arguments, starting at \"" + positional[2] + "\"";
    return false;
  }
  // psql's trailing DATABASE [USER]; the options win over them.
  const bool database_given = !out->database.empty() || !positional.empty();
  if (!positional.empty() && out->database.empty()) out->database = positional[0];
  if (positional.size() == 2 && server.user.empty()) server.user = positional[1];
  if (!check_load(*out, server, database_given, error)) return false;
  // --load returns before any server is chosen, so conn and use_pg keep their defaults.
  if (!out->load.empty()) return true;
  if (!choose_pg(server, env, database_given, out, error)) return false;
  if (out->use_pg) return true;
  // KOVA_DATABASE applies only when neither -d nor a positional named a database.
  if (out->database.empty() && env.database != nullptr) out->database = env.database;
  return choose_connection(server, env, out, error);
}

bool sql_parse_bool(const std::string& text, bool* out) {
  // Matches are whole words in any case; abbreviations such as "t" or "y" are rejected.
  static const char* const kTrue[] = {"on", "true", "yes", "1"};
  static const char* const kFalse[] = {"off", "false", "no", "0"};
  for (const char* t : kTrue) {
    // The comma expression stores the value, then returns true.
    if (strcasecmp(text.c_str(), t) == 0) return *out = true, true;
  }
  for (const char* f : kFalse) {
    if (strcasecmp(text.c_str(), f) == 0) return *out = false, true;
  }
  return false;
}

// The defaults written in this text (port 7000, 100 rows, 8 MB) are literals separate from
// kSqlDefaultPort, kSqlLoadRows and kSqlLoadProgressBytes, so a change to those constants needs a
// change here too.
const char* sql_options_usage() {
  return "kova-sql runs SQL on a kova server, or on a PostgreSQL server with --pg.\n"
         "\n"
         "usage: kova-sql [OPTION]... [DATABASE [USER]]\n"
         "\n"
         "  -c, --command=SQL    run SQL (statements and \\ commands), then exit (repeatable)\n"
         "  -f, --file=FILE      run the statements in FILE (\"-\": standard input), then exit\n"
         "  -d, --dbname=DB      database to use (default: $KOVA_DATABASE, else the server's)\n"
         "  -h, --host=HOST      server host (default: 127.0.0.1)\n"
         "  -p, --port=PORT      server port (default: 7000)\n"
         "  -U, --username=USER  user name (default: $USER); the password is $KOVA_PASSWORD\n"
         "                       (unset: \"-\", which servers that check passwords refuse)\n"
         "      --conn=TEXT      whole connection text user=U;passwd=P;server=HOST:PORT\n"
         "                       (default: $KOVA_CONN; instead of -h, -p, -U)\n"
         "      --pg=CONNINFO    run the statements on a PostgreSQL server instead; CONNINFO is\n"
         "                       libpq's text, e.g. 'host=db.example dbname=metrics'\n"
         "                       (default: $KOVA_PG unless -h, -p, -U or --conn is given)\n"
         "      --libpq=PATH     the libpq to load for --pg (default: libpq.so.5 from the\n"
         "                       system's library path)\n"
         "      --csv            results as CSV; notices go to standard error\n"
         "      --json           results as one JSON object per row; notices go to standard "
         "error\n"
         "      --timing         print the time each statement took\n"
         "      --load=FILE      load FILE, values separated by spaces, into a local table\n"
         "                       and print it (no server; see below)\n"
         "      --rows=N         with --load: print the first N rows (default 100; \"all\")\n"
         "  -v ON_ERROR_STOP=1   stop a script (-f, several -c, piped input) at its first error\n"
         "  -V, --version        print the version of the kova library in use, then exit\n"
         "  -?, --help           print this help, then exit\n"
         "\n"
         "Without a server (no -h, -p, -U, --conn or $KOVA_CONN) the shell starts an embedded\n"
         "development server over an in-memory database \"demo\" holding the table readings.\n"
         "Without -c and -f, statements ending with \";\" are read from standard input; type\n"
         "\\? there for the \\ commands.\n"
         "\n"
         "--load reads FILE line by line: each line a row, values separated by runs of\n"
         "spaces (\"...\" or '...' may hold spaces), columns column_0, column_1, ... as\n"
         "strings of at most 100 bytes. It prints the first rows and the row count (with\n"
         "--csv or --json the count goes to standard error), and shows its progress on a\n"
         "terminal for files over 8 MB. A bad line stops it with the line's number.\n"
         "\n"
         "Exit status: 0 success, 1 a statement failed (or bad options, or an unreadable file),\n"
         "2 the server could not be reached (or libpq could not be loaded, or --pg came with\n"
         "options that name a kova server), 3 a script stopped on an error (ON_ERROR_STOP).\n";
}
