/*
 * Exercises kova_table_local_t end to end: fields are declared first, then a row is begun with
 * row_add, filled by setters and appended by row_add_commit, or made free-standing with
 * row_add_alloc, or filled in bulk by fill_columns. Commit enforces an optional strictly rising
 * time key, not-null defaults, unique indexes and a callback that may take the row. Rows are read
 * through the cursor, iterators, the handle record, or row pointers held with an extra reference,
 * which outlive clear() until row_add_free, even from other threads.
 */
#include "kova_table_local/kova_table_local_v2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gux/gux_datetime.h"
#include "kova_table_local/kova_table_local_index.h"
#include "profiler/gux_profiler.h"
#include "test_util.h"

namespace {

using kova_table_local::column_source_t;
using kova_table_local::field_desc_t;
using kova_table_local::row_t;

// A field with an index.
field_desc_t indexed(const char* name, int32_t type, int32_t length, bool unique) {
  // Descriptor members not set here keep their defaults.
  field_desc_t desc;
  desc.name = name;
  desc.type = type;
  desc.length = length;
  desc.create_index = true;
  desc.is_unique = unique;
  return desc;
}

// A table with a datetime key, a double, an int, a string(16) and a bool.
class LocalTable : public ::testing::Test {
 protected:
  // A fourth field_add argument of 1 makes every field nullable; indexes 0 to 4 follow the order
  // of the adds.
  void SetUp() override {
    m_t.client_mode(1);
    ASSERT_EQ(m_t.field_add("ts", KOVA_DT_DATETIME, 0, 1, nullptr), 0);
    ASSERT_EQ(m_t.field_add("v", KOVA_DT_DOUBLE, 0, 1, nullptr), 0);
    ASSERT_EQ(m_t.field_add("n", KOVA_DT_INT, 0, 1, nullptr), 0);
    ASSERT_EQ(m_t.field_add("name", KOVA_DT_STRING, 16, 1, nullptr), 0);
    ASSERT_EQ(m_t.field_add("ok", KOVA_DT_BOOL, 0, 1, nullptr), 0);
  }
  // Field 4 is never set and stays null; the double is half of n (1.5 for n=3). The commit's
  // result is returned so a test can see a refusal.
  int32_t add_row(int64_t ts, int32_t n, const char* name = "x") {
    EXPECT_EQ(m_t.row_add(), 0);
    EXPECT_EQ(m_t.set_datetime_ms(0, ts), 0);
    EXPECT_EQ(m_t.set_double(1, n * 0.5), 0);
    EXPECT_EQ(m_t.set_int(2, n), 0);
    EXPECT_EQ(m_t.set_string(3, name, static_cast<int32_t>(strlen(name))), 0);
    return m_t.row_add_commit();
  }
  // Rewinds the cursor and steps until cursor_next returns non-zero, collecting field 2, which
  // add_row sets to n.
  std::vector<int32_t> walk() {
    std::vector<int32_t> seen;
    m_t.cursor_reset();
    while (m_t.cursor_next() == 0) seen.push_back(*m_t.get_int(2));
    return seen;
  }

  kova_table_local_t m_t;
};

// Stepping past the end keeps returning ENODATA quietly, but cursor_set outside 0..2 logs EOF and
// leaves no current row, so get_int gives null and is_null reports 1.
TEST_F(LocalTable, CommitsAndWalksWithTheCursor) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add_row(1000 * i, i), 0);
  EXPECT_EQ(m_t.row_count(), 3);
  EXPECT_EQ(walk(), (std::vector<int32_t>{1, 2, 3}));
  log_capture_t capture;
  EXPECT_EQ(m_t.cursor_next(), KOVA_ENODATA);
  EXPECT_EQ(m_t.cursor_next(), KOVA_ENODATA);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(m_t.cursor_set(2), 0);
  EXPECT_EQ(*m_t.get_int(2), 3);
  EXPECT_EQ(m_t.cursor_set(3), KOVA_ENODATA);
  EXPECT_EQ(m_t.cursor_set(-1), KOVA_ENODATA);
  EXPECT_EQ(m_t.get_int(2), nullptr);
  EXPECT_TRUE(capture.contains("EOF"));
  EXPECT_EQ(m_t.is_null(2), 1);
}

// After cursor_reset the cursor sits before the first row, so a read there fails with the EOF log.
TEST_F(LocalTable, EmptyTableAndCursorBeforeFirstRow) {
  log_capture_t capture;
  EXPECT_EQ(m_t.cursor_next(), KOVA_ENODATA);
  EXPECT_TRUE(capture.messages().empty());
  ASSERT_EQ(add_row(1, 1), 0);
  m_t.cursor_reset();
  EXPECT_EQ(m_t.get_int(2), nullptr);
  EXPECT_TRUE(capture.contains("EOF"));
}

