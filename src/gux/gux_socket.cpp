/*
 * Wraps POSIX IPv4 sockets. It offers option getters and setters that log their failures, receives
 * and sends bounded by time-outs, a connect with a time-out, a connected pair made over loop-back
 * TCP, and a mapping of system errno values to the library's codes. All waiting goes through
 * wait_fd, a poll loop driven by a steady-clock deadline. A negative time-out, or -1 passed as
 * 0xFFFFFFFF, means no limit; 0 means no wait at all. Helpers such as socket_would_block read
 * errno, so they must run straight after the call that failed.
 */
#include "gux/gux_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "gux/gux_file.h"
#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_socket"

namespace {

// An unlimited wait polls in rounds of this length (also the time-out that
// its failure lines report).
constexpr int kWaitRoundMs = 1000;
// The 32-bit form of -1, which callers may pass as a 64-bit time-out.
constexpr int64_t kNoLimit32 = 4294967295LL;
// A century in milliseconds, counted as 366-day years; deadline_of caps every limited wait at
// this.
constexpr int64_t kMaxLimitMs = 100LL * 366 * 24 * 3600 * 1000;
// socket_pair: listen backlog, connect time-out, foreign connections skipped.
constexpr int kPairBacklog = 5;
constexpr int kPairConnectMs = 5000;
constexpr int kPairAcceptTries = 8;

// Only negative values and the 32-bit -1 count as unlimited; 0 stays a real limit, which the
// callers treat as no waiting.
bool no_limit(int64_t timeout) { return timeout < 0 || timeout == kNoLimit32; }

using steady_t = std::chrono::steady_clock;

// The end of a limited wait (limits past a century are cut to a century).
steady_t::time_point deadline_of(int64_t timeout) {
  // With the cap, an oversized limit such as INT64_MAX ms becomes a century-long wait.
  return steady_t::now() + std::chrono::milliseconds(timeout < kMaxLimitMs ? timeout : kMaxLimitMs);
}

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// ends early; 0 once it has passed.
int64_t ms_left(steady_t::time_point deadline) {
  int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - steady_t::now()).count();
  // Example: 1 ns left gives 1 ms, 1,000,000 ns gives 1 ms, and 1,000,001 ns gives 2 ms.
  return ns <= 0 ? 0 : (ns + 999999) / 1000000;
}

