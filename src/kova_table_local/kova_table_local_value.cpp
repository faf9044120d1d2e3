/*
 * Implements checked access to single fields of a row. Every getter and setter first resolves the
 * field through read_field or write_field, which refuse a null row, a deleted row, or an index
 * outside either the schema's field count or the row's own field count, and log under the caller's
 * name. The fixed-size types go through the get_fixed and set_fixed templates, which add the
 * data-type check and, for setters, a byte-wise read-back after the write. The pointer and string
 * accessors repeat that pattern by hand. No state is kept between calls, and each row is changed
 * in place.
 */
#include "kova_table_local/kova_table_local_value.h"

#include <cstring>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_table_local_value"

namespace kova_table_local {

namespace {

// The field for a read of `row`, or null after logging why not.
const field_t* read_field(const local_fields_t& fields, const row_t* row, int32_t index,
                          const char* func) {
  // n is signed so that a negative index is caught by index < 0 before the unsigned cast below,
  // where -1 would become 4294967295.
  const int n = static_cast<int>(fields.count());
  if (!row) {
    LOG_ERR_AT(func, "[field_index=%d, %d]row_data is NULL", index, n);
    return nullptr;
  }
  // The index must fit both the schema and the row's recorded count, so a row stored with fewer
  // fields than the schema is refused instead of read past its end.
  if (index < 0 || index >= n || static_cast<uint32_t>(index) >= row_field_count(row) ||
      row_deleted(row)) {
    LOG_ERR_AT(func, "[field_index=%d, %d]invalid field_index", index, n);
    return nullptr;
  }
  return fields.at(static_cast<uint32_t>(index));
}

// The field for a write of `row`, or null after logging why not.
const field_t* write_field(const local_fields_t& fields, const row_t* row, int32_t index,
                           const char* func) {
  // Same checks as read_field; only the null-row log line differs.
  const int n = static_cast<int>(fields.count());
  if (!row) {
    LOG_ERR_AT(func, "row is NULL");
    return nullptr;
  }
  if (index < 0 || index >= n || static_cast<uint32_t>(index) >= row_field_count(row) ||
      row_deleted(row)) {
    LOG_ERR_AT(func, "[field_index=%d, %d]invalid field_index", index, n);
    return nullptr;
  }
  return fields.at(static_cast<uint32_t>(index));
}

// Shared by the fixed-size getters: the value's address or null.
template <typename T>
const T* get_fixed(const local_fields_t& fields, const row_t* row, int32_t index, int32_t type,
                   const char* func) {
  const field_t* f = read_field(fields, row, index, func);
  if (!f) return nullptr;
  const T* value = nullptr;
  // A false return from row_field_read is logged as a type mismatch, reporting the field's own
  // type rather than the requested one.
  if (!row_field_read(row, f->at, type, &value)) {
    LOG_ERR_AT(func, "[field_index=%d][data_type=%d] data_type not match", index, f->type());
    return nullptr;
  }
  return value;
}

// Shared by the fixed-size setters: write, then compare the bytes read back.
template <typename T>
int32_t set_fixed(const local_fields_t& fields, row_t* row, int32_t index, int32_t type, T value,
                  const char* func) {
  const field_t* f = write_field(fields, row, index, func);
  if (!f) return KOVA_EINVAL;
  // Setters compare the tag exactly, so value_set_int64 on a datetime field is refused even though
  // both store an int64_t.
  if (f->type() != type) {
    LOG_ERR_AT(func, "[field_index=%d][data_type=%d] data_type not match", index, f->type());
    return KOVA_EINVAL;
  }
  // By-reference fields hold a pointer, so a fixed value is never written over one.
  if (f->is_ref()) {
    LOG_ERR_AT(func, "[field_index=%d][data_type=%d][ref=1]we should call ref version", index,
               f->type());
    return KOVA_EINVAL;
  }
  row_field_put(row, f->at, value);
  const T* back = row_field_get<T>(row, f->at);
  // The comparison covers sizeof value bytes: 1 for a bool byte, 8 for an int64_t or a double.
  if (!back || memcmp(back, &value, sizeof value) != 0) {
    LOG_ERR_AT(func, "verify failed");
    return KOVA_EFAULT;
  }
  return 0;
}

}  // namespace

int32_t value_is_null(const local_fields_t& fields, const row_t* row, int32_t index) {
  const field_t* f = read_field(fields, row, index, __func__);
  if (!f) return 1;
  return row_field_present(row, f->at) ? 0 : 1;
}

int32_t value_set_null(const local_fields_t& fields, row_t* row, int32_t index) {
  const field_t* f = write_field(fields, row, index, __func__);
  if (!f) return KOVA_EINVAL;
  // No type or by-reference check here, so a field of any kind can be cleared.
  row_field_clear(row, f->at);
  return 0;
}

const uint8_t* value_get_bool(const local_fields_t& fields, const row_t* row, int32_t index) {
  return get_fixed<uint8_t>(fields, row, index, KOVA_DT_BOOL, __func__);
}
const int32_t* value_get_int(const local_fields_t& fields, const row_t* row, int32_t index) {
  return get_fixed<int32_t>(fields, row, index, KOVA_DT_INT, __func__);
}
const int64_t* value_get_int64(const local_fields_t& fields, const row_t* row, int32_t index) {
  return get_fixed<int64_t>(fields, row, index, KOVA_DT_INT64, __func__);
}
const int64_t* value_get_datetime_ms(const local_fields_t& fields, const row_t* row,
                                     int32_t index) {
  return get_fixed<int64_t>(fields, row, index, KOVA_DT_DATETIME, __func__);
}
const float* value_get_float(const local_fields_t& fields, const row_t* row, int32_t index) {
  return get_fixed<float>(fields, row, index, KOVA_DT_FLOAT, __func__);
}
const double* value_get_double(const local_fields_t& fields, const row_t* row, int32_t index) {
  return get_fixed<double>(fields, row, index, KOVA_DT_DOUBLE, __func__);
}

void* value_get_pointer(const local_fields_t& fields, const row_t* row, int32_t index) {
  const field_t* f = read_field(fields, row, index, __func__);
  if (!f) return nullptr;
  // The check is on the field's slot through row_field_holds_pointer, not on its data type, so any
  // by-reference field passes.
  if (!row_field_holds_pointer(f->at)) {
    LOG_ERR("[field_index=%d][data_type=%d] data_type not match", index, f->type());
    return nullptr;
  }
  return row_field_pointer(row, f->at);
}

const char* value_get_string(const local_fields_t& fields, const row_t* row, int32_t index,
                             int32_t* out_len) {
  // Zeroed first so that *out_len is 0 on every failure path.
  if (out_len) *out_len = 0;
  const field_t* f = read_field(fields, row, index, __func__);
  if (!f) return nullptr;
  if (f->type() != KOVA_DT_STRING) {
    LOG_ERR("[field_index=%d][data_type=%d] data_type not match", index, f->type());
    return nullptr;
  }
  return row_field_string(row, f->at, out_len);
}

int32_t value_set_bool(const local_fields_t& fields, row_t* row, int32_t index, bool value) {
  // Any true becomes the byte 1, so read-back compares 1 with 1.
  const uint8_t byte = value ? 1 : 0;
  return set_fixed<uint8_t>(fields, row, index, KOVA_DT_BOOL, byte, __func__);
}
int32_t value_set_int(const local_fields_t& fields, row_t* row, int32_t index, int32_t value) {
  return set_fixed<int32_t>(fields, row, index, KOVA_DT_INT, value, __func__);
}
int32_t value_set_int64(const local_fields_t& fields, row_t* row, int32_t index, int64_t value) {
  return set_fixed<int64_t>(fields, row, index, KOVA_DT_INT64, value, __func__);
}
int32_t value_set_datetime_ms(const local_fields_t& fields, row_t* row, int32_t index,
                              int64_t ms) {
  return set_fixed<int64_t>(fields, row, index, KOVA_DT_DATETIME, ms, __func__);
}
int32_t value_set_float(const local_fields_t& fields, row_t* row, int32_t index, float value) {
  return set_fixed<float>(fields, row, index, KOVA_DT_FLOAT, value, __func__);
}
int32_t value_set_double(const local_fields_t& fields, row_t* row, int32_t index, double value) {
  return set_fixed<double>(fields, row, index, KOVA_DT_DOUBLE, value, __func__);
}

int32_t value_set_pointer(const local_fields_t& fields, row_t* row, int32_t index, const void* p) {
  const field_t* f = write_field(fields, row, index, __func__);
  if (!f) return KOVA_EINVAL;
  if (!row_field_holds_pointer(f->at)) {
    LOG_ERR("[field_index=%d][data_type=%d] data_type or ref not match", index, f->type());
    return KOVA_EINVAL;
  }
  row_field_put_pointer(row, f->at, p);
  // A pointer is verified by address equality rather than by bytes.
  if (row_field_pointer(row, f->at) != p) {
    LOG_ERR("verify failed");
    return KOVA_EFAULT;
  }
  return 0;
}

int32_t value_set_string(const local_fields_t& fields, row_t* row, int32_t index, const char* str,
                         int32_t len) {
  const field_t* f = write_field(fields, row, index, __func__);
  if (!f) return KOVA_EINVAL;
  if (f->type() != KOVA_DT_STRING) {
    LOG_ERR("[field_index=%d][data_type=%d] data_type not match", index, f->type());
    return KOVA_EINVAL;
  }
  // This runs before the null test, so a null str on a by-reference field reaches
  // value_set_pointer instead of being refused.
  if (f->is_ref()) return value_set_pointer(fields, row, index, str);
  if (!str) {
    LOG_ERR("[field_index=%d][data_type=%d] str is NULL", index, f->type());
    return KOVA_EINVAL;
  }
  // len must lie in 0..pub.length. With a length of 16, a len of 16 is stored and 17 is refused. A
  // len of 0 stores an empty string, and its read-back compares zero bytes.
  if (len < 0 || len > f->pub.length) {
    LOG_ERR("[field_index=%d][data_type=%d][length=%d, %d] length too long", index, f->type(), len,
            f->pub.length);
    return KOVA_EINVAL;
  }
  row_field_put_string(row, f->at, str, static_cast<uint8_t>(len));
  int32_t back_len = 0;
  const char* back = row_field_string(row, f->at, &back_len);
  // Both the length read back and the bytes must match what was passed.
  if (!back || back_len != len || memcmp(back, str, static_cast<size_t>(len)) != 0) {
    LOG_ERR("verify failed");
    return KOVA_EFAULT;
  }
  return 0;
}

}  // namespace kova_table_local
