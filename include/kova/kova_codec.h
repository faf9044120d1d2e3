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

/* Block slots (7 to 9). A block is one fixed-size buffer that holds one
 * series of values with strictly increasing 64-bit keys (milliseconds since
 * 1970 for time series), stored as a header line and data lines. A block is
 * written by one thread at a time; its owner locks it to share it.
 *
 * Adds one value with `key` (above the block's newest key; the first above
 * 0). tag: the owner's 32-bit tag, kept with the first value. value: bool
 * one byte (non-zero is true), int 4 bytes, int64 and datetime 8, float 4,
 * double 8 (len must equal that width, else 22); string and binary `len`
 * bytes (0..254) followed by a 0 byte. When the open line is full it is
 * frozen and the value starts a new line. 0; 22 for bad arguments; 120 when
 * the block has no room (start a new block); 137 for a key that does not
 * grow; 134 for a block of another type or a damaged one. */
typedef int32_t (*kova_block_add_fn)(void* block, uint32_t tag, int64_t key, const void* value,
                                     int32_t len);
/* Takes back the newest value (once) and reports its key into *key, its
 * bytes into value (may be null) and their length into *len (may be null).
 * Fixed-width types: key is required (22 without it, *len 0); value, when
 * given, has room for the type's width; on failure *key and *len are 0.
 * String and binary: value has room for *len bytes (the value and its 0
 * byte; 115 with *len 0 when it is too small); a null value with a non-null
 * len asks for the length (115, *len the length, the block unchanged); both
 * null drop the value. 22 when there is nothing to take back. */
typedef int32_t (*kova_block_rollback_fn)(void* block, int64_t* key, void* value, int32_t* len);
/* The block's header line (its line 0, which every type's header begins
 * with: tag, value count, first key, last key, data type), or null for a
 * block without one. The pointer lives as long as the block's buffer. */
typedef uint8_t* (*kova_block_header_get_fn)(void* block);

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
