/*
 * Holds the constant data-type catalogue and the functions that read it. Each operations record is
 * built at compile time by ops_with or placeholder_ops and referenced from a row of kCatalogue,
 * whose position equals its id, so datatype_info can index it directly. datatype_by_name walks the
 * name lists with an ASCII case fold, and datatype_name returns a list's first entry. The
 * fixed-size default writers share write_fixed, which checks the room before the pointer; the text
 * and none writers keep their own rules.
 */
#include "sql/data_type_table.h"

#include <cstddef>
#include <cstring>

#include "compr/kova_data_compr_block.h"
#include "compr/kova_data_compr_bool.h"
#include "compr/kova_data_compr_float.h"
#include "compr/kova_data_compr_int.h"
#include "compr/kova_data_compr_string.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_datetime.h"

#define KOVA_LOG_SRC "data_type_table"
#include "gux/gux_log.h"

namespace {

// Writes `size` zero bytes (or `value`) after checking the caller's room.
int32_t write_fixed(void* out, int32_t* len, const void* value, int32_t size) {
  // The room is checked first, so a too-small room gives 22 even when out is null; e.g. the int
  // writer with *len = 2 returns 22 and writes nothing.
  if (len != nullptr && *len < size) return KOVA_EINVAL;
  if (out == nullptr) return KOVA_EFAULT;
  memcpy(out, value, static_cast<size_t>(size));
  if (len != nullptr) *len = size;
  return 0;
}

// Name lists, each ended by a null entry; the first name is canonical.
const char* const kNoNames[] = {"", nullptr};
const char* const kBoolNames[] = {"bool", "boolean", nullptr};
const char* const kIntNames[] = {"int",  "smallint", "tinyint", "int2",
                                 "int4", "int16",    "int32",   nullptr};
const char* const kInt64Names[] = {"bigint", "int64", "int8", nullptr};
const char* const kFloatNames[] = {"float", "real", "single", nullptr};
const char* const kDoubleNames[] = {"double", "double precision", nullptr};
const char* const kBinaryNames[] = {"blob", "binary", nullptr};
const char* const kStringNames[] = {"varchar", "string", "char", nullptr};
const char* const kDatetimeNames[] = {"timestamp", "datetime", nullptr};
const char* const kPointerNames[] = {"pointer", nullptr};

// Operations records: the default-value writer, the column codec (slots 2
// to 6) and the block adapters (slots 7 and 8); slot 9, the block header
// reader, is the same for every real type.
constexpr datatype_ops_t ops_with(kova_default_value_fn writer, kova_compress_begin_fn begin,
                                  kova_compress_add_fn add, kova_compress_rollback_fn rollback,
                                  kova_compress_end_fn end, kova_uncompress_fn uncompress,
                                  kova_block_add_fn block_add,
                                  kova_block_rollback_fn block_rollback) {
  // Value-initialised, so the default writer is the only slot left out here and no slot is left
  // undefined.
  datatype_ops_t ops{};
  ops.default_value = writer;
  ops.compress_begin = begin;
  ops.compress_add = add;
  ops.compress_rollback = rollback;
  ops.compress_end = end;
  ops.uncompress = uncompress;
  ops.block_add = block_add;
  ops.block_rollback = block_rollback;
  ops.block_header_get = block_compress_header_get;
  return ops;
}
// Ids 0 and 9: only the failing default-value writer.
constexpr datatype_ops_t placeholder_ops() {
  // Every slot but default_value stays null, so a codec test on this record finds its slots
  // missing and returns 40.
  datatype_ops_t ops{};
  ops.default_value = datatype_default_none;
  return ops;
}
// Shared by row 0 and the pointer row; pointer therefore has no codec or block adapters.
const datatype_ops_t kPlaceholderOps = placeholder_ops();
const datatype_ops_t kBoolOps = ops_with(
    datatype_default_bool, kova_data_compress_bool_begin, kova_data_compress_bool_add,
    kova_data_compress_bool_rollback, kova_data_compress_bool_end, kova_data_uncompress_bool,
    kova_block_compress_bool_add, kova_block_compress_bool_rollback);
const datatype_ops_t kIntOps =
    ops_with(datatype_default_int, kova_data_compress_int_begin, kova_data_compress_int_add,
             kova_data_compress_int_rollback, kova_data_compress_int_end, kova_data_uncompress_int,
             kova_block_compress_int_add, kova_block_compress_int_rollback);
const datatype_ops_t kInt64Ops = ops_with(
    datatype_default_int64, kova_data_compress_int64_begin, kova_data_compress_int64_add,
    kova_data_compress_int64_rollback, kova_data_compress_int64_end, kova_data_uncompress_int64,
    kova_block_compress_int64_add, kova_block_compress_int64_rollback);
const datatype_ops_t kFloatOps = ops_with(
    datatype_default_float, kova_data_compress_float_begin, kova_data_compress_float_add,
    kova_data_compress_float_rollback, kova_data_compress_float_end, kova_data_uncompress_float,
    kova_block_compress_float_add, kova_block_compress_float_rollback);
const datatype_ops_t kDoubleOps = ops_with(
    datatype_default_double, kova_data_compress_double_begin, kova_data_compress_double_add,
    kova_data_compress_double_rollback, kova_data_compress_double_end, kova_data_uncompress_double,
    kova_block_compress_double_add, kova_block_compress_double_rollback);
const datatype_ops_t kBinaryOps = ops_with(
    datatype_default_text, kova_data_compress_binary_begin, kova_data_compress_binary_add,
    kova_data_compress_binary_rollback, kova_data_compress_binary_end, kova_data_uncompress_binary,
    kova_block_compress_binary_add, kova_block_compress_binary_rollback);
const datatype_ops_t kStringOps = ops_with(
    datatype_default_text, kova_data_compress_string_begin, kova_data_compress_string_add,
    kova_data_compress_string_rollback, kova_data_compress_string_end, kova_data_uncompress_string,
    kova_block_compress_string_add, kova_block_compress_string_rollback);
const datatype_ops_t kDatetimeOps =
    ops_with(datatype_default_datetime, kova_data_compress_datetime_ms_begin,
             kova_data_compress_datetime_ms_add, kova_data_compress_datetime_ms_rollback,
             kova_data_compress_datetime_ms_end, kova_data_uncompress_datetime_ms,
             kova_block_compress_datetime_ms_add, kova_block_compress_datetime_ms_rollback);

// Indexed by id. Columns: id, names, aux, max, storage, show, ops.
const datatype_info_t kCatalogue[kDatatypeRows] = {
    {0, kNoNames, 1, 0, 0, 0, &kPlaceholderOps},
    {KOVA_DT_BOOL, kBoolNames, 2, 1, 1, 3, &kBoolOps},
    {KOVA_DT_INT, kIntNames, 9, 4, 4, 11, &kIntOps},
    {KOVA_DT_INT64, kInt64Names, 17, 8, 8, 20, &kInt64Ops},
    {KOVA_DT_FLOAT, kFloatNames, 9, 4, 4, 30, &kFloatOps},
    {KOVA_DT_DOUBLE, kDoubleNames, 17, 8, 8, 36, &kDoubleOps},
    {KOVA_DT_BINARY, kBinaryNames, 1, 2147483647, 8, 0, &kBinaryOps},
    {KOVA_DT_STRING, kStringNames, 1, 254, 0, 0, &kStringOps},
    {KOVA_DT_DATETIME, kDatetimeNames, 17, 8, 8, 23, &kDatetimeOps},
    {KOVA_DT_POINTER, kPointerNames, 17, 8, 8, 33, &kPlaceholderOps},
};

// ASCII-only so that the host's locale cannot change which names match.
bool equal_nocase(const char* a, const char* b) {
  // Walks both strings together; a mismatch ends the loop before the NUL test, so reaching NUL
  // means both ended, e.g. "INT" matches "int" but "int" does not match "int4".
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

}  // namespace

const datatype_info_t* datatype_info(int32_t id) {
  // Id 0 is out of range here, so the placeholder row is never returned.
  if (id < KOVA_DT_BOOL || id > KOVA_DT_POINTER) {
    LOG_ERR("[datatype=%d]invalid data_type", id);
    return nullptr;
  }
  return &kCatalogue[id];
}

const datatype_info_t* datatype_by_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  // The pointer type is deliberately not searched: it cannot be declared by
  // name, only by id.
  for (int32_t id = KOVA_DT_BOOL; id <= KOVA_DT_DATETIME; ++id) {
    // The inner loop also stops at an empty entry; rows are tried in id order and the first match
    // wins.
    for (const char* const* n = kCatalogue[id].names; *n != nullptr && (*n)[0] != '\0'; ++n) {
      if (equal_nocase(*n, name)) return &kCatalogue[id];
    }
  }
  return nullptr;
}

