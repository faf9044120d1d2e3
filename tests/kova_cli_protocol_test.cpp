#include "client/kova_cli_protocol.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/kova_cli_net_conn.h"
#include "client/kova_global.h"
#include "client/kova_thread_data.h"
#include "gux/gux_log.h"
#include "loopback_peer.h"
#include "test_util.h"

namespace {

// An echo request of `total` bytes asking for rsp_len, sealed bare.
std::string echo_request(uint32_t total, uint32_t rsp_len) {
  std::string body(total - 22, 'a');
  coding_store_u32(reinterpret_cast<uint8_t*>(&body[0]), rsp_len);
  return peer::make_packet(0, body);
}

// Runs each test in a scratch current directory that also holds its log (dump
// files land in the log's day folder), logged in to nothing until the test
// connects to its peer.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_old_cwd, sizeof m_old_cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    ASSERT_TRUE(log_open_scratch(m_dir.path()));
    kova_global_t::get().disconnect();
  }
  void TearDown() override {
    kova_global_t::get().disconnect();
    log_close();
    EXPECT_EQ(chdir(m_old_cwd), 0);
  }
  static void login(const peer::listener_t& l) {
    ASSERT_EQ(kova_global_t::get().connect(l.conn_text().c_str()), 0);
  }
  // One exchange of an echo request: its result, and the response (empty on
  // failure).
  static int32_t call(std::string* rsp, int cmd = 0, uint32_t rsp_len = 26) {
    std::string req = echo_request(40, rsp_len);
    req[kPacketCmdOffset] = static_cast<char>(cmd);
    conn_slot_t* slot = nullptr;
    const int32_t rc = conn_call_rsp(nullptr, cmd, req.data(), req.size(), &slot);
    rsp->clear();
    if (rc == 0) *rsp = slot->rsp_buf;
    return rc;
  }

  temp_dir_t m_dir;
  char m_old_cwd[4096];
};

TEST_F(ProtocolTest, ShortRequestFailsBeforeAnythingIsSent) {
  peer::listener_t l(peer::echo_forever);
  login(l);
  log_capture_t capture;
  const std::string req(21, 'V');
  EXPECT_EQ(conn_call_rsp(nullptr, 0, req.data(), req.size()), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("[req_cmd=0][bytes=21]invalid package length"));
  EXPECT_EQ(l.accepted(), 0);
}

TEST_F(ProtocolTest, ExchangesConnectOnDemandAndKeepTheConnection) {
  peer::listener_t l(peer::echo_forever);
  login(l);
  std::string rsp;
  ASSERT_EQ(call(&rsp, 0, 1000), 0);
  EXPECT_EQ(rsp.size(), 1000u);
  EXPECT_EQ(coding_load_u32(reinterpret_cast<const uint8_t*>(rsp.data()) + 22), 1000u);
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_EQ(l.accepted(), 1);
}

