// Checked access to one field of one row of a local table: the null test and
// null setter, and a getter and a setter per data type. Getters return the
// address of the value inside the row (or, for by-reference and pointer
// fields, the stored pointer itself), valid while the row lives; setters
// write the value, set the field's not-null bit and read the value back.
// The bytes are read and written by the row codec (sql/kova_row_codec.h);
// these functions add the checks and the log lines.
//
// Every function checks its row: a null row, a row whose deleted flag is set
// or whose recorded field count does not cover the index is refused like an
// invalid index (22 / null / 1), with one log line.
//
// Thread-safety: none needed beyond the table's one-thread rule; the row is
// only read or written in place.
#ifndef KOVA_KOVA_TABLE_LOCAL_VALUE_H_
#define KOVA_KOVA_TABLE_LOCAL_VALUE_H_

#include <cstdint>

#include "kova_table_local/kova_table_local_field.h"
#include "kova_table_local/kova_table_local_format.h"

namespace kova_table_local {

// 1 when the field is null or on any error, 0 when it holds a value.
int32_t value_is_null(const local_fields_t& fields, const row_t* row, int32_t index);
// Clears the field's bit; the value bytes stay. 0 or 22.
int32_t value_set_null(const local_fields_t& fields, row_t* row, int32_t index);

const uint8_t* value_get_bool(const local_fields_t& fields, const row_t* row, int32_t index);
const int32_t* value_get_int(const local_fields_t& fields, const row_t* row, int32_t index);
const int64_t* value_get_int64(const local_fields_t& fields, const row_t* row, int32_t index);
const int64_t* value_get_datetime_ms(const local_fields_t& fields, const row_t* row,
                                     int32_t index);
const float* value_get_float(const local_fields_t& fields, const row_t* row, int32_t index);
const double* value_get_double(const local_fields_t& fields, const row_t* row, int32_t index);
// A pointer field or any by-reference field: the stored pointer (null when null).
void* value_get_pointer(const local_fields_t& fields, const row_t* row, int32_t index);
// The bytes of a string field and their count (0 with null on failure).
const char* value_get_string(const local_fields_t& fields, const row_t* row, int32_t index,
                             int32_t* out_len);

// 0, 22 (row, index, type, by-reference field, too long) or 14 (the value
// read back differs; it stays written). Floats and doubles are verified by
// their bytes, so NaN and -0.0 store and return 0.
int32_t value_set_bool(const local_fields_t& fields, row_t* row, int32_t index, bool value);
int32_t value_set_int(const local_fields_t& fields, row_t* row, int32_t index, int32_t value);
int32_t value_set_int64(const local_fields_t& fields, row_t* row, int32_t index, int64_t value);
int32_t value_set_datetime_ms(const local_fields_t& fields, row_t* row, int32_t index,
                              int64_t ms);
int32_t value_set_float(const local_fields_t& fields, row_t* row, int32_t index, float value);
int32_t value_set_double(const local_fields_t& fields, row_t* row, int32_t index, double value);
// Pointer fields and by-reference fields: stores p; null p makes the field null.
int32_t value_set_pointer(const local_fields_t& fields, row_t* row, int32_t index, const void* p);
// Stored strings copy len bytes (may hold NULs; the length byte rules); a
// by-reference string field stores str itself (len ignored).
int32_t value_set_string(const local_fields_t& fields, row_t* row, int32_t index, const char* str,
                         int32_t len);

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_VALUE_H_
