#include "kova_sql_shell.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "kova_sql_meta.h"

namespace {

// The size of the echo request that tells whether the server answers.
constexpr int32_t kEchoProbeBytes = 64;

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
  if (verb.empty()) return "OK";
  if (verb != "CREATE" && verb != "DROP" && verb != "ALTER") return verb;
  std::string object = next_word(sql, &i);
  while (object == "TEMP" || object == "TEMPORARY" || object == "UNIQUE" || object == "VIRTUAL") {
    object = next_word(sql, &i);
  }
  return object.empty() ? verb : verb + " " + object;
}

// The lines of `text`, split at line breaks.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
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
  return w == "quit" || w == "exit";
}

}  // namespace

bool sql_error_unreachable(int32_t err) {
  switch (err) {
    case KOVA_EIO:
    case KOVA_EINPROGRESS:
    case KOVA_ENETRESET:
    case KOVA_ETIMEDOUT:
    case 9:    // bad socket
    case 32:   // broken pipe
    case 100:  // address in use
    case 101:  // address not available
    case 103:  // already connecting
    case 106:  // connection aborted
    case 107:  // connection refused
    case 108:  // connection reset
    case 110:  // host unreachable
    case 113:  // already connected
    case 116:  // network down
    case 118:  // network unreachable
    case 119:  // no buffer space
    case 126:  // not connected
    case 128:  // not a socket
      return true;
    default:
      return false;
  }
}

const char* shell_error_text(kova_v3_t* h) { return kova_v3_error_text(h); }

sql_shell_t::sql_shell_t(kova_v3_t* h, const sql_shell_config_t& config)
    : m_h(h), m_config(config) {}

int sql_shell_t::exit_status() const {
  if (m_stop_status != 0) return m_stop_status;
  return m_failed ? kSqlExitFailed : kSqlExitOk;
}

void sql_shell_t::run_lines(sql_line_reader_t* reader, input_t kind) {
  const bool interactive = kind == input_t::interactive;
  m_text_failed = false;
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
      if (!m_splitter.pending() && is_quit_word(line)) break;
    }
    feed_line(line, kind);
  }
  if (reader->failed()) {
    fflush(stdout);
    fprintf(stderr, "kova-sql: cannot read the input: %s\n", strerror(errno));
    m_failed = true;
  }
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
    m_splitter.finish();  // the rest of this text is not run
  } else {
    finish_input(kind);
  }
}

void sql_shell_t::feed_line(const std::string& line, input_t kind) {
  if (!m_splitter.in_text() && meta_is_command(line)) {
    note(run_meta(line), kind);
    return;
  }
  std::vector<std::string> statements;
  m_splitter.feed(line + "\n", &statements);
  for (const std::string& s : statements) {
    note(run_statement(s), kind);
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
  if (sql.size() > static_cast<size_t>(INT32_MAX) - 1) return report(KOVA_EINVAL);
  const char* db = m_config.database.empty() ? nullptr : m_config.database.c_str();
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = m_h->query(m_h, sql.data(), static_cast<int32_t>(sql.size()), nullptr, db);
  if (r != 0) return report(r);
  kova_v3_reader* table = m_h->store_result(m_h);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (table != nullptr) {
    print_result(table, m_config.mode, stdout);
    if (m_config.mode == out_mode_t::aligned) fputc('\n', stdout);
  } else {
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
      m_config.timing = m.timing < 0 ? !m_config.timing : m.timing == 1;
      fflush(stdout);
      fprintf(notices(), "Timing is %s.\n", m_config.timing ? "on" : "off");
      return outcome_t::ok;
    case meta_kind_t::connect:
      return use_database(m.arg);
    case meta_kind_t::invalid:
      break;
  }
  fflush(stdout);
  fprintf(stderr, "%s\n", m.error.c_str());
  return outcome_t::failed;
}

// \c DATABASE: a statement without effect checks that the server knows the
// database before the following statements go there.
sql_shell_t::outcome_t sql_shell_t::use_database(const std::string& database) {
  static const char kProbe[] = "select 1";
  const std::string target = database.empty() ? m_config.database : database;
  const int32_t r = m_h->query(m_h, kProbe, static_cast<int32_t>(sizeof kProbe - 1), nullptr,
                               target.empty() ? nullptr : target.c_str());
  if (r != 0) {
    const outcome_t outcome = report(r);
    fprintf(stderr, "Previous database kept\n");
    return outcome;
  }
  m_config.database = target;
  const char* current = m_h->db_current(m_h);
  const std::string shown = current != nullptr && *current != '\0' ? current : target;
  const char* user = m_h->user_name(m_h);
  fflush(stdout);
  if (user != nullptr && *user != '\0') {
    fprintf(notices(), "You are now connected to database \"%s\" as user \"%s\".\n", shown.c_str(),
            user);
  } else {
    fprintf(notices(), "You are now connected to database \"%s\".\n", shown.c_str());
  }
  return outcome_t::ok;
}

sql_shell_t::outcome_t sql_shell_t::report(int32_t err) {
  fflush(stdout);
  const char* text = shell_error_text(m_h);
  if (text == nullptr || *text == '\0') text = sql_error_meaning(err);
  fprintf(stderr, "ERROR: %s\n(error %d %s)\n", text, static_cast<int>(err), sql_error_name(err));
  if (!sql_error_unreachable(err)) return outcome_t::failed;
  // 5 is also the status of a server whose database failed to read or write:
  // when the server answers its diagnostic echo, it was reached.
  if (err == KOVA_EIO && m_h->call_test(m_h, kEchoProbeBytes, 0) == 0) return outcome_t::failed;
  return outcome_t::unreachable;
}

std::string sql_shell_t::prompt() const {
  const char* db = m_h->db_current(m_h);
  std::string name = db != nullptr && *db != '\0' ? db : m_config.database;
  if (name.empty()) name = "kova";
  return name + (m_splitter.pending() || m_splitter.in_text() ? "-> " : "=> ");
}

FILE* sql_shell_t::notices() const {
  return m_config.mode == out_mode_t::aligned ? stdout : stderr;
}
