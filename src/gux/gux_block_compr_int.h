// The integer block compressor: one series of integer values with strictly
// increasing 64-bit keys per block. The "int" functions serve int (32-bit
// values, type id 2); the "int64" functions serve int64 and datetime (64-bit
// values, ids 3 and 8). Both share one implementation over the value width.
//
// Line 0 is the header line (little-endian; int 77 bytes, int64 101):
//   int  int64  width  field
//   0    0      4      tag             owner tag given with the first value
//   4    4      4      val_count       values in the block, the pending one too
//   8    8      8      first_key
//   16   16     8      last_key        key of the newest value
//   24   24     1      datatype        2, 3 or 8
//   25   25     1      version         1
//   26   26     1      no_pending      1: nothing waits in the header; 0:
//                                      pending_value is not yet in a data line
//   27   27     2      reserved        0
//   29   29     4      ruler_positive  signed, 0 until set
//   33   33     4      ruler_negative  signed magnitude, 0 until set
//   37   37     8      prev_key        key of the value before the newest
//   45   45     4/8    first_value     first value written to a data line
//   49   53     4/8    pending_value   the newest value
//   53   61     4/8    prev_value      the value written most recently
//   57   69     4/8    max_value       statistics over the written values
//   61   77     4/8    min_value
//   65   85     4/8    avg_value
//   69   93     8      sum_value       wraps modulo 2^64
//
// A data line holds one absolute value (int: int32v, int64: int64v, zigzag
// LEB128) and then, per further value, int64v(e) with e the ruler encoding
// of the step s = value - previous value. The first non-negative step sets
// ruler_positive = min(s, 2147483646) (1 for a step of 0) and the first
// negative one ruler_negative = min(-s, 2147483646); then e = (s -
// ruler_positive) * 2 for s >= 0 and e = (s + ruler_negative) * 2 + 1 for s
// < 0, so a regular series costs one byte per value. Lines depend only on the
// header's rulers. The newest value waits in the header (pending) until the
// next one arrives, so taking it back touches the header alone. The ruler
// coding functions and the header line lengths come from
// gux_block_int_core.h, included here.
//
// Results are the library's numbers: 120 (ENODATA) whenever a line or the
// block has no room (freeze the line or start a new block), 137 (ETIME) for a
// key that does not grow, 134 (EPROTO) for a damaged or foreign header line
// or damaged line bytes, 115 (EMSGSIZE) for a caller's array that is too
// small (with the count it needs), 22 (EINVAL) for bad arguments. A failure
// leaves the block as it was, unless stated.
//
// Thread-safety: one thread writes a block at a time; readers of other
// threads read only the lines below the last (gux_block_v2.h). The line
// readers decompress frozen lines into the calling thread's shared block
// context, valid until its next use on that thread.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_INT_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_INT_H_

#include <cstdint>

#include "gux/gux_block_int_core.h"
#include "kova/kova_errno.h"

// ---- Writing ----

// Adds the value *value with `key` (the tag and datatype are stored with the
// first value). When the last line has no room, the line is ended (the
// pending value flushed, the line frozen) and the add tried once more. 0;
// 22 for a null block or value; 120 for a full block or when even a new line
// has no room (start a new block); 137 when key is not above the newest key
// (the first key must be above 0); 134 for a foreign or damaged header line.
int block_compress_int_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                           const int32_t* value);
int block_compress_int64_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                             const int64_t* value);

// Adds values[i] with keys[i] for i = 0 .. count - 1, in order, exactly as
// `count` calls of the single add would: the block's bytes afterwards are
// byte for byte those the single adds leave (freezes, the pending value,
// prev_key, rulers, statistics, CRC cleared), so a rollback takes back the
// last value. Stops at the first value the single add refuses and returns
// that add's result with *added = the values added before it; 120 means
// the block filled (values[*added ..] go to a new block). 0 with *added =
// count when all went in (also for count 0); 22 for a null block, keys,
// values or added, or a negative count. Fast because the header and the
// open line are checked once per line and the line length and header
// written once per run of values into that line.
int block_compress_int_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                const int32_t* values, int32_t count, int32_t* added);
int block_compress_int64_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                  const int64_t* values, int32_t count, int32_t* added);

