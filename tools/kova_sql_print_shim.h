// The shell's seam to its result formatter: the output modes and one call
// that prints a whole result table. It stands in for the formatter's own
// declarations (kova_sql_print.h) and forwards to the aligned and CSV
// printers there; JSON prints every value as a string.
//
// Thread-safety: re-entrant; a table handle is read by one thread at a time.
#ifndef KOVA_TOOLS_KOVA_SQL_PRINT_SHIM_H_
#define KOVA_TOOLS_KOVA_SQL_PRINT_SHIM_H_

#include <cstdio>

#include "kova/kova_table.h"
#include "kova_sql_print.h"

enum class out_mode_t { aligned, csv, json };

// Prints the result table in `mode` to `out`; aligned mode ends with
// "(N rows)" (or "(1 row)").
void print_result(kova_v3_reader* t, out_mode_t mode, FILE* out);

#endif  // KOVA_TOOLS_KOVA_SQL_PRINT_SHIM_H_
