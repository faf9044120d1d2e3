// Bulk filling of a local table from columns of values: how a decoder that
// holds a result column by column turns it into rows without a call, a
// check or a commit per value. The table's fill_columns builds a fill plan
// once (which field each column fills, where its value lies in a row, which
// not-null bits a filled row carries), carves and zeroes rows a chunk at a
// time and has the plan write each chunk while it is still in the cache.
//
// Thread-safety: a plan belongs to its table and is used by the table's one
// thread.
#ifndef KOVA_KOVA_TABLE_LOCAL_FILL_H_
#define KOVA_KOVA_TABLE_LOCAL_FILL_H_

#include <cstdint>
#include <vector>

#include "kova_table_local/kova_table_local_field.h"
#include "kova_table_local/kova_table_local_format.h"

namespace kova_table_local {

// One column of values for a bulk fill. `values` holds `count` values, one
// per row, packed in row order:
//   stored field of a fixed-size type   values of that type (bool: one byte,
//                                       non-zero is true)
//   by-reference field (any type) and   8-byte pointers, stored as given; a
//   pointer field                       filled field always reads as present,
//                                       so the pointers must not be null
// Stored string fields cannot be filled in bulk.
struct column_source_t {
  const void* values;
  uint64_t count;       // values available; at least the rows filled
  int32_t field_index;  // the field they fill
  int32_t type;         // their type, which must be the field's
};

// Where each column's values go in a row. Built once per fill, then written
// chunk by chunk; its buffers are kept for the next fill.
class fill_plan_t {
 public:
  // Plans `count` columns for `rows` rows of a table with `fields`: 0, 22
  // (logged) for rows of a table without fields, or for a column without
  // values, naming no field, a field of another type or a stored string, or
  // holding fewer than `rows` values; 12 when memory runs out.
  int32_t build(const local_fields_t& fields, const column_source_t* columns, uint32_t count,
                uint32_t rows);
  // Writes the values of rows first..first+n-1 of every column, with their
  // not-null bits, into rows[0..n-1].
  // REQUIRES: build() succeeded; the rows are zeroed and built for the same
  // fields; first + n <= the rows planned.
  void write(row_t* const* rows, uint32_t first, uint32_t n) const;

 private:
  // One column: `width` bytes per value (1 is a bool) from `values` to
  // `offset` in every row.
  struct fill_t {
    const uint8_t* values;
    uint32_t offset;
    uint32_t width;
  };

  int32_t plan_column(const local_fields_t& fields, const column_source_t& column, uint32_t rows,
                      fill_t* out);

  std::vector<fill_t> m_fills;
  // A row's bytes with the not-null bit of every filled field set; only
  // [m_bitmap_first, m_bitmap_end) is copied into the rows.
  std::vector<uint8_t> m_bitmap;
  uint32_t m_bitmap_first = 0;
  uint32_t m_bitmap_end = 0;
};

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_FILL_H_
