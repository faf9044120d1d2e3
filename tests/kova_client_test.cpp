/*
 * Checks the kova_v3_t handle record that kova_v3_new and kova_v3_tls return. It covers the
 * record's fixed layout of pointer-sized slots, the single accepted version, and how slots taking
 * a self argument refuse a handle whose version field is damaged. Other tests cover the per-thread
 * handle, which kill_me leaves in place, and the table_new factory that maps kind names to
 * readers. The rest cover the charset slots, the login slots acting on a shared session, and
 * load_csv_file, which reports errors on the calling thread's client.
 */
#include "client/kova_client.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#include "kova/kova_table.h"
#include "sql/kova_reader.h"
#include "test_util.h"

namespace {

TEST(ClientHandle, RecordLayoutIsTwentyOnePointerSizedFields) {
  // These asserts pin the record at 21 slots, with tools, kill_me, charset_get and call_test at
  // fixed indexes. Reordering or adding fields fails the build instead of breaking callers that
  // read slots by position.
  static_assert(sizeof(kova_v3_t) == 21 * sizeof(void*), "21 fields");
  static_assert(offsetof(kova_v3_t, tools) == 4 * sizeof(void*), "tools is field 4");
  static_assert(offsetof(kova_v3_t, kill_me) == 5 * sizeof(void*), "kill_me is field 5");
  static_assert(offsetof(kova_v3_t, charset_get) == 9 * sizeof(void*), "charset_get is 9");
  static_assert(offsetof(kova_v3_t, call_test) == 20 * sizeof(void*), "call_test is 20");
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->version, 202110031650ULL);
  EXPECT_STREQ(h->build_time, "2021-05-19 07:27:56");
  EXPECT_NE(h->cli, nullptr);
  EXPECT_EQ(h->reserved, nullptr);
  // Read as an array of pointers, every slot from index 5 (kill_me) through 20 (call_test) must be
  // set.
  void* const* slots = reinterpret_cast<void* const*>(h);
  for (int i = 5; i < 21; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  h->kill_me(h);
}

TEST(ClientHandle, OtherVersionsAreRefused) {
  log_capture_t capture;
  // Values one above and one below the accepted version, zero and all ones are each refused. The
  // logged low and high bounds are equal, so exactly one version passes.
  for (uint64_t v : {202110031651ULL, 202110031649ULL, 0ULL, ~0ULL}) {
    capture.clear();
    EXPECT_EQ(kova_v3_new(v), nullptr) << v;
    EXPECT_TRUE(capture.contains("[version=" + std::to_string(v) +
                                 "][low=202110031650][high=202110031650]invalid version"));
  }
}

TEST(ClientHandle, DamagedHandleIsRefusedBySlotsThatTakeOne) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  // A wrong version fails the self check. Slots returning a code give KOVA_EINVAL, string slots
  // give an empty string and store_result gives null. A null self is refused the same way.
  h->version = 1;
  log_capture_t capture;
  EXPECT_EQ(h->query(h, "select 1", 8, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("invalid self parameter"));
  EXPECT_STREQ(h->user_name(h), "");
  EXPECT_STREQ(h->server_addr_str(h), "");
  EXPECT_STREQ(h->db_current(h), "");
  EXPECT_EQ(h->store_result(h), nullptr);
  EXPECT_EQ(h->test(h, 0, 0), KOVA_EINVAL);
  EXPECT_EQ(h->call_test(h, 0, 0), KOVA_EINVAL);
  EXPECT_EQ(h->query(nullptr, "x", 1, nullptr, nullptr), KOVA_EINVAL);
  h->kill_me(h);  // refused: the record stays allocated and unchanged
  EXPECT_EQ(h->version, 1u);
  // The version must be restored before kill_me will free the record.
  h->version = KOVA_V3_VERSION;
  h->kill_me(h);
}

TEST(ClientHandle, PerThreadHandleSurvivesKillAndIsStable) {
  // kill_me does not free the per-thread handle: its version stays intact and later kova_v3_tls
  // calls on this thread return the same pointer, while another thread gets a different handle.
  kova_v3_t* a = kova_v3_tls(KOVA_V3_VERSION);
  ASSERT_NE(a, nullptr);
  a->kill_me(a);
  EXPECT_EQ(a->version, KOVA_V3_VERSION);
  EXPECT_EQ(kova_v3_tls(12345), a);  // later calls ignore the version

  kova_v3_t* other = nullptr;
  std::thread t([&] { other = kova_v3_tls(KOVA_V3_VERSION); });
  t.join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, a);
}

TEST(ClientHandle, TableNameIsMatchedWithoutCaseAndUnknownNamesAreLogged) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  log_capture_t capture;
  EXPECT_EQ(h->table_new("sqlite"), nullptr);
  EXPECT_TRUE(capture.contains("[type=sqlite]invalid type"));
  capture.clear();
  // A null name is logged as an empty type. The uppercase LOCAL is accepted, and its reader is
  // usable at once, with field_count 0 and no log line.
  EXPECT_EQ(h->table_new(nullptr), nullptr);
  EXPECT_TRUE(capture.contains("[type=]invalid type"));
  capture.clear();
  kova_v3_reader* local = h->table_new("LOCAL");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->field_count(local), 0);  // ready: no "m_inner is NULL"
  EXPECT_TRUE(capture.messages().empty());
  local->kill_me(local);
  h->kill_me(h);
}

