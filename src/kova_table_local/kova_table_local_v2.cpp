/*
 * Forwards each reader operation of the local table to kova_table_local_inner_t, which holds the
 * fields, rows and cursor. In this file the inner object is created through check_inner only by
 * field_add, has_timestamp_field(on), client_mode(on) and copy_data_to for its destination. Other
 * calls made before that log and return a neutral value through NEED_INNER. Current-row reads try
 * the in-place row view first and fall back to the checked value_* functions. Current-row writes
 * go to the row being added (row_add_row), while the by-row forms apply the same functions to a
 * row the caller supplies.
 */
#include "kova_table_local/kova_table_local_v2.h"

#include <new>

#include "gux/gux_log.h"
#include "kova_table_local/kova_table_local_rows_iterator.h"
#include "kova_table_local/kova_table_local_value.h"

#define KOVA_LOG_SRC "kova_table_local_v2"

using namespace kova_table_local;

// Logs and returns `result` when the inner object does not exist yet. An empty argument gives a
// bare return, which the void methods use.
#define NEED_INNER(result)        \
  do {                            \
    if (!m_inner) {               \
      LOG_ERR("m_inner is NULL"); \
      return result;              \
    }                             \
  } while (0)

// The current row for reading, or return `result` when there is none (the
// inner object has logged "EOF").
#define READ_ROW(row, result)                                              \
  NEED_INNER(result);                                                      \
  const row_t* row = m_inner->read_row();                                  \
  if (!row && !m_inner->editing_mode_get()) return result

// The in-place read the table handle takes first (kova_row_view.h), for
// callers that reach the table object directly: the cursor's row is always
// live and built for the current fields, so only the field needs checking.
// Anything unusual takes the checked path below, which logs.
#define PEEK(T, index, type)                                                \
  do {                                                                      \
    const T* peek_value;                                                    \
    if (row_view_peek(view(), index, type, &peek_value)) return peek_value; \
  } while (0)

// The inner object stops updating the view, and the view is blanked, before clear(true, true)
// drops rows and fields. This way the view holds no pointer into row memory that the clear
// releases.
kova_table_local_v2_t::~kova_table_local_v2_t() {
  if (m_inner) {
    m_inner->set_view_target(nullptr);
    *view_target() = row_view_t();
    m_inner->clear(true, true);
    delete m_inner;
    m_inner = nullptr;
  }
}

// Returns 0 at once when the inner object exists. A new one is handed this table's view target
// before any other use.
int32_t kova_table_local_v2_t::check_inner() {
  if (m_inner) return 0;
  m_inner = new (std::nothrow) kova_table_local_inner_t();
  if (!m_inner) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  m_inner->set_view_target(view_target());
  return 0;
}

int32_t kova_table_local_v2_t::open(const char*) { return KOVA_ENOSYS; }
int32_t kova_table_local_v2_t::query(const char*, int32_t) { return KOVA_ENOSYS; }

int32_t kova_table_local_v2_t::field_count() {
  NEED_INNER(0);
  return static_cast<int32_t>(m_inner->fields().count());
}

// out_index is set to -1 first so that every failure leaves it defined. The text buffers are reset
// only after a successful add.
int32_t kova_table_local_v2_t::field_add(const field_desc_t& desc, int32_t* out_index) {
  if (out_index) *out_index = -1;
  int32_t r = check_inner();
  if (r != 0) {
    LOG_ERR("[r=%d]check_inner failed", r);
    return r;
  }
  r = m_inner->field_add(desc, out_index);
  if (r == 0) reset_text_buffers();
  return r;
}

namespace {

// The field the handle's field_add and field_add_ref describe: no index.
field_desc_t handle_field(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                          bool is_ref) {
  field_desc_t desc;
  desc.name = name;
  desc.type = data_type;
  desc.length = length;
  desc.is_null = is_null != 0;
  desc.is_ref = is_ref;
  return desc;
}

}  // namespace

int32_t kova_table_local_v2_t::field_add(const char* name, int32_t data_type, int32_t length,
                                         int32_t is_null, int32_t* out_index) {
  // field_add and field_add_ref differ only in is_ref. Any nonzero is_null becomes true in the
  // descriptor.
  return field_add(handle_field(name, data_type, length, is_null, false), out_index);
}

int32_t kova_table_local_v2_t::field_add_ref(const char* name, int32_t data_type, int32_t length,
                                             int32_t is_null, int32_t* out_index) {
  return field_add(handle_field(name, data_type, length, is_null, true), out_index);
}

// Returns the public part of the field record, or null for an index the field list does not hold.
const kova_v3_field_t* kova_table_local_v2_t::field_get(int32_t index) {
  NEED_INNER(nullptr);
  const field_t* f = m_inner->fields().get(index);
  return f ? &f->pub : nullptr;
}

