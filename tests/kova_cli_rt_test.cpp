// Real-time points of the client object: the request bytes of every
// operation (checked against bodies built by hand here), every check of an
// answer (on canned packets, through rt_response_apply and through a
// scripted peer for the connection that must be closed), the arguments
// refused before anything is sent, and the four operations end to end
// against kova-server.
#include "client/kova_cli_rt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/kova_cli.h"
#include "client/kova_cli_net_conn.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "loopback_peer.h"
#include "session_fixture.h"
#include "test_util.h"

namespace {

// The session id that `head()` expects in every request, sent with its trailing NUL, so it takes
// sizeof kSession (18) bytes.
const char kSession[] = "tester@SESSION_ID";

// Encodes through coding_store_u32, so expected bytes follow the same byte order the client and
// the packets use.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  coding_store_u32(reinterpret_cast<uint8_t*>(&s[0]), v);
  return s;
}

// A point value whose bytes tell `seed` apart, with point id `id`.
rt_value_t value_of(uint8_t seed, uint32_t id) {
  rt_value_t v;
  // Every byte gets seed+i (wrapping mod 256), so values built from different seeds differ outside
  // the point id. rt_set_point_id then overwrites the id part.
  for (size_t i = 0; i < sizeof v.bytes; ++i) v.bytes[i] = static_cast<uint8_t>(seed + i);
  rt_set_point_id(&v, id);
  return v;
}

rt_named_value_t named(const std::string& name, const rt_value_t& v = value_of(0, 0)) {
  // Zeroing the whole record first lets records be compared byte for byte, padding included. The
  // copy is capped at sizeof n.name, so a 128-byte name fills the field with no NUL.
  rt_named_value_t n;
  memset(&n, 0, sizeof n);
  n.value = v;
  memcpy(n.name, name.data(), std::min(name.size(), sizeof n.name));
  return n;
}

