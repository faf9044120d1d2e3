// SQL in kova-server, driven as a separate process over raw sockets: command-5
// requests built byte by byte, command-6 responses read with the packet frame,
// Snappy and the catalogue's column decoders, every length of the response
// checked against the bytes received. Covers the column typing (declared
// types, untyped fallbacks, nulls), the statuses of failures, statements
// without a result, databases, users, the demo database, the result cap and
// connections running side by side. Mixed columns and timestamp texts are
// also read through the library's client, and the value rules and the
// result's error texts are tested on their own, without the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <snappy-c.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "gux/guxpc_reader.h"
#include "gux_coding.h"
#include "kova/kova_codec.h"
#include "kova/kova_errno.h"
#include "kova/kova_table.h"
#include "kova_compress.h"
#include "kova_protocol_format.h"
#include "kova_server_sql_result.h"
#include "kova_server_sql_value.h"
#include "server_client.h"
#include "server_process.h"
#include "session_fixture.h"
#include "sql/data_type_table.h"
#include "test_util.h"

namespace {

constexpr int kIoTimeoutMs = 20000;
constexpr size_t kBodyHead = 17;  // response body bytes before the database name
constexpr char kSession[] = "tester@S1";

void put_u32(std::string* s, size_t at, uint32_t v) {
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*s)[at]), v);
}
uint32_t get_u32(const std::string& s, size_t at) {
  return coding_load_u32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// A command-5 request packet (not sealed yet).
std::string sql_packet(const std::string& sql, const std::string& db = "",
                       const std::string& session = kSession) {
  std::string body(12, '\0');
  body[0] = 1;
  body[1] = static_cast<char>(session.size() + 1);
  body[2] = static_cast<char>(db.size() + 1);
  put_u32(&body, 4, static_cast<uint32_t>(sql.size() + 1));
  put_u32(&body, 8, 9);
  body += session + '\0' + db + '\0' + sql + '\0';
  std::string p(kPacketHeaderSize, '\0');
  p[0] = 'V';
  p[1] = 'K';
  p[kPacketCmdOffset] = 5;
  put_u32(&p, kPacketBodyLenOffset, static_cast<uint32_t>(body.size()));
  return p + body;
}

std::string frame(std::string packet) {
  std::string out;
  EXPECT_TRUE(
      melo_compress_str(reinterpret_cast<uint8_t*>(&packet[0]), packet.size(), false, &out));
  return out;
}

// One column of a decoded response.
struct column_t {
  std::string name;
  int type = 0;
  int width = 0;                   // byte 1 of the stream: the string's declared length
  std::vector<int64_t> ints;       // bool, int, int64, datetime
  std::vector<double> reals;       // float, double
  std::vector<std::string> texts;  // string
  size_t count() const { return ints.size() + reals.size() + texts.size(); }
};

struct result_t {
  int status = -1;
  std::string db;
  uint32_t rows = 0;
  uint16_t column_count = 0;
  std::vector<column_t> cols;
  size_t packet_bytes = 0;
  std::string error_text;  // the reason a failure carries in its block area
};

// Decodes one column stream into *col; false (with a failure added) when
// the stream does not decode.
bool decode_stream(const std::string& stream, column_t* col) {
  if (stream.size() < 6) {
    ADD_FAILURE() << "stream of " << stream.size() << " bytes";
    return false;
  }
  const uint8_t* s = reinterpret_cast<const uint8_t*>(stream.data());
  col->width = s[1];
  col->type = static_cast<int>(coding_load_u32(s + 2) >> 28);
  const datatype_info_t* info = datatype_info(col->type);
  if (!info || !info->ops->uncompress) {
    ADD_FAILURE() << "type " << col->type << " has no decoder";
    return false;
  }
  kova_data_uncompr_buf_t* holder = kova_data_uncompr_buf_new();
  const void* values = nullptr;
  uint32_t size = 0;
  const char* name = nullptr;
  const int32_t r = info->ops->uncompress(s, static_cast<uint32_t>(stream.size()), &values, &size,
                                          &name, holder, 0);
  bool ok = r == 0;
  if (!ok) ADD_FAILURE() << "uncompress of type " << col->type << " returned " << r;
  col->name = name ? name : "";
  const uint8_t* v = static_cast<const uint8_t*>(values);
  for (uint32_t at = 0; ok && size && at < size;) {
    switch (col->type) {
      case KOVA_DT_BOOL:
        col->ints.push_back(v[at]);
        at += 1;
        break;
      case KOVA_DT_INT: {
        int32_t x;
        memcpy(&x, v + at, 4);
        col->ints.push_back(x);
        at += 4;
        break;
      }
      case KOVA_DT_FLOAT: {
        float x;
        memcpy(&x, v + at, 4);
        col->reals.push_back(x);
        at += 4;
        break;
      }
      case KOVA_DT_DOUBLE: {
        double x;
        memcpy(&x, v + at, 8);
        col->reals.push_back(x);
        at += 8;
        break;
      }
      case KOVA_DT_STRING: {
        const char* text;
        memcpy(&text, v + at, 8);
        col->texts.emplace_back(text);
        at += 8;
        break;
      }
      default: {  // int64, datetime
        int64_t x;
        memcpy(&x, v + at, 8);
        col->ints.push_back(x);
        at += 8;
        break;
      }
    }
  }
  kova_data_uncompr_buf_free(holder);
  return ok;
}

// Decodes a command-6 packet, checking every length of its layout against
// the bytes present: the database name, the block area, each block and the
// size list, which must end exactly at the end of the packet.
bool decode_response(const std::string& p, result_t* out) {
  if (p.size() < kPacketHeaderSize + kBodyHead + 1 || p[kPacketCmdOffset] != 6 ||
      packet_full_len(reinterpret_cast<const uint8_t*>(p.data())) != p.size()) {
    ADD_FAILURE() << "not a command-6 packet of " << p.size() << " bytes";
    return false;
  }
  const std::string body = p.substr(kPacketHeaderSize);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
  out->packet_bytes = p.size();
  out->status = b[0];
  const size_t db_bytes = b[1];
  out->column_count = coding_load_u16(b + 3);
  const uint32_t block_bytes = get_u32(body, 5);
  out->rows = get_u32(body, 13);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(get_u32(body, 9), 0u);
  if (db_bytes < 1 || kBodyHead + db_bytes + block_bytes > body.size() ||
      body[kBodyHead + db_bytes - 1] != '\0') {
    ADD_FAILURE() << "database name or block area past the packet";
    return false;
  }
  out->db = body.substr(kBodyHead, db_bytes - 1);
  const size_t blocks_at = kBodyHead + db_bytes;
  const size_t list_at = blocks_at + block_bytes;
  if (out->status != 0 || out->column_count == 0) {
    // A failure's block area holds its reason and nothing follows it.
    out->error_text = body.substr(blocks_at, block_bytes);
    if (out->status == 0) {
      EXPECT_EQ(block_bytes, 0u);
    }
    EXPECT_EQ(out->column_count, 0u);
    EXPECT_LE(block_bytes, kSqlErrorTextMaxBytes);
    EXPECT_EQ(list_at, body.size());
    return true;
  }
  wilo_reader_t reader{};
  if (wilo_reader_open_raw(&reader, b + list_at, static_cast<uint32_t>(body.size() - list_at)) !=
      0) {
    ADD_FAILURE() << "size list does not open";
    return false;
  }
  size_t at = blocks_at;
  for (uint16_t c = 0; c < out->column_count; ++c) {
    int32_t block = 0;
    if (wilo_reader_read_int32v(&reader, &block) != 0 || block < 1 ||
        at + static_cast<size_t>(block) > list_at) {
      ADD_FAILURE() << "block size " << block << " of column " << c << " is bad";
      return false;
    }
    size_t ulen = 0;
    if (snappy_uncompressed_length(body.data() + at, static_cast<size_t>(block), &ulen) !=
        SNAPPY_OK) {
      ADD_FAILURE() << "block " << c << " is not Snappy";
      return false;
    }
    std::string stream(ulen, '\0');
    if (snappy_uncompress(body.data() + at, static_cast<size_t>(block), &stream[0], &ulen) !=
        SNAPPY_OK) {
      ADD_FAILURE() << "block " << c << " does not uncompress";
      return false;
    }
    stream.resize(ulen);
    at += static_cast<size_t>(block);
    out->cols.emplace_back();
    if (!decode_stream(stream, &out->cols.back())) return false;
    EXPECT_EQ(out->cols.back().count(), out->rows) << "column " << c;
  }
  EXPECT_EQ(at, list_at) << "blocks do not fill the block area";
  int32_t extra = 0;
  EXPECT_EQ(wilo_reader_read_int32v(&reader, &extra), KOVA_ENODATA) << "size list too long";
  return true;
}

// A client connection that speaks SQL: sends a query, decodes the answer.
class sql_client_t : public client_t {
 public:
  explicit sql_client_t(int port) : client_t(port, false, kIoTimeoutMs) {}

  // True when an answer has arrived (or the connection ended).
  bool readable() const {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Sends `sql` and decodes the answer into a result; status -1 when there
  // was none.
  result_t query(const std::string& sql, const std::string& db = "",
                 const std::string& session = kSession) {
    result_t r;
    if (!send(frame(sql_packet(sql, db, session)))) {
      ADD_FAILURE() << "send failed";
      return r;
    }
    return receive();
  }

  result_t receive() {
    result_t r;
    std::string packet;
    if (!recv_packet(&packet)) {
      ADD_FAILURE() << "no answer";
      return r;
    }
    if (!decode_response(packet, &r)) r.status = -1;
    return r;
  }
};

class ServerSql : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(m_server.start(args, 30000)) << m_server.error();
  }
  int port() const { return m_server.port(); }
  // Runs `sql` on a connection of its own and expects success.
  result_t ok(sql_client_t* c, const std::string& sql, const std::string& db = "") {
    result_t r = c->query(sql, db);
    EXPECT_EQ(r.status, 0) << sql;
    return r;
  }

  server_process_t m_server;
};

