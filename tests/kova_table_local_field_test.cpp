/*
 * Checks how local_fields_t lays out a row as fields are added: each field gets a bitmap byte and
 * mask, a field offset and length, and a value offset, and the row size grows with them. A bad
 * name, type or length, a duplicate name, a row past 65535 bytes or a field count past 32767 is
 * refused and leaves the set unchanged. Misses by index or name return null with a log line, and
 * clear() starts the layout over.
 */
#include "kova_table_local/kova_table_local_field.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace kova_table_local {
namespace {

// Index starts at -2 so the checks prove add wrote it: the new last index on success, -1 on any
// refusal.
int32_t add(local_fields_t& f, const std::string& name, int32_t type, int32_t length = 0,
            bool is_ref = false) {
  field_desc_t desc;
  desc.name = name.c_str();
  desc.type = type;
  desc.length = length;
  desc.is_ref = is_ref;
  int32_t index = -2;
  uint32_t estimate = 0;
  int32_t r = f.add(desc, &index, &estimate);
  if (r == 0) {
    EXPECT_EQ(index, static_cast<int32_t>(f.count()) - 1);
  } else {
    EXPECT_EQ(index, -1);
  }
  return r;
}

struct layout_row_t {
  const char* name;
  int32_t type;
  int32_t length;
  uint32_t bitmap, mask, field_offset, field_length, value_offset;
};

// The first bitmap byte sits at 6, with masks 0x80 down to 0x01 for fields 0 to 7, each field
// following the last (ts 7+8=15, v 15+8=23). The string of length 10 takes 12 bytes with its value
// one past its offset, ending at 35. Field d ends at 52, where the ninth field needs a new bitmap
// byte, so e starts at 53 and the row ends at 53+8=61.
TEST(FieldLayout, WorkedExampleOfNineFields) {
  const layout_row_t rows[] = {
      {"ts", KOVA_DT_DATETIME, 0, 6, 0x80, 7, 8, 7},  {"v", KOVA_DT_DOUBLE, 0, 6, 0x40, 15, 8, 15},
      {"name", KOVA_DT_STRING, 10, 6, 0x20, 23, 12, 24}, {"ok", KOVA_DT_BOOL, 0, 6, 0x10, 35, 1, 35},
      {"a", KOVA_DT_INT, 0, 6, 0x08, 36, 4, 36},       {"b", KOVA_DT_INT, 0, 6, 0x04, 40, 4, 40},
      {"c", KOVA_DT_INT, 0, 6, 0x02, 44, 4, 44},       {"d", KOVA_DT_INT, 0, 6, 0x01, 48, 4, 48},
      {"e", KOVA_DT_INT64, 0, 52, 0x80, 53, 8, 53},
  };
  local_fields_t f;
  for (const layout_row_t& r : rows) ASSERT_EQ(add(f, r.name, r.type, r.length), 0) << r.name;
  for (uint32_t i = 0; i < f.count(); ++i) {
    const field_t* field = f.get(static_cast<int32_t>(i));
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field->pub.name, rows[i].name);
    EXPECT_EQ(field->pub.index, i);
    EXPECT_EQ(field->at.bitmap_offset, rows[i].bitmap) << i;
    EXPECT_EQ(field->at.mask, rows[i].mask) << i;
    EXPECT_EQ(field->field_offset, rows[i].field_offset) << i;
    EXPECT_EQ(field->field_length, rows[i].field_length) << i;
    EXPECT_EQ(field->at.value_offset, rows[i].value_offset) << i;
  }
  EXPECT_EQ(f.row_bytes(), 61u);
  EXPECT_EQ(f.calc_row_bytes(0), 0u);
  // ts, v and name end at 23+12=35.
  EXPECT_EQ(f.calc_row_bytes(3), 35u);
}

TEST(FieldLayout, RecordFlagsAndLengths) {
  local_fields_t f;
  f.client_mode(true);
  ASSERT_EQ(add(f, "flag", KOVA_DT_BOOL), 0);
  ASSERT_EQ(add(f, "city", KOVA_DT_STRING, 20), 0);
  ASSERT_EQ(add(f, "p", KOVA_DT_POINTER, 0, /*is_ref=*/true), 0);
  ASSERT_EQ(add(f, "r", KOVA_DT_INT, 0, /*is_ref=*/true), 0);
  // 8 is where flag ends (bitmap 6, flag 7); city takes 20+2=22, the pointer 8 and the
  // by-reference int 8.
  EXPECT_EQ(f.row_bytes(), 8u + 22 + 8 + 8);
  const field_t* flag = f.get(0);
  // The helper never sets the descriptor's null setting, and the field comes out nullable.
  EXPECT_EQ(flag->pub.flags, KOVA_DT_BOOL | KOVA_FIELD_IS_NULL);
  EXPECT_EQ(flag->pub.length, 1);
  EXPECT_EQ(flag->pub.show_length, 4);  // max(storage 1, name 4) in client mode
  EXPECT_EQ(flag->pub.name_len, 4);
  EXPECT_EQ(f.get(1)->pub.length, 20);
  EXPECT_EQ(f.get(1)->pub.show_length, 4);
  EXPECT_EQ(f.get(2)->pub.flags & KOVA_FIELD_IS_REF, 0);  // a pointer field is never by reference
  EXPECT_EQ(f.get(2)->field_length, 8u);
  EXPECT_EQ(f.get(3)->pub.flags & KOVA_FIELD_IS_REF, KOVA_FIELD_IS_REF);
  EXPECT_EQ(f.get(3)->field_length, 8u);
}

struct bad_add_t {
  std::string name;
  int32_t type;
  int32_t length;
  int32_t is_ref;
  int32_t result;
  const char* message;
};

