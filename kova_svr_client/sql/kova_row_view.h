// A table's current row as the handle's getters may read it in place.
//
// Tables that keep their rows in the local row layout publish where their
// current row and field locators live; the handle functions then read a value
// without the virtual call, through the same row codec as the table's own
// getters (kova_row_codec.h), and fall back to the table's own operation for
// everything else (no current row, editing mode, a field of another type,
// an index out of range), which checks and logs.
//
// Thread-safety: read by the table's own thread only.
#ifndef KOVA_KOVA_ROW_VIEW_H_
#define KOVA_KOVA_ROW_VIEW_H_

#include <cstdint>
#include <cstring>

#include "sql/kova_row_codec.h"

// Kept up to date by the table on every cursor move and field change.
struct row_view_t {
  const uint8_t* row = nullptr;         // the row getters read, or null
  const row_field_t* fields = nullptr;  // one locator per field
  uint32_t count = 0;                   // number of locators
};

// Values inside rows are packed without alignment: read them through this.
template <typename T>
inline T load_unaligned(const T* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The locator of field `index` when the view can answer for it: a current
// row and an index in range; else null.
inline const row_field_t* row_view_field(const row_view_t& view, int32_t index) {
  if (!view.row || index < 0 || static_cast<uint32_t>(index) >= view.count) return nullptr;
  return &view.fields[index];
}

// Reads field `index` of type `type` from the view: true with *out set (null
// for a null field) when the view can answer, false when the table must.
template <typename T>
inline bool row_view_peek(const row_view_t& view, int32_t index, int32_t type, const T** out) {
  const row_field_t* f = row_view_field(view, index);
  return f && row_field_read(view.row, *f, type, out);
}

// The string form: true with *out and *len set as row_field_string says when
// the view can answer, false (nothing set) when the table must.
inline bool row_view_string(const row_view_t& view, int32_t index, const char** out, int32_t* len) {
  const row_field_t* f = row_view_field(view, index);
  if (!f || f->type != KOVA_DT_STRING) return false;
  *out = row_field_string(view.row, *f, len);
  return true;
}

#endif  // KOVA_KOVA_ROW_VIEW_H_
