/*
 * Tests the typed value accessors of a local table row. The fixture declares one field of each
 * storable kind plus a by-reference int and string, then builds a zeroed row of the fields' byte
 * size and stamps its header word with the field count. Each test writes through the value_set_*
 * setters and reads back through getters that return a pointer into the row, or null when there is
 * no value. The tests cover the null state, string layout and limits, exact float storage, refused
 * calls that must leave the row untouched, rows of another shape or marked deleted, by-reference
 * pointers, and value_set_null.
 */
#include "kova_table_local/kova_table_local_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "test_util.h"

namespace kova_table_local {
namespace {

// One field of every storable kind and a zeroed row built for them.
class Values : public ::testing::Test {
 protected:
  // The enumerators are field indexes, so they must stay in the order of the add calls in SetUp;
  // kRefStr is 9, which makes 10 the first index past the end.
  enum { kBool, kInt, kInt64, kFloat, kDouble, kString, kTime, kPtr, kRefInt, kRefStr };
  void SetUp() override {
    add("b", KOVA_DT_BOOL);
    add("i", KOVA_DT_INT);
    add("l", KOVA_DT_INT64);
    add("f", KOVA_DT_FLOAT);
    add("d", KOVA_DT_DOUBLE);
    // A string field of at most 5 bytes; a 6-byte value is refused further down.
    add("s", KOVA_DT_STRING, 5);
    add("t", KOVA_DT_DATETIME);
    add("p", KOVA_DT_POINTER);
    // Length 0 for the by-reference int; its value is attached with value_set_pointer, not
    // value_set_int.
    add("ri", KOVA_DT_INT, 0, true);
    add("rs", KOVA_DT_STRING, 10, true);
    // All-zero bytes are what make every field of a fresh row read as null.
    m_row.assign(m_fields.row_bytes(), 0);
    // The header word records how many fields the row was built for; accessors refuse a row whose
    // word does not match this field set.
    row_word_set(row(), static_cast<uint16_t>(m_fields.count()));
  }
  void add(const char* name, int32_t type, int32_t length = 0, bool is_ref = false) {
    field_desc_t desc;
    desc.name = name;
    desc.type = type;
    desc.length = length;
    desc.is_ref = is_ref;
    ASSERT_EQ(m_fields.add(desc, nullptr, nullptr), 0);
  }
  row_t* row() { return m_row.data(); }

