// kova-server: the development server that the library's tests, the demo
// and the benchmarks talk to; it executes SQL (command 5) with SQLite on the
// databases given by --db (kova_server_sql.h) and keeps real-time points
// (command 9) in memory (kova_server_points.h). Prints "listening on
// HOST:PORT" once it serves, and stops cleanly on SIGINT or SIGTERM (exit
// status 0). Exit status 1: it could not start (a database that cannot be
// opened included); 2: bad options.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "gux/gux_log.h"
#include "gux/gux_log_dir.h"
#include "kova_server.h"
#include "kova_server_options.h"
#include "kova_server_points.h"
#include "kova_server_sql.h"

#define KOVA_LOG_SRC "kova_server_main"

namespace {

// Blocks SIGINT and SIGTERM in this thread and every thread started after
// it, and returns a descriptor that reads them (-1 on failure).
int stop_signal_fd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

int run(int argc, char** argv) {
  server_options_t options;
  std::string error;
  if (!server_options_parse(argc, argv, &options, &error)) {
    fprintf(stderr, "kova-server: %s\n%s", error.c_str(), server_options_usage().c_str());
    return 2;
  }
  if (options.help) {
    fputs(server_options_usage().c_str(), stdout);
    return 0;
  }
  if (options.log_dir.empty()) {
    system_init();
  } else {
    const int r = log_open(options.log_dir.c_str(), "kova-server");
    if (r != 0) {
      fprintf(stderr, "kova-server: cannot open the log in %s (%d)\n", options.log_dir.c_str(), r);
      return 1;
    }
  }
  // Sends never raise SIGPIPE (MSG_NOSIGNAL); this covers writes to stdout.
  signal(SIGPIPE, SIG_IGN);
  const int sig_fd = stop_signal_fd();
  if (sig_fd < 0) {
    LOG_ERR("[errno=%d]signalfd failed", errno);
    fprintf(stderr, "kova-server: cannot watch SIGINT and SIGTERM\n");
    return 1;
  }

  kova_server_t server(options.listen, options.faults, options.limits);
  server_register_builtin_handlers(&server.handlers());
  options.points.users = options.sql.users;
  server_register_points(&server.handlers(), options.points);
  if (!server_register_sql(&server.handlers(), options.sql, &error)) {
    fprintf(stderr, "kova-server: %s\n", error.c_str());
    close(sig_fd);
    return 1;
  }
  if (!server.start()) {
    fprintf(stderr, "kova-server: cannot serve on the requested address (see the log)\n");
    close(sig_fd);
    return 1;
  }
  printf("listening on %s\n", server.address_text().c_str());
  fflush(stdout);

  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = read(sig_fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) break;
    if (n < 0 && errno == EINTR) continue;
    LOG_ERR("[errno=%d][n=%d]read of signalfd failed", errno, static_cast<int>(n));
    break;
  }
  LOG_INFO("[signal=%u]stopping", info.ssi_signo);
  server.stop();
  close(sig_fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "kova-server: out of memory\n");
    return 1;
  }
}
