// The codec of one field inside a row of the local row layout: the only code
// that tests or changes a field's not-null bit and reads or writes its value
// bytes. The local tables build every read and write of a field on it, and
// the table handle's in-place read path (kova_row_view.h) uses the same
// functions, so the rules for null, by-reference and type exist once. The
// rest of a row (header, reference count, where the bitmap bytes sit) is the
// local table's own (kova_table_local_format.h).
//
// A field is found through its locator, row_field_t: the row byte holding its
// not-null bit and that bit's mask, and the offset of its value. A set bit
// means the field holds a value, so a zeroed row is all-null. What the field
// area holds:
//   fixed-size type     the value, little-endian, unaligned
//   stored string       a length byte, the bytes, a NUL; the value offset is
//                       the first byte after the length byte
//   by-reference field  the caller's 8-byte pointer (any type; the value is
//   and pointer type    wherever that pointer points)
//
// None of these functions checks its row or locator: callers check once
// (index, row liveness, field count) and then read or write at full speed.
//
// Thread-safety: pure functions of the row bytes given.
#ifndef KOVA_KOVA_ROW_CODEC_H_
#define KOVA_KOVA_ROW_CODEC_H_

#include <cstdint>
#include <cstring>

#include "kova/kova_table.h"

// Where a field lies in a row and how it is read.
struct row_field_t {
  uint32_t bitmap_offset;  // row byte holding the field's not-null bit
  uint32_t value_offset;   // where the value (or the caller's pointer) starts
  uint8_t mask;            // the field's bit in that byte
  uint8_t type;            // data type id
  uint8_t is_ref;          // the row holds a pointer to the caller's value
  uint8_t reserved;
};

// ---- layout rules of a field area ------------------------------------------

// The not-null bit of the field at `index` within its group of eight.
inline uint8_t row_field_mask(uint32_t index) { return static_cast<uint8_t>(0x80u >> (index % 8)); }

// Bytes of a field's area: a pointer for by-reference fields, length byte +
// bytes + NUL for stored strings, else the type's storage size.
inline uint32_t row_field_area_bytes(int32_t type, bool is_ref, uint32_t length) {
  if (is_ref) return 8;
  return type == KOVA_DT_STRING ? length + 2 : length;
}

// Offset of the value in an area that starts at `area_offset`.
inline uint32_t row_field_value_offset(uint32_t area_offset, int32_t type, bool is_ref) {
  return !is_ref && type == KOVA_DT_STRING ? area_offset + 1 : area_offset;
}

// ---- the not-null bit --------------------------------------------------------

inline bool row_field_present(const uint8_t* row, const row_field_t& f) {
  return (row[f.bitmap_offset] & f.mask) != 0;
}
inline void row_field_mark(uint8_t* row, const row_field_t& f) { row[f.bitmap_offset] |= f.mask; }
inline void row_field_clear(uint8_t* row, const row_field_t& f) {
  row[f.bitmap_offset] &= static_cast<uint8_t>(~f.mask);
}

// ---- reading ------------------------------------------------------------------

// True when the field is read through a stored pointer: pointer fields and
// every by-reference field.
inline bool row_field_holds_pointer(const row_field_t& f) {
  return f.is_ref != 0 || f.type == KOVA_DT_POINTER;
}

// The pointer a pointer or by-reference field stores, whatever its bit says.
inline void* row_field_stored_pointer(const uint8_t* row, const row_field_t& f) {
  void* p;
  memcpy(&p, row + f.value_offset, sizeof p);
  return p;
}

// The stored pointer, or null for a null field.
// REQUIRES: row_field_holds_pointer(f).
inline void* row_field_pointer(const uint8_t* row, const row_field_t& f) {
  return row_field_present(row, f) ? row_field_stored_pointer(row, f) : nullptr;
}

// The value's address: null for a null field, the stored pointer for a
// by-reference field, else the value inside the row (unaligned).
template <typename T>
inline const T* row_field_get(const uint8_t* row, const row_field_t& f) {
  if (!row_field_present(row, f)) return nullptr;
  if (f.is_ref) return static_cast<const T*>(row_field_stored_pointer(row, f));
  return reinterpret_cast<const T*>(row + f.value_offset);
}

// The typed read every getter takes: false when the field is not of `type`
// (the caller decides whether that is logged), else true with *out set as
// row_field_get says.
template <typename T>
inline bool row_field_read(const uint8_t* row, const row_field_t& f, int32_t type, const T** out) {
  if (f.type != type) return false;
  *out = row_field_get<T>(row, f);
  return true;
}

// A string field's text and its byte count (*len 0 for null). A stored
// string's count is its length byte (the bytes may hold NULs); a by-reference
// string is counted up to its NUL.
inline const char* row_field_string(const uint8_t* row, const row_field_t& f, int32_t* len) {
  const char* text = row_field_get<char>(row, f);
  int32_t n = 0;
  if (text) n = f.is_ref ? static_cast<int32_t>(strlen(text)) : row[f.value_offset - 1];
  if (len) *len = n;
  return text;
}

// ---- writing --------------------------------------------------------------------

// Stores a fixed-size value in place and marks the field present.
// REQUIRES: the field is stored (not by reference) and sizeof(T) is its size.
template <typename T>
inline void row_field_put(uint8_t* row, const row_field_t& f, T value) {
  row_field_mark(row, f);
  memcpy(row + f.value_offset, &value, sizeof value);
}

// Stores a pointer; a null pointer makes the field null instead.
// REQUIRES: row_field_holds_pointer(f).
inline void row_field_put_pointer(uint8_t* row, const row_field_t& f, const void* p) {
  if (!p) {
    row_field_clear(row, f);
    return;
  }
  row_field_mark(row, f);
  memcpy(row + f.value_offset, &p, sizeof p);
}

// Stores `len` bytes of `str` (which may lie in the row itself) as a stored
// string with its length byte and NUL.
// REQUIRES: a stored string field whose declared length is at least len.
inline void row_field_put_string(uint8_t* row, const row_field_t& f, const char* str, uint8_t len) {
  row_field_mark(row, f);
  row[f.value_offset - 1] = len;
  memmove(row + f.value_offset, str, len);
  row[f.value_offset + len] = '\0';
}

#endif  // KOVA_KOVA_ROW_CODEC_H_
