// kova-server driven as a separate process over raw sockets: echo over
// framed and bare packets and over UDP, the status answers of malformed SQL
// and point bodies, every test fault, bad requests that close only
// their own connection, the limits that keep the server open to
// well-behaved clients (idle and request time-outs, oversized requests, the
// connection limit), and a clean stop on SIGTERM and SIGINT. The library's
// side of those limits runs through a client handle.
#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_compress.h"
#include "kova_protocol_format.h"
#include "server_client.h"
#include "server_process.h"
#include "session_fixture.h"
#include "test_util.h"

namespace {

// Upper bound in milliseconds that the signal test waits for the server process to exit, which is
// ten seconds.
constexpr int kIoTimeoutMs = 10000;

// Stores the low byte first and the high byte next, at offsets at and at + 1. The string must
// already hold those bytes, because nothing is appended.
void put_u16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

// Writes through a pointer into the existing buffer, so the string must already hold at + 4 bytes.
// make_packet and raw_frame size their strings before calling this.
void put_u32(std::string* s, size_t at, uint32_t v) {
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*s)[at]), v);
}

// Reads four bytes at `at` in the same coding that put_u32 writes. Used for the echo length and
// for the length and count fields of status answers.
uint32_t get_u32(const std::string& s, size_t at) {
  return coding_load_u32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// The command sits at a fixed header offset, so the packet must hold at least that offset plus two
// bytes.
uint16_t get_cmd(const std::string& packet) {
  return coding_load_u16(reinterpret_cast<const uint8_t*>(packet.data()) + kPacketCmdOffset);
}

// A packet of `total` bytes with command `cmd` and a body of "a" bytes, not
// sealed yet (seal_bare or frame do that).
std::string make_packet(uint16_t cmd, size_t total) {
  // The 'a' filler becomes the body. expect_echo later checks that an echo answer keeps only 'a'
  // after its length field.
  std::string p(total, 'a');
  // Clears every header field that is not set below, so sealing starts from zeros.
  memset(&p[0], 0, kPacketHeaderSize);
  p[0] = 'V';
  p[1] = 'K';
  put_u16(&p, kPacketCmdOffset, cmd);
  // The declared body length is everything after the header, so `total` must be at least
  // kPacketHeaderSize. Tests overwrite this field afterwards to declare lengths the bytes do not
  // hold.
  put_u32(&p, kPacketBodyLenOffset, static_cast<uint32_t>(total - kPacketHeaderSize));
  return p;
}

// The echo request of the diagnostic call: `total` bytes asking for `rsp_len`.
std::string echo_packet(size_t total, int32_t rsp_len) {
  // Command 0 is the echo. The first four body bytes carry the answer length wanted, so
  // echo_packet(40, 26) is a 40-byte request for a 26-byte answer.
  std::string p = make_packet(0, total);
  put_u32(&p, kPacketHeaderSize, static_cast<uint32_t>(rsp_len));
  return p;
}

// Takes the packet by value and seals that copy in place without compressing it. A failed seal is
// recorded as a test failure, but the bytes are still returned.
std::string seal_bare(std::string packet) {
  EXPECT_TRUE(melo_no_compress(reinterpret_cast<uint8_t*>(&packet[0]), packet.size(), false));
  return packet;
}

// Takes the packet by value because the call gets a mutable pointer to it. The framed, possibly
// compressed result is written into `out`.
std::string frame(std::string packet) {
  std::string out;
  EXPECT_TRUE(
      melo_compress_str(reinterpret_cast<uint8_t*>(&packet[0]), packet.size(), false, &out));
  return out;
}

// A raw frame around `payload`, not scrambled.
std::string raw_frame(char kind, const std::string& payload) {
  // Header bytes not set here stay zero. Byte 0 is the kind ('O' or 'C' in these tests) and byte 1
  // is 'M', as in requests. Tests use this to build frames whose declared length or content
  // disagrees with their payload.
  std::string f(kFrameHeaderSize, '\0');
  f[0] = kind;
  f[1] = 'M';
  put_u32(&f, kFramePayloadLenOffset, static_cast<uint32_t>(payload.size()));
  return f + payload;
}


// Checks an echo response packet for `rsp_len`.
void expect_echo(const std::string& packet, int32_t rsp_len) {
  // The answer length counts the whole packet, header included, so an echo of 26 is 26 bytes in
  // all.
  ASSERT_EQ(packet.size(), static_cast<size_t>(rsp_len));
  EXPECT_EQ(get_cmd(packet), 0);
  EXPECT_EQ(get_u32(packet, kPacketHeaderSize), static_cast<uint32_t>(rsp_len));
  // Everything past the echoed length field must be the 'a' filler, so a truncated or padded body
  // fails here.
  EXPECT_EQ(packet.find_first_not_of('a', kPacketHeaderSize + 4), std::string::npos);
}

// One echo exchange on `c`.
void echo_once(client_t* c, int32_t rsp_len) {
  // A 40-byte framed request. An ASSERT failure here returns only from this helper, not from the
  // calling test.
  ASSERT_TRUE(c->send(frame(echo_packet(40, rsp_len))));
  std::string rsp;
  ASSERT_TRUE(c->recv_packet(&rsp));
  expect_echo(rsp, rsp_len);
}

class KovaServer : public ::testing::Test {
 protected:
  // Arguments go to the server process unchanged. Every test expects it to listen on the loopback
  // address.
  void start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(m_server.start(args)) << m_server.error();
    ASSERT_EQ(m_server.host(), "127.0.0.1");
  }
  int port() const { return m_server.port(); }

  // One server process per test. The signal test calls start once per signal on this same member.
  server_process_t m_server;
};