std::string bytes_of(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

// A command-10 packet: status, count and `records`; body_len is the body's
// own size unless given.
std::string answer(uint8_t status, uint32_t count, const std::string& records = "",
                   int64_t body_len = -1) {
  // The header starts as zeros with 'V','K' in front. The body is a status byte, a 4-byte count
  // and the records, so answer(0,3,values(fresh)) has a body of 1+4+96 = 101 bytes.
  std::string p(kPacketHeaderSize, '\0');
  p[0] = 'V';
  p[1] = 'K';
  p += static_cast<char>(status);
  p += u32(count);
  p += records;
  // The pointer is taken only after all appends, because appending may reallocate the string.
  uint8_t* d = reinterpret_cast<uint8_t*>(&p[0]);
  coding_store_u16(d + kPacketCmdOffset, kCmdPointsRsp);
  coding_store_u32(d + kPacketBodyLenOffset,
                   static_cast<uint32_t>(body_len < 0 ? p.size() - kPacketHeaderSize : body_len));
  return p;
}

std::string values(const std::vector<rt_value_t>& v) {
  std::string s;
  for (const rt_value_t& x : v) s += bytes_of(x.bytes, sizeof x.bytes);
  return s;
}

// ---- answers, on canned packets ---------------------------------------------

TEST(RtResponse, EveryCheckRefusesBeforeARecordIsWritten) {
  // by_id is what the records hold before each case. fresh carries the same ids 11..13 with other
  // bytes. swapped puts ids in the order 11,13,12. no_id clears the third id. ids are the 7,8,9
  // answered to a set by name.
  const std::vector<rt_value_t> by_id = {value_of(1, 11), value_of(2, 12), value_of(3, 13)};
  const std::vector<rt_value_t> fresh = {value_of(101, 11), value_of(102, 12), value_of(103, 13)};
  std::vector<rt_value_t> swapped = fresh;
  std::swap(swapped[1], swapped[2]);
  std::vector<rt_value_t> no_id = fresh;
  rt_set_point_id(&no_id[2], 0);
  const std::string ids = u32(7) + u32(8) + u32(9);
  // rc is the result rt_response_apply must return. closed is whether it must report the
  // connection as closed: size and framing errors close it, while a wrong count, order or id does
  // not.
  struct case_t {
    const char* what;
    uint8_t sub;
    bool want_ids;
    std::string packet;
    int32_t rc;
    bool closed;
  } cases[] = {
      {"get: whole answer", kPointsGetById, false, answer(0, 3, values(fresh)), 0, false},
      {"get: records past the count are not read", kPointsGetById, false,
       answer(0, 3, values(fresh) + values({fresh[0]})), 0, false},
      {"get: bytes past body_len are cut", kPointsGetByName, false,
       answer(0, 3, values(fresh), 5 + 96) + "junk", 0, false},
      {"26 bytes", kPointsGetById, false, answer(0, 3).substr(0, 26), KOVA_EPROTO, true},
      {"body_len past the bytes", kPointsGetById, false, answer(0, 3, values(fresh), 5 + 97),
       KOVA_EPROTO, true},
      {"status alone", kPointsGetById, false, answer(7, 0), 7, false},
      {"status before the size", kPointsSetById, false, answer(2, 3, "xx"), 2, false},
      {"refused for its size: the server closes", kPointsSetById, false, answer(KOVA_EMSGSIZE, 0),
       KOVA_EMSGSIZE, true},
      {"count of another request", kPointsGetById, false, answer(0, 2, values(fresh)), KOVA_EPROTO,
       false},
      {"one record short", kPointsGetById, false, answer(0, 3, values(fresh).substr(0, 95)),
       KOVA_EPROTO, true},
      {"points answered in another order", kPointsGetById, false, answer(0, 3, values(swapped)),
       KOVA_EPROTO, false},
      {"get by name: point id 0", kPointsGetByName, false, answer(0, 3, values(no_id)), KOVA_EPROTO,
       false},
      {"set by id: exactly the head", kPointsSetById, false, answer(0, 3), 0, false},
      {"set by id: a byte more", kPointsSetById, false, answer(0, 3, "x"), KOVA_EPROTO, true},
      {"set by name: no ids asked", kPointsSetByName, false, answer(0, 3), 0, false},
      {"set by name: ids", kPointsSetByName, true, answer(0, 3, ids), 0, false},
      {"set by name: ids missing", kPointsSetByName, true, answer(0, 3), KOVA_EPROTO, true},
      {"set by name: ids and more", kPointsSetByName, true, answer(0, 3, ids + "x"), KOVA_EPROTO,
       true},
      {"set by name: id 0", kPointsSetByName, true, answer(0, 3, u32(7) + u32(0) + u32(9)),
       KOVA_EPROTO, false},
  };
  // Each case starts from the same three records, all named "p" and holding by_id. Their bytes are
  // kept to prove that a refused answer writes nothing.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rt_named_value_t> records;
    for (const rt_value_t& v : by_id) records.push_back(named("p", v));
    const std::string before = bytes_of(records.data(), records.size() * sizeof records[0]);
    rt_request_t req;
    req.func = "test";
    req.sub = c.sub;
    req.flags = c.want_ids ? kPointsFlagWantIds : 0;
    // The records are walked by base and stride, so the same apply code serves named records here.
    // The count of 3 is what every answer's count is checked against.
    req.records.base = reinterpret_cast<const uint8_t*>(records.data());
    req.records.stride = sizeof(rt_named_value_t);
    req.records.count = 3;
    bool closed = false;
    const int32_t rc =
        rt_response_apply(reinterpret_cast<const uint8_t*>(c.packet.data()), c.packet.size(), req,
                          reinterpret_cast<uint8_t*>(records.data()), &closed);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(closed, c.closed);
    const std::string after = bytes_of(records.data(), records.size() * sizeof records[0]);
    // A set by id, or a set by name without ids, has no records in its answer, so even on success
    // the records must stay as they were.
    if (rc != 0 || c.sub == kPointsSetById || (c.sub == kPointsSetByName && !c.want_ids)) {
      EXPECT_EQ(after, before);
      continue;
    }
    // A successful get replaces each value with the answered one. A set by name with ids keeps
    // each value and writes ids 7, 8, 9 into it. Names never change.
    for (size_t i = 0; i < 3; ++i) {
      rt_value_t want = by_id[i];
      if (c.want_ids) {
        rt_set_point_id(&want, 7 + static_cast<uint32_t>(i));
      } else {
        want = fresh[i];
      }
      EXPECT_EQ(bytes_of(records[i].value.bytes, 32), bytes_of(want.bytes, 32)) << i;
      EXPECT_STREQ(records[i].name, "p");
    }
  }
}