TEST_F(ServerSql, DeclaredTypesTravelAsTheirCatalogueTypesWithTheirExtremes) {
  start();
  sql_client_t c(port());
  ASSERT_TRUE(c.connected());
  ok(&c,
     "create table t(b bool, i int, big bigint, n integer, f float, r real, d double, "
     "dp double precision, v varchar(16), tx text, ts timestamp, dt datetime, s smallint)");
  ok(&c,
     "insert into t values(1, -2147483648, -9223372036854775808, 9223372036854775807, 1.5, "
     "-2.25, 1e308, -4.9e-324, 'héllo', 'some longer text', 1704067200123, "
     "'2024-03-01 12:34:56.789', 32767)");
  ok(&c,
     "insert into t values(0, 2147483647, 9223372036854775807, -9223372036854775808, -0.125, "
     "0.5, -1e308, 2.5, '', 'x', -1, '1999-12-31 23:59:59', -32768)");
  ok(&c,
     "insert into t values(null, null, null, null, null, null, null, null, null, null, "
     "null, null, null)");
  const result_t r = ok(&c, "select * from t");
  ASSERT_EQ(r.column_count, 13u);
  ASSERT_EQ(r.cols.size(), 13u);
  EXPECT_EQ(r.rows, 3u);
  EXPECT_EQ(r.db, "main");

  struct expect_t {
    const char* name;
    int type;
  } const types[] = {
      {"b", KOVA_DT_BOOL},    {"i", KOVA_DT_INT},       {"big", KOVA_DT_INT64},
      {"n", KOVA_DT_INT64},   {"f", KOVA_DT_FLOAT},     {"r", KOVA_DT_DOUBLE},
      {"d", KOVA_DT_DOUBLE},  {"dp", KOVA_DT_DOUBLE},   {"v", KOVA_DT_STRING},
      {"tx", KOVA_DT_STRING}, {"ts", KOVA_DT_DATETIME}, {"dt", KOVA_DT_DATETIME},
      {"s", KOVA_DT_INT},
  };
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(r.cols[i].name, types[i].name);
    EXPECT_EQ(r.cols[i].type, types[i].type) << types[i].name;
  }
  // Each row's values; the third row is all null and travels as zero values.
  EXPECT_EQ(r.cols[0].ints, (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(r.cols[1].ints, (std::vector<int64_t>{INT32_MIN, INT32_MAX, 0}));
  EXPECT_EQ(r.cols[2].ints, (std::vector<int64_t>{INT64_MIN, INT64_MAX, 0}));
  EXPECT_EQ(r.cols[3].ints, (std::vector<int64_t>{INT64_MAX, INT64_MIN, 0}));
  EXPECT_EQ(r.cols[4].reals, (std::vector<double>{1.5, -0.125, 0.0}));
  EXPECT_EQ(r.cols[5].reals, (std::vector<double>{-2.25, 0.5, 0.0}));
  EXPECT_EQ(r.cols[6].reals, (std::vector<double>{1e308, -1e308, 0.0}));
  EXPECT_EQ(r.cols[7].reals, (std::vector<double>{-4.9e-324, 2.5, 0.0}));
  EXPECT_EQ(r.cols[8].texts, (std::vector<std::string>{"héllo", "", ""}));
  EXPECT_EQ(r.cols[9].texts, (std::vector<std::string>{"some longer text", "x", ""}));
  EXPECT_EQ(r.cols[10].ints, (std::vector<int64_t>{1704067200123, -1, 0}));
  // Timestamp texts without a zone are UTC.
  EXPECT_EQ(r.cols[11].ints, (std::vector<int64_t>{1709296496789, 946684799000, 0}));
  EXPECT_EQ(r.cols[12].ints, (std::vector<int64_t>{32767, -32768, 0}));
  // String lengths: the declared size, else the longest value.
  EXPECT_EQ(r.cols[8].width, 16);
  EXPECT_EQ(r.cols[9].width, 16);
}

TEST_F(ServerSql, StringLengthsAndIntWideningKeepEveryValue) {
  start();
  sql_client_t c(port());
  ok(&c, "create table w(v varchar(4), c char(300), i int)");
  ok(&c, "insert into w values('abcdefgh', 'ab', 5000000000)");
  ok(&c, "insert into w values('a', null, 7)");
  const result_t r = ok(&c, "select * from w");
  ASSERT_EQ(r.cols.size(), 3u);
  // A value longer than the declared size raises the length to fit it; a
  // declared size above 254 is cut to 254.
  EXPECT_EQ(r.cols[0].width, 8);
  EXPECT_EQ(r.cols[0].texts, (std::vector<std::string>{"abcdefgh", "a"}));
  EXPECT_EQ(r.cols[1].width, 254);
  // An int column holding a value outside 32 bits goes as int64.
  EXPECT_EQ(r.cols[2].type, KOVA_DT_INT64);
  EXPECT_EQ(r.cols[2].ints, (std::vector<int64_t>{5000000000, 7}));

  // 254 bytes is the longest text; an empty or null-only string column has length 1.
  const result_t longest = ok(&c, "select printf('%.*c', 254, 'x') as t, '' as e, null as z");
  ASSERT_EQ(longest.cols.size(), 3u);
  EXPECT_EQ(longest.cols[0].width, 254);
  EXPECT_EQ(longest.cols[0].texts[0].size(), 254u);
  EXPECT_EQ(longest.cols[1].width, 1);
  EXPECT_EQ(longest.cols[2].type, KOVA_DT_STRING);
  EXPECT_EQ(longest.cols[2].width, 1);
}

TEST_F(ServerSql, UntypedColumnsTakeTheTypeOfTheirValues) {
  start();
  sql_client_t c(port());
  const result_t r = ok(&c,
                        "select column1 as a, column2 as b, column3 as c, column4 as d from "
                        "(values (null, 1.5, 'x', 10), (7, null, null, 2.5), (8, 3, 'yz', 'q'))");
  ASSERT_EQ(r.cols.size(), 4u);
  EXPECT_EQ(r.cols[0].type, KOVA_DT_INT64);
  EXPECT_EQ(r.cols[0].ints, (std::vector<int64_t>{0, 7, 8}));
  EXPECT_EQ(r.cols[1].type, KOVA_DT_DOUBLE);
  EXPECT_EQ(r.cols[1].reals, (std::vector<double>{1.5, 0.0, 3.0}));
  EXPECT_EQ(r.cols[2].type, KOVA_DT_STRING);
  EXPECT_EQ(r.cols[2].texts, (std::vector<std::string>{"x", "", "yz"}));
  EXPECT_EQ(r.cols[2].width, 2);
  // Values of several classes: the narrowest type that holds them all.
  EXPECT_EQ(r.cols[3].type, KOVA_DT_STRING);
  EXPECT_EQ(r.cols[3].texts, (std::vector<std::string>{"10", "2.5", "q"}));

  // Names the receiving table would refuse are made unique and non-empty.
  const result_t names = ok(&c, "select 1 as a, 2 as a, 3 as \"\", count(*) from (select 1)");
  ASSERT_EQ(names.cols.size(), 4u);
  EXPECT_EQ(names.cols[0].name, "a");
  EXPECT_EQ(names.cols[1].name, "a_2");
  EXPECT_EQ(names.cols[2].name, "column3");
  EXPECT_EQ(names.cols[3].name, "count(*)");
  EXPECT_EQ(names.cols[3].ints, (std::vector<int64_t>{1}));

  // No rows: declared types still hold, untyped columns go as strings.
  ok(&c, "create table e(ts timestamp, x)");
  const result_t empty = ok(&c, "select ts, x, 1 + 1 as y from e");
  EXPECT_EQ(empty.rows, 0u);
  ASSERT_EQ(empty.cols.size(), 3u);
  EXPECT_EQ(empty.cols[0].type, KOVA_DT_DATETIME);
  EXPECT_EQ(empty.cols[1].type, KOVA_DT_STRING);
  EXPECT_EQ(empty.cols[2].type, KOVA_DT_STRING);
}

TEST_F(ServerSql, FailuresAnswerTheStatusOfTheirKindAndKeepTheConnection) {
  start();
  sql_client_t c(port());
  ok(&c, "create table u(id integer primary key, name text not null unique, b blob)");
  ok(&c, "insert into u(id, name) values(1, 'one')");
  ok(&c, "insert into u(id, name, b) values(2, 'two', x'01')");
  // SQLite's own message travels with its status, and so does the reason a
  // result cannot travel.
  struct fail_case_t {
    const char* sql;
    int status;
    const char* text;  // null: not looked at
  } const cases[] = {
      {"selec 1", KOVA_EINVAL, "near \"selec\": syntax error"},
      {"select * from missing", KOVA_EINVAL, "no such table: missing"},
      {"insert into u(id, name) values(1, 'again')", KOVA_EEXIST, "UNIQUE constraint failed: u.id"},
      {"insert into u(id) values(3)", KOVA_EEXIST, "NOT NULL constraint failed: u.name"},
      {"select x'00ff' as v", KOVA_ENOSYS,
       "value in column v, row 1 is a blob; blobs do not travel"},
      {"select b from u", KOVA_ENOSYS, "value in column b, row 2 is a blob; blobs do not travel"},
      {"select printf('%.*c', 255, 'x') as w", KOVA_EMSGSIZE,
       "value in column w, row 1 is 255 bytes; at most 254 travel"},
      {"select name || printf('%.*c', 300, 'x') from u", KOVA_EMSGSIZE, nullptr},
  };
  for (const fail_case_t& f : cases) {
    SCOPED_TRACE(f.sql);
    const result_t r = c.query(f.sql);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.column_count, 0u);
    EXPECT_EQ(r.db, "main");
    if (f.text) {
      EXPECT_EQ(r.error_text, f.text);
    }
    // "main", its NUL and the reason.
    EXPECT_EQ(r.packet_bytes, kPacketHeaderSize + kBodyHead + 5 + r.error_text.size());
  }
  // A reason above the cap is cut to it.
  const result_t wide = c.query("select * from " + std::string(2000, 'w'));
  EXPECT_EQ(wide.status, KOVA_EINVAL);
  EXPECT_EQ(wide.error_text, "no such table: " + std::string(kSqlErrorTextMaxBytes - 15, 'w'));
  // A body whose lengths reach past its end is answered, not dropped.
  std::string bad = sql_packet("select 1");
  put_u32(&bad, kPacketHeaderSize + 4, 1000);
  ASSERT_TRUE(c.send(frame(bad)));
  const result_t refused = c.receive();
  EXPECT_EQ(refused.status, KOVA_EINVAL);
  EXPECT_EQ(refused.error_text, "malformed request");
  // The statements before a failing one keep their effect.
  EXPECT_EQ(c.query("insert into u(id, name) values(5, 'five'); selec").status, KOVA_EINVAL);
  EXPECT_EQ(ok(&c, "select count(*) from u").cols[0].ints, (std::vector<int64_t>{3}));
}

