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

field_t::field_t() {
  memset(&pub, 0, sizeof pub);
  pub.index = 0xFFFF;
}

int64_t field_t::calc_user_offset() const {
  if (is_ref()) return field_offset;
  switch (type()) {
    case KOVA_DT_STRING:
      if (field_offset <= kRowHeaderBytes) {
        LOG_ERR("[field_offset=%u]invalid field_offset", field_offset);
        return -1;
      }
      return static_cast<int64_t>(field_offset) + 1;
    case KOVA_DT_BINARY:
      LOG_ERR("BINARY not support");
      return -1;
    default:
      return field_offset;
  }
}

uint32_t field_t::calc_field_length() const {
  if (is_ref()) return 8;
  switch (type()) {
    case KOVA_DT_STRING:
      return static_cast<uint32_t>(pub.length) + 2;
    case KOVA_DT_BINARY:
      LOG_ERR("[name=%s][data_type=%d][length=%d / %d] BINARY not support",
              pub.name ? pub.name : "", type(), pub.length, static_cast<int>(kMaxStringLen));
      return 0;
    default:
      return pub.length;
  }
}

void field_t::set_show_length(uint32_t width) {
  show_length = width;
  pub.show_length = static_cast<uint8_t>(width > 255 ? 255 : width);
}

local_fields_t::~local_fields_t() { clear(); }

uint32_t local_fields_t::calc_row_bytes(uint32_t n) const {
  if (n == 0 || n > m_by_index.size()) return 0;
  const field_t* last = m_by_index[n - 1];
  return last->field_offset + last->field_length;
}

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

