/*
 * Runs a kova-sql session. Each input line goes either to meta-command handling or through the
 * splitter, which yields whole statements for run_statement to send to the back end and print.
 * note turns every outcome into session state: m_failed for the exit status, m_text_failed for the
 * current input, and m_finished with m_stop_status when an unreachable server or ON_ERROR_STOP
 * ends a non-interactive session. run_lines and run_command reset the per-input flags before
 * feeding lines. They end with finish_input, which runs any statement text the splitter still
 * holds, unless a -c text failed.
 */
#include "kova_sql_shell.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "kova_sql_meta.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Skips blanks and comments from `i` on.
size_t skip_blanks_and_comments(const std::string& sql, size_t i) {
  while (i < sql.size()) {
    if (is_blank(sql[i])) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      const size_t nl = sql.find('\n', i);
      i = nl == std::string::npos ? sql.size() : nl + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// The upper-cased word at *i (letters only), moving *i past it and the
// blanks and comments behind it.
std::string next_word(const std::string& sql, size_t* i) {
  std::string w;
  while (*i < sql.size() && isalpha(static_cast<unsigned char>(sql[*i])) != 0) {
    w += static_cast<char>(toupper(static_cast<unsigned char>(sql[(*i)++])));
  }
  *i = skip_blanks_and_comments(sql, *i);
  return w;
}

// The notice for a statement without a result, after psql's command tags:
// its first word, with the kind of object for CREATE, DROP and ALTER
// ("CREATE TABLE", "INSERT", "DELETE"). The server does not report how many
// rows a statement changed, so no count follows.
std::string statement_tag(const std::string& sql) {
  size_t i = skip_blanks_and_comments(sql, 0);
  const std::string verb = next_word(sql, &i);
  // A statement that does not open with a letter, such as "(select 1)", gets the tag "OK".
  if (verb.empty()) return "OK";
  if (verb != "CREATE" && verb != "DROP" && verb != "ALTER") return verb;
  std::string object = next_word(sql, &i);
  // "create temp table t(x int)" skips TEMP and gives "CREATE TABLE".
  while (object == "TEMP" || object == "TEMPORARY" || object == "UNIQUE" || object == "VIRTUAL") {
    object = next_word(sql, &i);
  }
  return object.empty() ? verb : verb + " " + object;
}

// The lines of `text`, split at line breaks.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\n\nb\n" gives {"a","","b"}: inner empty lines stay, a final line break adds no empty line,
  // and empty text gives none.
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool is_quit_word(const std::string& line) {
  size_t b = 0, e = line.size();
  while (b < e && is_blank(line[b])) ++b;
  while (e > b && (is_blank(line[e - 1]) || line[e - 1] == ';')) --e;
  const std::string w = line.substr(b, e - b);
  // Case-sensitive after trimming blanks and semicolons: " quit; " matches, "QUIT" does not.
  return w == "quit" || w == "exit";
}

}  // namespace

sql_shell_t::sql_shell_t(sql_backend_t* backend, const sql_shell_config_t& config)
    : m_backend(backend), m_config(config) {}

int sql_shell_t::exit_status() const {
  // A stop for an unreachable server or ON_ERROR_STOP outranks a plain failure.
  if (m_stop_status != 0) return m_stop_status;
  return m_failed ? kSqlExitFailed : kSqlExitOk;
}

void sql_shell_t::run_lines(sql_line_reader_t* reader, input_t kind) {
  const bool interactive = kind == input_t::interactive;
  m_text_failed = false;
  // Lines from a reader keep running after an error within the input; only note can end them.
  m_stop_at_error = false;
  std::string line;
  bool at_end = false;
  while (!m_finished) {
    const std::string p = interactive ? prompt() : std::string();
    if (!reader->read(interactive ? p.c_str() : nullptr, &line)) {
      at_end = true;
      break;
    }
    if (interactive) {
      reader->remember(line);
      // "quit" ends the session only when no statement is pending; inside a statement it is fed as
      // text.
      if (!m_splitter.pending() && is_quit_word(line)) break;
    }
    feed_line(line, kind);
  }
  if (reader->failed()) {
    fflush(stdout);
    fprintf(stderr, "kova-sql: cannot read the input: %s\n", strerror(errno));
    m_failed = true;
  }
  // Ends the prompt's line when the input ends at a prompt.
  if (interactive && at_end) fputc('\n', stdout);
  finish_input(kind);
}

void sql_shell_t::run_command(const std::string& text, bool several) {
  const input_t kind = several ? input_t::script : input_t::command;
  m_text_failed = false;
  m_stop_at_error = true;
  for (const std::string& line : lines_of(text)) {
    feed_line(line, kind);
    if (m_finished || m_text_failed) break;
  }
  if (m_text_failed) {
    // The text left in the splitter is dropped so that it is not run with later input.
    m_splitter.finish();  // the rest of this text is not run
  } else {
    finish_input(kind);
  }
}

void sql_shell_t::feed_line(const std::string& line, input_t kind) {
  // A meta-command is recognised only when the splitter is not inside text.
  if (!m_splitter.in_text() && meta_is_command(line)) {
    note(run_meta(line), kind);
    return;
  }
  std::vector<std::string> statements;
  m_splitter.feed(line + "\n", &statements);
  for (const std::string& s : statements) {
    note(run_statement(s), kind);
    // Stops within the line, so statements after a stopping error are not run.
    if (m_finished || (m_text_failed && m_stop_at_error)) return;
  }
}

void sql_shell_t::finish_input(input_t kind) {
  const std::string rest = m_splitter.finish();
  if (!m_finished && !rest.empty()) note(run_statement(rest), kind);
}

void sql_shell_t::note(outcome_t outcome, input_t kind) {
  if (outcome == outcome_t::ok) return;
  m_failed = true;
  m_text_failed = true;
  // Interactive input records the failure but never ends the session.
  if (kind == input_t::interactive) return;
  if (outcome == outcome_t::unreachable) {
    m_finished = true;
    m_stop_status = kSqlExitUnreachable;
  } else if (kind == input_t::script && m_config.on_error_stop) {
    m_finished = true;
    m_stop_status = kSqlExitStopped;
  }
}

sql_shell_t::outcome_t sql_shell_t::run_statement(const std::string& sql) {
  const auto t0 = std::chrono::steady_clock::now();
  kova_v3_reader* table = nullptr;
  const outcome_t outcome = m_backend->run(sql, &table);
  // A failure returns before anything is printed; its error text is left to the back end.
  if (outcome != outcome_t::ok) return outcome;
  // Measured after the back end returns and before printing, so the time excludes output.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (table != nullptr) {
    print_result(table, m_config.mode, stdout);
    if (m_config.mode == out_mode_t::aligned) fputc('\n', stdout);
  } else {
    // stdout is flushed before every notice or error so that the lines keep their order when
    // notices go to stderr.
    fflush(stdout);
    fprintf(notices(), "%s\n", statement_tag(sql).c_str());
  }
  if (m_config.timing) {
    fflush(stdout);
    fprintf(notices(), "Time: %.3f ms\n", ms);
  }
  fflush(stdout);
  return outcome_t::ok;
}

