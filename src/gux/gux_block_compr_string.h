// The string block compressor: a series of strings (type id 7) or binary
// values (type id 6, the same code) with strictly increasing keys in one
// block. Each value is written at once as an entry at the end of the open last
// data line; the header line keeps the key, the line length and the length
// statistics before the newest value, so that one value can be taken back and
// handed to the caller. When the block has no room for the next entry the
// line is frozen (Snappy when that is shorter) and the value starts a new
// line. Readers get a line as a string_line_view built in their own buffer.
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
// string_line_view (16-bit fields little-endian):
//   0  2  count         entries
//   2  2  table_offset  4 + the raw line length
//   4  .. the raw (decompressed) line bytes
//   table_offset  3 per entry: 1 byte entry length (value length + 1),
//                 2 bytes offset of the value's first byte in the view
// Its size is table_offset + 3 * count.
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
// The view's fixed head (count, table_offset) and the size of a table entry.
constexpr int32_t kStringViewHeadBytes = 4;
constexpr int32_t kStringViewEntryBytes = 3;

// One value of a view: its first byte inside the view and its length without
// the 0 byte. Valid as long as the view's buffer.
struct string_value_ref {
  const uint8_t* data;
  int32_t len;
};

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

// Builds the string_line_view of data line `index` (1 .. line count - 1) in
// buf (`size` bytes), decompressing a Snappy line, and sets *view_size. 22
// for bad arguments or an index beyond the lines; 120 when the block has no
// values; 134 for a foreign header line or damaged line bytes; 14 for an
// entry without its 0 byte; 115 when the view does not fit, with *view_size
// = the size it needs. *view_size 0 on other failures.
int block_compress_string_get_line(void* block, int32_t index, uint8_t* buf, int64_t size,
                                   int64_t* view_size);

// Fills count, table_offset and the entry table of a view whose raw line
// bytes (raw_len, 1 to 16382) already lie at view + 4; size is the view
// buffer's. 22 for null arguments, raw not at view + 4 or raw_len out of
// range; 134 for a value cut off at the end of the line or an entry longer
// than 255; 14 for an empty entry or one without its 0 byte; 115 when the
// table does not fit, with *view_size = the size needed. *view_size 0 on
// other failures.
int block_compress_string_write_line_data_to_user(const uint8_t* raw, int64_t raw_len,
                                                  uint8_t* view, int64_t size, int64_t* view_size);

// *count = the entries of a view. 22 for null arguments; 115 for a size
// below 5; 14 for a count of 0.
int block_compress_string_get_line_value_count(const uint8_t* view, int64_t size, int64_t* count);

// *ref = entry `index` of a view. 22 for null arguments, an index not below
// the count or a size that does not hold the table; 115 for a size below 5;
// 14 for an entry that does not lie inside the view or lacks its 0 byte.
int block_compress_string_get_line_value(const uint8_t* view, int64_t size, uint32_t index,
                                         string_value_ref* ref);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_STRING_H_