TEST_F(KovaServer, EchoAnswersTheRequestedLengthOverFramedAndBarePackets) {
  start();
  // The cases cover requests larger than their answer (70000 bytes for 27) and answers far larger
  // than their request (30 bytes for 1 MiB), each both framed and bare.
  struct echo_case_t {
    bool framed;
    size_t total;
    int32_t rsp_len;
  } cases[] = {
      {true, 26, 26},      {false, 26, 26},      {true, 100, 1000}, {false, 100, 1000},
      {true, 30, 1 << 20}, {false, 30, 1 << 20}, {true, 70000, 27}, {false, 70000, 27},
  };
  // All eight exchanges share this one connection, so each answer must be read completely before
  // the next request is sent.
  client_t c(port());
  ASSERT_TRUE(c.connected());
  for (const echo_case_t& e : cases) {
    SCOPED_TRACE(testing::Message()
                 << "framed=" << e.framed << " total=" << e.total << " rsp_len=" << e.rsp_len);
    std::string packet = echo_packet(e.total, e.rsp_len);
    ASSERT_TRUE(c.send(e.framed ? frame(packet) : seal_bare(packet)));
    std::string raw, rsp;
    // The frame is read as sent, so its first two bytes can be checked before unframing.
    ASSERT_TRUE(c.recv_raw(&raw));
    // Answers are always framed and scrambled.
    EXPECT_TRUE(raw[0] == 'C' || raw[0] == 'O');
    // Byte 1 of every answer is 'E', while requests built here carry 'M'.
    EXPECT_EQ(raw[1], 'E');
    ASSERT_TRUE(melo_uncompress(reinterpret_cast<uint8_t*>(&raw[0]), raw.size(), &rsp));
    expect_echo(rsp, e.rsp_len);
  }
}

TEST_F(KovaServer, EchoOverUdpAnswersWithAClearFrame) {
  start();
  // The second argument makes this a UDP socket, so each send is one datagram.
  client_t u(port(), true);
  ASSERT_TRUE(u.connected());
  // An answer whose frame passes 1500 bytes is not sent (the client reads no
  // more): the next datagram answers the request after it. 100000 "a" bytes
  // compress to some 5 KB.
  ASSERT_TRUE(u.send(seal_bare(echo_packet(30, 100000))));
  // Both a bare and a framed request go over the same socket, and each must get a 1000-byte echo.
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed);
    std::string packet = echo_packet(60, 1000);
    ASSERT_TRUE(u.send(framed ? frame(packet) : seal_bare(packet)));
    std::string raw, rsp;
    ASSERT_TRUE(u.recv_datagram(&raw));
    ASSERT_GE(raw.size(), kFrameHeaderSize);
    EXPECT_EQ(raw[1], 'M');
    // The frame's declared full length must equal the datagram size, so each datagram carries
    // exactly one whole frame.
    EXPECT_EQ(frame_full_len(reinterpret_cast<const uint8_t*>(raw.data())), raw.size());
    ASSERT_TRUE(melo_uncompress(reinterpret_cast<uint8_t*>(&raw[0]), raw.size(), &rsp));
    expect_echo(rsp, 1000);
  }
}

