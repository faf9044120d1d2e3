// Block storage: the line operations over the format of gux_block_format.h.
#include "block/gux_block_v2.h"

#include <sched.h>

#include <cstddef>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gux/gux_log.h"
#include "gux_coding.h"
#include "kova_compress.h"

#define KOVA_LOG_SRC "gux_block_v2"

// line_count and in_updating2 are updated in place by atomic instructions,
// which work in the host's byte order; the format's order is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "blocks are updated in place and need a little-endian host");
// These asserts tie block_header_t to the format's offsets, so the atomic fields can be reached in
// place through the struct.
static_assert(sizeof(block_header_t) == kBlockHeaderBytes, "block header must have 16 bytes");
static_assert(offsetof(block_header_t, line_count) == kBlockLineCountOffset, "line_count");
static_assert(offsetof(block_header_t, in_updating2) == kBlockLockOffset, "in_updating2");
static_assert(offsetof(block_header_t, owner) == kBlockOwnerOffset, "owner");

namespace {

// Tries of the update lock before the waiting thread yields each time.
constexpr int kSpinsBeforeYield = 1000;

uint8_t* bytes(void* block) { return static_cast<uint8_t*>(block); }
const uint8_t* bytes(const void* block) { return static_cast<const uint8_t*>(block); }
block_header_t* hdr(void* block) { return static_cast<block_header_t*>(block); }
const block_header_t* hdr(const void* block) { return static_cast<const block_header_t*>(block); }

uint16_t flags_get(const void* block) { return coding_load_u16(hdr(block)->flags); }
void flags_set(void* block, uint16_t flags) { coding_store_u16(hdr(block)->flags, flags); }

// Bits 6-15 hold the size in KiB: flags 0x0108 (tag 4, 4 KiB) give 4 * 1024 = 4096.
int32_t size_from_flags(uint16_t flags) {
  return static_cast<int32_t>(flags >> kBlockFlagKibShift) * kBlockUnitBytes;
}

// A spin-wait hint for the lock loop; on other architectures it does nothing.
void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// The offset item of line i in a block of bb bytes.
const uint8_t* item_at(const uint8_t* b, int32_t bb, int32_t i) {
  return b + bb - kBlockItemBytes * (i + 1);
}
uint8_t* item_at(uint8_t* b, int32_t bb, int32_t i) { return b + bb - kBlockItemBytes * (i + 1); }

struct item_t {
  int32_t end;
  bool is_cmr;
  bool is_freeze;
};

// The first byte carries both flags and the end's top 6 bits: the bytes 0x81 0x00 give is_cmr set,
// is_freeze clear and end 0x100 = 256.
item_t item_read(const uint8_t* p) {
  item_t it;
  it.is_cmr = (p[0] & kBlockItemCmrBit) != 0;
  it.is_freeze = (p[0] & kBlockItemFreezeBit) != 0;
  it.end = ((p[0] << 8) | p[1]) & kBlockItemOffsetMask;
  return it;
}

// Writes the item; false (nothing written) for an end offset the 14 bits
// cannot hold or that is the invalid mark.
bool item_write(uint8_t* p, int32_t end, bool is_cmr, bool is_freeze) {
  // Because end stays below 16383, end >> 8 never reaches the two flag bits.
  if (end < 0 || end >= INVALID_BLOCK_OFFSET) return false;
  p[0] = static_cast<uint8_t>((is_cmr ? kBlockItemCmrBit : 0) |
                              (is_freeze ? kBlockItemFreezeBit : 0) | (end >> 8));
  p[1] = static_cast<uint8_t>(end & 0xFF);
  return true;
}

// Start of line i: 16 for line 0, else the end of line i - 1.
int32_t line_start(const uint8_t* b, int32_t bb, int32_t i) {
  return i == 0 ? kBlockHeaderBytes : item_read(item_at(b, bb, i - 1)).end;
}

int32_t count_load(const void* block) {
  // Acquire pairs with the release increments in block_alloc_line and block_update_last_line, so
  // every item below the loaded count is seen complete.
  return __atomic_load_n(&hdr(block)->line_count, __ATOMIC_ACQUIRE);
}

// Releases the update lock when it goes out of scope.
class update_lock_guard_t {
 public:
  explicit update_lock_guard_t(void* block) : m_block(block) { block_update_lock(block); }
  ~update_lock_guard_t() { block_update_unlock(m_block); }
  update_lock_guard_t(const update_lock_guard_t&) = delete;
  update_lock_guard_t& operator=(const update_lock_guard_t&) = delete;