// One attempt of the add, never freezing: 120 when the last line or the
// block lacks room or the step to the pending value cannot be encoded (end
// the line, then add again). A data line this call allocated and could not
// fill is dropped again. Other results as the add.
int kova_block_compress_int_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                      const int32_t* value);
int kova_block_compress_int64_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                        const int64_t* value);

// Ends the last data line: writes the pending value (into the open line, or
// into a new line when the last one is frozen or its step cannot be encoded)
// and freezes the line. Closing a block is this, then block_set_full, then
// block_crc_set. 0 (also when there is nothing to end); 120 without lines or
// room for the pending value (it then stays pending in the header); 134 for
// a foreign or damaged header line; 14 for an inconsistent header or table;
// the freeze's error otherwise.
int block_compress_int_end_of_last_line(void* block);
int block_compress_int64_end_of_last_line(void* block);

// Takes back the pending (newest) value and reports its key and value (outs
// may be null; set to 0 first). Only the pending value can be taken back: 22
// when none is pending (so a second rollback in a row fails); 120 without
// lines; 134 for a foreign header line. The data lines are not touched.
int block_compress_int_rollback(void* block, int64_t* key, int32_t* value);
int block_compress_int64_rollback(void* block, int64_t* key, int64_t* value);

// ---- Reading ----

// The logical line count: the block's lines, plus one when a pending value
// does not belong to an open last line (the line that value will start). 22
// for a null count; 134 (count 0) for a foreign header line; 14 (count 0)
// for an unreadable last line.
int block_compress_int_line_count(void* block, uint16_t* count);
int block_compress_int64_line_count(void* block, uint16_t* count);

// Decodes data line `line_index` (1 .. logical count - 1) into values[0 ..
// size): its written values, and the pending value when it belongs to this
// line; the extra logical line holds the pending value alone. *count gets
// the number of values. 0; 22 for bad arguments or an index beyond the
// logical count; 120 for a block without values; 134 for a foreign header
// or a damaged line (empty, cut off, over-long, a bad Snappy form); 14 for a
// step that leaves the value range or needs a ruler the header lacks; 115
// when size is too small, with *count the number needed.
int block_compress_int_get_line2(void* block, int32_t line_index, int32_t* values, int32_t size,
                                 int32_t* count);
int block_compress_int64_get_line(void* block, int32_t line_index, int64_t* values, int32_t size,
                                  int32_t* count);

// Decodes the raw (uncompressed) bytes of one data line, using the rulers of
// `header`. REQUIRES: header points at a whole header line of this type
// (77 or 101 bytes). Results as block_compress_int_get_line2; 22 for null
// arguments or len <= 0.
int block_compress_int_write_line_data_to_user(const uint8_t* header, const uint8_t* line,
                                               int32_t len, int32_t* values, int32_t size,
                                               int32_t* count);
int block_compress_int64_write_line_data_to_user(const uint8_t* header, const uint8_t* line,
                                                 int32_t len, int64_t* values, int32_t size,
                                                 int32_t* count);

// The block's statistics over all its values, the pending one included (it
// is folded in when read): value count, maximum, minimum, average (the sum
// divided by the count, truncated) and the sum (wrapping modulo 2^64). Each
// out may be null. 0; 22 for a null block or one without lines; 134 for a
// foreign header; 120 when the block holds no value.
int block_compress_int_statistics(void* block, uint32_t* val_count, int32_t* max_value,
                                  int32_t* min_value, int32_t* avg_value, int64_t* sum_value);
int block_compress_int64_statistics(void* block, uint32_t* val_count, int64_t* max_value,
                                    int64_t* min_value, int64_t* avg_value, int64_t* sum_value);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_INT_H_
