/*
 * Gives each type's block compressor one add signature and one rollback signature. Fixed-width
 * adds check the value's length against the type's width and copy the value into a local, so
 * callers may pass it at any alignment. They then hand it on with a one-byte type id. Datetime
 * reuses the int64 compressor and binary the string one, each under its own id. Fixed-width
 * rollbacks let the compressor fill a local of the type's width, then copy it out and report that
 * width. String and binary calls pass their arguments straight through.
 */
#include "compr/kova_data_compr_block.h"

#include <cstring>

#include "gux/gux_block_compr_bool.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_int.h"
#include "gux/gux_block_compr_string.h"

#define KOVA_LOG_SRC "kova_data_compr_block"
#include "gux/gux_log.h"

namespace {

// Ids handed to the compressors; datetime and binary keep their own ids even though they share the
// int64 and string compressors.
constexpr uint8_t kTypeBool = 1, kTypeInt = 2, kTypeInt64 = 3, kTypeFloat = 4, kTypeDouble = 5,
                  kTypeBinary = 6, kTypeString = 7, kTypeDatetime = 8;

// Copies a fixed-width value into `out` after checking its length; the
// copy lets callers pass values at any alignment. Null value: *have false
// and 0 (the compressor then refuses it).
template <typename T>
int32_t take_value(const void* value, int32_t len, bool log_len, T* out, bool* have) {
  *have = value != nullptr;
  // A null value returns 0 with *have false, so add_fixed passes nullptr on and leaves the refusal
  // to the compressor.
  if (value == nullptr) return 0;
  // The length must equal the width exactly: an int add with len 8 gives KOVA_EINVAL, and logs
  // nothing because the int adapter passes log_len false.
  if (len != static_cast<int32_t>(sizeof(T))) {
    if (log_len) LOG_ERR("[data_len=%d]invalid data_len", len);
    return KOVA_EINVAL;
  }
  memcpy(out, value, sizeof(T));
  return 0;
}

// The fixed-width add adapter: the length check, then the compressor.
template <typename T, typename Add>
int32_t add_fixed(void* block, uint32_t tag, uint8_t type, int64_t key, const void* value,
                  int32_t len, bool log_len, Add add) {
  // Zero-initialised so that a skipped copy never leaves the local unset.
  T v{};
  bool have = false;
  const int32_t r = take_value(value, len, log_len, &v, &have);
  if (r != 0) return r;
  // The compressor gets the address of the aligned copy, never the caller's pointer.
  return add(block, tag, type, key, have ? &v : nullptr);
}

// The fixed-width rollback adapter around the compressor's rollback.
template <typename T, typename Rollback>
int32_t rollback_fixed(void* block, int64_t* key, void* value, int32_t* len, const char* what,
                       Rollback rollback) {
  // A null key is refused before the compressor is called, so both error paths below may write
  // *key; len is zeroed only when given.
  if (key == nullptr) {
    LOG_ERR("invalid params");
    if (len != nullptr) *len = 0;
    return KOVA_EINVAL;
  }
  T v{};
  // The compressor always writes into this local, so the caller's value may be null or unaligned.
  const int32_t r = rollback(block, key, &v);
  if (r != 0) {
    LOG_ERR("[r=%d]block.%s.rollback failed", r, what);
    if (len != nullptr) *len = 0;
    *key = 0;
    return r;
  }
  // For a double rollback, 8 bytes are copied into value and *len becomes 8; either out is skipped
  // when null.
  if (value != nullptr) memcpy(value, &v, sizeof(T));
  if (len != nullptr) *len = static_cast<int32_t>(sizeof(T));
  return 0;
}

// The float and double compressors take the datatype as int32_t.
int float_add(void* block, uint32_t tag, uint8_t type, int64_t key, const float* v) {
  return block_compress_float_add_v1(block, tag, type, key, v);
}
int double_add(void* block, uint32_t tag, uint8_t type, int64_t key, const double* v) {
  return block_compress_double_add_v1(block, tag, type, key, v);
}

}  // namespace

// Bool does its own check: len must be 1 only when value is non-null, and the caller's pointer
// goes on uncopied.
int32_t kova_block_compress_bool_add(void* block, uint32_t tag, int64_t key, const void* value,
                                     int32_t len) {
  // The bool compressor reads one byte through an untyped pointer.
  if (value != nullptr && len != 1) {
    LOG_ERR("[data_len=%d]invalid data_len", len);
    return KOVA_EINVAL;
  }
  return block_compress_bool_add(block, tag, kTypeBool, key, value);
}

int32_t kova_block_compress_int_add(void* block, uint32_t tag, int64_t key, const void* value,
                                    int32_t len) {
  return add_fixed<int32_t>(block, tag, kTypeInt, key, value, len, false, block_compress_int_add);
}

int32_t kova_block_compress_int64_add(void* block, uint32_t tag, int64_t key, const void* value,
                                      int32_t len) {
  // int64 and datetime pass log_len true, so a wrong length is logged as well as refused.
  return add_fixed<int64_t>(block, tag, kTypeInt64, key, value, len, true,
                            block_compress_int64_add);
}

int32_t kova_block_compress_datetime_ms_add(void* block, uint32_t tag, int64_t key,
                                            const void* value, int32_t len) {
  return add_fixed<int64_t>(block, tag, kTypeDatetime, key, value, len, true,
                            block_compress_int64_add);
}

int32_t kova_block_compress_float_add(void* block, uint32_t tag, int64_t key, const void* value,
                                      int32_t len) {
  return add_fixed<float>(block, tag, kTypeFloat, key, value, len, false, float_add);
}

int32_t kova_block_compress_double_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len) {
  return add_fixed<double>(block, tag, kTypeDouble, key, value, len, false, double_add);
}

// The length goes on unchecked; the string compressor alone judges it.
int32_t kova_block_compress_string_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len) {
  return block_compress_string_add(block, tag, kTypeString, key, value, len);
}

int32_t kova_block_compress_binary_add(void* block, uint32_t tag, int64_t key, const void* value,
                                       int32_t len) {
  return block_compress_string_add(block, tag, kTypeBinary, key, value, len);
}

int32_t kova_block_compress_bool_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  // A bool rollback reports a width of 1.
  return rollback_fixed<uint8_t>(block, key, value, len, "bool", block_compress_bool_rollback);
}

int32_t kova_block_compress_int_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  return rollback_fixed<int32_t>(block, key, value, len, "int", block_compress_int_rollback);
}

int32_t kova_block_compress_int64_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  return rollback_fixed<int64_t>(block, key, value, len, "int64", block_compress_int64_rollback);
}

int32_t kova_block_compress_datetime_ms_rollback(void* block, int64_t* key, void* value,
                                                 int32_t* len) {
  // Datetime rolls back through the int64 compressor but logs under its own name, datetime_ms.
  return rollback_fixed<int64_t>(block, key, value, len, "datetime_ms",
                                 block_compress_int64_rollback);
}

int32_t kova_block_compress_float_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  return rollback_fixed<float>(block, key, value, len, "float",
                               block_compress_float_rollback_inner_v1);
}

int32_t kova_block_compress_double_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  return rollback_fixed<double>(block, key, value, len, "double",
                                block_compress_double_rollback_inner_v1);
}

int32_t kova_block_compress_string_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  // Passed straight through, so *key and *len on failure are whatever the string compressor
  // leaves.
  return block_compress_string_rollback(block, key, value, len);
}

int32_t kova_block_compress_binary_rollback(void* block, int64_t* key, void* value, int32_t* len) {
  return block_compress_string_rollback(block, key, value, len);
}
