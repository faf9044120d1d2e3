// The shell's meta-commands, as psql spells them: a line whose first
// non-blank character is a backslash, outside a quoted text.
//
//   \q                 quit
//   \c [DATABASE]      use DATABASE for the statements that follow
//   \timing [on|off]   print the time each statement takes (no value: toggle)
//   \?                 list the meta-commands
//
// This unit only reads the line; the shell carries the command out.
//
// Thread-safety: re-entrant.
#ifndef KOVA_TOOLS_KOVA_SQL_META_H_
#define KOVA_TOOLS_KOVA_SQL_META_H_

#include <string>

enum class meta_kind_t { quit, connect, timing, help, invalid };

struct meta_command_t {
  meta_kind_t kind = meta_kind_t::invalid;
  std::string arg;    // connect: the database ("" = keep the current one)
  int timing = -1;    // timing: 1 on, 0 off, -1 toggle
  std::string error;  // invalid: what to tell the user
};

// True when `line` is a meta-command line (its first non-blank is '\').
bool meta_is_command(const std::string& line);

// Reads the meta-command on `line` (REQUIRES: meta_is_command(line)). An
// unknown command or a bad argument gives kind invalid with the message in
// `error`.
meta_command_t meta_parse(const std::string& line);

// The text \? prints.
const char* meta_help_text();

#endif  // KOVA_TOOLS_KOVA_SQL_META_H_
