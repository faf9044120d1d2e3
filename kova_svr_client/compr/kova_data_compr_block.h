// The block adapters: the functions in slots 7 and 8 of the catalogue's
// operations records, which give every type's block compressor (gux/
// gux_block_compr_*) one signature (kova_block_add_fn, kova_block_rollback_fn
// of kova_codec.h). Each add adapter checks the value's length against the
// type's width and passes the value on with the type id (1 bool, 2 int, 3
// int64, 4 float, 5 double, 6 binary, 7 string, 8 datetime); datetime shares
// the int64 compressor and binary the string one. Each rollback adapter
// passes the rollback on and reports the value's length.
//
// Adds (results besides the compressor's own, see kova_codec.h): a value
// whose length is not the type's width gives 22 (bool, int64 and datetime
// log "[data_len=%d]invalid data_len"; int, float and double do not); a null
// value skips the check and the compressor refuses it with 22. String and
// binary adds pass the length on unchecked; value[len] must be 0.
//
// Fixed-width rollbacks: a null key gives "invalid params" and 22 (*len 0
// when given); a failed compressor rollback is logged "[r=%d]block.<type>.
// rollback failed" and returned with *key and *len 0; on success value (may
// be null) gets the type's width of bytes and *len (may be null) the width.
// String and binary rollbacks pass all four arguments straight to the
// string compressor's rollback.
//
// Thread-safety: as the block compressors: one thread uses a block at a time.
#ifndef KOVA_KOVA_DATA_COMPR_BLOCK_H_
#define KOVA_KOVA_DATA_COMPR_BLOCK_H_

#include <cstdint>

#include "kova/kova_codec.h"

int32_t kova_block_compress_bool_add(void* block, uint32_t tag, int64_t key, const void* value,
                                     int32_t len);
int32_t kova_block_compress_int_add(void* block, uint32_t tag, int64_t key, const void* value,
                                    int32_t len);
int32_t kova_block_compress_int64_add(void* block, uint32_t tag, int64_t key, const void* value,
                                      int32_t len);
int32_t kova_block_compress_datetime_ms_add(void* block, uint32_t tag, int64_t key,
                                            const void* value, int32_t len);
int32_t kova_block_compress_float_add(void* block, uint32_t tag, int64_t key, const void* value,
                                      int32_t len);
int32_t kova_block_compress_double_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len);
int32_t kova_block_compress_string_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len);
int32_t kova_block_compress_binary_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len);

int32_t kova_block_compress_bool_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_int_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_int64_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_datetime_ms_rollback(void* block, int64_t* key, void* value,
                                                 int32_t* len);
int32_t kova_block_compress_float_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_double_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_string_rollback(void* block, int64_t* key, void* value, int32_t* len);
int32_t kova_block_compress_binary_rollback(void* block, int64_t* key, void* value, int32_t* len);

#endif  // KOVA_KOVA_DATA_COMPR_BLOCK_H_
