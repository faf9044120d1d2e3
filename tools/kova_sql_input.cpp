/*
 * Reads the shell's input one line at a time. When readline or editline is compiled in and editing
 * is asked for, lines come from that editor; otherwise they come through fgets. With an editor, up
 * to kSqlHistoryLines of history are loaded from the file under HOME and written back by the
 * destructor after the file's mode is narrowed. remember() adds edited, non-blank lines to that
 * history. m_failed tells a read error apart from the end of input.
 */
#include "kova_sql_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(KOVA_SQL_EDITLINE)
#include <editline/readline.h>
#elif defined(KOVA_SQL_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

constexpr char kHistoryFile[] = ".kova_sql_history";

std::string history_path() {
  const char* home = getenv("HOME");
  // Without HOME the path stays empty, which turns both loading and saving of history off.
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + "/" + kHistoryFile;
}

// Creates the history file with mode 0600 (or narrows an existing one) so
// that the editor's own write never widens it; a symbolic link in its place
// is refused. False when the file cannot be used.
bool prepare_history_file(const std::string& path) {
  // O_NOFOLLOW makes open fail when the name is a symbolic link. Without O_TRUNC an existing
  // history keeps its content, and fchmod narrows a file created earlier with a wider mode.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, 0600) == 0;
  close(fd);
  return ok;
}

// One line of `in` without its line break. False at the end or on an error.
bool read_plain(FILE* in, std::string* line, bool* failed) {
  line->clear();
  char buf[4096];
  for (;;) {
    // A line longer than 4095 bytes arrives over several fgets calls and is joined until its '\n'.
    // A last line without a line break is still returned unless a read error occurred.
    if (fgets(buf, sizeof buf, in) == nullptr) {
      *failed = ferror(in) != 0;
      return !line->empty() && !*failed;
    }
    const size_t n = strlen(buf);
    line->append(buf, n);
    if (n > 0 && buf[n - 1] == '\n') {
      line->pop_back();
      // Lines ending in "\r\n" lose the '\r' as well.
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
  }
}

}  // namespace

bool sql_line_editor_built() {
#if defined(KOVA_SQL_EDITLINE) || defined(KOVA_SQL_READLINE)
  return true;
#else
  return false;
#endif
}

sql_line_reader_t::sql_line_reader_t(FILE* in, bool editing) : m_in(in), m_editing(editing) {
  // With no editor built, the history path stays empty and the destructor writes nothing.
  if (!m_editing || !sql_line_editor_built()) return;
  m_history_path = history_path();
#if defined(KOVA_SQL_EDITLINE) || defined(KOVA_SQL_READLINE)
  using_history();
  stifle_history(kSqlHistoryLines);
  if (!m_history_path.empty()) read_history(m_history_path.c_str());
#endif
}

sql_line_reader_t::~sql_line_reader_t() {
#if defined(KOVA_SQL_EDITLINE) || defined(KOVA_SQL_READLINE)
  if (m_history_path.empty() || !prepare_history_file(m_history_path)) return;
  write_history(m_history_path.c_str());
#endif
}

bool sql_line_reader_t::read(const char* prompt, std::string* line) {
#if defined(KOVA_SQL_EDITLINE) || defined(KOVA_SQL_READLINE)
  if (m_editing) {
    // readline shows the prompt itself; a null result is the end of input.
    char* got = readline(prompt != nullptr ? prompt : "");
    if (got == nullptr) return false;
    line->assign(got);
    free(got);
    return true;
  }
#endif
  // Without an editor, only an editing reader prints the prompt, and it is flushed so that it
  // shows before fgets blocks.
  if (m_editing && prompt != nullptr) {
    fputs(prompt, stdout);
    fflush(stdout);
  }
  return read_plain(m_in, line, &m_failed);
}

void sql_line_reader_t::remember(const std::string& line) {
  if (!m_editing || line.find_first_not_of(" \t") == std::string::npos) return;
#if defined(KOVA_SQL_EDITLINE) || defined(KOVA_SQL_READLINE)
  add_history(line.c_str());
#endif
}