// A second row_add before any commit hands back the same row, cleared, so field 2 is null again;
// only editing mode reads the pending row.
TEST_F(LocalTable, RowAddTwiceReusesAClearedRow) {
  ASSERT_EQ(m_t.row_add(), 0);
  ASSERT_EQ(m_t.set_int(2, 5), 0);
  row_t* first = m_t.row_add_row();
  ASSERT_EQ(m_t.row_add(), 0);
  EXPECT_EQ(m_t.row_add_row(), first);
  m_t.editing_mode_set(1);
  EXPECT_EQ(m_t.is_null(2), 1);
  ASSERT_EQ(m_t.set_int(2, 6), 0);
  EXPECT_EQ(*m_t.get_int(2), 6);  // editing mode reads the row being added
  m_t.editing_mode_set(0);
}

// With no pending row the commit fails with a logged code and the setters refuse too.
TEST_F(LocalTable, CommitWithoutRowIsRefused) {
  log_capture_t capture;
  EXPECT_EQ(m_t.row_add_commit(), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("row is NULL"));
  EXPECT_TRUE(capture.contains("[r=22]row_add_commit failed"));
  EXPECT_EQ(m_t.set_int(2, 1), KOVA_EINVAL);
}

// Refused time keys counted so far in the process-wide profiler.
int refused_time_keys() {
  profiler_t* p = profiler_default();
  profiler_item_t it{};
  EXPECT_EQ(p->get(p, kProfilerKeyTimeKeyRefused, &it), 0);
  return it.count;
}

// With has_timestamp_field(1), field 0 must rise strictly: 20 after 20 is refused with ETIME,
// quietly, counted once, and not added. The refused row stays pending, so setting 30 and
// committing appends it. clear(1,0) resets the largest key to 0.
TEST_F(LocalTable, TimeKeyMustIncreaseStrictly) {
  m_t.has_timestamp_field(1);
  const int refused = refused_time_keys();
  EXPECT_EQ(add_row(10, 1), 0);
  EXPECT_EQ(add_row(20, 2), 0);
  log_capture_t capture;
  EXPECT_EQ(add_row(20, 3), KOVA_ETIME);
  EXPECT_TRUE(capture.messages().empty());  // refused quietly
  EXPECT_EQ(m_t.row_count(), 2);
  EXPECT_EQ(refused_time_keys(), refused + 1);
  // The refused row stays in place: correct it and commit again.
  ASSERT_EQ(m_t.set_datetime_ms(0, 30), 0);
  EXPECT_EQ(m_t.row_add_commit(), 0);
  EXPECT_EQ(walk(), (std::vector<int32_t>{1, 2, 3}));
  m_t.clear(1, 0);
  EXPECT_EQ(add_row(-5, 4), KOVA_ETIME);  // the largest key starts at 0
  EXPECT_EQ(add_row(5, 5), 0);
  // Only the refusals were counted, each with the value 1.
  EXPECT_EQ(refused_time_keys(), refused + 2);
  profiler_item_t it{};
  profiler_t* p = profiler_default();
  ASSERT_EQ(p->get(p, kProfilerKeyTimeKeyRefused, &it), 0);
  EXPECT_EQ(it.last, 1);
  EXPECT_EQ(it.max, 1);
}

// An int64 field 0 cannot serve as the time key; commit fails with EINVAL.
TEST_F(LocalTable, TimeKeyNeedsADatetimeFieldZero) {
  kova_table_local_t t;
  ASSERT_EQ(t.field_add("k", KOVA_DT_INT64, 0, 1, nullptr), 0);
  t.has_timestamp_field(1);
  ASSERT_EQ(t.row_add(), 0);
  ASSERT_EQ(t.set_int64(0, 10), 0);
  log_capture_t capture;
  EXPECT_EQ(t.row_add_commit(), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("get_primary_key failed"));
}

