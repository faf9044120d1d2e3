/*
 * Tests `net_conn_t` against loopback peers. Covered: connection reuse keyed by address, how
 * failed connects are reported, and receiving bare and framed packets. Also covered: logging and
 * dumping bad packets, checking the idle state without blocking, time-outs over a whole transfer,
 * and UDP over the socket `net_conn_mgr_t` shares. Two helpers are checked as well:
 * `conn_get_buf_for`, which keys slots by server address, and `dump_file_write`, which caps its
 * file size. The fixture moves the current directory into a scratch directory and opens the log
 * there, then restores both in TearDown. This lets the tests check that dump files land in the
 * log's folder rather than the current directory.
 */
#include "client/kova_cli_net_conn.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/kova_global.h"
#include "client/kova_thread_data.h"
#include "gux/gux_file.h"
#include "gux/gux_log.h"
#include "loopback_peer.h"
#include "test_util.h"

namespace {

// Uses EXPECT rather than ASSERT because ASSERT_* can only be used in a function returning void.
sockaddr_in addr_of(const peer::listener_t& l) {
  socket_addr_t a;
  EXPECT_TRUE(socket_addr_parse(l.addr().c_str(), false, &a));
  return a.addr_v4;
}

// Runs the test with the current directory and the log in a scratch
// directory; the dump files land in the log's day folder.
class NetConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory is saved first so TearDown can return to it.
    ASSERT_NE(getcwd(m_old_cwd, sizeof m_old_cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    ASSERT_TRUE(log_open_scratch(m_dir.path()));
  }
  void TearDown() override {
    // The log is closed while the scratch directory is still current.
    log_close();
    EXPECT_EQ(chdir(m_old_cwd), 0);
  }

  temp_dir_t m_dir;
  // Buffer for getcwd; SetUp fails if the path does not fit.
  char m_old_cwd[4096];
};

TEST_F(NetConnTest, ReusesTheConnectionForTheSameAddressOnly) {
  // Each peer reads one packet per accepted connection and then returns.
  peer::listener_t a([](int fd, int) { peer::read_packet(fd); });
  peer::listener_t b([](int fd, int) { peer::read_packet(fd); });
  net_conn_t conn;
  sockaddr_in out;
  EXPECT_FALSE(conn.is_connected());
  EXPECT_FALSE(conn.get_addr(&out));
  // `out` starts uninitialised, so a port of 0 shows that get_addr wrote it even though it failed.
  EXPECT_EQ(out.sin_port, 0);

  // The general connect with kNetProtoTcp; connect_tcp is then used for the same address.
  ASSERT_EQ(conn.connect(nullptr, addr_of(a), kNetProtoTcp, false), 0);
  const int first = conn.sock();
  ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(a)), 0);
  // Same address: the open socket is kept, not replaced.
  EXPECT_EQ(conn.sock(), first);
  ASSERT_TRUE(conn.get_addr(&out));
  EXPECT_EQ(net_addr_port(out), a.port());

  // Another address: the connection moves to b, and get_addr reports b's port.
  ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(b)), 0);
  ASSERT_TRUE(conn.get_addr(&out));
  EXPECT_EQ(net_addr_port(out), b.port());
  wait_until([&] { return a.accepted() >= 1 && b.accepted() >= 1; });
  // One accept per peer shows the repeated connect to a did not reconnect.
  EXPECT_EQ(a.accepted(), 1);
  EXPECT_EQ(b.accepted(), 1);

  net_conn_t moved(std::move(conn));
  // The moved-from object no longer counts as connected.
  EXPECT_FALSE(conn.is_connected());
  EXPECT_TRUE(moved.is_connected());
  moved.close();
  EXPECT_FALSE(moved.is_connected());
}

