#include "kova_table_local/kova_table_local_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "test_util.h"

namespace kova_table_local {
namespace {

// A 61-byte row is carved at a stride of 64.
constexpr uint32_t kRow = 61;

TEST(RowStore, CarvesTopDownAndOpensANewBlockWhenFull) {
  row_store_t store;
  EXPECT_EQ(store.block_bytes(), 4096u);
  row_t* first = store.alloc(kRow);
  row_t* second = store.alloc(kRow);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first - second, 64);  // downward, 4-aligned stride
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 4, 0u);
  EXPECT_EQ(row_ref_count(first), 1u);
  for (int i = 2; i < 63; ++i) ASSERT_NE(store.alloc(kRow), nullptr);
  EXPECT_EQ(store.block_count(), 1u);
  EXPECT_EQ(store.waste_bytes(), 0u);
  ASSERT_NE(store.alloc(kRow), nullptr);  // 4092 / 64 = 63 rows fit; the 64th opens a block
  EXPECT_EQ(store.block_count(), 2u);
  EXPECT_EQ(store.waste_bytes(), 60u + 4u);
}

TEST(RowStore, BlockSizing) {
  row_store_t store;
  EXPECT_EQ(row_store_t::estimate(61), 4096u);
  EXPECT_EQ(row_store_t::estimate(1000), 10004u);
  store.block_bytes_set(100000, kRow);
  EXPECT_EQ(store.block_bytes(), 100036u);  // (100000 - 4) up to whole 64-byte rows, + 4
  store.block_bytes_set(4, kRow);
  EXPECT_EQ(store.block_bytes(), 100036u);
  store.block_bytes_set(100, 0);
  EXPECT_EQ(store.block_bytes(), 100036u);
  store.block_bytes_set(100, kRow);
  EXPECT_EQ(store.block_bytes(), 4096u);
  row_store_t big;
  ASSERT_NE(big.alloc(5000), nullptr);  // a row that does not fit grows the block size
  EXPECT_EQ(big.block_bytes(), row_store_t::estimate(5000));
  log_capture_t capture;
  EXPECT_EQ(big.alloc(0), nullptr);
  EXPECT_TRUE(capture.contains("bytes is 0"));
}

TEST(RowStore, ReleasedRowsAreReusedFirstInFirstOut) {
  row_store_t store;
  row_t* a = store.alloc(kRow);
  row_t* b = store.alloc(kRow);
  a[10] = 7;
  store.free(a, kRow);
  EXPECT_TRUE(row_deleted(a));
  EXPECT_EQ(row_ref_count(a), 0u);  // the header stays intact in the pool
  store.free(b, kRow);
  EXPECT_EQ(store.pool_size(), 2u);
  row_t* again = store.alloc(kRow);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[10], 0);  // zeroed
  EXPECT_EQ(row_ref_count(again), 1u);
  EXPECT_EQ(store.alloc(kRow), b);
}

TEST(RowStore, ExtraReferencesKeepARowUntilTheLastOneGoes) {
  row_store_t store;
  row_t* row = store.alloc(kRow);
  row_ref_add(row, 1);
  store.free(row, kRow);
  EXPECT_FALSE(row_deleted(row));
  EXPECT_EQ(store.pool_size(), 0u);
  store.free(row, kRow);
  EXPECT_EQ(store.pool_size(), 1u);
}

TEST(RowStore, ClearRetiresBlocksWithRowsStillHandedOut) {
  row_store_t store;
  row_list_t rows;
  for (int i = 0; i < 100; ++i) rows.push_back(store.alloc(kRow));  // two blocks
  row_t* kept = rows[80];  // in the second block
  row_ref_add(kept, 1);    // a caller's extra reference
  store.clear(rows, false);
  EXPECT_EQ(store.block_count(), 0u);
  EXPECT_EQ(store.retired_block_count(), 1u);
  kept[20] = 1;  // still valid memory
  // Given back from another thread, as a reader of the last row would.
  std::thread([&] { store.free(kept, kRow); }).join();
  EXPECT_EQ(store.retired_block_count(), 0u);
}

TEST(RowStore, AllocManyCarvesZeroedRowsAcrossBlocks) {
  row_store_t store;
  // A pooled row comes back first, zeroed like the fresh ones.
  row_t* used = store.alloc(kRow);
  memset(used + kRowHeaderBytes, 0xAB, kRow - kRowHeaderBytes);
  store.free(used, kRow);
  std::vector<row_t*> rows(200);  // several blocks
  ASSERT_EQ(store.alloc_many(kRow, rows.size(), rows.data()), rows.size());
  EXPECT_EQ(rows[0], used);
  std::set<row_t*> distinct(rows.begin(), rows.end());
  EXPECT_EQ(distinct.size(), rows.size());
  for (row_t* row : rows) {
    EXPECT_EQ(row_ref_count(row), 1u);
    for (uint32_t b = 4; b < kRow; ++b) ASSERT_EQ(row[b], 0) << b;
    memset(row + 4, 0xCD, kRow - 4);  // every byte is the caller's
  }
  EXPECT_GT(store.block_count(), 1u);
  row_list_t list;
  for (row_t* row : rows) list.push_back(row);
  store.clear(list, true);  // nobody else holds a row: blocks go at once
  EXPECT_EQ(store.block_count(), 0u);
  EXPECT_EQ(store.retired_block_count(), 0u);
}

}  // namespace
}  // namespace kova_table_local
