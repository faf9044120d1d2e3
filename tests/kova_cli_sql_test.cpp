/*
 * Drives the client's SQL query path against a scripted loopback peer and checks both directions
 * of the exchange: the command-5 request bytes the client sends, and how it decodes command-6
 * responses into a read-only result table. Response bodies are put together by response_t from
 * column streams encoded through the data-type catalogue. Each stream is Snappy-compressed and the
 * body ends with a varint size list; answer_frame then frames it for the peer, which hands out one
 * answer per request in order. The SqlTest fixture starts a peer with serve or serve_bodies before
 * a query that should reach the network, and parse_request splits recorded requests back into
 * their fields. Malformed-response cases patch single fields of a valid body and run both through
 * the handle and directly against decode_response.
 */
#include "sql/kova_cli_sql.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "client/kova_cli.h"
#include "client/kova_cli_net_conn.h"
#include "client/kova_cli_protocol.h"
#include "client/kova_global.h"
#include "gux/gux_charset.h"
#include "gux/guxpc_writer.h"
#include "gux_coding.h"
#include "kova/kova.h"
#include "loopback_peer.h"
#include "session_fixture.h"
#include "sql/data_type_table.h"
#include "test_util.h"

namespace {

// ---- building responses -----------------------------------------------------

const datatype_ops_t* ops_of(int32_t type) { return datatype_info(type)->ops; }

// Closes the stream opened by compress_begin and copies the bytes the codec hands back into a
// string, so the returned stream no longer depends on the codec's buffer once the next stream
// begins.
std::string finish(int32_t type) {
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(ops_of(type)->compress_end(&d, &n, 0, nullptr), 0);
  return std::string(reinterpret_cast<const char*>(d), n);
}

// A column stream of fixed-width values, built through the catalogue.
template <typename T>
std::string fixed_stream(int32_t type, const char* name, const std::vector<T>& values) {
  // Each value is added with its own sizeof, so T must have the width the type expects, as int32_t
  // for KOVA_DT_INT and uint8_t for KOVA_DT_BOOL in the tests; an empty list yields a stream that
  // holds no values.
  EXPECT_EQ(ops_of(type)->compress_begin(name, 0, nullptr), 0);
  for (const T& v : values)
    EXPECT_EQ(ops_of(type)->compress_add(&v, sizeof v, nullptr, nullptr), 0);
  return finish(type);
}

// max_length travels in the stream as the column's declared length, which the reader reports as
// the field length (255 in the type test); each text is added with its byte size, so a NUL inside
// a text stays in the stream.
std::string string_stream(const char* name, int32_t max_length,
                          const std::vector<std::string>& values) {
  EXPECT_EQ(ops_of(KOVA_DT_STRING)->compress_begin(name, max_length, nullptr), 0);
  for (const std::string& v : values) {
    EXPECT_EQ(ops_of(KOVA_DT_STRING)
                  ->compress_add(v.c_str(), static_cast<uint32_t>(v.size()), nullptr, nullptr),
              0);
  }
  return finish(KOVA_DT_STRING);
}

// Each column stream is compressed whole before it becomes a block of the area.
std::string snappy_of(const std::string& s) {
  std::string out;
  snappy::Compress(s.data(), s.size(), &out);
  return out;
}

// Encodes the size list as consecutive int32 varints through a raw writer; len receives the bytes
// actually written, so only that prefix of buf is returned.
std::string varints(const std::vector<int32_t>& values) {
  std::vector<uint8_t> buf(values.size() * 5 + 1);
  uint32_t len = 0;
  wilo_writer_t w;
  EXPECT_EQ(wilo_writer_open_raw(&w, buf.data(), static_cast<uint32_t>(buf.size()), &len), 0);
  for (int32_t v : values) EXPECT_EQ(wilo_writer_write_int32v(&w, v), 0);
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

// Overwrites four bytes in place in coding_store_u32's byte order; the string must already be at
// least at + 4 bytes long.
void put_u32(std::string* s, size_t at, uint32_t v) {
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*s)[at]), v);
}

// A command-6 response body: blocks are compressed column streams unless
// given raw; `sizes` replaces the size list when not empty and `columns`
// the column count when not negative.
struct response_t {
  // Zero is success; the tests expect any other value to come back as the query's return.
  uint8_t status = 0;
  // Written after the head with its NUL; a successful answer makes it the handle's current
  // database.
  std::string db = "main";
  uint32_t rows = 0;
  std::vector<std::string> blocks;
  // When not empty, replaces the list derived from blocks, so a size list that disagrees with the
  // area can be sent.
  std::vector<int32_t> sizes;
  // Negative means the count is the number of blocks.
  int32_t columns = -1;

  // Compresses one stream and appends it as the next block, returning *this so columns can be
  // chained.
  response_t& column(const std::string& stream) {
    blocks.push_back(snappy_of(stream));
    return *this;
  }
  // Offset of the first block byte: the fixed head plus the name and its NUL, so for "main" it is
  // kSqlRspHeadBytes + 5.
  size_t area_start() const { return kSqlRspHeadBytes + db.size() + 1; }
  // Lays the body out as head, database name with NUL, block area, then size list. The block area
  // length field always counts the concatenated blocks, even when sizes or columns override the
  // rest.
  std::string body() const {
    std::string area;
    std::vector<int32_t> list;
    for (const std::string& b : blocks) {
      area += b;
      list.push_back(static_cast<int32_t>(b.size()));
    }
    std::string out(kSqlRspHeadBytes, '\0');
    out[kSqlRspStatus] = static_cast<char>(status);
    // The name length field is one byte and counts the NUL, so a 254-byte name gives 255 and a
    // longer name no longer fits.
    out[kSqlRspDbBytes] = static_cast<char>(db.size() + 1);
    // The count goes out as two little-endian bytes, low byte first: 300 columns become 0x2C then
    // 0x01, and counts above 65535 lose their high bits.
    const size_t count = columns < 0 ? blocks.size() : static_cast<size_t>(columns);
    out[kSqlRspColumnCount] = static_cast<char>(count & 0xFF);
    out[kSqlRspColumnCount + 1] = static_cast<char>(count >> 8);
    put_u32(&out, kSqlRspBlockBytes, static_cast<uint32_t>(area.size()));
    put_u32(&out, kSqlRspRowCount, rows);
    out += db;
    out += '\0';
    out += area;
    out += varints(sizes.empty() ? list : sizes);
    return out;
  }
};

// Wraps a body into a query-response packet and then a frame, the form in which the scripted peer
// sends each answer.
std::string answer_frame(const std::string& body) {
  return peer::make_frame(peer::make_packet(kCmdQueryRsp, body));
}