const kova_v3_field_t* kova_table_local_v2_t::field_find(const char* name) {
  NEED_INNER(nullptr);
  const field_t* f = m_inner->fields().find(name);
  return f ? &f->pub : nullptr;
}

kova_table_local_iterator_t* kova_table_local_v2_t::cursor_new() {
  return kova_table_local_iterator_new(this);
}

int32_t kova_table_local_v2_t::cursor_next() {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->cursor_next();
}

int32_t kova_table_local_v2_t::cursor_set(int64_t row) {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->cursor_set(row);
}

int32_t kova_table_local_v2_t::cursor_reset() {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->cursor_reset();
}

// Does nothing when neither flag is set. Otherwise rows are always cleared, even for clear(0, 1),
// and the text buffers are reset only when fields are cleared too.
void kova_table_local_v2_t::clear(int32_t rows, int32_t fields) {
  if (!m_inner || (!rows && !fields)) return;
  m_inner->clear(true, fields != 0);
  if (fields) reset_text_buffers();
}

int64_t kova_table_local_v2_t::row_count() {
  NEED_INNER(0);
  return m_inner->row_count();
}

// With no current row and editing mode off, the value reports 1 (null). In editing mode a null row
// still goes on to value_is_null.
int32_t kova_table_local_v2_t::is_null(int32_t index) {
  READ_ROW(row, 1);
  return value_is_null(m_inner->fields(), row, index);
}
const uint8_t* kova_table_local_v2_t::get_bool(int32_t index) {
  // PEEK returns straight from the row view when the field matches. Only when it fails does the
  // call pay for the inner check and logging below.
  PEEK(uint8_t, index, KOVA_DT_BOOL);
  READ_ROW(row, nullptr);
  return value_get_bool(m_inner->fields(), row, index);
}
const int32_t* kova_table_local_v2_t::get_int(int32_t index) {
  PEEK(int32_t, index, KOVA_DT_INT);
  READ_ROW(row, nullptr);
  return value_get_int(m_inner->fields(), row, index);
}
const int64_t* kova_table_local_v2_t::get_int64(int32_t index) {
  PEEK(int64_t, index, KOVA_DT_INT64);
  READ_ROW(row, nullptr);
  return value_get_int64(m_inner->fields(), row, index);
}
const int64_t* kova_table_local_v2_t::get_datetime_ms(int32_t index) {
  PEEK(int64_t, index, KOVA_DT_DATETIME);
  READ_ROW(row, nullptr);
  return value_get_datetime_ms(m_inner->fields(), row, index);
}
const float* kova_table_local_v2_t::get_float(int32_t index) {
  PEEK(float, index, KOVA_DT_FLOAT);
  READ_ROW(row, nullptr);
  return value_get_float(m_inner->fields(), row, index);
}
const double* kova_table_local_v2_t::get_double(int32_t index) {
  PEEK(double, index, KOVA_DT_DOUBLE);
  READ_ROW(row, nullptr);
  return value_get_double(m_inner->fields(), row, index);
}
// The string fast path fills out_len itself. When it fails, out_len is zeroed first, so every
// early return of READ_ROW leaves it at 0.
const char* kova_table_local_v2_t::get_string(int32_t index, int32_t* out_len) {
  const char* text;
  if (row_view_string(view(), index, &text, out_len)) return text;
  if (out_len) *out_len = 0;
  READ_ROW(row, nullptr);
  return value_get_string(m_inner->fields(), row, index, out_len);
}
// get_pointer has no in-place path and always goes through READ_ROW.
void* kova_table_local_v2_t::get_pointer(int32_t index) {
  READ_ROW(row, nullptr);
  return value_get_pointer(m_inner->fields(), row, index);
}

int32_t kova_table_local_v2_t::row_add() {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->row_add();
}

// Each current-row setter passes whatever row_add_row() returns, null included, straight to the
// value_set_* function together with the current field list.
int32_t kova_table_local_v2_t::set_null(int32_t index) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_null(m_inner->fields(), m_inner->row_add_row(), index);
}
int32_t kova_table_local_v2_t::set_bool(int32_t index, bool value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_bool(m_inner->fields(), m_inner->row_add_row(), index, value);
}
int32_t kova_table_local_v2_t::set_int(int32_t index, int32_t value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_int(m_inner->fields(), m_inner->row_add_row(), index, value);
}
int32_t kova_table_local_v2_t::set_int64(int32_t index, int64_t value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_int64(m_inner->fields(), m_inner->row_add_row(), index, value);
}
int32_t kova_table_local_v2_t::set_datetime_ms(int32_t index, int64_t ms) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_datetime_ms(m_inner->fields(), m_inner->row_add_row(), index, ms);
}
int32_t kova_table_local_v2_t::set_float(int32_t index, float value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_float(m_inner->fields(), m_inner->row_add_row(), index, value);
}
int32_t kova_table_local_v2_t::set_double(int32_t index, double value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_double(m_inner->fields(), m_inner->row_add_row(), index, value);
}
int32_t kova_table_local_v2_t::set_string(int32_t index, const char* str, int32_t len) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_string(m_inner->fields(), m_inner->row_add_row(), index, str, len);
}
int32_t kova_table_local_v2_t::set_pointer(int32_t index, const void* p) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_pointer(m_inner->fields(), m_inner->row_add_row(), index, p);
}

