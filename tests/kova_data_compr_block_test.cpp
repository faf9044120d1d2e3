// The block adapters as hosts reach them: through slots 7 to 9 of the
// catalogue's operations records, for every type with a block compressor.
#include "compr/kova_data_compr_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "kova/kova_errno.h"
#include "sql/data_type_table.h"
#include "test_util.h"

namespace {

struct type_case_t {
  int32_t id;
  const char* rollback_name;  // as in "[r=%d]block.<name>.rollback failed"; null: string kind
  int32_t width;              // value bytes of a fixed-width type; 0 for string kinds
  bool logs_bad_len;          // whether a length other than the width is logged
  std::string v1, v2;         // two values' bytes
};

template <typename T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof(T));
}

const std::vector<type_case_t>& cases() {
  static const std::vector<type_case_t> k = {
      {1, "bool", 1, true, bytes_of<uint8_t>(1), bytes_of<uint8_t>(0)},
      {2, "int", 4, false, bytes_of<int32_t>(-7), bytes_of<int32_t>(INT32_MAX)},
      {3, "int64", 8, true, bytes_of<int64_t>(INT64_MIN), bytes_of<int64_t>(42)},
      {4, "float", 4, false, bytes_of<float>(1.5f), bytes_of<float>(-0.0f)},
      {5, "double", 8, false, bytes_of<double>(3.25), bytes_of<double>(-1e300)},
      {6, nullptr, 0, false, std::string("\x00\x01\x02", 3), ""},
      {7, nullptr, 0, false, "abc", std::string(254, 'x')},
      {8, "datetime_ms", 8, true, bytes_of<int64_t>(1700000000000), bytes_of<int64_t>(1)},
  };
  return k;
}

const datatype_ops_t* ops_of(int32_t id) {
  const datatype_info_t* info = datatype_info(id);
  return info == nullptr ? nullptr : info->ops;
}

// A block of `bytes`, formatted, 8-byte aligned.
struct block_buf_t {
  explicit block_buf_t(int32_t bytes) : mem((bytes + 7) / 8) {
    EXPECT_EQ(block_init(mem.data(), bytes), 0);
  }
  void* get() { return mem.data(); }
  std::vector<uint64_t> mem;
};

// Adds value bytes through slot 7 from an odd address (the adapters take any
// alignment), with the 0 byte that string values carry.
int32_t add(const datatype_ops_t* ops, void* block, int64_t key, const std::string& v) {
  std::vector<char> buf(v.size() + 2);
  memcpy(buf.data() + 1, v.data(), v.size());
  return ops->block_add(block, 77, key, buf.data() + 1, static_cast<int32_t>(v.size()));
}

// Rolls back through slot 8 into a roomy buffer; out gets the value bytes.
int32_t rollback(const datatype_ops_t* ops, void* block, int64_t* key, std::string* out) {
  char buf[300];
  memset(buf, 0x5A, sizeof(buf));
  int32_t len = sizeof(buf);
  const int32_t r = ops->block_rollback(block, key, buf, &len);
  *out = r == 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
  return r;
}

