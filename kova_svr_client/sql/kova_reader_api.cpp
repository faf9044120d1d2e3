/*
 * Entry points that the kova_reader_t constructor places in each table's handle record. Each one
 * resolves the table through from_handle. If that gives null, it logs and returns a fixed failure
 * value; otherwise it forwards to the table's method, which reaches the derived kind through
 * virtual dispatch. The value getters first try the row view the table may publish, which reads
 * the current row in place, and fall back to the kind's getter. Destruction, statement queries and
 * the int-to-bool conversion add checks of their own.
 */
#include "sql/kova_reader_api.h"

#include "sql/kova_reader.h"

#define KOVA_LOG_SRC "kova_reader"
#include "gux/gux_log.h"

// Binds `t` to the table behind `h`, or logs the refusal (under the calling
// function's name and line) and returns `fail`. Used at the top of every
// handle function; `fail` is empty in the functions that return nothing.
#define KOVA_TABLE_OR_RETURN(fail)                        \
  kova_reader_t* const t = kova_reader_t::from_handle(h); \
  if (t == nullptr) {                                     \
    LOG_ERR("invalid self parameter");                    \
    return fail;                                          \
  }

// Deletes through the virtual destructor unless set_owned marked the table as owned; an invalid
// handle only logs.
void kova_v3_kill_me(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN();
  if (t->owned()) {
    // Deleting it would leave its owner (a client object) with a dangling
    // member; the owner releases it.
    LOG_ERR("[table=" KOVA_PTR_FMT "]table is owned by another object, not deleted",
            KOVA_PTR_ARG(t));
    return;
  }
  delete t;
}

int32_t kova_v3_open(kova_v3_reader* h, const char* source) {
  // An invalid handle gives KOVA_ENOSYS here, while most other status-returning entry points give
  // KOVA_EINVAL.
  KOVA_TABLE_OR_RETURN(KOVA_ENOSYS);
  return t->open(source);
}

extern "C" KOVA_API int32_t kova_v3_table_query(kova_v3_reader* h, const char* sql, int32_t len) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  // Other kinds use slot 3 for their own ends (a query result re-runs its
  // query on the server); only tables that take statements are reached here.
  if (t->implement_type() != KOVA_READER_PG) return KOVA_ENOSYS;
  return t->query(sql, len);
}

int32_t kova_v3_field_count(kova_v3_reader* h) {
  // Failure values are chosen per function: 0 for counts and sizes, null for pointers, and a
  // status code for operations.
  KOVA_TABLE_OR_RETURN(0);
  return t->field_count();
}

int32_t kova_v3_field_add(kova_v3_reader* h, const char* name, int32_t data_type, int32_t length,
                          int32_t is_null, int32_t* out_index) {
  // Written out instead of using the macro so that a bad handle also sets *out_index to -1, not
  // just the status.
  kova_reader_t* const t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR("invalid self parameter");
    if (out_index != nullptr) *out_index = -1;
    return KOVA_EINVAL;
  }
  return t->field_add(name, data_type, length, is_null, out_index);
}

int32_t kova_v3_field_add_ref(kova_v3_reader* h, const char* name, int32_t data_type,
                              int32_t length, int32_t is_null, int32_t* out_index) {
  kova_reader_t* const t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR("invalid self parameter");
    if (out_index != nullptr) *out_index = -1;
    return KOVA_EINVAL;
  }
  return t->field_add_ref(name, data_type, length, is_null, out_index);
}

const kova_v3_field_t* kova_v3_field_get(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  return t->field_get(index);
}

const kova_v3_field_t* kova_v3_field_find(kova_v3_reader* h, const char* name) {
  KOVA_TABLE_OR_RETURN(nullptr);
  return t->field_find(name);
}

const datatype_info_t* kova_v3_field_get_datatype(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  return t->field_get_datatype(index);
}

const datatype_info_t* kova_v3_field_find_datatype(kova_v3_reader* h, const char* name) {
  KOVA_TABLE_OR_RETURN(nullptr);
  return t->field_find_datatype(name);
}

int32_t kova_v3_field_show_length(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(0);
  const uint32_t width = t->field_show_length(index);
  // The width is unsigned in the table but int32_t here, so larger values are clamped; 3000000000
  // gives 2147483647.
  return width > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width);
}

int64_t kova_v3_row_count(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(0);
  return t->row_count();
}

kova_table_local_iterator_t* kova_v3_cursor_new(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(nullptr);
  return t->cursor_new();
}

int32_t kova_v3_cursor_next(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->cursor_next();
}

int32_t kova_v3_cursor_set(kova_v3_reader* h, int64_t row) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->cursor_set(row);
}

int32_t kova_v3_cursor_reset(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->cursor_reset();
}

const char* kova_v3_get_str_aligned(kova_v3_reader* h, int32_t index, int32_t* len) {
  // A bad handle gives "" with length 0, the same result get_str_aligned gives for an invalid
  // index, so callers can print it without a null check.
  kova_reader_t* const t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR("invalid self parameter");
    if (len != nullptr) *len = 0;
    return "";
  }
  return t->get_str_aligned(index, len);
}

const char* kova_v3_get_field_aligned(kova_v3_reader* h, int32_t index, int32_t* len) {
  kova_reader_t* const t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR("invalid self parameter");
    if (len != nullptr) *len = 0;
    return "";
  }
  return t->get_field_aligned(index, len);
}

void kova_v3_clear(kova_v3_reader* h, int32_t rows, int32_t fields) {
  KOVA_TABLE_OR_RETURN();
  t->clear(rows, fields);
}

int32_t kova_v3_is_null(kova_v3_reader* h, int32_t index) {
  // A bad handle reports the value as null (1), so callers that skip null values also skip reads
  // through an invalid handle.
  KOVA_TABLE_OR_RETURN(1);
  return t->is_null(index);
}

