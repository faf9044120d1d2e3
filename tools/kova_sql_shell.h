// The kova-sql session: takes lines (typed, piped, from -f files or -c
// texts), splits them into statements and meta-commands, runs the
// statements through a back end (kova_sql_backend.h: a kova server or a
// PostgreSQL server), prints results, and works out the exit status.
//
// Output: results on standard output through the formatter; errors on
// standard error as the back end words them; notices (the
// command of a statement without a result, "Timing is on.") and timing lines
// on standard output, or on standard error in CSV and JSON mode so that
// standard output holds only data.
//
// Exit status: 0 when everything succeeded; 1 when a statement or
// meta-command failed; 2 when the server could not be reached (as the back
// end decides) in a session that is not
// interactive, which then stops at once; 3 when a script stopped at an error
// because of ON_ERROR_STOP.
//
// Thread-safety: one session is used by one thread at a time, the thread of
// its handle.
#ifndef KOVA_TOOLS_KOVA_SQL_SHELL_H_
#define KOVA_TOOLS_KOVA_SQL_SHELL_H_

#include <cstdint>
#include <string>

#include "kova_sql_backend.h"
#include "kova_sql_input.h"
#include "kova_sql_print.h"
#include "kova_sql_split.h"

enum sql_exit_t {
  kSqlExitOk = 0,
  kSqlExitFailed = 1,
  kSqlExitUnreachable = 2,
  kSqlExitStopped = 3,
};

struct sql_shell_config_t {
  out_mode_t mode = out_mode_t::aligned;
  bool timing = false;
  bool on_error_stop = false;
};

class sql_shell_t {
 public:
  enum class input_t {
    interactive,  // prompts; an error never stops the session
    script,       // -f, piped input, one of several -c: ON_ERROR_STOP applies
    command,      // a single -c: stops at its first error
  };

  // `backend` is not owned and must outlive the session.
  sql_shell_t(sql_backend_t* backend, const sql_shell_config_t& config);

  // Runs the lines of `reader` to its end (or \q, or a stop on error).
  void run_lines(sql_line_reader_t* reader, input_t kind);
  // Runs the text of a -c option. Within one text, the first error ends the
  // text; with `several` (more than one -c or -f), ON_ERROR_STOP also ends
  // the session.
  void run_command(const std::string& text, bool several);

  // True once the session must end: \q, or a stop on error.
  bool finished() const { return m_finished; }
  int exit_status() const;

 private:
  using outcome_t = sql_outcome_t;

  void feed_line(const std::string& line, input_t kind);
  void finish_input(input_t kind);
  void note(outcome_t outcome, input_t kind);
  outcome_t run_statement(const std::string& sql);
  outcome_t run_meta(const std::string& line);
  std::string prompt();
  FILE* notices() const;

  sql_backend_t* m_backend;
  sql_shell_config_t m_config;
  sql_splitter_t m_splitter;
  bool m_failed = false;         // a statement or meta-command failed
  bool m_finished = false;       // stop reading input
  bool m_text_failed = false;    // the current input had an error
  bool m_stop_at_error = false;  // the current input ends at its first error (-c)
  int m_stop_status = 0;         // 2 or 3 when the session stopped for that reason
};

#endif  // KOVA_TOOLS_KOVA_SQL_SHELL_H_
