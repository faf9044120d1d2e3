/*
 * Keeps a local table's rows and walks them. Fields may change only while the table holds no rows
 * at all. A row joins the table through commit_checked, whether it is the single in-progress row
 * (m_row_adding) or a row handed out by row_add_alloc: it gets its not-null defaults, is offered
 * to the commit callback, and passes the timestamp order and unique indexes before it is appended
 * and indexed. fill_columns skips those checks by carving rows in chunks through rows_append and
 * letting the fill plan write them, so it is allowed only when no check applies. The table keeps
 * one extra reference on its last row, with a sentinel standing in when there is none.
 * m_outside_refs counts rows held outside the table, and clear reports to the store whether any
 * remain. A cursor over m_rows skips deleted rows and keeps the row view in step.
 */
#include "kova_table_local/kova_table_local_inner.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "kova_table_local/kova_table_local_index.h"
#include "kova_table_local/kova_table_local_value.h"
#include "profiler/gux_profiler.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_table_local_inner"

namespace kova_table_local {

// The sentinel's huge count and deleted flag keep m_row_last non-null while the table is empty.
// row_last_add_refs can then add a reference to it, and cursors skip it.
kova_table_local_inner_t::kova_table_local_inner_t() {
  // The sentinel stands for "no committed row": never released, never read.
  row_ref_set(m_sentinel, kSentinelRefs);
  row_word_set(m_sentinel, kDeletedFlag);
  m_row_last = m_sentinel;
}

kova_table_local_inner_t::~kova_table_local_inner_t() { clear(true, true); }

// Uses the field count stored in the row, so a row is sized by the field set it was built for. A
// row built when there were 3 fields is freed at calc_row_bytes(3), even after more fields were
// added.
uint32_t kova_table_local_inner_t::row_bytes_of(const row_t* row) const {
  return m_fields.calc_row_bytes(row_field_count(row));
}

size_t kova_table_local_inner_t::handed_out_count() const {
  std::lock_guard<std::mutex> guard(m_handed_out_lock);
  return m_handed_out.size();
}

bool kova_table_local_inner_t::handed_out_erase(row_t* row) {
  std::lock_guard<std::mutex> guard(m_handed_out_lock);
  return m_handed_out.erase(row) > 0;
}

// A new field changes the row layout. Rows already committed, the in-progress row and handed-out
// rows would then no longer match, so all three must be absent. On success the block size is
// re-estimated from the new row size.
int32_t kova_table_local_inner_t::field_add(const field_desc_t& desc, int32_t* out_index) {
  if (out_index) *out_index = -1;
  const size_t handed_out = handed_out_count();
  if (m_rows_count > 0 || m_row_adding || handed_out > 0) {
    LOG_ERR("[name=%s][rows=%" PRIu64
            "][adding=%d][handed_out=%d]fields cannot change while "
            "the table holds rows",
            desc.name ? desc.name : "", m_rows_count, m_row_adding ? 1 : 0,
            static_cast<int>(handed_out));
    return KOVA_EINVAL;
  }
  uint32_t estimate = 0;
  int32_t r = m_fields.add(desc, out_index, &estimate);
  if (r == 0) m_store.set_block_bytes(row_store_t::estimate(estimate));
  return r;
}

// Reuses the in-progress row when it matches the current field count and is not deleted. Its
// memset also wipes the header, which is why the count is set back to 1 and the word is rewritten
// afterwards. Any other in-progress row is released before a new one is carved.
int32_t kova_table_local_inner_t::row_add() {
  const uint32_t n = m_fields.count();
  const uint32_t bytes = m_fields.calc_row_bytes(n);
  if (m_row_adding && row_field_count(m_row_adding) == n && !row_deleted(m_row_adding)) {
    memset(m_row_adding, 0, bytes);
    row_ref_set(m_row_adding, 1);
  } else {
    release_adding();
    m_row_adding = m_store.alloc(bytes);
    if (!m_row_adding) {
      LOG_ERR("[field_count=%d][row_bytes=%d]row_alloc failed", static_cast<int>(n),
              static_cast<int>(bytes));
      return KOVA_ENOMEM;
    }
  }
  row_word_set(m_row_adding, static_cast<uint16_t>(n));
  return 0;
}

// A handed-out row is recorded in m_handed_out and counted in m_outside_refs until it is committed
// or freed. If it cannot be recorded, the row goes straight back to the store, so no untracked row
// escapes.
row_t* kova_table_local_inner_t::row_add_alloc() {
  const uint32_t n = m_fields.count();
  const uint32_t bytes = m_fields.calc_row_bytes(n);
  row_t* row = m_store.alloc(bytes);
  if (!row) {
    LOG_ERR("[field_count=%d][row_bytes=%d]row_alloc failed", static_cast<int>(n),
            static_cast<int>(bytes));
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> guard(m_handed_out_lock);
    m_handed_out.insert(row);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    m_store.free(row, bytes);
    return nullptr;
  }
  m_outside_refs.fetch_add(1, std::memory_order_relaxed);
  row_word_set(row, static_cast<uint16_t>(n));
  return row;
}

// The handed-out entry is dropped only while the row's count is 1. The outside count is lowered in
// every case except for null or the sentinel.
void kova_table_local_inner_t::row_add_free(row_t* row) {
  if (!row || row == m_sentinel) return;
  if (row_ref_count(row) == 1) handed_out_erase(row);
  m_store.free(row, row_bytes_of(row));
  m_outside_refs.fetch_sub(1, std::memory_order_release);
}

void kova_table_local_inner_t::release_adding() {
  if (!m_row_adding) return;
  m_store.free(m_row_adding, row_bytes_of(m_row_adding));
  m_row_adding = nullptr;
}

// The caller gets the last committed row with one more reference. Only a real row raises
// m_outside_refs, since the sentinel is never released.
row_t* kova_table_local_inner_t::row_last_add_refs() {
  if (m_row_last != m_sentinel) m_outside_refs.fetch_add(1, std::memory_order_relaxed);
  row_ref_add(m_row_last, 1);
  return m_row_last;
}

// Bulk rows never pass commit_checked, so a table with a callback, timestamp ordering, indexes or
// not-null fields must take its rows one commit at a time.
bool kova_table_local_inner_t::bulk_allowed() const {
  if (m_callback || m_has_timestamp || !m_fields.indexed_fields().empty() ||
      !m_fields.not_null_fields().empty()) {
    LOG_ERR("rows of this table need commit checks");
    return false;
  }
  return true;
}

// Rows are appended 2048 at a time. For 5000 rows the chunks are 2048, 2048 and 904, with first at
// 0, 2048 and 4096. If a later chunk fails, the chunks already appended stay in the table.
int32_t kova_table_local_inner_t::fill_columns(const column_source_t* columns, uint32_t count,
                                               uint32_t rows) {
  if (!bulk_allowed()) return KOVA_EINVAL;
  int32_t r = m_fill_plan.build(m_fields, columns, count, rows);
  if (r != 0) return r;
  // A chunk is filled right after it is carved and zeroed, while it is still
  // in the cache.
  constexpr uint32_t kChunkRows = 2048;
  for (uint32_t first = 0, n = 0; first < rows; first += n) {
    n = std::min(kChunkRows, rows - first);
    row_t* const* chunk = nullptr;
    r = rows_append(n, &chunk);
    if (r != 0) {
      LOG_ERR("[r=%d][rows=%u]rows_append failed", r, n);
      return r;
    }
    m_fill_plan.write(chunk, first, n);
  }
  return 0;
}

// Reserves count slots in m_rows and has the store carve that many rows into them. If fewer are
// carved, those rows are freed and the slots popped, leaving the table as before. The rows keep
// the store's zeroing, so they are all-null until written.
int32_t kova_table_local_inner_t::rows_append(uint32_t count, row_t* const** out_rows) {
  *out_rows = nullptr;
  if (count == 0) return 0;
  const uint32_t n = m_fields.count();
  const uint32_t bytes = m_fields.calc_row_bytes(n);
  row_t** rows = nullptr;
  try {
    rows = m_rows.append(count);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  const size_t carved = m_store.alloc_many(bytes, count, rows);
  if (carved < count) {
    LOG_ERR("[count=%u][carved=%zu]row_alloc failed", count, carved);
    for (size_t i = 0; i < carved; ++i) m_store.free(rows[i], bytes);
    m_rows.pop_back(count);
    return KOVA_ENOMEM;
  }
  for (size_t i = 0; i < count; ++i) row_word_set(rows[i], static_cast<uint16_t>(n));
  m_rows_count += count;
  // The table keeps its extra reference on the last row, as a commit does.
  row_t* last = rows[count - 1];
  row_ref_add(last, 1);
  row_t* previous = m_row_last;
  m_row_last = last;
  if (previous != m_sentinel) m_store.free(previous, row_bytes_of(previous));
  *out_rows = rows;
  return 0;
}

// Applies only in client mode and only to string fields, and widths only grow. An out-of-range
// index is ignored silently.
void kova_table_local_inner_t::show_length_at_least(int32_t field_index, uint32_t width) {
  if (!m_fields.client_mode() || field_index < 0 ||
      static_cast<uint32_t>(field_index) >= m_fields.count()) {
    return;
  }
  field_t* field = m_fields.at(static_cast<uint32_t>(field_index));
  if (field->type() == KOVA_DT_STRING && width > field->show_length) field->set_show_length(width);
}

// Checks both m_rows_count and m_rows.size(), so a position is refused if either one lacks it.
row_t* kova_table_local_inner_t::row_at(int64_t position) const {
  if (position < 0 || static_cast<uint64_t>(position) >= m_rows_count ||
      static_cast<size_t>(position) >= m_rows.size()) {
    return nullptr;
  }
  return m_rows[static_cast<size_t>(position)];
}

// The whole count is validated before anything is removed. The check inside the loop stops early
// if m_rows and m_rows_count disagree, and rows already popped stay popped.
int32_t kova_table_local_inner_t::pop_front_lines(int64_t line_count) {
  if (line_count < 0 || static_cast<uint64_t>(line_count) > m_rows_count) {
    LOG_ERR("[line_count=%" PRId64 "][rows_count=%" PRIu64 "]invalid line_count", line_count,
            m_rows_count);
    return KOVA_EINVAL;
  }
  for (int64_t i = 0; i < line_count; ++i) {
    if (m_rows.empty() || m_rows_count == 0) {
      LOG_ERR("m_rows empty or m_rows_count is 0");
      return KOVA_EFAULT;
    }
    row_t* row = m_rows.front();
    m_rows.pop_front();
    --m_rows_count;
    if (row) m_store.free(row, row_bytes_of(row));
  }
  // The position stays; it now names a later row (or the end).
  if (m_cursor >= 0) cursor_to(static_cast<uint64_t>(m_cursor) < m_rows_count ? m_cursor : -1);
  return 0;
}

// Negative sizes are ignored. The current row size goes along so the store can size blocks against
// it.
void kova_table_local_inner_t::row_block_bytes_set(int32_t bytes) {
  if (bytes < 0) return;
  m_store.block_bytes_set(static_cast<uint32_t>(bytes), m_fields.row_bytes());
}

void kova_table_local_inner_t::set_commit_callback(commit_callback_t callback, int64_t arg1,
                                                   int64_t arg2) {
  m_callback = callback;
  m_arg1 = arg1;
  m_arg2 = arg2;
}

// Asks the type's default_value op to write into a zeroed union, or for a string into m_scratch
// sized to the declared length. room carries the space offered. The result is then stored through
// the value setters, as a caller's value would be. A type without that op fails with ENOSYS.
int32_t kova_table_local_inner_t::set_default_value(row_t* row, const datatype_info_t* info,
                                                    const field_t* field) {
  const int32_t index = static_cast<int32_t>(field->index());
  const char* type_name = datatype_name(field->type());
  const int is_null = field->may_be_null() ? 1 : 0;
  if (field->is_ref()) {
    // A by-reference field has no value of its own to default to.
    LOG_ERR("[field=%s][field_index=%d][datatype=%s][is_null=%d][ref=1]we should call ref version",
            field->pub.name, index, type_name, is_null);
    return KOVA_EINVAL;
  }
  const kova_default_value_fn writer = info && info->ops ? info->ops->default_value : nullptr;
  union {
    uint8_t b;
    int32_t i;
    int64_t l;
    float f;
    double d;
  } v;
  memset(&v, 0, sizeof v);
  int32_t room = 0;
  int32_t r = 0;
  switch (field->type()) {
    case KOVA_DT_BOOL: room = 1; break;
    case KOVA_DT_INT: room = 4; break;
    case KOVA_DT_INT64: room = 8; break;
    case KOVA_DT_FLOAT: room = 4; break;
    case KOVA_DT_DOUBLE: room = 8; break;
    case KOVA_DT_DATETIME: room = 8; break;
    case KOVA_DT_STRING:
      try {
        m_scratch.assign(field->pub.length, '\0');
      } catch (const std::bad_alloc&) {
        LOG_ERR("[len=%d]bad_alloc", field->pub.length);
        return KOVA_ENOMEM;
      }
      room = field->pub.length;
      break;
    case KOVA_DT_BINARY:
      LOG_ERR("ENOSYS");
      return KOVA_ENOSYS;
    default:
      LOG_ERR("[datatype=%d]unsupported data_type", field->type());
      return KOVA_ENOSYS;
  }
  void* out = field->type() == KOVA_DT_STRING ? static_cast<void*>(&m_scratch[0]) : &v;
  r = writer ? writer(out, &room) : KOVA_ENOSYS;
  if (r != 0) {
    LOG_ERR("[field=%s][field_index=%d][datatype=%s][is_null=%d]default_value failed",
            field->pub.name, index, type_name, is_null);
    return r;
  }
  switch (field->type()) {
    case KOVA_DT_BOOL: r = value_set_bool(m_fields, row, index, v.b != 0); break;
    case KOVA_DT_INT: r = value_set_int(m_fields, row, index, v.i); break;
    case KOVA_DT_INT64: r = value_set_int64(m_fields, row, index, v.l); break;
    case KOVA_DT_FLOAT: r = value_set_float(m_fields, row, index, v.f); break;
    case KOVA_DT_DOUBLE: r = value_set_double(m_fields, row, index, v.d); break;
    case KOVA_DT_DATETIME: r = value_set_datetime_ms(m_fields, row, index, v.l); break;
    default: r = value_set_string(m_fields, row, index, m_scratch.data(), 0); break;
  }
  if (r != 0) {
    if (field->type() == KOVA_DT_STRING) {
      LOG_ERR("[r=%d][field=%s][field_index=%d][datatype=%s][is_null=%d][default=%s]set default "
              "value failed",
              r, field->pub.name, index, type_name, is_null, "");
    } else {
      LOG_ERR("[r=%d][field=%s][field_index=%d][datatype=%s][is_null=%d][default=%d]set default "
              "value failed",
              r, field->pub.name, index, type_name, is_null, 0);
    }
  }
  return r;
}

// For handed-out rows. Only on success does the row stop being handed out, its reference now
// belonging to the table or the callback.
int32_t kova_table_local_inner_t::row_add_commit(row_t* row) {
  const int32_t r = commit_checked(row);
  // Its reference now belongs to the table (or the callback that took it).
  if (r == 0 && row && handed_out_erase(row)) {
    m_outside_refs.fetch_sub(1, std::memory_order_release);
  }
  return r;
}

// The order matters. Defaults are filled first so the callback sees a complete row. A callback
// that returns non-zero takes the row: it is released and the commit still answers 0 without
// appending. Keys are checked before the push, and indexes change only in note_committed, so a
// refusal or a failed push leaves every index untouched.
int32_t kova_table_local_inner_t::commit_checked(row_t* row) {
  if (!row) {
    LOG_ERR("row is NULL");
    return KOVA_EINVAL;
  }
  const uint32_t n = m_fields.count();
  if (row_field_count(row) != n || row_deleted(row)) {
    LOG_ERR("[field_count=%d, %d][deleted=%d]row built for another field set",
            static_cast<int>(row_field_count(row)), static_cast<int>(n), row_deleted(row) ? 1 : 0);
    return KOVA_EINVAL;
  }
  int32_t r = fill_defaults(row);
  if (r != 0) return r;
  if (m_callback && m_callback(m_arg1, m_arg2, row) != 0) {
    release_taken(row);
    return 0;
  }
  int64_t key = 0;
  r = check_keys(row, &key);
  if (r != 0) return r;
  try {
    m_rows.push_back(row);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  ++m_rows_count;
  if (m_has_timestamp) m_largest_key = key;
  note_committed(row);
  return 0;
}

// Only fields that must not stay null and are absent in the row get a default. The first failure
// stops the commit with the row left partly defaulted.
int32_t kova_table_local_inner_t::fill_defaults(row_t* row) {
  for (field_t* field : m_fields.not_null_fields()) {
    if (!field) {
      LOG_ERR_AT("commit_checked", "invalid not_null_fields! IGNORE");
      continue;
    }
    if (row_field_present(row, field->at)) continue;
    const int32_t r = set_default_value(row, datatype_info(field->type()), field);
    if (r != 0) {
      LOG_ERR_AT("commit_checked", "[r=%d]set_default_value failed", r);
      return r;
    }
  }
  return 0;
}

// Clearing m_row_adding first stops release_adding from freeing the same row a second time.
void kova_table_local_inner_t::release_taken(row_t* row) {
  if (row == m_row_adding) m_row_adding = nullptr;
  const bool was_handed_out = handed_out_erase(row);
  m_store.free(row, row_bytes_of(row));
  if (was_handed_out) m_outside_refs.fetch_sub(1, std::memory_order_release);
}

int32_t kova_table_local_inner_t::check_keys(row_t* row, int64_t* key) {
  static const char kFunc[] = "commit_checked";
  // Field 0 holds the timestamp, which must be strictly above the largest key committed. With 1000
  // committed, 1000 is refused with ETIME and 1001 passes. m_largest_key is raised only once the
  // row is appended.
  if (m_has_timestamp) {
    const int64_t* p = value_get_datetime_ms(m_fields, row, 0);
    if (!p) {
      LOG_ERR_AT(kFunc, "get_primary_key failed");
      return KOVA_EINVAL;
    }
    memcpy(key, p, sizeof *key);  // values in rows are not aligned
    if (*key <= m_largest_key) {
      profiler_t* prof = profiler_default();
      if (prof) prof->set(prof, kProfilerKeyTimeKeyRefused, 1);
      return KOVA_ETIME;
    }
  }
  // Every unique index is asked first, so a duplicate leaves no trace.
  for (field_t* field : m_fields.indexed_fields()) {
    if (!field || !field->index_obj) continue;
    const int32_t r = field->index_obj->check(*field, row);
    if (r != 0) {
      LOG_ERR_AT(kFunc, "[r=%d]add index failed!", r);
      return r;
    }
  }
  return 0;
}

// Runs after m_rows_count was raised, so the row's position is m_rows_count - 1. In client mode
// each string field's width grows to the longest string committed.
void kova_table_local_inner_t::note_committed(row_t* row) {
  static const char kFunc[] = "commit_checked";
  if (m_fields.client_mode()) {
    for (field_t* field : m_fields.string_fields()) {
      int32_t len = 0;
      if (row_field_string(row, field->at, &len) &&
          static_cast<uint32_t>(len) > field->show_length) {
        field->set_show_length(static_cast<uint32_t>(len));
      }
    }
  }
  for (field_t* field : m_fields.indexed_fields()) {
    if (!field || !field->index_obj) {
      LOG_ERR_AT(kFunc, "invalid indexed_fields! IGNORE");
      continue;
    }
    const int32_t r = field->index_obj->add(*field, row, m_rows_count - 1);
    if (r != 0) {
      // Only running out of memory gets here; the row stays committed and
      // the index lacks its key.
      LOG_ERR_AT(kFunc, "[r=%d]add index failed!", r);
    }
  }
  // The committed row becomes last and takes the table's extra reference. The previous last row
  // hands its reference back to the store.
  row_ref_add(row, 1);
  row_t* previous = m_row_last;
  m_row_last = row;
  if (previous != m_sentinel) m_store.free(previous, row_bytes_of(previous));
}

// m_row_adding is cleared only on success, so a refused row stays in progress for editing or
// another commit. ETIME goes unlogged, as a timestamp that is not newer is refused routinely.
int32_t kova_table_local_inner_t::row_add_commit() {
  row_t* row = m_row_adding;
  const int32_t r = commit_checked(row);
  if (r != 0) {
    if (r != KOVA_ETIME) LOG_ERR("[r=%d]row_add_commit failed", r);
    return r;
  }
  m_row_adding = nullptr;  // its reference now belongs to the table (or the callback)
  return 0;
}

// Rows only: indexes are emptied, the last-row reference is dropped and the store is cleared, with
// the store told whether any row is still held outside. Fields as well: the handed-out record and
// every field are also removed. Index clearing holds the field lock because field clearing takes
// it too.
void kova_table_local_inner_t::clear(bool rows, bool fields) {
  if (!rows && !fields) return;
  release_adding();
  {
    lock_guard_t guard(m_fields.lock());
    for (field_t* field : m_fields.indexed_fields()) {
      if (field && field->index_obj) field->index_obj->clear();
    }
  }
  if (m_row_last != m_sentinel) {
    row_t* old = m_row_last;
    m_row_last = m_sentinel;
    m_store.free(old, row_bytes_of(old));
  }
  m_largest_key = 0;
  m_rows_count = 0;
  m_store.clear(m_rows, m_outside_refs.load(std::memory_order_acquire) == 0);
  m_rows.clear();
  cursor_reset();
  m_fields.reset_show_lengths();
  if (fields) {
    {
      std::lock_guard<std::mutex> guard(m_handed_out_lock);
      m_handed_out.clear();
    }
    m_fields.clear();
    m_has_timestamp = false;
  }
}

// The first live row at or after position, or -1 when none remains.
int64_t kova_table_local_inner_t::skip_dead(int64_t position) const {
  while (position >= 0 && static_cast<uint64_t>(position) < m_rows_count) {
    const row_t* row = m_rows[static_cast<size_t>(position)];
    if (row && !row_deleted(row)) return position;
    ++position;
  }
  return -1;
}

// position must be a valid slot or -1. The row pointer and the view are updated together so reads
// follow the cursor.
void kova_table_local_inner_t::cursor_to(int64_t position) {
  m_cursor = position;
  m_cursor_row = position >= 0 ? m_rows[static_cast<size_t>(position)] : nullptr;
  sync_view();
}

int32_t kova_table_local_inner_t::cursor_reset() {
  m_before_first = true;
  cursor_to(-1);
  return 0;
}

// The first call moves to row 0. After reaching the end the cursor stays at -1 and every later
// call answers ENODATA until cursor_reset.
int32_t kova_table_local_inner_t::cursor_next() {
  int64_t next;
  if (m_before_first) {
    m_before_first = false;
    if (m_rows_count == 0) return KOVA_ENODATA;
    next = 0;
  } else {
    if (m_cursor < 0) return KOVA_ENODATA;
    next = m_cursor + 1;
    if (static_cast<uint64_t>(next) >= m_rows_count) {
      cursor_to(-1);
      return KOVA_ENODATA;
    }
  }
  cursor_to(skip_dead(next));
  return m_cursor < 0 ? KOVA_ENODATA : 0;
}

// An index out of range, or one followed only by deleted rows, leaves the cursor at -1.
int32_t kova_table_local_inner_t::cursor_set(int64_t row_index) {
  m_before_first = false;
  if (row_index < 0 || static_cast<uint64_t>(row_index) >= m_rows_count) {
    cursor_to(-1);
    return KOVA_ENODATA;
  }
  cursor_to(skip_dead(row_index));
  return m_cursor < 0 ? KOVA_ENODATA : 0;
}

// While editing, reads go to the in-progress row instead of the cursor's row.
const row_t* kova_table_local_inner_t::read_row() const {
  if (m_editing) return m_row_adding;
  if (!m_cursor_row) {
    LOG_ERR("EOF");
    return nullptr;
  }
  return m_cursor_row;
}

// Both tables must match in field count, row size, and each field's type, length and by-reference
// flag, so the row bytes mean the same in both. Each live row is copied after its header, leaving
// the destination's reference count and word as allocated. It then goes through the destination's
// commit, so its checks apply. If a commit fails, the rows copied before it stay in the
// destination.
int32_t kova_table_local_inner_t::copy_data_to(kova_table_local_inner_t* dest) {
  if (!dest || dest == this) {
    LOG_ERR("[dest=" KOVA_PTR_FMT "]invalid destination", KOVA_PTR_ARG(dest));
    return KOVA_EINVAL;
  }
  const uint32_t n = m_fields.count();
  if (n != dest->m_fields.count()) {
    LOG_ERR("[field_count=%d, %d]field_count not match", static_cast<int>(n),
            static_cast<int>(dest->m_fields.count()));
    return KOVA_EINVAL;
  }
  const uint32_t bytes = m_fields.row_bytes();
  if (bytes != dest->m_fields.row_bytes()) {
    LOG_ERR("[field_count=%d, %d][row_bytes=%d, %d]row_bytes not match", static_cast<int>(n),
            static_cast<int>(n), static_cast<int>(bytes),
            static_cast<int>(dest->m_fields.row_bytes()));
    return KOVA_EINVAL;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const field_t* a = m_fields.at(i);
    const field_t* b = dest->m_fields.at(i);
    if (a->type() != b->type() || a->pub.length != b->pub.length || a->is_ref() != b->is_ref()) {
      LOG_ERR("[field_index=%d]field type, length or is_ref not match", static_cast<int>(i));
      return KOVA_EINVAL;
    }
  }
  for (int64_t pos = skip_dead(0); pos >= 0; pos = skip_dead(pos + 1)) {
    const row_t* src = m_rows[static_cast<size_t>(pos)];
    row_t* row = dest->row_add_alloc();
    if (!row) {
      LOG_ERR("row_add_alloc() failed");
      return KOVA_ENOMEM;
    }
    memcpy(row + kRowHeaderBytes, src + kRowHeaderBytes, bytes - kRowHeaderBytes);
    const int32_t r = dest->row_add_commit(row);
    if (r != 0) {
      LOG_ERR("[r=%d]row_add_commit", r);
      dest->row_add_free(row);
      return r;
    }
  }
  return 0;
}

}  // namespace kova_table_local
