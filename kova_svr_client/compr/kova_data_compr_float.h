// Column codec of float (type id 4) and double (type id 5): the body is the
// plain array of little-endian IEEE-754 values, and the 6-byte header has no
// CRC. Decoding copies nothing: it checks the header and hands back a
// pointer into the received bytes (not aligned: read values with memcpy).
//
// Stream: name_len, width (4 or 8), the all_len / type word, the name and
// its NUL, then the values. The context's data holds exactly the stream so
// far; these codecs do not use the value writer.
//
// These functions sit in slots 2 to 6 of the catalogue's float and double
// records; see kova_codec.h for the argument conventions.
//
// Thread-safety: as kova_data_compr.h (one context per thread at a time).
#ifndef KOVA_KOVA_DATA_COMPR_FLOAT_H_
#define KOVA_KOVA_DATA_COMPR_FLOAT_H_

#include <cstdint>

#include "kova/kova_codec.h"

// value: a 32-bit float (null: 0.0). 14 without a begun float stream, 12
// on lack of memory, 120 when the stream has reached its longest length.
int32_t kova_data_compress_float_begin(const char* name, int32_t max_length,
                                       kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_float_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                     kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_float_rollback(kova_data_compr_buf_t* ctx);
// 120 ("empty data") without a begun float stream. The final end may be
// repeated.
int32_t kova_data_compress_float_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx);
// Out: a pointer into the source body and its length (null and 0 for an
// empty body); a body that is not a whole number of floats gives 134. The
// holder is not used.
int32_t kova_data_uncompress_float(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* holder, int32_t raw);

int32_t kova_data_compress_double_begin(const char* name, int32_t max_length,
                                        kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_double_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                      kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_double_rollback(kova_data_compr_buf_t* ctx);
int32_t kova_data_compress_double_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx);
// Raw: the source and its length as given, after the raw check every codec
// makes (22, "invalid source": a null source with a non-zero length, or one
// longer than any stream). Stream: a pointer just past the name (non-null
// even for an empty body) and the body length. Neither is checked against
// the width; callers read whole values only.
int32_t kova_data_uncompress_double(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* holder, int32_t raw);

#endif  // KOVA_KOVA_DATA_COMPR_FLOAT_H_