int32_t kova_table_local_v2_t::row_add_commit() {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->row_add_commit();
}

int32_t kova_table_local_v2_t::editing_mode_get() {
  NEED_INNER(0);
  return m_inner->editing_mode_get() ? 1 : 0;
}

// Unlike most setters, this one does nothing and logs nothing when the inner object is missing.
void kova_table_local_v2_t::editing_mode_set(int32_t on) {
  if (m_inner) m_inner->editing_mode_set(on != 0);
}

// This setter creates the inner object, while the getter below does not. The logged code is
// KOVA_ENOMEM because that is the only failure check_inner returns.
void kova_table_local_v2_t::has_timestamp_field(int32_t on) {
  if (check_inner() != 0) {
    LOG_ERR("[r=%d]check_inner failed", KOVA_ENOMEM);
    return;
  }
  m_inner->has_timestamp_field(on != 0);
}

// Reads 0 when there is no inner object.
int32_t kova_table_local_v2_t::has_timestamp_field() {
  return m_inner && m_inner->has_timestamp_field() ? 1 : 0;
}

int32_t kova_table_local_v2_t::row_bytes() {
  NEED_INNER(0);
  return m_inner->row_bytes();
}
int32_t kova_table_local_v2_t::row_waste_bytes() {
  NEED_INNER(0);
  return static_cast<int32_t>(m_inner->row_waste_bytes());
}
int32_t kova_table_local_v2_t::row_block_bytes_get() {
  NEED_INNER(0);
  return static_cast<int32_t>(m_inner->row_block_bytes_get());
}
// NEED_INNER() with no argument logs the missing inner object and returns.
void kova_table_local_v2_t::row_block_bytes_set(int32_t bytes) {
  NEED_INNER();
  m_inner->row_block_bytes_set(bytes);
}

// The by-row forms bypass the cursor and the view. The caller's row is interpreted with the
// table's current field list, so only the inner object is needed.
int32_t kova_table_local_v2_t::is_null(const row_t* row, int32_t index) {
  NEED_INNER(1);
  return value_is_null(m_inner->fields(), row, index);
}
const uint8_t* kova_table_local_v2_t::get_bool(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_bool(m_inner->fields(), row, index);
}
const int32_t* kova_table_local_v2_t::get_int(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_int(m_inner->fields(), row, index);
}
const int64_t* kova_table_local_v2_t::get_int64(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_int64(m_inner->fields(), row, index);
}
const int64_t* kova_table_local_v2_t::get_datetime_ms(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_datetime_ms(m_inner->fields(), row, index);
}
const float* kova_table_local_v2_t::get_float(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_float(m_inner->fields(), row, index);
}
const double* kova_table_local_v2_t::get_double(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_double(m_inner->fields(), row, index);
}
// out_len is zeroed before the inner check, so it is 0 on every early return.
const char* kova_table_local_v2_t::get_string(const row_t* row, int32_t index, int32_t* out_len) {
  if (out_len) *out_len = 0;
  NEED_INNER(nullptr);
  return value_get_string(m_inner->fields(), row, index, out_len);
}
void* kova_table_local_v2_t::get_pointer(const row_t* row, int32_t index) {
  NEED_INNER(nullptr);
  return value_get_pointer(m_inner->fields(), row, index);
}
int32_t kova_table_local_v2_t::set_null(row_t* row, int32_t index) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_null(m_inner->fields(), row, index);
}
int32_t kova_table_local_v2_t::set_bool(row_t* row, int32_t index, bool value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_bool(m_inner->fields(), row, index, value);
}
int32_t kova_table_local_v2_t::set_int(row_t* row, int32_t index, int32_t value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_int(m_inner->fields(), row, index, value);
}
int32_t kova_table_local_v2_t::set_int64(row_t* row, int32_t index, int64_t value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_int64(m_inner->fields(), row, index, value);
}
int32_t kova_table_local_v2_t::set_datetime_ms(row_t* row, int32_t index, int64_t ms) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_datetime_ms(m_inner->fields(), row, index, ms);
}
int32_t kova_table_local_v2_t::set_float(row_t* row, int32_t index, float value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_float(m_inner->fields(), row, index, value);
}
int32_t kova_table_local_v2_t::set_double(row_t* row, int32_t index, double value) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_double(m_inner->fields(), row, index, value);
}
int32_t kova_table_local_v2_t::set_string(row_t* row, int32_t index, const char* str,
                                          int32_t len) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_string(m_inner->fields(), row, index, str, len);
}
int32_t kova_table_local_v2_t::set_pointer(row_t* row, int32_t index, const void* p) {
  NEED_INNER(KOVA_EINVAL);
  return value_set_pointer(m_inner->fields(), row, index, p);
}

