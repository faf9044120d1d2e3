#include "kova_multi_language_support/kova_ml_result.h"

#include <stdlib.h>
#include <string.h>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_ml_result"
// A warning under the calling export's name.
#define LOG_WARN_AT(func, ...) ::log_write(KOVA_LOG_SRC, __LINE__, func, 3, false, __VA_ARGS__)

namespace {

// Bytes of a fixed-size value of data type `type` in a row; 0 for strings
// and for the types a result set leaves null (binary, pointer).
uint32_t fixed_width(int32_t type) {
  switch (type) {
    case KOVA_DT_BOOL:
      return 1;
    case KOVA_DT_INT:
    case KOVA_DT_FLOAT:
      return 4;
    case KOVA_DT_INT64:
    case KOVA_DT_DOUBLE:
    case KOVA_DT_DATETIME:
      return 8;
    default:
      return 0;
  }
}

int32_t type_of(const kova_v3_field_t& field) { return field.flags & KOVA_FIELD_TYPE_MASK; }

size_t align_up(size_t off, size_t to) { return (off + to - 1) / to * to; }

// The address of the cursor row's fixed-size value of field j.
const void* fixed_value(kova_v3_reader* t, int32_t type, int32_t j) {
  switch (type) {
    case KOVA_DT_BOOL:
      return t->get_bool(t, j);
    case KOVA_DT_INT:
      return t->get_int(t, j);
    case KOVA_DT_INT64:
      return t->get_int64(t, j);
    case KOVA_DT_FLOAT:
      return t->get_float(t, j);
    case KOVA_DT_DOUBLE:
      return t->get_double(t, j);
    case KOVA_DT_DATETIME:
      return t->get_datetime_ms(t, j);
    default:
      return nullptr;
  }
}

// Where one value of the cursor row lies in the table: `at` null means a
// null entry; `size` is the fixed width or the string's length.
struct value_src_t {
  const void* at;
  uint32_t size;
  bool is_string;
};

// Reading the table row by row into result-set rows.
struct walk_t {
  kova_v3_reader* table;
  uint32_t field_count;
  kova_v3_field_t** fields;  // the set's own copies, for the types
  value_src_t* srcs;         // field_count entries, refilled per row
  const char* func;
};

// Finds every value of the cursor row; false (logged) when a fixed-size
// getter answers null, which a row of the table never should.
bool read_row(const walk_t& w) {
  for (uint32_t j = 0; j < w.field_count; ++j) {
    const int32_t type = type_of(*w.fields[j]);
    const int32_t index = static_cast<int32_t>(j);
    value_src_t& src = w.srcs[j];
    src = value_src_t{nullptr, 0, false};
    if (const uint32_t width = fixed_width(type)) {
      src.at = fixed_value(w.table, type, index);
      src.size = width;
      if (!src.at) {
        LOG_ERR_AT(w.func,
                   "[kova_data_type=%d]Logic error from kova_v3_reader, please check "
                   "low-level code!!!",
                   type);
        return false;
      }
    } else if (type == KOVA_DT_STRING) {
      int32_t len = 0;
      src.at = w.table->get_string(w.table, index, &len);
      src.is_string = true;
      if (src.at && len < 0) {
        LOG_ERR_AT(w.func, "[field_index=%d][len=%d]string length below zero", index, len);
        return false;
      }
      src.size = src.at ? static_cast<uint32_t>(len) : 0;
    }
  }
  return true;
}

// One block holding the row's pointer array, then its values in field
// order (fixed-size ones aligned to their size, strings with a zero byte).
// *bytes is the values' byte count. Null (logged) when memory runs out.
kova_row_t make_row(const walk_t& w, uint64_t* bytes) {
  size_t size = w.field_count * sizeof(void*);
  for (uint32_t j = 0; j < w.field_count; ++j) {
    const value_src_t& src = w.srcs[j];
    if (!src.at) continue;
    size = src.is_string ? size + src.size + 1 : align_up(size, src.size) + src.size;
  }
  auto* block = static_cast<char*>(malloc(size));
  if (!block) {
    LOG_ERR_AT(w.func, "Couldn't allocate more memory for kova_row_t.");
    return nullptr;
  }
  auto** entries = reinterpret_cast<void**>(block);
  size_t off = w.field_count * sizeof(void*);
  *bytes = 0;
  for (uint32_t j = 0; j < w.field_count; ++j) {
    const value_src_t& src = w.srcs[j];
    entries[j] = nullptr;
    if (!src.at) continue;
    if (!src.is_string) off = align_up(off, src.size);
    memcpy(block + off, src.at, src.size);
    entries[j] = block + off;
    off += src.size;
    if (src.is_string) block[off++] = '\0';
    *bytes += src.size;
  }
  return entries;
}

// The set's own copy of the table's field records: one block of
// field_count + 1 pointers (the last null), the records, then the names.
// Null (logged) when a record is missing or memory runs out.
kova_v3_field_t** copy_fields(kova_v3_reader* t, uint32_t count, const char* func) {
  size_t names = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const kova_v3_field_t* f = t->field_get(t, static_cast<int32_t>(j));
    if (!f) {
      LOG_ERR_AT(func, "While field_count is greater than zero but field is NULL.");
      return nullptr;
    }
    names += (f->name ? strlen(f->name) : 0) + 1;
  }
  const size_t head = (count + 1) * sizeof(kova_v3_field_t*);
  auto* block = static_cast<char*>(malloc(head + count * sizeof(kova_v3_field_t) + names));
  if (!block) {
    LOG_ERR_AT(func, "Couldn't allocate more memory for kova_v3_field_t **.");
    return nullptr;
  }
  auto** out = reinterpret_cast<kova_v3_field_t**>(block);
  auto* records = reinterpret_cast<kova_v3_field_t*>(block + head);
  char* name = block + head + count * sizeof(kova_v3_field_t);
  for (uint32_t j = 0; j < count; ++j) {
    // The table's field set cannot change while this thread reads it.
    records[j] = *t->field_get(t, static_cast<int32_t>(j));
    const char* src = records[j].name ? records[j].name : "";
    const size_t len = strlen(src) + 1;
    memcpy(name, src, len);
    records[j].name = name;
    name += len;
    out[j] = &records[j];
  }
  out[count] = nullptr;
  return out;
}

