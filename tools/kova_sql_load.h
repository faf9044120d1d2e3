// kova-sql --load: loads a file of space-separated values into a local table
// of the library (no server is involved) and prints it as the shell prints
// a result: the first rows (--rows) and the row count. In aligned mode the
// table's footer counts every row ("(N rows, the first M shown)"); with
// --csv and --json standard output holds only the rows and that footer goes
// to standard error. On a terminal, loading a file over kSqlLoadProgressBytes
// shows its progress on standard error, on one line that is cleared again.
//
// A failure prints on standard error as the shell prints a failed statement:
// "ERROR: FILE: line N: <reason>" then "(error N NAME)"; the rows before
// the failing line are not printed.
//
// Thread-safety: runs on the thread of its handle.
#ifndef KOVA_TOOLS_KOVA_SQL_LOAD_H_
#define KOVA_TOOLS_KOVA_SQL_LOAD_H_

#include <cstdint>

#include "kova/kova.h"
#include "kova_sql_options.h"

// Files larger than this show a progress line on a terminal.
constexpr int64_t kSqlLoadProgressBytes = 8 << 20;

// Loads and prints options.load through a table made by `h`. Returns the
// exit status: 0, or 1 when the file could not be loaded.
int sql_load_run(kova_v3_t* h, const sql_options_t& options);

#endif  // KOVA_TOOLS_KOVA_SQL_LOAD_H_
