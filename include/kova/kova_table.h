/* kova tables as hosts see them: the data-type catalogue records, the field
 * records and the table handle record kova_v3_reader through which every
 * table kind (local tables, query results, PostgreSQL tables) is used.
 *
 * A table handle is the address of a kova_v3_reader record embedded in the
 * table object. Call its slots passing the handle first (slots 1 and 2 take
 * none). Getters return the address of the value inside the row (null for a
 * null field or an error), valid while the row lives; setters take the value.
 * Field indexes and rows count from 0.
 *
 * Threads: a table and its handle are used by one thread at a time. The
 * catalogue records are constant and may be read from any thread.
 */
#ifndef KOVA_KOVA_TABLE_H_
#define KOVA_KOVA_TABLE_H_

#include <stdint.h>

#include "kova/kova_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data type ids; 4 bits inside field records and column headers. */
enum {
  KOVA_DT_BOOL = 1,
  KOVA_DT_INT = 2,      /* 32-bit signed */
  KOVA_DT_INT64 = 3,    /* 64-bit signed */
  KOVA_DT_FLOAT = 4,    /* IEEE 754 binary32 */
  KOVA_DT_DOUBLE = 5,   /* IEEE 754 binary64 */
  KOVA_DT_BINARY = 6,
  KOVA_DT_STRING = 7,   /* bytes, NUL-terminated in rows */
  KOVA_DT_DATETIME = 8, /* 64-bit signed milliseconds since 1970 UTC */
  KOVA_DT_POINTER = 9   /* a 64-bit address owned by the caller */
};

/* Table kinds answered by implement_type. */
enum {
  KOVA_READER_LOCAL = 1,
  KOVA_READER_SQL = 2,
  KOVA_READER_PG = 4,
  KOVA_READER_MYSQL = 5,
  KOVA_READER_ODBC = 6
};

/* Writes a type's default value into out; *len is the room on entry and the
 * bytes written on return (may be null). 0, or 22 / 40. */
typedef int32_t (*kova_default_value_fn)(void* out, int32_t* len);
/* The unused last slot of an operations record; always null. */
typedef void (*kova_codec_slot_fn)(void);

/* A type's operations: ten slots, empty (null) where a type lacks one. */
typedef struct datatype_ops_t {
  kova_default_value_fn default_value;        /* 1 */
  kova_compress_begin_fn compress_begin;       /* 2: column codec (kova_codec.h) */
  kova_compress_add_fn compress_add;           /* 3 */
  kova_compress_rollback_fn compress_rollback; /* 4 */
  kova_compress_end_fn compress_end;           /* 5 */
  kova_uncompress_fn uncompress;               /* 6 */
  kova_block_add_fn block_add;                 /* 7: block compressor (kova_codec.h) */
  kova_block_rollback_fn block_rollback;       /* 8 */
  kova_block_header_get_fn block_header_get;   /* 9: the same for every type */
  kova_codec_slot_fn reserved;                 /* 10: always null */
} datatype_ops_t;
KOVA_LAYOUT(sizeof(datatype_ops_t) == 10 * sizeof(void*), "datatype_ops_t has ten slots");
KOVA_SLOT_AT(datatype_ops_t, default_value, 0);
KOVA_SLOT_AT(datatype_ops_t, uncompress, 5);
KOVA_SLOT_AT(datatype_ops_t, reserved, 9);

