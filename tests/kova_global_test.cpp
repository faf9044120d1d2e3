/*
 * Tests the process-wide client state reached through kova_global_t::get(). connect parses a
 * semicolon-separated key=value text into user, server address, session id and time-outs;
 * disconnect forgets them; conn_check logs in again from the stored text. Every test in the
 * process shares this state, so the fixture disconnects before and after each one. The cases also
 * check several other behaviours. The password and refused values must never reach the log. The
 * recursive lock lets its holder log in again while other threads wait. Readers on other threads
 * see only whole texts. Per-thread data is separate for each thread and closes its sockets when
 * the thread ends.
 */
#include "client/kova_global.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/kova_cli_net_conn.h"
#include "client/kova_thread_data.h"
#include "kova/kova.h"
#include "loopback_peer.h"
#include "test_util.h"

namespace {

constexpr char kBase[] = "user=base;passwd=s3cr3t;server=127.0.0.1:1";

// Disconnecting in both SetUp and TearDown keeps one test's login from reaching the next, since
// the singleton outlives each test.
class GlobalTest : public ::testing::Test {
 protected:
  void SetUp() override { g().disconnect(); }
  void TearDown() override { g().disconnect(); }
  static kova_global_t& g() { return kova_global_t::get(); }
};

// One row of the connect table. log is looked for only when result is non-zero; user and
// server_addr are compared only when it is zero.
struct connect_case_t {
  const char* text;
  int32_t result;
  const char* log;          // a logged text (failures)
  const char* user;         // stored user (success)
  const char* server_addr;  // stored server text (success)
};

// Each text is connected while logged in as "base": a success replaces the
// settings, a failure must leave them as they were.
TEST_F(GlobalTest, ConnectParsesTheConnectionText) {
  // The successes show several rules. u, p and h work as user, passwd and server. Blanks around
  // keys and values are dropped. The protocol prefix matches in any case and is left out of the
  // stored server text. An empty value gives way to a later key, and with user given twice the
  // later value is kept. The failures show further rules. Keys are case-sensitive. A password
  // holding '=' counts as empty. A comma list, even "x,", is refused. The port must be digits
  // alone, from 1 to 65535.
  const connect_case_t cases[] = {
      {"user=a;passwd=s3cr3t;server=127.0.0.1:9000", 0, nullptr, "a", "127.0.0.1:9000"},
      {" u = a ;\tp = s3cr3t ; h = tcp://localhost:9000 ", 0, nullptr, "a", "localhost:9000"},
      {"u=a;p=s3cr3t;h=UDP://127.0.0.1:9", 0, nullptr, "a", "127.0.0.1:9"},
      {"user=;u=b;passwd=s3cr3t;h=127.0.0.1:9", 0, nullptr, "b", "127.0.0.1:9"},
      {"user=a;user=c;p=s3cr3t;servers=127.0.0.1:9;h=x", 0, nullptr, "c", "127.0.0.1:9"},
      {"u=a;p=s3cr3t;h=localhost:9", 0, nullptr, "a", "127.0.0.1:9"},
      {"", KOVA_EINVAL, "invalid conn_str", nullptr, nullptr},
      {"user=a;server=127.0.0.1:9000", KOVA_EINVAL, "empty passwd", nullptr, nullptr},
      {"user=a;passwd=s3=cr3t;server=127.0.0.1:9000", KOVA_EINVAL, "empty passwd", nullptr,
       nullptr},
      {"USER=a;passwd=s3cr3t;server=127.0.0.1:9000", KOVA_EINVAL, "empty user", nullptr, nullptr},
      {"=a;passwd=s3cr3t;server=127.0.0.1:9000", KOVA_EINVAL, "empty user", nullptr, nullptr},
      {"user=a;passwd=s3cr3t", KOVA_EINVAL, "empty server", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=127.0.0.1:1,127.0.0.1:2", KOVA_EINVAL,
       "[count=2]invalid servers: 127.0.0.1:1,127.0.0.1:2", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=127.0.0.1:1,", KOVA_EINVAL, "[count=2]invalid servers", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=ftp://127.0.0.1:21", KOVA_EINVAL, "invalid protocol: ftp", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://127.0.0.1:0", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://127.0.0.1:65536", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://127.0.0.1:x1", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://127.0.0.1:80x", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=127.0.0.1:5junk", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=127.0.0.1:", KOVA_EINVAL, "invalid port", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://127.0.0.1", KOVA_EINVAL, ": not found", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://"
       "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh:1",
       KOVA_EINVAL, "host too long", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=justahost", KOVA_EINVAL, ":// not found", nullptr, nullptr},
      {"u=a;p=s3cr3t;h=tcp://:80", KOVA_EINVAL, "[addr=:80]invalid server addr", nullptr, nullptr},
  };
  for (const connect_case_t& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a fresh base login, so an earlier case's settings cannot carry over.
    g().disconnect();
    ASSERT_EQ(g().connect(kBase), 0);
    // Created after the base connect, so only the case's own connect is captured.
    log_capture_t capture;
    EXPECT_EQ(g().connect(c.text), c.result);
    // The password must stay out of the log whether the case succeeds or fails.
    EXPECT_FALSE(capture.contains("s3cr3t"));
    // A refused text keeps the base login, so is_logined is 1 either way.
    EXPECT_EQ(g().is_logined(), 1);
    if (c.result == 0) {
      EXPECT_EQ(g().user_name(), c.user);
      EXPECT_EQ(g().server_addr_str(), c.server_addr);
      // The session id is the user name plus a fixed suffix, e.g. user "a" gives "a@SESSION_ID".
      EXPECT_EQ(g().session_id(), std::string(c.user) + "@SESSION_ID");
      EXPECT_TRUE(g().server_addr().is_valid);
    } else {
      EXPECT_TRUE(capture.contains(c.log)) << c.log;
      EXPECT_EQ(g().user_name(), "base");
      EXPECT_EQ(g().server_addr_str(), "127.0.0.1:1");
    }
  }
  // A null text is refused with the same code as a malformed one.
  EXPECT_EQ(g().connect(nullptr), KOVA_EINVAL);
}

// Texts that can never work are refused at connect, naming the key at
// fault and never its value.
TEST_F(GlobalTest, ConnectRefusesTextsThatCanNeverWork) {
  // kConnUserMax is the longest user name taken; one more character is refused below.
  const std::string user_242(kConnUserMax, 'u');
  const std::string user_243(kConnUserMax + 1, 'u');
  // value is a piece of the refused text that must not be logged; for the long inputs it is a
  // 16-character run of the repeated letter.
  struct refusal_t {
    std::string text;
    const char* log;
    const char* value;  // must not appear in the log
  };
  const refusal_t cases[] = {
      {"u=" + user_243 + ";p=s3cr3t;h=127.0.0.1:9", "[key=user]", "uuuuuuuuuuuuuuuu"},
      {"u=a;p=s3cr3t;h=0.0.0.0:9", "[key=server]", "0.0.0.0"},
      {"u=a;p=s3cr3t;h=tcp://255.255.255.255:9", "[key=server]", "255.255.255.255"},
      {"u=a;p=s3cr3t;h=127.0.0.1:9;timeout_ms=12ab", "[key=timeout_ms]", "12ab"},
      {"u=a;p=s3cr3t;h=127.0.0.1:9;connect_timeout_ms=-5", "[key=connect_timeout_ms]", "-5"},
      {"u=a;p=s3cr3t;h=127.0.0.1:9;timeout_ms=99999999999", "[key=timeout_ms]", "99999999999"},
      {"u=a;p=s3cr3t;h=127.0.0.1:9;x=" + std::string(kConnTextMax, 'x'), "conn_str too long",
       "xxxxxxxxxxxxxxxx"},
  };
  for (const refusal_t& c : cases) {
    SCOPED_TRACE(c.log);
    log_capture_t capture;
    EXPECT_EQ(g().connect(c.text.c_str()), KOVA_EINVAL);
    EXPECT_TRUE(capture.contains(c.log));
    EXPECT_FALSE(capture.contains(c.value));
    // The fixture starts disconnected, and a refused text logs nothing in.
    EXPECT_EQ(g().is_logined(), 0);
  }
  // The longest user name that fits the session id is taken.
  EXPECT_EQ(g().connect(("u=" + user_242 + ";p=s3cr3t;h=127.0.0.1:9").c_str()), 0);
  EXPECT_EQ(g().session_id(), user_242 + "@SESSION_ID");
}

// Time-outs read -1 when unset or set to 0 and return to -1 on disconnect. The unknown key colour
// appears three times over two connects, yet its message is expected once in this capture, and
// never with its value.
TEST_F(GlobalTest, TimeOutsComeFromTheTextAndUnknownKeysAreNamedOnce) {
  EXPECT_EQ(g().timeout_ms(), -1);
  log_capture_t capture;
  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9;timeout_ms=250;connect_timeout_ms=70;"
                        "colour=blue;colour=green"),
            0);
  EXPECT_EQ(g().timeout_ms(), 250);
  EXPECT_EQ(g().connect_timeout_ms(), 70);
  g().disconnect();
  EXPECT_EQ(g().timeout_ms(), -1);
  EXPECT_EQ(g().connect_timeout_ms(), -1);
  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9;timeout_ms=0;colour=red"), 0);
  EXPECT_EQ(g().timeout_ms(), -1);  // 0: no limit
  int named = 0;
  for (const std::string& m : capture.messages()) {
    named += m.find("[key=colour]unknown connection key ignored") != std::string::npos;
  }
  EXPECT_EQ(named, 1);
  EXPECT_FALSE(capture.contains("blue"));
  EXPECT_FALSE(capture.contains("green"));
}

