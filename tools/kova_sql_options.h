// Command-line options of the kova-sql shell:
//
//   kova-sql [-c CONNECTION_TEXT] [-e SQL]... [-f FILE]... [--csv]
//   kova-sql --version | --help
//
// -c gives the connection text ("user=..;passwd=..;server=host:port"); when
// it is missing, the environment variable KOVA_CONN is used, and when that
// is unset or empty too, the shell runs on an embedded development server.
// -e and -f may repeat and run in the order given; without either, the
// shell reads statements from standard input (a prompt when it is a
// terminal).
//
// Thread-safety: re-entrant.
#ifndef KOVA_TOOLS_KOVA_SQL_OPTIONS_H_
#define KOVA_TOOLS_KOVA_SQL_OPTIONS_H_

#include <string>
#include <vector>

struct sql_options_t {
  struct source_t {
    bool is_file = false;  // text is a path (-f) rather than SQL (-e)
    std::string text;
  };

  std::string conn;  // "" = embedded server
  std::vector<source_t> sources;
  bool csv = false;
  bool help = false;
  bool version = false;  // --version: print the library's version and stop
};

// Parses argv; `env_conn` is the value of KOVA_CONN (null when unset). False,
// with the reason in *error, on an unknown option or a missing value.
bool sql_options_parse(int argc, const char* const* argv, const char* env_conn, sql_options_t* out,
                       std::string* error);

// The usage text.
const char* sql_options_usage();

#endif  // KOVA_TOOLS_KOVA_SQL_OPTIONS_H_