 private:
  void* m_block;
};

// The block's CRC value: zlib's CRC-32 of bytes 1 .. end, modulo 255.
uint8_t crc_compute(const void* block) {
  // The CRC byte itself is left out of the sum; the modulo keeps the value within 0..254.
  const int32_t bb = block_bytes(block);
  return static_cast<uint8_t>(melo_crc32(0, bytes(block) + 1, static_cast<size_t>(bb - 1)) % 255);
}

int32_t lock_value(const void* block) {
  return __atomic_load_n(&hdr(block)->in_updating2, __ATOMIC_ACQUIRE);
}

}  // namespace

int block_test() {
  // The same check as the static_assert above, made available to callers at run time.
  if (sizeof(block_header_t) != kBlockHeaderBytes) {
    LOG_ERR("[blk_header=%d][req=%d]invalid block_header_t size",
            static_cast<int>(sizeof(block_header_t)), kBlockHeaderBytes);
    return KOVA_EFAULT;
  }
  return 0;
}

int block_init(void* block, int32_t block_bytes) {
  // A positive multiple of 1024 is at least 1024, so this also enforces the 1 KiB minimum.
  if (!block || block_bytes < 1 || block_bytes % kBlockUnitBytes != 0 ||
      block_bytes > kBlockMaxBytes) {
    LOG_ERR("[block_bytes=%d]invalid block_bytes", block_bytes);
    return KOVA_EINVAL;
  }
  block_header_t* h = hdr(block);
  h->block_crc = 0;
  h->reserved = 0;
  // The flags start with the tag in bits 1-4, the size in KiB in bits 6-15 and the full bit clear.
  flags_set(block, static_cast<uint16_t>((kBlockFlagTagValue << kBlockFlagTagShift) |
                                         ((block_bytes / kBlockUnitBytes) << kBlockFlagKibShift)));
  __atomic_store_n(&h->line_count, 0, __ATOMIC_RELEASE);
  // The lock word is zeroed before the guard below takes it; a leftover non-zero value in fresh
  // memory would make the guard spin for ever.
  __atomic_store_n(&h->in_updating2, 0, __ATOMIC_RELEASE);
  coding_store_u32(h->owner, 0);
  update_lock_guard_t lock(block);
  h->reserved = 0;
  __atomic_store_n(&h->line_count, 0, __ATOMIC_RELEASE);
  coding_store_u32(h->owner, 0);
  // Clears the line data and the offset table alike, so every unused item reads as 0.
  memset(bytes(block) + kBlockHeaderBytes, 0, static_cast<size_t>(block_bytes - kBlockHeaderBytes));
  h->block_crc = 0;
  return 0;
}

namespace {

// The end offsets of a block whose size and count were checked.
int check_offsets(const uint8_t* b, int32_t bb, int32_t count) {
  const int32_t table = bb - kBlockItemBytes * count;
  const int32_t limit = table < kBlockMaxLineEnd ? table : kBlockMaxLineEnd;
  int32_t prev = kBlockHeaderBytes;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t end = item_read(item_at(b, bb, i)).end;
    if (end < prev || end > limit) {
      LOG_ERR("[line=%d][end=%d][start=%d][limit=%d]line end outside its range", i, end, prev,
              limit);
      return KOVA_EPROTO;
    }
    prev = end;
  }
  return 0;
}

}  // namespace