// Three rows of an int column named "n".
response_t three_ints() {
  // A well-formed answer for tests that only need a query to succeed or a table to be loaded.
  response_t r;
  r.rows = 3;
  r.column(fixed_stream<int32_t>(KOVA_DT_INT, "n", {1, 2, 3}));
  return r;
}

// ---- the fixture -------------------------------------------------------------

// A client handle logged in to a scripted peer that answers the i-th request
// (over any connection) with answers[i] and records every request.
class SqlTest : public session_fixture_t {
 protected:
  // Kills the handle before the peer is released, then clears m_h so it is not killed twice; the
  // base class is torn down last.
  void TearDown() override {
    if (m_h) m_h->kill_me(m_h);
    m_h = nullptr;
    m_peer.reset();
    session_fixture_t::TearDown();
  }

  // Replaces any previous peer, which reset destroys, and connects the handle to the new peer's
  // address; the peer consumes its answers one per request, in order.
  void serve(std::vector<std::string> answers) {
    m_peer.reset(new peer::scripted_t(std::move(answers)));
    connect_to(m_peer->addr());
  }
  // Frames each body, so tests can script answers as bodies alone.
  void serve_bodies(const std::vector<std::string>& bodies) {
    std::vector<std::string> frames;
    for (const std::string& b : bodies) frames.push_back(answer_frame(b));
    serve(frames);
  }

  // The length is strlen(sql), so sql must be NUL-terminated; raw length faults go through
  // m_h->query directly. A null h means the fixture's handle.
  int32_t query(const char* sql, const char* charset = nullptr, const char* db = nullptr,
                kova_v3_t* h = nullptr) {
    if (!h) h = m_h;
    return h->query(h, sql, static_cast<int32_t>(strlen(sql)), charset, db);
  }
  std::string request(size_t i) { return m_peer->request(i); }
  size_t request_count() { return m_peer->request_count(); }
  // Reads the connection state from the handle's client buffer, which shows whether the client
  // closed its side after an answer.
  bool connected() { return conn_get_buf(m_h->cli)->conn.is_connected(); }
  // The SQL object owned by the handle's client; its result is the table store_result hands out.
  kova_cli_sql_t& sql() { return m_h->cli->sql(); }

  std::unique_ptr<peer::scripted_t> m_peer;
};

// The fields of a parsed command-5 request.
struct parsed_request_t {
  uint16_t cmd = 0;
  uint32_t body_len = 0;
  uint32_t sql_bytes = 0;
  uint32_t charset = 0;
  std::string session_id, database, sql;
  // Set only when the lengths add up to the packet size and each of the three strings ends in its
  // NUL.
  bool ok = false;
};

// Splits a recorded request. After the packet header comes a fixed head: one-byte session and
// database lengths, then the SQL length and the charset as u32. The three strings follow, each
// length counting its NUL, so for "tester@SESSION_ID" the length byte is 18 and 17 characters are
// kept.
parsed_request_t parse_request(const std::string& p) {
  parsed_request_t r;
  if (p.size() < kSqlReqFixedBytes) return r;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(p.data());
  r.cmd = coding_load_u16(d + kPacketCmdOffset);
  r.body_len = coding_load_u32(d + kPacketBodyLenOffset);
  const uint8_t* b = d + kPacketHeaderSize;
  if (b[0] != 1 || b[3] != 0) return r;
  const size_t sid = b[1], db = b[2];
  r.sql_bytes = coding_load_u32(b + 4);
  r.charset = coding_load_u32(b + 8);
  // The sum must equal the packet size exactly, so a request with extra or missing bytes is never
  // marked as parsed.
  if (kPacketHeaderSize + kSqlReqHeadBytes + sid + db + r.sql_bytes != p.size()) return r;
  const char* s = p.data() + kPacketHeaderSize + kSqlReqHeadBytes;
  r.session_id.assign(s, sid - 1);
  r.database.assign(s + sid, db - 1);
  r.sql.assign(s + sid + db, r.sql_bytes - 1);
  // The assigns above drop each string's last byte; this checks that those bytes were really NULs.
  r.ok = s[sid - 1] == '\0' && s[sid + db - 1] == '\0' && s[sid + db + r.sql_bytes - 1] == '\0';
  return r;
}

// ---- requests ------------------------------------------------------------------

TEST_F(SqlTest, RequestCarriesSessionDatabaseSqlAndCharsetByteForByte) {
  serve_bodies({three_ints().body()});
  ASSERT_EQ(query("select n from t", "utf-8", "alpha"), 0);
  const std::string raw = request(0);
  // 5 and 15 are the byte lengths of "alpha" and of the SQL text.
  ASSERT_EQ(raw.size(), 37u + strlen("tester@SESSION_ID") + 5 + 15);
  const parsed_request_t r = parse_request(raw);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.cmd, kCmdQuery);
  // body_len counts everything after the packet header.
  EXPECT_EQ(r.body_len, raw.size() - kPacketHeaderSize);
  EXPECT_EQ(r.session_id, "tester@SESSION_ID");
  EXPECT_EQ(r.database, "alpha");
  EXPECT_EQ(r.sql, "select n from t");
  // A charset given by name travels as its number.
  EXPECT_EQ(r.charset, static_cast<uint32_t>(kCharsetUtf8));
}

TEST_F(SqlTest, CharsetComesFromTheArgumentThenTheTextThenTheCurrentSet) {
  struct case_t {
    const char* sql;
    const char* charset;
    uint32_t expected;
  };
  // "\xff" alone fits no detection rule; the current set is then utf-8.
  const case_t cases[] = {
      {"select 1", "gbk", kCharsetGbk},
      {"select 1", reinterpret_cast<const char*>(uintptr_t{kCharsetBig5}), kCharsetBig5},
      {"select 1", nullptr, kCharsetLatin1},
      {"select 1", "", kCharsetLatin1},
      {"select 1", "no-such-set", kCharsetLatin1},
      {"select '\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c'", nullptr, kCharsetUtf8},
      {"\xff", nullptr, kCharsetUtf8},
  };
  // One answer per case, because each query consumes the next scripted answer.
  std::vector<std::string> bodies(sizeof cases / sizeof cases[0], three_ints().body());
  serve_bodies(bodies);
  // The current set is utf-8 while the cases run, so the last case, which neither the argument nor
  // the text decides, shows it.
  ASSERT_EQ(m_h->charset_set("utf-8"), 0);
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    // Null, empty and unknown names all fall through to the text; plain ASCII then selects latin1
    // and the UTF-8 literal selects utf-8. The second case passes a set's number cast to a pointer
    // in place of a name.
    ASSERT_EQ(query(cases[i].sql, cases[i].charset), 0);
    EXPECT_EQ(parse_request(request(i)).charset, cases[i].expected);
  }
  // Done after the loop, so the utf-8 choice made for this test is not left current.
  ASSERT_EQ(m_h->charset_set("iso-8859-1"), 0);
}

