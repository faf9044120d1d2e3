// The field set of a local table: typed field records, the name registry and
// the row layout that follows from the field list (offsets of every field's
// area and not-null bit), plus the lists the commit path walks (not-null
// fields, string fields, indexed fields).
//
// Thread-safety: adding and clearing fields take the field lock, and the
// field count is re-checked under it, so two threads adding at once cannot
// both win the same index. Look-ups take no lock: a table must not be read
// while its fields change.
#ifndef KOVA_KOVA_TABLE_LOCAL_FIELD_H_
#define KOVA_KOVA_TABLE_LOCAL_FIELD_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gux_stdinc.h"
#include "gux_thread.h"
#include "kova/kova_table.h"
#include "kova_table_local/kova_table_local_format.h"
#include "sql/kova_row_view.h"

namespace kova_table_local {

class index_t;

// A field as the table keeps it. `pub` is the record handed to callers and
// must stay the first member.
struct field_t {
  kova_v3_field_t pub;
  uint32_t not_null_bitmap_offset = 0xFFFFFFFFu;  // row byte holding this field's bit
  uint32_t user_offset = 0xFFFFFFFFu;             // where the value (or pointer) starts
  uint32_t field_offset = 0xFFFFFFFFu;            // where the field's area starts
  uint32_t field_length = 0;                      // bytes of the area
  index_t* index_obj = nullptr;
  uint32_t show_length = 0;  // display width; pub.show_length saturates at 255
  uint8_t mask = 0;          // 0x80 >> (index % 8)

  field_t();
  int32_t type() const { return pub.flags & KOVA_FIELD_TYPE_MASK; }
  bool is_ref() const { return (pub.flags & KOVA_FIELD_IS_REF) != 0; }
  bool may_be_null() const { return (pub.flags & KOVA_FIELD_IS_NULL) != 0; }
  uint32_t index() const { return pub.index; }
  // -1 when the offset is not valid for the kind (logged).
  int64_t calc_user_offset() const;
  // 0 when the kind cannot be stored (logged).
  uint32_t calc_field_length() const;
  void set_show_length(uint32_t width);
};

class local_fields_t {
 public:
  local_fields_t() = default;
  ~local_fields_t();
  local_fields_t(const local_fields_t&) = delete;
  local_fields_t& operator=(const local_fields_t&) = delete;

  // Adds a field; 0 or an error number (22 bad name, type, length or size,
  // 40 binary, 17 duplicate name, 12 out of memory, 14 inconsistency). On
  // success *out_index (set to -1 first) is the new index and *block_estimate
  // the row size estimate for block sizing. Nothing changes on failure.
  int32_t add(const char* name, int32_t data_type, int32_t length, int32_t is_null,
              int32_t create_index, int32_t is_unique, int32_t is_ref, int32_t aux,
              int32_t* out_index, uint32_t* block_estimate);

  // Checked look-ups (log on failure and return null).
  const field_t* get(int32_t index) const;
  const field_t* find(const char* name) const;
  // Unchecked access for callers that validated the index.
  field_t* at(uint32_t index) const { return m_by_index[index]; }
  // The field at `index` when it exists and has type `type`, else null
  // (without a log line: the caller falls back to the checked path).
  const field_t* typed(int32_t index, int32_t type) const {
    if (index < 0 || static_cast<size_t>(index) >= m_by_index.size()) return nullptr;
    const field_t* f = m_by_index[static_cast<size_t>(index)];
    return f->type() == type ? f : nullptr;
  }

  uint32_t count() const { return m_field_count.load(std::memory_order_acquire); }
  uint32_t calc_row_bytes(uint32_t n) const;
  uint32_t row_bytes() const { return m_row_bytes; }

  // Fixes the largest field count once; false when count is invalid.
  bool calc_max_field_count(int32_t count);

  // Removes every field and destroys their indexes.
  void clear();

  const std::vector<field_t*>& not_null_fields() const { return m_not_null; }
  const std::vector<field_t*>& string_fields() const { return m_strings; }
  const std::vector<field_t*>& indexed_fields() const { return m_indexed; }

  void client_mode(bool on) { m_client_mode = on; }
  bool client_mode() const { return m_client_mode; }
  // Client mode: string widths back to their names' lengths.
  void reset_show_lengths();

  lock_t& lock() const { return m_lock; }

  // Keeps target->fields and target->count current (null: none).
  void set_view_target(row_view_t* target) {
    m_view_target = target;
    sync_views();
  }

 private:
  int32_t field_name_write(const char* name, const char** out_name);
  void undo_add(field_t* field, const std::string& name);
  void sync_views();

  mutable lock_t m_lock;
  std::deque<field_t> m_fields;           // stable addresses; position = index
  std::vector<field_t*> m_by_index;       // fast indexed access into m_fields
  std::map<std::string, int32_t> m_names;  // name registry; field names point at keys
  std::vector<field_t*> m_not_null;
  std::vector<field_t*> m_strings;
  std::vector<field_t*> m_indexed;
  uint32_t m_max_field_count = 0;
  std::atomic<uint32_t> m_field_count{0};
  uint32_t m_row_bytes = 0;
  bool m_client_mode = false;
  std::vector<field_view_t> m_views;  // mirrors m_by_index for in-place reads
  row_view_t* m_view_target = nullptr;
};

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_FIELD_H_