int block_check(const void* block, int64_t buffer_bytes) {
  if (!block) {
    LOG_ERR("block is NULL");
    return KOVA_EINVAL;
  }
  if (buffer_bytes < kBlockHeaderBytes) {
    LOG_ERR("[buffer_bytes=%lld]buffer shorter than a block header",
            static_cast<long long>(buffer_bytes));
    return KOVA_EPROTO;
  }
  const uint16_t flags = flags_get(block);
  const int32_t bb = size_from_flags(flags);
  // The size comes from the flags alone, so a buffer shorter than the size the block claims is
  // refused before any item is read.
  if (bb < kBlockMinBytes || bb > kBlockMaxBytes || bb > buffer_bytes) {
    LOG_ERR("[block_bytes=%d][buffer_bytes=%lld]block size outside 1..63 KiB or the buffer", bb,
            static_cast<long long>(buffer_bytes));
    return KOVA_EPROTO;
  }
  if (flags & kBlockFlagLenBytes) {
    LOG_ERR("[flags=0x%04x]unsupported len_bytes", flags);
    return KOVA_EPROTO;
  }
  // Nobody holds the lock of a block that comes from outside; a set lock
  // would make the next update spin for ever.
  const int32_t lock = lock_value(block);
  if (lock != 0) {
    LOG_ERR("[in_updating2=%d]update lock set in a stored block", lock);
    return KOVA_EPROTO;
  }
  const int32_t count = count_load(block);
  // The table must fit in the body: a 1 KiB block holds at most (1024 - 16) / 2 = 504 items.
  if (count < 0 || count > (bb - kBlockHeaderBytes) / kBlockItemBytes) {
    LOG_ERR("[line_count=%d][block_bytes=%d]line count beyond the offset table", count, bb);
    return KOVA_EPROTO;
  }
  return check_offsets(bytes(block), bb, count);
}

int32_t block_bytes(const void* block) { return block ? size_from_flags(flags_get(block)) : 0; }

int32_t block_line_count(const void* block) { return block ? count_load(block) : 0; }

const uint8_t* block_get_line(const void* block, int32_t index, int32_t* len, bool* is_cmr,
                              bool* is_freeze) {
  int32_t ignored_len = 0;
  bool ignored_cmr = false, ignored_freeze = false;
  // Null out-pointers are sent to locals, so callers ask only for what they need. Every output is
  // cleared first, so a failure leaves length 0 and both flags false.
  if (!len) len = &ignored_len;
  if (!is_cmr) is_cmr = &ignored_cmr;
  if (!is_freeze) is_freeze = &ignored_freeze;
  *len = 0;
  *is_cmr = *is_freeze = false;
  const int32_t count = block_line_count(block);
  // The count is loaded with acquire, so the item of every index below it has already been
  // written.
  if (index < 0 || index >= count) {
    LOG_ERR("[index=%d][line_count=%d]invalid index", index, count);
    return nullptr;
  }
  const uint8_t* b = bytes(block);
  const int32_t bb = block_bytes(block);
  const item_t it = item_read(item_at(b, bb, index));
  const int32_t start = line_start(b, bb, index);
  if (start < kBlockHeaderBytes) {
    LOG_ERR("[offset=%d][header_size=%d]invalid offtbl", start, kBlockHeaderBytes);
    return nullptr;
  }
  if (it.end < start) {
    LOG_ERR("[offset2=%d][offset=%d]offset2 < offset", it.end, start);
    return nullptr;
  }
  // The end is bounded by the block and by 16382, so the returned span lies inside the block.
  if (it.end > bb || it.end > kBlockMaxLineEnd) {
    LOG_ERR("[offset2=%d][block_bytes=%d]line end beyond the block", it.end, bb);
    return nullptr;
  }
  *len = it.end - start;
  *is_cmr = it.is_cmr;
  *is_freeze = it.is_freeze;
  return b + start;
}

uint8_t* block_get_line(void* block, int32_t index, int32_t* len, bool* is_cmr, bool* is_freeze) {
  return const_cast<uint8_t*>(
      block_get_line(static_cast<const void*>(block), index, len, is_cmr, is_freeze));
}

