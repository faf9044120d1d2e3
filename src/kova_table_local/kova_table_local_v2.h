// The local table as the rest of the library and its callers see it: a
// kova_reader_t whose operations forward to the implementation object
// (created on first use), plus the by-row value access, row handling, commit
// callback, copy and client mode that the session and loaders use.
//
// kova_table_local_t is the class that is instantiated; a caller's table is
// made by kova_table_local_new() in client mode and reached through its
// handle.
//
// Thread-safety: one thread per table (see kova_table_local_inner.h).
#ifndef KOVA_KOVA_TABLE_LOCAL_V2_H_
#define KOVA_KOVA_TABLE_LOCAL_V2_H_

#include <cstdint>

#include "kova_table_local/kova_table_local_inner.h"
#include "sql/kova_reader.h"

class kova_table_local_v2_t : public kova_reader_t {
 public:
  typedef kova_table_local::row_t row_t;

  kova_table_local_v2_t() = default;
  ~kova_table_local_v2_t() override;

  int32_t implement_type() override { return KOVA_READER_LOCAL; }
  int32_t open(const char* text) override;
  int32_t query(const char* text, int32_t len) override;
  int32_t field_count() override;
  int32_t field_add(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                    int32_t* out_index) override;
  int32_t field_add_ref(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                        int32_t* out_index) override;
  const kova_v3_field_t* field_get(int32_t index) override;
  const kova_v3_field_t* field_find(const char* name) override;
  kova_table_local_iterator_t* cursor_new() override;
  int32_t cursor_next() override;
  int32_t cursor_set(int64_t row) override;
  int32_t cursor_reset() override;
  void clear(int32_t rows, int32_t fields) override;
  int64_t row_count() override;
  int32_t is_null(int32_t index) override;
  const uint8_t* get_bool(int32_t index) override;
  const int32_t* get_int(int32_t index) override;
  const int64_t* get_int64(int32_t index) override;
  const int64_t* get_datetime_ms(int32_t index) override;
  const float* get_float(int32_t index) override;
  const double* get_double(int32_t index) override;
  const char* get_string(int32_t index, int32_t* out_len) override;
  void* get_pointer(int32_t index) override;
  int32_t row_add() override;
  int32_t set_null(int32_t index) override;
  int32_t set_bool(int32_t index, bool value) override;
  int32_t set_int(int32_t index, int32_t value) override;
  int32_t set_int64(int32_t index, int64_t value) override;
  int32_t set_datetime_ms(int32_t index, int64_t ms) override;
  int32_t set_float(int32_t index, float value) override;
  int32_t set_double(int32_t index, double value) override;
  int32_t set_string(int32_t index, const char* str, int32_t len) override;
  int32_t set_pointer(int32_t index, const void* p) override;
  int32_t row_add_commit() override;
  int32_t editing_mode_get() override;
  void editing_mode_set(int32_t on) override;
  void has_timestamp_field(int32_t on) override;
  int32_t has_timestamp_field() override;
  int32_t row_bytes() override;
  int32_t row_waste_bytes() override;
  int32_t row_block_bytes_get() override;
  void row_block_bytes_set(int32_t bytes) override;

  // By-row value access (rows from row_add_alloc, row_last_add_refs, the
  // iterators' positions...). Same results as the current-row forms.
  int32_t is_null(const row_t* row, int32_t index);
  const uint8_t* get_bool(const row_t* row, int32_t index);
  const int32_t* get_int(const row_t* row, int32_t index);
  const int64_t* get_int64(const row_t* row, int32_t index);
  const int64_t* get_datetime_ms(const row_t* row, int32_t index);
  const float* get_float(const row_t* row, int32_t index);
  const double* get_double(const row_t* row, int32_t index);
  const char* get_string(const row_t* row, int32_t index, int32_t* out_len);
  void* get_pointer(const row_t* row, int32_t index);
  int32_t set_null(row_t* row, int32_t index);
  int32_t set_bool(row_t* row, int32_t index, bool value);
  int32_t set_int(row_t* row, int32_t index, int32_t value);
  int32_t set_int64(row_t* row, int32_t index, int64_t value);
  int32_t set_datetime_ms(row_t* row, int32_t index, int64_t ms);
  int32_t set_float(row_t* row, int32_t index, float value);
  int32_t set_double(row_t* row, int32_t index, double value);
  int32_t set_string(row_t* row, int32_t index, const char* str, int32_t len);
  int32_t set_pointer(row_t* row, int32_t index, const void* p);

  // Row handling.
  row_t* row_add_alloc();
  void row_add_free(row_t* row);
  row_t* row_add_row();
  void row_add_row(row_t* row);
  int32_t pop_front_lines(int64_t line_count);
  row_t* row_last_add_refs();
  // The committed row at a position, or null.
  row_t* row_at(int64_t position);

  // Commit of free-standing rows; each row's reference passes to the table.
  int32_t row_add_commit(row_t* row);
  int32_t row_add_commit(row_t** rows, int32_t count);
  int32_t set_commit_callback(kova_table_local::commit_callback_t callback, int64_t arg1,
                              int64_t arg2);
  // Adds the field `desc` describes, with an index when it asks for one (the
  // handle's field_add never does): 0 or an error as field_add.
  int32_t field_add(const kova_table_local::field_desc_t& desc, int32_t* out_index);
  // Appends rows filled from columns of values: see
  // kova_table_local_inner_t::fill_columns.
  int32_t fill_columns(const kova_table_local::column_source_t* columns, uint32_t count,
                       uint32_t rows);

  // Appends copies of every live row to dest: same field count, row size and
  // per-field type, length and is_ref required (22 otherwise); not itself.
  int32_t copy_data_to(kova_table_local_v2_t* dest);

  void client_mode(int32_t on);
  int32_t client_mode();
  // Creates the implementation object if missing: 0 or 12.
  int32_t check_inner();
  kova_table_local::kova_table_local_inner_t* inner() { return m_inner; }

 private:
  kova_table_local::kova_table_local_inner_t* m_inner = nullptr;
};

class kova_table_local_t : public kova_table_local_v2_t {
 public:
  ~kova_table_local_t() override = default;
};

// A new local table in client mode for a caller: its handle, or null (logged).
kova_v3_reader* kova_table_local_new();

#endif  // KOVA_KOVA_TABLE_LOCAL_V2_H_
