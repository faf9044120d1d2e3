#include "kova_table_local/kova_table_local_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_table_local_rows"

namespace kova_table_local {

namespace {

// Blocks grow by doubling up to this size; blocks of kMapBytes and more are
// mapped from the kernel in whole huge pages.
constexpr uint32_t kMaxGrowBytes = 32u << 20;
constexpr uint32_t kMapBytes = 2u << 20;
constexpr size_t kHugePageBytes = 2u << 20;

size_t map_length(uint32_t bytes) {
  return (size_t{bytes} + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// An anonymous private mapping of `bytes` (rounded up to whole huge pages)
// that starts on a huge-page boundary, with transparent huge pages asked
// for; null when the kernel refuses. Its memory reads as zero until written.
uint8_t* map_block(uint32_t bytes) {
  const size_t len = map_length(bytes);
  void* raw = mmap(nullptr, len + kHugePageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Over-map by one huge page and give back what lies outside the aligned run.
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (at + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (start > at) munmap(raw, start - at);
  const size_t tail = at + len + kHugePageBytes - (start + len);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + len), tail);
  uint8_t* mem = reinterpret_cast<uint8_t*>(start);
  // Only advice: without transparent huge pages the block works on small pages.
  madvise(mem, len, MADV_HUGEPAGE);
  return mem;
}

uint32_t free_bytes(const uint8_t* block) {
  uint32_t n;
  memcpy(&n, block, sizeof n);
  return n;
}
void set_free_bytes(uint8_t* block, uint32_t n) { memcpy(block, &n, sizeof n); }

}  // namespace

row_store_t::~row_store_t() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& entry : m_blocks) release(entry.second);
}

void row_store_t::release(block_t* block) {
  if (block->mapped) {
    munmap(block->mem, map_length(block->bytes));
  } else {
    std::free(block->mem);
  }
  delete block;
}

uint32_t row_store_t::estimate(uint32_t row_bytes) {
  const uint64_t e = 10ull * row_stride(row_bytes) + kBlockHeaderBytes;
  return e < kMinBlockBytes ? kMinBlockBytes : static_cast<uint32_t>(e);
}

void row_store_t::block_bytes_set(uint32_t bytes, uint32_t row_bytes) {
  if (row_bytes == 0 || bytes < 5) return;
  const uint64_t stride = row_stride(row_bytes);
  const uint64_t rows = (bytes - kBlockHeaderBytes + stride - 1) / stride;
  const uint64_t total = rows * stride + kBlockHeaderBytes;
  m_block_bytes = total < kMinBlockBytes
                      ? kMinBlockBytes
                      : static_cast<uint32_t>(total > 0xFFFFFFFCull ? 0xFFFFFFFCull : total);
}

row_store_t::block_t* row_store_t::new_block(uint32_t need) {
  uint32_t bytes = m_block_bytes > m_grow_bytes ? m_block_bytes : m_grow_bytes;
  bytes &= ~3u;  // keeps every carved row 4-aligned
  if (bytes - kBlockHeaderBytes < need) bytes = m_block_bytes & ~3u;
  block_t* block = new (std::nothrow) block_t();
  if (!block) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  // A big block is mapped and holds rows in the whole of its huge pages; its
  // memory comes zeroed from the kernel, so its rows are not zeroed again.
  // A small one comes from malloc and its rows are zeroed as they are carved,
  // while their memory is about to be written anyway.
  block->mapped = bytes >= kMapBytes;
  if (block->mapped) {
    if (map_length(bytes) <= 0xFFFFFFFCu) bytes = static_cast<uint32_t>(map_length(bytes));
    block->mem = map_block(bytes);
    if (!block->mem) LOG_ERR("[bytes=%u]mmap failed", bytes);
  } else {
    block->mem = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block->mem) LOG_ERR("[bytes=%u]malloc failed", bytes);
  }
  if (!block->mem) {
    delete block;
    return nullptr;
  }
  block->bytes = bytes;
  set_free_bytes(block->mem, bytes - kBlockHeaderBytes);
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    m_blocks.emplace(reinterpret_cast<uintptr_t>(block->mem), block);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    release(block);
    return nullptr;
  }
  m_grow_bytes = bytes >= kMaxGrowBytes / 2 ? kMaxGrowBytes : bytes * 2;
  return block;
}

row_t* row_store_t::alloc(uint32_t bytes) {
  if (bytes == 0) {
    LOG_ERR("bytes is 0");
    return nullptr;
  }
  const uint32_t stride = row_stride(bytes);
  if (m_pool_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_pool.empty()) {
      pooled_t entry = m_pool.front();
      m_pool.pop_front();
      m_pool_count.store(m_pool.size(), std::memory_order_release);
      if (!entry.row) {
        LOG_ERR("m_row_pool has NULL item");
        return nullptr;
      }
      if (entry.stride < stride) continue;  // too small: its space stays unused
      memset(entry.row, 0, entry.stride);
      row_ref_set(entry.row, 1);
      if (block_t* block = block_of(entry.row)) block->live.fetch_add(1, std::memory_order_relaxed);
      return entry.row;
    }
  }
  if (!make_room(bytes)) return nullptr;
  const uint32_t free = free_bytes(m_last->mem);
  row_t* row = m_last->mem + kBlockHeaderBytes + free - stride;
  set_free_bytes(m_last->mem, free - stride);
  if (!m_last->mapped) memset(row, 0, stride);
  row_ref_set(row, 1);
  m_last->live.fetch_add(1, std::memory_order_relaxed);
  return row;
}