// Free space runs from the end of the last line to the lower of the table's start and 16382.
// *table gets the table's lowest item, and a new item goes just below it.
uint8_t* block_free_space_ptr(void* block, uint16_t* free_bytes, uint8_t** table) {
  uint16_t ignored_free = 0;
  uint8_t* ignored_table = nullptr;
  if (!free_bytes) free_bytes = &ignored_free;
  if (!table) table = &ignored_table;
  *free_bytes = 0;
  *table = nullptr;
  // A null block counts as full for block_is_full, so it has no free space either.
  if (block_is_full(block)) return nullptr;
  uint8_t* b = bytes(block);
  const int32_t bb = block_bytes(block);
  const int32_t count = count_load(block);
  int32_t start = kBlockHeaderBytes;
  int32_t table_off = bb;
  // With no lines, data starts right after the header and the empty table sits at the block's end.
  if (count > 0) {
    table_off = bb - kBlockItemBytes * count;
    start = item_read(item_at(b, bb, count - 1)).end;
    if (start < kBlockHeaderBytes) {
      LOG_ERR("wrong_offtbl");
      return nullptr;
    }
    if (start > table_off) {
      LOG_ERR("[line_count=%d][offset=%d][header=%d][r=" KOVA_PTR_FMT "][offtbl=" KOVA_PTR_FMT
              "][block=" KOVA_PTR_FMT "][end=" KOVA_PTR_FMT "]wrong offtbl value",
              count, start, kBlockHeaderBytes, KOVA_PTR_ARG(b + start), KOVA_PTR_ARG(b + table_off),
              KOVA_PTR_ARG(b), KOVA_PTR_ARG(b + bb));
      return nullptr;
    }
  }
  // Line data never ends above 16382, whatever room a large block has.
  const int32_t data_end = table_off < kBlockMaxLineEnd ? table_off : kBlockMaxLineEnd;
  *free_bytes = static_cast<uint16_t>(data_end > start ? data_end - start : 0);
  *table = b + table_off;
  // Example: a 32 KiB block with no lines returns its byte 16 with 16382 - 16 = 16366 free bytes,
  // even though its table starts at 32768; the cap also keeps the count within uint16_t.
  return b + start;
}

uint8_t* block_free_data_space(void* block, bool with_len_bytes, int32_t need, int32_t* remaining) {
  int32_t ignored = 0;
  if (!remaining) remaining = &ignored;
  *remaining = 0;
  uint16_t free_bytes = 0;
  uint8_t* p = block_free_space_ptr(block, &free_bytes, nullptr);
  if (!p || need < 0) return nullptr;
  int32_t reserved = 0;
  // with_len_bytes also reserves the 2 bytes of the item that a new line will take.
  if (with_len_bytes) {
    const uint16_t flags = flags_get(block);
    if (flags & kBlockFlagLenBytes) {
      LOG_ERR("[len_bytes=%d]unsupported len_bytes", 4);
      return nullptr;
    }
    reserved = kBlockItemBytes;
  }
  if (free_bytes < need + reserved) return nullptr;
  *remaining = free_bytes - reserved - need;
  return p;
}

uint8_t* block_alloc_line(void* block, int32_t len, bool is_cmr, bool is_freeze, int32_t* index) {
  int32_t ignored = 0;
  if (!index) index = &ignored;
  *index = -1;
  if (!block || len < 0) return nullptr;
  const int32_t count = count_load(block);
  // Allocation is refused once the count is above 65534, so the count after the increment is at
  // most 65535.
  if (count > kBlockMaxLineCountBeforeAlloc) {
    LOG_ERR("line_count too large!!!!!");
    return nullptr;
  }
  uint16_t free_bytes = 0;
  uint8_t* table = nullptr;
  uint8_t* p = block_free_space_ptr(block, &free_bytes, &table);
  // The free space must exceed len plus the 2-byte item: with 10 free bytes, a line of 8 is
  // refused and a line of 7 accepted.
  if (!p || !table || free_bytes <= len + kBlockItemBytes) return nullptr;
  // The new line ends len bytes after the current last one, and its item goes just below the
  // current table.
  const int32_t end = static_cast<int32_t>(p - bytes(block)) + len;
  if (!item_write(table - kBlockItemBytes, end, is_cmr, is_freeze)) {
    LOG_ERR("offitem_make failed");
    return nullptr;
  }
  // The old count, which the increment below returns, is the new line's index.
  block_crc_clear(block);
  // The item is complete before the count makes the line visible.
  *index = __atomic_fetch_add(&hdr(block)->line_count, 1, __ATOMIC_RELEASE);
  return p;
}