/* Catalogue record of one data type; 40 bytes, read-only. */
typedef struct datatype_info_t {
  int32_t datatype;          /* 0: the type id */
  const char* const* names;  /* 8: null-terminated; the first is canonical */
  int32_t aux_bytes;         /* 16 */
  int32_t max_bytes;         /* 20: largest value size in bytes */
  int32_t storage_bytes;     /* 24: bytes in a row; 0 = per field (string) */
  int32_t show_length;       /* 28: text width; 0 = the field's own */
  const datatype_ops_t* ops; /* 32 */
} datatype_info_t;
KOVA_LAYOUT(sizeof(datatype_info_t) == 40, "datatype_info_t is 40 bytes");
KOVA_LAYOUT(offsetof(datatype_info_t, names) == 8, "datatype_info_t.names at 8");
KOVA_LAYOUT(offsetof(datatype_info_t, aux_bytes) == 16, "datatype_info_t.aux_bytes at 16");
KOVA_LAYOUT(offsetof(datatype_info_t, max_bytes) == 20, "datatype_info_t.max_bytes at 20");
KOVA_LAYOUT(offsetof(datatype_info_t, storage_bytes) == 24, "datatype_info_t.storage_bytes at 24");
KOVA_LAYOUT(offsetof(datatype_info_t, show_length) == 28, "datatype_info_t.show_length at 28");
KOVA_LAYOUT(offsetof(datatype_info_t, ops) == 32, "datatype_info_t.ops at 32");

/* Field flag bits (byte at offset 10 of kova_v3_field_t). */
#define KOVA_FIELD_TYPE_MASK 0x0F
#define KOVA_FIELD_IS_REF 0x40  /* the row holds a pointer to the caller's value */
#define KOVA_FIELD_IS_NULL 0x80 /* the field may stay null */

/* A field as a table hands it out; 24 bytes, read-only. */
typedef struct kova_v3_field_t {
  const char* name;    /* 0: valid until the fields are cleared */
  uint16_t index;      /* 8 */
  uint8_t flags;       /* 10: type id, is_ref, is_null */
  uint8_t length;      /* 11: string: declared length; others: storage bytes */
  int32_t aux;         /* 12 */
  uint8_t show_length; /* 16: display width, saturated at 255 */
  uint8_t name_len;    /* 17 */
  uint8_t reserved[2]; /* 18: zero */
} kova_v3_field_t;
KOVA_LAYOUT(sizeof(kova_v3_field_t) == 24, "kova_v3_field_t is 24 bytes");
KOVA_LAYOUT(offsetof(kova_v3_field_t, index) == 8, "kova_v3_field_t.index at 8");
KOVA_LAYOUT(offsetof(kova_v3_field_t, flags) == 10, "kova_v3_field_t.flags at 10");
KOVA_LAYOUT(offsetof(kova_v3_field_t, length) == 11, "kova_v3_field_t.length at 11");
KOVA_LAYOUT(offsetof(kova_v3_field_t, aux) == 12, "kova_v3_field_t.aux at 12");
KOVA_LAYOUT(offsetof(kova_v3_field_t, show_length) == 16, "kova_v3_field_t.show_length at 16");
KOVA_LAYOUT(offsetof(kova_v3_field_t, name_len) == 17, "kova_v3_field_t.name_len at 17");
KOVA_LAYOUT(offsetof(kova_v3_field_t, reserved) == 18, "kova_v3_field_t.reserved at 18");

typedef struct kova_v3_reader kova_v3_reader;
typedef struct kova_table_local_iterator_t kova_table_local_iterator_t;

/* Position of a cursor: a table and a row index (-1: the end). */
typedef struct kova_table_pos_t {
  void* table;
  int64_t row;
} kova_table_pos_t;
KOVA_LAYOUT(sizeof(kova_table_pos_t) == 16, "kova_table_pos_t is 16 bytes");

/* A rows iterator from cursor_new. It only positions: read the row it names
 * by calling cursor_set on its table with the iterator's position.row. */
struct kova_table_local_iterator_t {
  void (*free)(kova_table_local_iterator_t* it);
  kova_v3_reader* (*parent)(kova_table_local_iterator_t* it);
  int32_t (*next)(kova_table_local_iterator_t* it);
  int32_t (*set)(kova_table_local_iterator_t* it, int64_t row, kova_v3_reader* table);
  int32_t (*reset)(kova_table_local_iterator_t* it);
  void* table;
  kova_table_pos_t position;
};
KOVA_SLOT_AT(kova_table_local_iterator_t, reset, 4);
KOVA_SLOT_AT(kova_table_local_iterator_t, table, 5);
KOVA_SLOT_AT(kova_table_local_iterator_t, position, 6);
KOVA_LAYOUT(sizeof(kova_table_local_iterator_t) == 8 * sizeof(void*),
            "kova_table_local_iterator_t is 8 pointer-sized words");

