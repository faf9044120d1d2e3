// Column codec of string (type id 7), and the binary entries (type id 6),
// which offer no codec and answer 40.
//
// String stream: the frame of kova_data_compr.h with H = 12 (bytes 6..7
// zero, CRC at 8) and the column's declared max_length (1..255) in the
// width byte, the name, then one entry per value: a uint32v count n and n
// bytes, the characters and their NUL (n >= 1). Values are not compared
// with max_length.
//
// Decoding copies no characters: it hands out one 8-byte pointer per value
// into the source, each at a NUL-terminated string, valid while the source
// lives; the pointer array lives in the holder until its next decode.
//
// These functions sit in slots 2 to 6 of the catalogue's string and binary
// records; see kova_codec.h for the argument conventions.
//
// Thread-safety: as kova_data_compr.h (one context per thread at a time).
#ifndef KOVA_KOVA_DATA_COMPR_STRING_H_
#define KOVA_KOVA_DATA_COMPR_STRING_H_

#include <cstdint>

#include "kova/kova_codec.h"

// max_length outside 1..255: 22.
int32_t kova_data_compress_string_begin(const char* name, int32_t max_length,
                                        kova_data_compr_buf_t* ctx);
// value: value_len characters followed by a NUL (null or value_len 0: the
// empty string). 22 ("the string must \0 end") when value[value_len] is not
// NUL; 14 without a begun string stream; 120 when the stream is full.
int32_t kova_data_compress_string_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                      kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_string_rollback(kova_data_compr_buf_t* ctx);
// Same as kova_data_compress_string_end_inner.
int32_t kova_data_compress_string_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx);
// len is required (22). 120 without a begun string stream. The final end
// recomputes the CRC, so it may be repeated.
int32_t kova_data_compress_string_end_inner(const uint8_t** data, uint32_t* len, int32_t peek,
                                            kova_data_compr_buf_t* ctx);
// An entry of count 0 or without its NUL gives 134; an entry running past
// the end ends the values there (120 when it is the first).
int32_t kova_data_uncompress_string(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* holder, int32_t raw);

// Binary: 40 for every operation once a context is available (12 without
// one); begin still refuses a name longer than 254 with 22, and rollback
// answers 22 when there is nothing to roll back.
int32_t kova_data_compress_binary_begin(const char* name, int32_t max_length,
                                        kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_binary_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                      kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_binary_rollback(kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_binary_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx);
int32_t kova_data_uncompress_binary(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* holder, int32_t raw);

#endif  // KOVA_KOVA_DATA_COMPR_STRING_H_
