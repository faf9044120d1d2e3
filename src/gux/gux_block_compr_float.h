// Writing float and double series into blocks (format version 1; the line
// and header layout is in gux_block_compr_float_format.h, the readers in
// gux_block_compr_float_read.h): one series of float (type id 4) or double
// (type id 5) values with strictly increasing 64-bit keys per block. Line 0
// is the header line; the values go into data lines, all but the last frozen
// (gux_block_compr.h). The newest value waits in the header line (pending)
// until the next value arrives, so one value can be taken back without
// touching a data line. Values are kept bit for bit (NaN payloads, -0.0,
// infinities, denormals). An add keeps room for the end of line's flush of
// its own value, so a line can always be closed.
//
// Results everywhere: 0; 137 for a key that does not grow (or is below 1);
// 120 when there is no room (the caller freezes the line or starts a new
// block); 134 for a damaged or foreign header line; 22 for bad arguments; 14
// for an inconsistent block; 12 without per-thread memory.
//
// Thread-safety: one thread uses a block at a time (its owner may hold a lock
// to share it); lock-free readers may read only the frozen lines below the
// last one.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_H_

#include <cstdint>

#include "kova/kova_errno.h"

constexpr int32_t kBlockFloatTypeId = 4;
constexpr int32_t kBlockDoubleTypeId = 5;
constexpr int32_t kBlockFloatHeaderBytes = 74;
constexpr int32_t kBlockDoubleHeaderBytes = 106;

// ---- float ----

// Adds one value; when the open line has no room, flushes the pending value,
// freezes the line and tries once more. 22 for a null block or value, or a
// datatype other than 4; 120 for a full block or when the value fits nowhere
// (the pending value stays readable; start a new block); 137 for a key not
// above the last one or below 1. A failed add leaves the header as it was and
// no empty data line behind.
int block_compress_float_add_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                const float* value);
// Adds values[i] with keys[i] for i = 0 .. count - 1, in order, exactly as
// `count` calls of block_compress_float_add_v1 would: the block's bytes
// afterwards are those the single adds leave (freezes, header fields, rollback
// fields, CRC cleared), so a rollback then takes back the last value. Stops
// at the first value the single add refuses and returns that add's result
// with *added = the values added before it (120: the block is done; start a
// new one with values[*added ..]). 0 with *added = count when all went in
// (count 0 included). 22 for a null block, keys, values or added, or count <
// 0. Fast because the header line is checked once per run of values that go
// into the open line, and the line length and header are written once per
// run, not once per value.
int block_compress_float_add_many_v1(void* block, uint32_t tag, int32_t datatype,
                                     const int64_t* keys, const float* values, int32_t count,
                                     int32_t* added);
// One attempt of the add, without flushing or freezing; the same results.
int kova_block_compress_float_add_inner_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                           const float* value);

// The header line in *header. The creating form adds it to an empty block
// (val_count 0, no_pending 0; 120 when it does not fit); the getter returns 2
// (ENOENT) with *header null for an empty block. 134 when line 0 is not a
// float header line (length, flags, datatype, no_pending); 22 for null
// arguments.
int get_or_create_kova_block_compress_float_header_v1(void* block, uint8_t** header);
int get_kova_block_compress_float_header_v1(void* block, uint8_t** header);

// Takes back the pending value, reporting its key and value (each out may be
// null; both 0 on failure). 22 without lines, without values or when no value
// is pending (a second rollback in a row); 134 for a damaged header. Only the
// header line changes.
int block_compress_float_rollback_inner_v1(void* block, int64_t* key, float* value);

// Writes the pending value into the last line (or a new one) and freezes that
// line, so the next value starts a new line. compr_last_line must be true (40
// otherwise). 0 for an empty block or one without values; 120 for a full
// block or when the pending value does not fit (it stays pending); the
// freeze's error otherwise (the value is then written and no longer
// pending).
int block_compress_float_end_of_last_line_inner_v1(void* block, bool compr_last_line);

// ---- double: the same operations with 8-byte values and datatype 5 ----

int block_compress_double_add_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                 const double* value);
int block_compress_double_add_many_v1(void* block, uint32_t tag, int32_t datatype,
                                      const int64_t* keys, const double* values, int32_t count,
                                      int32_t* added);
int kova_block_compress_double_add_inner_v1(void* block, uint32_t tag, int32_t datatype,
                                            int64_t key, const double* value);
int get_or_create_kova_block_compress_double_header_v1(void* block, uint8_t** header);
int get_kova_block_compress_double_header_v1(void* block, uint8_t** header);
int block_compress_double_rollback_inner_v1(void* block, int64_t* key, double* value);
int block_compress_double_end_of_last_line_inner_v1(void* block, bool compr_last_line);
#endif  // KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_H_
