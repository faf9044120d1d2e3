/*
 * Exercises the client's call_test and self-test slots, first against scripted loopback peers that
 * record what the client sends and reply with chosen bytes, then end to end against a kova-server
 * run through server_process_t with fault options. The CliTest fixture gives each test a handle
 * m_h with no session until connect_to points it at an address. Tests read the calling thread's
 * connection slot through conn_get_buf(nullptr) to check socket state and buffer sizes after a
 * call. log_capture_t collects log lines so each case can assert both the result code and the
 * logged reason.
 */
#include "client/kova_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/kova_cli_net_conn.h"
#include "client/kova_cli_protocol.h"
#include "client/kova_global.h"
#include "client/kova_thread_data.h"
#include "kova/kova.h"
#include "loopback_peer.h"
#include "server_process.h"
#include "session_fixture.h"
#include "test_util.h"

namespace {

// Reads the 32-bit field at byte offset `at` of a captured packet with coding_load_u32; the caller
// must keep at + 4 within s.
uint32_t u32_at(const std::string& s, size_t at) {
  return coding_load_u32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// A client handle in a scratch current directory, no session until the test
// connects (to a scripted peer or, below, to kova-server).
class CliTest : public session_fixture_t {
 protected:
  // Passes m_h as its own self argument, as every handle slot expects; total is the whole request
  // size and rsp_len the response size asked of the peer.
  int32_t call_test(int32_t total, int32_t rsp_len) { return m_h->call_test(m_h, total, rsp_len); }
};

// ---- against scripted peers -----------------------------------------------

TEST_F(CliTest, CallTestSendsASealedEchoRequestWithTheLengthRaisedTo26) {
  // got is written on the peer thread and read only after call_test has returned. The peer's final
  // read keeps the connection open until the client is done with it.
  std::string got;
  peer::listener_t l([&](int fd, int) {
    got = peer::read_packet(fd);
    peer::write_all(fd, peer::echo_answer(got));
    peer::read_packet(fd);
  });
  connect_to(l.addr());
  // Worked case: a total of 40 gives a 22-byte header and an 18-byte body. The requested length 10
  // is raised to the 26-byte minimum in the field at offset 22, and the remaining 40 - 26 = 14
  // bytes are 'a' fill. A nonzero CRC shows the packet was sealed.
  EXPECT_EQ(call_test(40, 10), 0);
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.substr(0, 2), "VK");
  EXPECT_EQ(got[kPacketCmdOffset], 0);
  EXPECT_EQ(u32_at(got, kPacketBodyLenOffset), 18u);
  EXPECT_EQ(u32_at(got, 22), 26u);
  EXPECT_EQ(got.substr(26), std::string(14, 'a'));
  EXPECT_NE(u32_at(got, kPacketCrcOffset), 0u);
}

TEST_F(CliTest, CallTestRefusesARequestThatCannotHoldTheLength) {
  log_capture_t capture;
  // 26 is the smallest total that holds the header plus the 4-byte length field, so 25 and a
  // negative total fail validation with KOVA_EINVAL rather than a network code.
  EXPECT_EQ(call_test(25, 26), KOVA_EINVAL);
  EXPECT_EQ(call_test(-1, 26), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("[total=25]invalid request length"));
}

TEST_F(CliTest, CallTestChecksTheResponseAndClosesOnAMismatch) {
  struct bad_answer_t {
    std::string answer;
    const char* log;
  };
  // An 8-byte body whose first 32-bit field is 27, one more than the 26 the client asks for, so
  // the reply is judged on the echoed length.
  std::string mismatch(8, 'x');
  coding_store_u32(reinterpret_cast<uint8_t*>(&mismatch[0]), 27);
  // Three replies that must each fail with KOVA_EFAULT: a framed packet with an empty body, an
  // unframed packet, and a framed packet echoing the wrong length.
  const bad_answer_t cases[] = {
      {peer::make_frame(peer::make_packet(0, "")), "invalid rsp size"},
      {peer::make_packet(0, "abc"), "invalid rsp size"},
      {peer::make_frame(peer::make_packet(0, mismatch)), "rsp_bytes not match"},
  };
  for (const bad_answer_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // A fresh listener per case answers every request with the same bad reply until read_packet
    // returns empty, which is how the loop sees the client close.
    peer::listener_t l([&](int fd, int) {
      for (std::string req; !(req = peer::read_packet(fd)).empty();) {
        peer::write_all(fd, c.answer);
      }
    });
    connect_to(l.addr());
    log_capture_t capture;
    EXPECT_EQ(call_test(26, 26), KOVA_EFAULT);
    EXPECT_TRUE(capture.contains(c.log)) << c.log;
    // A rejected reply closes the connection, so the second call has to reconnect; that is why the
    // listener counts two accepted connections.
    EXPECT_FALSE(conn_get_buf(nullptr)->conn.is_connected());
    EXPECT_EQ(call_test(26, 26), KOVA_EFAULT);
    EXPECT_EQ(l.accepted(), 2);
  }
}

TEST_F(CliTest, CallTestWithoutAServerFailsTheExchange) {
  log_capture_t capture;
  // No connect_to has run, so the exchange fails at the network layer with KOVA_ENETRESET.
  EXPECT_EQ(call_test(26, 26), KOVA_ENETRESET);
  EXPECT_TRUE(capture.contains("call_admin_rsp failed"));
}

// kova_run_self_tests passes its two trailing arguments to each test. pass_test succeeds only when
// they arrive as 7 and 8, and fail_test returns 3. not_run_test counts its calls to prove that no
// test after a failure runs.
int32_t pass_test(int32_t a, int64_t b) { return a == 7 && b == 8 ? 0 : 1; }
int32_t fail_test(int32_t, int64_t) { return 3; }
std::atomic<int> g_not_run_calls{0};
int32_t not_run_test(int32_t, int64_t) {
  ++g_not_run_calls;
  return 0;
}

TEST(SelfTestDispatch, PrintsEachTestAndStopsAtTheFirstFailure) {
  const kova_self_test_t tests[] = {
      {"first", pass_test}, {"second", fail_test}, {"third", not_run_test}};
  log_capture_t capture;
  testing::internal::CaptureStdout();
  // The run stops at the second test and returns its result 3. The failure line goes to the log,
  // not stdout, so stdout ends at the second test's "testing..." line.
  EXPECT_EQ(kova_run_self_tests(tests, 3, 7, 8), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "first testing...\nfirst PASSED\nsecond testing...\n");
  EXPECT_TRUE(capture.contains("[r=3]second FAILEd"));
  EXPECT_EQ(g_not_run_calls.load(), 0);

  testing::internal::CaptureStdout();
  // A count of 1 runs only the first entry, and a full pass returns 0.
  EXPECT_EQ(kova_run_self_tests(tests, 1, 7, 8), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first testing...\nfirst PASSED\n");
}

// The fixture has made no connection here, yet the handle's test slot returns 0.
TEST_F(CliTest, TestSlotRunsTheSelfTestsWithoutTheNetwork) { EXPECT_EQ(m_h->test(m_h, 0, 0), 0); }

// ---- end to end against kova-server ----------------------------------------

class ServerCliTest : public CliTest {
 protected:
  void start(const std::vector<std::string>& args = {}) { start_server(args); }
};

TEST_F(ServerCliTest, CallTestRoundTripsSmallAndLargeMessages) {
  start();
  EXPECT_EQ(call_test(26, 26), 0);
  // A 1 MiB response leaves rsp_buf at exactly that size, and a 1 MiB request with a small answer
  // also succeeds. The 20 MiB round trip then checks that the request, send, response and global
  // cmr_buf scratch buffers shrink back to kScratchKeepBytes.
  EXPECT_EQ(call_test(100, 1 << 20), 0);
  EXPECT_EQ(conn_get_buf(nullptr)->rsp_buf.size(), 1u << 20);
  EXPECT_EQ(call_test(1 << 20, 30), 0);
  EXPECT_EQ(m_h->is_logined(), 1);
  // Buffers that one large call grew are released after it.
  EXPECT_EQ(call_test(20 << 20, 20 << 20), 0);
  conn_slot_t* slot = conn_get_buf(nullptr);
  EXPECT_LE(slot->req_buf.capacity(), kScratchKeepBytes);
  EXPECT_LE(slot->send_buf.capacity(), kScratchKeepBytes);
  EXPECT_LE(slot->rsp_buf.capacity(), kScratchKeepBytes);
  EXPECT_LE(kova_global_t::get_global_data()->cmr_buf.capacity(), kScratchKeepBytes);
  EXPECT_STREQ(m_h->user_name(m_h), "tester");
  EXPECT_EQ(std::string(m_h->server_addr_str(m_h)), m_server.address());
}

TEST_F(ServerCliTest, ServerRestartBetweenCallsIsBridged) {
  start();
  ASSERT_EQ(call_test(26, 26), 0);
  // Restarting the server drops the client's open connection. The next call must notice this
  // before sending, reconnect and log in again, so both later calls succeed with the login still
  // set.
  ASSERT_TRUE(m_server.restart()) << m_server.error();
  log_capture_t capture;
  EXPECT_EQ(call_test(26, 26), 0);
  EXPECT_EQ(call_test(26, 26), 0);
  EXPECT_EQ(m_h->is_logined(), 1);
  EXPECT_FALSE(capture.contains("s3cr3t"));
  // The old connection was found closed before the request went out, and
  // the request went over a new one.
  EXPECT_TRUE(capture.contains("connection out of step: reconnect"));
  EXPECT_FALSE(capture.contains("recv_rsp failed"));
}

// One server fault option with the result code, a log fragment and an optional dump file that its
// failing call must produce.
struct fault_case_t {
  const char* option;
  int32_t result;
  const char* log;
  const char* dump_file;  // a dump file the failure writes, or null
};

TEST_F(ServerCliTest, ServerFaultsFailTheCallAndLeaveTheirTraces) {
  const fault_case_t cases[] = {
      {"--fault-wrong-cmd", KOVA_ENETRESET,
       "[rsp->cmd=VK,1][req_cmd=0][need=0]invalid rsp package cmd", kCliRspFile},
      {"--fault-garbage", KOVA_ENETRESET, "invalid package _CLIENT_RECV_TCP_ERROR.TXT generated",
       kRecvTcpErrorFile},
      {"--fault-bad-crc", KOVA_ENETRESET, "melo_uncompress failed, cmr=", nullptr},
      {"--fault-cut-short", KOVA_ENETRESET, "not sent again", nullptr},
      {"--fault-empty-body", KOVA_EFAULT, "invalid rsp size", nullptr},
  };
  for (const fault_case_t& c : cases) {
    SCOPED_TRACE(c.option);
    // Disconnecting and stopping the previous server first makes the call under test open a new
    // connection to a server that has only this fault option.
    m_h->disconnect();
    m_server.stop();
    start({c.option});
    log_capture_t capture;
    // Most faults end as KOVA_ENETRESET. An empty answer body gives KOVA_EFAULT instead, the same
    // code call_test gives a too-small reply from a scripted peer.
    EXPECT_EQ(call_test(26, 26), c.result);
    EXPECT_TRUE(capture.contains(c.log)) << c.log;
    EXPECT_FALSE(capture.contains("s3cr3t"));
    if (c.dump_file) {
      EXPECT_FALSE(read_file(dump_file(c.dump_file)).empty());
    }
  }
  // The dump files persist after the loop. The wrong-command dump holds the whole 26-byte answer,
  // whose cmd byte is 1 where the request sent 0. The garbage dump holds the 22 bytes read as a
  // header.
  const std::string rsp = read_file(dump_file(kCliRspFile));
  ASSERT_EQ(rsp.size(), 26u);
  EXPECT_EQ(rsp[kPacketCmdOffset], 1);
  // The 22 bytes read before the garbage was recognised.
  const std::string garbage = read_file(dump_file(kRecvTcpErrorFile));
  EXPECT_EQ(garbage.size(), 22u);
  EXPECT_EQ(garbage.substr(0, 8), "GARBAGE!");
}

TEST_F(ServerCliTest, WrongCommandFailsTheExchangeWithEproto) {
  start({"--fault-wrong-cmd"});
  std::string body(4, '\0');
  coding_store_u32(reinterpret_cast<uint8_t*>(&body[0]), 26);
  const std::string req = peer::make_packet(0, body);
  // Through conn_call_rsp directly, the wrong-command fault returns KOVA_EPROTO, where call_test
  // reports KOVA_ENETRESET. The request is a cmd-0 packet whose 4-byte body asks for 26 response
  // bytes.
  EXPECT_EQ(conn_call_rsp(nullptr, 0, req.data(), req.size()), KOVA_EPROTO);
  EXPECT_EQ(m_h->is_logined(), 1);  // a wrong answer leaves the login set
}

TEST_F(ServerCliTest, SlowAnswerWritesOneSlowLine) {
  start({"--fault-delay-ms", "1100"});
  log_capture_t capture;
  EXPECT_EQ(call_test(26, 26), 0);
  int slow = 0;
  // Counting every tagged message makes a second slow line fail the test, not just a missing one.
  for (const std::string& m : capture.messages()) slow += m.find("[SLOW]") != std::string::npos;
  EXPECT_EQ(slow, 1);
}

TEST_F(ServerCliTest, ChangedServerAddressMovesTheNextCall) {
  start();
  server_process_t other;
  ASSERT_TRUE(other.start()) << other.error();
  ASSERT_EQ(call_test(26, 26), 0);
  // Moving the session to the second server and then stopping the first proves the next call used
  // the new address.
  connect_to(other.address());
  m_server.stop();  // a call that still went to the first server would fail
  EXPECT_EQ(call_test(26, 26), 0);
  EXPECT_EQ(std::string(m_h->server_addr_str(m_h)), other.address());
}

TEST_F(ServerCliTest, ThreadsCallInParallelOverTheirOwnConnections) {
  start();
  constexpr int kThreads = 2;
  constexpr int kCalls = 50;
  std::atomic<int> failures{0};
  int socks[kThreads] = {-1, -1};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread gets its own handle from kova_v3_tls and its own connection slot. Over the 50
      // calls, request totals run from 26 to 75 and response lengths from 26 to 4926.
      kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
      for (int i = 0; i < kCalls; ++i) {
        if (h->call_test(h, 26 + i, 26 + 100 * i) != 0) ++failures;
      }
      // The socket is read while the connection is still open, and the spin on ready keeps both
      // threads alive until both have read theirs. Two equal numbers therefore cannot come from
      // one descriptor being closed and reused.
      socks[t] = conn_get_buf(nullptr)->conn.sock();
      // Both threads hold their connections open until both have looked.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(socks[0], 0);
  EXPECT_GE(socks[1], 0);
  EXPECT_NE(socks[0], socks[1]);
}

}  // namespace
