// kova_reader_t: the base class of every table kind (local tables, query
// results, external database tables). It declares the virtual table
// operations in their fixed slot order, carries the table handle record
// kova_v3_reader that callers hold (filled once by the constructor, its field
// 0 pointing back at the object), and implements the operations that can be
// expressed with the others: the catalogue record of a field's type, a
// field's display width, values and names as space-padded text, and the
// setters of by-reference fields.
//
// Thread-safety: a table is used by one thread at a time; the aligned-text
// buffers belong to the table object.
#ifndef KOVA_KOVA_READER_H_
#define KOVA_KOVA_READER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "kova/kova_table.h"
#include "sql/kova_row_view.h"

// Room for the text of any fixed-size value: the largest catalogue display
// width (double, 36) and the terminator.
constexpr size_t kValueTextMax = 37;

// The text of one value and its byte count (a string's text is not
// NUL-terminated at len when it came from a row).
struct value_text_t {
  const char* text;
  size_t len;
};

// Formats one value of type `type` as text. `value` is what the type's
// getter returned (null for a null value, which gives "Nil"); `len` is a
// string's byte count. Numbers, times and pointers are written into `buf`
// and cut to room - 1 bytes; bools are "T" or "F"; a string is its own
// bytes; binary and unknown types give "". A value without a text form (NaN,
// infinities, a time outside the calendar) gives "Nil" and one log line
// under the name `func`. The text lives as long as `buf` or the value.
// REQUIRES: 1 <= room <= the size of buf.
value_text_t format_value(int32_t type, const void* value, int32_t len, char* buf, size_t room,
                          const char* func);

class kova_reader_t {
 public:
  kova_reader_t();
  kova_reader_t(const kova_reader_t&) = delete;
  kova_reader_t& operator=(const kova_reader_t&) = delete;

  // Slot order matters: it mirrors the table interface every kind implements.
  virtual ~kova_reader_t();                                            // 0
  virtual int32_t implement_type() = 0;                                // 1
  virtual int32_t open(const char* text) = 0;                          // 2
  virtual int32_t query(const char* text, int32_t len) = 0;            // 3
  virtual int32_t field_count() = 0;                                   // 4
  virtual int32_t field_add(const char* name, int32_t data_type, int32_t length, int32_t is_null,
                            int32_t* out_index) = 0;                   // 5
  virtual int32_t field_add_ref(const char* name, int32_t data_type, int32_t length,
                                int32_t is_null, int32_t* out_index) = 0;  // 6
  virtual const kova_v3_field_t* field_get(int32_t index) = 0;         // 7
  virtual const kova_v3_field_t* field_find(const char* name) = 0;     // 8
  virtual const datatype_info_t* field_get_datatype(int32_t index);    // 9
  virtual const datatype_info_t* field_find_datatype(const char* name);  // 10
  virtual kova_table_local_iterator_t* cursor_new();                   // 11: null
  virtual int32_t cursor_next() = 0;                                   // 12
  virtual int32_t cursor_set(int64_t row);                             // 13: 40
  virtual int32_t cursor_reset() = 0;                                  // 14
  virtual void clear(int32_t rows, int32_t fields) = 0;                // 15
  virtual int64_t row_count() = 0;                                     // 16
  virtual int32_t is_null(int32_t index) = 0;                          // 17
  virtual const uint8_t* get_bool(int32_t index) = 0;                  // 18
  virtual const int32_t* get_int(int32_t index) = 0;                   // 19
  virtual const int64_t* get_int64(int32_t index) = 0;                 // 20
  virtual const int64_t* get_datetime_ms(int32_t index) = 0;           // 21
  virtual const float* get_float(int32_t index) = 0;                   // 22
  virtual const double* get_double(int32_t index) = 0;                 // 23
  virtual const char* get_string(int32_t index, int32_t* out_len) = 0;  // 24
  virtual void* get_pointer(int32_t index) = 0;                        // 25
  virtual int32_t row_add() = 0;                                       // 26
  virtual int32_t set_null(int32_t index) = 0;                         // 27
  virtual int32_t set_bool(int32_t index, bool value) = 0;             // 28
  virtual int32_t set_int(int32_t index, int32_t value) = 0;           // 29
  virtual int32_t set_int64(int32_t index, int64_t value) = 0;         // 30
  virtual int32_t set_datetime_ms(int32_t index, int64_t ms) = 0;      // 31
  virtual int32_t set_float(int32_t index, float value) = 0;           // 32
  virtual int32_t set_double(int32_t index, double value) = 0;         // 33
  virtual int32_t set_string(int32_t index, const char* str, int32_t len) = 0;  // 34
  virtual int32_t set_pointer(int32_t index, const void* p) = 0;       // 35
  virtual int32_t row_add_commit() = 0;                                // 36
  virtual int32_t editing_mode_get() = 0;                              // 37
  virtual void editing_mode_set(int32_t on) = 0;                       // 38
  virtual void has_timestamp_field(int32_t on) = 0;                    // 39
  virtual int32_t has_timestamp_field() = 0;                           // 40
  virtual int32_t row_bytes();                                         // 41: 0
  virtual int32_t row_waste_bytes();                                   // 42: 0
  virtual int32_t row_block_bytes_get();                               // 43: 0
  virtual void row_block_bytes_set(int32_t bytes);                     // 44: nothing