TEST_F(SqlTest, RequestWithoutDatabaseCarriesTheCurrentOne) {
  response_t named = three_ints();
  named.db = "beta";
  serve_bodies({named.body(), three_ints().body(), three_ints().body()});
  // A fresh handle starts with an empty current database.
  EXPECT_STREQ(m_h->db_current(m_h), "");
  ASSERT_EQ(query("select 1"), 0);
  // A null argument sends the current name, which is still empty here.
  EXPECT_EQ(parse_request(request(0)).database, "");
  // A successful answer replaces the current name with the one it carries.
  EXPECT_STREQ(m_h->db_current(m_h), "beta");
  // An empty argument also sends the current name, now "beta"; the answer's "main" then takes
  // over.
  ASSERT_EQ(query("select 1", nullptr, ""), 0);
  EXPECT_EQ(parse_request(request(1)).database, "beta");
  EXPECT_STREQ(m_h->db_current(m_h), "main");
  // The current name handed back as the argument is sent as it was.
  ASSERT_EQ(query("select 1", nullptr, m_h->db_current(m_h)), 0);
  // The argument aliased the handle's own current-name buffer, which the answer then rewrote, yet
  // the request carried the name intact.
  EXPECT_EQ(parse_request(request(2)).database, "main");
}

TEST_F(SqlTest, DatabaseNameOf255BytesIsRefusedBeforeSending) {
  response_t long_name = three_ints();
  // The answer echoes a 254-byte name, the longest whose length byte (name plus NUL) still fits in
  // one byte.
  long_name.db = std::string(254, 'd');
  serve_bodies({long_name.body()});
  log_capture_t capture;
  const std::string db255(255, 'd');
  // 255 bytes plus the NUL would need a length of 256, so the query is refused locally.
  EXPECT_EQ(query("select 1", nullptr, db255.c_str()), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("database toooooo long"));
  // No request reached the peer, so the next accepted query is request 0.
  EXPECT_EQ(request_count(), 0u);
  const std::string db254(254, 'd');
  EXPECT_EQ(query("select 1", nullptr, db254.c_str()), 0);
  EXPECT_EQ(parse_request(request(0)).database, db254);
  EXPECT_EQ(std::string(m_h->db_current(m_h)), db254);
}