TEST(RtRequest, SizesAreComputedWithoutWrap) {
  // The largest count with the longest names and session id passes 4 GiB.
  const uint64_t names = uint64_t{kPointsMaxCount} * points_name_bytes(kPointNameMaxBytes);
  // A name of the longest length costs 130 bytes: a 2-byte varint count, 127 name bytes and the
  // NUL.
  EXPECT_EQ(points_name_bytes(kPointNameMaxBytes), 2u + 127 + 1);
  // The expected size is the fixed 22 + 6 bytes, the 254-byte session id with its NUL, and 32
  // value bytes plus 130 name bytes per point. Each product is taken in 64 bits, as the computed
  // size must be.
  EXPECT_EQ(points_req_bytes(kPointsSetByName, 254, kPointsMaxCount, names),
            22u + 6 + 255 + 32ull * kPointsMaxCount + 130ull * kPointsMaxCount);
}

// ---- requests and answers through a scripted peer -----------------------------

// A client handle logged in to a peer that answers the i-th request with
// answers[i] (framed) and records every request.
class RtPeerTest : public session_fixture_t {
 protected:
  void TearDown() override {
    // The handle is released and nulled before the peer goes away and before the fixture's own
    // teardown runs.
    if (m_h) m_h->kill_me(m_h);
    m_h = nullptr;
    m_peer.reset();
    session_fixture_t::TearDown();
  }

  // The peer answers the i-th request with the i-th frame. The bad-arguments test expects
  // accepted() to stay 0 after this, so connect_to alone opens no connection.
  void serve(const std::vector<std::string>& answers) {
    std::vector<std::string> frames;
    for (const std::string& a : answers) frames.push_back(peer::make_frame(a));
    m_peer.reset(new peer::scripted_t(std::move(frames)));
    connect_to(m_peer->addr());
  }
  // The body of the i-th request, after checking its header.
  std::string body(size_t i) {
    // "(none)" makes a missing request fail the comparison instead of reading past the recorded
    // ones.
    if (i >= m_peer->request_count()) return "(none)";
    const std::string p = m_peer->request(i);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(p.data());
    EXPECT_EQ(coding_load_u16(d + kPacketCmdOffset), kCmdPoints);
    EXPECT_EQ(coding_load_u32(d + kPacketBodyLenOffset), p.size() - kPacketHeaderSize);
    return p.substr(kPacketHeaderSize);
  }
  size_t requests() { return m_peer->request_count(); }
  kova_cli_t* cli() { return m_h->cli; }
  bool connected() { return conn_get_buf(cli())->conn.is_connected(); }

  std::unique_ptr<peer::scripted_t> m_peer;
};

// The head every request shares: sub-command, [flags,] word, session id.
std::string head(uint8_t sub, uint32_t count, int flags = -1) {
  // The flags byte is present only when flags >= 0, which only set by name uses. The word holds
  // the session id's size in its low 8 bits and the count above it: for a count of 2 that is 18 |
  // 2<<8 = 530.
  std::string s(1, static_cast<char>(sub));
  if (flags >= 0) s += static_cast<char>(flags);
  s += u32(static_cast<uint32_t>(sizeof kSession) | count << 8);
  return s + std::string(kSession, sizeof kSession);
}

