/*
 * Implements the table operations that all table kinds share, built on the pure virtual ones
 * declared in the header. The constructor fills the handle record with entry points that lead back
 * to this object through from_handle. A field's type and display width come from the catalogue
 * through the field's type bits. The aligned getters build space-padded text in a per-field string
 * kept in m_text, and get_str_aligned reads the value through current_value and formats it with
 * format_value. The typed by-reference setters all check the field in set_ref and then store the
 * address with set_pointer.
 */
#include "sql/kova_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "gux/gux_datetime.h"
#include "gux/gux_string.h"
#include "sql/data_type_table.h"
#include "sql/kova_reader_api.h"

#define KOVA_LOG_SRC "kova_reader"
#include "gux/gux_log.h"

namespace {

// Operation names for the log lines of the by-reference setters, by type id.
const char* ref_setter_name(int32_t data_type) {
  // Only the type id picks the name, so set_ref logs under the setter the caller used; an id
  // without a setter of its own gets the shared set_ref name.
  switch (data_type) {
    case KOVA_DT_BOOL:
      return "kova_reader_t::set_bool_ref";
    case KOVA_DT_INT:
      return "kova_reader_t::set_int_ref";
    case KOVA_DT_INT64:
      return "kova_reader_t::set_int64_ref";
    case KOVA_DT_DATETIME:
      return "kova_reader_t::set_datetime_ms_ref";
    case KOVA_DT_FLOAT:
      return "kova_reader_t::set_float_ref";
    case KOVA_DT_DOUBLE:
      return "kova_reader_t::set_double_ref";
    case KOVA_DT_STRING:
      return "kova_reader_t::set_string_ref";
    default:
      return "kova_reader_t::set_ref";
  }
}

// Appends spaces until `text` is `width` bytes long; longer texts stay whole.
void pad_to(std::string* text, uint32_t width) {
  // Example: "abc" with width 6 becomes "abc   ", while width 2 leaves it at 3 bytes, so a result
  // can be wider than the display width.
  if (text->size() < width) text->append(width - text->size(), ' ');
}

// Hands a buffer's text to the caller.
const char* give(const std::string& text, int32_t* out_len) {
  // The length is clamped because the handle reports lengths as int32_t; the pointer is valid only
  // while `text` is left unchanged.
  if (out_len != nullptr) {
    *out_len = text.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text.size());
  }
  return text.c_str();
}

const char* give_empty(int32_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  return "";
}

}  // namespace

kova_reader_t::kova_reader_t() {
  // from_handle reads this back to turn a handle into this object.
  m_handle.self = this;
  // The two catalogue lookups are the global functions; every other slot gets a kova_v3_* entry
  // point, which resolves self and calls the virtual method, so a derived kind's overrides are
  // reached through the handle without refilling it.
  m_handle.datatype_info = ::datatype_info;
  m_handle.datatype_by_name = ::datatype_by_name;
  m_handle.kill_me = kova_v3_kill_me;
  m_handle.open = kova_v3_open;
  m_handle.query = kova_v3_table_query;
  m_handle.field_count = kova_v3_field_count;
  m_handle.field_add = kova_v3_field_add;
  m_handle.field_add_ref = kova_v3_field_add_ref;
  m_handle.field_get = kova_v3_field_get;
  m_handle.field_find = kova_v3_field_find;
  m_handle.field_get_datatype = kova_v3_field_get_datatype;
  m_handle.field_find_datatype = kova_v3_field_find_datatype;
  m_handle.field_show_length = kova_v3_field_show_length;
  m_handle.row_count = kova_v3_row_count;
  m_handle.cursor_new = kova_v3_cursor_new;
  m_handle.cursor_next = kova_v3_cursor_next;
  m_handle.cursor_set = kova_v3_cursor_set;
  m_handle.cursor_reset = kova_v3_cursor_reset;
  m_handle.get_str_aligned = kova_v3_get_str_aligned;
  m_handle.get_field_aligned = kova_v3_get_field_aligned;
  m_handle.clear = kova_v3_clear;
  m_handle.is_null = kova_v3_is_null;
  m_handle.get_bool = kova_v3_get_bool;
  m_handle.get_int = kova_v3_get_int;
  m_handle.get_int64 = kova_v3_get_int64;
  m_handle.get_datetime_ms = kova_v3_get_datetime_ms;
  m_handle.get_float = kova_v3_get_float;
  m_handle.get_double = kova_v3_get_double;
  m_handle.get_string = kova_v3_get_string;
  m_handle.get_pointer = kova_v3_get_pointer;
  m_handle.row_add = kova_v3_row_add;
  m_handle.set_null = kova_v3_set_null;
  m_handle.set_bool = kova_v3_set_bool;
  m_handle.set_int = kova_v3_set_int;
  m_handle.set_int64 = kova_v3_set_int64;
  m_handle.set_datetime_ms = kova_v3_set_datetime_ms;
  m_handle.set_float = kova_v3_set_float;
  m_handle.set_double = kova_v3_set_double;
  m_handle.set_string = kova_v3_set_string;
  m_handle.set_pointer = kova_v3_set_pointer;
  m_handle.set_bool_ref = kova_v3_set_bool_ref;
  m_handle.set_int_ref = kova_v3_set_int_ref;
  m_handle.set_int64_ref = kova_v3_set_int64_ref;
  m_handle.set_datetime_ms_ref = kova_v3_set_datetime_ms_ref;
  m_handle.set_float_ref = kova_v3_set_float_ref;
  m_handle.set_double_ref = kova_v3_set_double_ref;
  m_handle.set_string_ref = kova_v3_set_string_ref;
  m_handle.row_add_commit = kova_v3_row_add_commit;
  m_handle.editing_mode_get = kova_v3_editing_mode_get;
  m_handle.editing_mode_set = kova_v3_editing_mode_set;
  m_handle.row_bytes = kova_v3_row_bytes;
  m_handle.row_waste_bytes = kova_v3_row_waste_bytes;
  m_handle.row_block_bytes_get = kova_v3_row_block_bytes_get;
  m_handle.row_block_bytes_set = kova_v3_row_block_bytes_set;
}