int block_set_line_params(void* block, int32_t index, bool is_cmr, bool is_freeze) {
  const int32_t count = block_line_count(block);
  if (index < 0 || index >= count) {
    LOG_ERR("[index=%d][line_count=%d]invalid index", index, count);
    return KOVA_EINVAL;
  }
  uint8_t* p = item_at(bytes(block), block_bytes(block), index);
  const item_t it = item_read(p);
  // When both flags already match, nothing is written and the CRC stays set.
  if (it.is_cmr == is_cmr && it.is_freeze == is_freeze) return 0;
  // Only the flags change; the end offset is written back as it was.
  if (!item_write(p, it.end, is_cmr, is_freeze)) {
    LOG_ERR("offitem_make failed");
    return KOVA_EFAULT;
  }
  block_crc_clear(block);
  return 0;
}

int block_add_last_line_bytes(void* block, int32_t n) {
  // Moves the last line's end forward over bytes the caller has already put in the free space;
  // only the item changes.
  if (n == 0) return 0;
  const int32_t count = block_line_count(block);
  if (count <= 0 || n < 0) {
    LOG_ERR("[line_count=%d][add=%d]empty block", count, n);
    return KOVA_EINVAL;
  }
  uint16_t free_bytes = 0;
  if (!block_free_space_ptr(block, &free_bytes, nullptr) || free_bytes < n) {
    LOG_ERR("[free=%d][add=%d]no space", free_bytes, n);
    return KOVA_ENODATA;
  }
  uint8_t* p = item_at(bytes(block), block_bytes(block), count - 1);
  const item_t it = item_read(p);
  if (!item_write(p, it.end + n, it.is_cmr, it.is_freeze)) {
    // Unreachable while the free space is capped at 16382; kept so that the
    // line is never reported grown when it is not.
    LOG_ERR("[off=%d][add=%d][INVALID_BLOCK_OFFSET=%d]invalid add", it.end, n,
            INVALID_BLOCK_OFFSET);
    return KOVA_ENODATA;
  }
  block_crc_clear(block);
  return 0;
}

int block_minus_last_line_bytes(void* block, int32_t n) {
  if (n == 0) return 0;
  const int32_t count = block_line_count(block);
  if (count <= 0 || n < 0 || n > kBlockMaxLineCountBeforeAlloc) {
    LOG_ERR("[line_count=%d][minus=%d]empty block", count, n);
    return KOVA_EINVAL;
  }
  int32_t len = 0;
  // The line must hold at least n bytes, so the shortened end never falls below the line's start.
  if (!block_get_line(block, count - 1, &len, nullptr, nullptr) || len < n) {
    LOG_ERR("[line_count=%d][line_bytes=%d]invalid minus_bytes or line is NULL", count, len);
    return KOVA_EINVAL;
  }
  uint8_t* p = item_at(bytes(block), block_bytes(block), count - 1);
  const item_t it = item_read(p);
  if (it.end < n || !item_write(p, it.end - n, it.is_cmr, it.is_freeze)) {
    LOG_ERR("[off=%d][minus=%d]invalid minus", it.end, n);
    return KOVA_EFAULT;
  }
  block_crc_clear(block);
  return 0;
}

int block_del_last_line(void* block) {
  const int32_t count = block_line_count(block);
  if (count <= 0) return KOVA_ENODATA;
  block_crc_clear(block);
  // The count drops before the item is zeroed; after that the slot and the line's bytes count as
  // free space again.
  __atomic_fetch_sub(&hdr(block)->line_count, 1, __ATOMIC_ACQ_REL);
  // Readers only read lines below the last, so none reads this item now.
  uint8_t* p = item_at(bytes(block), block_bytes(block), count - 1);
  p[0] = p[1] = 0;
  return 0;
}