TEST_F(KovaServer, MalformedSqlBodyAndRealtimeCommandAnswerTheirStatus) {
  start();
  client_t c(port());
  std::string rsp;
  // Command 5 is answered with command 6, as the check below expects.
  ASSERT_TRUE(c.send(frame(make_packet(5, 60))));  // a body of "a" bytes is no query
  ASSERT_TRUE(c.recv_packet(&rsp));
  // Status 22, the current database "main" (length byte 5 and its NUL), no
  // columns, and the reason in the block area.
  const std::string why = "malformed request";
  // The answer size is 44 fixed bytes plus the reason text.
  ASSERT_EQ(rsp.size(), 44u + why.size());
  EXPECT_EQ(get_cmd(rsp), 6);
  EXPECT_EQ(rsp[kPacketHeaderSize + 0], KOVA_EINVAL);
  EXPECT_EQ(rsp[kPacketHeaderSize + 1], 5);
  // The four bytes at kSqlRspBlockBytes into the body give the reason's length.
  EXPECT_EQ(get_u32(rsp, kPacketHeaderSize + kSqlRspBlockBytes), why.size());
  // The database name and its NUL start 17 bytes into the body, and the reason follows them
  // directly.
  EXPECT_EQ(rsp.substr(kPacketHeaderSize + 17), std::string("main", 5) + why);

  // Command 9 is answered with command 10: a 27-byte packet whose status byte is followed by a
  // zero four-byte field.
  ASSERT_TRUE(c.send(frame(make_packet(9, 40))));  // nor a point request
  ASSERT_TRUE(c.recv_packet(&rsp));
  ASSERT_EQ(rsp.size(), 27u);
  EXPECT_EQ(get_cmd(rsp), 10);
  EXPECT_EQ(rsp[kPacketHeaderSize + 0], KOVA_EINVAL);
  EXPECT_EQ(get_u32(rsp, kPacketHeaderSize + 1), 0u);
}

TEST_F(KovaServer, WrongCmdFaultAnswersTheNextCommandNumber) {
  // With the fault on, each answer carries the command one above the correct one: 1 for echo
  // instead of 0, and 7 for command 5 instead of 6. The size is unchanged.
  start({"--fault-wrong-cmd"});
  client_t c(port());
  std::string rsp;
  ASSERT_TRUE(c.send(frame(echo_packet(30, 50))));
  ASSERT_TRUE(c.recv_packet(&rsp));
  EXPECT_EQ(get_cmd(rsp), 1);
  EXPECT_EQ(rsp.size(), 50u);
  ASSERT_TRUE(c.send(frame(make_packet(5, 40))));
  ASSERT_TRUE(c.recv_packet(&rsp));
  EXPECT_EQ(get_cmd(rsp), 7);
}

TEST_F(KovaServer, FaultCmdLimitsTheFaultsToOneCommand) {
  // Limiting the fault to command 5 leaves the echo answer correct, as echo_once checks, while
  // command 5 still gets 7.
  start({"--fault-cmd", "5", "--fault-wrong-cmd"});
  client_t c(port());
  echo_once(&c, 64);
  std::string rsp;
  ASSERT_TRUE(c.send(frame(make_packet(5, 40))));
  ASSERT_TRUE(c.recv_packet(&rsp));
  EXPECT_EQ(get_cmd(rsp), 7);
}

TEST_F(KovaServer, CloseAfterFaultClosesEachConnectionAfterNAnswers) {
  start({"--fault-close-after", "2"});
  // Two connections in turn show that the count is kept per connection. Each one gets exactly two
  // answers, then is closed with no more bytes.
  for (int conn = 0; conn < 2; ++conn) {
    client_t c(port());
    echo_once(&c, 26);
    echo_once(&c, 26);
    std::string rest;
    EXPECT_TRUE(c.recv_until_closed(&rest));
    EXPECT_TRUE(rest.empty());
  }
}