kova_reader_t::~kova_reader_t() {
  // A handle kept past the table's end must not lead back to it.
  m_handle.self = nullptr;
}

// Either null gives null, which the handle entry points log as an invalid self.
kova_reader_t* kova_reader_t::from_handle(const kova_v3_reader* h) {
  if (h == nullptr || h->self == nullptr) return nullptr;
  return static_cast<kova_reader_t*>(h->self);
}

// A negative index is rejected here, so field_get never sees one; the type id is the field's flags
// masked with KOVA_FIELD_TYPE_MASK, and ::datatype_info maps it to the catalogue record.
const datatype_info_t* kova_reader_t::field_get_datatype(int32_t index) {
  if (index < 0) return nullptr;
  const kova_v3_field_t* field = field_get(index);
  if (field == nullptr) return nullptr;
  return ::datatype_info(field->flags & KOVA_FIELD_TYPE_MASK);
}

const datatype_info_t* kova_reader_t::field_find_datatype(const char* name) {
  const kova_v3_field_t* field = field_find(name);
  if (field == nullptr) return nullptr;
  return ::datatype_info(field->flags & KOVA_FIELD_TYPE_MASK);
}

// Defaults for kinds without in-place cursors or row blocks: no iterator, KOVA_ENOSYS for
// positioning, zero for the byte counts, and a block size setter that ignores its argument.
kova_table_local_iterator_t* kova_reader_t::cursor_new() { return nullptr; }

int32_t kova_reader_t::cursor_set(int64_t /*row*/) { return KOVA_ENOSYS; }

int32_t kova_reader_t::row_bytes() { return 0; }

int32_t kova_reader_t::row_waste_bytes() { return 0; }

int32_t kova_reader_t::row_block_bytes_get() { return 0; }

void kova_reader_t::row_block_bytes_set(int32_t /*bytes*/) {}

// A positive catalogue width takes precedence; otherwise the field's own show_length is used.
// Example: a type with catalogue width 0 and a field show_length of 20 gives 20.
uint32_t kova_reader_t::field_show_length(int32_t index) {
  if (index < 0) return 0;
  const kova_v3_field_t* field = field_get(index);
  if (field == nullptr) return 0;
  const datatype_info_t* type = ::datatype_info(field->flags & KOVA_FIELD_TYPE_MASK);
  if (type == nullptr) return 0;
  if (type->show_length > 0) return static_cast<uint32_t>(type->show_length);
  return field->show_length;
}

