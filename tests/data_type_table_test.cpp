/*
 * Tests the datatype catalogue: lookup by id (datatype_info, datatype_name), lookup by name
 * (datatype_by_name), and the default_value writer in each row's ops. kRows holds the expected
 * columns of rows 1 to 9, and log_capture_t checks which lookups log. The writer tests fix a
 * contract. A writer returns 0 when it writes its value. It returns KOVA_EINVAL and touches
 * nothing when the room in *len is too small, and KOVA_EFAULT for a null output.
 */
#include "sql/data_type_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "gux/gux_datetime.h"
#include "kova/kova_errno.h"
#include "test_util.h"

namespace {

// One expected catalogue row: id, canonical name, then aux, max, storage and show widths.
struct row_t {
  int32_t id;
  const char* canonical;
  int32_t aux, max, storage, show;
};

// Every column of every catalogue row, as hosts read them.
const row_t kRows[] = {
    {1, "bool", 2, 1, 1, 3},      {2, "int", 9, 4, 4, 11},        {3, "bigint", 17, 8, 8, 20},
    {4, "float", 9, 4, 4, 30},    {5, "double", 17, 8, 8, 36},    {6, "blob", 1, 2147483647, 8, 0},
    {7, "varchar", 1, 254, 0, 0}, {8, "timestamp", 17, 8, 8, 23}, {9, "pointer", 17, 8, 8, 33},
};

// Hosts read these records by offset.
TEST(DatatypeRecords, LayoutMatchesThePublishedOffsets) {
  // With 8-byte pointers: names at 8, the four int32 widths from 16 to 31, ops at 32, 40 bytes in
  // all.
  EXPECT_EQ(sizeof(datatype_info_t), 40u);
  EXPECT_EQ(offsetof(datatype_info_t, datatype), 0u);
  EXPECT_EQ(offsetof(datatype_info_t, names), 8u);
  EXPECT_EQ(offsetof(datatype_info_t, aux_bytes), 16u);
  EXPECT_EQ(offsetof(datatype_info_t, max_bytes), 20u);
  EXPECT_EQ(offsetof(datatype_info_t, storage_bytes), 24u);
  EXPECT_EQ(offsetof(datatype_info_t, show_length), 28u);
  EXPECT_EQ(offsetof(datatype_info_t, ops), 32u);
  EXPECT_EQ(sizeof(datatype_ops_t), 80u);
  EXPECT_EQ(offsetof(datatype_ops_t, uncompress), 40u);
  // From the offsets: index takes 2 bytes, flags and length 1 each, aux 4, show_length and
  // name_len 1 each, and reserved runs from 18 to 23.
  EXPECT_EQ(sizeof(kova_v3_field_t), 24u);
  EXPECT_EQ(offsetof(kova_v3_field_t, name), 0u);
  EXPECT_EQ(offsetof(kova_v3_field_t, index), 8u);
  EXPECT_EQ(offsetof(kova_v3_field_t, flags), 10u);
  EXPECT_EQ(offsetof(kova_v3_field_t, length), 11u);
  EXPECT_EQ(offsetof(kova_v3_field_t, aux), 12u);
  EXPECT_EQ(offsetof(kova_v3_field_t, show_length), 16u);
  EXPECT_EQ(offsetof(kova_v3_field_t, name_len), 17u);
  EXPECT_EQ(offsetof(kova_v3_field_t, reserved), 18u);
  // The placeholder row and the pointer row are never found by name, and
  // every name list ends with a null entry.
  EXPECT_STREQ(datatype_info(KOVA_DT_POINTER)->names[0], "pointer");
  // The int row lists seven names (see kAliases), so index 7 is its terminating null.
  EXPECT_EQ(datatype_info(KOVA_DT_POINTER)->names[1], nullptr);
  EXPECT_EQ(datatype_info(KOVA_DT_INT)->names[7], nullptr);
}

TEST(DatatypeInfo, RowsHoldTheirIdNamesSizesAndWidths) {
  for (const row_t& r : kRows) {
    SCOPED_TRACE(r.id);
    const datatype_info_t* info = datatype_info(r.id);
    ASSERT_NE(info, nullptr);
    // Repeated calls give the same pointer, so rows are fixed records, not per-call copies.
    EXPECT_EQ(info, datatype_info(r.id));  // stable address
    EXPECT_EQ(info->datatype, r.id);
    EXPECT_STREQ(info->names[0], r.canonical);
    EXPECT_STREQ(datatype_name(r.id), r.canonical);
    EXPECT_EQ(info->aux_bytes, r.aux);
    EXPECT_EQ(info->max_bytes, r.max);
    EXPECT_EQ(info->storage_bytes, r.storage);
    EXPECT_EQ(info->show_length, r.show);
    ASSERT_NE(info->ops, nullptr);
    EXPECT_NE(info->ops->default_value, nullptr);
    EXPECT_EQ(info->ops->reserved, nullptr);
  }
}

TEST(DatatypeInfo, PointerSharesThePlaceholderOperations) {
  const datatype_info_t* pointer = datatype_info(KOVA_DT_POINTER);
  ASSERT_NE(pointer, nullptr);
  // len and out start nonzero. This shows that the placeholder writer sets len to 0 and leaves out
  // alone.
  int32_t len = 8;
  int64_t out = 5;
  EXPECT_EQ(pointer->ops->default_value(&out, &len), KOVA_ENOSYS);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(pointer->ops->default_value(&out, nullptr), KOVA_ENOSYS);
  EXPECT_EQ(pointer->ops->default_value, &datatype_default_none);
}

TEST(DatatypeInfo, RejectsIdsOutsideOneToNineWithOneLine) {
  // Both sides of the range: 0 is the placeholder, 10 is just past the end, and INT_MIN and
  // INT_MAX are the extremes. Each gives exactly one log line naming the id.
  for (int32_t id : {0, 10, -1, 15, 16, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(id);
    log_capture_t log;
    EXPECT_EQ(datatype_info(id), nullptr);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "[datatype=" + std::to_string(id) + "]invalid data_type");
  }
}

// Unlike datatype_info, bad ids here give an empty name and no log line.
TEST(DatatypeName, IsEmptyForThePlaceholderAndUnknownIdsWithoutLogging) {
  log_capture_t log;
  EXPECT_STREQ(datatype_name(0), "");
  EXPECT_STREQ(datatype_name(10), "");
  EXPECT_STREQ(datatype_name(-1), "");
  EXPECT_TRUE(log.messages().empty());
}

TEST(DatatypeByName, FindsEveryNameOfEveryTypeIgnoringAsciiCase) {
  struct alias_t {
    const char* name;
    int32_t id;
  };
  // The mixed-case entries at the end show that matching ignores ASCII case.
  const alias_t kAliases[] = {
      {"bool", 1},
      {"boolean", 1},
      {"int", 2},
      {"smallint", 2},
      {"tinyint", 2},
      {"int2", 2},
      {"int4", 2},
      {"int16", 2},
      {"int32", 2},
      {"bigint", 3},
      {"int64", 3},
      {"int8", 3},
      {"float", 4},
      {"real", 4},
      {"single", 4},
      {"double", 5},
      {"double precision", 5},
      {"blob", 6},
      {"binary", 6},
      {"varchar", 7},
      {"string", 7},
      {"char", 7},
      {"timestamp", 8},
      {"datetime", 8},
      {"DOUBLE PRECISION", 5},
      {"Int4", 2},
      {"VarChar", 7},
      {"BOOLEAN", 1},
  };
  log_capture_t log;
  for (const alias_t& a : kAliases) {
    SCOPED_TRACE(a.name);
    const datatype_info_t* info = datatype_by_name(a.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, datatype_info(a.id));
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(DatatypeByName, ReturnsNullWithoutLoggingForUnknownNames) {
  log_capture_t log;
  // The pointer row cannot be found by name. Prefixes, padded names and a missing space do not
  // match either, nor do the byte-escaped entries.
  const char* const kMisses[] = {"pointer",   "",     "decimal",         "in",
                                 "int ",      " int", "doubleprecision", "int\xC4\xB1",
                                 "\xC4\xB0NT"};
  for (const char* name : kMisses) {
    SCOPED_TRACE(name);
    EXPECT_EQ(datatype_by_name(name), nullptr);
  }
  EXPECT_EQ(datatype_by_name(nullptr), nullptr);
  EXPECT_TRUE(log.messages().empty());
}

// One fixed-size writer: the bytes it must write, the room it needs.
struct fixed_writer_t {
  const char* type;
  int32_t id;
  int32_t size;
};

// Sizes each writer must fill: bool 1, int 4, int64 8, float 4, double 8.
const fixed_writer_t kFixedWriters[] = {
    {"bool", KOVA_DT_BOOL, 1},   {"int", KOVA_DT_INT, 4},       {"int64", KOVA_DT_INT64, 8},
    {"float", KOVA_DT_FLOAT, 4}, {"double", KOVA_DT_DOUBLE, 8},
};

TEST(DefaultValue, FixedWritersWriteZeroAndReportTheirSize) {
  for (const fixed_writer_t& w : kFixedWriters) {
    SCOPED_TRACE(w.type);
    kova_default_value_fn fn = datatype_info(w.id)->ops->default_value;
    unsigned char out[16];
    // Filling with 0xAB makes any byte written past the value visible at out[w.size].
    memset(out, 0xAB, sizeof out);
    int32_t len = 16;
    ASSERT_EQ(fn(out, &len), 0);
    EXPECT_EQ(len, w.size);
    for (int32_t i = 0; i < w.size; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[w.size], 0xAB);  // nothing past the value

    // Exactly the room it needs is enough.
    memset(out, 0xAB, sizeof out);
    len = w.size;
    EXPECT_EQ(fn(out, &len), 0);
    EXPECT_EQ(len, w.size);

    // Without a length the value is written unchecked.
    memset(out, 0xAB, sizeof out);
    EXPECT_EQ(fn(out, nullptr), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[w.size], 0xAB);
  }
}

TEST(DefaultValue, TooSmallRoomGives22AndWritesNothing) {
  std::vector<fixed_writer_t> writers(std::begin(kFixedWriters), std::end(kFixedWriters));
  // Datetime writes 8 bytes that are not zero. So it joins the room checks but not the zero-value
  // test.
  writers.push_back({"datetime", KOVA_DT_DATETIME, 8});
  for (const fixed_writer_t& w : writers) {
    // For int this tries rooms 3, 0 and -1. Each must return KOVA_EINVAL and leave len and out
    // unchanged.
    for (int32_t room : {w.size - 1, 0, -1}) {
      SCOPED_TRACE(std::string(w.type) + " room " + std::to_string(room));
      unsigned char out[16];
      memset(out, 0xAB, sizeof out);
      int32_t len = room;
      EXPECT_EQ(datatype_info(w.id)->ops->default_value(out, &len), KOVA_EINVAL);
      EXPECT_EQ(len, room);
      EXPECT_EQ(out[0], 0xAB);
    }
  }
}

TEST(DefaultValue, NullOutputIsRefused) {
  int32_t len = 8;
  // The null output is refused even when len is null, so the check does not depend on the room
  // check.
  EXPECT_EQ(datatype_default_int64(nullptr, &len), KOVA_EFAULT);
  EXPECT_EQ(datatype_default_bool(nullptr, nullptr), KOVA_EFAULT);
  len = 4;
  EXPECT_EQ(datatype_default_text(nullptr, &len), KOVA_EFAULT);
}

TEST(DefaultValue, DatetimeWriterWritesTheCurrentTime) {
  // The written time must lie between two readings taken around the call.
  const int64_t before = datetime_now(nullptr);
  int64_t out = 0;
  int32_t len = 8;
  ASSERT_EQ(datatype_info(KOVA_DT_DATETIME)->ops->default_value(&out, &len), 0);
  const int64_t after = datetime_now(nullptr);
  EXPECT_EQ(len, 8);
  EXPECT_NE(out, 0);
  EXPECT_GE(out, before);
  EXPECT_LE(out, after);

  out = 0;
  EXPECT_EQ(datatype_info(KOVA_DT_DATETIME)->ops->default_value(&out, nullptr), 0);
  EXPECT_GE(out, before);
}

TEST(DefaultValue, TextWriterWritesOneNulAndReportsLengthZero) {
  for (int32_t id : {KOVA_DT_STRING, KOVA_DT_BINARY}) {
    SCOPED_TRACE(id);
    kova_default_value_fn fn = datatype_info(id)->ops->default_value;
    char out[4] = {'x', 'y', 'z', 'w'};
    int32_t len = 10;
    // One NUL byte is written but len reports 0; out[1] staying 'y' shows that only one byte was
    // touched.
    EXPECT_EQ(fn(out, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'y');

    out[0] = 'x';
    len = 1;
    EXPECT_EQ(fn(out, &len), 0);
    EXPECT_EQ(out[0], '\0');

    out[0] = 'x';
    len = 0;
    // Room 0 cannot hold the NUL, so the writer refuses, unlike with room 1 above.
    EXPECT_EQ(fn(out, &len), KOVA_EINVAL);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 'x');

    // Nothing to check the room against: nothing is written.
    EXPECT_EQ(fn(out, nullptr), 0);
    EXPECT_EQ(out[0], 'x');
  }
}

}  // namespace