TEST_F(SqlTest, ArgumentAndSessionFaultsFailBeforeTheExchange) {
  log_capture_t capture;
  // A null text, an empty text given length 1, a zero length and a null SQL object are each
  // refused with KOVA_EINVAL.
  EXPECT_EQ(m_h->query(m_h, nullptr, 3, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(m_h->query(m_h, "", 1, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(m_h->query(m_h, "select 1", 0, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(sql().query(nullptr, "select 1", 8, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("invalid parameters"));
  // Never logged in: the stored connection text is empty.
  EXPECT_EQ(query("select 1"), KOVA_EACCES);
  EXPECT_TRUE(capture.contains("conn_check failed"));
  EXPECT_STREQ(kova_v3_error_text(m_h), "not logged in: connect first");

  // A peer with no answers; every check below must fail before a request reaches it.
  serve({});
  // The length is refused before the text is read past its few bytes.
  EXPECT_EQ(m_h->query(m_h, "select 1", (1 << 30) - 1, "utf8", nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("[sql_len=1073741823][max_len=1073741824]sql toooooo long!"));
  EXPECT_EQ(request_count(), 0u);

  // A copy of the handle with another version number is not a valid handle: each entry point
  // refuses it and returns an empty value.
  kova_v3_t copy = *m_h;
  copy.version = 1;
  EXPECT_EQ(query("select 1", nullptr, nullptr, &copy), KOVA_EINVAL);
  EXPECT_EQ(copy.store_result(&copy), nullptr);
  // A refused handle gives an empty string here, not null.
  EXPECT_STREQ(copy.db_current(&copy), "");
  EXPECT_TRUE(capture.contains("invalid self parameter"));
}

TEST_F(SqlTest, FailedExchangeAnswers117) {
  serve({});  // the peer hangs up without answering
  log_capture_t capture;
  // A lost exchange comes back as KOVA_ENETRESET, and the log names the command and the request
  // size.
  EXPECT_EQ(query("select 1"), KOVA_ENETRESET);
  EXPECT_TRUE(capture.contains("[cmd=5][req_bytes="));
  EXPECT_TRUE(capture.contains("conn_call_rsp failed"));
  // The failure log must not carry this text.
  EXPECT_FALSE(capture.contains("s3cr3t"));
  // The error text names the peer address the handle was connected to.
  EXPECT_EQ(std::string(kova_v3_error_text(m_h)),
            "connection to " + m_peer->addr() + " lost before the answer");
}

// ---- results ---------------------------------------------------------------------

TEST_F(SqlTest, EveryColumnTypeArrivesWithItsExtremes) {
  const std::vector<uint8_t> bools = {1, 0, 1};
  const std::vector<int32_t> ints = {INT32_MIN, INT32_MAX, 0};
  const std::vector<int64_t> int64s = {INT64_MIN, INT64_MAX, -1};
  // Includes the smallest subnormal and infinity, which must pass through the codec unchanged.
  const std::vector<float> floats = {-FLT_MAX, FLT_TRUE_MIN,
                                     std::numeric_limits<float>::infinity()};
  // -0.0 equals 0.0 under ==, so this column is compared bytewise below.
  const std::vector<double> doubles = {DBL_MAX, -DBL_TRUE_MIN, -0.0};
  const std::vector<int64_t> times = {INT64_MIN, 0, 253402300799999LL};
  // An empty text, one at the declared maximum of 255 bytes, and a multi-byte UTF-8 text.
  const std::vector<std::string> texts = {"", std::string(255, 'z'), "h\xc3\xa9llo"};
  response_t r;
  r.db = "types";
  r.rows = 3;
  // Seven columns, one of each type the result can hold, each with three rows.
  r.column(fixed_stream(KOVA_DT_BOOL, "b", bools))
      .column(fixed_stream(KOVA_DT_INT, "i", ints))
      .column(fixed_stream(KOVA_DT_INT64, "i64", int64s))
      .column(fixed_stream(KOVA_DT_FLOAT, "f", floats))
      .column(fixed_stream(KOVA_DT_DOUBLE, "d", doubles))
      .column(fixed_stream(KOVA_DT_DATETIME, "ts", times))
      .column(string_stream("s", 255, texts));
  serve_bodies({r.body()});
  ASSERT_EQ(query("select * from types"), 0);
  EXPECT_STREQ(m_h->db_current(m_h), "types");

  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->field_count(t), 7);
  ASSERT_EQ(t->row_count(t), 3);
  const char* names[] = {"b", "i", "i64", "f", "d", "ts", "s"};
  const int types[] = {KOVA_DT_BOOL,   KOVA_DT_INT,      KOVA_DT_INT64, KOVA_DT_FLOAT,
                       KOVA_DT_DOUBLE, KOVA_DT_DATETIME, KOVA_DT_STRING};
  for (int i = 0; i < 7; ++i) {
    const kova_v3_field_t* f = t->field_get(t, i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, names[i]);
    EXPECT_EQ(f->flags & KOVA_FIELD_TYPE_MASK, types[i]);
    // Every field is expected to carry KOVA_FIELD_IS_NULL, whatever its values are.
    EXPECT_NE(f->flags & KOVA_FIELD_IS_NULL, 0);
    // Only the string column, index 6, is held by reference.
    EXPECT_EQ((f->flags & KOVA_FIELD_IS_REF) != 0, i == 6) << i;
  }
  // Strings by reference, declared as long as the stream says.
  EXPECT_EQ(t->field_get(t, 6)->length, 255);

  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The cursor starts before the first row, so each row is read after a successful cursor_next.
    ASSERT_EQ(t->cursor_next(t), 0);
    EXPECT_EQ(*t->get_bool(t, 0), bools[k]);
    EXPECT_EQ(*t->get_int(t, 1), ints[k]);
    EXPECT_EQ(*t->get_int64(t, 2), int64s[k]);
    EXPECT_EQ(*t->get_float(t, 3), floats[k]);
    EXPECT_EQ(memcmp(t->get_double(t, 4), &doubles[k], 8), 0);  // -0.0 keeps its sign
    EXPECT_EQ(*t->get_datetime_ms(t, 5), times[k]);
    int32_t len = -1;
    const char* s = t->get_string(t, 6, &len);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, static_cast<size_t>(len)), texts[k]);
    // For the reference field, the text pointer and get_pointer give the same address.
    EXPECT_EQ(static_cast<const void*>(s), t->get_pointer(t, 6));
  }
  // Past the last row the cursor reports KOVA_ENODATA.
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);
}

TEST_F(SqlTest, StringDisplayWidthIsTheLongestTextAsRead) {
  // A text with a NUL inside reads as its part before the NUL; the width
  // follows what get_string reports, whatever the stream's lengths say.
  const std::vector<std::string> texts = {"ab", "abcdefg", std::string("abc\0defghijklmn", 15), "x",
                                          "abcdef"};
  response_t r;
  r.rows = 5;
  // In column "s" the read lengths are 2, 7, 3, 1 and 6, the third stopping at its NUL, so the
  // width is 7 over the name's 1. Column "a_longer_name" holds the same texts, but its
  // 13-character name is wider, so 13 wins; its declared length of 8 plays no part.
  r.column(string_stream("s", 32, texts)).column(string_stream("a_longer_name", 8, texts));
  serve_bodies({r.body()});
  ASSERT_EQ(query("select s"), 0);
  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_get(t, 0)->show_length, 7);
  EXPECT_EQ(t->field_show_length(t, 0), 7);
  EXPECT_EQ(t->field_get(t, 1)->show_length, 13);  // the name is wider
}

TEST_F(SqlTest, ColumnsWithoutRowsAndResultsWithoutColumns) {
  response_t no_rows;
  // Five fixed-width columns and one string column, each with zero values and a row count left at
  // 0.
  no_rows.column(fixed_stream<int32_t>(KOVA_DT_INT, "x", {}))
      .column(fixed_stream<int64_t>(KOVA_DT_INT64, "y", {}))
      .column(fixed_stream<int64_t>(KOVA_DT_DATETIME, "z", {}))
      .column(fixed_stream<double>(KOVA_DT_DOUBLE, "d", {}))
      .column(fixed_stream<float>(KOVA_DT_FLOAT, "f", {}))
      .column(string_stream("s", 8, {}));
  response_t no_columns;
  no_columns.db = "after";
  no_columns.rows = 5;  // a statement's changed rows
  // The first and third answers load a table, so each later answer replaces a loaded result.
  serve_bodies({three_ints().body(), no_rows.body(), three_ints().body(), no_columns.body()});

  ASSERT_EQ(query("select n"), 0);
  // Columns with no rows still give a table: the fields are there, but the cursor has nothing to
  // visit.
  ASSERT_EQ(query("select x, y, z, d, f, s where 0"), 0);
  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_count(t), 6);
  EXPECT_EQ(t->row_count(t), 0);
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);

  ASSERT_EQ(query("select n"), 0);
  // An answer with no columns leaves no table to hand out and drops the earlier one, yet still
  // updates the current database.
  ASSERT_EQ(query("insert into t values (1)"), 0);
  EXPECT_EQ(m_h->store_result(m_h), nullptr);
  EXPECT_EQ(sql().result().field_count(), 0);
  EXPECT_STREQ(m_h->db_current(m_h), "after");
}

TEST_F(SqlTest, EmptyBoolColumnGivesNoRows) {
  response_t r;
  r.column(fixed_stream<uint8_t>(KOVA_DT_BOOL, "b", {}));
  serve_bodies({r.body()});
  ASSERT_EQ(query("select b where 0"), 0);
  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->row_count(t), 0);
}

TEST_F(SqlTest, StatusLeavesTheResultAndConnectionAsTheyWere) {
  response_t failed;
  failed.status = 7;
  failed.db = "other";
  serve_bodies({three_ints().body(), failed.body()});
  ASSERT_EQ(query("select n"), 0);
  // Kept so the checks below can show that a status answer leaves this same table in place.
  kova_v3_reader* t = m_h->store_result(m_h);
  log_capture_t capture;
  // The status is the query's return value; with no reason sent, the error text gives the number.
  EXPECT_EQ(query("select broken"), 7);
  EXPECT_STREQ(kova_v3_error_text(m_h), "the server answered error 7 and gave no reason");
  EXPECT_TRUE(capture.contains("[r=7][rsp_bytes=45]"));
  EXPECT_TRUE(capture.contains("query failed"));
  // Unlike a malformed answer, a status answer keeps the earlier table and its rows, the current
  // database and the connection.
  EXPECT_EQ(m_h->store_result(m_h), t);
  EXPECT_EQ(t->row_count(t), 3);
  EXPECT_STREQ(m_h->db_current(m_h), "main");
  EXPECT_TRUE(connected());
}