TEST_F(ProtocolTest, MissingServerAddressFailsWithoutConnecting) {
  log_capture_t capture;
  EXPECT_EQ(conn_connect(nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("admin server addr not found"));
  std::string rsp;
  EXPECT_EQ(call(&rsp), KOVA_EIO);
  EXPECT_TRUE(capture.contains("conn_connect failed"));
}

// The wrong command: dumped, connection closed, login kept, no retry.
TEST_F(ProtocolTest, WrongResponseCommandIsDumpedAndNotRetried) {
  std::atomic<int> requests{0};
  const std::string wrong = peer::make_packet(7, "seven");
  peer::listener_t l([&](int fd, int) {
    while (!peer::read_packet(fd).empty()) {
      ++requests;
      peer::write_all(fd, wrong);
    }
  });
  login(l);
  log_capture_t capture;
  std::string req = echo_request(40, 26);
  req[kPacketCmdOffset] = 5;
  EXPECT_EQ(conn_call_rsp(nullptr, 5, req.data(), req.size()), KOVA_EPROTO);
  EXPECT_TRUE(capture.contains("[rsp->cmd=VK,7][req_cmd=5][need=6]invalid rsp package cmd"));
  EXPECT_TRUE(capture.contains("[req_cmd=5]recv_rsp failed"));
  EXPECT_EQ(read_file(dump_file(kCliRspFile)), wrong);
  EXPECT_EQ(kova_global_t::get().is_logined(), 1);
  EXPECT_FALSE(conn_get_buf(nullptr)->conn.is_connected());
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(l.accepted(), 1);
}

// Answers lost on the way: the call fails, the request is never sent a
// second time, and the next call goes over a new connection.
TEST_F(ProtocolTest, LostAnswerFailsAndTheRequestIsNeverSentAgain) {
  std::atomic<int> requests{0};
  peer::listener_t l([&](int fd, int index) {
    for (std::string req; !(req = peer::read_packet(fd)).empty();) {
      ++requests;
      if (index < 2) {  // the first two connections lose their answer
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      peer::write_all(fd, peer::echo_answer(req));
    }
  });
  login(l);
  log_capture_t capture;
  std::string rsp;
  EXPECT_EQ(call(&rsp), KOVA_ENETRESET);
  EXPECT_EQ(requests.load(), 1);
  EXPECT_TRUE(capture.contains("conn_recv_rsp failed: not sent again"));
  EXPECT_FALSE(conn_get_buf(nullptr)->conn.is_connected());
  EXPECT_EQ(call(&rsp), KOVA_ENETRESET);
  EXPECT_EQ(requests.load(), 2);
  ASSERT_EQ(call(&rsp, 0, 30), 0);
  EXPECT_EQ(rsp.size(), 30u);
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(l.accepted(), 3);
  EXPECT_EQ(kova_global_t::get().is_logined(), 1);  // restored for the last call
  EXPECT_FALSE(capture.contains("s3cr3t"));
}

// A peer that answers every request twice: no later call takes the spare
// answer of an earlier one, whether the spare came with the answer or later.
TEST_F(ProtocolTest, DuplicatedAnswersNeverAnswerTheNextRequest) {
  for (const bool together : {true, false}) {
    SCOPED_TRACE(together ? "spare in the same write" : "spare after a pause");
    std::atomic<int> spares{0};
    peer::listener_t l([&](int fd, int) {
      for (std::string req; !(req = peer::read_packet(fd)).empty();) {
        const std::string answer = peer::echo_answer(req);
        if (together) {
          peer::write_all(fd, answer + answer);
        } else {
          peer::write_all(fd, answer);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          peer::write_all(fd, answer);
        }
        ++spares;
      }
    });
    login(l);
    log_capture_t capture;
    std::string rsp;
    for (const uint32_t len : {26u, 31u, 57u}) {
      ASSERT_TRUE(wait_until([&] { return spares.load() == static_cast<int>(l.accepted()); }));
      ASSERT_EQ(call(&rsp, 0, len), 0);
      EXPECT_EQ(rsp.size(), len);
    }
    EXPECT_TRUE(capture.contains(together ? "bytes follow the response: connection closed"
                                          : "[idle=data]connection out of step: reconnect"));
    kova_global_t::get().disconnect();
  }
}

// A silent server: the call ends after timeout_ms with 138, the connection is
// closed, and the request is not sent again.
TEST_F(ProtocolTest, SilentServerTimesOutWithoutResending) {
  std::atomic<int> requests{0};
  peer::listener_t l([&](int fd, int index) {
    for (std::string req; !(req = peer::read_packet(fd)).empty();) {
      ++requests;
      if (index > 0) peer::write_all(fd, peer::echo_answer(req));
    }
  });
  ASSERT_EQ(kova_global_t::get().connect((l.conn_text() + ";timeout_ms=200").c_str()), 0);
  std::string rsp;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(&rsp), KOVA_ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_FALSE(conn_get_buf(nullptr)->conn.is_connected());
  EXPECT_EQ(requests.load(), 1);
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(l.accepted(), 2);
}

// A connection that broke in the middle of the response may have run the
// request: the call fails and nothing is sent again.
TEST_F(ProtocolTest, BrokenInsideTheResponseFailsWithoutResending) {
  std::atomic<int> requests{0};
  peer::listener_t l([&](int fd, int) {
    const std::string req = peer::read_packet(fd);
    if (req.empty()) return;
    ++requests;
    peer::write_all(fd, peer::echo_answer(req).substr(0, 10));
    ::shutdown(fd, SHUT_RDWR);
  });
  login(l);
  log_capture_t capture;
  std::string rsp;
  EXPECT_EQ(call(&rsp), KOVA_ENETRESET);
  EXPECT_TRUE(capture.contains("conn_recv_rsp failed: not sent again"));
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(l.accepted(), 1);
  // The login was cleared; the next exchange restores it.
  EXPECT_EQ(kova_global_t::get().is_logined(), 0);
}

// The server restarted between two calls: the old connection is found
// closed before the request goes out, which then goes over a new one.
TEST_F(ProtocolTest, ServerRestartBetweenCallsIsBridged) {
  std::string rsp;
  int port = 0;
  {
    peer::listener_t first(peer::echo_forever);
    port = first.port();
    login(first);
    ASSERT_EQ(call(&rsp), 0);
  }
  peer::listener_t second(peer::echo_forever, port);
  ASSERT_TRUE(second.bound());
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_EQ(second.accepted(), 1);
}

// A kept connection that the server reset: the send fails, and the request
// goes once more over a new connection without a new login.
TEST_F(ProtocolTest, ResetConnectionIsReplacedOnSend) {
  std::atomic<bool> reset{false};
  peer::listener_t* self = nullptr;
  peer::listener_t l([&](int fd, int index) {
    for (std::string req; !(req = peer::read_packet(fd)).empty();) {
      peer::write_all(fd, peer::echo_answer(req));
      if (index == 0) {
        self->abort(fd);
        reset = true;
        return;
      }
    }
  });
  self = &l;
  login(l);
  std::string rsp;
  ASSERT_EQ(call(&rsp), 0);
  ASSERT_TRUE(wait_until([&] { return reset.load(); }));
  // The reset reaches the client's socket: it turns readable.
  const int sock = conn_get_buf(nullptr)->conn.sock();
  ASSERT_TRUE(wait_until([sock] {
    pollfd p{sock, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }));
  log_capture_t capture;
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_EQ(l.accepted(), 2);
  EXPECT_FALSE(capture.contains("recv_rsp failed"));
  EXPECT_EQ(kova_global_t::get().is_logined(), 1);
}

// An open connection whose peer is not the configured server is closed and
// replaced before the request goes out.
TEST_F(ProtocolTest, ConnectionToAnotherPeerIsReplaced) {
  peer::listener_t a(peer::echo_forever);
  peer::listener_t b(peer::echo_forever);
  login(a);
  socket_addr_t addr_b;
  ASSERT_TRUE(socket_addr_parse(b.addr().c_str(), false, &addr_b));
  ASSERT_EQ(conn_get_buf(nullptr)->conn.connect_tcp(nullptr, addr_b.addr_v4), 0);
  log_capture_t capture;
  std::string rsp;
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_TRUE(capture.contains("[query][req_cmd=0][bytes=40][" + b.addr() + "->" + a.addr() +
                               "]need reconnect"));
  EXPECT_EQ(a.accepted(), 1);
}

TEST_F(ProtocolTest, SlowExchangeWritesOneSlowLine) {
  peer::listener_t l([](int fd, int) {
    const std::string req = peer::read_packet(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    peer::write_all(fd, peer::echo_answer(req));
    peer::read_packet(fd);
  });
  login(l);
  log_capture_t capture;
  std::string rsp;
  ASSERT_EQ(call(&rsp), 0);
  int slow = 0;
  for (const std::string& m : capture.messages())
    slow += m.find("[SLOW][cmd=0]") != std::string::npos;
  EXPECT_EQ(slow, 1);
  EXPECT_TRUE(capture.contains("][b=1][req_bytes=40][rsp_bytes=26] RECV too slow"));
}

// A new server address: the next exchange goes to the new server over the
// slot for that address; the slot of the old address goes once an operation
// starts, closing its connection.
TEST_F(ProtocolTest, ChangedServerAddressMovesTheNextExchange) {
  std::atomic<bool> a_closed{false};
  peer::listener_t a([&](int fd, int index) {
    peer::echo_forever(fd, index);
    a_closed = true;
  });
  peer::listener_t b(peer::echo_forever);
  login(a);
  std::string rsp;
  ASSERT_EQ(call(&rsp), 0);
  ASSERT_EQ(kova_global_t::get().connect(b.conn_text().c_str()), 0);
  ASSERT_EQ(call(&rsp), 0);
  EXPECT_EQ(a.accepted(), 1);
  EXPECT_EQ(b.accepted(), 1);
  EXPECT_GE(kova_global_t::get_global_data()->conn_slots.size(), 2u);
  ASSERT_NE(conn_take_slot(nullptr), nullptr);
  EXPECT_EQ(kova_global_t::get_global_data()->conn_slots.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return a_closed.load(); }));
}

TEST_F(ProtocolTest, SendRequestDoesNotWaitForAnAnswer) {
  std::string got;
  std::atomic<bool> done{false};
  peer::listener_t l([&](int fd, int) {
    got = peer::read_packet(fd);
    done = true;
  });
  login(l);
  const std::string req = echo_request(64, 26);
  EXPECT_EQ(conn_send_req(nullptr, 0, req.data(), req.size()), 0);
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  EXPECT_EQ(got, req);
  log_capture_t capture;
  EXPECT_EQ(conn_send_req(nullptr, 0, req.data(), 3), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("invalid package length"));
}

}  // namespace
