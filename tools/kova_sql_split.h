// Splits SQL text into statements for the kova-sql shell: a statement ends
// at a ";" that lies outside a quoted text ('...', "..."), a line comment
// (-- to the end of the line) and a block comment (/* ... */). Text arrives
// in pieces (lines typed at the prompt, a whole file), so the splitter keeps
// its state between pieces. Statements are returned without their ";" and
// without surrounding blanks; empty ones (";;") are dropped.
//
// Thread-safety: one object is used by one thread at a time.
#ifndef KOVA_TOOLS_KOVA_SQL_SPLIT_H_
#define KOVA_TOOLS_KOVA_SQL_SPLIT_H_

#include <string>
#include <vector>

class sql_splitter_t {
 public:
  // Adds `text` and appends every statement it completes to *out.
  void feed(const std::string& text, std::vector<std::string>* out);
  // The statement begun but not ended by ";" (trimmed; "" when there is
  // none), which is then forgotten, and the state is reset.
  std::string finish();
  // True when text has been fed that no ";" ended yet (blanks and comments
  // alone do not count).
  bool pending() const;
  // True inside a quoted text or a block comment, where a line that starts
  // with a backslash is text rather than a meta-command.
  bool in_text() const {
    return m_state == kSingle || m_state == kDouble || m_state == kBlockComment;
  }

 private:
  enum state_t { kPlain, kSingle, kDouble, kLineComment, kBlockComment };

  void emit(std::vector<std::string>* out);

  std::string m_current;
  state_t m_state = kPlain;
  bool m_has_text = false;  // m_current holds more than blanks and comments
};

#endif  // KOVA_TOOLS_KOVA_SQL_SPLIT_H_
