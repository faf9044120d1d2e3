// Reading float and double blocks written by gux_block_compr_float (layout in
// gux_block_compr_float_format.h): the logical lines of a block, each line's
// values (frozen lines decompressed first), the statistics and the first key
// of the last line. Every byte read from a line is bounds-checked: damaged
// line bytes give 134 and are never read past.
//
// Logical lines: the header line (0) and the data lines, plus one more when
// the pending value will start a line of its own (the last line is frozen);
// otherwise the pending value is the last value of the open last line.
//
// Thread-safety: the *_write_line_data_to_user decoders are pure functions
// of their arguments. The block readers read the header line, so they need
// the block's writer to be still (one thread at a time, or the owner's
// lock); they decompress into the calling thread's float or double context
// (gux_block_compr.h), which they alone use.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_READ_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_READ_H_

#include <cstdint>

#include "gux/gux_block_compr_float.h"
#include "kova/kova_errno.h"

// ---- float ----

// The logical line count: the header line plus the data lines, plus one when
// a pending value will start a line of its own. 22 for null arguments; 134
// for a damaged header; 14 for an inconsistent header.
int block_compress_float_line_count_inner_v1(void* block, uint16_t* count);

// Decodes logical line `line_index` (1 .. count - 1) into values[0 ..
// capacity) and sets *count; the pending value is appended to the line it
// belongs to (or is the whole extra line). 22 for bad arguments or an index
// out of range; 120 without values; 134 for damaged line bytes; 115 when
// capacity is too small: values holds the first `capacity` values and *count
// the number needed.
int block_compress_float_get_line_v1(void* block, int32_t line_index, float* values,
                                     int32_t capacity, int32_t* count);
// Decodes the `len` raw bytes of one uncompressed data line. 22 for bad
// arguments; 134 when a value is cut off or an entry is over-long; 115 as
// above.
int block_compress_float_write_line_data_to_user(const uint8_t* buffer, int32_t len, float* values,
                                                 int32_t capacity, int32_t* count);

// The statistics of every value in the block, the pending one included (each
// out may be null). 22 without lines; 134 for a damaged header; 120 without
// values.
int block_compress_float_statistics_v1(void* block, float* max, float* min, float* avg,
                                       double* sum);

// The key of the first value of the last logical line (a pending value that
// will start a line is that line's first). 22 for null arguments; 120 (key 0)
// without values; the header's error otherwise.
int block_compress_float_get_last_line_first_key(void* block, int64_t* key);

// ---- double: the same with 8-byte values ----

int block_compress_double_line_count_inner_v1(void* block, uint16_t* count);
int block_compress_double_get_line_v1(void* block, int32_t line_index, double* values,
                                      int32_t capacity, int32_t* count);
int block_compress_double_write_line_data_to_user(const uint8_t* buffer, int32_t len,
                                                  double* values, int32_t capacity, int32_t* count);
int block_compress_double_statistics_v1(void* block, double* max, double* min, double* avg,
                                        double* sum);
int block_compress_double_get_last_line_first_key(void* block, int64_t* key);

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_READ_H_
