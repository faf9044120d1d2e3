// A raw client connection to kova-server for the server's own tests: a
// blocking socket on 127.0.0.1 whose waits end after a time-out, so that no
// test can hang on a server that stays silent, with the reads those tests
// need (exact byte counts, one frame or bare packet, datagrams, everything
// until the peer closes).
//
// Thread-safety: one object per thread.
#ifndef KOVA_TESTS_SERVER_CLIENT_H_
#define KOVA_TESTS_SERVER_CLIENT_H_

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kova_compress.h"

class client_t {
 public:
  explicit client_t(int port, bool udp = false, int io_timeout_ms = 10000) {
    m_fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    timeval tv{io_timeout_ms / 1000, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~client_t() { close(m_fd); }

  bool connected() const { return m_connected; }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Exactly n bytes; false on a closed connection or a time-out.
  bool recv_exact(size_t n, std::string* out) {
    out->assign(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(m_fd, &(*out)[got], n - got, 0);
      if (r <= 0) {
        out->resize(got);
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }

  // One whole response as sent (frame or bare packet) into *raw.
  bool recv_raw(std::string* raw) {
    std::string head, rest;
    if (!recv_exact(kFrameHeaderSize, &head)) return false;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
    uint64_t full = 0;
    if (frame_magic_ok(h[0], h[1])) {
      full = frame_full_len(h);
    } else {
      std::string more;
      if (!recv_exact(kPacketHeaderSize - kFrameHeaderSize, &more)) return false;
      head += more;
      full = packet_full_len(reinterpret_cast<const uint8_t*>(head.data()));
    }
    if (!recv_exact(static_cast<size_t>(full) - head.size(), &rest)) return false;
    *raw = head + rest;
    return true;
  }

  // One framed response, unframed and checked, into *packet.
  bool recv_packet(std::string* packet) {
    std::string raw;
    if (!recv_raw(&raw)) return false;
    return melo_uncompress(reinterpret_cast<uint8_t*>(&raw[0]), raw.size(), packet);
  }

  // One datagram.
  bool recv_datagram(std::string* out) {
    out->assign(65536, '\0');
    const ssize_t n = ::recv(m_fd, &(*out)[0], out->size(), 0);
    if (n < 0) return false;
    out->resize(static_cast<size_t>(n));
    return true;
  }

  // Everything until the peer closes; false on a time-out.
  bool recv_until_closed(std::string* all) {
    all->clear();
    char buf[4096];
    for (;;) {
      const ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
      if (r == 0) return true;
      if (r < 0) return errno == ECONNRESET;
      all->append(buf, static_cast<size_t>(r));
    }
  }

 protected:
  int m_fd;
  bool m_connected = false;
};

#endif  // KOVA_TESTS_SERVER_CLIENT_H_