// A fourth argument of 0 makes a field not-null; commit fills unset ones with 0, the current time
// (within 60 s of before), an empty string with a non-null pointer, false and 0.0. The nullable
// int stays null.
TEST(LocalTableDefaults, NotNullFieldsGetTheirTypesDefault) {
  kova_table_local_t t;
  ASSERT_EQ(t.field_add("i", KOVA_DT_INT, 0, 0, nullptr), 0);
  ASSERT_EQ(t.field_add("maybe", KOVA_DT_INT, 0, 1, nullptr), 0);
  ASSERT_EQ(t.field_add("t", KOVA_DT_DATETIME, 0, 0, nullptr), 0);
  ASSERT_EQ(t.field_add("s", KOVA_DT_STRING, 8, 0, nullptr), 0);
  ASSERT_EQ(t.field_add("b", KOVA_DT_BOOL, 0, 0, nullptr), 0);
  ASSERT_EQ(t.field_add("d", KOVA_DT_DOUBLE, 0, 0, nullptr), 0);
  const int64_t before = datetime_now(nullptr);
  ASSERT_EQ(t.row_add(), 0);
  ASSERT_EQ(t.row_add_commit(), 0);
  ASSERT_EQ(t.cursor_next(), 0);
  EXPECT_EQ(*t.get_int(0), 0);
  EXPECT_EQ(t.is_null(1), 1);
  EXPECT_GE(*t.get_datetime_ms(2), before);
  EXPECT_LE(*t.get_datetime_ms(2) - before, 60000);
  int32_t len = 7;
  ASSERT_NE(t.get_string(3, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(*t.get_bool(4), 0);
  EXPECT_EQ(*t.get_double(5), 0.0);
}

// These not-null fields have no default: ENOSYS for a pointer, EINVAL for a by-reference string,
// and no row is added.
TEST(LocalTableDefaults, NotNullPointerAndReferenceFieldsCannotDefault) {
  kova_table_local_t ptr;
  ASSERT_EQ(ptr.field_add("p", KOVA_DT_POINTER, 0, 0, nullptr), 0);
  ASSERT_EQ(ptr.row_add(), 0);
  EXPECT_EQ(ptr.row_add_commit(), KOVA_ENOSYS);
  kova_table_local_t ref;
  ASSERT_EQ(ref.field_add_ref("s", KOVA_DT_STRING, 10, 0, nullptr), 0);
  ASSERT_EQ(ref.row_add(), 0);
  EXPECT_EQ(ref.row_add_commit(), KOVA_EINVAL);
  EXPECT_EQ(ref.row_count(), 0);
}

// arg1 carries the address of an int counter; returning 1 takes the row.
int32_t accept_all(int64_t arg1, int64_t, row_t*) {
  ++*reinterpret_cast<int*>(arg1);
  return 1;
}

// A taking callback leaves nothing stored or pending; a null callback restores normal commits.
TEST_F(LocalTable, AcceptingCallbackTakesTheRow) {
  int seen = 0;
  ASSERT_EQ(m_t.set_commit_callback(accept_all, reinterpret_cast<int64_t>(&seen), 0), 0);
  EXPECT_EQ(add_row(1, 1), 0);
  EXPECT_EQ(add_row(2, 2), 0);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(m_t.row_count(), 0);
  EXPECT_EQ(m_t.row_add_row(), nullptr);  // no longer the caller's
  m_t.set_commit_callback(nullptr, 0, 0);
  EXPECT_EQ(add_row(3, 3), 0);
  EXPECT_EQ(m_t.row_count(), 1);
}

// The width starts at the name length 4, widens to 12 for "abcdefghijkl", and falls back once
// clear(1,0) removes the rows.
TEST_F(LocalTable, ClientModeWidensStringDisplayWidth) {
  ASSERT_EQ(add_row(1, 1, "abc"), 0);
  ASSERT_EQ(add_row(2, 2, "abcdefghijkl"), 0);
  EXPECT_EQ(m_t.field_get(3)->show_length, 12);
  EXPECT_EQ(m_t.field_show_length(3), 12u);
  m_t.clear(1, 0);
  EXPECT_EQ(m_t.field_get(3)->show_length, 4);
}

// field_add fails with EINVAL while any row exists, committed, pending or free-standing, until
// row_add_free returns the last one.
TEST_F(LocalTable, FieldsCannotChangeWhileRowsExist) {
  ASSERT_EQ(add_row(1, 1), 0);
  log_capture_t capture;
  EXPECT_EQ(m_t.field_add("late", KOVA_DT_INT, 0, 1, nullptr), KOVA_EINVAL);
  EXPECT_EQ(m_t.field_count(), 5);
  m_t.clear(1, 0);
  ASSERT_EQ(m_t.row_add(), 0);  // a row being added blocks too
  EXPECT_EQ(m_t.field_add("late", KOVA_DT_INT, 0, 1, nullptr), KOVA_EINVAL);
  m_t.clear(1, 0);
  row_t* row = m_t.row_add_alloc();  // and so does a row handed out
  EXPECT_EQ(m_t.field_add("late", KOVA_DT_INT, 0, 1, nullptr), KOVA_EINVAL);
  m_t.row_add_free(row);
  EXPECT_EQ(m_t.field_add("late", KOVA_DT_INT, 0, 1, nullptr), 0);
}

// Popping zero lines of an empty table succeeds, and its row_last_add_refs result is accepted by
// row_add_free. Popping 5 of 4 removes nothing; popping 2 leaves rows 3 and 4.
TEST_F(LocalTable, PopFrontLinesAndLastRowReferences) {
  EXPECT_EQ(m_t.pop_front_lines(0), 0);
  row_t* sentinel = m_t.row_last_add_refs();
  m_t.row_add_free(sentinel);  // harmless
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add_row(i, i), 0);
  log_capture_t capture;
  EXPECT_EQ(m_t.pop_front_lines(5), KOVA_EINVAL);
  EXPECT_EQ(m_t.row_count(), 4);
  EXPECT_EQ(m_t.pop_front_lines(2), 0);
  EXPECT_EQ(walk(), (std::vector<int32_t>{3, 4}));
  row_t* last = m_t.row_last_add_refs();
  m_t.clear(1, 1);  // the caller's reference keeps the row readable
  EXPECT_EQ(kova_table_local::row_field_count(last), 5u);
  m_t.row_add_free(last);
}

// A free-standing row made before clear(1,0) can still be written and committed afterwards,
// becoming the only row.
TEST_F(LocalTable, RowsHeldOutsideOutliveClear) {
  ASSERT_EQ(add_row(1, 1), 0);
  row_t* last = m_t.row_last_add_refs();
  row_t* free_standing = m_t.row_add_alloc();
  ASSERT_NE(free_standing, nullptr);
  m_t.clear(1, 0);
  // Both stay writable memory until given back (the sanitizer build checks).
  EXPECT_EQ(m_t.set_int(free_standing, 2, 7), 0);
  EXPECT_EQ(kova_table_local::row_field_count(last), 5u);
  m_t.row_add_free(last);
  EXPECT_EQ(m_t.row_add_commit(&free_standing, 1), 0);
  EXPECT_EQ(walk(), (std::vector<int32_t>{7}));
  m_t.clear(1, 0);  // nothing is held outside any more
  EXPECT_EQ(m_t.row_count(), 0);
}

// Each column_source_t names data, value count, target field and type. The row from add_row comes
// first, so seen[k] is n[k-1]; row 3 is filled from k=2, where ok is 2 and reads true, row 1 from
// k=0, which reads false.
TEST_F(LocalTable, BulkFilledRowsAreCommittedRows) {
  ASSERT_EQ(add_row(1, 1), 0);
  // More rows than one chunk, so that later chunks read from the right value.
  constexpr uint32_t kRows = 3000;
  std::vector<int32_t> n(kRows);
  std::vector<uint8_t> ok(kRows);
  for (uint32_t k = 0; k < kRows; ++k) {
    n[k] = static_cast<int32_t>(k);
    ok[k] = static_cast<uint8_t>(k % 3);  // any non-zero byte is true
  }
  const column_source_t columns[] = {{n.data(), kRows, 2, KOVA_DT_INT},
                                     {ok.data(), kRows, 4, KOVA_DT_BOOL}};
  ASSERT_EQ(m_t.fill_columns(columns, 2, kRows), 0);
  m_t.inner()->show_length_at_least(3, 40);
  EXPECT_EQ(m_t.row_count(), 3001);
  std::vector<int32_t> seen = walk();
  ASSERT_EQ(seen.size(), 3001u);
  EXPECT_EQ(seen[1], 0);
  EXPECT_EQ(seen[2049], 2048);
  EXPECT_EQ(seen[3000], 2999);
  ASSERT_EQ(m_t.cursor_set(3), 0);
  EXPECT_EQ(m_t.is_null(2), 0);
  EXPECT_EQ(*m_t.get_bool(4), 1);
  EXPECT_EQ(m_t.is_null(1), 1);  // fields without a column are null
  ASSERT_EQ(m_t.cursor_set(1), 0);
  EXPECT_EQ(*m_t.get_bool(4), 0);
  EXPECT_EQ(m_t.field_get(3)->show_length, 40);
  // The last filled row is the last row.
  row_t* last = m_t.row_last_add_refs();
  EXPECT_EQ(*m_t.get_int(last, 2), 2999);
  m_t.row_add_free(last);
  // Zero columns for zero rows is accepted as a no-op.
  EXPECT_EQ(m_t.fill_columns(nullptr, 0, 0), 0);

  // Commits that check something cannot be skipped.
  log_capture_t capture;
  // A time key, a commit callback or a not-null field each makes fill_columns refuse with the same
  // log line, leaving the 3001 rows unchanged.
  m_t.has_timestamp_field(1);
  EXPECT_EQ(m_t.fill_columns(columns, 1, 1), KOVA_EINVAL);
  m_t.has_timestamp_field(0);
  int seen_rows = 0;
  ASSERT_EQ(m_t.set_commit_callback(accept_all, reinterpret_cast<int64_t>(&seen_rows), 0), 0);
  EXPECT_EQ(m_t.fill_columns(columns, 1, 1), KOVA_EINVAL);
  m_t.set_commit_callback(nullptr, 0, 0);
  kova_table_local_t not_null;
  ASSERT_EQ(not_null.field_add("n", KOVA_DT_INT, 0, 0, nullptr), 0);
  EXPECT_EQ(not_null.fill_columns(columns, 1, 1), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("rows of this table need commit checks"));
  EXPECT_EQ(m_t.row_count(), 3001);
}

// Each bad column is paired with a good double column for field 1: field 5 and -1 lie outside the
// five fields, an int cannot fill the double field 1, a double cannot fill the stored string field
// 3, and one value or null data is too few for 2 rows.
TEST_F(LocalTable, BulkFillRefusesColumnsThatCannotFillTheirField) {
  const int32_t n[2] = {1, 2};
  const double d[2] = {1, 2};
  struct bad_column_t {
    column_source_t column;
    const char* message;
  };
  const bad_column_t cases[] = {
      {{n, 2, 5, KOVA_DT_INT}, "invalid field_index"},
      {{n, 2, -1, KOVA_DT_INT}, "invalid field_index"},
      {{n, 2, 1, KOVA_DT_INT}, "field cannot take the column"},     // a double field
      {{d, 2, 3, KOVA_DT_STRING}, "field cannot take the column"},  // a stored string
      {{n, 1, 2, KOVA_DT_INT}, "too few values"},
      {{nullptr, 2, 2, KOVA_DT_INT}, "too few values"},
  };
  const column_source_t good = {d, 2, 1, KOVA_DT_DOUBLE};
  for (const bad_column_t& c : cases) {
    SCOPED_TRACE(c.message);
    log_capture_t capture;
    const column_source_t columns[] = {good, c.column};
    EXPECT_EQ(m_t.fill_columns(columns, 2, 2), KOVA_EINVAL);
    EXPECT_TRUE(capture.contains(c.message));
    EXPECT_EQ(m_t.row_count(), 0);  // refused before any row is made
  }
  // A null array with a non-zero count is refused; the good column alone fills 2 rows.
  EXPECT_EQ(m_t.fill_columns(nullptr, 1, 2), KOVA_EINVAL);
  EXPECT_EQ(m_t.fill_columns(&good, 1, 2), 0);
  EXPECT_EQ(m_t.row_count(), 2);
  m_t.clear(1, 1);
  EXPECT_EQ(m_t.fill_columns(nullptr, 0, 1), KOVA_EINVAL);  // no fields, no rows
  EXPECT_EQ(m_t.row_count(), 0);
}

// The by-reference string keeps the caller's pointer, its length counted to the first NUL, so
// "a\0b" has length 1. The pointer column stores each pointer, and the by-reference int stores the
// address, so get_int returns &ints[k] itself. from_handle reaches the table behind the record for
// fill_columns.
TEST(LocalTableBulk, ByReferenceAndPointerColumnsStoreTheirPointers) {
  kova_v3_reader* h = kova_table_local_new();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->field_add_ref(h, "s", KOVA_DT_STRING, 255, 1, nullptr), 0);
  ASSERT_EQ(h->field_add(h, "p", KOVA_DT_POINTER, 0, 1, nullptr), 0);
  ASSERT_EQ(h->field_add_ref(h, "i", KOVA_DT_INT, 0, 1, nullptr), 0);
  const char* texts[2] = {"first", "a\0b"};
  int32_t ints[2] = {7, -8};
  const void* pointers[2] = {&ints[0], &ints[1]};
  const column_source_t columns[] = {{texts, 2, 0, KOVA_DT_STRING},
                                     {pointers, 2, 1, KOVA_DT_POINTER},
                                     {pointers, 2, 2, KOVA_DT_INT}};
  auto* table = static_cast<kova_table_local_t*>(kova_reader_t::from_handle(h));
  ASSERT_EQ(table->fill_columns(columns, 3, 2), 0);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(h->cursor_next(h), 0);
    int32_t len = -1;
    EXPECT_EQ(h->get_string(h, 0, &len), texts[k]);  // the caller's text, counted to its NUL
    EXPECT_EQ(len, k == 0 ? 5 : 1);
    EXPECT_EQ(h->get_pointer(h, 1), pointers[k]);
    EXPECT_EQ(h->get_int(h, 2), &ints[k]);
    EXPECT_EQ(h->is_null(h, 2), 0);
  }
  h->kill_me(h);
}

