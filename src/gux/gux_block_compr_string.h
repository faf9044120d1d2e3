// The string block compressor: a series of strings (type id 7) or binary
// values (type id 6, the same code) with strictly increasing keys in one
// block. Each value is written at once as an entry at the end of the open last
// data line; the header line keeps the key, the line length and the length
// statistics before the newest value, so that one value can be taken back and
// handed to the caller. When the block has no room for the next entry the
// line is frozen (Snappy when that is shorter) and the value starts a new
// line. Readers get a line as a string_line_view built in their own buffer
// (gux_block_compr_string_read.h, included here).
//
// Header line (line 0), 40 bytes, little-endian:
//   0  4  tag              owner tag given with the first value
//   4  4  val_count        values in the block
//   8  8  first_key        key of the first value (signed)
//   16 8  last_key         key of the newest value
//   24 1  datatype         7 (string) or 6 (binary), from the first value
//   25 8  prev_key         key of the value before the newest
//   33 2  prev_line_bytes  the last line's length before the newest value,
//                          where the newest entry starts
//   35 1  val_max          longest value length
//   36 1  prev_val_max     val_max before the newest value
//   37 1  val_min          shortest value length
//   38 1  prev_val_min     val_min before the newest value
//   39 1  no_rollback      1: the newest value cannot be taken back
// A new header line holds the tag, the datatype and no_rollback 1, the rest 0.
//
// Data line: entries back to back, never spanning two lines, each
// uint32v(len + 1), the len value bytes, then a 0 byte. Values are at most
// 254 bytes, so every length fits the 8-bit fields.
//
// Results: 0; 22 bad arguments; 120 no room (freeze the line or start a new
// block); 137 a key that does not grow; 134 a damaged or foreign header line
// or damaged line bytes (a value cut off at the end of a line); 14 a data line
// or view that contradicts itself or the header; 115 a caller's buffer too
// small (with the size it needs where one is asked for).
//
// Thread-safety: one writer per block (add, rollback, end of last line);
// lock-free readers read only lines below the last (gux_block_v2.h). Views
// live in caller memory, so any number of readers can share a block.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_STRING_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_STRING_H_

#include <cstdint>

#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_string_read.h"

constexpr uint8_t kBlockStringDataType = 7;
constexpr uint8_t kBlockBinaryDataType = 6;
constexpr int32_t kBlockStringHeaderBytes = 40;
constexpr int32_t kBlockStringPrevKeyOffset = 25;
constexpr int32_t kBlockStringPrevLineBytesOffset = 33;
constexpr int32_t kBlockStringValMaxOffset = 35;
constexpr int32_t kBlockStringPrevValMaxOffset = 36;
constexpr int32_t kBlockStringValMinOffset = 37;
constexpr int32_t kBlockStringPrevValMinOffset = 38;
constexpr int32_t kBlockStringNoRollbackOffset = 39;
// The longest value the compressor takes.
constexpr int32_t kBlockStringMaxValueBytes = 254;

// Line 0 when it is this compressor's header line (40 bytes, no flags,
// datatype 6 or 7); null (logged) otherwise, also for a block without lines.
uint8_t* block_compress_string_header(void* block);

// Adds the `len` bytes at `value` with `key`; value[len] must be 0 (binary
// values too). When the line has no room, freezes it (compressing when that
// pays) and tries once more. 0; 22 for a null block or value, a missing 0
// byte, len outside 0..254 (logged) or a datatype other than 6 or 7 or the
// block's; 120 for a full block or no room after the freeze; 137 for key <=
// last key (the first key must be positive), without a log line; 134 for a
// foreign header line; 14 for an inconsistent data line. A failed add leaves
// the header as it was and drops a line it allocated.
int block_compress_string_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                              const void* value, int32_t len);

// Adds values[i] (lens[i] bytes; values[i][lens[i]] must be 0) with keys[i]
// for i = 0 .. count - 1, in order, exactly as `count` calls of
// block_compress_string_add would: the block's bytes afterwards are those the
// single adds leave (freezes, header and rollback fields, CRC cleared), so a
// rollback then takes back the last value. Stops at the first value the
// single add refuses and returns that add's result with *added = the values
// added before it (120: the block is done; start a new one with
// values[*added ..]). 0 with *added = count when all went in (count 0
// included). 22 for a null block, keys, values, lens or added, or count < 0.
// Fast because the header line and the open line are found once per run of
// values that go into that line, and the line length is written once per
// run.
int block_compress_string_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                   const char* const* values, const int32_t* lens, int32_t count,
                                   int32_t* added);

// One attempt of the add, without freezing: 120 when the entry does not fit.
int kova_block_compress_string_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                         const void* value, int32_t len);

// Freezes the open last data line: with `compress` by Snappy when that is
// shorter, else by marking it is_freeze. Sets no_rollback. 0 also when the
// line is frozen already or the block holds only its header line; 120 for a
// block without lines; 134 for a foreign header line; 14 for an empty data
// line or val_count without data.
int block_compress_string_end_of_last_line(void* block, bool compress);

// Takes back the newest value: *key gets its key, buf (capacity *len, may be
// null) its bytes and a 0 byte, *len (may be null) its length.
//   - buf given: *len must be given and above 0, else 22; a value of *len
//     bytes or more gives 115 with *len 0 and the block unchanged.
//   - buf null, len given: a size query: *len = the value's length, 115,
//     the block unchanged.
//   - both null: the value is dropped without a copy.
// 22 for a null block or key, no values, or a value already taken back
// (no_rollback), the last two without a log line; 120 for a block without
// lines; 134 for a foreign header line; 14 when the last line is frozen or
// contradicts the header. The line is cut first and the header changed last;
// a value that was the first of its line drops that line.
int block_compress_string_rollback(void* block, int64_t* key, void* buf, int32_t* len);

// The longest and shortest value lengths. 22 for null arguments; 134 for a
// block without this compressor's header line.
int block_compress_string_statistics(void* block, uint8_t* val_max, uint8_t* val_min);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_STRING_H_