int32_t local_fields_t::add(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                            int32_t create_index, int32_t is_unique, int32_t is_ref, int32_t aux,
                            int32_t* out_index, uint32_t* block_estimate) {
  if (out_index) *out_index = -1;
  if (!name || !*name) {
    LOG_ERR("[name=%s][data_type=%d]invalid name", name ? name : "", data_type);
    return KOVA_EINVAL;
  }
  const size_t name_len = strlen(name);
  if (name_len > kMaxNameLen) {
    LOG_ERR("[name=%s][name_len=%d][data_type=%d]invalid name len", name,
            static_cast<int>(name_len), data_type);
    return KOVA_EINVAL;
  }
  const uint32_t n = count();
  if (n >= m_max_field_count) {
    if (!calc_max_field_count(kLargestFieldCount)) {
      LOG_ERR("[field_count=%d][name=%s][data_type=%d]calc_max_field_count failed",
              static_cast<int>(n), name, data_type);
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

  field_t field;
  const datatype_info_t* info = datatype_info(data_type);
  if (!info) {
    LOG_ERR("[name=%s][data_type=%d]invalid data_type", name, data_type);
    return KOVA_EINVAL;
  }
  const bool ref = is_ref != 0 && data_type != KOVA_DT_POINTER;
  field.pub.flags = static_cast<uint8_t>((data_type & KOVA_FIELD_TYPE_MASK) |
                                         (ref ? KOVA_FIELD_IS_REF : 0) |
                                         (is_null ? KOVA_FIELD_IS_NULL : 0));
  field.pub.aux = aux;
  field.pub.name_len = static_cast<uint8_t>(name_len);
  if (data_type == KOVA_DT_BINARY) {
    LOG_ERR("[name=%s][data_type=%d][length=%d / %d] BINARY not implement", name, data_type, length,
            static_cast<int>(kMaxStringLen));
    return KOVA_ENOSYS;
  }
  if (data_type == KOVA_DT_STRING) {
    const int32_t max_len = ref ? static_cast<int32_t>(kMaxRefStringLen) : kMaxStringLen;
    if (length <= 0 || length > max_len) {
      LOG_ERR("[name=%s][data_type=%d][length=%d / %d] invalid length", name, data_type, length,
              max_len);
      return KOVA_EINVAL;
    }
    field.pub.length = static_cast<uint8_t>(length);
    field.set_show_length(m_client_mode ? static_cast<uint32_t>(name_len) : 0);
  } else {
    if (info->storage_bytes == 0) {
      LOG_ERR("[name=%s][data_type=%d][storage_bytes=%d]invalid storage_bytes", name, data_type,
              info->storage_bytes);
      return KOVA_EFAULT;
    }
    field.pub.length = static_cast<uint8_t>(info->storage_bytes);
    const uint32_t storage = static_cast<uint32_t>(info->storage_bytes);
    field.set_show_length(m_client_mode ? (storage > name_len ? storage : name_len) : 0);
  }
  field.field_length = field.calc_field_length();
  if (field.field_length == 0) {
    LOG_ERR("[name=%s][data_type=%d][storage_bytes=%d]calc_field_length failed", name, data_type,
            info->storage_bytes);
    return KOVA_EFAULT;
  }

  lock_guard_t guard(m_lock);
  uint32_t s = calc_row_bytes(n);
  if (s == 0) s = kRowHeaderBytes;
  if (n % kFieldsPerGroup == 0) s += kBitmapBytes;
  field.field_offset = s;
  if (static_cast<uint64_t>(s) + field.field_length > kMaxRowBytes) {
    LOG_ERR("[row_bytes=%u][name=%s]row too large", s + field.field_length, name);
    return KOVA_EINVAL;
  }
  const int64_t user_offset = field.calc_user_offset();
  if (user_offset < 0) {
    LOG_ERR("calc_user_offset failed");
    return KOVA_EFAULT;
  }
  field.user_offset = static_cast<uint32_t>(user_offset);
  if (n % kFieldsPerGroup == 0) {
    field.not_null_bitmap_offset = s - 1;
  } else {
    const uint32_t g = n - n % kFieldsPerGroup;
    if (g >= m_by_index.size()) {
      LOG_ERR("[after_bitmap_field_id=%d / %d]invalid after_bitmap_field_id", static_cast<int>(g),
              static_cast<int>(m_by_index.size()));
      return KOVA_EFAULT;
    }
    const uint32_t bitmap = m_by_index[g]->not_null_bitmap_offset;
    if (bitmap < kRowHeaderBytes) {
      LOG_ERR("[after_bitmap_field_id=%d / %d]calc field_offset_in_row() failed",
              static_cast<int>(g), static_cast<int>(m_by_index.size()));
      return KOVA_EFAULT;
    }
    field.not_null_bitmap_offset = bitmap;
  }
  field.pub.index = static_cast<uint16_t>(m_fields.size());
  field.mask = static_cast<uint8_t>(0x80u >> (n % kFieldsPerGroup));

  if (create_index) {
    field.index_obj = create_index_for(data_type, is_unique);
    if (!field.index_obj) {
      LOG_ERR("[data_type=%d][is_unique=%d]create_index failed", data_type, is_unique);
      return KOVA_ENOMEM;
    }
  }
  const char* stored_name = nullptr;
  int32_t r = field_name_write(name, &stored_name);
  if (r != 0) {
    LOG_ERR("[r=%d][name=%s]write field_name failed", r, name);
    delete field.index_obj;
    return r;
  }
  field.pub.name = stored_name;
  if (block_estimate) *block_estimate = s + field.pub.length;

  const std::string key(name);
  field_t* added = nullptr;
  try {
    m_fields.push_back(field);
    added = &m_fields.back();
    m_by_index.push_back(added);
    if (added->index_obj) m_indexed.push_back(added);
    if (!is_null) m_not_null.push_back(added);
    if (data_type == KOVA_DT_STRING) m_strings.push_back(added);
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
  if (out_index) *out_index = static_cast<int32_t>(n);
  if (count() != n) {
    LOG_ERR("[field_count=%d, %d]invalid update algorithem", static_cast<int>(count()),
            static_cast<int>(n));
    if (out_index) *out_index = -1;
    undo_add(added, key);
    return KOVA_EFAULT;
  }
  m_row_bytes = added->field_offset + added->field_length;
  m_field_count.store(n + 1, std::memory_order_release);
  sync_views();

  const field_t* check = get(static_cast<int32_t>(n));
  if (!check) {
    LOG_ERR("field_get failed");
    return KOVA_EFAULT;
  }
  if (strcmp(check->pub.name, name) != 0) {
    LOG_ERR("name not match");
    return KOVA_EFAULT;
  }
  if (check->type() != data_type) {
    LOG_ERR("type not match");
    return KOVA_EFAULT;
  }
  return 0;
}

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

void local_fields_t::sync_views() {
  try {
    m_views.resize(m_by_index.size());
  } catch (const std::bad_alloc&) {
    // Without views the handle asks the table for every value: slower, same answers.
    m_views.clear();
  }
  for (size_t i = 0; i < m_views.size(); ++i) {
    const field_t* f = m_by_index[i];
    m_views[i] = field_view_t{f->not_null_bitmap_offset, f->user_offset, f->mask,
                              static_cast<uint8_t>(f->type()),
                              static_cast<uint8_t>(f->is_ref() ? 1 : 0), 0};
  }
  if (m_view_target) {
    m_view_target->fields = m_views.data();
    m_view_target->count = static_cast<uint32_t>(m_views.size());
  }
}

void local_fields_t::reset_show_lengths() {
  if (!m_client_mode) return;
  for (field_t* f : m_strings) f->set_show_length(f->pub.name_len);
}

}  // namespace kova_table_local
