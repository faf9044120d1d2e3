// Reading string and binary blocks written by gux_block_compr_string: a data
// line becomes a string_line_view in the caller's buffer, and the values are
// taken from the view one at a time or all at once. Every byte that comes
// from a line is bounds-checked before use.
//
// string_line_view (16-bit fields little-endian):
//   0  2  count         entries
//   2  2  table_offset  4 + the raw line length
//   4  .. the raw (decompressed) line bytes
//   table_offset  3 per entry: 1 byte entry length (value length + 1),
//                 2 bytes offset of the value's first byte in the view
// Its size is table_offset + 3 * count.
//
// Thread-safety: the view functions are pure functions of their arguments.
// block_compress_string_get_line reads the header line, so it needs the
// block's writer to be still (lock-free readers read only lines below the
// last, gux_block_v2.h); views live in caller memory, so any number of
// readers can share a block.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_STRING_READ_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_STRING_READ_H_

#include <cstdint>

#include "kova/kova_errno.h"

// The view's fixed head (count, table_offset) and the size of a table entry.
constexpr int32_t kStringViewHeadBytes = 4;
constexpr int32_t kStringViewEntryBytes = 3;

// One value of a view: its first byte inside the view and its length without
// the 0 byte. Valid as long as the view's buffer.
struct string_value_ref {
  const uint8_t* data;
  int32_t len;
};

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

// Every value of a view at once: refs[i] = entry i for i below the count,
// each entry checked as block_compress_string_get_line_value checks it, the
// table once. *count = the entries. 22 for null arguments or a size that
// does not hold the table; 115 for a size below 5, or when cap is below the
// count (*count = the count, refs untouched); 14 for a count of 0 or an
// entry that does not lie inside the view or lacks its 0 byte (refs then
// hold the entries before it, *count 0).
int block_compress_string_get_line_values(const uint8_t* view, int64_t size, string_value_ref* refs,
                                          int32_t cap, int32_t* count);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_STRING_READ_H_
