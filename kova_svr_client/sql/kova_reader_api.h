// The functions behind the table handle record kova_v3_reader. Each takes the
// handle first, finds the table object through the record's field 0 and
// forwards to the object's operation. A null handle, or one whose field 0 is
// null, is refused: one "invalid self parameter" line (under the function's
// own name) and the failure value noted beside each declaration.
//
// These are not exported symbols: hosts reach them only through the record
// that kova_reader_t's constructor fills.
//
// Thread-safety: no state of their own; a table and its handle are used by
// one thread at a time.
#ifndef KOVA_KOVA_READER_API_H_
#define KOVA_KOVA_READER_API_H_

#include <cstdint>

#include "kova/kova_table.h"

// Deletes the table. A table owned by another object (the result table of a
// client object) is not deleted: one log line. Invalid handle: log only.
void kova_v3_kill_me(kova_v3_reader* h);
int32_t kova_v3_open(kova_v3_reader* h, const char* source);  // invalid: 40
int32_t kova_v3_field_count(kova_v3_reader* h);               // invalid: 0
// Invalid handle: 22 and *out_index = -1 (when out_index is given).
int32_t kova_v3_field_add(kova_v3_reader* h, const char* name, int32_t data_type, int32_t length,
                          int32_t is_null, int32_t* out_index);
int32_t kova_v3_field_add_ref(kova_v3_reader* h, const char* name, int32_t data_type,
                              int32_t length, int32_t is_null, int32_t* out_index);
const kova_v3_field_t* kova_v3_field_get(kova_v3_reader* h, int32_t index);               // null
const kova_v3_field_t* kova_v3_field_find(kova_v3_reader* h, const char* name);           // null
const datatype_info_t* kova_v3_field_get_datatype(kova_v3_reader* h, int32_t index);      // null
const datatype_info_t* kova_v3_field_find_datatype(kova_v3_reader* h, const char* name);  // null
int32_t kova_v3_field_show_length(kova_v3_reader* h, int32_t index);  // invalid: 0
int64_t kova_v3_row_count(kova_v3_reader* h);                         // invalid: 0
kova_table_local_iterator_t* kova_v3_cursor_new(kova_v3_reader* h);   // invalid: null
int32_t kova_v3_cursor_next(kova_v3_reader* h);                       // invalid: 22
int32_t kova_v3_cursor_set(kova_v3_reader* h, int64_t row);           // invalid: 22
int32_t kova_v3_cursor_reset(kova_v3_reader* h);                      // invalid: 22
// Invalid handle: "" and *len = 0 (when len is given).
const char* kova_v3_get_str_aligned(kova_v3_reader* h, int32_t index, int32_t* len);
const char* kova_v3_get_field_aligned(kova_v3_reader* h, int32_t index, int32_t* len);
void kova_v3_clear(kova_v3_reader* h, int32_t rows, int32_t fields);  // invalid: log only
int32_t kova_v3_is_null(kova_v3_reader* h, int32_t index);            // invalid: 1
// Getters: the address of the value, null for a null field, an error or an
// invalid handle.
const uint8_t* kova_v3_get_bool(kova_v3_reader* h, int32_t index);
const int32_t* kova_v3_get_int(kova_v3_reader* h, int32_t index);
const int64_t* kova_v3_get_int64(kova_v3_reader* h, int32_t index);
const int64_t* kova_v3_get_datetime_ms(kova_v3_reader* h, int32_t index);
const float* kova_v3_get_float(kova_v3_reader* h, int32_t index);
const double* kova_v3_get_double(kova_v3_reader* h, int32_t index);
// Invalid handle: null and *len = 0 (when len is given).
const char* kova_v3_get_string(kova_v3_reader* h, int32_t index, int32_t* len);
void* kova_v3_get_pointer(kova_v3_reader* h, int32_t index);  // the stored pointer
// Row building and setters: invalid handle gives 22.
int32_t kova_v3_row_add(kova_v3_reader* h);
int32_t kova_v3_set_null(kova_v3_reader* h, int32_t index);
int32_t kova_v3_set_bool(kova_v3_reader* h, int32_t index, int32_t value);  // non-zero: true
int32_t kova_v3_set_int(kova_v3_reader* h, int32_t index, int32_t value);
int32_t kova_v3_set_int64(kova_v3_reader* h, int32_t index, int64_t value);
int32_t kova_v3_set_datetime_ms(kova_v3_reader* h, int32_t index, int64_t ms);
int32_t kova_v3_set_float(kova_v3_reader* h, int32_t index, float value);
int32_t kova_v3_set_double(kova_v3_reader* h, int32_t index, double value);
int32_t kova_v3_set_string(kova_v3_reader* h, int32_t index, const char* str, int32_t len);
int32_t kova_v3_set_pointer(kova_v3_reader* h, int32_t index, void* p);
int32_t kova_v3_set_bool_ref(kova_v3_reader* h, int32_t index, const uint8_t* p);
int32_t kova_v3_set_int_ref(kova_v3_reader* h, int32_t index, const int32_t* p);
int32_t kova_v3_set_int64_ref(kova_v3_reader* h, int32_t index, const int64_t* p);
int32_t kova_v3_set_datetime_ms_ref(kova_v3_reader* h, int32_t index, const int64_t* p);
int32_t kova_v3_set_float_ref(kova_v3_reader* h, int32_t index, const float* p);
int32_t kova_v3_set_double_ref(kova_v3_reader* h, int32_t index, const double* p);
int32_t kova_v3_set_string_ref(kova_v3_reader* h, int32_t index, const char* p);
int32_t kova_v3_row_add_commit(kova_v3_reader* h);
int32_t kova_v3_editing_mode_get(kova_v3_reader* h);                 // invalid: 0
void kova_v3_editing_mode_set(kova_v3_reader* h, int32_t on);        // invalid: log only
int32_t kova_v3_row_bytes(kova_v3_reader* h);                        // invalid: 0
int32_t kova_v3_row_waste_bytes(kova_v3_reader* h);                  // invalid: 0
int32_t kova_v3_row_block_bytes_get(kova_v3_reader* h);              // invalid: 0
void kova_v3_row_block_bytes_set(kova_v3_reader* h, int32_t bytes);  // invalid: log only

#endif  // KOVA_KOVA_READER_API_H_
