// kova-sql: runs SQL statements on a kova server through the client
// library's handle and prints each result as an aligned table (or CSV)
// followed by "N rows (T ms)"; a statement without a result prints
// "OK (T ms)". A failed statement prints "error N (NAME): meaning" on
// standard error and ends the run with exit status 1, except at an
// interactive prompt, where the next statement may follow (the exit status
// is then 1 when any statement failed). Exit status 2: bad options.
//
// Without a connection text (-c or KOVA_CONN) the shell starts a
// development server inside its own process over an in-memory demo database
// (kova_sql_embed.h) and logs in there as "demo".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "kova/kova.h"
#include "kova_sql_embed.h"
#include "kova_sql_options.h"
#include "kova_sql_print.h"
#include "kova_sql_split.h"

namespace {

class shell_t {
 public:
  shell_t(kova_v3_t* handle, bool csv) : m_h(handle), m_csv(csv) {}

  // Runs one statement and prints its result or its error. True on success.
  bool run(const std::string& sql) {
    if (m_count++ > 0 && m_separate) fputc('\n', stdout);
    if (sql.size() > static_cast<size_t>(INT32_MAX) - 1) return report(KOVA_EINVAL);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t r =
        m_h->query(m_h, sql.data(), static_cast<int32_t>(sql.size()), nullptr, nullptr);
    if (r != 0) return report(r);
    kova_v3_reader* table = m_h->store_result(m_h);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (table == nullptr) {
      // A statement without a result; the handle does not tell how many
      // rows it changed.
      printf("OK (%.1f ms)\n", ms);
    } else {
      const int64_t rows = m_csv ? sql_print_csv(table, stdout) : sql_print_aligned(table, stdout);
      if (!m_csv) printf("%lld rows (%.1f ms)\n", static_cast<long long>(rows), ms);
    }
    fflush(stdout);
    return true;
  }

  // Runs every statement of `text` in order; stops at the first failure
  // unless `keep_going`. True when all succeeded.
  bool run_text(const std::string& text, bool keep_going) {
    sql_splitter_t splitter;
    std::vector<std::string> statements;
    splitter.feed(text, &statements);
    std::string rest = splitter.finish();
    if (!rest.empty()) statements.push_back(std::move(rest));
    bool ok = true;
    for (const std::string& s : statements) {
      if (!run(s)) {
        ok = false;
        if (!keep_going) break;
      }
    }
    return ok;
  }

  // Reads statements from standard input until its end (or "\q", "quit",
  // "exit" between statements). With `prompt`, shows one and goes on after
  // a failed statement.
  bool run_stdin(bool prompt) {
    sql_splitter_t splitter;
    if (prompt) m_separate = false;
    bool ok = true;
    std::string line;
    for (;;) {
      if (prompt) {
        const char* db = m_h->db_current(m_h);
        fprintf(stdout, "%s%s ", (db != nullptr && *db != '\0') ? db : "kova",
                splitter.pending() ? "->" : "=>");
        fflush(stdout);
      }
      if (!std::getline(std::cin, line)) break;
      if (!splitter.pending() && (line == "\\q" || line == "quit" || line == "exit")) break;
      line += '\n';
      std::vector<std::string> statements;
      splitter.feed(line, &statements);
      for (const std::string& s : statements) {
        if (!run(s)) {
          ok = false;
          if (!prompt) return false;
        }
      }
    }
    if (prompt) fputc('\n', stdout);
    const std::string rest = splitter.finish();
    if (!rest.empty() && !run(rest)) ok = false;
    return ok;
  }

 private:
  bool report(int32_t err) {
    fflush(stdout);
    fprintf(stderr, "%s\n", sql_error_text(err).c_str());
    return false;
  }

  kova_v3_t* m_h;
  bool m_csv;
  bool m_separate = !m_csv;  // a blank line between results (not at a prompt, not CSV)
  int m_count = 0;
};

bool read_whole_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

int run(int argc, char** argv) {
  sql_options_t options;
  std::string error;
  if (!sql_options_parse(argc, argv, getenv("KOVA_CONN"), &options, &error)) {
    fprintf(stderr, "kova-sql: %s\n%s", error.c_str(), sql_options_usage());
    return 2;
  }
  if (options.help) {
    fputs(sql_options_usage(), stdout);
    return 0;
  }
  if (options.version) {
    printf("kova-sql %s\n", kova_version());
    return 0;
  }
  // Sends never raise SIGPIPE; this covers writes to a closed pipe on stdout.
  signal(SIGPIPE, SIG_IGN);

  // The first handle sets the process up (the log file among it), before
  // the embedded server logs anything.
  kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
  if (h == nullptr) {
    fprintf(stderr, "%s\n", sql_error_text(KOVA_ENOMEM).c_str());
    return 1;
  }

  const bool interactive = options.sources.empty() && isatty(STDIN_FILENO) != 0;
  sql_embedded_server_t embedded;
  std::string conn = options.conn;
  if (conn.empty()) {
    if (!embedded.start(&error)) {
      fprintf(stderr, "kova-sql: cannot start the embedded server: %s\n", error.c_str());
      return 1;
    }
    conn = embedded.connection_text();
    if (interactive) {
      fprintf(stderr, "kova-sql: embedded server (%s), database demo with table readings\n",
              conn.c_str());
    }
  }

  const int32_t r = h->connect(conn.c_str());
  if (r != 0) {
    fprintf(stderr, "%s\n", sql_error_text(r).c_str());
    return 1;
  }

  shell_t shell(h, options.csv);
  if (options.sources.empty()) return shell.run_stdin(interactive) ? 0 : 1;
  for (const sql_options_t::source_t& src : options.sources) {
    std::string text = src.text;
    if (src.is_file && !read_whole_file(src.text, &text)) {
      fprintf(stderr, "kova-sql: cannot read %s\n", src.text.c_str());
      return 1;
    }
    if (!shell.run_text(text, false)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "kova-sql: out of memory\n");
    return 1;
  }
}