bool row_store_t::make_room(uint32_t bytes) {
  const uint32_t stride = row_stride(bytes);
  if (m_block_bytes - kBlockHeaderBytes < stride) m_block_bytes = estimate(bytes);
  if (!m_last) {
    m_last = new_block(stride);
    if (!m_last) return false;
  }
  const uint32_t free = free_bytes(m_last->mem);
  if (free >= stride) return true;
  if ((m_block_bytes & ~3u) - kBlockHeaderBytes < stride) {
    LOG_ERR("bytes too large");
    return false;
  }
  block_t* next = new_block(stride);
  if (!next) return false;
  m_waste_bytes += free + kBlockHeaderBytes;
  m_last = next;
  if (free_bytes(m_last->mem) < stride) {
    LOG_ERR("[capacity=%u][need=%u]BUG", free_bytes(m_last->mem), stride);
    return false;
  }
  return true;
}

size_t row_store_t::alloc_many(uint32_t bytes, size_t count, row_t** out) {
  if (bytes == 0) {
    LOG_ERR("bytes is 0");
    return 0;
  }
  size_t done = 0;
  // Pooled rows first, one at a time: they need zeroing anyway.
  while (done < count && m_pool_count.load(std::memory_order_acquire) > 0) {
    row_t* row = alloc(bytes);
    if (!row) return done;
    out[done++] = row;
  }
  // Then whole runs of a block at once, each zeroed in one go (a mapped
  // block's are zero already).
  const uint32_t stride = row_stride(bytes);
  while (done < count) {
    if (!make_room(bytes)) return done;
    const uint32_t free = free_bytes(m_last->mem);
    const size_t run = std::min<size_t>(count - done, free / stride);
    uint8_t* top = m_last->mem + kBlockHeaderBytes + free;
    if (!m_last->mapped) memset(top - run * stride, 0, run * stride);
    for (size_t i = 0; i < run; ++i) {
      top -= stride;
      row_ref_set(top, 1);
      out[done++] = top;
    }
    set_free_bytes(m_last->mem, free - static_cast<uint32_t>(run * stride));
    m_last->live.fetch_add(static_cast<uint32_t>(run), std::memory_order_relaxed);
  }
  return done;
}

row_store_t::block_t* row_store_t::block_of(const row_t* row) {
  auto it = m_blocks.upper_bound(reinterpret_cast<uintptr_t>(row));
  if (it == m_blocks.begin()) return nullptr;
  --it;
  block_t* block = it->second;
  if (row >= block->mem + block->bytes) return nullptr;
  return block;
}

void row_store_t::free_block(block_t* block) {
  // m_last is not looked at here: it belongs to the table's thread, while a
  // retired block is freed by whichever thread gives back its last row.
  m_blocks.erase(reinterpret_cast<uintptr_t>(block->mem));
  release(block);
}

void row_store_t::free(row_t* row, uint32_t bytes) {
  if (!row) return;
  if (row_ref_add(row, -1) != 1) return;
  row_mark_deleted(row);
  std::lock_guard<std::mutex> guard(m_lock);
  block_t* block = block_of(row);
  if (!block) return;  // not ours (the sentinel lives in the table object)
  const uint32_t before = block->live.fetch_sub(1, std::memory_order_acq_rel);
  if (block->retired) {
    if (before == 1) free_block(block);
    return;
  }
  try {
    m_pool.push_back(pooled_t{row, row_stride(bytes)});
    m_pool_count.store(m_pool.size(), std::memory_order_release);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");  // the row's space stays unused until the blocks go
  }
}

void row_store_t::clear(const row_list_t& rows, bool only_list_refs) {
  // Without references from outside, every live row is a listed row with the
  // table's single reference: whole blocks go without visiting their rows.
  if (!only_list_refs) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (row_t* row = rows[i]) free(row, 0);
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_pool.clear();
  m_pool_count.store(0, std::memory_order_release);
  for (auto it = m_blocks.begin(); it != m_blocks.end();) {
    block_t* block = it->second;
    ++it;
    if (block->live.load(std::memory_order_acquire) == 0 || (only_list_refs && !block->retired)) {
      free_block(block);
    } else {
      block->retired = true;
    }
  }
  m_last = nullptr;
  m_grow_bytes = 0;
}

size_t row_store_t::pool_size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pool.size();
}

size_t row_store_t::block_count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  for (const auto& entry : m_blocks) n += entry.second->retired ? 0 : 1;
  return n;
}

size_t row_store_t::retired_block_count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_blocks.size() - [this] {
    size_t n = 0;
    for (const auto& entry : m_blocks) n += entry.second->retired ? 0 : 1;
    return n;
  }();
}

size_t row_store_t::mapped_block_count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  for (const auto& entry : m_blocks) n += entry.second->mapped ? 1 : 0;
  return n;
}

}  // namespace kova_table_local