TEST_F(SqlTest, ManyRowsGrowTheHoldersAndKeepEveryValue) {
  constexpr int kRows = 50000;
  std::vector<int64_t> ts;
  std::vector<std::string> texts;
  for (int i = 0; i < kRows; ++i) {
    // Distinct timestamps a second apart, so a value stored at the wrong row shows up.
    ts.push_back(1600000000000LL + i * 1000);
    // The texts repeat every 97 rows, so equal texts sit at many different rows.
    texts.push_back("sensor-" + std::to_string(i % 97));
  }
  response_t r;
  r.rows = kRows;
  r.column(fixed_stream(KOVA_DT_DATETIME, "ts", ts)).column(string_stream("sensor", 16, texts));
  serve_bodies({r.body()});
  ASSERT_EQ(query("select ts, sensor from readings"), 0);
  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_EQ(t->row_count(t), kRows);
  // Walks until cursor_next first fails; the row count check above already fixed the total at
  // 50000.
  for (int i = 0; t->cursor_next(t) == 0; ++i) {
    ASSERT_EQ(*t->get_datetime_ms(t, 0), ts[static_cast<size_t>(i)]);
    ASSERT_STREQ(t->get_string(t, 1, nullptr), texts[static_cast<size_t>(i)].c_str());
  }
}

// ---- ownership ------------------------------------------------------------------------

TEST_F(SqlTest, ResultsOfTwoHandlesOnOneThreadStayApart) {
  response_t first;
  first.rows = 2;
  first.column(string_stream("s", 8, {"first-a", "first-b"}));
  response_t second;
  second.rows = 1;
  second.column(string_stream("s", 8, {"second"}));
  serve_bodies({first.body(), second.body(), three_ints().body()});
  // A second handle on the same thread; the peer answers requests over any connection, so this
  // handle's query takes the second answer.
  kova_v3_t* other = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(other, nullptr);

  ASSERT_EQ(query("select s"), 0);
  kova_v3_reader* a = m_h->store_result(m_h);
  // Row 1 is selected directly, without walking from the start.
  ASSERT_EQ(a->cursor_set(a, 1), 0);
  // This pointer is kept across the other handle's query, to show its bytes are not reused.
  const char* text = a->get_string(a, 0, nullptr);
  ASSERT_STREQ(text, "first-b");
  ASSERT_EQ(query("select s", nullptr, nullptr, other), 0);
  kova_v3_reader* b = other->store_result(other);
  ASSERT_NE(a, b);
  // The other handle's query left this result's texts alone.
  EXPECT_STREQ(text, "first-b");
  EXPECT_EQ(a->get_string(a, 0, nullptr), text);
  ASSERT_EQ(b->cursor_next(b), 0);
  EXPECT_STREQ(b->get_string(b, 0, nullptr), "second");

  // The same handle's next query refills the same table.
  ASSERT_EQ(query("select n"), 0);
  // The handle refills the table it handed out before, rather than making a new one.
  EXPECT_EQ(m_h->store_result(m_h), a);
  EXPECT_EQ(a->row_count(a), 3);
  // The fixture only tears down m_h, so this handle is killed here.
  other->kill_me(other);
}

TEST_F(SqlTest, ResultTableBelongsToTheClientObject) {
  serve_bodies({three_ints().body()});
  ASSERT_EQ(query("select n"), 0);
  kova_v3_reader* t = m_h->store_result(m_h);
  ASSERT_NE(t, nullptr);
  log_capture_t capture;
  t->kill_me(t);  // refused: the handle owns the table
  EXPECT_EQ(t->row_count(t), 3);
  EXPECT_EQ(m_h->store_result(m_h), t);

  // Resetting the SQL object itself releases the table; afterwards the handle has no result to
  // hand out.
  sql().reset();
  EXPECT_EQ(sql().cli(), nullptr);
  EXPECT_EQ(sql().db_current(), "");
  EXPECT_EQ(m_h->store_result(m_h), nullptr);
}

TEST_F(SqlTest, SqlObjectIsAReadOnlyTableOverItsResult) {
  serve_bodies({three_ints().body(), three_ints().body()});
  kova_cli_sql_t& s = sql();
  EXPECT_EQ(s.implement_type(), KOVA_READER_SQL);
  EXPECT_EQ(s.query("select n", 8), KOVA_EINVAL);  // no query ran yet: no client object
  ASSERT_EQ(query("select n"), 0);
  EXPECT_EQ(s.query("select n", 8), 0);  // again through the table operation
  EXPECT_EQ(s.field_count(), 1);
  EXPECT_EQ(s.row_count(), 3);
  EXPECT_STREQ(s.field_find("n")->name, "n");
  ASSERT_EQ(s.cursor_next(), 0);
  ASSERT_EQ(s.cursor_next(), 0);
  // Two cursor_next calls land on the second row, whose value is 2.
  EXPECT_EQ(*s.get_int(0), 2);
  EXPECT_EQ(s.cursor_reset(), 0);

  // Starts at 5 so the refusal visibly sets it to -1.
  int32_t index = 5;
  // Each write entry point answers KOVA_ENOSYS, and the row count is unchanged afterwards.
  EXPECT_EQ(s.open("x"), KOVA_ENOSYS);
  EXPECT_EQ(s.field_add("m", KOVA_DT_INT, 0, 1, &index), KOVA_ENOSYS);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(s.row_add(), KOVA_ENOSYS);
  EXPECT_EQ(s.set_int(0, 1), KOVA_ENOSYS);
  EXPECT_EQ(s.set_string(0, "a", 1), KOVA_ENOSYS);
  EXPECT_EQ(s.row_add_commit(), KOVA_ENOSYS);
  EXPECT_EQ(s.editing_mode_get(), 0);
  EXPECT_EQ(s.row_count(), 3);
}

// ---- malformed responses ----------------------------------------------------------------

struct malformed_t {
  const char* what;
  // Built per case when called, so each round gets a fresh body.
  std::function<std::string()> body;
  // The query's expected return.
  int32_t result;
  // A fragment the captured log must contain.
  const char* log;
};

// Takes the body by value and returns the patched copy, leaving the caller's string unchanged.
std::string with_u32(std::string body, size_t at, uint32_t v) {
  put_u32(&body, at, v);
  return body;
}

std::string with_byte(std::string body, size_t at, uint8_t v) {
  body[at] = static_cast<char>(v);
  return body;
}

// Puts the given bytes in the area as the only block, uncompressed, so hand-made Snappy data
// reaches the decoder exactly as written.
response_t raw_block(const std::string& block) {
  response_t r;
  r.rows = 1;
  r.blocks.push_back(block);
  return r;
}