TEST_F(NetConnTest, ConnectFailuresAreReported) {
  log_capture_t capture;
  net_conn_t conn;
  sockaddr_in nowhere;
  {
    // The listener is destroyed at the end of the block, so its port is left with no listener.
    peer::listener_t gone([](int, int) {});
    nowhere = addr_of(gone);
  }
  // Only the protocol constants are accepted; 3 is refused before any socket is used.
  EXPECT_EQ(conn.connect(nullptr, nowhere, 3, false), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("invalid protocol 3"));
  // Nobody listens on that loop-back port: socket_connect's time-out.
  EXPECT_EQ(conn.connect_tcp(nullptr, nowhere), KOVA_ETIMEDOUT);
  EXPECT_TRUE(capture.contains("socket_connect failed"));
  EXPECT_FALSE(conn.is_connected());
  std::string text = "x";
  // A receive on a closed connection fails and clears the text: "x" becomes empty.
  EXPECT_FALSE(conn.recv(-1, &text));
  EXPECT_TRUE(text.empty());
}

// What the peer sends after reading the request, and how the receive ends.
struct recv_case_t {
  // Label used in the scoped trace of each case.
  const char* name;
  // Bytes the peer writes before shutting down its side.
  std::string reply;
  bool ok;
  std::string packet;  // the packet received (ok)
  const char* log;     // a logged text (failures)
  // The "trailing bytes" case shows the framing cost: a frame with a 40-byte payload gives 46
  // bytes received, so the frame header is 6 bytes. Failures found in the 22-byte packet header
  // stop after those 22 bytes.
  uint64_t received;   // bytes that came off the socket
};

// A body that is not one repeated byte, e.g. i=1 gives 7 and i=36 gives 252 % 251 = 1.
std::string body_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

TEST_F(NetConnTest, ReceivesFramedAndBarePacketsAndRefusesBadOnes) {
  const std::string small = peer::make_packet(6, "hello");
  // A 100000-byte body large enough that make_frame compresses it; the "compressed frame" case
  // expects it back.
  std::string big = peer::make_packet(6, std::string(100000, 'z'));
  const std::string big_frame = peer::make_frame(&big);
  std::string small_sealed = small;
  // make_frame writes to its argument, and the receive must return the packet as it is after that
  // write.
  const std::string small_frame = peer::make_frame(&small_sealed);
  // A packet with an empty body: only its 22 header bytes.
  const std::string bare22 = peer::make_packet(0, "");
  // An "O"/"M" frame: the payload is the packet as it is.
  const std::string plain_frame =
      peer::raw_frame('O', 'M', static_cast<uint32_t>(small.size()), small);
  std::string bad_crc = peer::make_packet(6, body_of(50));
  // Flips one bit in the body, so the frame fails in melo_uncompress after the whole frame (size +
  // 6) has been read.
  bad_crc[30] ^= 1;
  const std::string garbage(40, 'G');
  const recv_case_t cases[] = {
      {"bare", small, true, small, nullptr, small.size()},
      {"bare without body", bare22, true, bare22, nullptr, 22},
      {"compressed frame", big_frame, true, big, nullptr, big_frame.size()},
      {"plain frame", plain_frame, true, small, nullptr, plain_frame.size()},
      {"scrambled frame", small_frame, true, small_sealed, nullptr, small_frame.size()},
      {"trailing bytes behind the packet",
       peer::raw_frame('O', 'M', 40, small + std::string(40 - small.size(), 'x')), true, small,
       nullptr, 46},
      {"garbage", garbage, false, "", "invalid package _CLIENT_RECV_TCP_ERROR.TXT generated", 22},
      {"frame shorter than a header", peer::raw_frame('O', 'M', 10, std::string(16, 'x')), false,
       "", "[compress=1][full_len=16,22]invalid package length", 22},
      {"frame claiming 4 GiB", peer::raw_frame('C', 'E', 0xFFFFFFFFu, std::string(16, 'x')), false,
       "", "package too large", 22},
      {"packet claiming 4 GiB",
       std::string("VK") + std::string(8, '\0') + "\xff\xff\xff\xff" + std::string(8, '\0'), false,
       "", "package too large", 22},
      {"bad crc in frame",
       peer::raw_frame('O', 'M', static_cast<uint32_t>(bad_crc.size()), bad_crc), false, "",
       "melo_uncompress failed, cmr=", bad_crc.size() + 6},
      {"closed before the header", "", false, "", "socket_recv_fill for header failed", 0},
      {"closed inside the header", "VK12", false, "", "socket_recv_fill for header failed", 4},
      {"closed inside the body", small.substr(0, 24), false, "", "socket_recv_fill for body failed",
       24},
      {"closed inside the frame", big_frame.substr(0, 30), false, "", "[compress=1][full_len=", 30},
  };
  for (const recv_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer sends the reply, half-closes, then drains until the client closes. The client thus
    // sees end of stream rather than a reset.
    peer::listener_t l([&](int fd, int) {
      peer::write_all(fd, c.reply);
      ::shutdown(fd, SHUT_WR);
      char x;
      while (::recv(fd, &x, 1, 0) > 0) {
      }
    });
    net_conn_t conn;
    ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
    log_capture_t capture;
    std::string text;
    recv_stat_t stat;
    // Preset to a wrong value to show recv sets `received` itself.
    stat.received = 99;
    EXPECT_EQ(conn.recv(-1, &text, &stat), c.ok);
    EXPECT_EQ(stat.received, c.received);
    EXPECT_FALSE(stat.timed_out);
    if (c.ok) {
      EXPECT_EQ(text, c.packet);
      EXPECT_TRUE(conn.is_connected());
    } else {
      EXPECT_TRUE(text.empty());
      // Every failed TCP receive also closes the connection.
      EXPECT_FALSE(conn.is_connected());
      EXPECT_TRUE(capture.contains(c.log)) << c.log;
    }
  }
  // The garbage case left its first 22 bytes in the dump file.
  EXPECT_EQ(read_file(dump_file(kRecvTcpErrorFile)), garbage.substr(0, 22));
}

