// The bool block compressor: a series of booleans (type id 1) with strictly
// increasing keys in one block, one bit per value. Every value is written at
// once as the next bit of the open last data line; the header line keeps the
// state before the newest value (line length, last-bits byte, previous key),
// so that one value can be taken back. When the block has no room for the
// next bit the line is frozen (Snappy when that is shorter) and the next value
// starts a new line.
//
// Header line (line 0), 39 bytes, little-endian:
//   0  4  tag              owner tag given with the first value
//   4  4  val_count        values in the block (unsigned)
//   8  8  first_key        key of the first value (signed)
//   16 8  last_key         key of the newest value
//   24 1  datatype         1
//   25 8  prev_key         key of the value before the newest
//   33 4  prev_bits_bytes  bit bytes of the last line before the newest value
//   37 1  prev_last_bits   the last line's byte 0 before the newest value
//   38 1  no_rollback      1: the newest value cannot be taken back
// A new header line holds the tag and the datatype, everything else 0.
//
// Data line: byte 0 is last_byte_bits, the used bits of the line's last byte
// (1..8; 0 only in a line of one byte, which never outlives an add); bytes 1..
// are the bits, value i of the line under the mask 0x80 >> (i % 8) of byte
// 1 + i / 8, true = 1. A line of L >= 2 bytes holds (L - 1) * 8 - (8 - byte 0)
// values; readers ignore the bits after the last value.
//
// Results: 0; 22 bad arguments; 120 no room (freeze the line or start a new
// block); 137 a key that does not grow; 134 a damaged or foreign header line
// or damaged line bytes given to a reader; 14 a data line that contradicts
// the header; 115 a caller's buffer too small (with the size it needs).
//
// Thread-safety: one writer per block (add, rollback, end of last line);
// lock-free readers read only lines below the last (gux_block_v2.h). The line
// functions work on caller memory and are pure.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_BOOL_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_BOOL_H_

#include <cstdint>

#include "gux/gux_block_compr.h"

constexpr uint8_t kBlockBoolDataType = 1;
constexpr int32_t kBlockBoolHeaderBytes = 39;
constexpr int32_t kBlockBoolPrevKeyOffset = 25;
constexpr int32_t kBlockBoolPrevBitsBytesOffset = 33;
constexpr int32_t kBlockBoolPrevLastBitsOffset = 37;
constexpr int32_t kBlockBoolNoRollbackOffset = 38;

// Adds the value at *value (one byte, non-zero = true) with `key`; when the
// line has no room, freezes it (compressing when that pays) and tries once
// more. 0; 22 for a null block or value or a datatype other than 1; 120 for a
// full block or no room after the freeze; 137 for key <= last key (the first
// key must be positive), without a log line; 134 for a foreign header line;
// 14 for an inconsistent data line. A failed add leaves the block as it was
// (a line it allocated is dropped again, byte 0 restored).
int block_compress_bool_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                            const void* value);

// Adds values[i] (one byte each, non-zero = true) with keys[i] for i = 0 ..
// count - 1, in order, exactly as `count` calls of block_compress_bool_add
// would: the block's bytes afterwards are byte for byte those the single
// adds leave (freezes, header and rollback fields, CRC cleared), so a
// rollback takes back the last value. Stops at the first value the single
// add refuses and returns that add's result with *added = the values added
// before it; 120 means the block filled (values[*added ..] go to a new
// block). 0 with *added = count when all went in (also for count 0); 22
// for a null block, keys, values or added, or a negative count.
// Fast because the header and the open line are checked once per line and
// the line length and header written once per run of values into that line.
int block_compress_bool_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                 const uint8_t* values, int32_t count, int32_t* added);

// One attempt of the add, without freezing: 120 when the bit does not fit.
int kova_block_compress_bool_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                       const void* value);

// Freezes the open last data line: with `compress` by Snappy when that is
// shorter (block_compress_last_line_and_freeze), else by marking it
// is_freeze. Sets no_rollback. 0 also when the line is frozen already or the
// block holds only its header line; 120 for a block without lines; 134 for a
// foreign header line; 14 for an empty data line or val_count without data.
int block_compress_bool_end_of_last_line(void* block, bool compress);

// Takes back the newest value and reports its key and value (each out may be
// null; both set to 0 first). 22 for a block without data lines, no values,
// or a value already taken back or frozen (no_rollback), the last two
// without a log line; 134 for a foreign header line; 14 when the last line
// contradicts the header. The line is changed first and the header last; a
// value that was the first of its line drops that line.
int block_compress_bool_rollback(void* block, int64_t* key, uint8_t* value);

// *val_count = the number of values. 22 for a null block or out or a block
// without lines; 134 for a foreign header line; *val_count 0 on failure.
int block_compress_bool_statistics(void* block, uint32_t* val_count);

// Copies data line `index` (1 .. line count - 1) into buf (`size` bytes),
// decompressed when frozen with Snappy, and sets *out_bytes to its length.
// 22 for bad arguments or an index beyond the lines; 120 when the block has
// no values; 134 for a foreign header line or damaged line bytes (shorter
// than 2, byte 0 outside 1..8, a bad Snappy form); 115 when size is below
// the line's length, with *out_bytes = that length. *out_bytes 0 on other
// failures.
int block_compress_bool_get_line(void* block, int32_t index, uint8_t* buf, int64_t size,
                                 int64_t* out_bytes);

// *count = the number of values in raw line bytes. 22 for null arguments;
// 115 for a length below 2; 134 for byte 0 outside 1..8.
int block_compress_bool_get_line_value_count(const uint8_t* line, int64_t len, int64_t* count);

// *value = value `index` (0 or 1) of raw line bytes. 22 for null arguments or
// an index not below the count (no log line for those two); 115 for a length
// below 2; 134 for byte 0 outside 1..8.
int block_compress_bool_get_line_value(const uint8_t* line, int64_t len, uint32_t index,
                                       uint8_t* value);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_BOOL_H_
