/*
 * Turns a backslash line into a meta_command_t without carrying it out. meta_parse takes the
 * command name from just after the first backslash up to the next blank, splits the rest of the
 * line with words(), and dispatches on the name. \timing and \c have their own argument rules; \q
 * and \? accept no argument. Every problem comes back as kind invalid with a message for the user,
 * never as a failure of the call.
 */
#include "kova_sql_meta.h"

#include <vector>

#include "kova_sql_options.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The words of `text` split at blanks; a word in single quotes may hold
// blanks ('my db'), and '' inside it stands for one quote.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size()) break;
    std::string w;
    // A quoted word runs to its closing quote; with no closing quote it takes the rest of the
    // text, and '' yields an empty word.
    if (text[i] == '\'') {
      for (++i; i < text.size(); ++i) {
        if (text[i] != '\'') {
          w += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\'') {
          // A doubled quote inside quotes adds one quote and skips both characters; e.g. 'my ''db'
          // gives my 'db.
          w += text[++i];
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < text.size() && !is_blank(text[i])) w += text[i++];
    }
    out.push_back(w);
  }
  return out;
}

meta_command_t invalid(const std::string& message) {
  meta_command_t m;
  m.error = message;
  return m;
}

meta_command_t timing(const std::vector<std::string>& args) {
  meta_command_t m;
  m.kind = meta_kind_t::timing;
  // The count is checked first, so "\timing on off" is rejected; with no value m.timing stays -1,
  // which means toggle.
  if (args.size() > 1) return invalid("\\timing takes at most one value (on or off)");
  bool on = false;
  if (args.empty()) return m;
  if (!sql_parse_bool(args[0], &on)) {
    return invalid("unrecognized value \"" + args[0] + "\" for \\timing: on or off expected");
  }
  m.timing = on ? 1 : 0;
  return m;
}

}  // namespace

bool meta_is_command(const std::string& line) {
  for (char c : line) {
    if (!is_blank(c)) return c == '\\';
  }
  return false;
}

meta_command_t meta_parse(const std::string& line) {
  // Relies on the precondition that the line holds a backslash; i is then the index just past the
  // first one.
  size_t i = line.find('\\') + 1;
  size_t end = i;
  while (end < line.size() && !is_blank(line[end])) ++end;
  const std::string name = line.substr(i, end - i);
  const std::vector<std::string> args = words(line.substr(end));

  meta_command_t m;
  if (name == "q" || name == "quit") {
    m.kind = meta_kind_t::quit;
  } else if (name == "?") {
    m.kind = meta_kind_t::help;
  } else if (name == "timing") {
    return timing(args);
  } else if (name == "c" || name == "connect") {
    // "\c" alone leaves arg empty, which the shell reads as keeping the current database.
    if (args.size() > 1) return invalid("\\c takes one database name");
    m.kind = meta_kind_t::connect;
    if (!args.empty()) m.arg = args[0];
    return m;
  } else {
    return invalid("invalid command \\" + name + "\nTry \\? for help.");
  }
  // Reached only for \q and \?; any word after them, as in "\q now", makes the line invalid.
  if (!args.empty()) return invalid("\\" + name + " takes no argument");
  return m;
}

const char* meta_help_text() {
  return "General\n"
         "  \\q                  quit kova-sql\n"
         "  \\?                  show this list\n"
         "\n"
         "Connection\n"
         "  \\c [DATABASE]       use DATABASE for the statements that follow\n"
         "\n"
         "Output\n"
         "  \\timing [on|off]    print the time each statement takes (no value: toggle)\n"
         "\n"
         "Statements end with \";\"; a statement may span lines.\n";
}
