// The implementation object of a local table: its fields, its row store and
// committed rows, the row being added, the built-in cursor, the modes and the
// commit sequence (not-null defaults, commit callback, strictly increasing
// time key, unique indexes, last row).
//
// A field set never changes under rows: field_add is refused while the table
// holds rows, a row being added or rows handed out by row_add_alloc.
//
// Thread-safety: one thread per table. Field changes take the field lock;
// rows handed out with row_last_add_refs may be read and given back from
// other threads.
#ifndef KOVA_KOVA_TABLE_LOCAL_INNER_H_
#define KOVA_KOVA_TABLE_LOCAL_INNER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "kova/kova_table.h"
#include "kova_table_local/kova_table_local_field.h"
#include "kova_table_local/kova_table_local_fill.h"
#include "kova_table_local/kova_table_local_rows.h"

namespace kova_table_local {

// Offered each row at commit; a non-zero answer takes the row over (it is not
// stored, and the callback must copy what it keeps).
typedef int32_t (*commit_callback_t)(int64_t arg1, int64_t arg2, row_t* row);

class kova_table_local_inner_t {
 public:
  kova_table_local_inner_t();
  ~kova_table_local_inner_t();
  kova_table_local_inner_t(const kova_table_local_inner_t&) = delete;
  kova_table_local_inner_t& operator=(const kova_table_local_inner_t&) = delete;

  local_fields_t& fields() { return m_fields; }
  const local_fields_t& fields() const { return m_fields; }

  // Adds a field (see local_fields_t::add); 22 while rows exist.
  int32_t field_add(const field_desc_t& desc, int32_t* out_index);

  // Rows.
  int32_t row_add();           // prepares the row being added: 0 or 12
  row_t* row_add_alloc();      // a free-standing row to fill and commit; null on failure
  void row_add_free(row_t* row);  // gives back a reference a caller holds
  row_t* row_add_row() const { return m_row_adding; }
  void row_add_row(row_t* row) { m_row_adding = row; }
  row_t* row_last_add_refs();  // the last committed row (or the sentinel), +1 reference
  // Appends `rows` committed rows filled from `count` columns (see
  // column_source_t): row r holds value r of every column, and fields without
  // a column are null. Rows are carved, zeroed and filled a chunk at a time.
  // Only for a table whose commits check nothing (no commit callback, time
  // key, index or not-null field): 22 otherwise, and 22 for a column that
  // cannot fill its field (kova_table_local_fill.h), both before any row is
  // made; 12 when memory runs out (the chunks filled so far stay).
  // Client-mode display widths of string fields are the caller's to widen
  // (show_length_at_least).
  int32_t fill_columns(const column_source_t* columns, uint32_t count, uint32_t rows);
  void show_length_at_least(int32_t field_index, uint32_t width);
  int32_t pop_front_lines(int64_t line_count);
  int64_t row_count() const { return static_cast<int64_t>(m_rows_count); }
  // The committed row at a position, or null.
  row_t* row_at(int64_t position) const;
  int32_t row_bytes() const { return static_cast<int32_t>(m_fields.row_bytes()); }
  uint32_t row_waste_bytes() const { return static_cast<uint32_t>(m_store.waste_bytes()); }
  uint32_t row_block_bytes_get() const { return m_store.block_bytes(); }
  void row_block_bytes_set(int32_t bytes);
  const row_store_t& store() const { return m_store; }

  // Commit.
  int32_t row_add_commit();          // the row being added
  int32_t row_add_commit(row_t* row);  // a row from row_add_alloc; its reference passes on
  int32_t set_default_value(row_t* row, const datatype_info_t* info, const field_t* field);
  void set_commit_callback(commit_callback_t callback, int64_t arg1, int64_t arg2);

  // Clearing: rows (with the cursor and index entries), and optionally fields.
  void clear(bool rows, bool fields);