// Rows commit in array order; a null array is refused.
TEST_F(LocalTable, FreeStandingRowsCommitByPointer) {
  row_t* rows[3];
  for (int i = 0; i < 3; ++i) {
    rows[i] = m_t.row_add_alloc();
    ASSERT_NE(rows[i], nullptr);
    ASSERT_EQ(m_t.set_int(rows[i], 2, 10 + i), 0);
  }
  EXPECT_EQ(m_t.row_add_commit(rows, 3), 0);
  EXPECT_EQ(walk(), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(m_t.row_add_commit(nullptr, 1), KOVA_EINVAL);
}

// A new iterator reports ENODATA until reset, even once rows exist. After reset position.row is 0
// and two steps bring it to 2, where the next step ends. set(1) lands on the row with n=2; set(3)
// lies past the end.
TEST_F(LocalTable, RowsIterator) {
  kova_table_local_iterator_t* it = m_t.cursor_new();
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->next(it), KOVA_ENODATA);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add_row(i, i), 0);
  EXPECT_EQ(it->next(it), KOVA_ENODATA);  // a new iterator needs a reset
  ASSERT_EQ(it->reset(it), 0);
  EXPECT_EQ(it->position.row, 0);
  EXPECT_EQ(it->next(it), 0);
  EXPECT_EQ(it->next(it), 0);
  EXPECT_EQ(it->position.row, 2);
  EXPECT_EQ(it->next(it), KOVA_ENODATA);
  EXPECT_EQ(it->set(it, 1, nullptr), 0);
  ASSERT_EQ(m_t.cursor_set(it->position.row), 0);
  EXPECT_EQ(*m_t.get_int(2), 2);
  EXPECT_EQ(it->set(it, 3, nullptr), KOVA_ENODATA);
  EXPECT_EQ(it->parent(it), m_t.handle());
  EXPECT_EQ(it->next(nullptr), KOVA_EINVAL);
  it->free(it);
}

