// The fixture of the tests that drive a client handle against a peer: each
// test runs in a scratch current directory that also holds its log (dump
// files land in the log's day folder, dump_file in test_util.h), starts
// with no session and a fresh handle, and may start kova-server as a child
// process or log in to a scripted peer of its own. Afterwards the handle is
// released and the process-wide session ended, so no test sees the login of
// another.
//
// Thread-safety: the fixture belongs to the test's thread; other threads of
// a test use handles of their own (kova_v3_tls).
#ifndef KOVA_TESTS_SESSION_FIXTURE_H_
#define KOVA_TESTS_SESSION_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/kova_global.h"
#include "gux/gux_log.h"
#include "kova/kova.h"
#include "server_process.h"
#include "test_util.h"

class session_fixture_t : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_old_cwd, sizeof m_old_cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    ASSERT_TRUE(log_open_scratch(m_dir.path()));
    kova_global_t::get().disconnect();
    m_h = kova_v3_new(KOVA_V3_VERSION);
    ASSERT_NE(m_h, nullptr);
  }
  void TearDown() override {
    if (m_h) m_h->kill_me(m_h);
    m_h = nullptr;
    kova_global_t::get().disconnect();
    log_close();
    EXPECT_EQ(chdir(m_old_cwd), 0);
  }

  // The connection text of the test user for the server at addr ("host:port").
  static std::string conn_text(const std::string& addr) {
    return "user=tester;passwd=s3cr3t;server=" + addr;
  }
  // Logs the handle in to the server at addr as the test user.
  void connect_to(const std::string& addr) { ASSERT_EQ(m_h->connect(conn_text(addr).c_str()), 0); }
  // Starts kova-server with `args` (see server_process_t::start) and logs in.
  void start_server(const std::vector<std::string>& args = {}, int timeout_ms = 10000) {
    ASSERT_TRUE(m_server.start(args, timeout_ms)) << m_server.error();
    connect_to(m_server.address());
  }

  temp_dir_t m_dir;  // the current directory and the log's folder during the test
  char m_old_cwd[4096];
  kova_v3_t* m_h = nullptr;
  server_process_t m_server;  // started by start_server only
};

#endif  // KOVA_TESTS_SESSION_FIXTURE_H_