TEST_F(RtPeerTest, RequestsCarryTheirLayoutByteForByte) {
  const std::string longest(127, 'n');
  const std::string two_ids = u32(5) + u32(6);
  std::vector<rt_named_value_t> names = {named("a", value_of(1, 5)),
                                         named(longest, value_of(2, 6))};
  std::vector<rt_value_t> bare = {value_of(3, 5), value_of(4, 6)};
  // Each name: its count (with the NUL) as a varint, the name, the NUL.
  const std::string name_strings =
      std::string(1, '\x02') + "a" + '\0' + "\x80\x01" + longest + '\0';
  const std::string named_values = values({names[0].value, names[1].value});
  // The reads answer the values the records hold already.
  serve({answer(0, 2, named_values), answer(0, 2, named_values), answer(0, 2), answer(0, 2),
         answer(0, 2, two_ids), answer(0, 2), answer(0, 2)});

  ASSERT_EQ(cli()->rt_get_by_name(names.data(), 2), 0);
  EXPECT_EQ(body(0), head(kPointsGetByName, 2) + name_strings);
  ASSERT_EQ(cli()->rt_get_by_id(names.data(), 2), 0);
  // A get by id sends only the point ids taken from the named records.
  EXPECT_EQ(body(1), head(kPointsGetById, 2) + two_ids);
  ASSERT_EQ(cli()->rt_set_by_id(bare.data(), 2), 0);
  EXPECT_EQ(body(2), head(kPointsSetById, 2) + values(bare));
  ASSERT_EQ(cli()->rt_set_by_id(names.data(), 2), 0);
  // A set by id from named records sends their values only; the names are dropped.
  EXPECT_EQ(body(3), head(kPointsSetById, 2) + named_values);
  // The flag goes as one bit whatever its value; so does want_ids.
  ASSERT_EQ(cli()->rt_set_by_name(names.data(), 2, 6, 9), 0);
  EXPECT_EQ(body(4), head(kPointsSetByName, 2, 3) + named_values + name_strings);
  ASSERT_EQ(cli()->rt_set_by_name(names.data(), 2, 0, 0), 0);
  EXPECT_EQ(body(5), head(kPointsSetByName, 2, 0) + named_values + name_strings);
  ASSERT_EQ(cli()->rt_set_by_name(names.data(), 2, -1, 0), 0);
  EXPECT_EQ(body(6), head(kPointsSetByName, 2, 1) + named_values + name_strings);
}

TEST_F(RtPeerTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  serve({});
  std::vector<rt_named_value_t> names = {named("a"), named("b")};
  std::vector<rt_value_t> ids = {value_of(1, 1), value_of(2, 0)};
  rt_named_value_t unended = named(std::string(128, 'x'));
  rt_named_value_t empty = named("");
  const std::string before = bytes_of(&unended, sizeof unended);
  kova_cli_t* c = cli();
  log_capture_t log;
  EXPECT_EQ(c->rt_get_by_name(nullptr, 1), KOVA_EINVAL);
  EXPECT_EQ(c->rt_get_by_name(names.data(), 0), KOVA_EINVAL);
  EXPECT_EQ(c->rt_set_by_id(ids.data(), -1), KOVA_EINVAL);
  // 0x1000000 is the first count that no longer fits in the 24 bits above the session length in
  // the head word.
  EXPECT_EQ(c->rt_set_by_name(names.data(), 0x1000000, 0, 1), KOVA_EINVAL);
  EXPECT_EQ(c->rt_get_by_id(ids.data(), 2), KOVA_EINVAL);  // point id 0
  EXPECT_EQ(c->rt_set_by_id(ids.data(), 2), KOVA_EINVAL);  // point id 0
  EXPECT_EQ(c->rt_get_by_name(&unended, 1), KOVA_EINVAL);  // 128 bytes, no NUL
  EXPECT_EQ(c->rt_set_by_name(&unended, 1, 0, 1), KOVA_EINVAL);
  EXPECT_EQ(c->rt_get_by_name(&empty, 1), KOVA_EINVAL);
  // The 128-byte name must be refused without a NUL being written into it.
  EXPECT_EQ(bytes_of(&unended, sizeof unended), before);  // never cut
  EXPECT_TRUE(log.contains("invalid name len"));
  EXPECT_EQ(m_peer->accepted(), 0);

  // Without a login, before the records are looked at.
  kova_global_t::get().disconnect();
  EXPECT_EQ(c->rt_get_by_name(names.data(), 2), KOVA_EACCES);
  EXPECT_EQ(m_peer->accepted(), 0);
}

