// Scripted peers for the session tests: a TCP listener on 127.0.0.1 port 0
// that runs a handler on its own thread for every accepted connection, and
// helpers to read one request and to build packets and frames the way a
// server would, and a listener that plays a script of answers. Header-only,
// shared by the net_conn, protocol, client object, SQL and point tests.
#ifndef KOVA_TESTS_LOOPBACK_PEER_H_
#define KOVA_TESTS_LOOPBACK_PEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gux_coding.h"
#include "kova_compress.h"

namespace peer {

// Writes all bytes; false when the connection is gone.
inline bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes; false on end of stream or error.
inline bool read_exact(int fd, std::string* out, size_t n) {
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, &(*out)[done], n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Reads one request (a bare packet or a frame) and returns the packet; empty
// when the connection ended first or the bytes are not a packet.
inline std::string read_packet(int fd) {
  std::string head;
  if (!read_exact(fd, &head, kPacketHeaderSize)) return std::string();
  const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
  std::string rest;
  if (frame_magic_ok(h[0], h[1])) {
    if (!read_exact(fd, &rest, frame_full_len(h) - kPacketHeaderSize)) return std::string();
    std::string frame = head + rest;
    std::string packet;
    if (!melo_uncompress(reinterpret_cast<uint8_t*>(&frame[0]), frame.size(), &packet)) {
      return std::string();
    }
    return packet;
  }
  if (h[0] != 'V' || h[1] != 'K') return std::string();
  if (!read_exact(fd, &rest, packet_full_len(h) - kPacketHeaderSize)) return std::string();
  return head + rest;
}

// Reads one packet or frame as it travels, bytes unchanged; empty when the
// connection ended first or the bytes are neither.
inline std::string read_raw(int fd) {
  std::string head;
  if (!read_exact(fd, &head, kPacketHeaderSize)) return std::string();
  const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
  uint64_t full = 0;
  if (frame_magic_ok(h[0], h[1]))
    full = frame_full_len(h);
  else if (h[0] == 'V' && h[1] == 'K')
    full = packet_full_len(h);
  std::string rest;
  if (full < kPacketHeaderSize || !read_exact(fd, &rest, full - kPacketHeaderSize)) {
    return std::string();
  }
  return head + rest;
}

// A sealed packet (magic, time, CRC) with `cmd` and `body`.
inline std::string make_packet(int cmd, const std::string& body) {
  std::string p(kPacketHeaderSize, '\0');
  p += body;
  uint8_t* d = reinterpret_cast<uint8_t*>(&p[0]);
  coding_store_u16(d + kPacketCmdOffset, static_cast<uint16_t>(cmd));
  coding_store_u32(d + kPacketBodyLenOffset, static_cast<uint32_t>(body.size()));
  melo_no_compress(d, p.size(), false);
  return p;
}

// The packet in a scrambled frame (compressed when that is smaller). Framing
// seals the packet again (time stamp, CRC): *packet is left as it was sent.
inline std::string make_frame(std::string* packet) {
  std::string frame;
  melo_compress_str(reinterpret_cast<uint8_t*>(&(*packet)[0]), packet->size(), false, &frame);
  return frame;
}

inline std::string make_frame(std::string packet) { return make_frame(&packet); }

// A frame header with any payload length claim, followed by `payload`.
inline std::string raw_frame(char kind, char scramble, uint32_t claimed,
                             const std::string& payload) {
  std::string f = {kind, scramble, 0, 0, 0, 0};
  coding_store_u32(reinterpret_cast<uint8_t*>(&f[2]), claimed);
  return f + payload;
}

// The echo answer to a command-0 request: a packet of the requested length
// (bytes 22..25 of the request) whose body starts with that length.
inline std::string echo_answer(const std::string& request) {
  const uint32_t want = coding_load_u32(reinterpret_cast<const uint8_t*>(request.data()) + 22);
  std::string body(want > 26 ? want - 22 : 4, 'b');
  coding_store_u32(reinterpret_cast<uint8_t*>(&body[0]), want);
  return make_frame(make_packet(0, body));
}

// Accepts connections on 127.0.0.1 (port 0) and runs `handler(fd, index)` on
// a thread of its own for each (index counts connections from 0). Handlers
// end a connection with shutdown(), never close(): the listener owns the
// descriptors (abort() resets one). The destructor stops accepting, shuts every connection down,
// joins and closes.
class listener_t {
 public:
  using handler_t = std::function<void(int fd, int index)>;

  // port 0: any free port; another port: that one (a restart on the port of
  // a listener that is gone).
  explicit listener_t(handler_t handler, int port = 0) : m_handler(std::move(handler)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::listen(m_fd, 16);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { accept_loop(); });
  }

  ~listener_t() {
    m_stop = true;
    m_thread.join();
    {
      std::lock_guard<std::mutex> g(m_mutex);
      for (int fd : m_conns) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (std::thread& t : m_workers) t.join();
    for (int fd : m_conns) {
      if (fd >= 0) ::close(fd);
    }
    ::close(m_fd);
  }

  // Resets a connection (RST instead of FIN), from its handler.
  void abort(int fd) {
    linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    std::lock_guard<std::mutex> g(m_mutex);
    for (int& c : m_conns) {
      if (c == fd) {
        ::close(fd);
        c = -1;
      }
    }
  }

  int port() const { return m_port; }
  bool bound() const { return m_bound; }
  int accepted() const { return m_accepted.load(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(m_port); }
  // A connection text for this peer (the password is "s3cr3t").
  std::string conn_text(const char* user = "tester") const {
    return std::string("user=") + user + ";passwd=s3cr3t;server=" + addr();
  }

 private:
  void accept_loop() {
    while (!m_stop) {
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(m_fd, nullptr, nullptr);
      if (fd < 0) continue;
      const int index = m_accepted.fetch_add(1);
      std::lock_guard<std::mutex> g(m_mutex);
      m_conns.push_back(fd);
      m_workers.emplace_back([this, fd, index] { m_handler(fd, index); });
    }
  }

  handler_t m_handler;
  int m_fd = -1;
  int m_port = 0;
  bool m_bound = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::mutex m_mutex;
  std::vector<int> m_conns;
  std::vector<std::thread> m_workers;
  std::thread m_thread;
};

// A handler that answers every echo request until the connection ends.
inline void echo_forever(int fd, int /*index*/) {
  for (;;) {
    const std::string req = read_packet(fd);
    if (req.empty() || !write_all(fd, echo_answer(req))) return;
  }
}

// A listener that answers the i-th request (over any connection) with
// answers[i], sent as it is, and keeps every request. Out of answers it hangs
// up, so that a client never waits for ever.
class scripted_t {
 public:
  explicit scripted_t(std::vector<std::string> answers)
      : m_answers(std::move(answers)), m_listener([this](int fd, int) { serve(fd); }) {}

  std::string addr() const { return m_listener.addr(); }
  int accepted() const { return m_listener.accepted(); }
  // The i-th request as a packet; empty when there is none.
  std::string request(size_t i) {
    std::lock_guard<std::mutex> g(m_mutex);
    return i < m_requests.size() ? m_requests[i] : std::string();
  }
  size_t request_count() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_requests.size();
  }

 private:
  void serve(int fd) {
    for (;;) {
      const std::string req = read_packet(fd);
      if (req.empty()) return;
      std::string answer;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_requests.size() < m_answers.size()) answer = m_answers[m_requests.size()];
        m_requests.push_back(req);
      }
      if (answer.empty() || !write_all(fd, answer)) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }

  std::mutex m_mutex;  // guards m_requests
  const std::vector<std::string> m_answers;
  std::vector<std::string> m_requests;
  listener_t m_listener;  // last: its threads end before the members above go
};

}  // namespace peer

#endif  // KOVA_TESTS_LOOPBACK_PEER_H_
