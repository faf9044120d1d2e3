// Where the kova-sql shell reads its lines from: a file or a pipe read
// plainly, or a terminal through the line editor (libedit or readline,
// whichever the build found) with history kept in ~/.kova_sql_history
// (mode 0600, the last kSqlHistoryLines lines). A build without either
// reads the terminal plainly and shows the prompt itself.
//
// Thread-safety: one reader per thread; the line editor's state is
// process-wide, so only one editing reader may exist at a time.
#ifndef KOVA_TOOLS_KOVA_SQL_INPUT_H_
#define KOVA_TOOLS_KOVA_SQL_INPUT_H_

#include <cstdio>
#include <string>

constexpr int kSqlHistoryLines = 500;

class sql_line_reader_t {
 public:
  // Reads from `in` (not owned). With `editing`, `in` must be standard input
  // on a terminal: the line editor reads it and loads the history file.
  sql_line_reader_t(FILE* in, bool editing);
  // Saves the history of an editing reader.
  ~sql_line_reader_t();
  sql_line_reader_t(const sql_line_reader_t&) = delete;
  sql_line_reader_t& operator=(const sql_line_reader_t&) = delete;

  // The next line without its line break into *line. `prompt` (may be null)
  // is shown first when editing. False at the end of the input or on a read
  // error (see failed()).
  bool read(const char* prompt, std::string* line);

  // Adds a line the user typed to the history (an editing reader only;
  // blank lines are left out).
  void remember(const std::string& line);

  // True when reading stopped on an error rather than at the end.
  bool failed() const { return m_failed; }

 private:
  FILE* m_in;
  bool m_editing;
  bool m_failed = false;
  std::string m_history_path;  // "" = no history file
};

// True when the build has a line editor.
bool sql_line_editor_built();

#endif  // KOVA_TOOLS_KOVA_SQL_INPUT_H_