// Compresses one stream as the only block of a one-row answer.
response_t one_stream(const std::string& stream) {
  response_t r;
  r.rows = 1;
  r.column(stream);
  return r;
}

// An int column and a string column of three values each, with `rows` rows.
response_t two_columns(uint32_t rows) {
  response_t r;
  r.rows = rows;
  // The int column's values take 12 bytes, three of four bytes each, which the count cases' logs
  // report as values_bytes=12.
  r.column(fixed_stream<int32_t>(KOVA_DT_INT, "n", {1, 2, 3}))
      .column(string_stream("s", 4, {"a", "b", "c"}));
  return r;
}

// Each case breaks one rule of the layout and names the return code and a log fragment for it;
// most start from the valid three_ints body or from a response_t changed in a single field.
std::vector<malformed_t> malformed_cases() {
  const response_t good = three_ints();
  const std::string body = good.body();
  // Offset of the first block byte in body, one past the NUL of "main".
  const size_t area = good.area_start();
  const uint32_t block_bytes = static_cast<uint32_t>(good.blocks[0].size());
  const std::string int_stream = fixed_stream<int32_t>(KOVA_DT_INT, "n", {1});
  std::string typed_as_10 = int_stream;
  // Rewrites the stream's length-and-type word so the type becomes 10 while the length bits stay;
  // the case below expects datatype_info to reject type 10.
  put_u32(&typed_as_10, kComprOffLenType,
          static_cast<uint32_t>(typed_as_10.size()) | uint32_t{10} << kComprTypeShift);
  return {
      {"packet of 38 bytes", [=] { return body.substr(0, 16); }, KOVA_EPROTO, "invalid size"},
      {"database_bytes 0", [=] { return with_byte(body, kSqlRspDbBytes, 0); }, KOVA_EPROTO,
       "[database_bytes=0]invalid database_bytes"},
      {"database_bytes past the end",
       [=] {
         // Cuts the body to the head plus five bytes and claims a 255-byte name; the last byte is
         // made a NUL, so only the length is at fault.
         std::string b = with_byte(body.substr(0, kSqlRspHeadBytes + 5), kSqlRspDbBytes, 255);
         b.back() = '\0';
         return b;
       },
       KOVA_EPROTO, "[database_bytes=255]invalid database_bytes"},
      {"database name without its NUL", [=] { return with_byte(body, area - 1, 'x'); }, KOVA_EPROTO,
       "[database_bytes=5]invalid database_bytes"},
      {"block area past the end",
       [=] {
         // One byte more than remains after the name, so the area claims to run past the body.
         return with_u32(body, kSqlRspBlockBytes, static_cast<uint32_t>(body.size() - area + 1));
       },
       KOVA_EPROTO, "block area past the end"},
      {"block area of 4 GiB", [=] { return with_u32(body, kSqlRspBlockBytes, 0xFFFFFFFFu); },
       KOVA_EPROTO, "block area past the end"},
      {"a block past the area",
       [=] {
         response_t r = good;
         // The size list claims one byte more than the only block holds.
         r.sizes = {static_cast<int32_t>(block_bytes + 1)};
         return r.body();
       },
       KOVA_EPROTO, "block past the area"},
      {"the second block past the area",
       [=] {
         response_t r = good;
         r.column(fixed_stream<int32_t>(KOVA_DT_INT, "m", {4, 5, 6}));
         // The first size is right; the second claims one byte past the end of the area.
         r.sizes = {static_cast<int32_t>(block_bytes),
                    static_cast<int32_t>(r.blocks[1].size() + 1)};
         return r.body();
       },
       KOVA_EPROTO, "block past the area"},
      {"a size list entry past the end",
       [=] {
         response_t r = good;
         r.column(fixed_stream<int32_t>(KOVA_DT_INT, "m", {4}));
         std::string b = r.body();
         // The last size byte gets its continuation bit, so the varint runs off the end of the
         // body.
         b.back() = static_cast<char>(0x80);  // a varint that never ends
         return b;
       },
       KOVA_EPROTO, "reader_read_int32v failed"},
      {"a size of 0",
       [=] {
         response_t r = good;
         r.sizes = {0};
         return r.body();
       },
       KOVA_EPROTO, "[r=0][len=0]reader_read_int32v failed"},
      {"a negative size",
       [=] {
         response_t r = good;
         r.sizes = {-3};
         return r.body();
       },
       KOVA_EPROTO, "[r=0][len=-3]reader_read_int32v failed"},
      {"more columns than the size list holds",
       [=] {
         std::string b = body;
         // Claims 65535 columns against a size list of one entry.
         b[kSqlRspColumnCount] = static_cast<char>(0xFF);
         b[kSqlRspColumnCount + 1] = static_cast<char>(0xFF);
         return b;
       },
       KOVA_EPROTO, "too many columns"},
      {"a Snappy claim above the stream cap",
       [=] {
         return raw_block(std::string("\x80\x80\x80\x80\x01\x00"
                                      "a",
                                      7))
             .body();
       },
       KOVA_EPROTO, "uncompressed length above the cap"},
      {"a Snappy claim above what the block can expand to",
       [=] {
         return raw_block(std::string("\xe8\x07\x00"
                                      "a",
                                      4))
             .body();
       },
       KOVA_EPROTO, "uncompressed length above the cap"},
      {"a Snappy claim of 0", [=] { return raw_block(std::string("\x00", 1)).body(); }, KOVA_EPROTO,
       "get uncpmpr len failed"},
      {"an over-long Snappy length", [=] { return raw_block("\xff\xff\xff\xff\xff\xff").body(); },
       KOVA_EPROTO, "get uncpmpr len failed"},
      {"Snappy data shorter than its claim",
       [=] {
         return raw_block(std::string("\x0a\x00"
                                      "a",
                                      3))
             .body();
       },
       KOVA_EPROTO, "uncpmpr failed"},
      {"a stream of 6 bytes", [=] { return one_stream("abcdef").body(); }, KOVA_EPROTO,
       "size too small"},
      {"a stream of another length", [=] { return one_stream(int_stream + "x").body(); },
       KOVA_EPROTO, "[r=134][datatype=2]uncompress failed"},
      {"a stream with a type outside the catalogue", [=] { return one_stream(typed_as_10).body(); },
       KOVA_EPROTO, "[datatype=10]datatype_info failed"},
      // Counts that do not add up.
      {"the column count lowered",
       [=] {
         // Both columns still send their size entries, so declaring one column leaves an entry
         // unread.
         response_t r = two_columns(3);
         r.columns = 1;
         return r.body();
       },
       KOVA_EPROTO, "[column_count=1][size_list_bytes=2][read=1]bytes after the size list"},
      {"the column count lowered to 0",
       [=] {
         response_t r = two_columns(3);
         r.columns = 0;
         return r.body();
       },
       KOVA_EPROTO, "bytes after a response of no columns"},
      {"an extra size entry",
       [=] {
         response_t r = good;
         // A second size entry for a block that is not there.
         r.sizes = {static_cast<int32_t>(block_bytes), 1};
         return r.body();
       },
       KOVA_EPROTO, "bytes after the size list"},
      {"a byte after the size list", [=] { return body + '\0'; }, KOVA_EPROTO,
       "bytes after the size list"},
      {"bytes in the area after the last block",
       [=] {
         // The area holds an extra two-byte block that the column count and the size list leave
         // out.
         response_t r = good;
         r.blocks.push_back("xy");
         r.columns = 1;
         r.sizes = {static_cast<int32_t>(block_bytes)};
         return r.body();
       },
       KOVA_EPROTO, "blocks short of the area"},
      {"a block shorter than its size",
       [=] {
         response_t r = two_columns(3);
         // The two sizes still add up to the area, but the split between the blocks moves by one
         // byte, so the first block fails to decompress.
         r.sizes = {static_cast<int32_t>(r.blocks[0].size() + 1),
                    static_cast<int32_t>(r.blocks[1].size() - 1)};
         return r.body();
       },
       KOVA_EPROTO, "uncpmpr failed"},
      {"a block longer than its size",
       [=] {
         response_t r = two_columns(3);
         // The same shift in the other direction: the sum still matches the area, but no block
         // boundary is right.
         r.sizes = {static_cast<int32_t>(r.blocks[0].size() - 1),
                    static_cast<int32_t>(r.blocks[1].size() + 1)};
         return r.body();
       },
       KOVA_EPROTO, "uncpmpr failed"},
      {"row count 0 while the streams hold values", [=] { return two_columns(0).body(); },
       KOVA_EPROTO, "[column=0][row_count=0][values_bytes=12]values past the row count"},
      {"a stream with one value more than the row count",
       [=] {
         // The string stream holds four values against a row count of 3.
         response_t r;
         r.rows = 3;
         r.column(fixed_stream<int32_t>(KOVA_DT_INT, "n", {1, 2, 3}))
             .column(string_stream("s", 4, {"a", "b", "c", "d"}));
         return r.body();
       },
       KOVA_EPROTO, "[column=1][row_count=3][values_bytes=32]values past the row count"},
      {"a stream with one value less than the row count", [=] { return two_columns(4).body(); },
       KOVA_EPROTO, "[column=0][row_count=4][values_bytes=12]data too small"},
  };
}