// Field types must match, names need not. Fewer fields, the source itself, and int64 and float in
// place of datetime and int, with the same row size, are all refused and copy nothing.
TEST_F(LocalTable, CopyDataToNeedsTheSameFields) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add_row(i, i, "abc"), 0);
  kova_table_local_t same;
  ASSERT_EQ(same.field_add("a", KOVA_DT_DATETIME, 0, 1, nullptr), 0);
  ASSERT_EQ(same.field_add("b", KOVA_DT_DOUBLE, 0, 1, nullptr), 0);
  ASSERT_EQ(same.field_add("c", KOVA_DT_INT, 0, 1, nullptr), 0);
  ASSERT_EQ(same.field_add("d", KOVA_DT_STRING, 16, 1, nullptr), 0);
  ASSERT_EQ(same.field_add("e", KOVA_DT_BOOL, 0, 1, nullptr), 0);
  EXPECT_EQ(m_t.copy_data_to(&same), 0);
  EXPECT_EQ(same.row_count(), 3);
  ASSERT_EQ(same.cursor_set(2), 0);
  EXPECT_EQ(*same.get_int(2), 3);
  int32_t len = 0;
  EXPECT_STREQ(same.get_string(3, &len), "abc");

  kova_table_local_t fewer;
  ASSERT_EQ(fewer.field_add("a", KOVA_DT_DATETIME, 0, 1, nullptr), 0);
  EXPECT_EQ(m_t.copy_data_to(&fewer), KOVA_EINVAL);
  EXPECT_EQ(fewer.row_count(), 0);
  EXPECT_EQ(m_t.copy_data_to(&m_t), KOVA_EINVAL);

  kova_table_local_t retyped;  // same row size, other types
  ASSERT_EQ(retyped.field_add("a", KOVA_DT_INT64, 0, 1, nullptr), 0);
  ASSERT_EQ(retyped.field_add("b", KOVA_DT_DOUBLE, 0, 1, nullptr), 0);
  ASSERT_EQ(retyped.field_add("c", KOVA_DT_FLOAT, 0, 1, nullptr), 0);
  ASSERT_EQ(retyped.field_add("d", KOVA_DT_STRING, 16, 1, nullptr), 0);
  ASSERT_EQ(retyped.field_add("e", KOVA_DT_BOOL, 0, 1, nullptr), 0);
  EXPECT_EQ(m_t.copy_data_to(&retyped), KOVA_EINVAL);
  EXPECT_EQ(retyped.row_count(), 0);
}