namespace {

// Writes the new content of the last line, whose item is `p` and which runs
// from `start` to `it.end`, given `free_bytes` after it. Runs while the line
// is hidden.
int rewrite_last_line(uint8_t* b, uint8_t* p, int32_t start, item_t it, uint16_t free_bytes,
                      const void* data, int32_t len, bool is_cmr, bool is_freeze) {
  const int32_t old_len = it.end - start;
  // Shrinking always fits, but growing needs the difference in free space: a 10-byte line that
  // becomes 14 bytes needs 4 free bytes.
  if (len > old_len && free_bytes < len - old_len) {
    LOG_ERR("[free=%d][need=%d]no space", free_bytes, len - old_len);
    return KOVA_ENODATA;
  }
  // memmove lets `data` overlap the block, for example part of the old line.
  if (len > 0) memmove(b + start, data, static_cast<size_t>(len));
  if (!item_write(p, start + len, is_cmr, is_freeze)) {
    LOG_ERR("offitem_make failed");
    return KOVA_EFAULT;
  }
  return 0;
}

}  // namespace

int block_update_last_line(void* block, const void* data, int32_t len, bool is_cmr,
                           bool is_freeze) {
  const int32_t count = block_line_count(block);
  if (count <= 0) {
    LOG_ERR("[line_count=%d]empty block", count);
    return KOVA_EINVAL;
  }
  // A zero length may come with a null data pointer, and it empties the line.
  if (len < 0 || (len > 0 && !data)) {
    LOG_ERR("[len=%d]invalid data", len);
    return KOVA_EINVAL;
  }
  // The lock keeps writers of this block apart and is held until the function returns.
  update_lock_guard_t lock(block);
  uint8_t* b = bytes(block);
  const int32_t bb = block_bytes(block);
  uint8_t* p = item_at(b, bb, count - 1);
  const item_t it = item_read(p);
  const int32_t start = line_start(b, bb, count - 1);
  if (start < kBlockHeaderBytes || it.end < start) {
    LOG_ERR("[offset=%d][offset2=%d]invalid offtbl", start, it.end);
    return KOVA_EFAULT;
  }
  uint16_t free_bytes = 0;
  uint8_t* table = nullptr;
  // A full block leaves table null, so its last line is not rewritten and the call fails with
  // KOVA_EFAULT.
  block_free_space_ptr(block, &free_bytes, &table);
  if (!table) {
    LOG_ERR("block_free_space_ptr return NULL last_offtbl_ptr");
    return KOVA_EFAULT;
  }
  block_crc_clear(block);
  // The line is hidden from readers while it changes.
  __atomic_fetch_sub(&hdr(block)->line_count, 1, __ATOMIC_ACQ_REL);
  const int r = rewrite_last_line(b, p, start, it, free_bytes, data, len, is_cmr, is_freeze);
  // The count comes back whether or not the rewrite succeeded, and the release makes the new item
  // visible along with it.
  __atomic_fetch_add(&hdr(block)->line_count, 1, __ATOMIC_RELEASE);
  return r;
}