// Waits until `fd` is ready for `events`. Returns 1 when ready (also for an
// error or hang-up condition, which the next call reports), 0 when the
// time-out passed, -1 on failure with errno set. Signals do not cut the wait
// short: it resumes with the time that remains.
int wait_fd(int fd, short events, int64_t timeout) {
  bool unlimited = no_limit(timeout);
  // For an unlimited wait the deadline is computed but never read.
  steady_t::time_point deadline = deadline_of(unlimited ? 0 : timeout);
  pollfd p;
  p.fd = fd;
  p.events = events;
  for (;;) {
    int step = kWaitRoundMs;
    if (!unlimited) {
      int64_t left = ms_left(deadline);
      // poll takes an int, so a longer remainder is polled in INT_MAX pieces. The loop recomputes
      // the remainder each round, so a retry after EINTR waits only for what is left.
      step = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    p.revents = 0;
    int r = poll(&p, 1, step);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      // A poll that timed out while time is still left tries again; an unlimited wait keeps
      // looping in one-second rounds.
      if (unlimited || ms_left(deadline) > 0) continue;
      return 0;
    }
    // POLLNVAL means fd is not an open descriptor; it is reported as EBADF rather than as
    // readiness.
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}

// The time-out its failure lines report.
int shown_timeout(int64_t timeout) {
  // The int cast truncates limits above INT_MAX; the value is only used in log lines.
  return no_limit(timeout) ? kWaitRoundMs : static_cast<int>(timeout);
}

// Retries only on EINTR. size must already be non-negative, and the ssize_t result is narrowed to
// int.
int recv_retry(int fd, void* buf, int size, int flags) {
  ssize_t r;
  do {
    r = recv(fd, buf, static_cast<size_t>(size), flags);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

// One send without SIGPIPE (resumed after a signal), logged as socket_send.
int send_logged(int fd, const void* data, int len, int flags) {
  if (!data || len < 0) {
    LOG_ERR_AT("socket_send", "[fd=%d][bytes=%d]invalid params", fd, len);
    errno = EINVAL;
    return -1;
  }
  ssize_t r;
  do {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    // Would-block failures are not logged, because callers wait and retry them.
    r = send(fd, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    LOG_ERR_AT("socket_send", "[fd=%d]send 0 bytes", fd);
  } else if (r < 0 && !socket_would_block()) {
    int e = errno;
    LOG_ERR_AT("socket_send", "[fd=%d][bytes=%d]send return %d, errno=%d,%s", fd, len,
               static_cast<int>(r), e, strerror(e));
  }
  return static_cast<int>(r);
}

bool get_int_opt(int fd, int level, int name, int* out, const char* func) {
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(fd, level, name, &v, &len) != 0) {
    LOG_ERR_AT(func, "getsockopt failed %d", errno);
    return false;
  }
  // A length other than sizeof(int) means the option was not a plain int, so out is left
  // unchanged.
  if (len != sizeof v) {
    LOG_ERR_AT(func, "len invalid %d", static_cast<int>(len));
    return false;
  }
  *out = v;
  return true;
}

bool set_int_opt(int fd, int level, int name, int v, const char* func) {
  if (setsockopt(fd, level, name, &v, sizeof v) != 0) {
    LOG_ERR_AT(func, "getsockopt failed %d", errno);
    return false;
  }
  return true;
}

int create_socket(int type, int protocol, const char* func) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a child program.
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  // Winsock needs a start-up call before the first socket; POSIX needs none,
  // so the second try only repeats the call.
  if (fd < 0) fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) LOG_ERR_AT(func, "socket failed, WSAStartup already called");
  return fd;
}

bool is_loopback_v4(const sockaddr* addr, int addr_len) {
  if (addr_len != kSocketAddrV4Len || addr->sa_family != AF_INET) return false;
  return reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

// How a connect attempt ended.
enum class connect_end_t { done, failed, wait_failed, timed_out };

// Connects and, when the connect goes on in the background (non-blocking, or
// a blocking connect cut short by a signal), waits for its outcome and reads
// it from SO_ERROR. *cause receives the platform errno of a failure.
connect_end_t connect_wait(int fd, const sockaddr* addr, int addr_len, int64_t timeout,
                           int* cause) {
  // A blocking connect interrupted by a signal keeps going asynchronously, which is why EINTR is
  // waited on like EINPROGRESS; any other error fails at once.
  if (connect(fd, addr, static_cast<socklen_t>(addr_len)) == 0) return connect_end_t::done;
  *cause = errno;
  if (*cause != EINPROGRESS && *cause != EINTR) return connect_end_t::failed;
  int w = wait_fd(fd, POLLOUT, timeout);
  if (w < 0) {
    *cause = errno;
    LOG_ERR_AT("socket_connect", "[fd=%d][r=%d]select failed", fd, w);
    return connect_end_t::wait_failed;
  }
  if (w == 0) {
    *cause = ETIMEDOUT;
    return connect_end_t::timed_out;
  }
  int so = 0;
  socklen_t sl = sizeof so;
  // If reading SO_ERROR itself fails, that call's errno becomes the cause.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &sl) != 0) so = errno;
  *cause = so;
  return so == 0 ? connect_end_t::done : connect_end_t::failed;
}

void log_connect_failed(const sockaddr* addr, int addr_len) {
  if (addr_len == kSocketAddrV4Len && addr->sa_family == AF_INET) {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(addr);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    LOG_ERR_AT("socket_connect", "[addr=%s:%d]connect failed", ip,
               static_cast<int>(ntohs(a->sin_port)));
  } else {
    LOG_ERR_AT("socket_connect", "[addr_len=%d]connect failed", addr_len);
  }
}

// Resets the descriptor to -1 so that a second call on the same variable does nothing.
void close_logged(int* fd) {
  if (*fd < 0) return;
  int r = socket_close(*fd);
  if (r != 0) LOG_ERR_AT("socket_pair", "[tcp_channel][r=%d]socket_close failed", r);
  *fd = -1;
}

// Accepts the connection of `peer_of` from `lsn`, closing connections that
// some other local process slipped into the queue first.
int accept_own(int lsn, int peer_of) {
  sockaddr_in own;
  socklen_t own_len = sizeof own;
  // The accepted peer must carry the address and port that the connecting socket was bound to,
  // which getsockname reports.
  if (getsockname(peer_of, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) return -1;
  // At most kPairAcceptTries connections are accepted; each one from another address or port is
  // closed. After that the pair fails with ECONNABORTED.
  for (int i = 0; i < kPairAcceptTries; ++i) {
    sockaddr_in peer;
    socklen_t peer_len = sizeof peer;
    int fd;
    do {
      fd = accept4(lsn, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (peer_len == sizeof peer && peer.sin_port == own.sin_port &&
        peer.sin_addr.s_addr == own.sin_addr.s_addr) {
      return fd;
    }
    close(fd);
  }
  errno = ECONNABORTED;
  return -1;
}

}  // namespace

// Linear search of the socket-specific table; any errno not listed falls back to the file error
// mapping.
int socket_errno_to_kova(int sys_errno) {
  static const struct {
    int sys, kova;
  } kMap[] = {
      {EBADF, kSockEbadf},
      {EPIPE, kSockEpipe},
      {EADDRINUSE, kSockEaddrinuse},
      {EADDRNOTAVAIL, kSockEaddrnotavail},
      {EAFNOSUPPORT, kSockEafnosupport},
      {EALREADY, kSockEalready},
      {ECONNABORTED, kSockEconnaborted},
      {ECONNREFUSED, kSockEconnrefused},
      {ECONNRESET, kSockEconnreset},
      {EHOSTUNREACH, kSockEhostunreach},
      {EINPROGRESS, KOVA_EINPROGRESS},
      {EISCONN, kSockEisconn},
      {EMSGSIZE, KOVA_EMSGSIZE},
      {ENETDOWN, kSockEnetdown},
      {ENETRESET, KOVA_ENETRESET},
      {ENETUNREACH, kSockEnetunreach},
      {ENOBUFS, kSockEnobufs},
      {ENOTCONN, kSockEnotconn},
      {ENOTSOCK, kSockEnotsock},
      {EPROTO, KOVA_EPROTO},
  };
  for (const auto& m : kMap) {
    if (m.sys == sys_errno) return m.kova;
  }
  return file_errno_to_kova(sys_errno);
}

int socket_create_tcp_v4() { return create_socket(SOCK_STREAM, IPPROTO_TCP, __func__); }

int socket_create_udp_v4() { return create_socket(SOCK_DGRAM, IPPROTO_UDP, __func__); }

int socket_close(int fd) {
  // A negative fd returns -1 without calling close or logging.
  if (fd < 0) return -1;
  int r = close(fd);
  if (r == 0) {
    LOG_DEBUG("[fd=%d]close OK", fd);
  } else {
    LOG_ERR("[fd=%d][r=%d][err=%s]invalid params", fd, r, strerror(errno));
  }
  return r;
}

bool socket_get_tcp_no_delay(int fd, bool* out) {
  int v = 0;
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  if (!get_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, &v, __func__)) return false;
  *out = v == 1;
  return true;
}

bool socket_set_tcp_no_delay(int fd, bool on) {
  return set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, __func__);
}

bool socket_set_keep_alive(int fd, bool on) {
  int v = on ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0) {
    LOG_ERR("getsockopt with SO_KEEPALIVE failed %d", errno);
    return false;
  }
  return true;
}

bool socket_get_send_buf(int fd, int* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  return get_int_opt(fd, SOL_SOCKET, SO_SNDBUF, out, __func__);
}

bool socket_set_send_buf(int fd, int bytes) {
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    int e = errno;
    LOG_ERR("setsockopt with SO_SNDBUF with %d failed %d,%s", bytes, e, strerror(e));
    return false;
  }
  return true;
}

