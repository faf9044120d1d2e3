// The data-type catalogue: one constant record per type id (1 bool, 2 int,
// 3 int64, 4 float, 5 double, 6 binary, 7 string, 8 datetime, 9 pointer)
// with its names, sizes, display width and operations record, the two
// look-ups that the table handle record carries in its slots 1 and 2, and
// the default-value writers that commit uses for not-null fields left null.
// Row 0 is a placeholder so that a row's index equals its id; no look-up
// returns it.
//
// Slots 2 to 6 of the operations records hold the column codecs and slots 7
// and 8 the block adapters (both in kova_svr_client/compr); slot 9 holds
// block_compress_header_get for every real type. The placeholder record
// (ids 0 and 9) has only its failing default-value writer.
//
// Thread-safety: constant data and re-entrant functions; any thread may call
// everything here at any time.
#ifndef KOVA_DATA_TYPE_TABLE_H_
#define KOVA_DATA_TYPE_TABLE_H_

#include <cstdint>

#include "kova/kova_table.h"

// Catalogue rows, placeholder included: ids 0 to 9.
constexpr int32_t kDatatypeRows = 10;

// The record of id 1 to 9 (stable address for the process's life), or null
// after logging "[datatype=%d]invalid data_type" for any other id.
const datatype_info_t* datatype_info(int32_t id);

// The record whose name list holds `name` (ASCII case-insensitive), searching
// ids 1 to 8 only, so "pointer" is not found. Null, without a log line, for a
// null or empty name or no match.
const datatype_info_t* datatype_by_name(const char* name);

// The canonical name of an id ("int", "bigint", "varchar", ...) for
// messages; "" for id 0 and every id outside 0 to 9. Never logs.
const char* datatype_name(int32_t id);

// Default-value writers, one per kind of type, as they sit in slot 1 of the
// operations records. `out` receives one value; `len` (may be null) is the
// room in `out` on entry and the bytes written on return. With `len` given a
// too-small room gives 22 and nothing is written; with `len` null the
// fixed-size writers write without a check and the text writer writes
// nothing. A null `out` where a value would be written gives 14.
int32_t datatype_default_bool(void* out, int32_t* len);      // one byte 0; len 1
int32_t datatype_default_int(void* out, int32_t* len);       // 32-bit 0; len 4
int32_t datatype_default_int64(void* out, int32_t* len);     // 64-bit 0; len 8
int32_t datatype_default_float(void* out, int32_t* len);     // 0.0f; len 4
int32_t datatype_default_double(void* out, int32_t* len);    // 0.0; len 8
int32_t datatype_default_datetime(void* out, int32_t* len);  // datetime_now(); len 8
// String and binary: one NUL byte (the empty text); len 0.
int32_t datatype_default_text(void* out, int32_t* len);
// Placeholder and pointer rows: writes nothing, len 0, returns 40.
int32_t datatype_default_none(void* out, int32_t* len);

#endif  // KOVA_DATA_TYPE_TABLE_H_
