// kova-server's real-time points driven over raw sockets: every malformed
// command-9 body is answered with status 22 on a connection that stays
// usable, and well-formed requests are answered in the layouts the library
// reads (the library's own side runs in kova_cli_rt_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_protocol_format.h"
#include "loopback_peer.h"
#include "server_client.h"
#include "server_process.h"

namespace {

std::string u32(uint32_t v) {
  std::string s(4, '\0');
  coding_store_u32(reinterpret_cast<uint8_t*>(&s[0]), v);
  return s;
}

// The head of a request: sub-command, [flags,] the word, session "u@S".
std::string head(uint8_t sub, uint32_t count, int flags = -1, uint32_t session_bytes = 4,
                 const std::string& session = std::string("u@S", 4)) {
  std::string s(1, static_cast<char>(sub));
  if (flags >= 0) s += static_cast<char>(flags);
  return s + u32(session_bytes | count << 8) + session;
}

// A name as the request carries it: count with the NUL, name, NUL.
std::string name(const std::string& n) {
  return std::string(1, static_cast<char>(n.size() + 1)) + n + '\0';
}

std::string value(uint32_t id) {
  std::string v(kPointValueBytes, 'v');
  coding_store_u32(reinterpret_cast<uint8_t*>(&v[kPointIdOffset]), id);
  return v;
}

// Sends `body` as a framed command-9 request on `c` and returns the
// answer's packet ("" when none came).
std::string ask_points(client_t* c, const std::string& body) {
  std::string rsp;
  if (!c->send(peer::make_frame(peer::make_packet(kCmdPoints, body)))) return "";
  if (!c->recv_packet(&rsp)) return "";
  return rsp;
}

class ServerPoints : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.error(); }

  static std::string ask(client_t* c, const std::string& body) { return ask_points(c, body); }
  static uint8_t status(const std::string& rsp) { return rsp[kPacketHeaderSize]; }

  server_process_t m_server;
};

TEST_F(ServerPoints, MalformedBodiesAnswer22AndTheConnectionGoesOn) {
  const std::string ok_set = value(0) + name("p");
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty body", ""},
      {"sub-command 0", std::string(1, '\0') + u32(4 | 1 << 8) + "u@S" + '\0'},
      {"sub-command 5", head(5, 1)},
      {"shorter than its head", std::string("\x02\x04\x01", 3)},
      {"count 0", head(kPointsGetById, 0) + u32(1)},
      {"session length 0", head(kPointsGetById, 1, -1, 0, "") + u32(1)},
      {"session past the end", head(kPointsGetById, 1, -1, 200)},
      {"session without its NUL", head(kPointsGetById, 1, -1, 4, "u@SX") + u32(1)},
      {"ids past the end", head(kPointsGetById, 3) + u32(1) + u32(2)},
      {"a byte after the ids", head(kPointsGetById, 1) + u32(1) + "x"},
      {"values past the end", head(kPointsSetById, 1) + value(1).substr(1)},
      {"unknown flag bits", head(kPointsSetByName, 1, 4) + ok_set},
      {"names past the count", head(kPointsSetByName, 1, 0) + ok_set + name("q")},
      {"a name missing", head(kPointsSetByName, 2, 0) + value(0) + value(0) + name("p")},
      {"empty name", head(kPointsGetByName, 1) + std::string("\x01\x00", 2)},
      {"name of 128 bytes", head(kPointsGetByName, 1) + "\x81\x01" + std::string(128, 'n') + '\0'},
      {"NUL inside a name", head(kPointsGetByName, 1) + std::string("\x04"
                                                                    "a\0b\0",
                                                                    5)},
      {"name without its NUL", head(kPointsGetByName, 1) + std::string("\x02"
                                                                       "ab",
                                                                       3)},
      {"name past the end", head(kPointsGetByName, 1) + std::string("\x09"
                                                                    "ab\0",
                                                                    4)},
      {"count cut short", head(kPointsGetByName, 1) + std::string("\x80", 1)},
  };
  client_t c(m_server.port());
  ASSERT_TRUE(c.connected());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string rsp = ask(&c, k.body);
    ASSERT_EQ(rsp.size(), kPointsRspMinBytes);
    EXPECT_EQ(coding_load_u16(reinterpret_cast<const uint8_t*>(rsp.data()) + kPacketCmdOffset),
              kCmdPointsRsp);
    EXPECT_EQ(status(rsp), KOVA_EINVAL);
  }
  // The same connection still serves, and nothing above created a point.
  const std::string rsp = ask(&c, head(kPointsSetByName, 1, kPointsFlagWantIds) + ok_set);
  ASSERT_EQ(rsp.size(), kPointsRspMinBytes + 4);
  EXPECT_EQ(status(rsp), 0);
  EXPECT_EQ(coding_load_u32(reinterpret_cast<const uint8_t*>(rsp.data()) + kPointsRspMinBytes), 1u);
}

TEST_F(ServerPoints, AnswersCarryTheLayoutsOfEachOperation) {
  client_t c(m_server.port());
  // A write by name: the value is kept as sent but for the id the store gives.
  std::string rsp = ask(&c, head(kPointsSetByName, 2, 1) + value(99) + value(98) + name("a") +
                                "\x80\x01" + std::string(127, 'b') + '\0');
  ASSERT_EQ(rsp.size(), kPointsRspMinBytes);
  EXPECT_EQ(status(rsp), 0);
  EXPECT_EQ(coding_load_u32(reinterpret_cast<const uint8_t*>(rsp.data()) + 23), 2u);
  rsp = ask(&c, head(kPointsGetById, 2) + u32(2) + u32(1));
  EXPECT_EQ(rsp.substr(kPacketHeaderSize), std::string(1, '\0') + u32(2) + value(2) + value(1));
  // A write by id answers the head alone; a read by name sees it.
  std::string changed = value(1);
  changed[0] = 'w';
  rsp = ask(&c, head(kPointsSetById, 1) + changed);
  EXPECT_EQ(rsp.substr(kPacketHeaderSize), std::string(1, '\0') + u32(1));
  rsp = ask(&c, head(kPointsGetByName, 1) + name("a"));
  EXPECT_EQ(rsp.substr(kPacketHeaderSize), std::string(1, '\0') + u32(1) + changed);
}

// --users holds for points as for SQL: a session of another user is refused
// with 13 and reads or writes nothing; an accepted user goes on as usual.
TEST(ServerPointsUsers, OnlyAcceptedUsersReachThePoints) {
  server_process_t server;
  ASSERT_TRUE(server.start({"--users", "u"})) << server.error();
  client_t c(server.port());
  const std::string other("x@S", 4);
  std::string rsp = ask_points(&c, head(kPointsSetByName, 1, 2, 4, other) + value(0) + name("a"));
  ASSERT_GE(rsp.size(), kPointsRspMinBytes);
  EXPECT_EQ(static_cast<uint8_t>(rsp[kPacketHeaderSize]), KOVA_EACCES);
  rsp = ask_points(&c, head(kPointsGetByName, 1) + name("a"));
  EXPECT_EQ(static_cast<uint8_t>(rsp[kPacketHeaderSize]), KOVA_ENOENT);  // nothing was written
  rsp = ask_points(&c, head(kPointsSetByName, 1, 2) + value(0) + name("a"));
  EXPECT_EQ(static_cast<uint8_t>(rsp[kPacketHeaderSize]), 0);
  EXPECT_EQ(rsp.size(), kPointsRspMinBytes + 4u);
}

}  // namespace
