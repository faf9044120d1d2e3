// Block storage: the operations on a block's lines (layout in
// gux_block_format.h). A block is caller memory; nothing here allocates.
// Lines are added at the end, and only the last line may change (grow,
// shrink, be rewritten or dropped); the flags of any line may be rewritten.
// Every operation that changes a line, the full flag or the owner value
// clears the block CRC, so a CRC is only ever set on final content.
//
// Thread-safety: one thread changes a block at a time (its owner may use a
// lock of its own to share it). Lock-free readers may run beside that writer
// as long as they read only lines below the last one: the line count is the
// publication point, raised with release ordering after a new line's offset
// item is written and read with acquire ordering by block_line_count, and
// block_update_last_line lowers it while it rewrites the last line.
// block_update_last_line and the reset inside block_init run under the
// block's update lock (a spin lock in the header).
//
// Blocks that come from outside (a file, the server) must pass block_check
// before any other operation; the other operations trust the table.
// REQUIRES of every operation: the block is 4-byte aligned (the line count and
// the lock are updated in place by atomic instructions).
#ifndef KOVA_BLOCK_GUX_BLOCK_V2_H_
#define KOVA_BLOCK_GUX_BLOCK_V2_H_

#include <cstdint>

#include "block/gux_block_format.h"
#include "kova/kova_errno.h"

// The block header as it lies in memory; its multi-byte fields are
// little-endian (flags and owner are read through the byte-coding module,
// line_count and in_updating2 only through atomic instructions).
struct block_header_t {
  uint8_t block_crc;
  uint8_t reserved;
  uint8_t flags[2];
  int32_t line_count;
  int32_t in_updating2;
  uint8_t owner[4];
};

// 0 when block_header_t has the format's 16 bytes; else logged, 14.
int block_test();

// Formats `block_bytes` bytes at `block`: header with the size and no lines,
// everything else zero. 22 (logged) for a size that is not a multiple of 1024
// between 1024 and 64512 (the block is not touched then).
int block_init(void* block, int32_t block_bytes);

// Checks a block that came from outside, lying in a buffer of buffer_bytes:
// its size is 1 to 63 KiB and within the buffer; flags bit 0 is clear; the
// update lock is free; the line count is not negative and the offset table of that many items fits
// after the header; the end offsets never decrease and lie between 16 and
// min(16382, block_bytes - 2 * line_count). 0 when it passes; 22 for a null
// block; 134 (logged, naming the failed check) otherwise. The CRC is not
// part of this check (block_crc_check).
int block_check(const void* block, int64_t buffer_bytes);

// The block's size from its flags (0 for a null block).
int32_t block_bytes(const void* block);

// The line count, read with acquire ordering (0 for a null block).
int32_t block_line_count(const void* block);

// The line `index`: returns its first byte and sets *len (its length),
// *is_cmr and *is_freeze (each may be null). Null (logged, outs set to 0)
// when index is not below the line count or the offset table is damaged (a
// start below 16, an end below the start or above the block).
uint8_t* block_get_line(void* block, int32_t index, int32_t* len, bool* is_cmr, bool* is_freeze);
const uint8_t* block_get_line(const void* block, int32_t index, int32_t* len, bool* is_cmr,
                              bool* is_freeze);

// Adds a line of `len` bytes (content left as it is, normally zero) after the
// last one and returns its first byte; *index (may be null) gets its index.
// Needs more than len + 2 free bytes. Null with *index = -1 when the block is
// full, has no room (no log line), or holds 65535 lines already (logged).
uint8_t* block_alloc_line(void* block, int32_t len, bool is_cmr, bool is_freeze, int32_t* index);

// Rewrites the flags of line `index`, keeping its end offset. 22 (logged) for
// an index not below the line count, 14 for a damaged item.
int block_set_line_params(void* block, int32_t index, bool is_cmr, bool is_freeze);

// Lengthens the last line by n bytes of free space (their content is left as
// it is). 0 for n = 0; 22 without lines or for a negative n; 120 (logged)
// when the free space is smaller than n. Flags are kept.
int block_add_last_line_bytes(void* block, int32_t n);

// Shortens the last line by n bytes. 0 for n = 0; 22 without lines, for n
// outside 0..65534 or above the line's length. Needs no free space (so it
// works on a full block too). Flags are kept.
int block_minus_last_line_bytes(void* block, int32_t n);

// Drops the last line. 120 when there is none.
int block_del_last_line(void* block);

// Replaces the content and flags of the last line by `len` bytes of `data`,
// under the update lock, with the line hidden from readers meanwhile (the
// count is lowered and raised again). 22 without lines or for bad arguments;
// 14 for a full block or a damaged table; 120 (logged, nothing changed) when
// the longer content does not fit. The lock is released on every exit.
int block_update_last_line(void* block, const void* data, int32_t len, bool is_cmr, bool is_freeze);

// The first free byte after the last line; *free_bytes (may be null) gets the
// free bytes up to the offset table, capped so that line data never ends
// above 16382; *table (may be null) the lowest offset item (the last line's),
// or the block end without lines. A full block has no free space: null, 0,
// table null. Null (logged) for a damaged last item.
uint8_t* block_free_space_ptr(void* block, uint16_t* free_bytes, uint8_t** table);

// The first free byte when the free space holds `need` bytes plus, with
// `with_len_bytes`, the offset item of one more line; *remaining (may be
// null) gets what is left after both. Null and *remaining = 0 otherwise.
uint8_t* block_free_data_space(void* block, bool with_len_bytes, int32_t need, int32_t* remaining);

// Sets the line count to `count` by compare-and-set from its current value.
// 22 (logged) for a count outside 0..what the table can hold, or when
// another thread changed the count in between. With `zero_free` and a
// non-zero count, the free space after the new last line is zeroed; 14
// (logged) when there is none.
int block_set_line_count(void* block, int32_t count, bool zero_free);

// The full flag (a null block counts as full), and setting it.
bool block_is_full(const void* block);
void block_set_full(void* block, bool full);

// The owner's 32-bit value (0 for a null block), and setting it.
uint32_t block_owner_get(const void* block);
void block_owner_set(void* block, uint32_t value);

// Forgets the CRC (block_crc = 0). Every writer that changes a line's bytes
// in place (the compressors' header lines) calls it, so that a CRC is only
// ever set on final content. A null block is ignored.
void block_crc_clear(void* block);

// Computes and stores block_crc. 11 (logged) while the update lock is held
// (the content is changing), 22 for a null block.
int block_crc_set(void* block);
// 0 when block_crc is 0 (no CRC set) or matches the content; 134 (logged) on
// a mismatch; 11 (logged) while the update lock is held; 22 for a null
// block.
int block_crc_check(const void* block);

// Takes the update lock: compare-and-swap from 0 to 1 with acquire ordering,
// a pause between tries, yielding the processor after about 1000 failures.
void block_update_lock(void* block);
// Releases the lock with release ordering: 1, or 0 (logged) when it was not
// held.
int block_update_unlock(void* block);

#endif  // KOVA_BLOCK_GUX_BLOCK_V2_H_