TEST_F(SqlTest, ResponsesThatDoNotAddUpAreRefusedWith134AndTheConnectionClosed) {
  for (const malformed_t& c : malformed_cases()) {
    SCOPED_TRACE(c.what);
    // A fresh peer each round: a good answer, the malformed one, then a good one for the
    // reconnect.
    serve_bodies({three_ints().body(), c.body(), three_ints().body()});
    // A table is loaded first, so the check below shows that the malformed answer drops it.
    ASSERT_EQ(query("select n"), 0);
    log_capture_t capture;
    EXPECT_EQ(query("select n"), c.result);
    EXPECT_TRUE(capture.contains(c.log)) << c.log;
    // Every refusal says why, in the library's words.
    const std::string why = kova_v3_error_text(m_h);
    if (c.result == KOVA_EPROTO) {
      // rfind at position 0 tests that the text starts with the prefix.
      EXPECT_EQ(why.rfind("response malformed: ", 0), 0u) << why;
    } else {
      EXPECT_FALSE(why.empty());
    }
    // The previous result does not pass for this answer.
    EXPECT_EQ(m_h->store_result(m_h), nullptr);
    // After a refused answer, the client has closed its side.
    EXPECT_FALSE(connected());
    // The next query connects again and succeeds.
    EXPECT_EQ(query("select n"), 0);
    // Two accepted connections: the one closed by the refusal and the one the retry opened.
    EXPECT_EQ(m_peer->accepted(), 2);
    // Disconnects, so the next round's serve starts with no connection.
    m_h->disconnect();
  }
}

TEST(SqlDecode, MalformedResponsesSayWhatDoesNotAddUp) {
  // Bytes left after the name in the valid body, which the third text reports against a claimed
  // area of 1000.
  const size_t area_left = three_ints().body().size() - three_ints().area_start();
  struct text_case_t {
    std::string body;
    std::string text;
  } const cases[] = {
      {two_columns(4).body(), "response malformed: column 1 claims 4 values, its stream holds 3"},
      {two_columns(2).body(), "response malformed: column 1 claims 2 values, its stream holds 3"},
      {with_u32(three_ints().body(), kSqlRspBlockBytes, 1000),
       "response malformed: block area of 1000 bytes, " + std::to_string(area_left) +
           " bytes left"},
  };
  // A bare SQL object with no client, decoding bodies directly; other tests pass close_conn where
  // nullptr goes here.
  kova_cli_sql_t s;
  log_capture_t capture;
  // The texts number columns from 1, while the log fragments of the malformed cases count from 0.
  for (const text_case_t& c : cases) {
    std::vector<uint8_t> body(c.body.begin(), c.body.end());
    EXPECT_EQ(s.decode_response(body.data(), body.size(), 0, nullptr), KOVA_EPROTO);
    EXPECT_EQ(s.error_text(), c.text);
  }
}

TEST_F(SqlTest, LengthFaultsLeaveTheDatabaseAsItWasAndNoResult) {
  response_t area = three_ints();
  area.db = "changed";
  std::string body = area.body();
  // A block area length far past the body, in an answer that also names another database.
  put_u32(&body, kSqlRspBlockBytes, 0xFFFFFF00u);
  serve_bodies({three_ints().body(), body});
  ASSERT_EQ(query("select n"), 0);
  EXPECT_EQ(query("select n"), KOVA_EPROTO);
  // A name from an answer refused for its lengths is not taken.
  EXPECT_STREQ(m_h->db_current(m_h), "main");
  EXPECT_EQ(m_h->store_result(m_h), nullptr);
}

TEST_F(SqlTest, ColumnTypesAResultCannotHoldAreRefused) {
  // A binary stream: the codec offers no decoding for it.
  std::string binary = fixed_stream<int32_t>(KOVA_DT_INT, "n", {1});
  // Retypes a valid int stream as KOVA_DT_BINARY while keeping its length bits.
  put_u32(&binary, kComprOffLenType,
          static_cast<uint32_t>(binary.size()) | uint32_t{KOVA_DT_BINARY} << kComprTypeShift);
  serve_bodies({one_stream(binary).body()});
  log_capture_t capture;
  // A type the result cannot hold is refused with KOVA_ENOSYS rather than KOVA_EPROTO, and unlike
  // the malformed cases the connection stays open.
  EXPECT_EQ(query("select blob"), KOVA_ENOSYS);
  EXPECT_TRUE(capture.contains("[datatype=6]uncompress failed"));
  EXPECT_EQ(m_h->store_result(m_h), nullptr);
  EXPECT_TRUE(connected());
}