// Unique bool and string indexes refuse a second true and a second "a" with EEXIST. Empty or null
// strings are not indexed and repeat freely, giving five rows: 1/a, 0/b and three without keys.
TEST(LocalTableIndex, UniqueKeysRefuseDuplicatesWithoutATrace) {
  kova_table_local_t t;
  ASSERT_EQ(t.field_add(indexed("flag", KOVA_DT_BOOL, 0, true), nullptr), 0);
  ASSERT_EQ(t.field_add(indexed("s", KOVA_DT_STRING, 8, true), nullptr), 0);
  auto commit = [&t](int flag, const char* s) {
    EXPECT_EQ(t.row_add(), 0);
    if (flag >= 0) {
      EXPECT_EQ(t.set_bool(0, flag != 0), 0);
    }
    if (s) {
      EXPECT_EQ(t.set_string(1, s, static_cast<int32_t>(strlen(s))), 0);
    }
    return t.row_add_commit();
  };
  EXPECT_EQ(commit(1, "a"), 0);
  EXPECT_EQ(commit(0, "b"), 0);
  EXPECT_EQ(commit(1, "c"), KOVA_EEXIST);
  EXPECT_EQ(commit(-1, "a"), KOVA_EEXIST);  // the string index refuses too
  EXPECT_EQ(commit(-1, ""), 0);            // null and empty keys are not indexed
  EXPECT_EQ(commit(-1, ""), 0);
  EXPECT_EQ(commit(-1, nullptr), 0);
  EXPECT_EQ(t.row_count(), 5);
  t.clear(1, 0);
  EXPECT_EQ(commit(1, "a"), 0);  // clearing the rows empties the indexes
}