TEST_F(ServerSql, StatementsWithoutAResultAnswerTheRowsTheyChanged) {
  start();
  sql_client_t c(port());
  struct change_case_t {
    const char* sql;
    uint32_t rows;
  } const cases[] = {
      {"create table k(a int)", 0},
      {"insert into k values(1), (2), (3)", 3},
      {"update k set a = a + 1 where a > 1", 2},
      // A create after an insert changed nothing.
      {"create index k_a on k(a)", 0},
      {"delete from k", 3},
      {"insert into k values(9); insert into k values(8), (7)", 2},
  };
  for (const change_case_t& e : cases) {
    SCOPED_TRACE(e.sql);
    const result_t r = ok(&c, e.sql);
    EXPECT_EQ(r.column_count, 0u);
    EXPECT_EQ(r.rows, e.rows);
    EXPECT_EQ(r.packet_bytes, kPacketHeaderSize + kBodyHead + 5);
  }
  // Several statements: the response is the last one's.
  const result_t r = ok(&c, "insert into k values(1); select a from k order by a; ");
  EXPECT_EQ(r.cols[0].ints, (std::vector<int64_t>{1, 7, 8, 9}));
}

TEST_F(ServerSql, DatabasesAreChosenByNameAndStayCurrent) {
  temp_dir_t dir;
  start({"--db", "one=" + dir.file("first.db"), "--db", dir.file("two.sqlite"), "--db", "mem="});
  sql_client_t a(port());
  sql_client_t b(port());
  EXPECT_EQ(ok(&a, "create table o(x int)").db, "one");
  EXPECT_EQ(ok(&a, "create table t(x int)", "two").db, "two");
  // The name sticks to the connection; another connection starts at the first.
  EXPECT_EQ(ok(&a, "insert into t values(2)").db, "two");
  EXPECT_EQ(ok(&b, "select count(*) from o").db, "one");
  EXPECT_EQ(ok(&b, "select x from t", "two").cols[0].ints, (std::vector<int64_t>{2}));
  // An unknown name answers ENOENT and keeps the current database.
  const result_t unknown = b.query("select 1", "three");
  EXPECT_EQ(unknown.status, KOVA_ENOENT);
  EXPECT_EQ(unknown.db, "two");
  EXPECT_EQ(unknown.error_text, "unknown database 'three'");
  // An in-memory database is shared by the server's connections.
  ok(&a, "create table m(x int); insert into m values(5)", "mem");
  EXPECT_EQ(ok(&b, "select x from m", "mem").cols[0].ints, (std::vector<int64_t>{5}));
  EXPECT_FALSE(read_file(dir.file("two.sqlite")).empty());
}

