/* Column codecs as hosts reach them through the data-type catalogue
 * (datatype_info(id)->ops): one column stream per result column, built with
 * compress_begin / compress_add / compress_rollback / compress_end and
 * decoded with uncompress.
 *
 * Column stream: name_len (1 byte, name length + 1), value width (1 byte),
 * a 32-bit little-endian word holding the total length in bits 0..27 and the
 * data type id in bits 28..31, a per-type header (CRC-32 and more), the field
 * name with its NUL, then the body.
 *
 * Contexts: a null compression context means the calling thread's own; a
 * null output holder means the calling thread's own. One context holds one
 * stream at a time. Decoded outputs stay valid until the next decode into
 * the same holder, or while the source lives for outputs that point into it.
 *
 * Results are 0 or a KOVA_E* number (kova_errno.h): among them 14 for an
 * add to a context that holds no stream of that type, 120 for an add that
 * would take a stream past 268435455 bytes (its 28-bit length) and for an
 * end without a stream, 134 for a received stream that fails its checks.
 */
#ifndef KOVA_KOVA_CODEC_H_
#define KOVA_KOVA_CODEC_H_

#include <stdint.h>

#include "kova/kova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stream under construction; opaque. */
typedef struct kova_data_compr_buf_t kova_data_compr_buf_t;
/* A holder of decoded values; opaque. */
typedef struct kova_data_uncompr_buf_t kova_data_uncompr_buf_t;

/* Starts a stream named `name` (null or "": no name; at most 254 bytes).
 * max_length is the declared length of a string column (1..255), ignored by
 * the other types. */
typedef int32_t (*kova_compress_begin_fn)(const char* name, int32_t max_length,
                                          kova_data_compr_buf_t* ctx);
/* Appends one value (null: the type's zero value). value_len matters for
 * strings only (their length without the NUL, which must follow). When
 * body_len is given it receives the body length so far. */
typedef int32_t (*kova_compress_add_fn)(const void* value, uint32_t value_len,
                                        uint32_t* body_len, kova_data_compr_buf_t* ctx);
/* Takes back the most recent add (once). */
typedef int32_t (*kova_compress_rollback_fn)(kova_data_compr_buf_t* ctx);
/* peek 0: finishes the stream and returns all of it; non-zero: returns the
 * body so far and changes nothing. */
typedef int32_t (*kova_compress_end_fn)(const uint8_t** data, uint32_t* len, int32_t peek,
                                        kova_data_compr_buf_t* ctx);
/* Decodes a stream (raw 0) or a bare body (raw non-zero) into *values and
 * *values_size bytes: bool 1 byte per value, int 4, int64 and datetime 8,
 * float and double a pointer into the source body, string one pointer per
 * value into the source. *name (optional) points at the field name. */
typedef int32_t (*kova_uncompress_fn)(const uint8_t* src, uint32_t src_len, const void** values,
                                      uint32_t* values_size, const char** name,
                                      kova_data_uncompr_buf_t* holder, int32_t raw);

/* A holder of decoded values of the host's own, released with
 * kova_data_uncompr_buf_free. Null when memory runs out. */
KOVA_API kova_data_uncompr_buf_t* kova_data_uncompr_buf_new(void);
KOVA_API void kova_data_uncompr_buf_free(kova_data_uncompr_buf_t* holder);
/* A compression context of the host's own, for building several streams on
 * one thread; released with kova_data_compr_buf_free. */
KOVA_API kova_data_compr_buf_t* kova_data_compr_buf_new(void);
KOVA_API void kova_data_compr_buf_free(kova_data_compr_buf_t* ctx);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_CODEC_H_ */
