/*
 * Tests that "mysql" and "odbc" tables made through the handle are placeholders. Each reports its
 * kind, and every read answers empty or null while every action answers ENOSYS, for any index and
 * without logging. The statement exports also answer ENOSYS for these kinds, leave the caller's
 * values untouched and give no error text. One helper runs the full set of checks for each kind
 * and is called once per kind.
 */
#include "rdbms/rdbms_table_placeholder.h"

#include <gtest/gtest.h>

#include "kova/kova.h"
#include "kova/kova_errno.h"
#include "kova/kova_table.h"
#include "test_util.h"

namespace {

// Everything a host can do with a placeholder table through its handle:
// fixed answers, and not one log line.
void expect_fixed_answers(kova_v3_reader* t, const char* kind) {
  // Captures the log for the whole function; the capture must still be empty at the end.
  log_capture_t log;
  EXPECT_EQ(t->open(t, "host=localhost dbname=x"), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->open(t, ""), KOVA_ENOSYS) << kind;
  ASSERT_NE(t->query, nullptr) << kind;
  EXPECT_EQ(t->query(t, "select 1", 8), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->query(t, "select 1", 0), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->row_count(t), 0) << kind;
  EXPECT_EQ(t->cursor_next(t), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->cursor_reset(t), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->cursor_set(t, 0), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->cursor_new(t), nullptr) << kind;
  EXPECT_EQ(t->field_count(t), 0) << kind;
  // `clear` and the setters return nothing, so their effect is checked through the getters that
  // follow: editing mode and block size both stay 0.
  t->clear(t, 1, 1);
  EXPECT_EQ(t->editing_mode_get(t), 0) << kind;
  t->editing_mode_set(t, 1);
  EXPECT_EQ(t->editing_mode_get(t), 0) << kind;
  EXPECT_EQ(t->row_bytes(t), 0) << kind;
  EXPECT_EQ(t->row_waste_bytes(t), 0) << kind;
  t->row_block_bytes_set(t, 4096);
  EXPECT_EQ(t->row_block_bytes_get(t), 0) << kind;

  // Negative, first, second and far indexes must all give the same fixed answers.
  for (int32_t i : {-1, 0, 1, 1000}) {
    EXPECT_EQ(t->field_get(t, i), nullptr) << kind << " " << i;
    EXPECT_EQ(t->field_get_datatype(t, i), nullptr) << kind << " " << i;
    EXPECT_EQ(t->field_show_length(t, i), 0) << kind << " " << i;
    EXPECT_EQ(t->is_null(t, i), 1) << kind << " " << i;
    EXPECT_EQ(t->get_bool(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_int(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_int64(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_datetime_ms(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_float(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_double(t, i), nullptr) << kind;
    EXPECT_EQ(t->get_pointer(t, i), nullptr) << kind;
    // Starts at 77 to show that `get_string` writes 0.
    int32_t len = 77;
    EXPECT_EQ(t->get_string(t, i, &len), nullptr) << kind;
    EXPECT_EQ(len, 0) << kind;
    EXPECT_EQ(t->get_string(t, i, nullptr), nullptr) << kind;

    EXPECT_EQ(t->set_null(t, i), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_bool(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_int(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_int64(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_datetime_ms(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_float(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_double(t, i, 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_string(t, i, "x", 1), KOVA_ENOSYS) << kind;
    EXPECT_EQ(t->set_pointer(t, i, t), KOVA_ENOSYS) << kind;
  }
  EXPECT_EQ(t->field_find(t, "a"), nullptr) << kind;
  EXPECT_EQ(t->field_find(t, ""), nullptr) << kind;
  EXPECT_EQ(t->field_find_datatype(t, "a"), nullptr) << kind;

  int32_t index = 5;
  EXPECT_EQ(t->field_add(t, "a", KOVA_DT_INT, 4, 1, &index), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->field_add_ref(t, "b", KOVA_DT_INT, 4, 1, &index), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->field_add(t, "a", KOVA_DT_INT, 4, 1, nullptr), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->field_count(t), 0) << kind;
  EXPECT_EQ(t->row_add(t), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->row_add_commit(t), KOVA_ENOSYS) << kind;
  EXPECT_EQ(t->row_count(t), 0) << kind;
  // The streamed message is built only when the check fails, that is when `messages` is not empty,
  // so `front()` has an element to return.
  EXPECT_TRUE(log.messages().empty()) << kind << ": " << log.messages().front();
}

TEST(TablePlaceholder, MysqlAndOdbcAnswerFixedResultsSilently) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  const struct {
    const char* name;
    int32_t kind;
  } kKinds[] = {{"mysql", KOVA_READER_MYSQL}, {"odbc", KOVA_READER_ODBC}};
  for (const auto& k : kKinds) {
    kova_v3_reader* t = h->table_new(k.name);
    ASSERT_NE(t, nullptr) << k.name;
    // The created object's implement type must match the kind requested by name.
    EXPECT_EQ(kova_reader_t::from_handle(t)->implement_type(), k.kind) << k.name;
    expect_fixed_answers(t, k.name);
    t->kill_me(t);
  }
  h->kill_me(h);
}

// The statement exports answer 40 for these kinds too, and give no error text.
TEST(TablePlaceholder, StatementExportsAnswerNotOffered) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"mysql", "odbc"}) {
    kova_v3_reader* t = h->table_new(name);
    ASSERT_NE(t, nullptr) << name;
    const char* values[] = {"1", nullptr};
    // Explicit lengths match the texts: 8 for "select 1" and 9 for "select $1".
    EXPECT_EQ(kova_v3_table_query(t, "select 1", 8), KOVA_ENOSYS) << name;
    EXPECT_EQ(kova_pg_query_params(t, "select $1", 9, values, 2), KOVA_ENOSYS) << name;
    // The caller's value array keeps its contents after the refused call.
    EXPECT_STREQ(values[0], "1") << name;
    EXPECT_STREQ(kova_pg_error_text(t), "") << name;
    t->kill_me(t);
  }
  h->kill_me(h);
}

}  // namespace