  local_fields_t m_fields;
  std::vector<row_t> m_row;
};

TEST_F(Values, FreshRowIsAllNull) {
  for (int32_t i = 0; i < static_cast<int32_t>(m_fields.count()); ++i) {
    EXPECT_EQ(value_is_null(m_fields, row(), i), 1) << i;
  }
  EXPECT_EQ(value_get_int(m_fields, row(), kInt), nullptr);
  // len starts at 9 to show that the getter writes 0 for a null string.
  int32_t len = 9;
  EXPECT_EQ(value_get_string(m_fields, row(), kString, &len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST_F(Values, EveryTypeRoundTripsInPlace) {
  // Any non-zero bool is accepted and reads back as 1.
  ASSERT_EQ(value_set_bool(m_fields, row(), kBool, 2), 0);
  ASSERT_EQ(value_set_int(m_fields, row(), kInt, -7), 0);
  ASSERT_EQ(value_set_int64(m_fields, row(), kInt64, INT64_MIN), 0);
  ASSERT_EQ(value_set_float(m_fields, row(), kFloat, 1.5f), 0);
  ASSERT_EQ(value_set_double(m_fields, row(), kDouble, -0.25), 0);
  // The length 4 includes an embedded NUL, so strings are stored by count, and the getter still
  // puts a NUL after the last byte.
  ASSERT_EQ(value_set_string(m_fields, row(), kString, "ab\0c", 4), 0);
  ASSERT_EQ(value_set_datetime_ms(m_fields, row(), kTime, 1621409276123), 0);
  int x = 3;
  ASSERT_EQ(value_set_pointer(m_fields, row(), kPtr, &x), 0);

  EXPECT_EQ(*value_get_bool(m_fields, row(), kBool), 1);
  EXPECT_EQ(*value_get_int(m_fields, row(), kInt), -7);
  EXPECT_EQ(*value_get_int64(m_fields, row(), kInt64), INT64_MIN);
  EXPECT_EQ(*value_get_float(m_fields, row(), kFloat), 1.5f);
  EXPECT_EQ(*value_get_double(m_fields, row(), kDouble), -0.25);
  int32_t len = 0;
  const char* s = value_get_string(m_fields, row(), kString, &len);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(memcmp(s, "ab\0c", 4), 0);
  EXPECT_EQ(s[4], '\0');
  EXPECT_EQ(*value_get_datetime_ms(m_fields, row(), kTime), 1621409276123);
  EXPECT_EQ(value_get_pointer(m_fields, row(), kPtr), &x);
  // The getters point into the row at the field's value.
  EXPECT_EQ(reinterpret_cast<const row_t*>(value_get_int(m_fields, row(), kInt)),
            row() + m_fields.at(kInt)->at.value_offset);
}

TEST_F(Values, StringLayoutIsLengthBytesAndNul) {
  ASSERT_EQ(value_set_string(m_fields, row(), kString, "abc", 3), 0);
  const field_t* f = m_fields.at(kString);
  // The field starts with a one-byte length, followed by the bytes and a NUL; comparing 4 bytes
  // covers "abc" and its terminator.
  EXPECT_EQ(row()[f->field_offset], 3);
  EXPECT_EQ(memcmp(row() + f->field_offset + 1, "abc", 4), 0);
  EXPECT_EQ(value_set_string(m_fields, row(), kString, "", 0), 0);
  EXPECT_EQ(value_is_null(m_fields, row(), kString), 0);  // empty is a value
  // Exactly the declared length of 5 fits; one byte more is refused with a log line, and the
  // stored value stays "12345".
  EXPECT_EQ(value_set_string(m_fields, row(), kString, "12345", 5), 0);
  log_capture_t capture;
  EXPECT_EQ(value_set_string(m_fields, row(), kString, "123456", 6), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("length too long"));
  int32_t len = 0;
  EXPECT_STREQ(value_get_string(m_fields, row(), kString, &len), "12345");
  // Null text and a negative length are refused.
  EXPECT_EQ(value_set_string(m_fields, row(), kString, nullptr, 0), KOVA_EINVAL);
  EXPECT_EQ(value_set_string(m_fields, row(), kString, "a", -1), KOVA_EINVAL);
}

// NaN never compares equal and -0.0 equals 0.0, so isnan and signbit show that the exact bits were
// stored.
TEST_F(Values, NanAndNegativeZeroStoreExactly) {
  EXPECT_EQ(value_set_double(m_fields, row(), kDouble, std::nan("")), 0);
  EXPECT_TRUE(std::isnan(*value_get_double(m_fields, row(), kDouble)));
  EXPECT_EQ(value_set_float(m_fields, row(), kFloat, -0.0f), 0);
  EXPECT_TRUE(std::signbit(*value_get_float(m_fields, row(), kFloat)));
}

// One refused call, the code it must return and the call itself; the lambdas capture nothing, so
// they convert to this plain function pointer.
struct mismatch_t {
  const char* what;
  int32_t result;
  int32_t (*call)(local_fields_t&, row_t*);
};

TEST_F(Values, TypeMismatchesAndBadIndexesAreRefusedAndChangeNothing) {
  const mismatch_t cases[] = {
      {"set_int on int64", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_int(f, r, kInt64, 1); }},
      {"set_int64 on datetime", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_int64(f, r, kTime, 1); }},
      {"set_int on by-reference int", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_int(f, r, kRefInt, 1); }},
      {"set_pointer on int", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_pointer(f, r, kInt, r); }},
      {"index past the end", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_int(f, r, 10, 1); }},
      {"negative index", KOVA_EINVAL,
       [](local_fields_t& f, row_t* r) { return value_set_null(f, r, -1); }},
      {"null row", KOVA_EINVAL,
       [](local_fields_t& f, row_t*) { return value_set_int(f, nullptr, kInt, 1); }},
  };
  // A copy of the row proves that no refused call wrote a byte.
  const std::vector<row_t> before = m_row;
  for (const mismatch_t& c : cases) {
    log_capture_t capture;
    EXPECT_EQ(c.call(m_fields, row()), c.result) << c.what;
    // Each refusal logs exactly one message.
    EXPECT_EQ(capture.messages().size(), 1u) << c.what;
  }
  EXPECT_EQ(m_row, before);
  // A getter of the wrong type returns null instead of reading the bytes as that type, and an
  // index out of range reads as null.
  EXPECT_EQ(value_get_int64(m_fields, row(), kTime), nullptr);
  EXPECT_EQ(value_is_null(m_fields, row(), 99), 1);
}

