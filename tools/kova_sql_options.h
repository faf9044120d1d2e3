// Command-line options of the kova-sql shell, in the conventions of psql:
//
//   kova-sql [OPTION]... [DATABASE [USER]]
//
//   -c SQL, --command=SQL    run SQL (statements and meta-commands; repeatable)
//   -f FILE, --file=FILE     run the statements of FILE ("-": standard input)
//   -d DB, --dbname=DB       the database (default $KOVA_DATABASE, else the
//                            server's default)
//   -h HOST, -p PORT, -U USER  the server (password from $KOVA_PASSWORD)
//   --conn=TEXT              a whole connection text (default $KOVA_CONN)
//   --pg=CONNINFO            a PostgreSQL server instead (default $KOVA_PG)
//   --libpq=PATH             the libpq to load for it (default: libpq.so.5
//                            as the loader finds it)
//   --csv, --json, --timing, -v ON_ERROR_STOP=1, -V/--version, -?/--help
//   --load=FILE              load FILE into a local table and print it
//   --rows=N                 with --load: rows printed (default 100; "all")
//
// -c and -f run in the order given and the shell then exits; without them it
// reads standard input (with a prompt and line editing when that is a
// terminal). A kova server is named by --conn, by any of -h/-p/-U, or else
// by KOVA_CONN; a PostgreSQL server by --pg, or else by KOVA_PG when no kova
// server is named by an option (KOVA_PG wins over KOVA_CONN); with none of
// them the shell runs on an embedded development server. --load runs no
// statements and needs no server.
//
// Thread-safety: re-entrant; the functions touch only their arguments.
#ifndef KOVA_TOOLS_KOVA_SQL_OPTIONS_H_
#define KOVA_TOOLS_KOVA_SQL_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kova_sql_print.h"

// The port -h/-U use when -p is not given.
constexpr int kSqlDefaultPort = 7000;

// The rows --load prints when --rows is not given.
constexpr int64_t kSqlLoadRows = 100;

// The password -h/-U send when KOVA_PASSWORD is unset or empty.
constexpr char kSqlNoPassword[] = "-";

// What the environment contributes; each member is null when unset.
struct sql_env_t {
  const char* conn = nullptr;      // KOVA_CONN
  const char* pg = nullptr;        // KOVA_PG
  const char* database = nullptr;  // KOVA_DATABASE
  const char* password = nullptr;  // KOVA_PASSWORD
  const char* user = nullptr;      // USER: the default for -U
};

struct sql_options_t {
  struct source_t {
    bool is_file = false;  // text is a path (-f) rather than SQL (-c)
    std::string text;
  };

  std::string conn;      // the connection text; "" = embedded server
  std::string database;  // "" = the server's default database
  bool use_pg = false;   // statements go to the PostgreSQL server pg_conn
  std::string pg_conn;   // the libpq connection text (may hold a password)
  std::string libpq;     // --libpq; "" = the loader's libpq.so.5
  std::vector<source_t> sources;
  out_mode_t mode = out_mode_t::aligned;
  bool timing = false;         // --timing: "Time: N ms" after each statement
  bool on_error_stop = false;  // -v ON_ERROR_STOP=1
  bool help = false;
  bool version = false;              // --version: print the library's version and stop
  std::string load;                  // --load: the file to load and print; "" = none
  int64_t load_rows = kSqlLoadRows;  // --rows: rows printed, -1 = all
  // The exit status when parsing fails: 1, or 2 when the options name a
  // PostgreSQL server in a way that cannot work (with a kova server's
  // options, -d or a database argument, or --libpq without one).
  int error_status = 1;
};

// The environment of this process.
sql_env_t sql_env_from_process();

// Parses argv. False, with the reason in *error and the exit status in
// out->error_status, on an unknown option, a missing or bad value, --conn
// together with -h/-p/-U, --pg together with any of them, --load together
// with -c, -f or a server, or --rows without --load. May throw
// std::bad_alloc.
bool sql_options_parse(int argc, const char* const* argv, const sql_env_t& env, sql_options_t* out,
                       std::string* error);

// The usage text.
const char* sql_options_usage();

// Reads a boolean the way psql does ("on", "off", "true", "false", "yes",
// "no", "1", "0", any case). False when `text` is none of them.
bool sql_parse_bool(const std::string& text, bool* out);

#endif  // KOVA_TOOLS_KOVA_SQL_OPTIONS_H_