// The host buffer is kConnHostMax bytes. The expected protocol code is 1 for tcp or no prefix and
// 2 for udp, with the prefix matched in any case. A port that overflows makes the call return
// false.
TEST_F(GlobalTest, ConnStrFromKeySplitsHostPortAndProtocol) {
  char host[kConnHostMax];
  int port = 0;
  int protocol = 0;
  ASSERT_TRUE(conn_str_from_key("tcp://db.example:5432", host, &port, &protocol));
  EXPECT_STREQ(host, "db.example");
  EXPECT_EQ(port, 5432);
  EXPECT_EQ(protocol, 1);
  ASSERT_TRUE(conn_str_from_key("Udp://h:65535", host, &port, &protocol));
  EXPECT_STREQ(host, "h");
  EXPECT_EQ(port, 65535);
  EXPECT_EQ(protocol, 2);
  ASSERT_TRUE(conn_str_from_key("127.0.0.2:7", host, &port, &protocol));
  EXPECT_STREQ(host, "127.0.0.2");
  EXPECT_EQ(port, 7);
  EXPECT_EQ(protocol, 1);
  EXPECT_FALSE(conn_str_from_key("tcp://h:99999999999999999999", host, &port, &protocol));
}

// The same user and server with another password still returns 0 and keeps the user, while a
// changed port is taken.
TEST_F(GlobalTest, SameUserAndServerAgainChangesNothing) {
  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9000"), 0);
  EXPECT_EQ(g().connect("u=a;p=other;h=127.0.0.1:9000"), 0);
  EXPECT_EQ(g().user_name(), "a");
  EXPECT_EQ(g().connect("u=a;p=other;h=127.0.0.1:9001"), 0);
  EXPECT_EQ(g().server_addr_str(), "127.0.0.1:9001");
}