TEST_F(KovaServer, DelayFaultHoldsEachAnswerBack) {
  start({"--fault-delay-ms", "300"});
  client_t c(port());
  const auto t0 = std::chrono::steady_clock::now();
  echo_once(&c, 26);
  // The time covers the whole exchange, so it can only be longer than the 300 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST_F(KovaServer, GarbageFaultSendsBytesThatAreNeitherFrameNorPacket) {
  start({"--fault-garbage"});
  client_t c(port());
  ASSERT_TRUE(c.send(frame(echo_packet(30, 26))));
  std::string got;
  // Exactly 64 bytes are read. The first two must fail the frame magic check, so a client cannot
  // mistake them for a frame.
  ASSERT_TRUE(c.recv_exact(64, &got));
  EXPECT_EQ(got.substr(0, 8), "GARBAGE!");
  EXPECT_FALSE(frame_magic_ok(static_cast<uint8_t>(got[0]), static_cast<uint8_t>(got[1])));
}

TEST_F(KovaServer, BadCrcFaultAnswersAFrameWhosePacketFailsItsCrc) {
  start({"--fault-bad-crc"});
  client_t c(port());
  ASSERT_TRUE(c.send(frame(echo_packet(30, 100))));
  std::string raw, rsp;
  ASSERT_TRUE(c.recv_raw(&raw));
  EXPECT_EQ(raw[1], 'E');
  // Captures the library's log lines, so the failure can be tied to the CRC check and not to
  // framing.
  log_capture_t logs;
  EXPECT_FALSE(melo_uncompress(reinterpret_cast<uint8_t*>(&raw[0]), raw.size(), &rsp));
  EXPECT_TRUE(logs.contains("invalid crc32"));
}

TEST_F(KovaServer, CutShortFaultSendsHalfAFrameThenCloses) {
  start({"--fault-cut-short"});
  client_t c(port());
  ASSERT_TRUE(c.send(frame(echo_packet(30, 1000))));
  std::string got;
  ASSERT_TRUE(c.recv_until_closed(&got));
  ASSERT_GE(got.size(), kFrameHeaderSize);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(got.data());
  ASSERT_TRUE(frame_magic_ok(h[0], h[1]));
  // The header is intact, but fewer bytes than it declares arrive before the close.
  EXPECT_LT(got.size(), frame_full_len(h));
}

TEST_F(KovaServer, EmptyBodyFaultAnswersAHeaderOnly) {
  start({"--fault-empty-body"});
  client_t c(port());
  std::string rsp;
  ASSERT_TRUE(c.send(frame(echo_packet(30, 1000))));
  ASSERT_TRUE(c.recv_packet(&rsp));
  // Only the header comes back, and it still carries the echo command 0.
  EXPECT_EQ(rsp.size(), kPacketHeaderSize);
  EXPECT_EQ(get_cmd(rsp), 0);
}

// A Snappy payload whose header claims `ulen` bytes.
std::string snappy_claim(uint32_t ulen) {
  // The buffer fits the longest 32-bit varint, and coding_put_varint32 returns the end of what it
  // wrote. Eight NUL bytes follow the length claim.
  uint8_t claim[kCodingMaxVarint32Bytes];
  const uint8_t* end = coding_put_varint32(claim, ulen);
  return std::string(reinterpret_cast<const char*>(claim), end - claim) + std::string(8, '\0');
}

