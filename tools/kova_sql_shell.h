// The kova-sql session: takes lines (typed, piped, from -f files or -c
// texts), splits them into statements and meta-commands, runs the
// statements through a client handle, prints results and errors, and works
// out the exit status.
//
// Output: results on standard output through the formatter; errors on
// standard error as "ERROR: <text>" and "(error N NAME)"; notices (the
// command of a statement without a result, "Timing is on.") and timing lines
// on standard output, or on standard error in CSV and JSON mode so that
// standard output holds only data.
//
// Exit status: 0 when everything succeeded; 1 when a statement or
// meta-command failed; 2 when the server could not be reached (decided by
// the error number, see sql_error_unreachable) in a session that is not
// interactive, which then stops at once; 3 when a script stopped at an error
// because of ON_ERROR_STOP.
//
// Thread-safety: one session is used by one thread at a time, the thread of
// its handle.
#ifndef KOVA_TOOLS_KOVA_SQL_SHELL_H_
#define KOVA_TOOLS_KOVA_SQL_SHELL_H_

#include <cstdint>
#include <string>

#include "kova/kova.h"
#include "kova_sql_input.h"
#include "kova_sql_print.h"
#include "kova_sql_split.h"

enum sql_exit_t {
  kSqlExitOk = 0,
  kSqlExitFailed = 1,
  kSqlExitUnreachable = 2,
  kSqlExitStopped = 3,
};

// True for the error numbers that say the server was not reached or the
// exchange with it broke: 5 (sending or connecting failed), 112, 117 (no
// answer, connection refused or reset), 138 (time-out) and the socket
// numbers (9, 32, 100-128 of the support layer). A server's own status
// (unknown database, refused user, bad statement) is never one of them
// except 5, which a server also answers when its database fails: after a 5
// the session asks the server for its diagnostic echo, and a server that
// answers was reached.
bool sql_error_unreachable(int32_t err);

// The server's or the library's text for the last error on `h`; "" when it
// has none (the shell then prints the number's usual meaning).
const char* shell_error_text(kova_v3_t* h);

struct sql_shell_config_t {
  out_mode_t mode = out_mode_t::aligned;
  bool timing = false;
  bool on_error_stop = false;
  std::string database;  // "" = the server's default
};

class sql_shell_t {
 public:
  enum class input_t {
    interactive,  // prompts; an error never stops the session
    script,       // -f, piped input, one of several -c: ON_ERROR_STOP applies
    command,      // a single -c: stops at its first error
  };

  // `h` is not owned and must outlive the session.
  sql_shell_t(kova_v3_t* h, const sql_shell_config_t& config);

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
  enum class outcome_t { ok, failed, unreachable };

  void feed_line(const std::string& line, input_t kind);
  void finish_input(input_t kind);
  void note(outcome_t outcome, input_t kind);
  outcome_t run_statement(const std::string& sql);
  outcome_t run_meta(const std::string& line);
  outcome_t use_database(const std::string& database);
  outcome_t report(int32_t err);
  std::string prompt() const;
  FILE* notices() const;

  kova_v3_t* m_h;
  sql_shell_config_t m_config;
  sql_splitter_t m_splitter;
  bool m_failed = false;         // a statement or meta-command failed
  bool m_finished = false;       // stop reading input
  bool m_text_failed = false;    // the current input had an error
  bool m_stop_at_error = false;  // the current input ends at its first error (-c)
  int m_stop_status = 0;         // 2 or 3 when the session stopped for that reason
};

#endif  // KOVA_TOOLS_KOVA_SQL_SHELL_H_
