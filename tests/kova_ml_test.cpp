// The flat exports for bindings of other languages (kova/kova_ml.h): the
// kova_ml_t handle and its checks, whole result sets against kova-server,
// and the copy of a table into a result set on fixtures of its own (a local
// table with nulls, a table handle whose cursor fails).
#include "kova/kova_ml.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kova/kova.h"
#include "kova/kova_table.h"
#include "kova_multi_language_support/kova_ml.h"
#include "kova_multi_language_support/kova_ml_result.h"
#include "session_fixture.h"
#include "test_util.h"

namespace {

const char kInvalidHandle[] = "The kova_ml_t handle passed in is NULL or invalid current version";

class KovaMlTest : public session_fixture_t {
 protected:
  void SetUp() override {
    session_fixture_t::SetUp();
    m_ml = kova_new();
    ASSERT_NE(m_ml, nullptr);
  }
  void TearDown() override {
    kova_kill_me(m_ml);
    session_fixture_t::TearDown();
  }
  void start() {
    start_server();
    ASSERT_EQ(kova_connect(conn_text(m_server.address()).c_str()), 0);
  }
  int32_t query(const std::string& sql) {
    return kova_query(m_ml, sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, nullptr);
  }
  void ok(const std::string& sql) { ASSERT_EQ(query(sql), 0) << sql; }

  kova_ml_t* m_ml = nullptr;
};

// The value of entry j of a row, read as T from wherever it lies.
template <typename T>
T value_at(const kova_rows_t* node, int j) {
  T v;
  memcpy(&v, node->row[j], sizeof v);
  return v;
}

template <typename T>
bool same_bits(const void* p, T want) {
  return memcmp(p, &want, sizeof want) == 0;
}

std::vector<const kova_rows_t*> nodes_of(const MELO_RES_SET* res) {
  std::vector<const kova_rows_t*> out;
  for (const kova_rows_t* n = res->rows; n; n = n->next) out.push_back(n);
  return out;
}

TEST_F(KovaMlTest, NewHandleCarriesItsMembersInOrder) {
  EXPECT_EQ(m_ml->version, KOVA_ML_VERSION);
  EXPECT_STREQ(m_ml->build_time, "2021-05-19 07:27:56");
  kova_v3_t* inner = m_ml->inner;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->version, KOVA_V3_VERSION);
  EXPECT_NE(inner, kova_v3_tls(KOVA_V3_VERSION));  // a client of its own
  // The slots without a handle are the inner handle's.
  EXPECT_EQ(m_ml->connect, inner->connect);
  EXPECT_EQ(m_ml->charset_set, inner->charset_set);
  EXPECT_EQ(m_ml->table_new, inner->table_new);
  EXPECT_EQ(m_ml->load_csv_file, inner->load_csv_file);
  EXPECT_EQ(m_ml->query, &kova_ml_query);
  EXPECT_EQ(m_ml->fetch_fields, &kova_ml_fetch_v3_fields);
  EXPECT_EQ(m_ml->fetch_ml_fields, &kova_ml_fetch_fields);
  EXPECT_EQ(m_ml->free_result, &kova_ml_free_result);
  EXPECT_EQ(m_ml->kill_me, &kova_ml_kill);
  EXPECT_EQ(m_ml->test(m_ml, 0, 0), 0);  // the self tests, through the inner handle

  kova_ml_t* other = kova_new();
  ASSERT_NE(other, nullptr);
  other->kill_me(other);
}