// Each case runs against a set holding only "dup": return code, logged message, and a count still
// at 1.
TEST(FieldAdd, RefusesBadNamesTypesAndLengths) {
  const bad_add_t cases[] = {
      {"", KOVA_DT_INT, 0, 0, KOVA_EINVAL, "invalid name"},
      {std::string(255, 'n'), KOVA_DT_INT, 0, 0, KOVA_EINVAL, "invalid name len"},
      {"x", 0, 0, 0, KOVA_EINVAL, "invalid data_type"},
      {"x", 10, 0, 0, KOVA_EINVAL, "invalid data_type"},
      {"x", -1, 0, 0, KOVA_EINVAL, "invalid data_type"},
      {"x", KOVA_DT_BINARY, 10, 0, KOVA_ENOSYS, "BINARY not implement"},
      {"x", KOVA_DT_STRING, 0, 0, KOVA_EINVAL, "invalid length"},
      {"x", KOVA_DT_STRING, 255, 0, KOVA_EINVAL, "invalid length"},
      {"x", KOVA_DT_STRING, -3, 0, KOVA_EINVAL, "invalid length"},
      {"x", KOVA_DT_STRING, 256, 1, KOVA_EINVAL, "invalid length"},
      {"dup", KOVA_DT_INT, 0, 0, KOVA_EEXIST, "field name exists"},
  };
  local_fields_t f;
  ASSERT_EQ(add(f, "dup", KOVA_DT_INT), 0);
  for (const bad_add_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    log_capture_t capture;
    EXPECT_EQ(add(f, c.name, c.type, c.length, c.is_ref), c.result) << c.message;
    EXPECT_TRUE(capture.contains(c.message)) << c.message;
    EXPECT_EQ(f.count(), 1u);
  }
  // Only "dup" remains: bitmap at 6, the int from 7 to 11.
  EXPECT_EQ(f.row_bytes(), 11u);
  EXPECT_EQ(f.find("x"), nullptr);
}

TEST(FieldAdd, AcceptsLimitsAndKeepsCaseDistinct) {
  local_fields_t f;
  // 254 is the longest accepted name and stored string length; the string takes 254+2=256 bytes.
  EXPECT_EQ(add(f, std::string(254, 'n'), KOVA_DT_INT), 0);
  EXPECT_EQ(add(f, "s", KOVA_DT_STRING, 254), 0);
  EXPECT_EQ(f.get(1)->field_length, 256u);
  EXPECT_EQ(add(f, "rs", KOVA_DT_STRING, 255, /*is_ref=*/true), 0);  // result columns reach 255
  EXPECT_EQ(add(f, "Name", KOVA_DT_INT), 0);
  EXPECT_EQ(add(f, "name", KOVA_DT_INT), 0);
  EXPECT_NE(f.find("Name"), f.find("name"));
}

// 257 strings of 252 take 254 bytes each: 6 + 33 bitmap bytes + 257*254 = 65317. One more string
// of 254 adds 256 with no new bitmap byte, reaching 65573.
TEST(FieldAdd, RefusesFieldSetsBeyondTheRowFormat) {
  local_fields_t f;
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(add(f, "s" + std::to_string(i), KOVA_DT_STRING, 252), 0) << i;
  }
  log_capture_t capture;
  EXPECT_EQ(add(f, "too_far", KOVA_DT_STRING, 254), KOVA_EINVAL);  // row above 65535 bytes
  EXPECT_TRUE(capture.contains("row too large"));
  EXPECT_EQ(f.count(), 257u);

  // 32767 bools take only 6 + 4096 + 32767 = 36869 bytes, so the next refusal comes from the field
  // count, not the row size.
  local_fields_t many;
  for (int i = 0; i < 32767; ++i) {
    ASSERT_EQ(add(many, "b" + std::to_string(i), KOVA_DT_BOOL), 0) << i;
  }
  EXPECT_EQ(add(many, "one_more", KOVA_DT_BOOL), KOVA_EINVAL);
  EXPECT_EQ(many.count(), 32767u);
}

TEST(FieldLookup, InvalidIndexesAndNamesAreLogged) {
  local_fields_t f;
  ASSERT_EQ(add(f, "a", KOVA_DT_INT), 0);
  log_capture_t capture;
  EXPECT_EQ(f.get(-1), nullptr);
  EXPECT_EQ(f.get(1), nullptr);
  EXPECT_TRUE(capture.contains("[field_index=1][field_count=1, 1]invalid field_index"));
  EXPECT_EQ(f.find("b"), nullptr);
  EXPECT_EQ(f.find(nullptr), nullptr);
  EXPECT_TRUE(capture.contains("[name=b][field_count=1, 1]invalid name"));
  EXPECT_EQ(f.find("a"), f.get(0));
}

// Null out-pointers are accepted; after clear() the name "a" can return with another type, laid
// out from offset 7 again.
TEST(FieldClear, EmptiesEverythingAndAllowsNamesAgain) {
  local_fields_t f;
  field_desc_t a;
  a.name = "a";
  a.type = KOVA_DT_INT;
  a.is_null = false;
  a.create_index = true;
  a.is_unique = true;
  ASSERT_EQ(f.add(a, nullptr, nullptr), 0);
  ASSERT_EQ(add(f, "s", KOVA_DT_STRING, 5), 0);
  EXPECT_EQ(f.indexed_fields().size(), 1u);
  EXPECT_EQ(f.not_null_fields().size(), 1u);
  EXPECT_EQ(f.string_fields().size(), 1u);
  f.clear();
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(f.row_bytes(), 0u);
  EXPECT_TRUE(f.indexed_fields().empty());
  EXPECT_EQ(add(f, "a", KOVA_DT_BOOL), 0);
  EXPECT_EQ(f.get(0)->field_offset, 7u);
}

}  // namespace
}  // namespace kova_table_local