sql_shell_t::outcome_t sql_shell_t::run_meta(const std::string& line) {
  const meta_command_t m = meta_parse(line);
  switch (m.kind) {
    case meta_kind_t::quit:
      m_finished = true;
      return outcome_t::ok;
    case meta_kind_t::help:
      fputs(meta_help_text(), stdout);
      fflush(stdout);
      return outcome_t::ok;
    case meta_kind_t::timing:
      // A negative m.timing toggles the setting; 1 turns it on, and any other value turns it off.
      m_config.timing = m.timing < 0 ? !m_config.timing : m.timing == 1;
      fflush(stdout);
      fprintf(notices(), "Timing is %s.\n", m_config.timing ? "on" : "off");
      return outcome_t::ok;
    case meta_kind_t::connect:
      return m_backend->use_database(m.arg, notices());
    case meta_kind_t::invalid:
      // An invalid command falls through to print its error and fail.
      break;
  }
  fflush(stdout);
  fprintf(stderr, "%s\n", m.error.c_str());
  return outcome_t::failed;
}

std::string sql_shell_t::prompt() {
  // With the name "db", the prompt is "db=> ", or "db-> " while a statement continues.
  return m_backend->prompt_name() + (m_splitter.pending() || m_splitter.in_text() ? "-> " : "=> ");
}

FILE* sql_shell_t::notices() const {
  return m_config.mode == out_mode_t::aligned ? stdout : stderr;
}