TEST_F(GlobalTest, DisconnectForgetsSettingsAndLogin) {
  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9000"), 0);
  EXPECT_EQ(g().disconnect(), 0);
  EXPECT_EQ(g().is_logined(), 0);
  EXPECT_EQ(g().user_name(), "");
  EXPECT_EQ(g().server_addr_str(), "");
  EXPECT_EQ(g().session_id(), "");
  EXPECT_FALSE(server_addr_present(g().server_addr()));
  EXPECT_FALSE(g().has_cnstr());
  // The calling thread's own copy of the user name is cleared as well as the shared one.
  EXPECT_STREQ(g().user_name_tls(), "");
}

// With no stored text, conn_check fails and logs "empty cnstr". clear_login drops only the login,
// so conn_check can connect again from the kept text.
TEST_F(GlobalTest, ConnCheckLogsInAgainFromTheStoredText) {
  log_capture_t capture;
  EXPECT_FALSE(g().conn_check(nullptr));
  EXPECT_TRUE(capture.contains("empty cnstr"));

  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9000"), 0);
  g().clear_login();
  EXPECT_EQ(g().is_logined(), 0);
  EXPECT_EQ(g().user_name(), "a");  // a cleared login keeps the settings
  EXPECT_TRUE(g().conn_check(nullptr));
  EXPECT_EQ(g().is_logined(), 1);
  EXPECT_EQ(g().server_addr_str(), "127.0.0.1:9000");
  EXPECT_FALSE(capture.contains("s3cr3t"));
}

