/*
 * Exercises the gux socket wrappers on real loop-back sockets: creating and closing sockets,
 * option getters and setters, blocking mode, errno translation, the connected-pair helper, single
 * and looping receive/send, and connect with time-outs. The helpers are a listener on a
 * kernel-chosen port, a connected pair that closes itself, and a runner that puts a test body in a
 * forked child when it could kill or alter the test process. Many tests wrap calls in a
 * log_capture_t so they can check the return value together with the exact log text, or that
 * nothing was logged. Timed tests measure steady-clock milliseconds and bound them on both sides.
 */
#include "gux/gux_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Whole milliseconds since t0, truncated toward zero. The monotonic clock keeps wall-clock changes
// out of the timing assertions.
int64_t ms_since(clock_type::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
}

// A TCP listener on 127.0.0.1 with a port chosen by the system.
class listener_t {
 public:
  // Binding port 0 lets the kernel pick a free port, and getsockname then reads that port back
  // into a. A failing step is reported with ADD_FAILURE instead of aborting, so the object still
  // constructs and later uses fail visibly. Because of short-circuiting, nothing after the first
  // failing call runs.
  explicit listener_t(int backlog = 5) {
    m_fd = socket_create_tcp_v4();
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(m_fd, backlog) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "listener set-up failed, errno " << errno;
    }
    m_addr = a;
  }
  ~listener_t() { close(m_fd); }
  int fd() const { return m_fd; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
  int port() const { return ntohs(m_addr.sin_port); }

  // Builds an IPv4 address from a host-order port and dotted text. The memset clears sin_zero, and
  // htons converts the port, so loopback(8080) stores 8080 in network order.
  static sockaddr_in loopback(int port, const char* ip = "127.0.0.1") {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }

 private:
  int m_fd = -1;
  sockaddr_in m_addr;
};

// A port on 127.0.0.1 on which nobody listens: bound, then released.
int free_port() {
  // The listener is destroyed on return, which closes the port. Connects to it are then refused
  // until something else binds it.
  listener_t l;
  return l.port();
}

