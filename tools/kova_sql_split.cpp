/*
 * Splits SQL text with a five-state scanner: feed copies each character into m_current, and at a
 * ';' met in the plain state emit trims the text and hands the statement out. The state, m_current
 * and m_has_text survive between feed calls, so one statement may span many pieces. A trailing
 * statement without ';' comes out only through finish, which also resets everything.
 */
#include "kova_sql_split.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

void sql_splitter_t::emit(std::vector<std::string>* out) {
  // The buffer is cleared even when nothing is output, so blanks and comments before a ';' never
  // leak into the next statement.
  if (m_has_text) {
    std::string s = trimmed(m_current);
    if (!s.empty()) out->push_back(std::move(s));
  }
  m_current.clear();
  m_has_text = false;
}

void sql_splitter_t::feed(const std::string& text, std::vector<std::string>* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "--" and "/*" are recognised within one piece; lines and whole files
    // never split them.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (m_state) {
      case kPlain:
        if (c == ';') {
          emit(out);
          continue;
        }
        if (c == '\'') {
          m_state = kSingle;
        } else if (c == '"') {
          m_state = kDouble;
        } else if (c == '-' && next == '-') {
          m_state = kLineComment;
        } else if (c == '/' && next == '*') {
          m_state = kBlockComment;
          m_current += c;
          m_current += next;
          ++i;
          continue;
        }
        // Only non-blank plain characters mark real text, opening quotes included; the first '-'
        // of "--" does not, so a lone comment never becomes a statement.
        if (m_state != kLineComment && !is_blank(c)) m_has_text = true;
        break;
      case kSingle:
        if (c == '\'') m_state = kPlain;  // '' closes and reopens: same text
        break;
      case kDouble:
        if (c == '"') m_state = kPlain;
        break;
      case kLineComment:
        if (c == '\n') m_state = kPlain;
        break;
      case kBlockComment:
        if (c == '*' && next == '/') {
          m_state = kPlain;
          m_current += c;
          m_current += next;
          ++i;
          continue;
        }
        break;
    }
    m_current += c;
  }
}

std::string sql_splitter_t::finish() {
  std::string s = m_has_text ? trimmed(m_current) : std::string();
  m_current.clear();
  m_has_text = false;
  m_state = kPlain;
  return s;
}

bool sql_splitter_t::pending() const { return m_has_text; }