TEST_F(ServerSql, UsersOutsideTheListAreRefused) {
  start({"--users", "alice,bob"});
  sql_client_t c(port());
  struct user_case_t {
    const char* session;
    int status;
    const char* text;
  } const cases[] = {
      {"alice@S1", 0, ""},
      {"bob", 0, ""},
      {"carol@S1", KOVA_EACCES, "user 'carol' not accepted"},
      {"alic@S1", KOVA_EACCES, "user 'alic' not accepted"},
      {"@alice", KOVA_EACCES, "user '' not accepted"},
  };
  for (const user_case_t& u : cases) {
    SCOPED_TRACE(u.session);
    const result_t r = c.query("select 1", "", u.session);
    EXPECT_EQ(r.status, u.status);
    EXPECT_EQ(r.error_text, u.text);
  }
}

TEST_F(ServerSql, DemoDatabaseHoldsTheReadingsSeries) {
  start({"--demo"});
  sql_client_t c(port());
  EXPECT_EQ(ok(&c, "select 1").db, "demo");
  const result_t r = ok(&c,
                        "select count(*), count(distinct sensor), min(ts), max(ts), "
                        "sum(not ok) > 0 from readings",
                        "demo");
  EXPECT_EQ(r.db, "demo");
  ASSERT_EQ(r.cols.size(), 5u);
  EXPECT_EQ(r.cols[0].ints[0], 100000);
  EXPECT_EQ(r.cols[1].ints[0], 16);
  // The times are stored as UTC texts (an untyped min() sends the text)...
  EXPECT_EQ(r.cols[2].texts, (std::vector<std::string>{"2024-01-01 00:00:00"}));
  EXPECT_EQ(r.cols[3].texts, (std::vector<std::string>{"2024-01-05 08:09:00"}));
  EXPECT_EQ(r.cols[4].ints[0], 1);
  const result_t rows = ok(&c, "select * from readings limit 2");
  ASSERT_EQ(rows.cols.size(), 4u);
  // ... and the ts column travels as timestamps.
  EXPECT_EQ(rows.cols[0].type, KOVA_DT_DATETIME);
  EXPECT_EQ(rows.cols[0].ints, (std::vector<int64_t>{1704067200000, 1704067200000}));
  EXPECT_EQ(rows.cols[1].type, KOVA_DT_STRING);
  EXPECT_EQ(rows.cols[1].width, 16);
  EXPECT_EQ(rows.cols[1].texts, (std::vector<std::string>{"sensor-01", "sensor-02"}));
  EXPECT_EQ(rows.cols[2].type, KOVA_DT_DOUBLE);
  EXPECT_EQ(rows.cols[3].type, KOVA_DT_BOOL);
  // Time conditions work in SQL on the stored texts.
  const result_t day = ok(&c, "select count(*), min(ts) from readings where ts >= '2024-01-02'");
  EXPECT_EQ(day.cols[0].ints, (std::vector<int64_t>{100000 - 1440 * 16}));
  EXPECT_EQ(day.cols[1].texts, (std::vector<std::string>{"2024-01-02 00:00:00"}));
  // A whole table travels in one response.
  EXPECT_EQ(ok(&c, "select * from readings").rows, 100000u);
}

