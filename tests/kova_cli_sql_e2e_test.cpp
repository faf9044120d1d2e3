// SQL queries end to end: the exported client handle against kova-server
// (SQLite behind command 5), started on a free loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/kova_global.h"
#include "kova/kova.h"
#include "kova/kova_table.h"
#include "loopback_peer.h"
#include "server_process.h"
#include "session_fixture.h"
#include "test_util.h"

namespace {

class SqlE2eTest : public session_fixture_t {
 protected:
  void start(const std::vector<std::string>& args = {}) { start_server(args); }
  int32_t query(const std::string& sql, const char* db = nullptr, kova_v3_t* h = nullptr) {
    if (!h) h = m_h;
    return h->query(h, sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, db);
  }
  // The result of a statement that must succeed.
  kova_v3_reader* ok(const std::string& sql, const char* db = nullptr) {
    EXPECT_EQ(query(sql, db), 0) << sql;
    return m_h->store_result(m_h);
  }
};

// What a relay does with the answer to the n-th request it passes on.
enum class relay_act_t { pass, twice, lose };

// A hostile network between client and server: passes each request of each
// client connection to the server over a connection of its own, and passes
// the answer on, sends it twice, or drops it and the client connection.
class relay_t {
 public:
  relay_t(const std::string& server_addr, std::function<relay_act_t(int n)> act)
      : m_act(std::move(act)),
        m_listener([this, server_addr](int fd, int) { relay(fd, server_addr); }) {}
  std::string addr() const { return m_listener.addr(); }
  int requests() const { return m_requests.load(); }

 private:
  void relay(int client, const std::string& server_addr) {
    socket_addr_t to;
    if (!socket_addr_parse(server_addr.c_str(), false, &to)) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&to.addr_v4), sizeof to.addr_v4) != 0) {
      ::close(server);
      return;
    }
    for (std::string req; !(req = peer::read_raw(client)).empty();) {
      const relay_act_t act = m_act(m_requests.fetch_add(1));
      std::string answer;
      if (!peer::write_all(server, req) || (answer = peer::read_raw(server)).empty()) break;
      if (act == relay_act_t::lose) break;
      if (!peer::write_all(client, act == relay_act_t::twice ? answer + answer : answer)) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(server);
  }

  std::function<relay_act_t(int)> m_act;
  std::atomic<int> m_requests{0};
  peer::listener_t m_listener;
};

// Duplicated answers never answer a later statement, and a lost answer fails
// its call without the statement running twice.
TEST_F(SqlE2eTest, AHostileRelayNeverMixesAnswersOrRunsAStatementTwice) {
  start();
  relay_t twice(m_server.address(), [](int) { return relay_act_t::twice; });
  connect_to(twice.addr());
  for (const char* name : {"a", "b", "c"}) {
    kova_v3_reader* t = ok(std::string("select 1 as ") + name);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->field_get(t, 0)->name, name);
  }
  ok("create table t(x int)");
  m_h->disconnect();

  // The relay loses the answers to requests 1 and 2: both inserts.
  relay_t lossy(m_server.address(),
                [](int n) { return n == 1 || n == 2 ? relay_act_t::lose : relay_act_t::pass; });
  connect_to(lossy.addr());
  ok("select 1");
  EXPECT_EQ(query("insert into t values(1)"), KOVA_ENETRESET);
  EXPECT_EQ(query("insert into t values(2)"), KOVA_ENETRESET);
  kova_v3_reader* t = ok("select x from t order by x");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->row_count(t), 2);  // each insert ran once
  EXPECT_EQ(lossy.requests(), 4);
}