// A unique float or double index and a non-unique string index fail field_add with ENOMEM and
// leave no field. A non-unique int index is accepted, but every commit then returns ENOSYS.
TEST(LocalTableIndex, UnsupportedIndexesFailTheFieldAdd) {
  kova_table_local_t t;
  log_capture_t capture;
  EXPECT_EQ(t.field_add(indexed("f", KOVA_DT_FLOAT, 0, true), nullptr), KOVA_ENOMEM);
  EXPECT_TRUE(capture.contains("float index not supported"));
  EXPECT_EQ(t.field_add(indexed("d", KOVA_DT_DOUBLE, 0, true), nullptr), KOVA_ENOMEM);
  EXPECT_EQ(t.field_add(indexed("s", KOVA_DT_STRING, 4, false), nullptr), KOVA_ENOMEM);
  EXPECT_TRUE(capture.contains("repeat string index not supported"));
  EXPECT_EQ(t.field_count(), 0);
  ASSERT_EQ(t.field_add(indexed("r", KOVA_DT_INT, 0, false), nullptr), 0);
  ASSERT_EQ(t.row_add(), 0);
  ASSERT_EQ(t.set_int(0, 1), 0);
  EXPECT_EQ(t.row_add_commit(), KOVA_ENOSYS);  // a repeat index accepts nothing
}

// With no implementation object, counts return 0 with an "m_inner is NULL" log, the cursor
// refuses, reads give null, open returns ENOSYS, and implement_type still reports the local kind.
TEST(LocalTableFacade, WithoutImplementationObject) {
  kova_table_local_t t;
  log_capture_t capture;
  EXPECT_EQ(t.field_count(), 0);
  EXPECT_EQ(t.row_count(), 0);
  EXPECT_TRUE(capture.contains("m_inner is NULL"));
  EXPECT_EQ(t.cursor_next(), KOVA_EINVAL);
  EXPECT_EQ(t.is_null(0), 1);
  EXPECT_EQ(t.get_int(0), nullptr);
  EXPECT_EQ(t.open("x"), KOVA_ENOSYS);
  EXPECT_EQ(t.implement_type(), KOVA_READER_LOCAL);
  t.clear(1, 1);
}

