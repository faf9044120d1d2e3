/*
 * Keeps a table's field definitions: the field_t records, pointer lists by position, not-null,
 * string and indexed, a name-to-position map, and a copy of each field's row layout that
 * sync_views publishes to a view target. add() runs check_room and describe without the field
 * lock. It then runs place, index creation and enter under the lock, and finally verify_added
 * reads the field back. Fields are appended one at a time and removed only by clear() or by
 * undoing a failed add.
 */
#include "kova_table_local/kova_table_local_field.h"

#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "kova_table_local/kova_table_local_index.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_table_local_field"

namespace kova_table_local {

namespace {

// The field count the public record can describe, before the row header's
// 15-bit limit applies.
constexpr int32_t kLargestFieldCount = 65534;

}  // namespace

// These are placeholders until place() assigns the field's index, offsets and mask.
field_t::field_t() {
  memset(&pub, 0, sizeof pub);
  pub.index = 0xFFFF;
  at = row_field_t{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0};
}

// The full width is kept, but the public copy is one byte and clips, so 300 becomes 255.
void field_t::set_show_length(uint32_t width) {
  show_length = width;
  pub.show_length = static_cast<uint8_t>(width > 255 ? 255 : width);
}

local_fields_t::~local_fields_t() { clear(); }

// Gives the bytes used by the first n fields, which is the end of field n-1. It returns 0 when n
// is 0 or beyond the known fields, and place() takes 0 as "start after the row header".
uint32_t local_fields_t::calc_row_bytes(uint32_t n) const {
  if (n == 0 || n > m_by_index.size()) return 0;
  const field_t* last = m_by_index[n - 1];
  return last->field_offset + last->field_length;
}

// Sets the limit once; later calls succeed without changing it. Counts below 8 become 8, counts
// above 65534 fail, and a limit below the number of fields already present fails.
bool local_fields_t::calc_max_field_count(int32_t count) {
  if (m_max_field_count != 0) return true;
  if (count < 8) count = 8;
  if (count > kLargestFieldCount) {
    LOG_ERR("[count=%d][max=%d]invalid count", count, kLargestFieldCount);
    return false;
  }
  lock_guard_t guard(m_lock);
  const uint32_t current = this->count();
  if (current != 0 && current > static_cast<uint32_t>(count)) {
    LOG_ERR("[count=%d][current_field_count=%d]count too small", count, static_cast<int>(current));
    return false;
  }
  m_max_field_count = static_cast<uint32_t>(count);
  return true;
}

// The name maps to m_fields.size(), the slot enter() fills next. *out_name points at the map's own
// key, which stays put while the entry exists. A duplicate gives KOVA_EEXIST and leaves *out_name
// null.
int32_t local_fields_t::field_name_write(const char* name, const char** out_name) {
  *out_name = nullptr;
  if (!name || !*name) return KOVA_EINVAL;
  std::pair<std::map<std::string, int32_t>::iterator, bool> inserted;
  try {
    inserted = m_names.emplace(name, static_cast<int32_t>(m_fields.size()));
  } catch (const std::bad_alloc&) {
    LOG_ERR("[name=%s]bad_alloc", name);
    return KOVA_ENOMEM;
  }
  if (!inserted.second) {
    LOG_ERR("[name=%s]field name exists", name);
    return KOVA_EEXIST;
  }
  *out_name = inserted.first->first.c_str();
  auto again = m_names.find(name);
  if (again == m_names.end() || again->first.c_str() != *out_name) {
    LOG_ERR("[name=%s]write field_name pool failed", name);
    return KOVA_EFAULT;
  }
  return 0;
}

// Each list is popped only when its last entry is this field, so entries of earlier fields stay.
void local_fields_t::undo_add(field_t* field, const std::string& name) {
  auto drop = [field](std::vector<field_t*>& list) {
    if (!list.empty() && list.back() == field) list.pop_back();
  };
  drop(m_not_null);
  drop(m_strings);
  drop(m_indexed);
  if (!m_by_index.empty() && m_by_index.back() == field) m_by_index.pop_back();
  delete field->index_obj;
  field->index_obj = nullptr;
  if (!m_fields.empty() && &m_fields.back() == field) m_fields.pop_back();
  m_names.erase(name);
}

// The count is read before the lock, so enter() checks it again before publishing. On success
// block_estimate gets the field's offset plus its declared length, and out_index gets its
// position.
int32_t local_fields_t::add(const field_desc_t& desc, int32_t* out_index,
                            uint32_t* block_estimate) {
  if (out_index) *out_index = -1;
  const char* name = desc.name;
  if (!name || !*name) {
    LOG_ERR("[name=%s][data_type=%d]invalid name", name ? name : "", desc.type);
    return KOVA_EINVAL;
  }
  const size_t name_len = strlen(name);
  if (name_len > kMaxNameLen) {
    LOG_ERR("[name=%s][name_len=%d][data_type=%d]invalid name len", name,
            static_cast<int>(name_len), desc.type);
    return KOVA_EINVAL;
  }
  const uint32_t n = count();
  int32_t r = check_room(n, name, desc.type);
  if (r != 0) return r;
  field_t field;
  r = describe(desc, &field);
  if (r != 0) return r;

  lock_guard_t guard(m_lock);
  r = place(n, &field);
  if (r != 0) return r;
  if (desc.create_index) {
    // The index is built only after placement has succeeded. From here enter() owns it and deletes
    // it on failure.
    field.index_obj = create_index_for(desc.type, desc.is_unique ? 1 : 0);
    if (!field.index_obj) {
      LOG_ERR("[data_type=%d][is_unique=%d]create_index failed", desc.type, desc.is_unique ? 1 : 0);
      return KOVA_ENOMEM;
    }
  }
  r = enter(field, n, desc.is_null);
  if (r != 0) return r;
  if (block_estimate) *block_estimate = field.field_offset + field.pub.length;
  if (out_index) *out_index = static_cast<int32_t>(n);
  return verify_added(n, desc);
}

// When n reaches the limit, an unset limit (0) is raised to 65534. A limit that is already set is
// left alone by calc_max_field_count, so the second test then returns KOVA_EFAULT. kMaxFieldCount
// caps the count in any case.
int32_t local_fields_t::check_room(uint32_t n, const char* name, int32_t type) {
  if (n >= m_max_field_count) {
    if (!calc_max_field_count(kLargestFieldCount)) {
      LOG_ERR("[field_count=%d][name=%s][data_type=%d]calc_max_field_count failed",
              static_cast<int>(n), name, type);
      return KOVA_EFAULT;
    }
    if (n >= m_max_field_count) {
      LOG_ERR("inner error");
      return KOVA_EFAULT;
    }
  }
  if (n >= kMaxFieldCount) {
    LOG_ERR("[field_count=%d][name=%s]too many fields", static_cast<int>(n), name);
    return KOVA_EINVAL;
  }
  return 0;
}

// The type's rules: flags, declared and stored lengths, display width.
int32_t local_fields_t::describe(const field_desc_t& desc, field_t* field) const {
  const char* name = desc.name;
  const int32_t type = desc.type;
  const datatype_info_t* info = datatype_info(type);
  if (!info) {
    LOG_ERR("[name=%s][data_type=%d]invalid data_type", name, type);
    return KOVA_EINVAL;
  }
  const uint32_t name_len = static_cast<uint32_t>(strlen(name));
  const bool ref = desc.is_ref && type != KOVA_DT_POINTER;
  field->pub.flags =
      static_cast<uint8_t>((type & KOVA_FIELD_TYPE_MASK) | (ref ? KOVA_FIELD_IS_REF : 0) |
                           (desc.is_null ? KOVA_FIELD_IS_NULL : 0));
  field->pub.aux = desc.aux;
  field->pub.name = name;  // the caller's until enter() stores it
  field->pub.name_len = static_cast<uint8_t>(name_len);
  field->at.type = static_cast<uint8_t>(type);
  field->at.is_ref = ref ? 1 : 0;
  if (type == KOVA_DT_BINARY) {
    LOG_ERR("[name=%s][data_type=%d][length=%d / %d] BINARY not implement", name, type, desc.length,
            static_cast<int>(kMaxStringLen));
    return KOVA_ENOSYS;
  }
  if (type == KOVA_DT_STRING) {
    // A string needs a length from 1 up to the cap, and the cap differs for reference strings.
    const int32_t max_len = ref ? static_cast<int32_t>(kMaxRefStringLen) : kMaxStringLen;
    if (desc.length <= 0 || desc.length > max_len) {
      LOG_ERR("[name=%s][data_type=%d][length=%d / %d] invalid length", name, type, desc.length,
              max_len);
      return KOVA_EINVAL;
    }
    field->pub.length = static_cast<uint8_t>(desc.length);
    // In client mode a string's display width starts at its name length. Other types take the
    // wider of storage and name: 8 storage bytes and an 11-byte name give 11.
    field->set_show_length(m_client_mode ? name_len : 0);
  } else {
    if (info->storage_bytes <= 0) {
      LOG_ERR("[name=%s][data_type=%d][storage_bytes=%d]invalid storage_bytes", name, type,
              info->storage_bytes);
      return KOVA_EFAULT;
    }
    const uint32_t storage = static_cast<uint32_t>(info->storage_bytes);
    field->pub.length = static_cast<uint8_t>(storage);
    field->set_show_length(m_client_mode ? (storage > name_len ? storage : name_len) : 0);
  }
  // This is the number of bytes the field takes in a row, worked out from its type, reference flag
  // and length; place() lays fields out with it.
  field->field_length = row_field_area_bytes(type, ref, field->pub.length);
  return 0;
}

// Where field n lies: its area after the previous one (or the row header),
// a bitmap byte before every eighth field, and its bit in its group's byte.
// REQUIRES: the field lock is held.
int32_t local_fields_t::place(uint32_t n, field_t* field) const {
  // Fields follow each other from the row header, with a bitmap byte ahead of each group's first
  // field. With groups of eight, field 8 gets a new byte just before its area, and field 10 reuses
  // field 8's byte.
  uint32_t s = calc_row_bytes(n);
  if (s == 0) s = kRowHeaderBytes;
  const bool opens_group = n % kFieldsPerGroup == 0;
  if (opens_group) s += kBitmapBytes;
  // Summed in 64 bits so that an oversized field cannot wrap past the limit.
  if (static_cast<uint64_t>(s) + field->field_length > kMaxRowBytes) {
    LOG_ERR("[row_bytes=%u][name=%s]row too large", s + field->field_length, field->pub.name);
    return KOVA_EINVAL;
  }
  field->field_offset = s;
  field->at.value_offset = row_field_value_offset(s, field->type(), field->is_ref());
  if (opens_group) {
    field->at.bitmap_offset = s - 1;
  } else {
    const uint32_t g = n - n % kFieldsPerGroup;
    // The group's first field must exist and must have its bitmap byte past the header.
    if (g >= m_by_index.size() || m_by_index[g]->at.bitmap_offset < kRowHeaderBytes) {
      LOG_ERR("[after_bitmap_field_id=%d / %d]invalid after_bitmap_field_id", static_cast<int>(g),
              static_cast<int>(m_by_index.size()));
      return KOVA_EFAULT;
    }
    field->at.bitmap_offset = m_by_index[g]->at.bitmap_offset;
  }
  field->at.mask = row_field_mask(n);
  field->pub.index = static_cast<uint16_t>(m_fields.size());
  return 0;
}

// Registers the name and makes the field visible: lists, row size, count,
// views. Takes over field.index_obj (deleted on failure).
// REQUIRES: the field lock is held.
int32_t local_fields_t::enter(const field_t& field, uint32_t n, bool is_null) {
  // The name goes in first, so a failure there only has to drop the index. A bad_alloc while
  // filling the lists is undone entry by entry. Row size and count are published last, with a
  // release store, once every list holds the field.
  const char* name = field.pub.name;
  const char* stored_name = nullptr;
  int32_t r = field_name_write(name, &stored_name);
  if (r != 0) {
    LOG_ERR("[r=%d][name=%s]write field_name failed", r, name);
    delete field.index_obj;
    return r;
  }
  // A copy of the caller's name, used as the map key when undoing.
  const std::string key(name);
  field_t* added = nullptr;
  try {
    m_fields.push_back(field);
    added = &m_fields.back();
    added->pub.name = stored_name;
    m_by_index.push_back(added);
    if (added->index_obj) m_indexed.push_back(added);
    if (!is_null) m_not_null.push_back(added);
    if (added->type() == KOVA_DT_STRING) m_strings.push_back(added);
  } catch (const std::bad_alloc&) {
    LOG_ERR("[name=%s]bad_alloc", name);
    if (added) {
      undo_add(added, key);
    } else {
      delete field.index_obj;
      m_names.erase(key);
    }
    return KOVA_ENOMEM;
  }
  if (count() != n) {
    LOG_ERR("[field_count=%d, %d]invalid update algorithem", static_cast<int>(count()),
            static_cast<int>(n));
    undo_add(added, key);
    return KOVA_EFAULT;
  }
  m_row_bytes = added->field_offset + added->field_length;
  m_field_count.store(n + 1, std::memory_order_release);
  sync_views();
  return 0;
}

int32_t local_fields_t::verify_added(uint32_t n, const field_desc_t& desc) const {
  const field_t* check = get(static_cast<int32_t>(n));
  if (!check) {
    LOG_ERR("field_get failed");
    return KOVA_EFAULT;
  }
  if (strcmp(check->pub.name, desc.name) != 0) {
    LOG_ERR("name not match");
    return KOVA_EFAULT;
  }
  if (check->type() != desc.type) {
    LOG_ERR("type not match");
    return KOVA_EFAULT;
  }
  return 0;
}

// The index must be below both the published count and the list size.
const field_t* local_fields_t::get(int32_t index) const {
  const uint32_t n = count();
  if (index < 0 || static_cast<uint32_t>(index) >= n ||
      static_cast<size_t>(index) >= m_by_index.size()) {
    LOG_ERR("[field_index=%d][field_count=%d, %d]invalid field_index", index, static_cast<int>(n),
            static_cast<int>(m_by_index.size()));
    return nullptr;
  }
  return m_by_index[static_cast<size_t>(index)];
}

// A null, empty or unknown name, or one whose position is not yet published, logs an error and
// returns null.
const field_t* local_fields_t::find(const char* name) const {
  const uint32_t n = count();
  if (name && *name) {
    auto it = m_names.find(name);
    if (it != m_names.end() && it->second >= 0 && static_cast<uint32_t>(it->second) < n &&
        static_cast<size_t>(it->second) < m_by_index.size()) {
      return m_by_index[static_cast<size_t>(it->second)];
    }
  }
  LOG_ERR("[name=%s][field_count=%d, %d]invalid name", name ? name : "", static_cast<int>(n),
          static_cast<int>(m_by_index.size()));
  return nullptr;
}

void local_fields_t::clear() {
  lock_guard_t guard(m_lock);
  // The count drops to zero first, so readers going through count() stop seeing fields before
  // their records are deleted.
  m_field_count.store(0, std::memory_order_release);
  for (field_t& f : m_fields) {
    delete f.index_obj;
    f.index_obj = nullptr;
  }
  m_not_null.clear();
  m_strings.clear();
  m_indexed.clear();
  m_by_index.clear();
  m_fields.clear();
  m_names.clear();
  m_row_bytes = 0;
  sync_views();
}

// Copies each field's row layout into m_views and points the view target at that copy. The target
// is reset on every call because the storage can move when its size changes.
void local_fields_t::sync_views() {
  try {
    m_views.resize(m_by_index.size());
  } catch (const std::bad_alloc&) {
    // Without views the handle asks the table for every value: slower, same answers.
    m_views.clear();
  }
  for (size_t i = 0; i < m_views.size(); ++i) {
    const field_t* f = m_by_index[i];
    m_views[i] = f->at;
  }
  if (m_view_target) {
    m_view_target->fields = m_views.data();
    m_view_target->count = static_cast<uint32_t>(m_views.size());
  }
}

void local_fields_t::reset_show_lengths() {
  if (!m_client_mode) return;
  // Only string fields go back to their name length; other widths stay as describe() set them.
  for (field_t* f : m_strings) f->set_show_length(f->pub.name_len);
}

}  // namespace kova_table_local