bool socket_get_recv_buf(int fd, int* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  return get_int_opt(fd, SOL_SOCKET, SO_RCVBUF, out, __func__);
}

bool socket_set_recv_buf(int fd, int bytes) {
  return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, bytes, __func__);
}

bool socket_set_ttl(int fd, int ttl) { return set_int_opt(fd, IPPROTO_IP, IP_TTL, ttl, __func__); }

bool socket_set_loopback(int fd, bool on) {
  return set_int_opt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, __func__);
}

bool socket_get_linger(int fd, uint16_t* seconds) {
  if (!seconds) {
    LOG_ERR("invalid params");
    return false;
  }
  linger v;
  memset(&v, 0, sizeof v);
  socklen_t len = sizeof v;
  if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &v, &len) != 0) {
    LOG_ERR("getsockopt failed %d", errno);
    return false;
  }
  if (len != sizeof v) {
    LOG_ERR("invalid len %d", static_cast<int>(len));
    return false;
  }
  *seconds = v.l_onoff ? static_cast<uint16_t>(v.l_linger) : 0;
  return true;
}

bool socket_set_linger(int fd, int seconds) {
  linger v;
  // Only the low 16 bits count: 70000 becomes 4464, and 65536 becomes 0, which turns lingering
  // off.
  uint16_t low = static_cast<uint16_t>(seconds & 0xffff);
  v.l_onoff = low != 0 ? 1 : 0;
  v.l_linger = low;
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &v, sizeof v) != 0) {
    LOG_ERR("getsockopt failed %d", errno);
    return false;
  }
  return true;
}

