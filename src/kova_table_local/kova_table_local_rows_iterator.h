// Rows iterators of local tables, handed to callers by cursor_new. An
// iterator only positions: it names a row (position.row) of a local table,
// which the caller reads by moving the table's cursor there with cursor_set.
// A new iterator is at the end; reset moves it to the first row.
//
// Thread-safety: an iterator belongs to the thread of its table; it must be
// freed before the table and not used after the table's fields are cleared.
#ifndef KOVA_KOVA_TABLE_LOCAL_ROWS_ITERATOR_H_
#define KOVA_KOVA_TABLE_LOCAL_ROWS_ITERATOR_H_

#include "kova/kova_table.h"

class kova_table_local_v2_t;

// A new iterator on `table` positioned at the end, or null (logged).
kova_table_local_iterator_t* kova_table_local_iterator_new(kova_table_local_v2_t* table);

#endif  // KOVA_KOVA_TABLE_LOCAL_ROWS_ITERATOR_H_