// Every prefix of a valid response, decoded from an exactly sized copy: each
// is refused (or is the whole response) and nothing outside it is read.
TEST(SqlDecode, EveryTruncationIsRefusedWithoutReadingPastTheBody) {
  response_t r;
  r.rows = 2;
  r.column(fixed_stream<int64_t>(KOVA_DT_INT64, "a", {5, -5}))
      .column(string_stream("s", 4, {"x", "yz"}));
  const std::string body = r.body();
  kova_cli_sql_t s;
  log_capture_t capture;
  for (size_t n = 0; n < body.size(); ++n) {
    // Each prefix is copied into a vector of exactly n bytes, so any read past the prefix leaves
    // the allocation.
    std::vector<uint8_t> copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    bool close_conn = false;
    // Every proper prefix, the empty one included, is refused and asks for the connection to be
    // closed.
    EXPECT_EQ(s.decode_response(copy.data(), copy.size(), 0, &close_conn), KOVA_EPROTO) << n;
    EXPECT_TRUE(close_conn) << n;
  }
  std::vector<uint8_t> whole(body.begin(), body.end());
  EXPECT_EQ(s.decode_response(whole.data(), whole.size(), 0, nullptr), 0);
  EXPECT_EQ(s.row_count(), 2);
}

// ---- error responses ------------------------------------------------------------

// A command-6 body with `status`, no columns and `text` in its block area,
// whose length field says text_bytes (the text's own length when negative).
std::string error_body(uint8_t status, const std::string& text, int64_t text_bytes = -1) {
  response_t r;
  r.status = status;
  // A body with no columns; its block area length is then set to the text length, and the text is
  // appended as the area.
  std::string body = r.body();
  put_u32(&body, kSqlRspBlockBytes,
          static_cast<uint32_t>(text_bytes < 0 ? static_cast<int64_t>(text.size()) : text_bytes));
  return body + text;
}

// A status answer carries the server's reason when its length lies inside
// the body; the status is returned either way, the connection stays, and
// nothing outside the body is read.
TEST(SqlDecode, ErrorResponsesCarryTheReasonWithinTheirBounds) {
  const std::string no_reason = "the server answered error 22 and gave no reason";
  // kSqlErrorTextMaxBytes - 1 plain bytes and then a two-byte character, so the cap falls inside
  // that character and the cut drops it whole.
  const std::string wide = std::string(kSqlErrorTextMaxBytes - 1, 'x') + "\xC3\xA9" + "tail";
  struct error_case_t {
    const char* what;
    std::string body;
    std::string text;
  } const cases[] = {
      {"a reason", error_body(22, "no such table: t"), "no such table: t"},
      {"no reason (an older server)", error_body(22, ""), no_reason},
      {"a length one past the end", error_body(22, "abc", 4), no_reason},
      {"a length of 4 GiB", error_body(22, "abc", 0xFFFFFFFF), no_reason},
      {"a database name past the end", with_byte(error_body(22, "abc"), kSqlRspDbBytes, 200),
       no_reason},
      {"a NUL inside", error_body(22, std::string("near \"x\"\0junk", 14)), "near \"x\""},
      {"bytes that are no text", error_body(22, "a\x1b[2Jb\xFF\xC3\xA9\xE2\x82\tc\n"),
       "a?[2Jb?\xC3\xA9??\tc\n"},
      {"above the cap, cut before a split character", error_body(22, wide),
       std::string(kSqlErrorTextMaxBytes - 1, 'x')},
  };
  // One object reused across cases, so each decode must replace the text left by the one before.
  kova_cli_sql_t s;
  log_capture_t capture;
  // A length past the body, a length of 4 GiB, or a name length past the end gives the stock text;
  // a NUL ends the text. A byte that is not printable, or not part of a whole UTF-8 character,
  // becomes '?', while tab, newline and whole characters stay.
  for (const error_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body(c.body.begin(), c.body.end());
    // Starts true, so the check shows that decode clears it for an ordinary status answer.
    bool close_conn = true;
    EXPECT_EQ(s.decode_response(body.data(), body.size(), 0, &close_conn), 22);
    EXPECT_FALSE(close_conn);
    EXPECT_EQ(s.error_text(), c.text);
  }
  // A refusal by size: the server closes the connection after it, so the
  // client closes its side before a next request can go into it.
  {
    // A size refusal carries its reason like any status, but unlike the others it sets close_conn.
    const std::string big = error_body(KOVA_EMSGSIZE, "request of 200 bytes; at most 100");
    std::vector<uint8_t> body(big.begin(), big.end());
    bool close_conn = false;
    EXPECT_EQ(s.decode_response(body.data(), body.size(), 0, &close_conn), KOVA_EMSGSIZE);
    EXPECT_TRUE(close_conn);
  }
  // A success clears it.
  const std::string ok = three_ints().body();
  std::vector<uint8_t> body(ok.begin(), ok.end());
  ASSERT_EQ(s.decode_response(body.data(), body.size(), 0, nullptr), 0);
  EXPECT_EQ(s.error_text(), "");
}

// Through the handle: the reason of the last call, "" after a success, and
// "" for a handle that is not one.
TEST_F(SqlTest, ErrorTextOfTheHandleFollowsTheLastQuery) {
  // A null handle gives an empty string, not null.
  EXPECT_STREQ(kova_v3_error_text(nullptr), "");
  EXPECT_STREQ(kova_v3_error_text(m_h), "");
  // The status answer comes first, then a good one, to show the text clearing.
  serve_bodies({error_body(17, "UNIQUE constraint failed: u.id"), three_ints().body()});
  EXPECT_EQ(query("insert into u values(1)"), KOVA_EEXIST);
  EXPECT_STREQ(kova_v3_error_text(m_h), "UNIQUE constraint failed: u.id");
  // A status answer leaves the connection open.
  EXPECT_TRUE(connected());
  kova_v3_t copy = *m_h;
  copy.version = 1;
  // A copy with another version counts as no handle here too.
  EXPECT_STREQ(kova_v3_error_text(&copy), "");
  EXPECT_EQ(query("select n"), 0);
  EXPECT_STREQ(kova_v3_error_text(m_h), "");
}

}  // namespace
