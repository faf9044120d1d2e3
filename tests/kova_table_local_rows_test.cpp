#include "kova_table_local/kova_table_local_rows.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
  row_t* kept = rows[80];                                           // in the second block
  row_ref_add(kept, 1);                                             // a caller's extra reference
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

// Rows of ten 100-byte string fields, as a wide text file gives: a big
// table first fills small malloc'd blocks, then mapped ones.
constexpr uint32_t kWideRow = 1027;  // carved at a stride of 1028

// Writes row i's own bytes after the reference count.
void fill_row(row_t* row, size_t i) {
  for (uint32_t b = 4; b < kWideRow; ++b) row[b] = static_cast<row_t>(i * 31 + b);
}

bool row_is(const row_t* row, size_t i) {
  for (uint32_t b = 4; b < kWideRow; ++b) {
    if (row[b] != static_cast<row_t>(i * 31 + b)) return false;
  }
  return true;
}

bool row_zero(const row_t* row) {
  for (uint32_t b = 4; b < kWideRow; ++b) {
    if (row[b] != 0) return false;
  }
  return true;
}

// True when the page holding `p` is no longer mapped.
bool unmapped(const void* p) {
  const uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
  unsigned char in_core;
  return mincore(reinterpret_cast<void*>(page), 1, &in_core) == -1 && errno == ENOMEM;
}

TEST(RowStore, BigTableSpansMallocAndMappedBlocksAndReadsBackExactly) {
  row_store_t store;
  constexpr size_t kRows = 100000;  // about 100 MB
  std::vector<row_t*> rows(kRows);
  // One at a time, then in runs, as single adds and bulk adds do.
  for (size_t i = 0; i < 3000; ++i) ASSERT_NE(rows[i] = store.alloc(kWideRow), nullptr);
  ASSERT_EQ(store.alloc_many(kWideRow, kRows - 3000, rows.data() + 3000), kRows - 3000);
  for (size_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(row_zero(rows[i])) << i;
    ASSERT_EQ(row_ref_count(rows[i]), 1u) << i;
    fill_row(rows[i], i);
  }
  for (size_t i = 0; i < kRows; ++i) ASSERT_TRUE(row_is(rows[i], i)) << i;
  // Blocks double from 4 KiB: 9 malloc'd ones up to 1 MiB (2031 rows), then
  // mapped ones of 2, 4, 8, 16 and 32 MiB, and a further one of 32 MiB.
  EXPECT_EQ(store.block_count(), 16u);
  EXPECT_EQ(store.mapped_block_count(), 7u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[kRows - 1]) % 4, 0u);
}

TEST(RowStore, PooledRowsOfBothBlockKindsComeBackZeroed) {
  row_store_t store;
  std::vector<row_t*> rows(4000);  // the last ones lie in the first mapped block
  ASSERT_EQ(store.alloc_many(kWideRow, rows.size(), rows.data()), rows.size());
  ASSERT_EQ(store.mapped_block_count(), 1u);
  for (size_t i = 0; i < rows.size(); ++i) fill_row(rows[i], i);
  const size_t given_back[] = {0, 5, 2030, 2031, 3999};  // malloc'd, then mapped
  for (size_t i : given_back) store.free(rows[i], kWideRow);
  row_t* again[5];
  again[0] = store.alloc(kWideRow);
  ASSERT_EQ(store.alloc_many(kWideRow, 4, again + 1), 4u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(again[k], rows[given_back[k]]) << k;  // first in, first out
    EXPECT_TRUE(row_zero(again[k])) << k;
    EXPECT_FALSE(row_deleted(again[k])) << k;
  }
  EXPECT_TRUE(row_is(rows[2032], 2032));  // neighbours untouched
  EXPECT_TRUE(row_is(rows[3998], 3998));
}

TEST(RowStore, ClearUnmapsMappedBlocksAndARetiredOneAtItsLastRow) {
  row_store_t store;
  std::vector<row_t*> rows(20000);  // mapped blocks of 2, 4, 8 and 16 MiB
  ASSERT_EQ(store.alloc_many(kWideRow, rows.size(), rows.data()), rows.size());
  ASSERT_EQ(store.mapped_block_count(), 4u);
  row_list_t list;
  for (row_t* row : rows) list.push_back(row);
  row_t* kept = rows.back();  // in the 16 MiB block
  row_t* gone = rows[3000];   // in the 2 MiB block
  row_ref_add(kept, 1);
  store.clear(list, false);
  EXPECT_TRUE(unmapped(gone));
  EXPECT_FALSE(unmapped(kept));
  EXPECT_EQ(store.retired_block_count(), 1u);
  EXPECT_EQ(store.mapped_block_count(), 1u);
  fill_row(kept, 7);  // still the caller's
  bool released = false;
  std::thread([&] {
    store.free(kept, kWideRow);
    released = unmapped(kept);  // checked here: this thread's stack is mapped already
  }).join();
  EXPECT_TRUE(released);
  EXPECT_EQ(store.mapped_block_count(), 0u);
  // The store starts over with small blocks.
  ASSERT_NE(store.alloc(kWideRow), nullptr);
  EXPECT_EQ(store.mapped_block_count(), 0u);
}

}  // namespace
}  // namespace kova_table_local