TEST_F(ServerSql, ResultsPastTheResponseCapAnswerEmsgsize) {
  start({"--max-result-bytes", "100000"});
  sql_client_t c(port());
  const char* kRows =
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < %d) "
      "select i, printf('%%.*c', 200, 'x') from n";
  char sql[256];
  snprintf(sql, sizeof sql, kRows, 100);
  EXPECT_EQ(ok(&c, sql).rows, 100u);
  snprintf(sql, sizeof sql, kRows, 1000);
  EXPECT_EQ(c.query(sql).status, KOVA_EMSGSIZE);
  EXPECT_EQ(ok(&c, "select 1").rows, 1u);
}

TEST_F(ServerSql, LongQueryOnOneConnectionDoesNotHoldBackOthersAndEndsAtStop) {
  start();
  sql_client_t setup(port());
  ok(&setup, "create table s(x int); insert into s values(1), (2)");
  // A statement that never ends by itself.
  sql_client_t slow(port());
  ASSERT_TRUE(slow.send(frame(sql_packet(
      "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n"))));
  sql_client_t quick(port());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ok(&quick, "select sum(x) from s").cols[0].ints, (std::vector<int64_t>{3}));
  }
  ok(&quick, "insert into s values(3)");  // writing is not held back either
  EXPECT_FALSE(slow.readable());
  // Stopping the server interrupts the statement: it exits promptly and cleanly.
  ASSERT_TRUE(m_server.signal(SIGTERM));
  const int status = m_server.wait_exit(kIoTimeoutMs);
  ASSERT_NE(status, -1) << "kova-server did not stop";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServerSql, BadDatabaseOptionsStopTheStart) {
  temp_dir_t dir;
  write_file(dir.file("text.db"), std::string(4096, 't'));
  const std::vector<std::vector<std::string>> cases = {
      {"--db", dir.file("text.db")},
      {"--db", "a=" + dir.file("x.db"), "--db", "a=" + dir.file("y.db")},
      {"--db", "a=" + dir.file("missing/x.db")},
      {"--db", "=" + dir.file("x.db")},
      {"--users", ","},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    server_process_t server;
    EXPECT_FALSE(server.start(args));
  }
}