TEST_F(RtPeerTest, AnswerOfTheWrongSizeClosesTheConnectionAndAStatusDoesNot) {
  // The first answer lacks the ids asked for. The second is a bare status. The third answers id 4
  // for the one record.
  serve({answer(0, 1), answer(2, 0), answer(0, 1, u32(4))});
  rt_named_value_t p = named("p", value_of(9, 77));
  const std::string before = bytes_of(&p, sizeof p);
  log_capture_t log;
  EXPECT_EQ(cli()->rt_set_by_name(&p, 1, 0, 1), KOVA_EPROTO);  // the ids are missing
  EXPECT_FALSE(connected());
  EXPECT_TRUE(log.contains("invalid size"));
  // The refused answer closed the connection. This request opens a new one, and its status comes
  // back as the result without touching the record.
  EXPECT_EQ(cli()->rt_get_by_name(&p, 1), KOVA_ENOENT);
  EXPECT_TRUE(connected());
  EXPECT_EQ(bytes_of(&p, sizeof p), before);
  EXPECT_EQ(cli()->rt_set_by_name(&p, 1, 0, 1), 0);
  EXPECT_EQ(rt_point_id(p.value), 4u);
  // Two connections: the one closed by the bad size, and the one opened after it.
  EXPECT_EQ(m_peer->accepted(), 2);
}

// ---- end to end against kova-server ---------------------------------------------

class RtServerTest : public session_fixture_t {
 protected:
  kova_cli_t* cli() { return m_h->cli; }
};

TEST_F(RtServerTest, PointsAreWrittenAndReadByNameAndById) {
  start_server();
  const std::string longest(127, 'z');
  std::vector<rt_named_value_t> pts = {
      named("t1", value_of(10, 0)), named(longest, value_of(20, 0)), named("t3", value_of(30, 0))};
  // On an empty store, a set by name with ids gives ids 1, 2, 3 in the order sent.
  ASSERT_EQ(cli()->rt_set_by_name(pts.data(), 3, 1, 1), 0);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rt_point_id(pts[i].value), i + 1);

  // By name, in the order asked: the values as sent, with their ids.
  std::vector<rt_named_value_t> read = {named("t3"), named(longest), named("t1")};
  // The names are asked in reverse order, so read[i] must match pts[2 - i].
  ASSERT_EQ(cli()->rt_get_by_name(read.data(), 3), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bytes_of(&read[i].value, 32), bytes_of(&pts[2 - i].value, 32)) << i;
  }

  // By id, bare records; then a write by id, read back in the named form.
  std::vector<rt_value_t> bare = {value_of(0, 2), value_of(0, 1)};
  ASSERT_EQ(cli()->rt_get_by_id(bare.data(), 2), 0);
  EXPECT_EQ(bytes_of(&bare[0], 32), bytes_of(&pts[1].value, 32));
  EXPECT_EQ(bytes_of(&bare[1], 32), bytes_of(&pts[0].value, 32));
  // A write by id takes its id (3) from the value and ignores the name. The read back into "kept"
  // shows a get by id leaves names alone.
  std::vector<rt_named_value_t> update = {named("ignored", value_of(90, 3))};
  ASSERT_EQ(cli()->rt_set_by_id(update.data(), 1), 0);
  rt_named_value_t back = named("kept", value_of(0, 3));
  ASSERT_EQ(cli()->rt_get_by_id(&back, 1), 0);
  EXPECT_EQ(bytes_of(&back.value, 32), bytes_of(&update[0].value, 32));
  EXPECT_STREQ(back.name, "kept");

  // A second write by name keeps the ids.
  rt_named_value_t again = named("t1", value_of(50, 0));
  // A name the store already knows keeps its id (1) on a second write.
  ASSERT_EQ(cli()->rt_set_by_name(&again, 1, 0, 1), 0);
  EXPECT_EQ(rt_point_id(again.value), 1u);
}

