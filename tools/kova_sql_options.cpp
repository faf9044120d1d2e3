#include "kova_sql_options.h"

#include <cstring>

bool sql_options_parse(int argc, const char* const* argv, const char* env_conn, sql_options_t* out,
                       std::string* error) {
  *out = sql_options_t{};
  bool have_conn = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--csv") == 0) {
      out->csv = true;
      continue;
    }
    if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      out->help = true;
      continue;
    }
    if (strcmp(a, "--version") == 0) {
      out->version = true;
      continue;
    }
    if (strcmp(a, "-c") != 0 && strcmp(a, "-e") != 0 && strcmp(a, "-f") != 0) {
      *error = std::string("unknown option ") + a;
      return false;
    }
    if (i + 1 >= argc) {
      *error = std::string("option ") + a + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    if (a[1] == 'c') {
      out->conn = value;
      have_conn = true;
    } else {
      out->sources.push_back(sql_options_t::source_t{a[1] == 'f', value});
    }
  }
  if (!have_conn && env_conn != nullptr) out->conn = env_conn;
  return true;
}

const char* sql_options_usage() {
  return "usage: kova-sql [-c CONNECTION_TEXT] [-e SQL]... [-f FILE]... [--csv]\n"
         "       kova-sql --version\n"
         "  -c TEXT  connection text user=NAME;passwd=PASSWORD;server=HOST:PORT\n"
         "           (default: $KOVA_CONN; unset: an embedded server with the demo database)\n"
         "  -e SQL   run the statements in SQL (repeatable)\n"
         "  -f FILE  run the statements in FILE (repeatable)\n"
         "  --csv    print results as CSV instead of aligned tables\n"
         "  --version  print the version of the kova library in use\n"
         "Without -e and -f, statements ending with \";\" are read from standard input.\n";
}