/* The table handle: 55 pointer-sized fields in this order (each slot's
 * position is pinned below the record). */
struct kova_v3_reader {
  void* self; /* 0: the table object */
  const datatype_info_t* (*datatype_info)(int32_t id);        /* 1 */
  const datatype_info_t* (*datatype_by_name)(const char* name); /* 2 */
  void (*kill_me)(kova_v3_reader* h);                          /* 3 */
  int32_t (*open)(kova_v3_reader* h, const char* source);      /* 4 */
  /* 5: runs a statement on a table that takes them (PostgreSQL); see
   * kova_v3_table_query. Null in libraries before 0.2.0: test it. */
  int32_t (*query)(kova_v3_reader* h, const char* sql, int32_t len);
  int32_t (*field_count)(kova_v3_reader* h);                   /* 6 */
  int32_t (*field_add)(kova_v3_reader* h, const char* name, int32_t data_type, int32_t length,
                       int32_t is_null, int32_t* out_index); /* 7 */
  int32_t (*field_add_ref)(kova_v3_reader* h, const char* name, int32_t data_type,
                           int32_t length, int32_t is_null, int32_t* out_index); /* 8 */
  const kova_v3_field_t* (*field_get)(kova_v3_reader* h, int32_t index);       /* 9 */
  const kova_v3_field_t* (*field_find)(kova_v3_reader* h, const char* name);   /* 10 */
  const datatype_info_t* (*field_get_datatype)(kova_v3_reader* h, int32_t index); /* 11 */
  const datatype_info_t* (*field_find_datatype)(kova_v3_reader* h, const char* name); /* 12 */
  int32_t (*field_show_length)(kova_v3_reader* h, int32_t index);              /* 13 */
  int64_t (*row_count)(kova_v3_reader* h);                                     /* 14 */
  kova_table_local_iterator_t* (*cursor_new)(kova_v3_reader* h);               /* 15 */
  int32_t (*cursor_next)(kova_v3_reader* h);                                   /* 16 */
  int32_t (*cursor_set)(kova_v3_reader* h, int64_t row);                       /* 17 */
  int32_t (*cursor_reset)(kova_v3_reader* h);                                  /* 18 */
  const char* (*get_str_aligned)(kova_v3_reader* h, int32_t index, int32_t* len);   /* 19 */
  const char* (*get_field_aligned)(kova_v3_reader* h, int32_t index, int32_t* len); /* 20 */
  void (*clear)(kova_v3_reader* h, int32_t rows, int32_t fields);              /* 21 */
  int32_t (*is_null)(kova_v3_reader* h, int32_t index);                        /* 22 */
  const uint8_t* (*get_bool)(kova_v3_reader* h, int32_t index);                /* 23 */
  const int32_t* (*get_int)(kova_v3_reader* h, int32_t index);                 /* 24 */
  const int64_t* (*get_int64)(kova_v3_reader* h, int32_t index);               /* 25 */
  const int64_t* (*get_datetime_ms)(kova_v3_reader* h, int32_t index);         /* 26 */
  const float* (*get_float)(kova_v3_reader* h, int32_t index);                 /* 27 */
  const double* (*get_double)(kova_v3_reader* h, int32_t index);               /* 28 */
  const char* (*get_string)(kova_v3_reader* h, int32_t index, int32_t* len);   /* 29 */
  void* (*get_pointer)(kova_v3_reader* h, int32_t index);                      /* 30 */
  int32_t (*row_add)(kova_v3_reader* h);                                       /* 31 */
  int32_t (*set_null)(kova_v3_reader* h, int32_t index);                       /* 32 */
  int32_t (*set_bool)(kova_v3_reader* h, int32_t index, int32_t value);        /* 33 */
  int32_t (*set_int)(kova_v3_reader* h, int32_t index, int32_t value);         /* 34 */
  int32_t (*set_int64)(kova_v3_reader* h, int32_t index, int64_t value);       /* 35 */
  int32_t (*set_datetime_ms)(kova_v3_reader* h, int32_t index, int64_t ms);    /* 36 */
  int32_t (*set_float)(kova_v3_reader* h, int32_t index, float value);         /* 37 */
  int32_t (*set_double)(kova_v3_reader* h, int32_t index, double value);       /* 38 */
  int32_t (*set_string)(kova_v3_reader* h, int32_t index, const char* str, int32_t len); /* 39 */
  int32_t (*set_pointer)(kova_v3_reader* h, int32_t index, void* p);           /* 40 */
  int32_t (*set_bool_ref)(kova_v3_reader* h, int32_t index, const uint8_t* p); /* 41 */
  int32_t (*set_int_ref)(kova_v3_reader* h, int32_t index, const int32_t* p);  /* 42 */
  int32_t (*set_int64_ref)(kova_v3_reader* h, int32_t index, const int64_t* p); /* 43 */
  int32_t (*set_datetime_ms_ref)(kova_v3_reader* h, int32_t index, const int64_t* p); /* 44 */
  int32_t (*set_float_ref)(kova_v3_reader* h, int32_t index, const float* p);  /* 45 */
  int32_t (*set_double_ref)(kova_v3_reader* h, int32_t index, const double* p); /* 46 */
  int32_t (*set_string_ref)(kova_v3_reader* h, int32_t index, const char* p);  /* 47 */
  int32_t (*row_add_commit)(kova_v3_reader* h);                                /* 48 */
  int32_t (*editing_mode_get)(kova_v3_reader* h);                              /* 49 */
  void (*editing_mode_set)(kova_v3_reader* h, int32_t on);                     /* 50 */
  int32_t (*row_bytes)(kova_v3_reader* h);                                     /* 51 */
  int32_t (*row_waste_bytes)(kova_v3_reader* h);                               /* 52 */
  int32_t (*row_block_bytes_get)(kova_v3_reader* h);                           /* 53 */
  void (*row_block_bytes_set)(kova_v3_reader* h, int32_t bytes);               /* 54 */
};

