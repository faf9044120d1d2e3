// kova-sql: the SQL shell of kova, in the conventions of psql. It runs the
// statements of -c texts and -f files, or reads them from standard input
// (with a prompt, line editing and history when that is a terminal), on the
// server that -h/-p/-U, --conn or KOVA_CONN name, and prints results as
// aligned tables, CSV or JSON (kova_sql_options.h lists the options,
// kova_sql_shell.h the output and the exit statuses).
//
// With --pg or KOVA_PG the statements go to a PostgreSQL server through a
// PostgreSQL table of the library instead (kova_sql_pg.h). Without a server
// the shell starts a development server inside its own process over an
// in-memory demo database (kova_sql_embed.h) and logs in there as "demo".
// With --load it loads a file into a local table and prints that instead
// (kova_sql_load.h).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kova/kova.h"
#include "kova_sql_embed.h"
#include "kova_sql_input.h"
#include "kova_sql_load.h"
#include "kova_sql_options.h"
#include "kova_sql_pg.h"
#include "kova_sql_shell.h"

namespace {

// Runs the -c texts and -f files in order.
void run_sources(const sql_options_t& options, sql_shell_t* shell, int* status) {
  const bool several = options.sources.size() > 1;
  for (const sql_options_t::source_t& src : options.sources) {
    if (!src.is_file) {
      shell->run_command(src.text, several);
    } else {
      const bool use_stdin = src.text == "-";
      FILE* f = use_stdin ? stdin : fopen(src.text.c_str(), "re");
      if (f == nullptr) {
        fflush(stdout);
        fprintf(stderr, "kova-sql: %s: %s\n", src.text.c_str(), strerror(errno));
        *status = kSqlExitFailed;
        return;
      }
      sql_line_reader_t reader(f, false);
      shell->run_lines(&reader, sql_shell_t::input_t::script);
      if (!use_stdin) fclose(f);
    }
    if (shell->finished()) break;
  }
  *status = shell->exit_status();
}

// Runs the session of standard input.
int run_stdin(sql_shell_t* shell) {
  const bool interactive = isatty(STDIN_FILENO) != 0;
  if (interactive) printf("kova-sql %s\nType \"\\?\" for help.\n\n", kova_version());
  sql_line_reader_t reader(stdin, interactive);
  shell->run_lines(&reader,
                   interactive ? sql_shell_t::input_t::interactive : sql_shell_t::input_t::script);
  return shell->exit_status();
}

// Runs the session of the options on `backend`.
int run_session(const sql_options_t& options, sql_backend_t* backend) {
  sql_shell_config_t config;
  config.mode = options.mode;
  config.timing = options.timing;
  config.on_error_stop = options.on_error_stop;
  sql_shell_t shell(backend, config);
  if (options.sources.empty()) return run_stdin(&shell);
  int status = kSqlExitOk;
  run_sources(options, &shell, &status);
  return status;
}

// The session on a PostgreSQL server. A server that refuses the connection,
// or a libpq that cannot be loaded, exits with 2 before anything runs; the
// connection text is never shown.
int run_pg(const sql_options_t& options, kova_v3_t* h) {
  sql_pg_backend_t backend(h);
  std::string error;
  if (!backend.connect(options.libpq, options.pg_conn, &error)) {
    fprintf(stderr, "kova-sql: %s\n", error.c_str());
    return kSqlExitUnreachable;
  }
  return run_session(options, &backend);
}

int run(int argc, char** argv) {
  sql_options_t options;
  std::string error;
  if (!sql_options_parse(argc, argv, sql_env_from_process(), &options, &error)) {
    fprintf(stderr, "kova-sql: %s\nTry \"kova-sql --help\" for more information.\n", error.c_str());
    return options.error_status;
  }
  if (options.help) {
    fputs(sql_options_usage(), stdout);
    return kSqlExitOk;
  }
  if (options.version) {
    printf("kova-sql %s\n", kova_version());
    return kSqlExitOk;
  }
  // Sends never raise SIGPIPE; this covers writes to a closed pipe on stdout.
  signal(SIGPIPE, SIG_IGN);

  // The first handle sets the process up (the log file among it), before
  // the embedded server logs anything.
  kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
  if (h == nullptr) {
    fprintf(stderr, "kova-sql: out of memory\n");
    return kSqlExitFailed;
  }
  if (!options.load.empty()) return sql_load_run(h, options);
  if (options.use_pg) return run_pg(options, h);

  sql_embedded_server_t embedded;
  std::string conn = options.conn;
  if (conn.empty()) {
    if (!embedded.start(&error)) {
      fprintf(stderr, "kova-sql: cannot start the embedded server: %s\n", error.c_str());
      return kSqlExitUnreachable;
    }
    conn = embedded.connection_text();
    if (options.sources.empty() && isatty(STDIN_FILENO) != 0) {
      fprintf(stderr, "kova-sql: embedded server (%s), database demo with table readings\n",
              conn.c_str());
    }
  }
  // A connection text that can never work is a server that cannot be
  // reached (and nothing has run yet).
  const int32_t r = h->connect(conn.c_str());
  if (r != 0) {
    const char* text = shell_error_text(h);
    fprintf(stderr, "ERROR: %s\n(error %d %s)\n",
            *text != '\0' ? text : "the connection text cannot be used", static_cast<int>(r),
            sql_error_name(r));
    return kSqlExitUnreachable;
  }

  sql_kova_backend_t backend(h, options.database);
  return run_session(options, &backend);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "kova-sql: out of memory\n");
    return kSqlExitFailed;
  }
}
