// Copies of a table for bindings of other languages: the whole table as a
// self-contained result set (MELO_RES_SET with its row list) and the field
// arrays of kova_fetch_fields and kova_fetch_ml_fields, with the functions
// that release each of them. They work on any table handle; the multi-
// language handle (kova_ml.h) applies them to a client's result table.
//
// A result set owns everything it points to: one block for its field
// records (the pointer array, the records, the names), and per row one
// block holding the row's pointer array, its fixed-size values (each
// aligned to its size) and its string bytes with their zero bytes. So it
// outlives the table it was copied from, and releasing it never looks at a
// table.
//
// Failures are logged under the name of the exported operation that called
// (the `func` argument) and leave nothing allocated behind.
//
// Thread-safety: the table is read by the calling thread, which must be the
// table's only user meanwhile; the copies are plain memory, free of locks.
#ifndef KOVA_KOVA_ML_RESULT_H_
#define KOVA_KOVA_ML_RESULT_H_

#include <cstdint>

#include "kova/kova_ml.h"

// A result set of every row of `table`: the cursor is reset first and left
// past the last row; row_count is the number of rows copied, rows null when
// there were none. Null (logged) when the table has no fields, a field record
// is missing, a fixed-size getter answers null, the cursor fails with other
// than 120, or memory runs out. Release it with ml_result_set_free.
// REQUIRES: table is a valid table handle.
MELO_RES_SET* ml_result_set_from_table(kova_v3_reader* table, const char* func);

// Releases `res` and everything it owns, node by node. Null is ignored.
void ml_result_set_free(MELO_RES_SET* res);

// A new array of the table's field-record pointers (the table's own
// records) followed by a null entry; null (logged) when it has no fields,
// when a record is missing or memory runs out. Released by ml_fields_free.
// REQUIRES: table is null or a valid table handle (null: no fields).
kova_v3_field_t** ml_v3_fields_from_table(kova_v3_reader* table, const char* func);
void ml_fields_free(kova_v3_field_t** fields);

// A new array of zero-filled kova_ml_field_t records, one per field, followed
// by a null entry; *count is the number of records, 0 on failure. Null
// (logged) when count is null, the table has no fields, a record is missing
// or memory runs out. Released by ml_ml_fields_free.
// REQUIRES: table is null or a valid table handle (null: no fields).
kova_ml_field_t** ml_ml_fields_from_table(kova_v3_reader* table, uint32_t* count, const char* func);
// Frees every record up to the null entry, then the array. Null is ignored.
void ml_ml_fields_free(kova_ml_field_t** fields);

// The kova_ml_field_t of one field record (data type, flag bits, sizes);
// the name is the record's own pointer.
void ml_field_describe(const kova_v3_field_t& field, kova_ml_field_t* out);

#endif  // KOVA_KOVA_ML_RESULT_H_