// Copies every row from the cursor's start into res->rows; false (logged)
// on any failure, with what was made so far still linked to res.
bool copy_rows(const walk_t& w, MELO_RES_SET* res) {
  const int32_t reset = w.table->cursor_reset(w.table);
  if (reset != 0) {
    LOG_ERR_AT(w.func, "[r=%d]cursor_reset failed", reset);
    return false;
  }
  kova_rows_t* tail = nullptr;
  int32_t rc = 0;
  while ((rc = w.table->cursor_next(w.table)) == 0) {
    if (!read_row(w)) return false;
    auto* node = static_cast<kova_rows_t*>(calloc(1, sizeof(kova_rows_t)));
    if (!node) {
      LOG_ERR_AT(w.func, "Couldn't allocate more memory for kova_rows_t.");
      return false;
    }
    // Linked before it is filled, so a failure below releases it with the set.
    (tail ? tail->next : res->rows) = node;
    tail = node;
    node->row = make_row(w, &node->length);
    if (!node->row) return false;
    ++res->row_count;
  }
  if (rc != KOVA_ENODATA) {
    LOG_ERR_AT(w.func, "[r=%d]cursor_next failed", rc);
    return false;
  }
  return true;
}

}  // namespace

MELO_RES_SET* ml_result_set_from_table(kova_v3_reader* table, const char* func) {
  const int32_t count = table->field_count(table);
  if (count <= 0) {
    LOG_WARN_AT(func, "The number of fields is zero.");
    return nullptr;
  }
  auto* res = static_cast<MELO_RES_SET*>(calloc(1, sizeof(MELO_RES_SET)));
  if (!res) {
    LOG_ERR_AT(func, "Couldn't allocate more memory for MELO_RES_SET.");
    return nullptr;
  }
  res->field_count = static_cast<uint32_t>(count);
  res->fields = copy_fields(table, res->field_count, func);
  auto* srcs = static_cast<value_src_t*>(calloc(res->field_count, sizeof(value_src_t)));
  if (res->fields && !srcs) LOG_ERR_AT(func, "Couldn't allocate more memory for kova_row_t.");
  const walk_t walk{table, res->field_count, res->fields, srcs, func};
  const bool ok = res->fields && srcs && copy_rows(walk, res);
  free(srcs);
  if (!ok) {
    ml_result_set_free(res);
    return nullptr;
  }
  return res;
}