bool socket_set_block(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    LOG_ERR("[fd=%d][errno=%d]fcntl F_GETFL failed", fd, errno);
    return false;
  }
  int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // F_SETFL is skipped when the descriptor is already in the wanted mode.
  if (want != flags && fcntl(fd, F_SETFL, want) != 0) {
    LOG_ERR("[fd=%d][errno=%d]fcntl F_SETFL failed", fd, errno);
    return false;
  }
  return true;
}

bool socket_would_block() {
  int e = errno;
  // EINPROGRESS counts as well, so a pending non-blocking connect reads as would-block.
  return e == EINPROGRESS || e == EWOULDBLOCK || e == EAGAIN;
}

// A return of 0 means the peer shut the connection down; it is logged only at debug level.
int socket_recv(int fd, void* buf, int size) {
  if (!buf || size < 0) {
    LOG_ERR("[fd=%d][size=%d]invalid params", fd, size);
    errno = EINVAL;
    return -1;
  }
  int r = recv_retry(fd, buf, size, 0);
  if (r == 0) {
    LOG_DEBUG("recv 0 bytes");
  } else if (r < 0 && !socket_would_block()) {
    LOG_ERR("recv return %d: %d", r, errno);
  }
  return r;
}

int socket_send(int fd, const void* data, int len) { return send_logged(fd, data, len, 0); }