row_t* kova_table_local_v2_t::row_add_alloc() {
  NEED_INNER(nullptr);
  return m_inner->row_add_alloc();
}
void kova_table_local_v2_t::row_add_free(row_t* row) {
  NEED_INNER();
  m_inner->row_add_free(row);
}
row_t* kova_table_local_v2_t::row_add_row() {
  NEED_INNER(nullptr);
  return m_inner->row_add_row();
}
void kova_table_local_v2_t::row_add_row(row_t* row) {
  NEED_INNER();
  m_inner->row_add_row(row);
}
// Reports 0 rows popped when there is no inner object.
int32_t kova_table_local_v2_t::pop_front_lines(int64_t line_count) {
  NEED_INNER(0);
  return m_inner->pop_front_lines(line_count);
}
row_t* kova_table_local_v2_t::row_last_add_refs() {
  NEED_INNER(nullptr);
  return m_inner->row_last_add_refs();
}
row_t* kova_table_local_v2_t::row_at(int64_t position) {
  NEED_INNER(nullptr);
  return m_inner->row_at(position);
}

int32_t kova_table_local_v2_t::row_add_commit(row_t* row) {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->row_add_commit(row);
}

// Commits go in order and stop at the first failure. Earlier rows stay committed and later rows
// are not committed. KOVA_ETIME is passed back without logging, and a count of zero or below
// commits nothing and returns 0.
int32_t kova_table_local_v2_t::row_add_commit(row_t** rows, int32_t count) {
  NEED_INNER(KOVA_EINVAL);
  if (!rows) {
    LOG_ERR("rows is NULL");
    return KOVA_EINVAL;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = m_inner->row_add_commit(rows[i]);
    if (r != 0) {
      if (r != KOVA_ETIME) LOG_ERR("[r=%d][i=%d]row_add_commit failed", r, i);
      return r;
    }
  }
  return 0;
}

int32_t kova_table_local_v2_t::fill_columns(const column_source_t* columns, uint32_t count,
                                            uint32_t rows) {
  NEED_INNER(KOVA_EINVAL);
  return m_inner->fill_columns(columns, count, rows);
}

// Always returns 0 once the inner object exists.
int32_t kova_table_local_v2_t::set_commit_callback(commit_callback_t callback, int64_t arg1,
                                                   int64_t arg2) {
  NEED_INNER(KOVA_EINVAL);
  m_inner->set_commit_callback(callback, arg1, arg2);
  return 0;
}

// The destination gets its inner object created if it lacks one. A null destination or the table
// itself is rejected with KOVA_EINVAL.
int32_t kova_table_local_v2_t::copy_data_to(kova_table_local_v2_t* dest) {
  NEED_INNER(KOVA_EINVAL);
  if (!dest || dest == this || dest->check_inner() != 0) {
    LOG_ERR("[dest=" KOVA_PTR_FMT "]invalid destination", KOVA_PTR_ARG(dest));
    return KOVA_EINVAL;
  }
  return m_inner->copy_data_to(dest->m_inner);
}

// Creates the inner object if needed, so the mode can be set before any field exists.
void kova_table_local_v2_t::client_mode(int32_t on) {
  const int32_t r = check_inner();
  if (r != 0) {
    LOG_ERR("[r=%d]check_inner failed", r);
    return;
  }
  m_inner->fields().client_mode(on != 0);
}

// Reads 0 when there is no inner object.
int32_t kova_table_local_v2_t::client_mode() {
  return m_inner && m_inner->fields().client_mode() ? 1 : 0;
}

// client_mode(1) creates the inner object through check_inner. If that failed, inner() is null and
// the table is deleted instead of being returned without its implementation.
kova_v3_reader* kova_table_local_new() {
  kova_table_local_t* table = new (std::nothrow) kova_table_local_t();
  if (!table) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  table->client_mode(1);
  if (!table->inner()) {
    delete table;
    return nullptr;
  }
  return table->handle();
}