// A connected loop-back pair, closed on destruction.
struct pair_t {
  // -1 marks a closed end, so close_end and the destructor close each descriptor at most once.
  int fd[2] = {-1, -1};
  pair_t() { EXPECT_EQ(0, socket_pair(AF_INET, SOCK_STREAM, 0, fd)); }
  ~pair_t() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Runs `body` in a forked child and returns its exit code (-SIG when a
// signal ended it).
template <typename F>
int run_in_child(F body) {
  // The child hands body's result to _exit, so no gtest teardown or atexit handler runs in the
  // child. The exit status keeps only the low 8 bits of that result.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  // 255 covers a failed fork, a failed wait, and a status that is neither an exit nor a signal
  // death.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 255;
  // A signal death is returned as a negative number; SIGPIPE ends as -SIGPIPE.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool is_nonblocking(int fd) { return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

std::vector<char> pattern(size_t n) {
  std::vector<char> v(n);
  // Each byte depends on its index, so lost, repeated or reordered chunks break the comparison.
  // For example, i = 7 gives 7*131 + 1 = 918, and 918 & 0xff = 150.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return v;
}

TEST(SocketCreate, MakesTcpAndUdpSocketsAndClosesThem) {
  int tcp = socket_create_tcp_v4();
  int udp = socket_create_udp_v4();
  ASSERT_GE(tcp, 0);
  ASSERT_GE(udp, 0);
  // Descriptors from socket_create_tcp_v4 must carry FD_CLOEXEC.
  EXPECT_TRUE(fcntl(tcp, F_GETFD) & FD_CLOEXEC) << "not inherited by child programs";
  int type = 0;
  socklen_t len = sizeof type;
  ASSERT_EQ(0, getsockopt(udp, SOL_SOCKET, SO_TYPE, &type, &len));
  EXPECT_EQ(SOCK_DGRAM, type);

  log_capture_t log;
  EXPECT_EQ(0, socket_close(tcp));
  // A successful close logs "[fd=N]close OK". Closing the same number again fails and logs the
  // result, the errno and "invalid params".
  EXPECT_TRUE(log.contains("[fd=" + std::to_string(tcp) + "]close OK"));
  EXPECT_NE(0, socket_close(tcp));
  EXPECT_TRUE(log.contains("[fd=" + std::to_string(tcp) + "][r=-1][err="));
  EXPECT_TRUE(log.contains("]invalid params"));
  log.clear();
  EXPECT_EQ(-1, socket_close(-1));
  // A negative handle returns -1 before any logging happens.
  EXPECT_TRUE(log.messages().empty()) << "a negative handle is not logged";
  EXPECT_EQ(0, socket_close(udp));
}

TEST(SocketOptions, SetValuesReadBack) {
  int fd = socket_create_tcp_v4();
  ASSERT_GE(fd, 0);
  bool on = true;
  // A fresh TCP socket reports no-delay as off.
  ASSERT_TRUE(socket_get_tcp_no_delay(fd, &on));
  EXPECT_FALSE(on);
  ASSERT_TRUE(socket_set_tcp_no_delay(fd, true));
  ASSERT_TRUE(socket_get_tcp_no_delay(fd, &on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(socket_set_keep_alive(fd, true));
  EXPECT_TRUE(socket_set_ttl(fd, 17));

  int bytes = 0;
  ASSERT_TRUE(socket_set_send_buf(fd, 65536));
  ASSERT_TRUE(socket_get_send_buf(fd, &bytes));
  // The checks use GE because the stack may report a larger buffer than was requested.
  EXPECT_GE(bytes, 65536);
  ASSERT_TRUE(socket_set_recv_buf(fd, 32768));
  ASSERT_TRUE(socket_get_recv_buf(fd, &bytes));
  EXPECT_GE(bytes, 32768);

  uint16_t secs = 99;
  // secs starts at 99, so a getter that did not write it would be caught. Linger off reads back as
  // 0.
  ASSERT_TRUE(socket_get_linger(fd, &secs));
  EXPECT_EQ(0, secs) << "linger off";
  ASSERT_TRUE(socket_set_linger(fd, 7));
  ASSERT_TRUE(socket_get_linger(fd, &secs));
  EXPECT_EQ(7, secs);
  ASSERT_TRUE(socket_set_linger(fd, 0x10000));  // low 16 bits zero: off
  ASSERT_TRUE(socket_get_linger(fd, &secs));
  EXPECT_EQ(0, secs);
  close(fd);

  int udp = socket_create_udp_v4();
  EXPECT_TRUE(socket_set_loopback(udp, false));
  close(udp);
}

TEST(SocketOptions, FailuresAreLogged) {
  log_capture_t log;
  // 1 << 20 = 1048576 is beyond the open descriptors, so each call fails with EBADF.
  int bad = 1 << 20;  // not an open descriptor
  bool on;
  int bytes;
  uint16_t secs;
  EXPECT_FALSE(socket_get_tcp_no_delay(bad, &on));
  EXPECT_FALSE(socket_set_tcp_no_delay(bad, true));
  EXPECT_FALSE(socket_get_send_buf(bad, &bytes));
  EXPECT_FALSE(socket_get_linger(bad, &secs));
  // Several getters log this shared text, which ends with the errno value.
  EXPECT_TRUE(log.contains("getsockopt failed " + std::to_string(EBADF)));
  EXPECT_FALSE(socket_set_keep_alive(bad, true));
  EXPECT_TRUE(log.contains("getsockopt with SO_KEEPALIVE failed"));
  EXPECT_FALSE(socket_set_send_buf(bad, 1000));
  EXPECT_TRUE(log.contains("setsockopt with SO_SNDBUF with 1000 failed"));
  EXPECT_FALSE(socket_set_block(bad, false));

  int fd = socket_create_tcp_v4();
  // A null out-pointer is refused even on a valid socket.
  EXPECT_FALSE(socket_get_tcp_no_delay(fd, nullptr));
  EXPECT_FALSE(socket_get_recv_buf(fd, nullptr));
  EXPECT_FALSE(socket_get_linger(fd, nullptr));
  close(fd);
}

TEST(SocketSetBlock, SwitchesTheMode) {
  int fd = socket_create_tcp_v4();
  ASSERT_TRUE(socket_set_block(fd, false));
  EXPECT_TRUE(is_nonblocking(fd));
  ASSERT_TRUE(socket_set_block(fd, true));
  EXPECT_FALSE(is_nonblocking(fd));
  close(fd);
}

TEST(SocketWouldBlock, ReadsThePlatformErrno) {
  // EINPROGRESS counts as would-block too, so a connect still in progress reads the same as a full
  // buffer.
  for (int e : {EINPROGRESS, EWOULDBLOCK, EAGAIN}) {
    errno = e;
    EXPECT_TRUE(socket_would_block()) << e;
  }
  for (int e : {0, EINTR, EPIPE, ECONNREFUSED}) {
    errno = e;
    EXPECT_FALSE(socket_would_block()) << e;
  }
}

TEST(SocketErrnoToKova, UsesTheLibraryNumbers) {
  // Each row pairs a platform errno with the expected library code. EHWPOISON is expected to map
  // to KOVA_EIO.
  const int cases[][2] = {
      {ETIMEDOUT, KOVA_ETIMEDOUT},
      {EINPROGRESS, KOVA_EINPROGRESS},
      {EAGAIN, KOVA_EAGAIN},
      {EMSGSIZE, KOVA_EMSGSIZE},
      {ECONNREFUSED, kSockEconnrefused},
      {ECONNRESET, kSockEconnreset},
      {EPIPE, kSockEpipe},
      {EINTR, KOVA_EINTR},
      {EHWPOISON, KOVA_EIO},
  };
  for (const auto& c : cases) EXPECT_EQ(c[1], socket_errno_to_kova(c[0])) << c[0];
}

TEST(SocketPair, GivesAConnectedLoopbackPair) {
  pair_t p;
  ASSERT_GE(p.fd[0], 0);
  ASSERT_GE(p.fd[1], 0);
  sockaddr_in a, b;
  socklen_t la = sizeof a, lb = sizeof b;
  ASSERT_EQ(0, getpeername(p.fd[0], reinterpret_cast<sockaddr*>(&a), &la));
  ASSERT_EQ(0, getsockname(p.fd[1], reinterpret_cast<sockaddr*>(&b), &lb));
  EXPECT_EQ(a.sin_port, b.sin_port) << "fds[0] is the accepted end of fds[1]";
  EXPECT_EQ(3, socket_send(p.fd[1], "abc", 3));
  char buf[8];
  EXPECT_EQ(3, socket_recv(p.fd[0], buf, sizeof buf));
  EXPECT_EQ(0, memcmp(buf, "abc", 3));
  EXPECT_EQ(2, socket_send(p.fd[0], "xy", 2));
  EXPECT_EQ(2, socket_recv(p.fd[1], buf, sizeof buf));

  int fds[2];
  EXPECT_EQ(0, socket_pair(AF_UNIX, SOCK_STREAM, IPPROTO_TCP, fds)) << "local becomes IPv4";
  close(fds[0]);
  close(fds[1]);
}

TEST(SocketPair, RefusesArgumentsItCannotServe) {
  log_capture_t log;
  // The array starts at 5 so the test can see that a refusal writes -1 to both slots.
  int fds[2] = {5, 5};
  EXPECT_EQ(-KOVA_EINVAL, socket_pair(AF_INET, SOCK_DGRAM, 0, fds));
  EXPECT_EQ(-1, fds[0]);
  EXPECT_EQ(-1, fds[1]);
  EXPECT_EQ(-KOVA_EINVAL, socket_pair(AF_INET6, SOCK_STREAM, 0, fds));
  EXPECT_EQ(-KOVA_EINVAL, socket_pair(AF_INET, SOCK_STREAM, IPPROTO_UDP, fds));
  // socket_pair reports failures as negated KOVA codes, while socket_connect returns them
  // positive.
  EXPECT_EQ(-KOVA_EFAULT, socket_pair(AF_INET, SOCK_STREAM, 0, nullptr));
}

TEST(SocketRecvSend, SingleCallsReportCountsAndClosedPeers) {
  pair_t p;
  log_capture_t log;
  EXPECT_EQ(5, socket_send(p.fd[0], "hello", 5));
  char buf[16];
  EXPECT_EQ(5, socket_recv(p.fd[1], buf, sizeof buf));
  ASSERT_TRUE(socket_set_block(p.fd[1], false));
  // An empty non-blocking socket returns a negative count and leaves a would-block errno, without
  // any log line.
  EXPECT_LT(socket_recv(p.fd[1], buf, sizeof buf), 0);
  EXPECT_TRUE(socket_would_block());
  EXPECT_TRUE(log.messages().empty()) << "would-block is not an error";
  p.close_end(0);
  // A return of 0 means the peer has closed, and that is logged as "recv 0 bytes".
  EXPECT_EQ(0, socket_recv(p.fd[1], buf, sizeof buf));
  EXPECT_TRUE(log.contains("recv 0 bytes"));
  EXPECT_LT(socket_recv(1 << 20, buf, sizeof buf), 0);
  EXPECT_TRUE(log.contains("recv return -1: " + std::to_string(EBADF)));
  EXPECT_LT(socket_send(1 << 20, "x", 1), 0);
  EXPECT_TRUE(log.contains("][bytes=1]send return -1, errno=" + std::to_string(EBADF)));
}

TEST(SocketRecvInner, HandlesSizesAndReadyData) {
  pair_t p;
  log_capture_t log;
  bool to = true;
  int len = 7;
  char buf[16];
  // A zero length succeeds at once: it writes 0 to len and clears the time-out flag, even though
  // no data is waiting.
  EXPECT_TRUE(socket_recv_inner(p.fd[0], buf, 0, &len, 100, &to));
  EXPECT_EQ(0, len);
  EXPECT_FALSE(to);
  EXPECT_FALSE(socket_recv_inner(p.fd[0], nullptr, 4, &len, 100, &to));
  EXPECT_TRUE(log.contains("invalid params"));

  ASSERT_EQ(6, socket_send(p.fd[1], "abcdef", 6));
  // At most the given length is taken: 4 of the 6 waiting bytes, and the other 2 stay queued.
  EXPECT_TRUE(socket_recv_inner(p.fd[0], buf, 4, &len, 1000, &to));
  EXPECT_EQ(4, len);
  // The len and time-out flag out-pointers may both be null.
  EXPECT_TRUE(socket_recv_inner(p.fd[0], buf, sizeof buf, nullptr, 0, nullptr))
      << "time-out 0 receives what is there";
}

TEST(SocketRecvInner, TimeOutsReportIsTimeoutAndLogNothing) {
  pair_t p;
  char buf[4];
  log_capture_t log;
  // With nothing to read, both a 0 ms and a 40 ms time-out fail, set the flag, zero len and log
  // nothing. The upper bound is loose so that loaded machines still pass.
  for (int64_t timeout : {int64_t{0}, int64_t{40}}) {
    bool to = false;
    int len = 9;
    auto t0 = clock_type::now();
    EXPECT_FALSE(socket_recv_inner(p.fd[0], buf, sizeof buf, &len, timeout, &to));
    int64_t took = ms_since(t0);
    EXPECT_TRUE(to) << timeout;
    EXPECT_EQ(0, len);
    EXPECT_GE(took, timeout) << "waits the whole time-out";
    EXPECT_LT(took, timeout + 2000);
  }
  // A 0 ms wait must not leave the socket switched to non-blocking.
  EXPECT_FALSE(is_nonblocking(p.fd[0])) << "time-out 0 does not block a blocking socket";
  EXPECT_TRUE(log.messages().empty());
}

TEST(SocketRecvInner, UnlimitedWaitEndsWhenDataArrives) {
  // -1, 4294967295 and any other negative value all mean waiting without limit. The writer sends
  // one byte after 20 ms.
  for (int64_t timeout : {int64_t{-1}, int64_t{4294967295LL}, int64_t{-7}}) {
    pair_t p;
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      socket_send(p.fd[1], "z", 1);
    });
    char c = 0;
    bool to = true;
    int len = 0;
    EXPECT_TRUE(socket_recv_inner(p.fd[0], &c, 1, &len, timeout, &to)) << timeout;
    writer.join();
    EXPECT_EQ('z', c);
    EXPECT_FALSE(to);
  }
}

TEST(SocketRecvInner, ClosedPeerIsAFailureNotATimeOut) {
  pair_t p;
  p.close_end(1);
  log_capture_t log;
  char buf[8];
  bool to = true;
  // With the peer gone, recv returns 0, which is a failure and not a time-out. The log line
  // carries the buffer size, the bytes read and the time-out.
  EXPECT_FALSE(socket_recv_inner(p.fd[0], buf, sizeof buf, nullptr, 500, &to));
  EXPECT_FALSE(to);
  EXPECT_TRUE(log.contains("][recv_buf=8][readed=0][timeout=500]recv failed"));
}

// Descriptor numbers above 1024 exceed the usual FD_SETSIZE of select, so dup2 moves one end to
// 1500 to check that waits, sends and fills work there.
TEST(SocketRecvInner, WaitsOnDescriptorsAbove1024) {
  rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  const int high = 1500;
  // The test is skipped when the soft descriptor limit cannot hold 1500.
  if (rl.rlim_cur <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
  pair_t p;
  ASSERT_EQ(high, dup2(p.fd[0], high));
  char buf[4];
  bool to = false;
  EXPECT_FALSE(socket_recv_inner(high, buf, sizeof buf, nullptr, 20, &to));
  EXPECT_TRUE(to);
  ASSERT_TRUE(socket_send_all(p.fd[1], "abcd", 4, false, 1000));
  EXPECT_TRUE(socket_recv_fill(high, buf, 4, 1000, nullptr));
  EXPECT_TRUE(socket_send_all(high, "wxyz", 4, false, 1000));
  EXPECT_TRUE(socket_recv_fill(p.fd[1], buf, 4, 1000, nullptr));
  EXPECT_EQ(0, memcmp(buf, "wxyz", 4));
  // high is a separate duplicate, so pair_t does not close it.
  close(high);
}

void on_usr1(int) {}

TEST(SocketRecvInner, SignalsDoNotCutTheWaitShort) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_usr1;  // no SA_RESTART: poll fails with EINTR
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
  pair_t p;
  pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  // Signals the main thread every 5 ms until done is set. Since the handler has no SA_RESTART,
  // each signal interrupts the wait, yet the call must still run the full 80 ms and then report a
  // time-out.
  std::thread pester([&] {
    while (!done) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char buf[4];
  bool to = false;
  auto t0 = clock_type::now();
  bool ok = socket_recv_inner(p.fd[0], buf, sizeof buf, nullptr, 80, &to);
  int64_t took = ms_since(t0);
  done = true;
  pester.join();
  // The old action is restored only after the pester thread has stopped, so no SIGUSR1 arrives
  // under the default action, which would end the process.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(to) << "interrupted waits resume; only the time-out ends them";
  EXPECT_GE(took, 80);
}

TEST(SocketRecvFill, ReceivesExactlyLenBytesAcrossManyReceives) {
  pair_t p;
  // 8 << 20 = 8388608 bytes exceeds the socket buffers, so both sides must loop. The reader runs
  // on its own thread because a blocking send would otherwise stall with nobody reading.
  const std::vector<char> data = pattern(8 << 20);
  std::vector<char> got(data.size());
  bool recv_ok = false, to = true;
  std::thread reader([&] {
    recv_ok = socket_recv_fill(p.fd[0], got.data(), static_cast<int>(got.size()), 5000, &to);
  });
  bool sent = socket_send_all(p.fd[1], data.data(), static_cast<int>(data.size()), false, 5000);
  reader.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(recv_ok);
  EXPECT_FALSE(to);
  EXPECT_TRUE(data == got);
}

TEST(SocketRecvFill, PeerClosingMidTransferFailsWithoutTimeOut) {
  pair_t p;
  ASSERT_TRUE(socket_send_all(p.fd[1], "0123456789", 10, false, 1000));
  // Only 10 bytes are sent before the close, so a fill of 100 bytes receives those 10 and then
  // hits end of stream. The bytes already received stay in buf.
  p.close_end(1);
  log_capture_t log;
  char buf[100];
  bool to = true;
  EXPECT_FALSE(socket_recv_fill(p.fd[0], buf, sizeof buf, 1000, &to));
  EXPECT_FALSE(to);
  EXPECT_EQ(0, memcmp(buf, "0123456789", 10));
  EXPECT_TRUE(log.contains("[timeout_ms=1000][is_timeout=0]socket_recv_inner failed"));
}

TEST(SocketRecvFill, TimeOutAppliesToEachWait) {
  pair_t p;
  ASSERT_TRUE(socket_send_all(p.fd[1], "ab", 2, false, 1000));
  log_capture_t log;
  char buf[4];
  bool to = false;
  auto t0 = clock_type::now();
  // 2 of the 4 bytes are queued, so the first wait returns at once and a later wait runs the full
  // 30 ms. The failure produces exactly one log line, with is_timeout=1.
  EXPECT_FALSE(socket_recv_fill(p.fd[0], buf, sizeof buf, 30, &to));
  EXPECT_GE(ms_since(t0), 30);
  EXPECT_TRUE(to);
  EXPECT_TRUE(log.contains("[timeout_ms=30][is_timeout=1]socket_recv_inner failed"));
  EXPECT_EQ(1u, log.messages().size());

  // A zero length succeeds without waiting. A negative length fails and logs.
  EXPECT_TRUE(socket_recv_fill(p.fd[0], buf, 0, 30, nullptr));
  EXPECT_FALSE(socket_recv_fill(p.fd[0], buf, -1, 30, nullptr));
  EXPECT_TRUE(log.contains("failed"));
}

TEST(SocketSendAll, EmptyInputSendsNothing) {
  pair_t p;
  // Null data or a zero length returns true and sends nothing, as the 0 ms receive on the other
  // end confirms by timing out.
  EXPECT_TRUE(socket_send_all(p.fd[0], nullptr, 10, false, 0));
  EXPECT_TRUE(socket_send_all(p.fd[0], "x", 0, false, 0));
  char c;
  bool to = false;
  EXPECT_FALSE(socket_recv_inner(p.fd[1], &c, 1, nullptr, 0, &to));
  EXPECT_TRUE(to);
}

TEST(SocketSendAll, FullBufferTimesOutEvenOnABlockingSocket) {
  pair_t p;
  // With 4096-byte buffers and no reader, 16 MiB cannot drain. A 0 ms time-out logs "select
  // failed" with EAGAIN, and a 40 ms time-out fails silently.
  socket_set_send_buf(p.fd[0], 4096);
  socket_set_recv_buf(p.fd[1], 4096);
  const std::vector<char> data = pattern(16 << 20);
  for (int64_t timeout : {int64_t{0}, int64_t{40}}) {
    log_capture_t log;
    auto t0 = clock_type::now();
    EXPECT_FALSE(
        socket_send_all(p.fd[0], data.data(), static_cast<int>(data.size()), false, timeout));
    int64_t took = ms_since(t0);
    EXPECT_GE(took, timeout);
    EXPECT_LT(took, timeout + 3000);
    if (timeout == 0) {
      EXPECT_TRUE(log.contains("select failed, " + std::to_string(EAGAIN)));
    } else {
      EXPECT_TRUE(log.messages().empty()) << "a time-out is no error line";
    }
  }
  // After the timed sends, the socket is still blocking.
  EXPECT_FALSE(is_nonblocking(p.fd[0]));
}

TEST(SocketSendAll, ClosedPeerFailsWithoutSigpipe) {
  // In a child with the default SIGPIPE action, which would end it.
  int rc = run_in_child([] {
    // The default SIGPIPE action would end the child, and run_in_child would report that as a
    // negative code.
    signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (socket_pair(AF_INET, SOCK_STREAM, 0, fds) != 0) return 2;
    close(fds[0]);
    std::vector<char> data = pattern(1 << 20);
    bool ok = true;
    // Up to 5 MiB is sent because the buffers may absorb the first sends. The loop stops at the
    // first failure; return codes 2 to 4 name the step that went wrong.
    for (int i = 0; i < 5 && ok; ++i) {
      ok = socket_send_all(fds[1], data.data(), static_cast<int>(data.size()), false, 1000);
    }
    if (ok) return 3;
    // A single send to the closed peer must also fail instead of raising a signal.
    if (socket_send(fds[1], "x", 1) >= 0) return 4;
    return 0;
  });
  EXPECT_EQ(0, rc) << "a negative value is the signal that ended the child";
}

TEST(SocketConnect, ConnectsAndLeavesTheRequestedMode) {
  // The kernel completes handshakes into the backlog without accept, so all 6 connections succeed.
  listener_t l(16);  // room for every connection, none is accepted
  // -1 waits without limit, 0 does not wait, and 2000 bounds the wait.
  for (int timeout : {-1, 0, 2000}) {
    for (bool keep : {false, true}) {
      int fd = socket_create_tcp_v4();
      if (timeout == 0) {
        // A zero wait may not see the handshake finish; only a success or a
        // time-out is acceptable.
        int32_t r = socket_connect(fd, l.addr(), 16, 0, keep);
        if (r != 0) {
          EXPECT_EQ(KOVA_ETIMEDOUT, r);
        }
      } else {
        EXPECT_EQ(0, socket_connect(fd, l.addr(), 16, timeout, keep)) << timeout;
        bool nd = false;
        EXPECT_TRUE(socket_get_tcp_no_delay(fd, &nd));
        // A successful connect turns no-delay on.
        EXPECT_TRUE(nd);
      }
      // keep decides whether the socket is left non-blocking after the connect returns.
      EXPECT_EQ(keep, is_nonblocking(fd)) << timeout;
      close(fd);
    }
  }
}

TEST(SocketConnect, NoListenerOnLoopbackIsATimeOutAtOnce) {
  int port = free_port();
  sockaddr_in a = listener_t::loopback(port);
  log_capture_t log;
  int fd = socket_create_tcp_v4();
  auto t0 = clock_type::now();
  // With a time-out, a refusal is reported as KOVA_ETIMEDOUT well before the 20 s limit. One log
  // line names the address.
  EXPECT_EQ(KOVA_ETIMEDOUT, socket_connect(fd, reinterpret_cast<sockaddr*>(&a), 16, 20000, false));
  EXPECT_LT(ms_since(t0), 10000) << "answered without waiting for the time-out";
  EXPECT_FALSE(is_nonblocking(fd));
  EXPECT_TRUE(log.contains("[addr=127.0.0.1:" + std::to_string(port) + "]connect failed"));
  EXPECT_EQ(1u, log.messages().size());
  close(fd);

  // A blocking connect keeps the real cause.
  fd = socket_create_tcp_v4();
  // A connect with time-out -1 returns the refusal code itself.
  EXPECT_EQ(kSockEconnrefused, socket_connect(fd, reinterpret_cast<sockaddr*>(&a), 16, -1, false));
  close(fd);
}

TEST(SocketConnect, RefusalByAnotherAddressKeepsItsCause) {
  sockaddr_in a = listener_t::loopback(free_port(), "127.0.0.2");
  int fd = socket_create_tcp_v4();
  int32_t r = socket_connect(fd, reinterpret_cast<sockaddr*>(&a), 16, 2000, true);
  close(fd);
  if (r == 0 || r == KOVA_ETIMEDOUT) GTEST_SKIP() << "127.0.0.2 does not refuse here";
  EXPECT_EQ(kSockEconnrefused, r);
}

TEST(SocketConnect, FullBacklogTimesOut) {
  listener_t l(0);
  // Fill the accept queue; once it holds what the backlog allows, further
  // handshakes are not answered.
  std::vector<int> fds;
  int32_t r = 0;
  auto t0 = clock_type::now();
  int64_t took = 0;
  // Up to 8 connects are tried, each with 60 ms, until one fails. took holds only the last
  // attempt's duration, which is the one checked.
  for (int i = 0; i < 8 && r == 0; ++i) {
    int fd = socket_create_tcp_v4();
    fds.push_back(fd);
    t0 = clock_type::now();
    r = socket_connect(fd, l.addr(), 16, 60, false);
    took = ms_since(t0);
  }
  for (int fd : fds) close(fd);
  if (r == 0) GTEST_SKIP() << "this network stack accepts beyond the backlog";
  EXPECT_EQ(KOVA_ETIMEDOUT, r);
  EXPECT_GE(took, 60);
  EXPECT_LT(took, 5000);
}

TEST(SocketConnect, RefusesBadArguments) {
  log_capture_t log;
  // An invalid descriptor or a null address returns KOVA_EINVAL before any connect is tried.
  sockaddr_in a = listener_t::loopback(1);
  EXPECT_EQ(KOVA_EINVAL, socket_connect(-1, reinterpret_cast<sockaddr*>(&a), 16, 10, false));
  int fd = socket_create_tcp_v4();
  EXPECT_EQ(KOVA_EINVAL, socket_connect(fd, nullptr, 16, 10, false));
  close(fd);
}

TEST(SocketDescriptorZero, IsASocketLikeAnyOther) {
  listener_t l;
  int port = l.port();
  // The child (whose descriptor 0 is closed first) connects to the parent.
  pid_t pid = fork();
  if (pid == 0) {
    // Closing 0 makes it the lowest free number, so the new socket must be descriptor 0. Exit
    // codes 2 to 6 name the step that failed.
    close(0);
    int fd = socket_create_tcp_v4();
    if (fd != 0) _exit(2);
    sockaddr_in a = listener_t::loopback(port);
    if (socket_connect(fd, reinterpret_cast<sockaddr*>(&a), 16, 2000, false) != 0) _exit(3);
    if (!socket_send_all(fd, "ping", 4, false, 1000)) _exit(4);
    char buf[4];
    if (!socket_recv_fill(fd, buf, 4, 5000, nullptr) || memcmp(buf, "pong", 4) != 0) _exit(5);
    if (socket_close(fd) != 0) _exit(6);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  pollfd pf = {l.fd(), POLLIN, 0};
  // The parent waits up to 5 s for the child's connection. If none arrives, c is -1 and the
  // following calls fail visibly.
  int c = poll(&pf, 1, 5000) == 1 ? accept(l.fd(), nullptr, nullptr) : -1;
  char buf[4] = {};
  EXPECT_TRUE(socket_recv_fill(c, buf, 4, 5000, nullptr));
  EXPECT_EQ(0, memcmp(buf, "ping", 4));
  EXPECT_TRUE(socket_send_all(c, "pong", 4, false, 1000));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  if (c >= 0) close(c);
  // Exit status 0 means every step in the child passed, including the pong reply and socket_close
  // on descriptor 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