int block_set_line_count(void* block, int32_t count, bool zero_free) {
  if (!block) return KOVA_EINVAL;
  const int32_t bb = block_bytes(block);
  // The new count must fit the table space, as in block_check.
  if (count < 0 || count > (bb - kBlockHeaderBytes) / kBlockItemBytes) {
    LOG_ERR("[line_count=%d][block_bytes=%d]invalid line_count", count, bb);
    return KOVA_EINVAL;
  }
  int32_t current = count_load(block);
  // The exchange succeeds only while the count still equals the value just loaded; a change made
  // in between fails this call with KOVA_EINVAL.
  if (!__atomic_compare_exchange_n(&hdr(block)->line_count, &current, count, false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    LOG_ERR("[line_count=%d, %d]atomic_compare_set_int failed", count, current);
    return KOVA_EINVAL;
  }
  block_crc_clear(block);
  // With count 0, or with no zeroing asked for, the free space is left as it is; if a later step
  // fails, the count has already changed.
  if (count == 0 || !zero_free) return 0;
  uint16_t free_bytes = 0;
  uint8_t* p = block_free_space_ptr(block, &free_bytes, nullptr);
  if (!p || free_bytes == 0) {
    LOG_ERR("[line_count=%d][len=%d]block_free_data_space failed", count, free_bytes);
    return KOVA_EFAULT;
  }
  // Zeroing from the new last line's end also clears the bytes of any lines that a lower count
  // dropped.
  memset(p, 0, free_bytes);
  return 0;
}

// A null block counts as full, so the functions that ask for free space get none from it.
bool block_is_full(const void* block) { return !block || (flags_get(block) & kBlockFlagFull) != 0; }

void block_set_full(void* block, bool full) {
  if (!block) return;
  const uint16_t flags = flags_get(block);
  flags_set(block, static_cast<uint16_t>(full ? flags | kBlockFlagFull : flags & ~kBlockFlagFull));
  block_crc_clear(block);
}

uint32_t block_owner_get(const void* block) {
  return block ? coding_load_u32(hdr(block)->owner) : 0;
}

void block_owner_set(void* block, uint32_t value) {
  if (!block) return;
  coding_store_u32(hdr(block)->owner, value);
  block_crc_clear(block);
}

namespace {

// Checks that come before a CRC is computed over the whole block.
int crc_precheck(const void* block) {
  if (!block) return KOVA_EINVAL;
  const int32_t bb = block_bytes(block);
  if (bb < kBlockMinBytes) {
    LOG_ERR("[block_bytes=%d]invalid block_bytes", bb);
    return KOVA_EINVAL;
  }
  const int32_t lock = lock_value(block);
  // A held lock means a line is changing, so a CRC taken now would cover a half-written block;
  // KOVA_EAGAIN lets the caller retry.
  if (lock != 0) {
    LOG_ERR("[in_updating2=%d]block is being updated", lock);
    return KOVA_EAGAIN;
  }
  return 0;
}

}  // namespace

// A CRC byte of 0 means no CRC, and block_crc_check accepts such a block without computing
// anything.
void block_crc_clear(void* block) {
  if (block != nullptr) hdr(block)->block_crc = 0;
}

int block_crc_set(void* block) {
  const int r = crc_precheck(block);
  if (r != 0) return r;
  hdr(block)->block_crc = crc_compute(block);
  return 0;
}

int block_crc_check(const void* block) {
  if (!block) return KOVA_EINVAL;
  const uint8_t stored = hdr(block)->block_crc;
  // A cleared CRC passes without being checked.
  if (stored == 0) return 0;
  const int r = crc_precheck(block);
  if (r != 0) return r;
  const uint8_t calc = crc_compute(block);
  if (calc != stored) {
    LOG_ERR("[calc_crc=%d][block_crc=%d] not match", calc, stored);
    return KOVA_EPROTO;
  }
  return 0;
}

void block_update_lock(void* block) {
  int32_t* lock = &hdr(block)->in_updating2;
  // The lock is not re-entrant: a thread that already holds it and calls this spins for ever.
  for (int tries = 0;; ++tries) {
    int32_t expected = 0;
    // The swap from 0 to 1 uses acquire so the new holder sees the previous holder's writes; a
    // failed try reads nothing and stays relaxed.
    if (__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      return;
    }
    // The first 1000 failed tries pause the core; after that, each failed try yields the CPU.
    if (tries < kSpinsBeforeYield) {
      cpu_pause();
    } else {
      sched_yield();
    }
  }
}

int block_update_unlock(void* block) {
  int32_t* lock = &hdr(block)->in_updating2;
  const int32_t was = __atomic_load_n(lock, __ATOMIC_RELAXED);
  // Unlocking a lock that is not held is logged and returns 0 without writing; a return of 1 means
  // the lock was released.
  if (was != 1) {
    LOG_ERR("[block->in_updating2=%d]invalid in_updating2", was);
    return 0;
  }
  // Release pairs with the acquire in block_update_lock.
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  return 1;
}
