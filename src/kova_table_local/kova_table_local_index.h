// Field indexes of a local table. An index maps a field's values to the
// positions of the committed rows; in this library it enforces uniqueness:
// a key already present refuses the row with 17 (EEXIST). A repeat index
// accepts nothing (every add answers 40). Null values, and empty strings,
// are not indexed.
//
// The commit path asks every index `check` before the row joins the table and
// `add`s it only afterwards, so a refused row leaves no trace.
//
// Thread-safety: used by the table's one thread; clearing happens under the
// field lock.
#ifndef KOVA_KOVA_TABLE_LOCAL_INDEX_H_
#define KOVA_KOVA_TABLE_LOCAL_INDEX_H_

#include <cstdint>

#include "kova_table_local/kova_table_local_field.h"
#include "kova_table_local/kova_table_local_format.h"

namespace kova_table_local {

class index_t {
 public:
  virtual ~index_t() = default;
  virtual void clear() = 0;
  virtual bool is_unique() const = 0;
  // Enters the row's value of `field` under `row_position`: 0, 17 for a key
  // already present, 40 for a repeat index, 12 out of memory.
  // REQUIRES: `row` is live and built for the current fields.
  virtual int32_t add(const field_t& field, const row_t* row, uint64_t row_position) = 0;
  // What add would answer, without changing anything.
  virtual int32_t check(const field_t& field, const row_t* row) const = 0;
  // Number of keys held.
  virtual uint64_t size() const = 0;
};

// A new index for a field type, or null (logged) for types that cannot be
// indexed: float, double, binary, repeat string indexes.
index_t* create_index_for(int32_t data_type, int32_t is_unique);

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_INDEX_H_