const uint8_t* kova_v3_get_bool(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const uint8_t* value;
  // row_view_peek answers from the published view when it covers this index and type; only when it
  // returns false is the kind's virtual getter called.
  if (row_view_peek(t->view(), index, KOVA_DT_BOOL, &value)) return value;
  return t->get_bool(index);
}

const int32_t* kova_v3_get_int(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const int32_t* value;
  if (row_view_peek(t->view(), index, KOVA_DT_INT, &value)) return value;
  return t->get_int(index);
}

const int64_t* kova_v3_get_int64(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const int64_t* value;
  if (row_view_peek(t->view(), index, KOVA_DT_INT64, &value)) return value;
  return t->get_int64(index);
}

const int64_t* kova_v3_get_datetime_ms(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const int64_t* value;
  if (row_view_peek(t->view(), index, KOVA_DT_DATETIME, &value)) return value;
  return t->get_datetime_ms(index);
}

const float* kova_v3_get_float(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const float* value;
  if (row_view_peek(t->view(), index, KOVA_DT_FLOAT, &value)) return value;
  return t->get_float(index);
}

const double* kova_v3_get_double(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  const double* value;
  if (row_view_peek(t->view(), index, KOVA_DT_DOUBLE, &value)) return value;
  return t->get_double(index);
}

const char* kova_v3_get_string(kova_v3_reader* h, int32_t index, int32_t* len) {
  // Unlike the aligned getters, a bad handle gives null here, with *len set to 0.
  kova_reader_t* const t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR("invalid self parameter");
    if (len != nullptr) *len = 0;
    return nullptr;
  }
  const char* text;
  // On a true return the text comes from the view and the kind's getter is not called.
  if (row_view_string(t->view(), index, &text, len)) return text;
  return t->get_string(index, len);
}

void* kova_v3_get_pointer(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(nullptr);
  // Pointers have no row view path and come only from the kind's getter.
  return t->get_pointer(index);
}

int32_t kova_v3_row_add(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->row_add();
}

int32_t kova_v3_set_null(kova_v3_reader* h, int32_t index) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_null(index);
}

int32_t kova_v3_set_bool(kova_v3_reader* h, int32_t index, int32_t value) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  // The int32_t is narrowed by != 0, so 2 or -1 store true.
  return t->set_bool(index, value != 0);
}

int32_t kova_v3_set_int(kova_v3_reader* h, int32_t index, int32_t value) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_int(index, value);
}

int32_t kova_v3_set_int64(kova_v3_reader* h, int32_t index, int64_t value) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_int64(index, value);
}

int32_t kova_v3_set_datetime_ms(kova_v3_reader* h, int32_t index, int64_t ms) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_datetime_ms(index, ms);
}

int32_t kova_v3_set_float(kova_v3_reader* h, int32_t index, float value) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_float(index, value);
}

int32_t kova_v3_set_double(kova_v3_reader* h, int32_t index, double value) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_double(index, value);
}

int32_t kova_v3_set_string(kova_v3_reader* h, int32_t index, const char* str, int32_t len) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_string(index, str, len);
}

int32_t kova_v3_set_pointer(kova_v3_reader* h, int32_t index, void* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_pointer(index, p);
}

int32_t kova_v3_set_bool_ref(kova_v3_reader* h, int32_t index, const uint8_t* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  // By-reference setters go through the base class checks in set_ref rather than a virtual slot of
  // their own.
  return t->set_bool_ref(index, p);
}

int32_t kova_v3_set_int_ref(kova_v3_reader* h, int32_t index, const int32_t* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_int_ref(index, p);
}

int32_t kova_v3_set_int64_ref(kova_v3_reader* h, int32_t index, const int64_t* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_int64_ref(index, p);
}

int32_t kova_v3_set_datetime_ms_ref(kova_v3_reader* h, int32_t index, const int64_t* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_datetime_ms_ref(index, p);
}

int32_t kova_v3_set_float_ref(kova_v3_reader* h, int32_t index, const float* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_float_ref(index, p);
}

int32_t kova_v3_set_double_ref(kova_v3_reader* h, int32_t index, const double* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_double_ref(index, p);
}

int32_t kova_v3_set_string_ref(kova_v3_reader* h, int32_t index, const char* p) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->set_string_ref(index, p);
}

int32_t kova_v3_row_add_commit(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(KOVA_EINVAL);
  return t->row_add_commit();
}

int32_t kova_v3_editing_mode_get(kova_v3_reader* h) {
  // A bad handle reads as editing mode 0.
  KOVA_TABLE_OR_RETURN(0);
  return t->editing_mode_get();
}

void kova_v3_editing_mode_set(kova_v3_reader* h, int32_t on) {
  // Entry points returning void have nothing to report, so a bad handle only logs.
  KOVA_TABLE_OR_RETURN();
  t->editing_mode_set(on);
}

int32_t kova_v3_row_bytes(kova_v3_reader* h) {
  // Kinds that do not override the row byte methods get the base defaults of 0 and a setter that
  // does nothing.
  KOVA_TABLE_OR_RETURN(0);
  return t->row_bytes();
}

int32_t kova_v3_row_waste_bytes(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(0);
  return t->row_waste_bytes();
}

int32_t kova_v3_row_block_bytes_get(kova_v3_reader* h) {
  KOVA_TABLE_OR_RETURN(0);
  return t->row_block_bytes_get();
}

void kova_v3_row_block_bytes_set(kova_v3_reader* h, int32_t bytes) {
  KOVA_TABLE_OR_RETURN();
  t->row_block_bytes_set(bytes);
}
