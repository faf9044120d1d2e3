// A thin, stateless layer of plain functions over POSIX IPv4 sockets:
// creating and closing TCP and UDP sockets, the usual options, sends and
// receives with millisecond time-outs, a connect with a time-out and a
// connected loop-back pair. Addresses, resolution and text forms live in
// gux_socket_addr.h (included here).
//
// Socket handles are descriptors: only a negative value means "no socket"
// (descriptor 0 is a socket like any other). Every failure is logged
// (source "gux_socket") before the function returns; time-outs are not error
// lines. Sends never raise SIGPIPE (a closed peer is an ordinary send
// failure) and the host's signal handling is left alone. Waits use poll(),
// so descriptors of 1024 and above are fine, and a wait, send or receive
// interrupted by a signal is resumed with the time-out that remains.
//
// Time-outs are milliseconds: any negative value (and 4294967295, the 32-bit
// form of -1) waits without limit, 0 does not wait, any other value limits
// one wait.
//
// errno after a failure: socket_recv, socket_send and the option functions
// leave the platform's errno (socket_would_block reads it), as the system
// calls under them do. socket_connect returns the library's number of the
// cause (kova_errno.h or the kSockE* values below).
//
// Thread-safety: re-entrant and lock-free; one socket must not be used by two
// threads at once.
#ifndef KOVA_GUX_SOCKET_H_
#define KOVA_GUX_SOCKET_H_

#include <cstdint>

#include "gux/gux_socket_addr.h"
#include "gux_stdinc.h"

// Socket causes in the library's numbering (those of the reference
// platform's runtime) that kova_errno.h does not list.
constexpr int kSockEbadf = 9;
constexpr int kSockEpipe = 32;
constexpr int kSockEaddrinuse = 100;
constexpr int kSockEaddrnotavail = 101;
constexpr int kSockEafnosupport = 102;
constexpr int kSockEalready = 103;
constexpr int kSockEconnaborted = 106;
constexpr int kSockEconnrefused = 107;
constexpr int kSockEconnreset = 108;
constexpr int kSockEhostunreach = 110;
constexpr int kSockEisconn = 113;
constexpr int kSockEnetdown = 116;
constexpr int kSockEnetunreach = 118;
constexpr int kSockEnobufs = 119;
constexpr int kSockEnotconn = 126;
constexpr int kSockEnotsock = 128;

// The library's number for a platform errno value of a socket call
// (kova_errno.h values first; unknown causes give 5, KOVA_EIO).
int socket_errno_to_kova(int sys_errno);

// New IPv4 TCP / UDP socket (close-on-exec), or -1 after logging.
int socket_create_tcp_v4();
int socket_create_udp_v4();
// fd < 0: -1 at once, nothing logged. Otherwise the result of close().
int socket_close(int fd);

// Option accessors: true on success; false (logged) for a null output, a
// failed call or, for getters, an option length other than 4.
bool socket_get_tcp_no_delay(int fd, bool* out);
bool socket_set_tcp_no_delay(int fd, bool on);
bool socket_set_keep_alive(int fd, bool on);
bool socket_get_send_buf(int fd, int* out);
bool socket_set_send_buf(int fd, int bytes);
bool socket_get_recv_buf(int fd, int* out);
bool socket_set_recv_buf(int fd, int bytes);
bool socket_set_ttl(int fd, int ttl);
bool socket_set_loopback(int fd, bool on);  // IP multicast loop-back
// *seconds is the linger time, 0 when linger is off.
bool socket_get_linger(int fd, uint16_t* seconds);
// The low 16 bits of `seconds`: non-zero turns linger on for that long,
// zero turns it off.
bool socket_set_linger(int fd, int seconds);
// true: blocking mode, false: non-blocking. False (logged) when the mode
// cannot be read or written.
bool socket_set_block(int fd, bool blocking);
// The last socket call failed only because it would block or is in progress
// (errno EINPROGRESS, EWOULDBLOCK or EAGAIN).
bool socket_would_block();

// One receive: the byte count (>= 1), 0 when the peer closed, or the
// negative result of recv (errno kept; a would-block is not logged).
int socket_recv(int fd, void* buf, int size);
// One send without SIGPIPE: the byte count, 0, or the negative result
// (errno kept; a would-block is not logged).
int socket_send(int fd, const void* data, int len);

// At most one wait for readability (`timeout` as above) and one receive of up
// to `size` bytes. True with *len >= 1. False on a time-out (*is_timeout
// true, nothing logged), a closed peer or an error (*is_timeout false,
// logged). `len` and `is_timeout` may be null; size 0 gives true, *len 0.
bool socket_recv_inner(int fd, void* buf, int size, int* len, int64_t timeout, bool* is_timeout);
// Receives exactly `len` bytes; the time-out limits each wait, not the whole
// transfer. On failure *is_timeout tells a time-out from a closed peer or an
// error. len 0 gives true; a negative len false.
bool socket_recv_fill(int fd, void* buf, int len, int64_t timeout_ms, bool* is_timeout);
// Sends all `len` bytes, waiting for writability (`timeout` limits each
// wait) whenever the socket buffer is full, even on a blocking socket.
// `reserved` has no effect. Null data or len 0 gives true. A time-out fails
// without an error line.
bool socket_send_all(int fd, const void* data, int len, bool reserved, int64_t timeout);

// Connects `fd` to `addr` (`addr_len` bytes), switching TCP no-delay on.
// timeout_ms < 0 connects in blocking mode; otherwise the connect is
// non-blocking and waits up to timeout_ms for the outcome, which is read from
// SO_ERROR. Returns 0, or the library's number of the cause: KOVA_EINVAL
// (22) for a negative fd, a null address or a length of 0 or less,
// KOVA_ETIMEDOUT (138) for a time-out and for a refusal by 127.0.0.1 (no
// listener there; reported at once), else socket_errno_to_kova of the cause.
// The socket is left blocking unless keep_non_blocking.
int32_t socket_connect(int fd, const sockaddr* addr, int addr_len, int timeout_ms,
                       bool keep_non_blocking);

// A connected pair of loop-back TCP sockets in fds[0] (the accepted end) and
// fds[1]. family 1 (local) or 2 (IPv4), type 1 (stream), protocol <= 0 or 6.
// Returns 0, or a negated library number with both entries -1 (bad
// arguments: -22; a null fds: -14).
int socket_pair(int family, int type, int protocol, int fds[2]);

#endif  // KOVA_GUX_SOCKET_H_