  // Display width of a field: the type's catalogue width, else the field's
  // own; 0 when the field or its type does not exist.
  uint32_t field_show_length(int32_t index);

  // The current row's value (or the field's name) as text padded with spaces
  // to the display width; "Nil" for a null value (see format_value). Lives in
  // this table's text buffer of that field until the next aligned call for
  // the same field, a change of the fields, or the table's destruction. An
  // invalid index gives "" and *out_len 0.
  const char* get_str_aligned(int32_t index, int32_t* out_len);
  const char* get_field_aligned(int32_t index, int32_t* out_len);

  // Store the address of the caller's variable in a by-reference field of
  // the row being added (null makes the field null). 22 when the field is not
  // of the setter's type or not by reference.
  int32_t set_bool_ref(int32_t index, const uint8_t* p);
  int32_t set_int_ref(int32_t index, const int32_t* p);
  int32_t set_int64_ref(int32_t index, const int64_t* p);
  int32_t set_datetime_ms_ref(int32_t index, const int64_t* p);
  int32_t set_float_ref(int32_t index, const float* p);
  int32_t set_double_ref(int32_t index, const double* p);
  int32_t set_string_ref(int32_t index, const char* p);

  // The handle callers hold; stable for the object's life.
  kova_v3_reader* handle() { return &m_handle; }
  // The table behind a handle, or null when the handle or its field 0 is null.
  static kova_reader_t* from_handle(const kova_v3_reader* h);

  // A table owned by another object (the result table of a client object):
  // the handle's kill_me logs and deletes nothing.
  void set_owned(bool owned) { m_owned = owned; }

  // Where the current row can be read in place; empty unless published.
  const row_view_t& view() const { return m_view; }
  bool owned() const { return m_owned; }

 protected:
  // Forget every aligned text (after the fields changed).
  void reset_text_buffers();
  // The view a table keeps current so that the handle can read in place.
  row_view_t* view_target() { return &m_view; }

 private:
  // The current row's value of field `index` through the getter of `type`
  // (*len: a string's byte count); null for a null value, an error, or a
  // type without a getter.
  const void* current_value(int32_t index, int32_t type, int32_t* len);
  int32_t set_ref(int32_t index, int32_t data_type, const void* p);
  std::string* text_buffer(int32_t index);

  kova_v3_reader m_handle;
  // One per field index. A deque, because growing it must not move the texts
  // already handed out for other fields.
  std::deque<std::string> m_text;
  bool m_owned = false;
  row_view_t m_view;
};

#endif  // KOVA_KOVA_READER_H_
