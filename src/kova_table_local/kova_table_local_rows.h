// Row memory of a local table: rows are carved top-down from large blocks
// and handed out zeroed, released rows are kept in a first-in first-out pool
// for reuse (zeroed again when reused), and every row carries an atomic
// reference count (see kova_table_local_format.h).
//
// The first block has the configured block size; each further block doubles
// the previous one up to 32 MiB (never below the configured size), so a large
// table lies in few long runs of memory that a reader walks at full speed,
// while a small one stays small. Blocks below 2 MiB come from malloc and
// their rows are zeroed as they are carved. Blocks of 2 MiB and more are
// anonymous mappings in whole 2 MiB huge pages (transparent huge pages asked
// for with madvise), so a big load takes few page faults; their memory comes
// zeroed from the kernel and is not zeroed a second time.
//
// Clearing frees every block whose rows all have been given back and retires
// the others: a retired block lives on until the last reference to a row in
// it is given back, so rows handed out to callers never dangle.
//
// Thread-safety: allocation and clearing belong to the table's thread.
// `free` may be called from any thread (a caller giving back a row it got
// with an extra reference); the pool and the block registry are guarded by a
// lock for that.
#ifndef KOVA_KOVA_TABLE_LOCAL_ROWS_H_
#define KOVA_KOVA_TABLE_LOCAL_ROWS_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "kova_table_local/kova_table_local_format.h"

namespace kova_table_local {

// The committed rows in commit order: O(1) access by position, append at the
// back and removal from the front (the space of removed entries is reclaimed
// once it outweighs the live part).
class row_list_t {
 public:
  size_t size() const { return m_rows.size() - m_head; }
  bool empty() const { return size() == 0; }
  row_t* operator[](size_t i) const { return m_rows[m_head + i]; }
  row_t* front() const { return m_rows[m_head]; }
  void push_back(row_t* row) { m_rows.push_back(row); }  // may throw std::bad_alloc
  void pop_front() {
    ++m_head;
    if (m_head >= 4096 && m_head * 2 >= m_rows.size()) {
      m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(m_head));
      m_head = 0;
    }
  }
  void clear() {
    m_rows.clear();
    m_head = 0;
  }
  // Appends n null entries and returns the first of them, to be filled in
  // place. May throw std::bad_alloc.
  row_t** append(size_t n) {
    const size_t at = m_rows.size();
    m_rows.resize(at + n);
    return m_rows.data() + at;
  }
  // Drops the last n entries. REQUIRES: n <= size().
  void pop_back(size_t n) { m_rows.resize(m_rows.size() - n); }

 private:
  std::vector<row_t*> m_rows;
  size_t m_head = 0;
};

class row_store_t {
 public:
  row_store_t() = default;
  ~row_store_t();
  row_store_t(const row_store_t&) = delete;
  row_store_t& operator=(const row_store_t&) = delete;

  // A zeroed row of `bytes` bytes with reference count 1, or null (logged).
  row_t* alloc(uint32_t bytes);
  // Gives back one reference; the last one marks the row deleted and pools it
  // (`bytes` is its row size) or, in a retired block, may free the block.
  void free(row_t* row, uint32_t bytes);
  // Carves up to `count` rows as alloc does into out[0..count); returns how
  // many it carved (fewer only when memory runs out, logged).
  size_t alloc_many(uint32_t bytes, size_t count, row_t** out);
  // Drops the references the table itself holds on `rows` (one each), then
  // frees or retires every block and empties the pool. `only_list_refs`: the
  // caller knows that every live row is in `rows` with a reference count of
  // 1 (nobody else holds a row), so blocks are freed without visiting rows.
  void clear(const row_list_t& rows, bool only_list_refs);

  // Block sizing: the larger of 10 * row stride + 4 and 4096.
  static uint32_t estimate(uint32_t row_bytes);
  uint32_t block_bytes() const { return m_block_bytes; }
  void set_block_bytes(uint32_t bytes) { m_block_bytes = bytes; }
  // Rounds (bytes - 4) up to whole rows of `row_bytes`; ignored when there
  // are no fields or bytes < 5.
  void block_bytes_set(uint32_t bytes, uint32_t row_bytes);
  uint64_t waste_bytes() const { return m_waste_bytes; }

  size_t pool_size() const;
  size_t block_count() const;
  size_t retired_block_count() const;
  size_t mapped_block_count() const;  // current and retired

 private:
  struct block_t {
    uint8_t* mem = nullptr;
    uint32_t bytes = 0;
    std::atomic<uint32_t> live{0};  // rows of this block with a reference count above 0
    bool retired = false;
    bool mapped = false;  // mmap'd (released with munmap), else malloc'd
  };
  struct pooled_t {
    row_t* row;
    uint32_t stride;
  };

  block_t* new_block(uint32_t need);
  // Gives a block's memory back to where it came from and deletes it.
  static void release(block_t* block);
  // Makes m_last a block with room for one row of `bytes`; false (logged)
  // when memory runs out.
  bool make_room(uint32_t bytes);
  block_t* block_of(const row_t* row);  // REQUIRES m_lock held
  // REQUIRES m_lock held, and `block` is retired or clear() is running
  // (which drops m_last itself).
  void free_block(block_t* block);

  mutable std::mutex m_lock;               // pool and block registry
  std::map<uintptr_t, block_t*> m_blocks;  // by start address; current and retired
  block_t* m_last = nullptr;               // the block rows are carved from
  std::deque<pooled_t> m_pool;
  std::atomic<size_t> m_pool_count{0};      // lets alloc skip the lock when empty
  uint32_t m_block_bytes = kMinBlockBytes;  // configured size of a block
  uint32_t m_grow_bytes = 0;                // size of the next block when larger
  uint64_t m_waste_bytes = 0;
};

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_ROWS_H_
