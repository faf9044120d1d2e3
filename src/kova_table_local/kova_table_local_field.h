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

// A field to add, as its caller describes it.
struct field_desc_t {
  const char* name = nullptr;
  int32_t type = 0;           // KOVA_DT_*
  int32_t length = 0;         // declared length of a string field; others ignore it
  bool is_null = true;        // may stay null (else a commit writes the type's default)
  bool is_ref = false;        // rows hold a pointer to the caller's value (not for pointer fields)
  bool create_index = false;  // give the field an index...
  bool is_unique = false;     // ...that refuses a key already present
  int32_t aux = 0;            // kept in the public record
};

// A field as the table keeps it. `pub` is the record handed to callers and
// must stay the first member.
struct field_t {
  kova_v3_field_t pub;
  row_field_t at;                       // where its bit and value lie (row codec)
  uint32_t field_offset = 0xFFFFFFFFu;  // where the field's area starts
  uint32_t field_length = 0;            // bytes of the area
  index_t* index_obj = nullptr;
  uint32_t show_length = 0;  // display width; pub.show_length saturates at 255

  field_t();
  int32_t type() const { return pub.flags & KOVA_FIELD_TYPE_MASK; }
  bool is_ref() const { return (pub.flags & KOVA_FIELD_IS_REF) != 0; }
  bool may_be_null() const { return (pub.flags & KOVA_FIELD_IS_NULL) != 0; }
  uint32_t index() const { return pub.index; }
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
  int32_t add(const field_desc_t& desc, int32_t* out_index, uint32_t* block_estimate);

  // Checked look-ups (log on failure and return null).
  const field_t* get(int32_t index) const;
  const field_t* find(const char* name) const;
  // Unchecked access for callers that validated the index.
  field_t* at(uint32_t index) const { return m_by_index[index]; }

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
  // The steps of add, each logging its own refusal.
  int32_t check_room(uint32_t n, const char* name, int32_t type);
  int32_t describe(const field_desc_t& desc, field_t* field) const;
  int32_t place(uint32_t n, field_t* field) const;
  int32_t enter(const field_t& field, uint32_t n, bool is_null);
  int32_t verify_added(uint32_t n, const field_desc_t& desc) const;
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
  std::vector<row_field_t> m_views;  // each field's locator, for in-place reads
  row_view_t* m_view_target = nullptr;
};

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_FIELD_H_