// A host's view: only the handle record, as through table_new("local").
TEST(LocalTableHandle, EndToEndThroughTheRecord) {
  // ts is added not-null and idx receives 0. Each row whose i is a multiple of 3 leaves id unset,
  // which reads back null. Row size 7 + 8 + 4 + 14: fields start at 7, datetime 8, int 4, a string
  // of 12 takes 14.
  kova_v3_reader* h = kova_table_local_new();
  ASSERT_NE(h, nullptr);
  int32_t idx = -2;
  ASSERT_EQ(h->field_add(h, "ts", KOVA_DT_DATETIME, 0, 0, &idx), 0);
  EXPECT_EQ(idx, 0);
  ASSERT_EQ(h->field_add(h, "id", KOVA_DT_INT, 0, 1, &idx), 0);
  ASSERT_EQ(h->field_add(h, "city", KOVA_DT_STRING, 12, 1, &idx), 0);
  EXPECT_EQ(h->field_count(h), 3);
  EXPECT_EQ(h->datatype_info(KOVA_DT_INT), h->field_get_datatype(h, 1));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(h->row_add(h), 0);
    ASSERT_EQ(h->set_datetime_ms(h, 0, 1000 + i), 0);
    if (i % 3) {
      ASSERT_EQ(h->set_int(h, 1, i), 0);
    }
    ASSERT_EQ(h->set_string(h, 2, "Lisbon", 6), 0);
    ASSERT_EQ(h->row_add_commit(h), 0);
  }
  EXPECT_EQ(h->row_count(h), 2000);
  int count = 0;
  while (h->cursor_next(h) == 0) {
    EXPECT_EQ(*h->get_datetime_ms(h, 0), 1000 + count);
    if (count % 3) {
      EXPECT_EQ(*h->get_int(h, 1), count);
    } else {
      EXPECT_EQ(h->get_int(h, 1), nullptr);
      EXPECT_EQ(h->is_null(h, 1), 1);
    }
    ++count;
  }
  EXPECT_EQ(count, 2000);
  EXPECT_EQ(h->cursor_next(h), KOVA_ENODATA);
  ASSERT_EQ(h->cursor_set(h, 1), 0);
  int32_t len = 0;
  EXPECT_STREQ(h->get_str_aligned(h, 1, &len), "1          ");
  EXPECT_STREQ(h->get_field_aligned(h, 2, &len), "city  ");
  EXPECT_EQ(h->row_bytes(h), 7 + 8 + 4 + 14);
  h->kill_me(h);
}

// The table's thread commits rows, hands each last row out with an extra
// reference, clears now and then and fills free-standing rows, while other
// threads read the rows handed out and give them back. Every row must read
// what was committed into it, and once everything is back no block may stay
// retired.
TEST_F(LocalTable, LastRowsAreReadAndGivenBackFromOtherThreads) {
  // Three readers pop (row, n) pairs under the mutex, check field 2 and give the row back; done,
  // set under the same mutex, lets them exit once the deque is empty.
  constexpr int kRows = 3000;
  constexpr int kReaders = 3;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<row_t*, int32_t>> handed;
  bool done = false;
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < kReaders; ++k) {
    readers.emplace_back([&] {
      for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done || !handed.empty(); });
        if (handed.empty()) return;
        const std::pair<row_t*, int32_t> item = handed.front();
        handed.pop_front();
        lock.unlock();
        const int32_t* n = m_t.get_int(item.first, 2);
        if (!n || *n != item.second) ++wrong;
        m_t.row_add_free(item.first);
      }
    });
  }
  // Every fifth row is free-standing and committed by pointer. Each last row is handed out with an
  // extra reference, and every 97th row clears the table while readers may still hold rows.
  for (int32_t i = 1; i <= kRows; ++i) {
    if (i % 5 == 0) {
      row_t* row = m_t.row_add_alloc();
      ASSERT_NE(row, nullptr);
      ASSERT_EQ(m_t.set_int(row, 2, i), 0);
      ASSERT_EQ(m_t.row_add_commit(&row, 1), 0);
    } else {
      ASSERT_EQ(add_row(i, i), 0);
    }
    row_t* last = m_t.row_last_add_refs();
    {
      std::lock_guard<std::mutex> lock(mutex);
      handed.emplace_back(last, i);
    }
    cv.notify_one();
    if (i % 97 == 0) m_t.clear(1, 0);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // This clear follows the readers' joins, so every handed-out row is back and no block may stay
  // retired.
  m_t.clear(1, 0);
  EXPECT_EQ(m_t.inner()->store().retired_block_count(), 0u);
}

}  // namespace