// ---- values as the library's client reads them ------------------------------------------

// The value of field `i` at the cursor as text: numbers in decimal (reals in
// their shortest exact form), timestamps as milliseconds, texts as they are.
std::string cell_text(kova_v3_reader* t, int i) {
  char buf[64];
  switch (t->field_get(t, i)->flags & KOVA_FIELD_TYPE_MASK) {
    case KOVA_DT_BOOL:
      return std::to_string(*t->get_bool(t, i));
    case KOVA_DT_INT:
      return std::to_string(*t->get_int(t, i));
    case KOVA_DT_INT64:
      return std::to_string(*t->get_int64(t, i));
    case KOVA_DT_DATETIME:
      return std::to_string(*t->get_datetime_ms(t, i));
    case KOVA_DT_FLOAT:
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, *t->get_float(t, i)).ptr);
    case KOVA_DT_DOUBLE:
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, *t->get_double(t, i)).ptr);
    default:
      return t->get_string(t, i, nullptr);
  }
}

class ServerSqlValues : public session_fixture_t {
 protected:
  // Runs `sql`, which must succeed, and gives its result.
  kova_v3_reader* ok(const std::string& sql) {
    EXPECT_EQ(m_h->query(m_h, sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, nullptr), 0)
        << sql;
    return m_h->store_result(m_h);
  }
  // Every row of field `i` of `t` as cell_text.
  static std::vector<std::string> column_texts(kova_v3_reader* t, int i) {
    std::vector<std::string> out;
    t->cursor_reset(t);
    while (t->cursor_next(t) == 0) out.push_back(cell_text(t, i));
    return out;
  }
};