void ml_result_set_free(MELO_RES_SET* res) {
  if (!res) return;
  free(res->fields);
  res->fields = nullptr;
  res->field_count = 0;
  // Each row's block holds its strings too, so a node is two frees.
  for (kova_rows_t* node = res->rows; node;) {
    kova_rows_t* next = node->next;
    free(node->row);
    free(node);
    node = next;
  }
  res->rows = nullptr;
  res->row_count = 0;
  free(res);
}

kova_v3_field_t** ml_v3_fields_from_table(kova_v3_reader* table, const char* func) {
  const int32_t count = table ? table->field_count(table) : 0;
  if (count <= 0) {
    LOG_WARN_AT(func, "The number of fields is zero.");
    return nullptr;
  }
  auto** out = static_cast<kova_v3_field_t**>(
      calloc(static_cast<size_t>(count) + 1, sizeof(kova_v3_field_t*)));
  if (!out) {
    LOG_ERR_AT(func, "Couldn't allocate more memory for kova_v3_field_t**.");
    return nullptr;
  }
  for (int32_t j = 0; j < count; ++j) {
    // The records are read-only to callers; the array type is the export's.
    out[j] = const_cast<kova_v3_field_t*>(table->field_get(table, j));
    if (!out[j]) {
      LOG_ERR_AT(func, "Fetch value of field from kova_v3 is NULL.");
      free(out);
      return nullptr;
    }
  }
  return out;
}

void ml_fields_free(kova_v3_field_t** fields) { free(fields); }

void ml_field_describe(const kova_v3_field_t& field, kova_ml_field_t* out) {
  out->name = field.name;
  out->index = field.index;
  out->data_type = static_cast<uint8_t>(field.flags & KOVA_FIELD_TYPE_MASK);
  out->reserved_bit4 = (field.flags >> 4) & 1;
  out->reserved_bit5 = (field.flags >> 5) & 1;
  out->nullable = (field.flags & KOVA_FIELD_IS_NULL) ? 1 : 0;
  out->length = field.length;
  out->aux_byte = static_cast<uint8_t>(field.aux & 0xFF);
  out->show_length = field.show_length;
}

kova_ml_field_t** ml_ml_fields_from_table(kova_v3_reader* table, uint32_t* count,
                                          const char* func) {
  if (!count) {
    LOG_ERR_AT(func, "Input field count ptr is NULL.");
    return nullptr;
  }
  *count = 0;
  const int32_t n = table ? table->field_count(table) : 0;
  if (n <= 0) {
    LOG_WARN_AT(func, "The number of fields is zero.");
    return nullptr;
  }
  auto** out =
      static_cast<kova_ml_field_t**>(calloc(static_cast<size_t>(n) + 1, sizeof(kova_ml_field_t*)));
  if (!out) {
    LOG_ERR_AT(func, "Couldn't allocate more memory for kova_v3_field_t**.");
    return nullptr;
  }
  for (int32_t j = 0; j < n; ++j) {
    const kova_v3_field_t* f = table->field_get(table, j);
    if (!f) {
      LOG_ERR_AT(func, "Fetch value of field from kova_v3 is NULL.");
      ml_ml_fields_free(out);
      return nullptr;
    }
    out[j] = static_cast<kova_ml_field_t*>(calloc(1, sizeof(kova_ml_field_t)));
    if (!out[j]) {
      LOG_ERR_AT(func, "Couldn't allocate more memory for kova_ml_field_t**.");
      ml_ml_fields_free(out);
      return nullptr;
    }
    ml_field_describe(*f, out[j]);
  }
  *count = static_cast<uint32_t>(n);
  return out;
}

void ml_ml_fields_free(kova_ml_field_t** fields) {
  if (!fields) return;
  for (kova_ml_field_t** entry = fields; *entry; ++entry) free(*entry);
  free(fields);
}