TEST_F(Values, RowsOfAnotherShapeOrDeletedAreRefused) {
  ASSERT_EQ(value_set_int(m_fields, row(), kInt, 5), 0);
  // A count of 1 stands for a row of another layout: reads give null and writes are refused.
  row_word_set(row(), 1);  // built for a single field
  EXPECT_EQ(value_get_int(m_fields, row(), kInt), nullptr);
  EXPECT_EQ(value_set_int(m_fields, row(), kInt, 6), KOVA_EINVAL);
  // The deleted flag refuses access even when the count matches, and the field then reads as null.
  row_word_set(row(), static_cast<uint16_t>(m_fields.count()) | kDeletedFlag);
  EXPECT_EQ(value_get_int(m_fields, row(), kInt), nullptr);
  EXPECT_EQ(value_is_null(m_fields, row(), kInt), 1);
}

TEST_F(Values, ByReferenceFieldsStoreTheCallersPointer) {
  int32_t v = 41;
  // On a by-reference field the setter stores the caller's address, so the getter returns &v and
  // sees the later change to 42.
  ASSERT_EQ(value_set_pointer(m_fields, row(), kRefInt, &v), 0);
  v = 42;
  EXPECT_EQ(value_get_int(m_fields, row(), kRefInt), &v);
  EXPECT_EQ(*value_get_int(m_fields, row(), kRefInt), 42);
  const char text[] = "hello";
  // With length 0 on a by-reference string, the getter returns the caller's text and reports 5,
  // its length up to the NUL.
  ASSERT_EQ(value_set_string(m_fields, row(), kRefStr, text, 0), 0);
  int32_t len = 0;
  EXPECT_EQ(value_get_string(m_fields, row(), kRefStr, &len), text);
  EXPECT_EQ(len, 5);
  // Storing a null pointer makes a by-reference field, and a plain pointer field, read as null.
  ASSERT_EQ(value_set_pointer(m_fields, row(), kRefStr, nullptr), 0);
  EXPECT_EQ(value_is_null(m_fields, row(), kRefStr), 1);
  ASSERT_EQ(value_set_pointer(m_fields, row(), kPtr, nullptr), 0);
  EXPECT_EQ(value_is_null(m_fields, row(), kPtr), 1);
}

// value_set_null only marks the field: the getter returns null, but the raw value bytes still hold
// 9.
TEST_F(Values, SetNullKeepsBytesButHidesTheValue) {
  ASSERT_EQ(value_set_int(m_fields, row(), kInt, 9), 0);
  ASSERT_EQ(value_set_null(m_fields, row(), kInt), 0);
  EXPECT_EQ(value_get_int(m_fields, row(), kInt), nullptr);
  int32_t raw;
  memcpy(&raw, row() + m_fields.at(kInt)->at.value_offset, 4);
  EXPECT_EQ(raw, 9);
}

}  // namespace
}  // namespace kova_table_local