TEST_F(ServerSqlValues, AColumnTravelsInTheNarrowestTypeThatHoldsEveryValue) {
  start_server();
  struct mixed_case_t {
    const char* decl;  // the column's declared type ("" for none)
    const char* values;
    int type;
    std::vector<std::string> texts;
  } const cases[] = {
      {"int", "(1), (3.5)", KOVA_DT_DOUBLE, {"1", "3.5"}},
      {"int", "(1), (5000000000)", KOVA_DT_INT64, {"1", "5000000000"}},
      {"int", "(0), (null), ('x')", KOVA_DT_STRING, {"0", "", "x"}},
      {"real", "(1.5), ('n/a'), (3)", KOVA_DT_STRING, {"1.5", "n/a", "3"}},
      {"real", "(0.1), (null)", KOVA_DT_DOUBLE, {"0.1", "0"}},
      {"float", "(1.5), (-0.125)", KOVA_DT_FLOAT, {"1.5", "-0.125"}},
      {"float", "(1.5), (0.1)", KOVA_DT_DOUBLE, {"1.5", "0.1"}},
      {"float", "(16777217)", KOVA_DT_DOUBLE, {"16777217"}},
      {"bool", "(0), (1), (null)", KOVA_DT_BOOL, {"0", "1", "0"}},
      {"bool", "(1), (2)", KOVA_DT_INT, {"1", "2"}},
      {"bool", "(1), ('yes')", KOVA_DT_STRING, {"1", "yes"}},
      {"bigint", "(9007199254740993), (-1)", KOVA_DT_INT64, {"9007199254740993", "-1"}},
      {"text", "(12), (1.5)", KOVA_DT_STRING, {"12", "1.5"}},
      {"blob", "('kept'), (null)", KOVA_DT_STRING, {"kept", ""}},
      // A double holds 2^60 exactly but not 2^53 + 1.
      {"", "(1152921504606846976), (0.5)", KOVA_DT_DOUBLE, {"1152921504606846976", "0.5"}},
      {"", "(9007199254740993), (0.5)", KOVA_DT_STRING, {"9007199254740993", "0.5"}},
      {"", "(null), (7)", KOVA_DT_INT64, {"0", "7"}},
      {"", "(null), (null)", KOVA_DT_STRING, {"", ""}},
      {"", "(1e999), (-1e999)", KOVA_DT_DOUBLE, {"inf", "-inf"}},
      // An integer reads the same whether it went through a double or not.
      {"",
       "(10000000000000000), (1e999), ('a')",
       KOVA_DT_STRING,
       {"10000000000000000", "Inf", "a"}},
      {"",
       "(10000000000000000), ('a'), (1e999)",
       KOVA_DT_STRING,
       {"10000000000000000", "a", "Inf"}},
      {"timestamp",
       "(1704067200123), ('2024-01-01T00:00:00Z'), (1.0e3)",
       KOVA_DT_DATETIME,
       {"1704067200123", "1704067200000", "1000"}},
      {"timestamp", "('2024-01-01'), ('soon'), (5)", KOVA_DT_STRING, {"2024-01-01", "soon", "5"}},
      {"timestamp", "(5), (1.5)", KOVA_DT_DOUBLE, {"5", "1.5"}},
      {"datetime", "(null), ('2024-01-01 00:00:00')", KOVA_DT_DATETIME, {"0", "1704067200000"}},
  };
  int n = 0;
  for (const mixed_case_t& m : cases) {
    const std::string table = "m" + std::to_string(++n);
    SCOPED_TRACE(table + " " + m.decl + ": " + m.values);
    ok("create table " + table + "(c " + m.decl + ")");
    ok("insert into " + table + " values" + m.values);
    kova_v3_reader* t = ok("select c from " + table + " order by rowid");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->field_get(t, 0)->flags & KOVA_FIELD_TYPE_MASK, m.type);
    EXPECT_EQ(column_texts(t, 0), m.texts);
  }
}

TEST_F(ServerSqlValues, TimestampTextsOfEveryFormTravelAsTheirInstant) {
  start_server();
  ok("create table ts(t timestamp, want integer)");
  ok("insert into ts values"
     "('1970-01-01 00:00:00', 0), ('1970-01-01', 0), (0, 0),"
     "('1969-12-31 23:59:59.999', -1),"
     "('2026-12-13T10:01:30Z', 1797156090000),"
     "('2026-12-13 10:01:30+02:00', 1797148890000),"
     "('2026-12-13 10:01:30 +0100', 1797152490000),"
     "('2026-12-13 10:01:30-14', 1797206490000),"
     "('2026-12-13 10:01:30.5', 1797156090500),"
     "('2026-12-13T10:01:30.123000-05:30', 1797175890123),"
     "('2026-12-13 10:01', 1797156060000),"
     "('2024-02-29 00:00:00', 1709164800000),"
     "('1900-01-01 00:00:00', -2208988800000),"
     "('9999-12-31 23:59:59.999', 253402300799999)");
  kova_v3_reader* t = ok("select t, want from ts order by rowid");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_get(t, 0)->flags & KOVA_FIELD_TYPE_MASK, KOVA_DT_DATETIME);
  EXPECT_EQ(t->row_count(t), 14);
  // The epoch is a value like any other: it arrives as 0.
  EXPECT_EQ(column_texts(t, 0), column_texts(t, 1));
  // One text that is no time makes the column a string one, texts as stored.
  ok("insert into ts values('2026-12-13 10:01:30.1234', 0)");
  t = ok("select t from ts order by rowid");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_get(t, 0)->flags & KOVA_FIELD_TYPE_MASK, KOVA_DT_STRING);
  const std::vector<std::string> texts = column_texts(t, 0);
  ASSERT_EQ(texts.size(), 15u);
  EXPECT_EQ(texts[1], "1970-01-01");
  EXPECT_EQ(texts[2], "0");
  EXPECT_EQ(texts[14], "2026-12-13 10:01:30.1234");
}

// ---- the value rules and the result, unit by unit ---------------------------------------