const char* datatype_name(int32_t id) {
  // Accepts 0 to 9, unlike datatype_info, so id 0 gives row 0's empty name.
  if (id < 0 || id >= kDatatypeRows) return "";
  return kCatalogue[id].names[0];
}

int32_t datatype_default_bool(void* out, int32_t* len) {
  // The room needed is 1 byte; with len null nothing checks the room before writing.
  const uint8_t value = 0;
  return write_fixed(out, len, &value, 1);
}

int32_t datatype_default_int(void* out, int32_t* len) {
  const int32_t value = 0;
  return write_fixed(out, len, &value, 4);
}

int32_t datatype_default_int64(void* out, int32_t* len) {
  const int64_t value = 0;
  return write_fixed(out, len, &value, 8);
}

int32_t datatype_default_float(void* out, int32_t* len) {
  const float value = 0.0f;
  return write_fixed(out, len, &value, 4);
}

int32_t datatype_default_double(void* out, int32_t* len) {
  const double value = 0.0;
  return write_fixed(out, len, &value, 8);
}

int32_t datatype_default_datetime(void* out, int32_t* len) {
  // Checked before datetime_now, so the clock is not read when the room is too small.
  if (len != nullptr && *len < 8) return KOVA_EINVAL;
  const int64_t now = datetime_now(nullptr);
  return write_fixed(out, len, &now, 8);
}

int32_t datatype_default_text(void* out, int32_t* len) {
  // Without a room to check there is nothing safe to write.
  if (len == nullptr) return 0;
  // At least one byte is needed for the NUL; len comes back 0, the text's length without the NUL.
  if (*len < 1) return KOVA_EINVAL;
  if (out == nullptr) return KOVA_EFAULT;
  *static_cast<char*>(out) = '\0';
  *len = 0;
  return 0;
}

int32_t datatype_default_none(void* /*out*/, int32_t* len) {
  // out is never touched; len becomes 0 even though the call fails.
  if (len != nullptr) *len = 0;
  return KOVA_ENOSYS;
}