// A server slower than timeout_ms: the query fails with 138 when the time is
// up, not when the answer comes, and the next query gets its own answer.
TEST_F(SqlE2eTest, QueryLongerThanTheTimeOutFailsWith138) {
  ASSERT_TRUE(m_server.start({"--fault-delay-ms", "1500"}, 10000)) << m_server.error();
  const std::string text = conn_text(m_server.address()) + ";timeout_ms=300";
  ASSERT_EQ(m_h->connect(text.c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(query("select 1 as a"), KOVA_ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(std::string(kova_v3_error_text(m_h)),
            "no answer from " + m_server.address() + " within 300 ms");
  EXPECT_EQ(m_h->store_result(m_h), nullptr);
  m_h->disconnect();
  ASSERT_EQ(m_h->connect((conn_text(m_server.address()) + ";timeout_ms=5000").c_str()), 0);
  kova_v3_reader* t = ok("select 2 as b");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->field_get(t, 0)->name, "b");
}

TEST_F(SqlE2eTest, EveryColumnTypeWithItsExtremes) {
  start();
  ok("create table t(b bool, i int, big bigint, f float, d double, ts timestamp, "
     "v varchar(16), tx text)");
  ok("insert into t values(1, -2147483648, -9223372036854775808, 1.5, 1.7976931348623157e308, "
     "-1, 'h\xc3\xa9llo', 'some longer text')");
  ok("insert into t values(0, 2147483647, 9223372036854775807, -0.125, -4.9e-324, "
     "253402300799999, '', 'x')");
  kova_v3_reader* t = ok("select * from t");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(m_h->db_current(m_h), "main");
  ASSERT_EQ(t->field_count(t), 8);
  ASSERT_EQ(t->row_count(t), 2);
  const int types[] = {KOVA_DT_BOOL,   KOVA_DT_INT,      KOVA_DT_INT64,  KOVA_DT_FLOAT,
                       KOVA_DT_DOUBLE, KOVA_DT_DATETIME, KOVA_DT_STRING, KOVA_DT_STRING};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t->field_get(t, i)->flags & KOVA_FIELD_TYPE_MASK, types[i]) << i;
  }
  // Strings by reference, as long as declared (else the longest value).
  EXPECT_NE(t->field_get(t, 6)->flags & KOVA_FIELD_IS_REF, 0);
  EXPECT_EQ(t->field_get(t, 6)->length, 16);
  EXPECT_EQ(t->field_get(t, 7)->length, 16);

  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(*t->get_bool(t, 0), 1);
  EXPECT_EQ(*t->get_int(t, 1), INT32_MIN);
  EXPECT_EQ(*t->get_int64(t, 2), INT64_MIN);
  EXPECT_EQ(*t->get_float(t, 3), 1.5f);
  EXPECT_EQ(*t->get_double(t, 4), DBL_MAX);
  EXPECT_EQ(*t->get_datetime_ms(t, 5), -1);
  EXPECT_STREQ(t->get_string(t, 6, nullptr), "h\xc3\xa9llo");
  EXPECT_STREQ(t->get_string(t, 7, nullptr), "some longer text");
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_EQ(*t->get_bool(t, 0), 0);
  EXPECT_EQ(*t->get_int(t, 1), INT32_MAX);
  EXPECT_EQ(*t->get_int64(t, 2), INT64_MAX);
  EXPECT_EQ(*t->get_float(t, 3), -0.125f);
  EXPECT_EQ(*t->get_double(t, 4), -DBL_TRUE_MIN);
  EXPECT_EQ(*t->get_datetime_ms(t, 5), 253402300799999LL);
  int32_t len = -1;
  EXPECT_STREQ(t->get_string(t, 6, &len), "");
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(t->get_string(t, 7, nullptr), "x");
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
}

TEST_F(SqlE2eTest, EmptyResultsAndFailedStatements) {
  start();
  EXPECT_EQ(ok("create table e(n int, s text)"), nullptr);
  EXPECT_EQ(ok("insert into e values(1, 'one'), (2, 'two')"), nullptr);
  kova_v3_reader* t = ok("select * from e where n > 5");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_count(t), 2);
  EXPECT_EQ(t->row_count(t), 0);

  t = ok("select s from e order by n");
  ASSERT_NE(t, nullptr);
  log_capture_t capture;
  // A failed statement answers its status and leaves the last result.
  EXPECT_EQ(query("select * from no_such_table"), KOVA_EINVAL);
  EXPECT_EQ(query("insert into e values(1, 'one'"), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("query failed"));
  EXPECT_EQ(m_h->store_result(m_h), t);
  EXPECT_EQ(t->row_count(t), 2);
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_STREQ(t->get_string(t, 0, nullptr), "one");
  // The connection stays usable.
  EXPECT_EQ(query("select 1"), 0);
}