// Fills *len only on success. *is_timeout is set on a time-out, and also when timeout is 0 and no
// data is there. size 0 succeeds at once without touching the socket.
bool socket_recv_inner(int fd, void* buf, int size, int* len, int64_t timeout, bool* is_timeout) {
  int local_len = 0;
  if (!len) len = &local_len;
  if (is_timeout) *is_timeout = false;
  if (size == 0) {
    *len = 0;
    return true;
  }
  if (!buf || size < 0) {
    LOG_ERR("invalid params");
    return false;
  }
  *len = 0;
  // The deadline is fixed once, so a readiness that disappears before the receive waits again only
  // for the time that remains.
  steady_t::time_point deadline = deadline_of(no_limit(timeout) ? 0 : timeout);
  int r;
  for (;;) {
    if (timeout != 0) {
      // The remainder may be 0, and wait_fd then makes one immediate check.
      int w = wait_fd(fd, POLLIN, no_limit(timeout) ? -1 : ms_left(deadline));
      if (w < 0) {
        LOG_ERR("[fd=%d][timeout=%d][r=%d][e=%d]select failed", fd, shown_timeout(timeout), w,
                errno);
        return false;
      }
      if (w == 0) {
        if (is_timeout) *is_timeout = true;
        return false;
      }
    }
    // Never blocks: time-out 0 means "do not wait" even on a blocking
    // socket, and a readiness that vanished before the receive waits again.
    r = recv_retry(fd, buf, size, MSG_DONTWAIT);
    if (r > 0) {
      *len = r;
      return true;
    }
    if (r < 0 && socket_would_block()) {
      if (timeout == 0) {
        if (is_timeout) *is_timeout = true;
        return false;
      }
      continue;
    }
    // Reached when the peer closed (r == 0) or the receive hit a hard error.
    break;
  }
  int e = r < 0 ? errno : 0;
  sockaddr_in peer;
  socklen_t peer_len = sizeof peer;
  memset(&peer, 0, sizeof peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    memset(&peer, 0, sizeof peer);
  }
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  LOG_ERR("[errno=%d][fd=%d][peer=%s:%d][recv_buf=%d][readed=%d][timeout=%d]recv failed", e, fd, ip,
          static_cast<int>(ntohs(peer.sin_port)), size, r, shown_timeout(timeout));
  return false;
}

bool socket_recv_fill(int fd, void* buf, int len, int64_t timeout_ms, bool* is_timeout) {
  bool local_flag = false;
  if (!is_timeout) is_timeout = &local_flag;
  if (len == 0) return true;
  if (len < 0) {
    LOG_ERR("failed");
    return false;
  }
  char* p = static_cast<char*>(buf);
  int done = 0;
  // Each socket_recv_inner call gets the full timeout_ms again. Three partial reads could
  // therefore take about three times the limit in all.
  while (done < len) {
    *is_timeout = false;
    int got = 0;
    if (!socket_recv_inner(fd, p ? p + done : nullptr, len - done, &got, timeout_ms, is_timeout)) {
      LOG_ERR("[timeout_ms=%d][is_timeout=%d]socket_recv_inner failed",
              static_cast<int>(timeout_ms), *is_timeout ? 1 : 0);
      return false;
    }
    done += got;
  }
  return true;
}

