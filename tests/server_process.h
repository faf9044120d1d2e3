// Runs kova-server as a child process for a test: starts it with the given
// options (on 127.0.0.1 and a free port unless --listen is among them),
// waits for its "listening on HOST:PORT" line with a time-out, exposes the
// address, restarts it on the same port, and stops it with SIGTERM (then
// SIGKILL after a time-out) at the latest in its destructor. The child is
// also killed when the thread that started it ends (so when the test process
// dies): start servers from the thread that owns the object.
//
// Thread-safety: one object is driven by one thread.
#ifndef KOVA_TESTS_SERVER_PROCESS_H_
#define KOVA_TESTS_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

class server_process_t {
 public:
  server_process_t() = default;
  ~server_process_t();
  server_process_t(const server_process_t&) = delete;
  server_process_t& operator=(const server_process_t&) = delete;

  // Starts the server with `args` and waits up to timeout_ms for its line.
  // False (reason in error()) when it cannot be started, exits or does not
  // report in time; a child that did not report is killed.
  bool start(const std::vector<std::string>& args = {}, int timeout_ms = 10000);
  // Stops the server and starts it again with the same options on the same
  // port (the address it listened on is passed as --listen).
  bool restart(int timeout_ms = 10000);
  // SIGTERM, then waits up to timeout_ms for the exit (SIGKILL after that).
  // Returns the raw wait status, or -1 when nothing was running.
  int stop(int timeout_ms = 10000);
  // Sends `sig` to the running server; false when none runs.
  bool signal(int sig);
  // Waits up to timeout_ms for the server to exit by itself. Returns the raw
  // wait status, or -1 on a time-out (the server keeps running).
  int wait_exit(int timeout_ms);

  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  const std::string& host() const { return m_host; }
  int port() const { return m_port; }
  // "host:port"
  std::string address() const { return m_host + ":" + std::to_string(m_port); }
  const std::string& error() const { return m_error; }

 private:
  bool launch(const std::vector<std::string>& args, int timeout_ms);
  bool read_listen_line(int timeout_ms);
  void close_output();

  std::vector<std::string> m_args;  // as given to start(), without a --listen we added
  pid_t m_pid = -1;
  int m_pidfd = -1;
  int m_out_fd = -1;  // read end of the child's stdout
  std::string m_host;
  int m_port = 0;
  std::string m_error;
};

#endif  // KOVA_TESTS_SERVER_PROCESS_H_