TEST(ServerSqlValue, ReadsTimestampTextsAndRefusesWhatIsNoInstant) {
  struct time_case_t {
    const char* text;
    bool ok;
    int64_t ms;
  } const cases[] = {
      {"1970-01-01 00:00:00", true, 0},
      {"1970-01-01T00:00:00.000Z", true, 0},
      {"1970-01-01 01:00:00+01", true, 0},
      {"1970-01-01 01:30:00+0130", true, 0},
      {"1970-01-01 00:00:00.0010", true, 1},
      {"1970-01-01 00:00:00.9", true, 900},
      {"2000-02-29", true, 951782400000},
      {"0001-01-01 00:00:00", true, -62135596800000},
      {"", false, 0},
      {"2023-02-29", false, 0},
      {"2026-13-01", false, 0},
      {"2026-00-10", false, 0},
      {"2026-04-31", false, 0},
      {"2026-12-13 24:00:00", false, 0},
      {"2026-12-13 10:60", false, 0},
      {"2026-12-13 10:01:60", false, 0},
      {"2026-12-13 10:01:30.", false, 0},
      {"2026-12-13 10:01:30.0001", false, 0},
      {"2026-12-13 10:01:30+2", false, 0},
      {"2026-12-13 10:01:30+24:00", false, 0},
      {"2026-12-13 10:01:30Z ", false, 0},
      {"2026-12-13 ", false, 0},
      {"2026-12-13Z", false, 0},
      {"10:01:30", false, 0},
      {"26-12-13", false, 0},
      {"now", false, 0},
  };
  for (const time_case_t& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t ms = 42;
    EXPECT_EQ(sql_time_from_text(c.text, strlen(c.text), &ms), c.ok);
    EXPECT_EQ(ms, c.ok ? c.ms : 42);
  }
  // The length bounds the read: a time followed by bytes beyond it.
  int64_t ms = 0;
  EXPECT_TRUE(sql_time_from_text("1970-01-01 00:00:01junk", 19, &ms));
  EXPECT_EQ(ms, 1000);
}

TEST(ServerSqlValue, NumbersBecomeTextsThatReadBackExactly) {
  char buf[kSqlNumberTextBytes];
  struct double_case_t {
    double d;
    const char* text;
  } const doubles[] = {
      {0.0, "0"},
      {-3.0, "-3"},
      {1e16, "10000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775808"},
      {-0.5, "-0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e308, "1e+308"},
      {HUGE_VAL, "Inf"},
      {-HUGE_VAL, "-Inf"},
      {NAN, "NaN"},
      {-4.9406564584124654e-324, "-5e-324"},
  };
  for (const double_case_t& c : doubles) {
    EXPECT_EQ(sql_double_text(c.d, buf), strlen(c.text));
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_EQ(sql_int_text(INT64_MIN, buf), 20u);
  EXPECT_STREQ(buf, "-9223372036854775808");
  // Exactness at the edges of the narrower types.
  EXPECT_TRUE(sql_int_fits_double(int64_t{1} << 53));
  EXPECT_FALSE(sql_int_fits_double((int64_t{1} << 53) + 1));
  EXPECT_TRUE(sql_int_fits_double(INT64_MIN));
  EXPECT_FALSE(sql_int_fits_double(INT64_MAX));
  EXPECT_TRUE(sql_int_fits_float(16777216));
  EXPECT_FALSE(sql_int_fits_float(16777217));
  EXPECT_FALSE(sql_double_fits_float(0.1));
  EXPECT_FALSE(sql_double_fits_float(1e300));
  EXPECT_FALSE(sql_double_fits_float(NAN));
  int64_t v = 0;
  EXPECT_TRUE(sql_double_to_int64(-9223372036854775808.0, &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(sql_double_to_int64(9223372036854775808.0, &v));
  EXPECT_FALSE(sql_double_to_int64(0.5, &v));
}

// Gathers the rows of `sql` on an in-memory database through an sql_result_t.
class SqlResultUnit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK); }
  void TearDown() override { sqlite3_close(m_db); }
  // The first non-zero status of begin and add_row over every row, or 0.
  uint8_t gather(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    uint8_t st = m_result.begin(stmt, size_t{1} << 20, "unit");
    while (st == 0 && sqlite3_step(stmt) == SQLITE_ROW) st = m_result.add_row(stmt, "unit");
    sqlite3_finalize(stmt);
    return st;
  }

  sqlite3* m_db = nullptr;
  sql_result_t m_result;
};

TEST_F(SqlResultUnit, ValuesTheWireCannotCarryNameTheirColumnAndRow) {
  ASSERT_EQ(sqlite3_exec(m_db,
                         "create table t(id int, c text); insert into t values(1, 'short'),"
                         "(2, printf('%.*c', 300, 'x')), (3, x'00')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(gather("select id, c from t order by id"), KOVA_EMSGSIZE);
  EXPECT_EQ(m_result.error_text(), "value in column c, row 2 is 300 bytes; at most 254 travel");
  EXPECT_EQ(gather("select c from t where id <> 2 order by id"), KOVA_ENOSYS);
  EXPECT_EQ(m_result.error_text(), "value in column c, row 2 is a blob; blobs do not travel");
  // A new result starts without the last one's text.
  EXPECT_EQ(gather("select c from t where id = 1"), 0);
  EXPECT_EQ(m_result.error_text(), "");
  // 254 bytes travel.
  EXPECT_EQ(gather("select printf('%.*c', 254, 'x')"), 0);
  // Too large a result says so with the server's cap.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(m_db, "select 1, 2", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(m_result.begin(stmt, 8, "unit"), 0);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(m_result.add_row(stmt, "unit"), KOVA_EMSGSIZE);
  EXPECT_EQ(m_result.error_text(),
            "result passes the server's limit of 8 bytes at row 1 (--max-result-bytes)");
  sqlite3_finalize(stmt);
}

TEST_F(SqlResultUnit, WideningKeepsTheMemoryCountOfValuesAndTexts) {
  // 3 ints, then a text: the ints become texts of 1 byte and a NUL each.
  EXPECT_EQ(gather("select column1 from (values (1), (2), (3), ('abcd'))"), 0);
  EXPECT_EQ(m_result.row_count(), 4u);
  EXPECT_EQ(m_result.gathered_bytes(), 4 * 8 + 3 * 2 + 5u);
}

}  // namespace