TEST(BlockSlots, EveryTypeAddsRollsBackAndShowsItsHeader) {
  for (const type_case_t& c : cases()) {
    SCOPED_TRACE(c.id);
    const datatype_ops_t* ops = ops_of(c.id);
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->block_add, nullptr);
    ASSERT_NE(ops->block_rollback, nullptr);
    ASSERT_EQ(ops->block_header_get, &block_compress_header_get);
    block_buf_t block(4096);
    EXPECT_EQ(ops->block_header_get(block.get()), nullptr);  // no lines yet

    ASSERT_EQ(add(ops, block.get(), 1000, c.v1), 0);
    ASSERT_EQ(add(ops, block.get(), 2000, c.v2), 0);
    const uint8_t* h = ops->block_header_get(block.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, block_get_line(block.get(), 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(block_hdr_datatype(h), c.id);
    EXPECT_EQ(block_hdr_tag(h), 77u);
    EXPECT_EQ(block_hdr_count(h), 2u);
    EXPECT_EQ(block_hdr_first_key(h), 1000);
    EXPECT_EQ(block_hdr_last_key(h), 2000);

    int64_t key = -1;
    std::string got;
    ASSERT_EQ(rollback(ops, block.get(), &key, &got), 0);
    EXPECT_EQ(key, 2000);
    EXPECT_EQ(got, c.v2);
    EXPECT_EQ(block_hdr_count(ops->block_header_get(block.get())), 1u);

    // Only the newest value can be taken back.
    log_capture_t log;
    key = -1;
    int32_t len = 99;
    char buf[300];
    EXPECT_EQ(ops->block_rollback(block.get(), &key, buf, &len), KOVA_EINVAL);
    if (c.rollback_name != nullptr) {
      EXPECT_EQ(key, 0);
      EXPECT_EQ(len, 0);
      EXPECT_TRUE(log.contains("[r=22]block." + std::string(c.rollback_name) + ".rollback failed"));
    }

    // The series goes on after the rollback with the key that was taken back.
    ASSERT_EQ(add(ops, block.get(), 2000, c.v2), 0);
    ASSERT_EQ(rollback(ops, block.get(), &key, &got), 0);
    EXPECT_EQ(key, 2000);
    EXPECT_EQ(got, c.v2);
  }
}

TEST(BlockSlots, FixedWidthAddsRefuseAnotherLength) {
  for (const type_case_t& c : cases()) {
    if (c.width == 0) continue;
    SCOPED_TRACE(c.id);
    const datatype_ops_t* ops = ops_of(c.id);
    block_buf_t block(1024);
    const std::string value = c.v1 + std::string(8, '\0');
    for (int32_t len : {0, c.width - 1, c.width + 1, -1}) {
      log_capture_t log;
      EXPECT_EQ(ops->block_add(block.get(), 1, 10, value.data(), len), KOVA_EINVAL) << len;
      EXPECT_EQ(log.contains("[data_len=" + std::to_string(len) + "]invalid data_len"),
                c.logs_bad_len)
          << len;
    }
    // A null value skips the length check; the compressor refuses it.
    EXPECT_EQ(ops->block_add(block.get(), 1, 10, nullptr, 3), KOVA_EINVAL);
    EXPECT_EQ(block_line_count(block.get()), 0);
  }
}

TEST(BlockSlots, FixedWidthRollbacksNeedTheKey) {
  for (const type_case_t& c : cases()) {
    if (c.width == 0) continue;
    SCOPED_TRACE(c.id);
    const datatype_ops_t* ops = ops_of(c.id);
    block_buf_t block(1024);
    ASSERT_EQ(add(ops, block.get(), 5, c.v1), 0);
    log_capture_t log;
    int32_t len = 50;
    char buf[8];
    EXPECT_EQ(ops->block_rollback(block.get(), nullptr, buf, &len), KOVA_EINVAL);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(log.contains("invalid params"));
    EXPECT_EQ(ops->block_rollback(block.get(), nullptr, nullptr, nullptr), KOVA_EINVAL);
    // Nothing was taken back; the value and length outs are optional.
    int64_t key = 0;
    EXPECT_EQ(ops->block_rollback(block.get(), &key, nullptr, nullptr), 0);
    EXPECT_EQ(key, 5);
  }
}

TEST(BlockSlots, StringRollbacksPassTheirArgumentsOn) {
  for (int32_t id : {6, 7}) {
    SCOPED_TRACE(id);
    const datatype_ops_t* ops = ops_of(id);
    block_buf_t block(1024);
    ASSERT_EQ(add(ops, block.get(), 5, "hello"), 0);
    int64_t key = 0;
    int32_t len = 0;
    EXPECT_EQ(ops->block_rollback(block.get(), &key, nullptr, &len), KOVA_EMSGSIZE);
    EXPECT_EQ(len, 5);  // a size query
    char small[5];
    len = sizeof(small);
    EXPECT_EQ(ops->block_rollback(block.get(), &key, small, &len), KOVA_EMSGSIZE);
    char buf[6];
    len = sizeof(buf);
    EXPECT_EQ(ops->block_rollback(block.get(), &key, buf, &len), 0);
    EXPECT_EQ(key, 5);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(buf, "hello");
    // Above 254 bytes the compressor refuses the value.
    const std::string big(255, 'y');
    EXPECT_EQ(ops->block_add(block.get(), 1, 6, big.c_str(), 255), KOVA_EINVAL);
  }
}

TEST(BlockSlots, PlaceholderRowsHaveNoBlockSlots) {
  const datatype_ops_t* ops = ops_of(KOVA_DT_POINTER);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->block_add, nullptr);
  EXPECT_EQ(ops->block_rollback, nullptr);
  EXPECT_EQ(ops->block_header_get, nullptr);
  for (const type_case_t& c : cases()) EXPECT_EQ(ops_of(c.id)->reserved, nullptr);
}

TEST(BlockSlots, AddsGoToTheirTypesCompressor) {
  // A block keeps one type: another type's add is refused and changes nothing.
  block_buf_t block(1024);
  const int64_t v = 9;
  ASSERT_EQ(ops_of(KOVA_DT_INT64)->block_add(block.get(), 1, 10, &v, 8), 0);
  const int32_t lines = block_line_count(block.get());
  const double d = 1.0;
  EXPECT_EQ(ops_of(KOVA_DT_DOUBLE)->block_add(block.get(), 1, 20, &d, 8), KOVA_EPROTO);
  EXPECT_EQ(ops_of(KOVA_DT_STRING)->block_add(block.get(), 1, 20, "a", 1), KOVA_EPROTO);
  EXPECT_EQ(block_line_count(block.get()), lines);
  // The datetime row shares the int64 compressor but writes its own id.
  block_buf_t dt(1024);
  ASSERT_EQ(ops_of(KOVA_DT_DATETIME)->block_add(dt.get(), 1, 10, &v, 8), 0);
  EXPECT_EQ(block_hdr_datatype(block_compress_header_get(dt.get())), KOVA_DT_DATETIME);
}

}  // namespace