KOVA_LAYOUT(sizeof(kova_v3_reader) == 55 * sizeof(void*), "kova_v3_reader has 55 slots");
KOVA_SLOT_AT(kova_v3_reader, self, 0);
KOVA_SLOT_AT(kova_v3_reader, datatype_info, 1);
KOVA_SLOT_AT(kova_v3_reader, datatype_by_name, 2);
KOVA_SLOT_AT(kova_v3_reader, kill_me, 3);
KOVA_SLOT_AT(kova_v3_reader, open, 4);
KOVA_SLOT_AT(kova_v3_reader, query, 5);
KOVA_SLOT_AT(kova_v3_reader, field_count, 6);
KOVA_SLOT_AT(kova_v3_reader, field_add, 7);
KOVA_SLOT_AT(kova_v3_reader, field_add_ref, 8);
KOVA_SLOT_AT(kova_v3_reader, field_get, 9);
KOVA_SLOT_AT(kova_v3_reader, field_find, 10);
KOVA_SLOT_AT(kova_v3_reader, field_get_datatype, 11);
KOVA_SLOT_AT(kova_v3_reader, field_find_datatype, 12);
KOVA_SLOT_AT(kova_v3_reader, field_show_length, 13);
KOVA_SLOT_AT(kova_v3_reader, row_count, 14);
KOVA_SLOT_AT(kova_v3_reader, cursor_new, 15);
KOVA_SLOT_AT(kova_v3_reader, cursor_next, 16);
KOVA_SLOT_AT(kova_v3_reader, cursor_set, 17);
KOVA_SLOT_AT(kova_v3_reader, cursor_reset, 18);
KOVA_SLOT_AT(kova_v3_reader, get_str_aligned, 19);
KOVA_SLOT_AT(kova_v3_reader, get_field_aligned, 20);
KOVA_SLOT_AT(kova_v3_reader, clear, 21);
KOVA_SLOT_AT(kova_v3_reader, is_null, 22);
KOVA_SLOT_AT(kova_v3_reader, get_bool, 23);
KOVA_SLOT_AT(kova_v3_reader, get_int, 24);
KOVA_SLOT_AT(kova_v3_reader, get_int64, 25);
KOVA_SLOT_AT(kova_v3_reader, get_datetime_ms, 26);
KOVA_SLOT_AT(kova_v3_reader, get_float, 27);
KOVA_SLOT_AT(kova_v3_reader, get_double, 28);
KOVA_SLOT_AT(kova_v3_reader, get_string, 29);
KOVA_SLOT_AT(kova_v3_reader, get_pointer, 30);
KOVA_SLOT_AT(kova_v3_reader, row_add, 31);
KOVA_SLOT_AT(kova_v3_reader, set_null, 32);
KOVA_SLOT_AT(kova_v3_reader, set_bool, 33);
KOVA_SLOT_AT(kova_v3_reader, set_int, 34);
KOVA_SLOT_AT(kova_v3_reader, set_int64, 35);
KOVA_SLOT_AT(kova_v3_reader, set_datetime_ms, 36);
KOVA_SLOT_AT(kova_v3_reader, set_float, 37);
KOVA_SLOT_AT(kova_v3_reader, set_double, 38);
KOVA_SLOT_AT(kova_v3_reader, set_string, 39);
KOVA_SLOT_AT(kova_v3_reader, set_pointer, 40);
KOVA_SLOT_AT(kova_v3_reader, set_bool_ref, 41);
KOVA_SLOT_AT(kova_v3_reader, set_int_ref, 42);
KOVA_SLOT_AT(kova_v3_reader, set_int64_ref, 43);
KOVA_SLOT_AT(kova_v3_reader, set_datetime_ms_ref, 44);
KOVA_SLOT_AT(kova_v3_reader, set_float_ref, 45);
KOVA_SLOT_AT(kova_v3_reader, set_double_ref, 46);
KOVA_SLOT_AT(kova_v3_reader, set_string_ref, 47);
KOVA_SLOT_AT(kova_v3_reader, row_add_commit, 48);
KOVA_SLOT_AT(kova_v3_reader, editing_mode_get, 49);
KOVA_SLOT_AT(kova_v3_reader, editing_mode_set, 50);
KOVA_SLOT_AT(kova_v3_reader, row_bytes, 51);
KOVA_SLOT_AT(kova_v3_reader, row_waste_bytes, 52);
KOVA_SLOT_AT(kova_v3_reader, row_block_bytes_get, 53);
KOVA_SLOT_AT(kova_v3_reader, row_block_bytes_set, 54);

