/*
 * Loads the --load file into a local table of the library and prints it the way the shell prints a
 * result. csv_load_file drives the load and, when wants_progress allows it, calls show_progress
 * with the progress_line_t as its context to redraw one percentage line on standard error. After a
 * load that succeeds, print_result_first writes the first rows. With --csv or --json the row-count
 * footer goes to standard error, and the time goes to the same stream as the other notices. The
 * table is released on the error path and on the success path.
 */
#include "kova_sql_load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "client/kova_cli_csv.h"
#include "kova_sql_print.h"

namespace {

// What the progress line shows.
struct progress_line_t {
  const char* path;
  uint64_t size;  // the file's size when the load began
  bool shown = false;
};

void show_progress(const csv_load_progress_t& p, void* ctx) {
  auto* line = static_cast<progress_line_t*>(ctx);
  // The size is taken before the load, so a file that grows past it, or one of size 0, shows 100;
  // e.g. 3 MB read of 12 MB gives 25.
  const uint64_t percent =
      line->size > 0 && p.bytes <= line->size ? p.bytes * 100 / line->size : 100;
  fprintf(stderr, "\rkova-sql: loading %s: %3u%% (%lld rows)", line->path,
          static_cast<unsigned>(percent), static_cast<long long>(p.rows));
  fflush(stderr);
  line->shown = true;
}

// Whether a progress line is wanted, and the file's size for it.
bool wants_progress(const char* path, uint64_t* size) {
  struct stat st;
  // No progress line when standard error is not a terminal or the file cannot be stat'ed; *size is
  // set only when stat succeeds.
  if (isatty(STDERR_FILENO) == 0 || stat(path, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return st.st_size > kSqlLoadProgressBytes;
}

}  // namespace

int sql_load_run(kova_v3_t* h, const sql_options_t& options) {
  const char* path = options.load.c_str();
  kova_v3_reader* table = h->table_new("local");
  if (table == nullptr) {
    fprintf(stderr, "kova-sql: out of memory\n");
    return 1;
  }
  // The size stays 0 unless wants_progress fills it, and shown stays false unless the callback
  // actually runs.
  progress_line_t progress{path, 0};
  const bool show = wants_progress(path, &progress.size);
  const auto start = std::chrono::steady_clock::now();
  csv_load_result_t result;
  const int32_t r = csv_load_file(path, table, &result, show ? show_progress : nullptr, &progress);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A carriage return plus erase-to-end-of-line wipes the progress line, so the error or the rows
  // start on a clean line.
  if (progress.shown) fputs("\r\033[K", stderr);  // clears the progress line
  if (r != 0) {
    fprintf(stderr, "ERROR: %s: %s\n(error %d %s)\n", path, result.reason.c_str(),
            static_cast<int>(r), sql_error_name(r));
    table->kill_me(table);
    return 1;
  }
  print_result_first(table, options.mode, options.load_rows, stdout);
  fflush(stdout);
  // In aligned mode the footer is part of print_result_first's output on stdout; otherwise stdout
  // must hold only rows, so notices go to stderr.
  FILE* notices = options.mode == out_mode_t::aligned ? stdout : stderr;
  if (options.mode != out_mode_t::aligned) {
    const int64_t rows = table->row_count(table);
    // load_rows of -1 (all) or one above the count shows every row; e.g. 250 rows with --rows 100
    // prints "(250 rows, the first 100 shown)".
    const int64_t shown =
        options.load_rows < 0 || options.load_rows > rows ? rows : options.load_rows;
    fprintf(stderr, rows == 1 ? "(1 row" : "(%lld rows", static_cast<long long>(rows));
    fprintf(stderr, shown < rows ? ", the first %lld shown)\n" : ")\n",
            static_cast<long long>(shown));
  }
  if (options.timing) fprintf(notices, "Time: %.3f ms\n", ms);
  table->kill_me(table);
  return 0;
}
