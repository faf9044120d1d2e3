// The transport under the request/response exchange: one connection object
// per thread and per server address (net_conn_t, over TCP or UDP), the
// per-thread connection slot that holds it with the request and response
// buffers (conn_slot_t, found with conn_get_buf), and the process-wide manager
// of the one shared UDP socket (net_conn_mgr_t).
//
// Receiving a packet recognises and undoes the compression frame
// (kova_compress.h) and reads the packet header far enough to know how many
// bytes belong to the packet. Every length read from the wire is computed in
// 64 bits, must cover its header and must not pass kMaxPacketBytes before
// anything is allocated; buffers grow as bytes arrive, so a length claim alone
// never makes the library allocate. A received packet is exactly
// 22 + body_len bytes. Bytes that are not a packet at all are written to
// kRecvTcpErrorFile in the day's log folder (at most kLogHexMaxBytes of
// them; nothing without a log file).
//
// Socket handles are descriptors: a negative value means "closed", 0 is a
// socket like any other.
//
// Thread-safety: a net_conn_t and a conn_slot_t belong to one thread (the
// slots live in that thread's kova_thread_data_t); the connection's lock only
// serialises connecting and closing. net_conn_mgr_t may be used from any
// thread: its lock serialises the creation of the shared UDP socket.
#ifndef KOVA_KOVA_CLI_NET_CONN_H_
#define KOVA_KOVA_CLI_NET_CONN_H_

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gux/gux_socket_addr.h"
#include "gux_thread.h"

struct kova_cli_t;

// Protocol numbers of net_conn_t::connect (and of conn_str_from_key).
constexpr int kNetProtoTcp = 1;
constexpr int kNetProtoUdp = 2;
// Send buffer of every TCP connection.
constexpr int kNetSendBufBytes = 1048576;
// Largest datagram a UDP receive takes.
constexpr size_t kNetUdpDatagramMax = 1500;
// Connect time-outs: for a windowed host, and for every other host.
constexpr int kNetConnectTimeoutGuiMs = 3000;
constexpr int kNetConnectTimeoutMs = 3000000;
// Dump file of a TCP response that is not a packet.
constexpr char kRecvTcpErrorFile[] = "_CLIENT_RECV_TCP_ERROR.TXT";
// Scratch buffers (request, response, frame reassembly) that grew past this
// are released after the call that grew them.
constexpr size_t kScratchKeepBytes = size_t{16} << 20;

// The moment an exchange must end by, on the monotonic clock; "none" waits
// without limit.
class net_deadline_t {
 public:
  // timeout_ms < 0: no limit.
  static net_deadline_t after(int64_t timeout_ms);
  bool unlimited() const { return m_at_ms < 0; }
  // Milliseconds left: -1 without limit, 0 once the moment has passed.
  int64_t left_ms() const;

 private:
  int64_t m_at_ms = -1;
};

// What a receive saw, for callers that must tell a lost response (nothing
// arrived), a cut one (some bytes arrived) and a silent peer (time-out).
struct recv_stat_t {
  uint64_t received = 0;  // bytes that came off the socket during the call
  bool timed_out = false;
  // Bytes had arrived behind the packet (seen without an extra wait or
  // call; bytes that come later are found by idle_state).
  bool trailing = false;
};

// The state of a connection between exchanges, seen without waiting: a
// connection in step has nothing to read.
enum class net_idle_t { quiet, closed, data, error };

class net_conn_t {
 public:
  net_conn_t() = default;
  // Closes the connection under its lock.
  ~net_conn_t();
  // Takes owner, socket (the source is left closed), protocol and address;
  // the lock is not moved.
  net_conn_t(net_conn_t&& other) noexcept;
  net_conn_t(const net_conn_t&) = delete;
  net_conn_t& operator=(const net_conn_t&) = delete;
  net_conn_t& operator=(net_conn_t&&) = delete;

  // protocol kNetProtoTcp or kNetProtoUdp; `flag` has no effect. Returns 0,
  // or (logged) 22 for another protocol, else as connect_tcp / connect_udp.
  int32_t connect(kova_cli_t* owner, const sockaddr_in& addr, int protocol, bool flag);
  // Keeps an open TCP connection to the same address and port; otherwise
  // closes the current socket and connects a new one (no-delay, 1 MiB send
  // buffer). Returns 0, or (logged, closed) the library's number for the
  // cause: socket_connect's result, or that of the failed socket call.
  int32_t connect_tcp(kova_cli_t* owner, const sockaddr_in& addr);
  // Uses the manager's shared UDP socket towards `addr`. Returns 0, or 5
  // (logged) when that socket cannot be had.
  int32_t connect_udp(kova_cli_t* owner, const sockaddr_in& addr);
  // Closes a TCP socket; a UDP socket (the manager's) is only forgotten.
  void close();

