// SQL in kova-server, driven as a separate process over raw sockets: command-5
// requests built byte by byte, command-6 responses read with the packet frame,
// Snappy and the catalogue's column decoders, every length of the response
// checked against the bytes received. Covers the column typing (declared
// types, untyped fallbacks, nulls), the statuses of failures, statements
// without a result, databases, users, the demo database, the result cap and
// connections running side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <snappy-c.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "gux/gux_datetime.h"
#include "gux/guxpc_reader.h"
#include "gux_coding.h"
#include "kova/kova_codec.h"
#include "kova/kova_errno.h"
#include "kova/kova_table.h"
#include "kova_compress.h"
#include "server_client.h"
#include "server_process.h"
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
    EXPECT_EQ(block_bytes, 0u);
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
  EXPECT_EQ(r.cols[11].ints,
            (std::vector<int64_t>{datetime_from_str("2024-03-01 12:34:56.789", -1),
                                  datetime_from_str("1999-12-31 23:59:59", -1), 0}));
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

TEST_F(ServerSql, ValuesOfAnotherStorageClassAreConverted) {
  start();
  sql_client_t c(port());
  ok(&c, "create table cv(b boolean, ts timestamp, r float)");
  ok(&c,
     "insert into cv values('true', 1704067200123.9, '2.5'), ('No', '2024-01-01', 'x'), "
     "(2, -5.5, 7), ('0', 0, null)");
  const result_t r = ok(&c, "select * from cv");
  ASSERT_EQ(r.cols.size(), 3u);
  EXPECT_EQ(r.cols[0].ints, (std::vector<int64_t>{1, 0, 1, 0}));
  // Real timestamps are cut to whole milliseconds; texts are read as local times.
  EXPECT_EQ(r.cols[1].ints,
            (std::vector<int64_t>{1704067200123, datetime_from_str("2024-01-01", -1), -5, 0}));
  EXPECT_EQ(r.cols[2].type, KOVA_DT_FLOAT);
  EXPECT_EQ(r.cols[2].reals, (std::vector<double>{2.5, 0.0, 7.0, 0.0}));
}

TEST_F(ServerSql, UntypedColumnsTakeTheTypeOfTheirFirstNonNullValue) {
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
  // Later values of another class are converted the way SQLite converts them.
  EXPECT_EQ(r.cols[3].type, KOVA_DT_INT64);
  EXPECT_EQ(r.cols[3].ints, (std::vector<int64_t>{10, 2, 0}));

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
  ok(&c, "create table u(id integer primary key, name text not null unique, b blob, ts timestamp)");
  ok(&c, "insert into u(id, name, ts) values(1, 'one', 'not a time')");
  ok(&c, "insert into u(id, name) values(2, 'two')");
  struct fail_case_t {
    const char* sql;
    int status;
  } const cases[] = {
      {"selec 1", KOVA_EINVAL},
      {"select * from missing", KOVA_EINVAL},
      {"insert into u(id, name) values(1, 'again')", KOVA_EEXIST},
      {"insert into u(id) values(3)", KOVA_EEXIST},
      {"select x'00ff'", KOVA_ENOSYS},
      {"select b from u where 0", KOVA_ENOSYS},
      {"select printf('%.*c', 255, 'x')", KOVA_EMSGSIZE},
      {"select ts from u", KOVA_EINVAL},
  };
  for (const fail_case_t& f : cases) {
    SCOPED_TRACE(f.sql);
    const result_t r = c.query(f.sql);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.column_count, 0u);
    EXPECT_EQ(r.db, "main");
    EXPECT_EQ(r.packet_bytes, kPacketHeaderSize + kBodyHead + 5);  // "main" and its NUL
  }
  // A body whose lengths reach past its end is answered, not dropped.
  std::string bad = sql_packet("select 1");
  put_u32(&bad, kPacketHeaderSize + 4, 1000);
  ASSERT_TRUE(c.send(frame(bad)));
  EXPECT_EQ(c.receive().status, KOVA_EINVAL);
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
  } const cases[] = {
      {"alice@S1", 0},         {"bob", 0}, {"carol@S1", KOVA_EACCES}, {"alic@S1", KOVA_EACCES},
      {"@alice", KOVA_EACCES},
  };
  for (const user_case_t& u : cases) {
    SCOPED_TRACE(u.session);
    EXPECT_EQ(c.query("select 1", "", u.session).status, u.status);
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
  EXPECT_EQ(r.cols[2].ints[0], 1704067200000);
  EXPECT_EQ(r.cols[3].ints[0], 1704067200000 + (100000 / 16 - 1) * 60000);
  EXPECT_EQ(r.cols[4].ints[0], 1);
  const result_t rows = ok(&c, "select * from readings limit 2");
  ASSERT_EQ(rows.cols.size(), 4u);
  EXPECT_EQ(rows.cols[0].type, KOVA_DT_DATETIME);
  EXPECT_EQ(rows.cols[1].type, KOVA_DT_STRING);
  EXPECT_EQ(rows.cols[1].width, 16);
  EXPECT_EQ(rows.cols[1].texts, (std::vector<std::string>{"sensor-01", "sensor-02"}));
  EXPECT_EQ(rows.cols[2].type, KOVA_DT_DOUBLE);
  EXPECT_EQ(rows.cols[3].type, KOVA_DT_BOOL);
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

}  // namespace