bool socket_send_all(int fd, const void* data, int len, bool reserved, int64_t timeout) {
  (void)reserved;
  // reserved is ignored, and null data is treated like an empty send and reports success.
  if (!data || len == 0) return true;
  if (len < 0) {
    LOG_ERR("[fd=%d][bytes=%d]invalid params", fd, len);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  int done = 0;
  while (done < len) {
    // Non-blocking sends, so that a full socket buffer waits under the
    // time-out instead of blocking inside send().
    int r = send_logged(fd, p + done, len - done, MSG_DONTWAIT);
    if (r > 0) {
      done += r;
      continue;
    }
    if (r == 0) continue;
    // With timeout 0 a full send buffer fails at once, because no waiting is allowed.
    if (!socket_would_block() || timeout == 0) {
      LOG_DEBUG("select failed, %d", errno);
      return false;
    }
    // Each wait gets the whole timeout again rather than a shared deadline.
    int w = wait_fd(fd, POLLOUT, timeout);
    if (w < 0) {
      LOG_ERR("[fd=%d][timeout=%d][r=%d][e=%d]select failed", fd, shown_timeout(timeout), w, errno);
      return false;
    }
    // A send that times out returns false without a log line.
    if (w == 0) return false;
  }
  return true;
}

// Returns 0, or a positive library code (socket_pair negates it). With a negative timeout_ms the
// connect blocks; otherwise the socket is made non-blocking and the outcome is awaited.
int32_t socket_connect(int fd, const sockaddr* addr, int addr_len, int timeout_ms,
                       bool keep_non_blocking) {
  if (fd < 0 || !addr || addr_len <= 0) {
    LOG_ERR("[fd=%d][addr_len=%d]invalid params", fd, addr_len);
    return KOVA_EINVAL;
  }
  socket_set_tcp_no_delay(fd, true);  // a failure is only logged
  int cause = 0;
  connect_end_t end;
  if (!socket_set_block(fd, timeout_ms < 0)) {
    LOG_ERR("socket_set_block failed");
    cause = errno;
    end = connect_end_t::wait_failed;  // logged already
  } else {
    end = connect_wait(fd, addr, addr_len, timeout_ms < 0 ? -1 : timeout_ms, &cause);
  }
  // The final mode is set whatever the outcome: blocking unless keep_non_blocking.
  socket_set_block(fd, !keep_non_blocking);
  if (end == connect_end_t::done) return 0;
  if (end == connect_end_t::failed) {
    errno = cause;  // the log trailer shows the platform's cause
    log_connect_failed(addr, addr_len);
  }
  // Nobody listens on that loop-back port: answered as a time-out, at once.
  bool no_listener = cause == ECONNREFUSED && timeout_ms >= 0 && is_loopback_v4(addr, addr_len);
  return end == connect_end_t::timed_out || no_listener ? KOVA_ETIMEDOUT
                                                        : socket_errno_to_kova(cause);
}

// Emulates socketpair with a loop-back TCP listener bound to port 0, so that the kernel picks a
// free port. On success fds[0] is the accepted end and fds[1] the connecting end; failures return
// negative library codes.
int socket_pair(int family, int type, int protocol, int fds[2]) {
  if (!fds) {
    LOG_ERR("invalid params");
    return -KOVA_EFAULT;
  }
  // Both slots are set to -1 first, so a failure never leaves stale descriptors in them.
  fds[0] = fds[1] = -1;
  if (family == AF_UNIX) family = AF_INET;
  if (protocol <= 0) protocol = IPPROTO_TCP;
  if (family != AF_INET || type != SOCK_STREAM || protocol != IPPROTO_TCP) {
    LOG_ERR("[family=%d][type=%d][protocol=%d]invalid params", family, type, protocol);
    return -KOVA_EINVAL;
  }
  int lsn = socket_create_tcp_v4();
  if (lsn < 0) {
    LOG_ERR("socket_create_tcp_v4 failed");
    return -socket_errno_to_kova(errno);
  }
  int con = socket_create_tcp_v4();
  if (con < 0) {
    int r = -socket_errno_to_kova(errno);
    LOG_ERR("socket_create_tcp_v4 failed");
    close_logged(&lsn);
    return r;
  }
  int r = 0;
  int acc = -1;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t a_len = sizeof a;
  int on = 1;
  // The result of setsockopt is ignored; a bind failure is still caught below.
  setsockopt(lsn, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    r = -socket_errno_to_kova(errno);
    LOG_ERR("bind failed");
  } else if (listen(lsn, kPairBacklog) != 0) {
    r = -socket_errno_to_kova(errno);
    LOG_ERR("listen failed");
  } else if (getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &a_len) != 0) {
    r = -socket_errno_to_kova(errno);
    LOG_ERR("getsockname failed");
  } else if (a_len != sizeof a) {
    LOG_ERR("addr_len %d invalid", static_cast<int>(a_len));
    r = -KOVA_EFAULT;
  } else if ((r = -socket_connect(con, reinterpret_cast<sockaddr*>(&a), sizeof a, kPairConnectMs,
                                  false)) != 0) {
    LOG_ERR("connect failed");
  } else if ((acc = accept_own(lsn, con)) < 0) {
    r = -socket_errno_to_kova(errno);
    LOG_ERR("accept failed");
  }
  // The listener is closed on success too: once the pair is accepted it is no longer needed.
  close_logged(&lsn);
  if (r != 0) {
    close_logged(&acc);
    close_logged(&con);
    return r;
  }
  fds[0] = acc;
  fds[1] = con;
  return 0;
}
