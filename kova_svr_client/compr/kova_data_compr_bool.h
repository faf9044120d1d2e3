// Column codec of bool (type id 1): one bit per value, eight values per
// byte, the first value in the most significant bit, written with the bit
// mode of the value writer.
//
// Stream: the frame of kova_data_compr.h with H = 10 (CRC at 6), the name,
// one byte last_byte_bits (used bits of the last bit byte, 1..8; 0 without
// bit bytes), then the bit bytes. Values: (bytes - 1) * 8 + last_byte_bits.
// The writer updates the last_byte_bits byte in place as bits are added.
// Bits past the last value carry no meaning (a rollback can leave a 1).
//
// The "body" (peek result, raw decoding input) is the last_byte_bits byte
// followed by the bit bytes.
//
// These functions sit in slots 2 to 6 of the catalogue's bool record; see
// kova_codec.h for the argument conventions.
//
// Thread-safety: as kova_data_compr.h (one context per thread at a time).
#ifndef KOVA_KOVA_DATA_COMPR_BOOL_H_
#define KOVA_KOVA_DATA_COMPR_BOOL_H_

#include <cstdint>

#include "kova/kova_codec.h"

int32_t kova_data_compress_bool_begin(const char* name, int32_t max_length,
                                      kova_data_compr_buf_t* ctx);
// value: one byte, non-zero is true (null: false). 14 without a begun bool
// stream; the writer's error otherwise (120 when the stream is full).
int32_t kova_data_compress_bool_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                    kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_bool_rollback(kova_data_compr_buf_t* ctx);
// Peek: the last_byte_bits byte and the bit bytes; final: the whole stream,
// once (14 "memory overflow" after that). 120 without a begun bool stream.
int32_t kova_data_compress_bool_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                    kova_data_compr_buf_t* ctx);
// Out: one byte 0 or 1 per value in the holder (the caller's or the
// thread's). No bit bytes (a raw body of one byte 00 too): null and 0. A
// last_byte_bits above 8 gives 134.
int32_t kova_data_uncompress_bool(const uint8_t* src, uint32_t src_len, const void** values,
                                  uint32_t* values_size, const char** name,
                                  kova_data_uncompr_buf_t* holder, int32_t raw);

#endif  // KOVA_KOVA_DATA_COMPR_BOOL_H_