TEST_F(KovaServer, BadRequestsCloseOnlyTheirOwnConnection) {
  start();
  std::string bad_crc = seal_bare(echo_packet(30, 26));
  // Flipping one bit of the stored CRC leaves everything else valid.
  bad_crc[kPacketCrcOffset] ^= 1;
  std::string huge_body = make_packet(0, 30);
  put_u32(&huge_body, kPacketBodyLenOffset, 0xFFFFFFFFu);
  std::string short_packet = make_packet(0, 30);
  put_u32(&short_packet, kPacketBodyLenOffset, 100);  // the frame holds only 8 body bytes
  // An echo (no status to answer with) whose frame claims far more than it holds.
  std::string huge_frame = raw_frame('O', seal_bare(echo_packet(60, 26)));
  put_u32(&huge_frame, kFramePayloadLenOffset, 0x7FFFFFFFu);
  struct bad_case_t {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bad magic", std::string("XYZ") + std::string(40, 'q')},
      {"empty frame", raw_frame('O', "")},
      {"frame length above the cap", huge_frame},
      {"bare body length above the cap", huge_body},
      {"bare packet with a bad crc", bad_crc},
      {"frame with a bad crc", raw_frame('O', bad_crc)},
      {"packet longer than its frame", raw_frame('O', short_packet)},
      {"snappy payload that does not decode", raw_frame('C', std::string(30, '\xff'))},
      {"snappy length claim above the cap", raw_frame('C', snappy_claim(100u << 20))},
      {"unknown command", frame(make_packet(77, 22))},
      {"echo without a length", frame(make_packet(0, 24))},
      {"echo length below 26", frame(echo_packet(30, 25))},
      {"negative echo length", frame(echo_packet(30, -5))},
      {"echo length above the cap", frame(echo_packet(30, (64 << 20) + 1))},
  };
  // The good connection is opened first and used after each bad case. This proves that neither the
  // server nor other connections were affected.
  client_t good(port());
  echo_once(&good, 26);
  for (const bad_case_t& b : cases) {
    SCOPED_TRACE(b.name);
    // Every bad case expects the connection to be closed with no bytes sent back.
    client_t bad(port());
    ASSERT_TRUE(bad.connected());
    ASSERT_TRUE(bad.send(b.bytes));
    std::string answer;
    EXPECT_TRUE(bad.recv_until_closed(&answer));
    EXPECT_TRUE(answer.empty());
    echo_once(&good, 1000);
  }
}

TEST_F(KovaServer, ConnectionWaitingForTheRestOfARequestStallsNobodyElse) {
  start();
  client_t stalled(port());
  // The first 10 bytes of a frame leave this connection waiting for the rest. The other connection
  // must still get a 4096-byte echo meanwhile.
  std::string head = frame(echo_packet(30, 26)).substr(0, 10);
  ASSERT_TRUE(stalled.send(head));
  client_t other(port());
  echo_once(&other, 4096);
}

TEST_F(KovaServer, ParallelConnectionsEachGetTheirOwnAnswers) {
  start();
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  // Four threads run 50 exchanges each on their own connections. Each thread writes only its own
  // element of ok.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &ok] {
      client_t c(port());
      for (int i = 0; i < 50; ++i) {
        // The lengths are distinct per thread and exchange: thread 2, exchange 3 wants 26 + 2000 +
        // 3 = 2029. A swapped answer therefore fails the size check.
        const int32_t want = 26 + t * 1000 + i;
        std::string rsp;
        // A thread stops at its first failure, so any mismatch leaves its count below 50.
        if (!c.send(frame(echo_packet(30 + i, want))) || !c.recv_packet(&rsp)) return;
        if (rsp.size() != static_cast<size_t>(want) ||
            get_u32(rsp, kPacketHeaderSize) != static_cast<uint32_t>(want)) {
          return;
        }
        ++ok[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 50));
}

TEST_F(KovaServer, StopsCleanlyOnSigtermAndSigintWithConnectionsOpen) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The delay keeps an answer pending while the signal arrives.
    start({"--fault-delay-ms", "3600000"});
    client_t idle(port());
    client_t waiting(port());
    ASSERT_TRUE(waiting.send(frame(echo_packet(30, 26))));
    ASSERT_TRUE(m_server.signal(sig));
    // Returns -1 when the process has not exited within the wait, as the message below reads it.
    const int status = m_server.wait_exit(kIoTimeoutMs);
    ASSERT_NE(status, -1) << "kova-server did not stop";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string rest;
    EXPECT_TRUE(waiting.recv_until_closed(&rest));
    // The pending answer is dropped: the waiting connection only sees the close.
    EXPECT_TRUE(rest.empty());
  }
}

TEST_F(KovaServer, RestartKeepsThePort) {
  start();
  const int first = port();
  client_t before(port());
  echo_once(&before, 26);
  // After restart the port must match. The connection opened before is closed, and a new one is
  // served.
  ASSERT_TRUE(m_server.restart()) << m_server.error();
  EXPECT_EQ(port(), first);
  std::string rest;
  EXPECT_TRUE(before.recv_until_closed(&rest));
  client_t after(port());
  echo_once(&after, 26);
}

