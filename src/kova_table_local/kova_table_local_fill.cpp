#include "kova_table_local/kova_table_local_fill.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_table_local_fill"

namespace kova_table_local {

namespace {

// Bytes per value of a column filling `f`, 0 when it cannot be filled in bulk.
uint32_t fill_width(const field_t& f) {
  if (row_field_holds_pointer(f.at)) return 8;
  switch (f.type()) {
    case KOVA_DT_BOOL:
      return 1;
    case KOVA_DT_INT:
    case KOVA_DT_FLOAT:
      return 4;
    case KOVA_DT_INT64:
    case KOVA_DT_DOUBLE:
    case KOVA_DT_DATETIME:
      return 8;
    default:  // stored strings need a length per value
      return 0;
  }
}

}  // namespace

int32_t fill_plan_t::build(const local_fields_t& fields, const column_source_t* columns,
                           uint32_t count, uint32_t rows) {
  if (count > 0 && !columns) {
    LOG_ERR("[count=%u]columns is NULL", count);
    return KOVA_EINVAL;
  }
  if (rows > 0 && fields.count() == 0) {
    LOG_ERR("[rows=%u]a table without fields has no rows", rows);
    return KOVA_EINVAL;
  }
  try {
    m_bitmap.assign(fields.row_bytes(), 0);
    m_fills.resize(count);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  m_bitmap_first = fields.row_bytes();
  m_bitmap_end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t r = plan_column(fields, columns[i], rows, &m_fills[i]);
    if (r != 0) {
      LOG_ERR("[r=%d][column=%u]column cannot be filled", r, i);
      return r;
    }
  }
  return 0;
}

// Checks one column against its field and records where its values go; the
// layout is checked here once instead of on every value.
int32_t fill_plan_t::plan_column(const local_fields_t& fields, const column_source_t& column,
                                 uint32_t rows, fill_t* out) {
  const field_t* f = fields.get(column.field_index);
  if (!f) return KOVA_EINVAL;
  const uint32_t width = fill_width(*f);
  const uint32_t row_bytes = fields.row_bytes();
  if (f->type() != column.type || width == 0) {
    LOG_ERR("[field_index=%d][data_type=%d][column_type=%d][ref=%d]field cannot take the column",
            column.field_index, f->type(), column.type, f->is_ref() ? 1 : 0);
    return KOVA_EINVAL;
  }
  if (column.count < rows || (rows > 0 && !column.values)) {
    LOG_ERR("[field_index=%d][count=%" PRIu64 "][rows=%u]too few values", column.field_index,
            column.count, rows);
    return KOVA_EINVAL;
  }
  if (f->at.bitmap_offset >= row_bytes || f->at.value_offset + width > row_bytes) {
    LOG_ERR("[field_index=%d]field outside the row", column.field_index);
    return KOVA_EFAULT;
  }
  row_field_mark(m_bitmap.data(), f->at);
  m_bitmap_first = std::min(m_bitmap_first, f->at.bitmap_offset);
  m_bitmap_end = std::max(m_bitmap_end, f->at.bitmap_offset + 1);
  *out = fill_t{static_cast<const uint8_t*>(column.values), f->at.value_offset, width};
  return 0;
}

// The values go where row_field_put and row_field_put_pointer put them; as
// every filled field is present, a row's bitmap bytes are copied whole
// instead of setting a bit per value.
void fill_plan_t::write(row_t* const* rows, uint32_t first, uint32_t n) const {
  const uint8_t* bitmap = m_bitmap.data();
  const uint32_t bitmap_first = m_bitmap_first;
  const uint32_t bitmap_end = m_bitmap_end;
  const fill_t* const fills = m_fills.data();
  const size_t fill_count = m_fills.size();
  for (uint32_t j = 0; j < n; ++j) {
    row_t* row = rows[j];
    const size_t k = size_t{first} + j;
    for (uint32_t b = bitmap_first; b < bitmap_end; ++b) row[b] |= bitmap[b];
    for (size_t i = 0; i < fill_count; ++i) {
      const fill_t& f = fills[i];
      uint8_t* dst = row + f.offset;
      switch (f.width) {
        case 8:  // int64, double, datetime, and pointers
          memcpy(dst, f.values + k * 8, 8);
          break;
        case 4:
          memcpy(dst, f.values + k * 4, 4);
          break;
        default:  // bool
          *dst = f.values[k] != 0 ? 1 : 0;
          break;
      }
    }
  }
}

}  // namespace kova_table_local
