// Column codec of the integer-like types: int (type id 2, signed 32-bit),
// int64 (3) and datetime (8, signed 64-bit milliseconds). Each value is
// stored as its difference from the previous one (the first from 0) as a
// zigzag LEB128 int64v, so regular series such as time stamps take one or
// two bytes per value. The header keeps the last value added (the encoder's
// running state); the decoder does not read it.
//
// Stream: the frame of kova_data_compr.h with H = 14 (int: CRC at 6, last
// value int32 at 10) or 18 (int64 / datetime: last value int64 at 10), then
// the name, then the deltas back to back with no count.
//
// Differences and running sums are taken in unsigned 64-bit arithmetic
// (two's-complement wrap), so every pair of values round-trips. The int
// decoder refuses a sum outside the 32-bit range with 134.
//
// These functions sit in slots 2 to 6 of the catalogue's int, int64 and
// datetime records; see kova_codec.h for the argument conventions.
//
// Thread-safety: as kova_data_compr.h (one context per thread at a time).
#ifndef KOVA_KOVA_DATA_COMPR_INT_H_
#define KOVA_KOVA_DATA_COMPR_INT_H_

#include <cstdint>

#include "kova/kova_codec.h"

// value: a signed 32-bit value (null: 0). 14 without a begun int stream;
// on a failed write the writer's error (120 when the stream is full, 12).
int32_t kova_data_compress_int_begin(const char* name, int32_t max_length,
                                     kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_int_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                   kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_int_rollback(kova_data_compr_buf_t* ctx);
// Peek: the deltas so far; final: the whole stream, once (14 "memory
// overflow" after that). 120 when no int stream was begun.
int32_t kova_data_compress_int_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                   kova_data_compr_buf_t* ctx);
// Out: int32 values in the holder (the caller's or the thread's), valid
// until the next decode into it. A body that ends inside a value ends the
// values there; a non-empty body without any whole value gives 120.
int32_t kova_data_uncompress_int(const uint8_t* src, uint32_t src_len, const void** values,
                                 uint32_t* values_size, const char** name,
                                 kova_data_uncompr_buf_t* holder, int32_t raw);

// value: a signed 64-bit value (null: 0). A failed add gives 14, or 120 when
// the stream has reached its longest length. The end, rollback and add also
// serve datetime streams.
int32_t kova_data_compress_int64_begin(const char* name, int32_t max_length,
                                       kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_int64_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                     kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_int64_rollback(kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_int64_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx);
int32_t kova_data_uncompress_int64(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* holder, int32_t raw);

// Datetime: the int64 codec with type id 8 in the header.
int32_t kova_data_compress_datetime_ms_begin(const char* name, int32_t max_length,
                                             kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_datetime_ms_add(const void* value, uint32_t value_len,
                                           uint32_t* body_len, kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_datetime_ms_rollback(kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_datetime_ms_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                           kova_data_compr_buf_t* ctx);
int32_t kova_data_uncompress_datetime_ms(const uint8_t* src, uint32_t src_len, const void** values,
                                         uint32_t* values_size, const char** name,
                                         kova_data_uncompr_buf_t* holder, int32_t raw);

#endif  // KOVA_KOVA_DATA_COMPR_INT_H_