TEST_F(KovaServer, LogsIntoTheGivenDirectory) {
  temp_dir_t dir;
  start({"--log-dir", dir.path()});
  client_t bad(port());
  ASSERT_TRUE(bad.send(frame(make_packet(77, 22))));
  std::string rest;
  EXPECT_TRUE(bad.recv_until_closed(&rest));
  EXPECT_EQ(WEXITSTATUS(m_server.stop()), 0);
  glob_t found{};
  // The log file lies two directory levels below the given directory, and exactly one must match.
  ASSERT_EQ(glob((dir.path() + "/*/*/kova-server_*.txt").c_str(), 0, nullptr, &found), 0);
  ASSERT_EQ(found.gl_pathc, 1u);
  const std::string log = read_file(found.gl_pathv[0]);
  globfree(&found);
  EXPECT_NE(log.find("server started"), std::string::npos);
  // The unknown command is logged with its command number and length.
  EXPECT_NE(log.find("[cmd=77][len=22]unknown command"), std::string::npos);
  EXPECT_NE(log.find("server stopped"), std::string::npos);
}

TEST_F(KovaServer, RefusesBadOptionsAndATakenPort) {
  start();
  // Each option set must make the process exit before it listens. The last one reuses the running
  // server's address, so the port is already taken.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "127.0.0.1"},
      {"--fault-close-after", "0"},
      {"--fault-delay-ms", "x"},
      {"--idle-timeout-ms", "-1"},
      {"--request-timeout-ms", "2147483648"},
      {"--max-request-bytes", "25"},
      {"--max-request-bytes", "67108865"},
      {"--max-connections", "0"},
      {"--max-connections"},
      {"--listen", m_server.address()},
  };
  for (const auto& args : bad) {
    // For single-word cases args[0] and args.back() are the same word, so it shows twice.
    SCOPED_TRACE(args[0] + " " + args.back());
    server_process_t other;
    EXPECT_FALSE(other.start(args));
    EXPECT_NE(other.error().find("exited before listening"), std::string::npos) << other.error();
  }
}

// ---- Limits that keep the server open to well-behaved clients ----

using ms_t = std::chrono::milliseconds;

ms_t since(std::chrono::steady_clock::time_point t0) {
  // Elapsed time, truncated to whole milliseconds.
  return std::chrono::duration_cast<ms_t>(std::chrono::steady_clock::now() - t0);
}

// Resident memory of a process in KiB, from /proc; -1 when unreadable.
long rss_kib(pid_t pid) {
  // The number after the six characters of "VmRSS:" is read by strtol, which skips the leading
  // spaces. The value is in kB as /proc reports it.
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// Everything the server sends until it closes, unframed into one packet.
std::string answer_before_close(client_t* c) {
  std::string raw, packet;
  EXPECT_TRUE(c->recv_until_closed(&raw));
  // An empty result means the server closed without answering. Otherwise all received bytes are
  // unframed as one frame.
  if (raw.empty()) return raw;
  EXPECT_TRUE(melo_uncompress(reinterpret_cast<uint8_t*>(&raw[0]), raw.size(), &packet));
  return packet;
}

TEST_F(KovaServer, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  start({"--idle-timeout-ms", "200"});
  // Both a fresh connection and one that has been answered must be closed once idle.
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "after an answer" : "without a request");
    client_t c(port());
    if (asked) echo_once(&c, 26);
    const auto t0 = std::chrono::steady_clock::now();
    std::string rest;
    ASSERT_TRUE(c.recv_until_closed(&rest));
    EXPECT_TRUE(rest.empty());
    // 150 rather than 200 leaves slack for timer granularity.
    EXPECT_GE(since(t0), ms_t(150));
  }
}