// A length claim alone allocates nothing: the buffer grows with what arrives.
TEST_F(NetConnTest, LengthClaimsDoNotAllocateAhead) {
  // A 22-byte packet header whose length field, at offset 10, claims 512 MiB.
  std::string claim = peer::make_packet(6, "").substr(0, 22);
  coding_store_u32(reinterpret_cast<uint8_t*>(&claim[10]), 512u * 1024 * 1024);
  std::string frame_claim = peer::raw_frame('C', 'E', 512u * 1024 * 1024, std::string(100, 'q'));
  // Each reply claims 512 MiB but sends far less, then ends the stream.
  for (const std::string& reply : {claim + std::string(1000, 'b'), frame_claim}) {
    peer::listener_t l([&](int fd, int) {
      peer::write_all(fd, reply);
      ::shutdown(fd, SHUT_WR);
    });
    net_conn_t conn;
    ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
    std::string text;
    recv_stat_t stat;
    EXPECT_FALSE(conn.recv(-1, &text, &stat));
    // The receive read everything sent before failing at end of stream.
    EXPECT_EQ(stat.received, reply.size());
    EXPECT_LT(text.capacity(), 1u << 20);
    // Both the text and the global decompression buffer stay under 1 MiB.
    EXPECT_LT(kova_global_t::get_global_data()->cmr_buf.capacity(), 1u << 20);
  }
}

TEST_F(NetConnTest, SendsAllBytesOverTcp) {
  std::string got;
  std::atomic<bool> done{false};
  // A 300000-byte body, so send must keep writing until every byte is out.
  const std::string packet = peer::make_packet(5, body_of(300000));
  peer::listener_t l([&](int fd, int) {
    got = peer::read_packet(fd);
    done = true;
  });
  {
    // The connection is destroyed before the wait, yet the peer still reads the whole packet.
    net_conn_t conn;
    ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
    EXPECT_EQ(conn.send(packet.data(), packet.size(), -1), 0);
  }
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  EXPECT_EQ(got, packet);
}