  bool is_connected() const { return m_sock.load(std::memory_order_relaxed) >= 0; }
  // Copies the peer address when connected; else zero-fills and gives false.
  bool get_addr(sockaddr_in* out) const;
  // The peer of the last connect, kept after a close (for log lines).
  const sockaddr_in& peer() const { return m_addr; }
  int sock() const { return m_sock.load(std::memory_order_relaxed); }
  bool is_tcp() const { return m_is_tcp; }
  kova_cli_t* owner() const { return m_owner; }

  // Sends all `len` bytes (TCP) or one datagram of them (UDP) within
  // timeout_ms for the whole send (negative: no limit). Returns 0,
  // KOVA_ETIMEDOUT when the time ran out (some bytes may have gone), or
  // KOVA_EIO (logged) when the connection failed.
  int32_t send(const void* data, size_t len, int64_t timeout_ms);
  // Receives one packet into *text (recv_tcp or recv_udp). On failure *text
  // is empty and, over TCP, the connection is closed. *stat (may be null)
  // tells what arrived and whether the time ran out.
  bool recv(int64_t timeout_ms, std::string* text, recv_stat_t* stat = nullptr);
  // timeout_ms limits the whole packet, not each wait.
  bool recv_tcp(int64_t timeout_ms, std::string* text, recv_stat_t* stat = nullptr);
  // Waits for a datagram from the peer (others, and non-packets, are skipped
  // with a fresh wait of timeout_ms). The datagram must be exactly one frame
  // or one packet.
  bool recv_udp(int64_t timeout_ms, std::string* text, recv_stat_t* stat = nullptr);
  // Looks, without waiting and without taking anything, at what the peer
  // has sent since the last packet was read (TCP): nothing (quiet), the end
  // of the stream, bytes, or an error such as a reset. quiet when closed.
  net_idle_t idle_state() const;

 private:
  // Both REQUIRE m_lock held.
  void close_locked();
  bool same_peer(const sockaddr_in& addr) const;

  kova_cli_t* m_owner = nullptr;
  lock_t m_lock;
  std::atomic<int> m_sock{-1};
  bool m_is_tcp = true;
  sockaddr_in m_addr{};
};

// One per thread and server address.
struct conn_slot_t {
  std::string req_buf;   // the request packet under construction
  std::string send_buf;  // the framed request that is sent
  std::string rsp_buf;   // the response packet received
  net_conn_t conn;
  // The result of the last connect attempt over this slot (0: it
  // connected), so that a caller can tell a request that never went out
  // from a lost answer when it explains a failure.
  int32_t connect_rc = 0;
};

// The calling thread's slot for the current server address of kova_global_t,
// created empty on first use. Null (logged "get_global_data failed") when the
// thread's client data cannot be had. The slot lives as long as the thread.
conn_slot_t* conn_get_buf(kova_cli_t* cli);
// The calling thread's slot for `addr`, as conn_get_buf.
conn_slot_t* conn_get_buf_for(const socket_addr_t& addr);
// conn_get_buf for a new request: the thread's slots for other addresses
// are removed first, closing their connections, so a server that is no
// longer configured keeps no socket. Call it only where an operation starts,
// while no slot of the thread is in use.
conn_slot_t* conn_take_slot(kova_cli_t* cli);
// Releases the slot's request and response buffers, and the thread's frame
// reassembly buffer, that hold more than kScratchKeepBytes; callers run it
// when they are done with the response.
void conn_release_scratch(conn_slot_t* slot);

class net_conn_mgr_t {
 public:
  // The single instance, created on first use and never destroyed (threads
  // still running at exit find it intact; the system closes its socket).
  static net_conn_mgr_t& get();

  // The shared UDP socket, created on first use; -1 (logged) when it cannot
  // be created.
  int get_udp_fd();
  // The calling thread's frame reassembly buffer (the same one for TCP and
  // UDP); null (logged "get_global_data failed") without client data.
  std::string* get_tcp_cmr_buf();
  std::string* get_udp_cmr_buf();
  // Closes the shared UDP socket; the next get_udp_fd makes a new one.
  void close_udp();

 private:
  net_conn_mgr_t() = default;

  lock_t m_lock;
  std::atomic<int> m_udp_fd{-1};
  std::atomic<bool> m_udp_fd_valid{false};
};

// Writes at most kLogHexMaxBytes of `data` to the file `name` in the day's log
// folder (log_dump_write: created 0600 or truncated, never through a symbolic
// link). False when no log file is open (nothing written) or, logged, when it
// cannot be written.
bool dump_file_write(const char* name, const void* data, size_t len);

// "a.b.c.d" of an IPv4 socket address into out (at least 16 bytes).
const char* net_addr_ip(const sockaddr_in& addr, char* out, size_t out_size);
inline int net_addr_port(const sockaddr_in& addr) { return ntohs(addr.sin_port); }

#endif  // KOVA_KOVA_CLI_NET_CONN_H_