// Each failure says why: SQLite's message, the server's own text, or the
// library's for a server it cannot reach; never the password or the SQL.
TEST_F(SqlE2eTest, ErrorTextsSayWhatWentWrong) {
  start({"--db", "alpha=" + m_dir.file("alpha.db")});
  struct error_case_t {
    const char* sql;
    const char* db;
    int32_t status;
    const char* text;
  } const cases[] = {
      {"selec 1 from s3cr3t_table", nullptr, KOVA_EINVAL, "near \"selec\": syntax error"},
      {"select * from no_such_table", nullptr, KOVA_EINVAL, "no such table: no_such_table"},
      {"select 1", "gamma", KOVA_ENOENT, "unknown database 'gamma'"},
      {"select 1", nullptr, 0, ""},
  };
  for (const error_case_t& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(query(c.sql, c.db), c.status);
    const std::string why = kova_v3_error_text(m_h);
    EXPECT_EQ(why, c.text);
    EXPECT_EQ(why.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(why.find(c.sql), std::string::npos);
  }
  EXPECT_STREQ(kova_v3_error_text(nullptr), "");

  // A user the server does not list.
  m_h->disconnect();
  server_process_t picky;
  ASSERT_TRUE(picky.start({"--users", "alice"}, 10000)) << picky.error();
  connect_to(picky.address());
  EXPECT_EQ(query("select 1"), KOVA_EACCES);
  EXPECT_STREQ(kova_v3_error_text(m_h), "user 'tester' not accepted");

  // No server behind the address.
  const std::string gone = picky.address();
  picky.stop();
  EXPECT_EQ(query("select 1"), KOVA_ENETRESET);
  EXPECT_EQ(std::string(kova_v3_error_text(m_h)), "connection to " + gone + " refused");
}

TEST_F(SqlE2eTest, TwoDatabasesAndTheCurrentOne) {
  start({"--db", "alpha=" + m_dir.file("alpha.db"), "--db", "beta=" + m_dir.file("beta.db")});
  EXPECT_STREQ(m_h->db_current(m_h), "");
  ok("create table a(x int)");
  EXPECT_STREQ(m_h->db_current(m_h), "alpha");
  ok("insert into a values(1)");
  ok("create table b(y text)", "beta");
  EXPECT_STREQ(m_h->db_current(m_h), "beta");
  // Without a name the request carries the current one: still beta.
  ok("insert into b values('in beta')");
  EXPECT_EQ(query("select * from a"), KOVA_EINVAL);
  kova_v3_reader* t = ok("select * from a", "alpha");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->row_count(t), 1);
  EXPECT_STREQ(m_h->db_current(m_h), "alpha");
  EXPECT_EQ(query("select 1", "gamma"), KOVA_ENOENT);
  EXPECT_STREQ(m_h->db_current(m_h), "alpha");
  t = ok("select y from b", "beta");
  ASSERT_EQ(t->cursor_next(t), 0);
  EXPECT_STREQ(t->get_string(t, 0, nullptr), "in beta");
}

TEST_F(SqlE2eTest, ThreadsQueryInParallelOverTheirOwnConnections) {
  start();
  ok("create table p(n integer, s text)");
  ok("with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) "
     "insert into p select x, 'row-' || x from c");
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
      for (int round = 0; round < kRounds; ++round) {
        const int limit = 100 + k * 300 + round;
        const std::string sql =
            "select n, s from p where n <= " + std::to_string(limit) + " order by n";
        if (h->query(h, sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, nullptr) != 0) {
          ++failures;
          continue;
        }
        kova_v3_reader* t = h->store_result(h);
        if (!t || t->row_count(t) != limit) ++failures;
        for (int64_t n = 1; t && t->cursor_next(t) == 0; ++n) {
          const std::string want = "row-" + std::to_string(n);
          if (*t->get_int64(t, 0) != n || want != t->get_string(t, 1, nullptr)) {
            ++failures;
            break;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