// A refused handle is found before any member is read: the fake records
// below have no function in any member, so reading one would crash.
TEST_F(KovaMlTest, InvalidHandlesAreRefusedWithTheDocumentedAnswers) {
  kova_ml_t stale{};
  stale.version = KOVA_ML_VERSION;  // no inner handle
  kova_ml_t wrong{};
  wrong.version = KOVA_ML_VERSION + 1;
  wrong.inner = m_h;
  for (kova_ml_t* bad : {static_cast<kova_ml_t*>(nullptr), &stale, &wrong}) {
    log_capture_t capture;
    EXPECT_EQ(kova_query(bad, "select 1", 8, nullptr, nullptr), KOVA_EINVAL);
    EXPECT_EQ(kova_store_result_v2(bad), nullptr);
    EXPECT_EQ(kova_free_result(bad, nullptr), 0);
    EXPECT_TRUE(capture.messages().empty());  // these three log nothing

    EXPECT_STREQ(kova_user_name(bad), "");
    EXPECT_STREQ(kova_server_addr_str(bad), "");
    EXPECT_STREQ(kova_db_current(bad), "");
    EXPECT_EQ(kova_affected_rows(bad), 0);
    EXPECT_EQ(kova_store_result(bad), nullptr);
    EXPECT_EQ(kova_fetch_fields(bad), nullptr);
    uint32_t count = 7;
    EXPECT_EQ(kova_fetch_ml_fields(bad, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kova_ml_test(bad, 0, 0), KOVA_EINVAL);
    EXPECT_EQ(kova_ml_call_test(bad, 64, 64), KOVA_EINVAL);
    EXPECT_EQ(capture.messages().size(), 9u);
    EXPECT_TRUE(capture.contains(kInvalidHandle));
    kova_kill_me(bad);  // ignored
  }
  EXPECT_EQ(wrong.inner, m_h);
}

TEST_F(KovaMlTest, ExportsWithoutAHandleActOnTheCallingThreadsClient) {
  start();
  EXPECT_EQ(kova_is_logined(), 1);
  EXPECT_STREQ(kova_user_name(m_ml), "tester");
  EXPECT_NE(std::string(kova_server_addr_str(m_ml)).find(std::to_string(m_server.port())),
            std::string::npos);
  ASSERT_EQ(kova_charset_set("utf8"), 0);
  EXPECT_STREQ(kova_charset_get(), "utf-8");
  EXPECT_EQ(kova_charset_set("no-such-set"), KOVA_EINVAL);
  ASSERT_EQ(kova_charset_set("iso-8859-1"), 0);
  kova_v3_reader* local = kova_table_new("local");
  ASSERT_NE(local, nullptr);
  local->kill_me(local);
  int32_t version = -1;
  EXPECT_NE(kova_pg_init("/no/such/libpq.so", &version), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(kova_disconnect(), 0);
  EXPECT_EQ(kova_is_logined(), 0);
}

// Every column type arrives with its exact value, doubles included, in rows
// that hold their own values; the node lengths count each row's bytes.
TEST_F(KovaMlTest, ResultSetHoldsEveryColumnTypesExactValues) {
  start();
  ok("create table t(b bool, i int, big bigint, f float, d double, ts timestamp, "
     "v varchar(16), tx text)");
  ok("insert into t values(1, -2147483648, -9223372036854775808, 1.5, 1.7976931348623157e308, "
     "-1, 'h\xc3\xa9llo', 'some longer text')");
  ok("insert into t values(0, 2147483647, 9223372036854775807, -0.125, -4.9e-324, "
     "253402300799999, '', 'x')");
  ok("insert into t values(1, 7, 8, 0.25, 0.1, 1600000000123, 'abc', "
     "'0.33333333333333331')");
  ok("insert into t values(0, 0, 0, 0, 0.33333333333333331, 0, 'd', 'e')");
  ok("select * from t order by rowid");
  EXPECT_EQ(kova_affected_rows(m_ml), 4);

  MELO_RES_SET* res = kova_store_result_v2(m_ml);
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(res->field_count, 8u);
  EXPECT_EQ(res->reserved, 0u);
  const char* names[] = {"b", "i", "big", "f", "d", "ts", "v", "tx"};
  const int types[] = {KOVA_DT_BOOL,   KOVA_DT_INT,      KOVA_DT_INT64,  KOVA_DT_FLOAT,
                       KOVA_DT_DOUBLE, KOVA_DT_DATETIME, KOVA_DT_STRING, KOVA_DT_STRING};
  kova_v3_reader* t = kova_store_result(m_ml);
  ASSERT_NE(t, nullptr);
  for (int j = 0; j < 8; ++j) {
    const kova_v3_field_t* f = res->fields[j];
    EXPECT_STREQ(f->name, names[j]);
    EXPECT_EQ(f->flags & KOVA_FIELD_TYPE_MASK, types[j]);
    EXPECT_NE(f, t->field_get(t, j));  // copies, names included
    EXPECT_NE(f->name, t->field_get(t, j)->name);
    EXPECT_EQ(memcmp(&f->index, &t->field_get(t, j)->index, 16), 0);
  }
  EXPECT_EQ(res->fields[8], nullptr);

  const std::vector<const kova_rows_t*> rows = nodes_of(res);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(res->row_count, 4);
  struct expect_t {
    uint8_t b;
    int32_t i;
    int64_t big;
    float f;
    double d;
    int64_t ts;
    const char* v;
    const char* tx;
  } want[] = {
      {1, INT32_MIN, INT64_MIN, 1.5f, DBL_MAX, -1, "h\xc3\xa9llo", "some longer text"},
      {0, INT32_MAX, INT64_MAX, -0.125f, -DBL_TRUE_MIN, 253402300799999LL, "", "x"},
      {1, 7, 8, 0.25f, 0.1, 1600000000123LL, "abc", "0.33333333333333331"},
      {0, 0, 0, 0.0f, 1.0 / 3, 0, "d", "e"},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const kova_rows_t* n = rows[r];
    const expect_t& w = want[r];
    EXPECT_EQ(*static_cast<const uint8_t*>(n->row[0]), w.b);
    EXPECT_EQ(value_at<int32_t>(n, 1), w.i);
    EXPECT_EQ(value_at<int64_t>(n, 2), w.big);
    EXPECT_TRUE(same_bits(n->row[3], w.f));
    EXPECT_TRUE(same_bits(n->row[4], w.d));
    EXPECT_EQ(value_at<int64_t>(n, 5), w.ts);
    EXPECT_STREQ(static_cast<const char*>(n->row[6]), w.v);
    EXPECT_STREQ(static_cast<const char*>(n->row[7]), w.tx);
    // Fixed-size values are aligned to their size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n->row[2]) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n->row[4]) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n->row[1]) % 4, 0u);
    EXPECT_EQ(n->length, 1 + 4 + 8 + 4 + 8 + 8 + strlen(w.v) + strlen(w.tx));
  }
  EXPECT_EQ(t->cursor_next(t), KOVA_ENODATA);  // the walk ends past the last row
  EXPECT_EQ(kova_free_result(m_ml, res), 0);
}

// The set is the caller's: the next query, and even the handle's end, leave
// it readable; freeing it through a null handle releases it all (the
// sanitizer build reports any byte read after or left behind).
TEST_F(KovaMlTest, SetStaysReadableAfterTheNextQueryAndTheHandlesEnd) {
  start();
  ok("create table s(n int, s text)");
  ok("insert into s values(1, 'one'), (2, 'two'), (3, 'three')");
  ok("select n, s from s order by n");
  // A cursor the caller moved already does not hide rows from the copy.
  kova_v3_reader* t = kova_store_result(m_ml);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->cursor_next(t), 0);
  ASSERT_EQ(t->cursor_next(t), 0);
  MELO_RES_SET* res = kova_store_result_v2(m_ml);
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(res->row_count, 3);

  ok("select 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz' as x, 99 as y");
  ok("select n * 10 as n, upper(s) as s from s order by n");
  kova_kill_me(m_ml);
  m_ml = nullptr;

  const char* texts[] = {"one", "two", "three"};
  int r = 0;
  for (const kova_rows_t* n = res->rows; n; n = n->next, ++r) {
    EXPECT_EQ(value_at<int32_t>(n, 0), r + 1);
    EXPECT_STREQ(static_cast<const char*>(n->row[1]), texts[r]);
    EXPECT_EQ(n->length, 4 + strlen(texts[r]));
  }
  EXPECT_EQ(r, 3);
  EXPECT_STREQ(res->fields[0]->name, "n");
  EXPECT_STREQ(res->fields[1]->name, "s");
  EXPECT_EQ(kova_free_result(nullptr, res), 0);
}

TEST_F(KovaMlTest, ResultsWithoutFieldsOrRowsGiveNoSet) {
  start();
  ok("create table e(n int)");
  log_capture_t capture;
  // A statement without a result.
  EXPECT_EQ(kova_affected_rows(m_ml), 0);
  EXPECT_EQ(kova_store_result(m_ml), nullptr);
  EXPECT_EQ(kova_store_result_v2(m_ml), nullptr);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(kova_fetch_fields(m_ml), nullptr);
  uint32_t count = 5;
  EXPECT_EQ(kova_fetch_ml_fields(m_ml, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(capture.contains("The number of fields is zero."));
  // Fields but no rows: no set, and nothing logged.
  ok("select n from e");
  capture.clear();
  EXPECT_EQ(kova_affected_rows(m_ml), 0);
  EXPECT_EQ(kova_store_result_v2(m_ml), nullptr);
  EXPECT_TRUE(capture.messages().empty());
  // A null set through a valid handle is refused.
  EXPECT_EQ(kova_free_result(m_ml, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("The value of self or result is invalid."));
}

TEST_F(KovaMlTest, FieldArraysEndInANullEntryAndAreReleasedByTheirOwnFunctions) {
  start();
  ok("select 1 as a, 'xy' as b, 2.5 as c");
  kova_v3_reader* t = kova_store_result(m_ml);
  ASSERT_NE(t, nullptr);

  kova_v3_field_t** fields = kova_fetch_fields(m_ml);
  ASSERT_NE(fields, nullptr);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(fields[j], t->field_get(t, j));
  EXPECT_EQ(fields[3], nullptr);
  kova_free_fields(fields);
  kova_free_fields(nullptr);

  log_capture_t capture;
  EXPECT_EQ(kova_fetch_ml_fields(m_ml, nullptr), nullptr);
  EXPECT_TRUE(capture.contains("Input field count ptr is NULL."));
  uint32_t count = 0;
  kova_ml_field_t** ml_fields = kova_fetch_ml_fields(m_ml, &count);
  ASSERT_NE(ml_fields, nullptr);
  ASSERT_EQ(count, 3u);
  const uint8_t types[] = {KOVA_DT_INT64, KOVA_DT_STRING, KOVA_DT_DOUBLE};
  for (uint32_t j = 0; j < count; ++j) {
    const kova_v3_field_t* f = t->field_get(t, static_cast<int32_t>(j));
    const kova_ml_field_t* m = ml_fields[j];
    EXPECT_EQ(m->name, f->name);
    EXPECT_EQ(m->index, j);
    EXPECT_EQ(m->data_type, types[j]);
    EXPECT_EQ(m->length, f->length);
    EXPECT_EQ(m->show_length, f->show_length);
    EXPECT_EQ(m->nullable, (f->flags & KOVA_FIELD_IS_NULL) ? 1 : 0);
  }
  EXPECT_EQ(ml_fields[3], nullptr);
  kova_free_ml_fields(ml_fields);
  kova_free_ml_fields(nullptr);
}

TEST(KovaMlField, DescribesEveryFlagBitAndSize) {
  kova_v3_field_t f{};
  f.name = "n";
  f.index = 513;
  f.flags = KOVA_DT_STRING | 0x10 | 0x20 | KOVA_FIELD_IS_NULL;
  f.length = 200;
  f.aux = 0x1234;
  f.show_length = 255;
  kova_ml_field_t out{};
  ml_field_describe(f, &out);
  EXPECT_EQ(out.name, f.name);
  EXPECT_EQ(out.index, 513);
  EXPECT_EQ(out.data_type, KOVA_DT_STRING);
  EXPECT_EQ(out.reserved_bit4, 1);
  EXPECT_EQ(out.reserved_bit5, 1);
  EXPECT_EQ(out.nullable, 1);
  EXPECT_EQ(out.length, 200);
  EXPECT_EQ(out.aux_byte, 0x34);
  EXPECT_EQ(out.show_length, 255);
  f.flags = KOVA_DT_BOOL | KOVA_FIELD_IS_REF;
  ml_field_describe(f, &out);
  EXPECT_EQ(out.data_type, KOVA_DT_BOOL);
  EXPECT_EQ(out.reserved_bit4 | out.reserved_bit5 | out.nullable, 0);
}

// A local table holds what the server never sends: null strings, binary
// and pointer columns, a null where a fixed-size value must be.
class MlResultLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_t = kova_v3_tls(KOVA_V3_VERSION)->table_new("local");
    ASSERT_NE(m_t, nullptr);
    int32_t idx = -1;
    ASSERT_EQ(m_t->field_add(m_t, "s", KOVA_DT_STRING, 8, 1, &idx), 0);
    ASSERT_EQ(m_t->field_add(m_t, "p", KOVA_DT_POINTER, 0, 1, &idx), 0);
    ASSERT_EQ(m_t->field_add(m_t, "n", KOVA_DT_INT, 0, 1, &idx), 0);
  }
  void TearDown() override { m_t->kill_me(m_t); }
  void add_row(const char* s, bool with_n) {
    ASSERT_EQ(m_t->row_add(m_t), 0);
    if (s) {
      ASSERT_EQ(m_t->set_string(m_t, 0, s, static_cast<int32_t>(strlen(s))), 0);
    }
    ASSERT_EQ(m_t->set_pointer(m_t, 1, this), 0);
    if (with_n) {
      ASSERT_EQ(m_t->set_int(m_t, 2, 5), 0);
    }
    ASSERT_EQ(m_t->row_add_commit(m_t), 0);
  }
  kova_v3_reader* m_t = nullptr;
};

TEST_F(MlResultLocalTest, NullStringsAndPointersGiveNullEntriesAndNoBytes) {
  add_row("abc", true);
  add_row(nullptr, true);
  MELO_RES_SET* res = ml_result_set_from_table(m_t, "test");
  ASSERT_NE(res, nullptr);
  const std::vector<const kova_rows_t*> rows = nodes_of(res);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(static_cast<const char*>(rows[0]->row[0]), "abc");
  EXPECT_EQ(rows[0]->row[1], nullptr);
  EXPECT_EQ(rows[0]->length, 3u + 4u);
  EXPECT_EQ(rows[1]->row[0], nullptr);
  EXPECT_EQ(rows[1]->length, 4u);  // a first row's count is its own, not a running total
  ml_result_set_free(res);
}

TEST_F(MlResultLocalTest, ANullFixedSizeValueFailsTheWholeSet) {
  add_row("abc", true);
  add_row("de", false);
  log_capture_t capture;
  EXPECT_EQ(ml_result_set_from_table(m_t, "test"), nullptr);
  EXPECT_TRUE(capture.contains("[kova_data_type=2]Logic error from kova_v3_reader"));
}

// A table handle whose cursor gives `rows` rows of one int field and then
// answers `end`; `reset` is what cursor_reset answers.
struct fake_table_t {
  kova_v3_reader h{};
  kova_v3_field_t field{};
  int32_t value = 41;
  int rows = 0;
  int at = 0;
  int32_t end = KOVA_ENODATA;
  int32_t reset = 0;

  static fake_table_t* of(kova_v3_reader* h) { return static_cast<fake_table_t*>(h->self); }
  fake_table_t(int n, int32_t end_code) : rows(n), end(end_code) {
    h.self = this;
    field.name = "v";
    field.flags = KOVA_DT_INT;
    h.field_count = [](kova_v3_reader*) { return 1; };
    h.field_get = [](kova_v3_reader* t, int32_t) -> const kova_v3_field_t* {
      return &of(t)->field;
    };
    h.cursor_reset = [](kova_v3_reader* t) {
      of(t)->at = 0;
      return of(t)->reset;
    };
    h.cursor_next = [](kova_v3_reader* t) {
      fake_table_t* f = of(t);
      return f->at < f->rows ? (++f->at, 0) : f->end;
    };
    h.get_int = [](kova_v3_reader* t, int32_t) -> const int32_t* { return &of(t)->value; };
  }
};

TEST(MlResultCursor, OnlyNoDataEndsTheWalk) {
  struct walk_case_t {
    int rows;
    int32_t end;
    int32_t reset;
    bool made;
  } cases[] = {
      {3, KOVA_ENODATA, 0, true},  // 120 ends the walk
      {0, KOVA_ENODATA, 0, true},  // no row: a set without rows
      {2, KOVA_EPROTO, 0, false},  // any other code is a failure
      {0, KOVA_EINVAL, 0, false}, {2, KOVA_ENODATA, KOVA_EINVAL, false},  // so is a failed reset
  };
  for (const walk_case_t& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, end " + std::to_string(c.end));
    fake_table_t fake(c.rows, c.end);
    fake.reset = c.reset;
    fake.at = 1;  // a cursor already moved: the walk starts over
    log_capture_t capture;
    MELO_RES_SET* res = ml_result_set_from_table(&fake.h, "test");
    ASSERT_EQ(res != nullptr, c.made);
    EXPECT_EQ(capture.messages().empty(), c.made);
    if (!res) continue;
    EXPECT_EQ(res->row_count, c.rows);
    EXPECT_EQ(res->rows == nullptr, c.rows == 0);
    EXPECT_EQ(nodes_of(res).size(), static_cast<size_t>(c.rows));
    for (const kova_rows_t* n : nodes_of(res)) EXPECT_EQ(value_at<int32_t>(n, 0), 41);
    ml_result_set_free(res);
  }
}

}  // namespace
