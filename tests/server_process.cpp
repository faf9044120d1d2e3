// kova-server as a child process of a test (see server_process.h).
#include "server_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef KOVA_SERVER_PATH
#error "KOVA_SERVER_PATH must name the kova-server executable"
#endif

namespace {

constexpr char kListenPrefix[] = "listening on ";
constexpr size_t kMaxLineBytes = 256;

// Returns -1 when the kernel has no pidfd_open. wait_exit then cannot time out.
int pidfd_open_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Clamped at 0 because poll treats a negative time-out as an endless wait.
int ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

server_process_t::~server_process_t() { stop(); }

// The value after a caller's --listen is skipped along with it, so m_args never holds an address
// and restart() can append the one actually bound. When there is no --listen, port 0 lets the
// server pick a free port.
bool server_process_t::start(const std::vector<std::string>& args, int timeout_ms) {
  stop();
  m_args.clear();
  bool has_listen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen") {
      has_listen = true;
      ++i;  // restart() passes the address actually bound
      continue;
    }
    m_args.push_back(args[i]);
  }
  std::vector<std::string> launch_args = args;
  if (!has_listen) {
    launch_args.push_back("--listen");
    launch_args.push_back("127.0.0.1:0");
  }
  return launch(launch_args, timeout_ms);
}

bool server_process_t::restart(int timeout_ms) {
  if (!running()) {
    m_error = "restart: no server running";
    return false;
  }
  // Taken before launch() clears m_host and m_port.
  const std::string addr = address();
  stop();
  std::vector<std::string> args = m_args;
  args.push_back("--listen");
  args.push_back(addr);
  return launch(args, timeout_ms);
}

bool server_process_t::launch(const std::vector<std::string>& args, int timeout_ms) {
  m_error.clear();
  m_host.clear();
  m_port = 0;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KOVA_SERVER_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    m_error = "pipe2 failed: " + std::string(strerror(errno));
    return false;
  }
  // Recorded before fork so the child can tell that its parent died before prctl took effect. In
  // that case getppid() differs, and the child leaves with 126.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    m_error = "fork failed: " + std::string(strerror(errno));
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls here. The child dies with its parent
    // (strictly: with the thread that forked it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    // dup2 gives the new descriptor no close-on-exec flag, so the pipe becomes the server's stdout
    // across execv. The O_CLOEXEC original is closed by the exec.
    if (dup2(out[1], STDOUT_FILENO) < 0) _exit(126);
    // The signal mask survives fork and exec, so it is cleared to keep a blocked SIGTERM in the
    // test thread from reaching the server.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or read() would never see end-of-file when
  // the child exits.
  close(out[1]);
  m_pid = pid;
  m_out_fd = out[0];
  m_pidfd = pidfd_open_of(pid);
  if (read_listen_line(timeout_ms)) return true;
  const std::string why = m_error;
  if (running()) stop(timeout_ms);
  m_error = why;
  return false;
}

// Chunks are collected until a newline arrives, and every poll waits only for what is left of one
// deadline. Because the size cap is checked before each read of up to 128 bytes, a line may pass
// 256 by up to 127 bytes before it is refused. Bytes after the newline are dropped.
bool server_process_t::read_listen_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  for (;;) {
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      line.resize(nl);
      break;
    }
    if (line.size() > kMaxLineBytes) {
      m_error = "unexpected output: " + line;
      return false;
    }
    pollfd p{m_out_fd, POLLIN, 0};
    const int r = poll(&p, 1, ms_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      m_error = r == 0 ? "no \"listening on\" line in time" : "poll failed";
      return false;
    }
    char buf[128];
    const ssize_t n = read(m_out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file means the child closed its stdout, usually by exiting. It is reaped within the
    // remaining time.
    if (n <= 0) {
      // The server closed its output: it failed to start.
      const int status = wait_exit(ms_left(deadline));
      m_error = "kova-server exited before listening, status " + std::to_string(status);
      return false;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  // Minus 1 because sizeof counts the terminating NUL.
  const size_t prefix = sizeof kListenPrefix - 1;
  const size_t colon = line.rfind(':');
  if (line.compare(0, prefix, kListenPrefix) != 0 || colon == std::string::npos ||
      colon <= prefix) {
    m_error = "unexpected line: " + line;
    return false;
  }
  m_host = line.substr(prefix, colon - prefix);
  // atoi gives 0 for text that is not a number, and the range check catches that.
  m_port = atoi(line.c_str() + colon + 1);
  if (m_port <= 0 || m_port > 65535) {
    m_error = "unexpected port in: " + line;
    return false;
  }
  return true;
}

bool server_process_t::signal(int sig) { return running() && kill(m_pid, sig) == 0; }

// With a pidfd, poll reports the exit; a time-out returns -1 and leaves the child running. A poll
// error other than EINTR falls through to the unbounded waitpid.
int server_process_t::wait_exit(int timeout_ms) {
  if (!running()) return -1;
  if (m_pidfd >= 0) {
    pollfd p{m_pidfd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
  }
  // Without a pidfd (old kernels) the wait has no limit.
  int status = 0;
  pid_t r;
  do {
    r = waitpid(m_pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  m_pid = -1;
  if (m_pidfd >= 0) close(m_pidfd);
  m_pidfd = -1;
  close_output();
  // Raw status for WIFEXITED and WIFSIGNALED; -1 when waitpid failed.
  return r < 0 ? -1 : status;
}

int server_process_t::stop(int timeout_ms) {
  if (!running()) return -1;
  kill(m_pid, SIGTERM);
  int status = wait_exit(timeout_ms);
  // A child still running after timeout_ms gets SIGKILL, and wait_exit(-1) then waits without
  // limit.
  if (status == -1 && running()) {
    kill(m_pid, SIGKILL);
    status = wait_exit(-1);
  }
  return status;
}

void server_process_t::close_output() {
  if (m_out_fd >= 0) close(m_out_fd);
  m_out_fd = -1;
}
