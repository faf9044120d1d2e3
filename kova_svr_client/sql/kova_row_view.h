// A table's current row as the handle's getters may read it in place.
//
// Tables that keep their rows in the local row layout publish where their
// current row and field offsets live; the handle functions then read a value
// without the virtual call, and fall back to the table's own operation for
// everything else (no current row, editing mode, a field of another type,
// an index out of range), which checks and logs.
//
// Thread-safety: read by the table's own thread only.
#ifndef KOVA_KOVA_ROW_VIEW_H_
#define KOVA_KOVA_ROW_VIEW_H_

#include <cstdint>
#include <cstring>

struct field_view_t {
  uint32_t bitmap_offset;  // row byte holding the field's not-null bit
  uint32_t value_offset;   // where the value (or the caller's pointer) starts
  uint8_t mask;            // the field's bit in that byte
  uint8_t type;            // data type id
  uint8_t is_ref;          // the row holds a pointer to the caller's value
  uint8_t reserved;
};

// Kept up to date by the table on every cursor move and field change.
struct row_view_t {
  const uint8_t* row = nullptr;          // the row getters read, or null
  const field_view_t* fields = nullptr;  // one view per field
  uint32_t count = 0;                    // number of field views
};

// Values inside rows are packed without alignment: read them through this.
template <typename T>
inline T load_unaligned(const T* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Reads field `index` of type `type` from the view: true with *out set (null
// for a null field) when the view can answer, false when the table must.
template <typename T>
inline bool row_view_peek(const row_view_t& view, int32_t index, int32_t type, const T** out) {
  const uint8_t* row = view.row;
  if (!row || index < 0 || static_cast<uint32_t>(index) >= view.count) return false;
  const field_view_t& f = view.fields[index];
  if (f.type != type) return false;
  if ((row[f.bitmap_offset] & f.mask) == 0) {
    *out = nullptr;
  } else if (f.is_ref) {
    memcpy(out, row + f.value_offset, sizeof *out);
  } else {
    *out = reinterpret_cast<const T*>(row + f.value_offset);
  }
  return true;
}

#endif  // KOVA_KOVA_ROW_VIEW_H_