TEST(ClientHandle, CharsetSlots) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  // The default is iso-8859-1, and UTF8 counts as the current utf-8. An unknown name is refused
  // and leaves the charset unchanged. A small integer cast to a pointer selects a charset by
  // number: 5 gives big-5 and 12 is refused. The last call restores the default because these
  // slots take no handle.
  EXPECT_STREQ(h->charset_get(), "iso-8859-1");
  EXPECT_EQ(h->charset_set("utf-8"), 0);
  EXPECT_STREQ(h->charset_get(), "utf-8");
  EXPECT_EQ(h->charset_set("UTF8"), 0);  // already current
  EXPECT_EQ(h->charset_set("latin1"), KOVA_EINVAL);
  EXPECT_STREQ(h->charset_get(), "utf-8");
  EXPECT_EQ(h->charset_set(reinterpret_cast<const char*>(5)), 0);  // a number for the name
  EXPECT_STREQ(h->charset_get(), "big-5");
  EXPECT_EQ(h->charset_set(reinterpret_cast<const char*>(12)), KOVA_EINVAL);
  EXPECT_EQ(h->charset_set(nullptr), KOVA_EINVAL);
  EXPECT_EQ(h->charset_set("iso-8859-1"), 0);
  h->kill_me(h);
}

TEST(ClientHandle, LoginSlotsActOnTheProcessWideSession) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  log_capture_t capture;
  // connect takes a semicolon-separated key=value string and refuses one without passwd.
  // disconnect clears both the login and the user name, and the password never reaches the log.
  EXPECT_EQ(h->connect("user=a;passwd=secret;server=127.0.0.1:9000"), 0);
  EXPECT_EQ(h->is_logined(), 1);
  EXPECT_STREQ(h->user_name(h), "a");
  EXPECT_STREQ(h->server_addr_str(h), "127.0.0.1:9000");
  EXPECT_EQ(h->connect("user=b;server=127.0.0.1:9000"), KOVA_EINVAL);  // no password
  EXPECT_EQ(h->disconnect(), 0);
  EXPECT_EQ(h->is_logined(), 0);
  EXPECT_STREQ(h->user_name(h), "");
  EXPECT_FALSE(capture.contains("secret"));
  h->kill_me(h);
}

TEST(ClientHandle, LoadCsvSlotLoadsThroughTheCallingThreadsClient) {
  temp_dir_t dir;
  write_file(dir.file("a.csv"), "x y\n");
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  // h and the thread's own handle are separate records. The CSV loads through h into the local
  // table, one row for one line. A failed load leaves its reason on the thread's handle, and h's
  // error text stays empty.
  kova_v3_t* tls = kova_v3_tls(KOVA_V3_VERSION);
  kova_v3_reader* table = h->table_new("local");
  EXPECT_EQ(h->load_csv_file(dir.file("a.csv").c_str(), table), 0);
  EXPECT_EQ(table->row_count(table), 1);
  {
    log_capture_t capture;
    EXPECT_EQ(h->load_csv_file(dir.file("none.csv").c_str(), table), KOVA_EINVAL);
  }
  // The reason lands on the thread's own client, not on the handle used.
  EXPECT_NE(std::string(kova_v3_error_text(tls)).find("no such file"), std::string::npos)
      << kova_v3_error_text(tls);
  EXPECT_STREQ(kova_v3_error_text(h), "");
  table->kill_me(table);
  h->kill_me(h);
}

TEST(ClientHandle, MakesEveryTableKindByItsName) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  const struct {
    const char* name;
    int32_t kind;
  } kKinds[] = {{"local", KOVA_READER_LOCAL}, {"LOCAL", KOVA_READER_LOCAL},
                {"pg", KOVA_READER_PG},       {"Postgres", KOVA_READER_PG},
                {"mysql", KOVA_READER_MYSQL}, {"odbc", KOVA_READER_ODBC}};
  // Names match without case and through aliases such as Postgres for pg. implement_type on the
  // underlying reader confirms which kind was built, while empty, unknown and near-miss names such
  // as pgx return null.
  for (const auto& k : kKinds) {
    kova_v3_reader* table = h->table_new(k.name);
    ASSERT_NE(table, nullptr) << k.name;
    EXPECT_EQ(kova_reader_t::from_handle(table)->implement_type(), k.kind) << k.name;
    table->kill_me(table);
  }
  log_capture_t capture;
  for (const char* bad : {"", "sqlite", "pgx"}) EXPECT_EQ(h->table_new(bad), nullptr) << bad;
  EXPECT_EQ(h->table_new(nullptr), nullptr);
  EXPECT_TRUE(capture.contains("invalid type"));
  h->kill_me(h);
}

}  // namespace