TEST_F(RtServerTest, UnknownPointsAnswerTheServersStatusAndChangeNothing) {
  start_server();
  rt_named_value_t known = named("known", value_of(1, 0));
  ASSERT_EQ(cli()->rt_set_by_name(&known, 1, 0, 1), 0);
  rt_named_value_t missing[2] = {named("known"), named("missing")};
  const std::string before = bytes_of(missing, sizeof missing);
  // One unknown name fails the whole read, and the known record is left untouched as well.
  EXPECT_EQ(cli()->rt_get_by_name(missing, 2), KOVA_ENOENT);
  EXPECT_EQ(bytes_of(missing, sizeof missing), before);
  rt_value_t ids[2] = {value_of(0, 1), value_of(0, 2)};
  EXPECT_EQ(cli()->rt_get_by_id(ids, 2), KOVA_ENOENT);
  // A write by id with one unknown id writes none of them.
  rt_value_t writes[2] = {value_of(77, 1), value_of(78, 2)};
  // Id 2 is unknown, so the read below must still see known's value under id 1.
  EXPECT_EQ(cli()->rt_set_by_id(writes, 2), KOVA_ENOENT);
  rt_value_t one = value_of(0, 1);
  ASSERT_EQ(cli()->rt_get_by_id(&one, 1), 0);
  EXPECT_EQ(bytes_of(&one, 32), bytes_of(&known.value, 32));
}

TEST_F(RtServerTest, ManyPointsInOneRequest) {
  start_server();
  const uint32_t n = 20000;
  std::vector<rt_named_value_t> pts;
  for (uint32_t i = 0; i < n; ++i) {
    // The seed wraps every 256 points, so values repeat in their bytes but not in their ids.
    pts.push_back(named("sensor/" + std::to_string(i), value_of(static_cast<uint8_t>(i), 0)));
  }
  ASSERT_EQ(cli()->rt_set_by_name(pts.data(), static_cast<int32_t>(n), 0, 1), 0);
  std::vector<rt_value_t> ids(n);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(rt_point_id(pts[i].value), i + 1);
    // The ids are asked in reverse, so ids[n - 1 - i] must come back holding point i + 1's value.
    ids[n - 1 - i] = value_of(0, i + 1);
  }
  ASSERT_EQ(cli()->rt_get_by_id(ids.data(), static_cast<int32_t>(n)), 0);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(bytes_of(&ids[n - 1 - i], 32), bytes_of(&pts[i].value, 32)) << i;
  }
}

TEST_F(RtServerTest, AFullStoreRefusesNewNamesAndWritesNothing) {
  start_server({"--max-points", "2"});
  rt_named_value_t three[3] = {named("a"), named("b"), named("c")};
  // Since no new names fit, none of the three is stored, so "a" is still unknown below.
  EXPECT_EQ(cli()->rt_set_by_name(three, 3, 0, 1), KOVA_ENOSPC);
  EXPECT_EQ(cli()->rt_get_by_name(three, 1), KOVA_ENOENT);
  // Known names still take writes at the limit.
  ASSERT_EQ(cli()->rt_set_by_name(three, 2, 0, 0), 0);
  ASSERT_EQ(cli()->rt_set_by_name(three, 2, 0, 0), 0);
  EXPECT_EQ(cli()->rt_set_by_name(three, 3, 0, 0), KOVA_ENOSPC);
}

}  // namespace
