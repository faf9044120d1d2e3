#include "kova_table_local/kova_table_local_index.h"

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_table_local_index"

namespace kova_table_local {

namespace {

// Reads the key of one field type from a row through the row codec; false
// when the value is null (or an empty string), which is not indexed. The
// commit path has checked the row for the current fields, and an index
// exists only for a field of its key's type.
template <typename K>
struct key_reader_t;

template <>
struct key_reader_t<bool> {
  static bool read(const field_t& f, const row_t* row, bool* key) {
    const uint8_t* v = row_field_get<uint8_t>(row, f.at);
    if (!v) return false;
    *key = *v != 0;
    return true;
  }
};

// int32 keys, and int64 keys for int64 and datetime fields.
template <typename K>
struct key_reader_t {
  static bool read(const field_t& f, const row_t* row, K* key) {
    const K* v = row_field_get<K>(row, f.at);
    if (!v) return false;
    memcpy(key, v, sizeof *key);  // values in rows are not aligned
    return true;
  }
};

template <>
struct key_reader_t<const void*> {
  static bool read(const field_t& f, const row_t* row, const void** key) {
    const void* v = row_field_pointer(row, f.at);
    if (!v) return false;
    *key = v;
    return true;
  }
};

template <>
struct key_reader_t<std::string> {
  static bool read(const field_t& f, const row_t* row, std::string* key) {
    int32_t len = 0;
    const char* v = row_field_string(row, f.at, &len);
    if (!v || len == 0) return false;
    key->assign(v, static_cast<size_t>(len));
    return true;
  }
};

template <typename K>
class index_unique_t : public index_t {
 public:
  void clear() override { m_map.clear(); }
  bool is_unique() const override { return true; }
  uint64_t size() const override { return m_map.size(); }

  int32_t check(const field_t& field, const row_t* row) const override {
    K key{};
    if (!key_reader_t<K>::read(field, row, &key)) return 0;
    if (m_map.empty() || m_map.rbegin()->first < key) return 0;  // keys in order: no search
    return m_map.count(key) ? KOVA_EEXIST : 0;
  }

  int32_t add(const field_t& field, const row_t* row, uint64_t row_position) override {
    K key{};
    if (!key_reader_t<K>::read(field, row, &key)) return 0;
    try {
      // Time-series keys mostly arrive in order: insert at the end when so.
      if (m_map.empty() || m_map.rbegin()->first < key) {
        m_map.emplace_hint(m_map.end(), std::move(key), row_position);
        return 0;
      }
      return m_map.emplace(std::move(key), row_position).second ? 0 : KOVA_EEXIST;
    } catch (const std::bad_alloc&) {
      LOG_ERR("bad_alloc");
      return KOVA_ENOMEM;
    }
  }

 private:
  std::map<K, uint64_t> m_map;
};

template <typename K>
class index_repeat_t : public index_t {
 public:
  void clear() override { m_map.clear(); }
  bool is_unique() const override { return false; }
  uint64_t size() const override { return m_map.size(); }
  int32_t check(const field_t&, const row_t*) const override { return KOVA_ENOSYS; }
  int32_t add(const field_t&, const row_t*, uint64_t) override { return KOVA_ENOSYS; }

 private:
  std::multimap<K, uint64_t> m_map;
};

template <typename K>
index_t* make(int32_t is_unique) {
  if (is_unique) return new (std::nothrow) index_unique_t<K>();
  return new (std::nothrow) index_repeat_t<K>();
}

}  // namespace

index_t* create_index_for(int32_t data_type, int32_t is_unique) {
  index_t* index = nullptr;
  switch (data_type) {
    case KOVA_DT_BOOL:
      index = make<bool>(is_unique);
      break;
    case KOVA_DT_INT:
      index = make<int32_t>(is_unique);
      break;
    case KOVA_DT_INT64:
    case KOVA_DT_DATETIME:
      index = make<int64_t>(is_unique);
      break;
    case KOVA_DT_POINTER:
      index = make<const void*>(is_unique);
      break;
    case KOVA_DT_STRING:
      if (!is_unique) {
        LOG_ERR("[data_type=%d]repeat string index not supported", data_type);
        return nullptr;
      }
      index = make<std::string>(is_unique);
      break;
    case KOVA_DT_FLOAT:
      LOG_ERR("[data_type=%d]float index not supported", data_type);
      return nullptr;
    case KOVA_DT_DOUBLE:
      LOG_ERR("[data_type=%d]double index not supported", data_type);
      return nullptr;
    default:
      LOG_ERR("[data_type=%d]invalid datatype", data_type);
      return nullptr;
  }
  if (!index) LOG_ERR("[data_type=%d]bad_alloc", data_type);
  return index;
}

}  // namespace kova_table_local