/* Statements on PostgreSQL tables (kind "pg" or "postgres", after pg_init
 * loaded the PostgreSQL client library and open connected the table with a
 * libpq connection text).
 *
 * kova_v3_table_query runs one statement of `len` bytes (len < 1: up to the
 * terminator; a NUL byte inside the first len bytes is refused). Its rows,
 * if it returns any, become the table's rows: fields, cursor_next and the
 * getters read them until the next statement. 0, or 22 for an invalid
 * handle, an empty statement, a table not connected or a failed statement
 * (the table then holds no rows); 40 for table kinds that take no
 * statements. Field 5 of the handle record holds this function.
 *
 * kova_pg_query_params runs a statement whose values travel apart from its
 * text, as $1 ... $count: values[i] is the text of $(i+1), null for SQL NULL
 * (the text "null" is a text). Never splice values into SQL text; pass them
 * here. The array is only read. count < 1 runs the statement alone. Results
 * as kova_v3_table_query, and 22 for count 65535 or more.
 *
 * kova_pg_error_text: why the table's last open or statement failed, as the
 * server or the client library said it (may span lines); "" after a success
 * or for other kinds. Valid until the table's next call. */
KOVA_API int32_t kova_v3_table_query(kova_v3_reader* h, const char* sql, int32_t len);
KOVA_API int32_t kova_pg_query_params(kova_v3_reader* h, const char* sql, int32_t len,
                                      const char* const* values, int32_t count);
KOVA_API const char* kova_pg_error_text(kova_v3_reader* h);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_TABLE_H_ */