TEST_F(KovaServer, RequestNotWholeWithinTheRequestTimeoutIsClosed) {
  start({"--request-timeout-ms", "300"});
  const std::string whole = frame(echo_packet(4000, 26));
  const std::string bare = seal_bare(echo_packet(4000, 26));
  // Half of each 4000-byte request is sent, framed and bare alike. Each connection must be closed
  // with nothing sent, after roughly the 300 ms limit.
  for (const std::string* bytes : {&whole, &bare}) {
    client_t slow(port());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(slow.send(bytes->substr(0, bytes->size() / 2)));
    std::string rest;
    ASSERT_TRUE(slow.recv_until_closed(&rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_GE(since(t0), ms_t(250));
  }
  // After the slow clients a new connection is still served.
  client_t other(port());
  echo_once(&other, 26);
}

// The request is not sent beyond its first bytes: the answer comes without
// the server waiting for (or allocating) the body it declares.
TEST_F(KovaServer, OversizedRequestsAnswer115AndCloseWithoutReadingTheBody) {
  // Cases are chosen to exceed 1000 bytes: 5000 bytes compressed, about 4 GiB declared in a bare
  // header, 1001 bytes in a plain frame, and a 2 MiB Snappy claim.
  start({"--max-request-bytes", "1000"});
  std::string huge_bare_sql = make_packet(5, 64);
  put_u32(&huge_bare_sql, kPacketBodyLenOffset, 0xFFFFFFF0u);
  const std::string compressed_sql = frame(make_packet(5, 5000));
  // The filler compresses, so this frame is of the Snappy kind. Only its first 40 bytes are sent.
  ASSERT_EQ(compressed_sql[0], 'C');
  const std::string plain_points = raw_frame('O', seal_bare(make_packet(9, 1001)));
  // A Snappy stream claiming 2 MiB whose command bytes come from a copy: a
  // literal "VK" 05 00 05 00 05 00, then 4 bytes copied from 2 back.
  std::string copied_cmd = snappy_claim(2u << 20);
  // Drops the eight NUL bytes that snappy_claim appends, keeping only the length claim.
  copied_cmd.resize(copied_cmd.size() - 8);  // the claim alone
  copied_cmd += std::string("\x1cVK\x05\x00\x05\x00\x05\x00\x01\x02", 11);
  struct big_case_t {
    const char* name;
    std::string head;  // what is sent of the request
    int rsp_cmd;       // -1: closed unanswered
  } cases[] = {
      {"snappy frame of command 5", compressed_sql.substr(0, 40), 6},
      {"bare command 5 declaring 4 GiB", huge_bare_sql.substr(0, kPacketHeaderSize), 6},
      {"plain frame of command 9", plain_points.substr(0, 60), 10},
      {"snappy frame with the command in a copy", raw_frame('C', copied_cmd), 6},
      {"echo, which has no status", frame(echo_packet(2000, 26)).substr(0, 40), -1},
  };
  client_t good(port());
  for (const big_case_t& b : cases) {
    SCOPED_TRACE(b.name);
    client_t big(port());
    ASSERT_TRUE(big.send(b.head));
    const std::string rsp = answer_before_close(&big);
    // A refused request is answered with the command one above its own, and its status byte is
    // KOVA_EMSGSIZE.
    if (b.rsp_cmd < 0) {
      EXPECT_TRUE(rsp.empty());
    } else {
      ASSERT_GT(rsp.size(), kPacketHeaderSize);
      EXPECT_EQ(get_cmd(rsp), b.rsp_cmd);
      EXPECT_EQ(static_cast<uint8_t>(rsp[kPacketHeaderSize]), KOVA_EMSGSIZE);
    }
    // Each refusal closes only its own connection, as the good connection shows.
    echo_once(&good, 1000);
  }
}

TEST_F(KovaServer, UnfinishedRequestsTakeMemoryOnlyForTheBytesThatCame) {
  start();
  client_t probe(port());
  // One exchange comes before the baseline, so the memory of serving a request is already counted.
  echo_once(&probe, 26);
  const long before = rss_kib(m_server.pid());
  ASSERT_GT(before, 0);
  // Twenty requests that declare 60 MiB each and send 100 KiB of it.
  std::string declared = raw_frame('O', seal_bare(make_packet(5, 100 << 10)));
  // Twenty connections each declare 60 MiB, 1200 MiB in all, but send about 100 KiB each. Growth
  // must stay under 32 MiB (32 * 1024 KiB).
  put_u32(&declared, kFramePayloadLenOffset, 60u << 20);
  std::vector<std::unique_ptr<client_t>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back(new client_t(port()));
    ASSERT_TRUE(clients.back()->send(declared));
  }
  // This answer shows the server kept serving while the twenty requests were pending.
  echo_once(&probe, 26);
  std::this_thread::sleep_for(ms_t(200));  // the time to read what was sent
  EXPECT_LT(rss_kib(m_server.pid()) - before, 32 * 1024);
}

TEST_F(KovaServer, AtTheConnectionLimitTheConnectionIdleLongestMakesRoom) {
  start({"--max-connections", "2"});
  client_t first(port());
  echo_once(&first, 26);
  client_t second(port());
  echo_once(&second, 26);
  // Only a connection idle for a second is taken for a lost client.
  std::this_thread::sleep_for(ms_t(1100));
  echo_once(&second, 26);
  client_t third(port());
  echo_once(&third, 26);
  std::string rest;
  // first is the one closed to make room, while second keeps working.
  EXPECT_TRUE(first.recv_until_closed(&rest));
  EXPECT_TRUE(rest.empty());
  echo_once(&second, 26);
}

TEST_F(KovaServer, AtTheConnectionLimitANewConnectionIsClosedWhenNoneIsIdle) {
  start({"--max-connections", "1"});
  client_t busy(port());
  const std::string request = frame(echo_packet(30, 26));
  // busy holds a partial request, so it is not idle, and there is no connection that can be closed
  // to make room.
  ASSERT_TRUE(busy.send(request.substr(0, 10)));
  client_t refused(port());
  std::string rest;
  EXPECT_TRUE(refused.recv_until_closed(&rest));
  EXPECT_TRUE(rest.empty());
  // The rest of the request completes it: the first 10 bytes were kept across the refused
  // connection.
  ASSERT_TRUE(busy.send(request.substr(10)));
  std::string rsp;
  ASSERT_TRUE(busy.recv_packet(&rsp));
  expect_echo(rsp, 26);
}

// The same limits as a client handle of the library meets them.
class KovaServerClient : public session_fixture_t {
 protected:
  int32_t query(const std::string& sql) {
    // Returns 0 on success or a KOVA status code such as KOVA_EMSGSIZE. The last argument names a
    // database, as the demo test shows with "main".
    return m_h->query(m_h, sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, nullptr);
  }
};

TEST_F(KovaServerClient, ReconnectsByItselfAfterTheServerClosedAnIdleConnection) {
  start_server({"--idle-timeout-ms", "200"});
  ASSERT_EQ(query("select 1"), 0);
  // 400 ms is twice the idle limit, so the server has closed the handle's connection before the
  // next query.
  std::this_thread::sleep_for(ms_t(400));
  EXPECT_EQ(query("select 2"), 0);
  EXPECT_EQ(query("select 3"), 0);
}

TEST_F(KovaServerClient, OversizedQueryFails115AndTheNextOneSucceeds) {
  start_server({"--max-request-bytes", "100000"});
  // Digits that Snappy cannot shrink much: the request goes out in many
  // pieces while the server has already refused it.
  std::string sql = "select 1 -- ";
  uint32_t x = 12345;
  // A linear congruential step yields 2 << 20 = 2097152 pseudo-random digits after the SQL comment
  // marker. This puts the request far above the 100000-byte limit even after compression.
  for (int i = 0; i < (2 << 20); ++i) {
    x = x * 1103515245u + 12345u;
    sql += static_cast<char>('0' + (x >> 16) % 10);
  }
  EXPECT_EQ(query(sql), KOVA_EMSGSIZE);
  // The error text names the server's limit.
  EXPECT_TRUE(std::string(kova_v3_error_text(m_h)).find("; at most 100000 are accepted") !=
              std::string::npos)
      << kova_v3_error_text(m_h);
  // The same handle works again after the refusal.
  EXPECT_EQ(query("select 1"), 0);
}

TEST_F(KovaServerClient, DemoWithoutDbMakesTheDemoDatabaseTheCurrentOne) {
  start_server({"--demo"});
  // With --demo the readings table is found without naming a database.
  EXPECT_EQ(query("select count(*) from readings"), 0);
  // The in-memory "main" database stays reachable by name.
  EXPECT_EQ(m_h->query(m_h, "select 1", 8, nullptr, "main"), 0);
}

}  // namespace