// The lock is recursive: a thread that holds it (as conn_check does) can log
// in again; other threads wait for it and then find the login restored.
TEST_F(GlobalTest, ReloginUnderTheHeldLockNeverDeadlocks) {
  ASSERT_EQ(g().connect("u=a;p=s3cr3t;h=127.0.0.1:9000"), 0);
  g().clear_login();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  {
    // While this block holds the lock, the four threads' conn_check calls wait. This thread's own
    // conn_check and connect nest inside the same recursive lock.
    lock_guard_t held(g().lock());
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] { ok += g().conn_check(nullptr) ? 1 : 0; });
    }
    EXPECT_TRUE(g().conn_check(nullptr));
    // By the time the waiting threads get the lock, they find user b logged in, and all four are
    // expected to succeed.
    EXPECT_EQ(g().connect("u=b;p=s3cr3t;h=127.0.0.1:9001"), 0);
  }
  // Joined only after the block releases the lock; joining inside it would leave the threads
  // waiting on this thread forever.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(g().user_name(), "b");
}

// Readers on several threads take the texts while another thread connects
// and disconnects: every text read is whole (under a sanitizer, no access to
// freed text).
TEST_F(GlobalTest, TextsStayWholeWhileAnotherThreadDisconnects) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  // A long name, so a partly written copy would differ from the full one.
  const std::string user(100, 'u');
  const std::string text = "u=" + user + ";p=s3cr3t;h=127.0.0.1:9000";
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string u = h->user_name(h);
        const std::string s = h->server_addr_str(h);
        // An empty text is allowed, since a read may fall between disconnect and connect; any
        // other value must be complete.
        if (!u.empty() && u != user) ++bad;
        if (!s.empty() && s != "127.0.0.1:9000") ++bad;
      }
    });
  }
  // Return codes are not checked here; only what the readers see counts.
  for (int i = 0; i < 2000; ++i) {
    g().connect(text.c_str());
    g().disconnect();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  h->kill_me(h);
}

// Repeated calls on one thread give the same record, and size holds the record's own byte count.
TEST_F(GlobalTest, ThreadDataIsPerThreadAndClosesItsSocketsAtThreadExit) {
  kova_thread_data_t* mine = kova_global_t::get_global_data();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(kova_global_t::get_global_data(), mine);
  EXPECT_EQ(mine->size, static_cast<int32_t>(sizeof(kova_thread_data_t)));

  std::atomic<bool> peer_saw_end{false};
  // A recv of 0 bytes means the client side closed the connection.
  peer::listener_t listener([&](int fd, int) {
    char c;
    if (::recv(fd, &c, 1, 0) == 0) peer_saw_end = true;
  });
  socket_addr_t addr;
  ASSERT_TRUE(socket_addr_parse(listener.addr().c_str(), false, &addr));
  // The live count must be the same after the thread joins, so the thread's record was freed at
  // exit.
  const int64_t live_before = kova_thread_data_t::live_count();
  kova_thread_data_t* other = nullptr;
  std::thread t([&] {
    other = kova_global_t::get_global_data();
    // The thread leaves this connection open, so only thread exit can close it.
    conn_slot_t* slot = conn_get_buf_for(addr);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->conn.connect_tcp(nullptr, addr.addr_v4), 0);
  });
  t.join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(kova_thread_data_t::live_count(), live_before);
  // The close happens during thread exit, so the peer's flag is polled rather than read once.
  EXPECT_TRUE(wait_until([&] { return peer_saw_end.load(); }));
}

}  // namespace