// What a kept connection shows between exchanges, seen without waiting.
TEST_F(NetConnTest, IdleStateTellsAConnectionOutOfStep) {
  struct idle_case_t {
    const char* name;
    // What the peer does right after accepting, before it drains the socket.
    std::function<void(peer::listener_t*, int fd)> peer_does;
    net_idle_t want;
  };
  const std::vector<idle_case_t> cases = {
      {"nothing sent", [](peer::listener_t*, int) {}, net_idle_t::quiet},
      {"stray bytes", [](peer::listener_t*, int fd) { peer::write_all(fd, "VK"); },
       net_idle_t::data},
      {"end of stream", [](peer::listener_t*, int fd) { ::shutdown(fd, SHUT_WR); },
       net_idle_t::closed},
      {"reset", [](peer::listener_t* l, int fd) { l->abort(fd); }, net_idle_t::error},
  };
  for (const idle_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    // Set after construction, because the handler needs the listener to abort the connection. The
    // handler captures `self` by reference, so it sees the later value.
    peer::listener_t* self = nullptr;
    peer::listener_t l([&](int fd, int) {
      c.peer_does(self, fd);
      done = true;
      char x;
      while (::recv(fd, &x, 1, 0) > 0) {
      }
    });
    self = &l;
    net_conn_t conn;
    ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    // For every state but quiet, wait until the socket polls readable, so idle_state sees what the
    // peer did. Nothing ever arrives in the quiet case.
    if (c.want != net_idle_t::quiet) {
      const int sock = conn.sock();
      ASSERT_TRUE(wait_until([sock] {
        pollfd p{sock, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
      }));
    }
    EXPECT_EQ(conn.idle_state(), c.want);
    // The second look is skipped for the error state.
    if (c.want != net_idle_t::error) {
      EXPECT_EQ(conn.idle_state(), c.want);  // looking takes nothing away
    }
  }
}

// A time-out limits the whole send and the whole receive, and says so.
TEST_F(NetConnTest, TimeOutsLimitTheWholeTransfer) {
  std::atomic<bool> stop{false};
  peer::listener_t l([&](int fd, int) {
    // Trickles a packet header one byte at a time and reads nothing.
    const std::string head = peer::make_packet(6, std::string(100, 'x'));
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      peer::write_all(fd, head.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  net_conn_t conn;
  ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
  std::string text;
  recv_stat_t stat;
  // At one byte per 20 ms, about 7 bytes arrive in 150 ms. Each wait is short, but the packet
  // never completes.
  EXPECT_FALSE(conn.recv(150, &text, &stat));
  EXPECT_TRUE(stat.timed_out);
  EXPECT_GT(stat.received, 0u);  // each wait was short, the whole was not
  // A timed-out receive closes the connection.
  EXPECT_FALSE(conn.is_connected());

  // A second connection to the same peer, which never reads.
  ASSERT_EQ(conn.connect_tcp(nullptr, addr_of(l)), 0);
  const std::string big(64u << 20, 'b');  // more than the socket buffers hold
  // The peer reads nothing, so 64 MiB cannot drain within 150 ms.
  EXPECT_EQ(conn.send(big.data(), big.size(), 150), KOVA_ETIMEDOUT);
  // Lets the peer's handlers return so the listener can shut down.
  stop = true;
}

// A UDP peer: its own socket on 127.0.0.1, port 0.
struct udp_peer_t {
  udp_peer_t() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof addr;
    // Reads back the address, with the chosen port, into `addr`.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~udp_peer_t() { ::close(fd); }
  void send_to(const sockaddr_in& to, const std::string& bytes) const {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Receives one datagram and returns it with the sender's address.
  std::string receive(sockaddr_in* from) const {
    // A larger datagram is cut to 2048 bytes.
    char buf[2048];
    socklen_t len = sizeof *from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &len);
    // A failed recvfrom gives an empty string.
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  int fd;
  sockaddr_in addr;
};

TEST_F(NetConnTest, UdpTakesOneWholeDatagramFromThePeerOnly) {
  udp_peer_t server;
  udp_peer_t stranger;
  net_conn_t conn;
  ASSERT_EQ(conn.connect(nullptr, server.addr, kNetProtoUdp, false), 0);
  EXPECT_FALSE(conn.is_tcp());
  // UDP uses the socket `net_conn_mgr_t` shares, not one of its own.
  EXPECT_EQ(conn.sock(), net_conn_mgr_t::get().get_udp_fd());

  const std::string request = peer::make_packet(9, "req");
  ASSERT_EQ(conn.send(request.data(), request.size(), 1000), 0);
  sockaddr_in client;
  // The server learns the client's address from the request and replies to it.
  EXPECT_EQ(server.receive(&client), request);

  const std::string answer = peer::make_packet(10, "answer");
  // A packet from another socket and a datagram that is not a packet are both skipped; recv
  // returns the server's answer.
  stranger.send_to(client, peer::make_packet(10, "not from the server"));
  server.send_to(client, "not a packet at all, skipped as well");
  server.send_to(client, answer);
  std::string text;
  ASSERT_TRUE(conn.recv(1000, &text));
  EXPECT_EQ(text, answer);

  // An unscrambled frame that fills its datagram.
  server.send_to(client, peer::raw_frame('O', 'M', static_cast<uint32_t>(answer.size()), answer));
  ASSERT_TRUE(conn.recv(1000, &text));
  EXPECT_EQ(text, answer);

  log_capture_t capture;
  // A frame that claims one byte more than its payload.
  server.send_to(client,
                 peer::raw_frame('O', 'M', static_cast<uint32_t>(answer.size()) + 1, answer));
  EXPECT_FALSE(conn.recv(1000, &text));
  EXPECT_TRUE(capture.contains("invalid package length"));
  // One byte beyond the packet's own length.
  server.send_to(client, answer + "x");
  EXPECT_FALSE(conn.recv(1000, &text));
  EXPECT_TRUE(capture.contains("package not full"));
  // A datagram too short for a packet header, then a 50 ms receive with nothing sent. By the end,
  // "select failed" has been logged.
  server.send_to(client, "VK short");
  EXPECT_FALSE(conn.recv(1000, &text));
  EXPECT_FALSE(conn.recv(50, &text));
  EXPECT_TRUE(capture.contains("select failed"));
  EXPECT_TRUE(conn.is_connected());  // UDP failures leave the shared socket open
}

TEST_F(NetConnTest, SlotsAreKeyedByServerAddress) {
  socket_addr_t a;
  socket_addr_t b;
  ASSERT_TRUE(socket_addr_parse("127.0.0.1:5001", false, &a));
  ASSERT_TRUE(socket_addr_parse("127.0.0.1:5002", false, &b));
  // Slots are looked up by server address without any login.
  conn_slot_t* sa = conn_get_buf_for(a);
  ASSERT_NE(sa, nullptr);
  // Same address, same slot; another address, another slot.
  EXPECT_EQ(conn_get_buf_for(a), sa);
  EXPECT_NE(conn_get_buf_for(b), sa);
  // The connection text sets the server to a's address, so the slot of the current server is a's
  // slot.
  ASSERT_EQ(kova_global_t::get().connect("u=x;p=s3cr3t;h=127.0.0.1:5001"), 0);
  EXPECT_EQ(conn_get_buf(nullptr), sa);
  // Logs out so later tests start without a server.
  kova_global_t::get().disconnect();
}

TEST_F(NetConnTest, DumpFileHoldsAtMostTheCapInTheLogFolder) {
  const std::string big(5000, 'd');
  // 5000 bytes are written, but the file keeps only kLogHexMaxBytes.
  ASSERT_TRUE(dump_file_write("dump.bin", big.data(), big.size()));
  EXPECT_EQ(read_file(dump_file("dump.bin")).size(), kLogHexMaxBytes);
  // The scratch directory is the current directory, and the dump is not there.
  EXPECT_FALSE(is_file(m_dir.file("dump.bin").c_str()));  // never the current directory
}

}  // namespace