// Grows the deque to cover all current fields at once, or just up to index when field_count
// reports fewer. Example: with 5 fields and an empty m_text, index 2 resizes to 5; with
// field_count 2, index 4 also resizes to 5. An allocation failure returns null instead of
// throwing.
std::string* kova_reader_t::text_buffer(int32_t index) {
  if (index < 0) return nullptr;
  const size_t need = static_cast<size_t>(index) + 1;
  if (m_text.size() < need) {
    const int32_t count = field_count();
    try {
      m_text.resize(count > index ? static_cast<size_t>(count) : need);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return &m_text[static_cast<size_t>(index)];
}

// Destroys every per-field string, so texts handed out earlier must not be used afterwards.
void kova_reader_t::reset_text_buffers() { m_text.clear(); }

const char* kova_reader_t::get_field_aligned(int32_t index, int32_t* out_len) {
  const kova_v3_field_t* field = index < 0 ? nullptr : field_get(index);
  if (field == nullptr) {
    LOG_ERR_AT("kova_reader_t::get_field_aligned", "[field_index=%d, %d]invalid field_index", index,
               field_count());
    return give_empty(out_len);
  }
  std::string* text = text_buffer(index);
  if (text == nullptr) {
    LOG_ERR_AT("kova_reader_t::get_field_aligned", "[field_index=%d, %d]bad_alloc", index,
               field_count());
    return give_empty(out_len);
  }
  // The text is the field's name, or empty when it has none, padded to the display width; a throw
  // while assigning or padding empties the buffer before the failure return.
  try {
    text->assign(field->name != nullptr ? field->name : "");
    pad_to(text, field_show_length(index));
  } catch (const std::bad_alloc&) {
    text->clear();
    LOG_ERR_AT("kova_reader_t::get_field_aligned", "[field_index=%d, %d]bad_alloc", index,
               field_count());
    return give_empty(out_len);
  }
  return give(*text, out_len);
}

// The type check runs before the null check, so a null value of binary or unknown type gives ""
// rather than "Nil".
value_text_t format_value(int32_t type, const void* value, int32_t len, char* buf, size_t room,
                          const char* func) {
  static const char kNil[] = "Nil";
  const value_text_t nil = {kNil, sizeof kNil - 1};
  if (type < KOVA_DT_BOOL || type > KOVA_DT_POINTER || type == KOVA_DT_BINARY) {
    return value_text_t{"", 0};  // binary and unknown types have no text form
  }
  if (value == nullptr) return nil;
  // Cleared first so that the final strlen and the check after double_to_str both see an empty
  // text when nothing was written.
  buf[0] = '\0';
  switch (type) {
    case KOVA_DT_BOOL:
      // Bool and string return without touching buf; their text points at a literal or at the
      // value's own bytes.
      return value_text_t{*static_cast<const uint8_t*>(value) != 0 ? "T" : "F", 1};
    case KOVA_DT_STRING:  // counted: the bytes may hold NULs
      return value_text_t{static_cast<const char*>(value), len > 0 ? static_cast<size_t>(len) : 0};
    case KOVA_DT_INT:
      // The getter's pointer is read through load_unaligned, so no alignment is assumed; snprintf
      // cuts at room - 1 bytes, so 123456 with room 4 gives "123".
      snprintf(buf, room, "%d", load_unaligned(static_cast<const int32_t*>(value)));
      break;
    case KOVA_DT_INT64:
      snprintf(buf, room, "%" PRId64, load_unaligned(static_cast<const int64_t*>(value)));
      break;
    case KOVA_DT_FLOAT:
    case KOVA_DT_DOUBLE: {
      // A float is widened so both types go through double_to_str, whose empty output is taken as
      // failure.
      const double x = type == KOVA_DT_FLOAT
                           ? static_cast<double>(load_unaligned(static_cast<const float*>(value)))
                           : load_unaligned(static_cast<const double*>(value));
      double_to_str(x, buf, static_cast<int>(room));
      if (buf[0] == '\0') {
        LOG_ERR_AT(func, "double_to_str failed");
        return nil;
      }
      break;
    }
    case KOVA_DT_DATETIME: {
      // n carries the room into datetime_to_str by address; a false result gives "Nil".
      int n = static_cast<int>(room);
      const int64_t ms = load_unaligned(static_cast<const int64_t*>(value));
      const bool r = datetime_to_str(ms, buf, &n);
      if (!r) {
        LOG_ERR_AT(func, "[r=%d][n=%" PRId64 "]datetime_to_str failed", static_cast<int>(r), ms);
        return nil;
      }
      break;
    }
    default:  // KOVA_DT_POINTER: the stored pointer itself
      snprintf(buf, room, KOVA_PTR_FMT, KOVA_PTR_ARG(value));
      break;
  }
  return value_text_t{buf, strlen(buf)};
}

// Each type goes to its own virtual getter; only the string getter is given len, so for other
// types *len keeps the caller's value.
const void* kova_reader_t::current_value(int32_t index, int32_t type, int32_t* len) {
  switch (type) {
    case KOVA_DT_BOOL:
      return get_bool(index);
    case KOVA_DT_INT:
      return get_int(index);
    case KOVA_DT_INT64:
      return get_int64(index);
    case KOVA_DT_FLOAT:
      return get_float(index);
    case KOVA_DT_DOUBLE:
      return get_double(index);
    case KOVA_DT_DATETIME:
      return get_datetime_ms(index);
    case KOVA_DT_POINTER:
      return get_pointer(index);
    case KOVA_DT_STRING:
      return get_string(index, len);
    default:  // binary and unknown types have no getter
      return nullptr;
  }
}

const char* kova_reader_t::get_str_aligned(int32_t index, int32_t* out_len) {
  static const char kFunc[] = "kova_reader_t::get_str_aligned";
  const kova_v3_field_t* field = index < 0 ? nullptr : field_get(index);
  if (field == nullptr) {
    LOG_ERR_AT(kFunc, "[field_index=%d, %d]invalid field_index", index, field_count());
    return give_empty(out_len);
  }
  std::string* text = text_buffer(index);
  if (text == nullptr) {
    LOG_ERR_AT(kFunc, "[field_index=%d, %d]bad_alloc", index, field_count());
    return give_empty(out_len);
  }
  // Values are formatted with room for the display width and the terminator.
  const uint32_t width = field_show_length(index);
  char buf[kValueTextMax];
  // Room is the display width plus the terminator, capped at the buffer size. Example: width 10
  // gives room 11; width 50 gives room 37, so the value is cut to 36 bytes and then padded with
  // spaces to 50.
  const size_t room = width + 1 < sizeof buf ? width + 1 : sizeof buf;
  const int32_t type = field->flags & KOVA_FIELD_TYPE_MASK;
  int32_t len = 0;
  const void* value = current_value(index, type, &len);
  // A null value becomes "Nil" and is then padded like any other text.
  const value_text_t value_text = format_value(type, value, len, buf, room, kFunc);
  try {
    // Assigning with the count keeps NUL bytes in a string value, and the copy makes the string
    // independent of buf, which goes out of scope on return.
    text->assign(value_text.text, value_text.len);
    pad_to(text, width);
  } catch (const std::bad_alloc&) {
    text->clear();
    LOG_ERR_AT(kFunc, "[field_index=%d, %d]bad_alloc", index, field_count());
    return give_empty(out_len);
  }
  return give(*text, out_len);
}

// The field must exist, have exactly the setter's type in its type bits, and carry
// KOVA_FIELD_IS_REF; only then is the address stored through the kind's set_pointer, whose result
// is returned unchanged.
int32_t kova_reader_t::set_ref(int32_t index, int32_t data_type, const void* p) {
  const char* func = ref_setter_name(data_type);
  const kova_v3_field_t* field = index < 0 ? nullptr : field_get(index);
  if (field == nullptr) {
    LOG_ERR_AT(func, "[field_index=%d]invalid field_index", index);
    return KOVA_EINVAL;
  }
  if ((field->flags & KOVA_FIELD_TYPE_MASK) != data_type ||
      (field->flags & KOVA_FIELD_IS_REF) == 0) {
    LOG_ERR_AT(func, "invalid datatype or is_ref");
    return KOVA_EINVAL;
  }
  return set_pointer(index, p);
}

int32_t kova_reader_t::set_bool_ref(int32_t index, const uint8_t* p) {
  return set_ref(index, KOVA_DT_BOOL, p);
}

int32_t kova_reader_t::set_int_ref(int32_t index, const int32_t* p) {
  return set_ref(index, KOVA_DT_INT, p);
}

int32_t kova_reader_t::set_int64_ref(int32_t index, const int64_t* p) {
  return set_ref(index, KOVA_DT_INT64, p);
}

int32_t kova_reader_t::set_datetime_ms_ref(int32_t index, const int64_t* p) {
  return set_ref(index, KOVA_DT_DATETIME, p);
}

int32_t kova_reader_t::set_float_ref(int32_t index, const float* p) {
  return set_ref(index, KOVA_DT_FLOAT, p);
}

int32_t kova_reader_t::set_double_ref(int32_t index, const double* p) {
  return set_ref(index, KOVA_DT_DOUBLE, p);
}

int32_t kova_reader_t::set_string_ref(int32_t index, const char* p) {
  return set_ref(index, KOVA_DT_STRING, p);
}