  // Built-in cursor.
  int32_t cursor_next();
  int32_t cursor_set(int64_t row_index);
  int32_t cursor_reset();
  // The row the current-row getters read: the row being added in editing
  // mode, else the cursor's row; null (logged "EOF") at either end.
  const row_t* read_row() const;
  // The cursor's row when reading from it (not in editing mode), else null.
  const row_t* cursor_row() const { return m_editing ? nullptr : m_cursor_row; }
  // First live row at or after `position` (-1 at the end).
  int64_t skip_dead(int64_t position) const;
  // Moves the cursor to `position` (-1: the end) and caches its row.
  void cursor_to(int64_t position);

  // Modes.
  void editing_mode_set(bool on) {
    m_editing = on;
    sync_view();
  }
  // Keeps `target` (the table handle's in-place view) current; null: none.
  void set_view_target(row_view_t* target) {
    m_view_target = target;
    m_fields.set_view_target(target);
    sync_view();
  }
  bool editing_mode_get() const { return m_editing; }
  void has_timestamp_field(bool on) { m_has_timestamp = on; }
  bool has_timestamp_field() const { return m_has_timestamp; }

  // Appends copies of every live row to `dest` (same fields required).
  int32_t copy_data_to(kova_table_local_inner_t* dest);

 private:
  uint32_t row_bytes_of(const row_t* row) const;
  // True when committing a row checks nothing, so rows may be appended in
  // bulk; else logs.
  bool bulk_allowed() const;
  // Appends `count` null rows as committed rows and sets *out_rows to them in
  // commit order; the entries stay valid until rows are next added or
  // removed. 0, or 12 (nothing appended). REQUIRES: bulk_allowed().
  int32_t rows_append(uint32_t count, row_t* const** out_rows);
  size_t handed_out_count() const;
  bool handed_out_erase(row_t* row);  // true when `row` was handed out
  void release_adding();
  void sync_view() {
    if (m_view_target) m_view_target->row = m_editing ? nullptr : m_cursor_row;
  }
  // The commit of one row, in its steps: defaults for absent not-null
  // fields, the commit callback (which may take the row), the time key and
  // the unique indexes, then the row's entry in the table.
  int32_t commit_checked(row_t* row);
  int32_t fill_defaults(row_t* row);
  // The commit callback kept the row: it leaves the table and its hands.
  void release_taken(row_t* row);
  // Sets *key to the row's time key (when the table has one) and checks it
  // and every unique index; 0, 22, 137 (ETIME) or the index's refusal.
  int32_t check_keys(row_t* row, int64_t* key);
  // Display widths, index entries and the last-row reference of a row just
  // appended.
  void note_committed(row_t* row);

  local_fields_t m_fields;
  row_store_t m_store;
  row_list_t m_rows;
  uint64_t m_rows_count = 0;
  alignas(4) uint8_t m_sentinel[8] = {};
  row_t* m_row_last;
  row_t* m_row_adding = nullptr;
  // Rows from row_add_alloc not yet committed. row_add_free may run on another
  // thread (a reader giving back a last row), so every use takes the lock.
  mutable std::mutex m_handed_out_lock;
  std::unordered_set<row_t*> m_handed_out;
  // References held outside the table: rows handed out by row_add_alloc and
  // not yet committed, and references from row_last_add_refs (the sentinel
  // aside) not yet given back. Given back from any thread, after the row.
  std::atomic<int64_t> m_outside_refs{0};

  int64_t m_cursor = -1;  // row index, -1 at the end
  row_t* m_cursor_row = nullptr;  // m_rows[m_cursor], cached for the getters
  row_view_t* m_view_target = nullptr;  // its row is m_cursor_row outside editing mode
  bool m_before_first = true;
  bool m_editing = false;
  bool m_has_timestamp = false;
  int64_t m_largest_key = 0;
  commit_callback_t m_callback = nullptr;
  int64_t m_arg1 = 0;
  int64_t m_arg2 = 0;
  std::string m_scratch;  // string defaults
  fill_plan_t m_fill_plan;  // kept between bulk fills for its buffers
};

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_INNER_H_
