/* kova for bindings of other languages: plain exported functions and whole
 * result sets as plain records, so that a binding needs nothing but ordinary
 * symbols (ctypes, cffi, JNA, P/Invoke, ...) and never calls through a
 * record of function pointers.
 *
 * A host creates a handle with kova_new() and releases it with
 * kova_kill_me(). The handle wraps a client handle of its own (kova.h) for
 * the queries; connect, disconnect, is_logined, the character set, pg_init,
 * table_new and load_csv_file act on the calling thread's client, as the
 * client handle's slots without a handle do. A query's result is read either
 * through the table handle of kova_store_result (kova_table.h), or copied
 * whole by kova_store_result_v2 into a MELO_RES_SET that the host owns until
 * it gives it back with kova_free_result.
 *
 * Every function that takes a kova_ml_t* checks it first: it must be
 * non-null, carry KOVA_ML_VERSION in member 0 and hold its inner client
 * handle. What each one returns for a handle that fails the check is noted
 * beside it.
 *
 * Ownership: every record and array these functions return is allocated
 * with the C library's malloc inside libkova.so and is given back only
 * through the function named beside it (never the host's own free).
 *
 * Threads: a kova_ml_t and its result sets are used by one thread at a time;
 * nothing in them is locked. A MELO_RES_SET holds no reference to the
 * handle, so it may be read and freed on any thread once handed over.
 */
#ifndef KOVA_KOVA_ML_H_
#define KOVA_KOVA_ML_H_

#include <stddef.h>
#include <stdint.h>

#include "kova/kova.h"
#include "kova/kova_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Member 0 of every valid kova_ml_t. */
#define KOVA_ML_VERSION 202120031650ULL

typedef struct kova_ml_t kova_ml_t;

/* One row of a result set: field_count pointers in field order. A non-null
 * entry points at the value, inside the row's own block:
 *   bool 1 byte (0/1), int int32_t, int64 int64_t, float float,
 *   double double, datetime int64_t milliseconds since 1970 UTC,
 *   string the bytes followed by a zero byte.
 * Fixed-size values are aligned to their size. Binary and pointer columns
 * always give null entries, and so does a string the table holds as null. */
typedef void** kova_row_t;

/* A node of the row list of a result set; 24 bytes. */
typedef struct kova_rows_t kova_rows_t;
struct kova_rows_t {
  kova_rows_t* next; /* 0: the next row; null at the last */
  kova_row_t row;    /* 8: this row's values */
  /* 16: the bytes of this row's values: 1, 4, 8, 4, 8 and 8 for bool, int,
   * int64, float, double and datetime, a string's length without its zero
   * byte, 0 for a null entry. */
  uint64_t length;
};
KOVA_LAYOUT(sizeof(kova_rows_t) == 24, "kova_rows_t is 24 bytes");
KOVA_LAYOUT(offsetof(kova_rows_t, row) == 8, "kova_rows_t.row at 8");
KOVA_LAYOUT(offsetof(kova_rows_t, length) == 16, "kova_rows_t.length at 16");

/* A whole result, copied out of the result table; 32 bytes. It is
 * self-contained: it stays valid after later queries and after the handle
 * that made it is killed, until kova_free_result. */
typedef struct MELO_RES_SET {
  int64_t row_count;    /* 0: the number of nodes in `rows` */
  uint32_t field_count; /* 8 */
  uint32_t reserved;    /* 12: zero */
  /* 16: field_count pointers to the set's own copies of the field records
   * (kova_table.h; names copied too), then one null entry. */
  kova_v3_field_t** fields;
  kova_rows_t* rows; /* 24: the first row, or null when there is none */
} MELO_RES_SET;
KOVA_LAYOUT(sizeof(MELO_RES_SET) == 32, "MELO_RES_SET is 32 bytes");
KOVA_LAYOUT(offsetof(MELO_RES_SET, field_count) == 8, "MELO_RES_SET.field_count at 8");
KOVA_LAYOUT(offsetof(MELO_RES_SET, fields) == 16, "MELO_RES_SET.fields at 16");
KOVA_LAYOUT(offsetof(MELO_RES_SET, rows) == 24, "MELO_RES_SET.rows at 24");

/* A field described in single bytes, filled from a kova_v3_field_t; 24
 * bytes, zero where no member is listed. */
typedef struct kova_ml_field_t {
  /* 0: the result table's own name text (not a copy): valid until the next
   * query on the handle or its kill. */
  const char* name;
  uint16_t index;        /* 8: the field's index */
  uint8_t data_type;     /* 10: KOVA_DT_* (low 4 bits of the flags) */
  uint8_t reserved_bit4; /* 11: bit 4 of the flags, 0/1 */
  uint8_t reserved_bit5; /* 12: bit 5 of the flags, 0/1 */
  uint8_t reserved13;    /* 13: zero */
  uint8_t nullable;      /* 14: KOVA_FIELD_IS_NULL of the flags, 0/1 */
  uint8_t length;        /* 15: the field's length byte */
  uint8_t aux_byte;      /* 16: low byte of the field's aux */
  uint8_t show_length;   /* 17: display width */
  uint8_t reserved18[6]; /* 18: zero */
} kova_ml_field_t;
KOVA_LAYOUT(sizeof(kova_ml_field_t) == 24, "kova_ml_field_t is 24 bytes");
KOVA_LAYOUT(offsetof(kova_ml_field_t, index) == 8, "kova_ml_field_t.index at 8");
KOVA_LAYOUT(offsetof(kova_ml_field_t, data_type) == 10, "kova_ml_field_t.data_type at 10");
KOVA_LAYOUT(offsetof(kova_ml_field_t, nullable) == 14, "kova_ml_field_t.nullable at 14");
KOVA_LAYOUT(offsetof(kova_ml_field_t, length) == 15, "kova_ml_field_t.length at 15");
KOVA_LAYOUT(offsetof(kova_ml_field_t, aux_byte) == 16, "kova_ml_field_t.aux_byte at 16");
KOVA_LAYOUT(offsetof(kova_ml_field_t, show_length) == 17, "kova_ml_field_t.show_length at 17");

/* The handle: 24 pointer-sized members in this order. Members 4 to 8 and 11
 * to 13 are the client handle's slots of the same names (kova.h) and act on
 * the calling thread's client; the others are the functions of the same
 * names below, member 20 being kova_fetch_fields. */
struct kova_ml_t {
  uint64_t version;                                /* 0: KOVA_ML_VERSION */
  const char* build_time;                          /* 1: build text */
  kova_v3_t* inner;                                /* 2: the client handle this handle owns */
  void (*kill_me)(kova_ml_t* self);                /* 3 */
  int32_t (*connect)(const char* conn_str);        /* 4 */
  int32_t (*disconnect)(void);                     /* 5 */
  int32_t (*is_logined)(void);                     /* 6 */
  const char* (*charset_get)(void);                /* 7 */
  int32_t (*charset_set)(const char* name);        /* 8 */
  const char* (*user_name)(kova_ml_t* self);       /* 9 */
  const char* (*server_addr_str)(kova_ml_t* self); /* 10 */
  int32_t (*pg_init)(const char* lib_path, int32_t* version);        /* 11 */
  kova_v3_reader* (*table_new)(const char* type);                    /* 12 */
  int32_t (*load_csv_file)(const char* path, kova_v3_reader* table); /* 13 */
  const char* (*db_current)(kova_ml_t* self);                        /* 14 */
  int32_t (*query)(kova_ml_t* self, const char* sql, int32_t sql_len, const char* charset,
                   const char* database);                                 /* 15 */
  kova_v3_reader* (*store_result)(kova_ml_t* self);                       /* 16 */
  int32_t (*test)(kova_ml_t* self, int32_t kind, int64_t arg);            /* 17 */
  int32_t (*call_test)(kova_ml_t* self, int32_t kind, int32_t arg);       /* 18 */
  int64_t (*affected_rows)(kova_ml_t* self);                              /* 19 */
  kova_v3_field_t** (*fetch_fields)(kova_ml_t* self);                     /* 20 */
  kova_ml_field_t** (*fetch_ml_fields)(kova_ml_t* self, uint32_t* count); /* 21 */
  MELO_RES_SET* (*store_result_v2)(kova_ml_t* self);                      /* 22 */
  int32_t (*free_result)(kova_ml_t* self, MELO_RES_SET* res);             /* 23 */
};
KOVA_LAYOUT(sizeof(kova_ml_t) == 24 * sizeof(void*), "kova_ml_t has 24 members");
KOVA_SLOT_AT(kova_ml_t, version, 0);
KOVA_SLOT_AT(kova_ml_t, build_time, 1);
KOVA_SLOT_AT(kova_ml_t, inner, 2);
KOVA_SLOT_AT(kova_ml_t, kill_me, 3);
KOVA_SLOT_AT(kova_ml_t, connect, 4);
KOVA_SLOT_AT(kova_ml_t, charset_set, 8);
KOVA_SLOT_AT(kova_ml_t, user_name, 9);
KOVA_SLOT_AT(kova_ml_t, pg_init, 11);
KOVA_SLOT_AT(kova_ml_t, load_csv_file, 13);
KOVA_SLOT_AT(kova_ml_t, db_current, 14);
KOVA_SLOT_AT(kova_ml_t, query, 15);
KOVA_SLOT_AT(kova_ml_t, call_test, 18);
KOVA_SLOT_AT(kova_ml_t, affected_rows, 19);
KOVA_SLOT_AT(kova_ml_t, fetch_fields, 20);
KOVA_SLOT_AT(kova_ml_t, store_result_v2, 22);
KOVA_SLOT_AT(kova_ml_t, free_result, 23);

/* --- The handle ---------------------------------------------------------- */

/* A new handle with a client handle of its own, or null when memory runs
 * out (logged). Release it with kova_kill_me. */
KOVA_API kova_ml_t* kova_new(void);
/* Releases the handle and its client handle (and with it the result table
 * that kova_store_result handed out). Null or invalid handles are ignored.
 * Result sets from kova_store_result_v2 stay valid. */
KOVA_API void kova_kill_me(kova_ml_t* ml);

/* --- The calling thread's client (no handle) ----------------------------- */

/* As the client handle's slots of the same names (kova.h); each creates the
 * calling thread's client on first use and answers 12 (null, 0 or "" where
 * the result is no number) when it cannot. */
KOVA_API int32_t kova_connect(const char* conn_str);
KOVA_API int32_t kova_disconnect(void);
KOVA_API int32_t kova_is_logined(void);
/* Name of the current character set; static text, never null. */
KOVA_API const char* kova_charset_get(void);
KOVA_API int32_t kova_charset_set(const char* name);
KOVA_API int32_t kova_pg_init(const char* lib_path, int32_t* version);
/* A new table the caller owns (release it through its kill_me slot). */
KOVA_API kova_v3_reader* kova_table_new(const char* type);
KOVA_API int32_t kova_load_csv_file(const char* path, kova_v3_reader* table);

/* --- Queries through a handle -------------------------------------------- */

/* User and server of the login, and the current database; "" for an invalid
 * handle. The texts are the library's: valid until the same function is
 * called again on this thread, db_current until the next query on ml. */
KOVA_API const char* kova_user_name(kova_ml_t* ml);
KOVA_API const char* kova_server_addr_str(kova_ml_t* ml);
KOVA_API const char* kova_db_current(kova_ml_t* ml);

/* Runs `sql` (sql_len bytes) on the server with the handle's client, as the
 * client handle's query slot does (kova.h: charset and database may be
 * null). 0 or a KOVA_E* number; 22 for an invalid handle. Why it failed:
 * kova_v3_error_text(ml->inner). */
KOVA_API int32_t kova_query(kova_ml_t* ml, const char* sql, int32_t sql_len, const char* charset,
                            const char* database);

/* The number of rows in the handle's result table now; 0 when the last
 * query gave no columns, and 0 for an invalid handle. */
KOVA_API int64_t kova_affected_rows(kova_ml_t* ml);

/* The handle's result table (kova_table.h), as the client handle's
 * store_result slot gives it: owned by the handle, refilled by the next
 * query, never killed by the host. Null when the last query gave no columns
 * and for an invalid handle. */
KOVA_API kova_v3_reader* kova_store_result(kova_ml_t* ml);

/* A new array of the result's field_count field-record pointers followed by
 * one null entry; null when there are no fields, when memory runs out and
 * for an invalid handle. The records themselves belong to the result table
 * (valid until the next query on ml); give the array back with
 * kova_free_fields. */
KOVA_API kova_v3_field_t** kova_fetch_fields(kova_ml_t* ml);
/* Releases an array from kova_fetch_fields (not the records). Null is
 * ignored. */
KOVA_API void kova_free_fields(kova_v3_field_t** fields);

/* A new array of *count kova_ml_field_t records, one per field of the
 * result, followed by one null entry; *count is set to the number of
 * records (0 on every failure). Null when count is null, when there are no
 * fields, when memory runs out and for an invalid handle. The records and
 * the array are the caller's (the names are not: see kova_ml_field_t);
 * give them back with kova_free_ml_fields. */
KOVA_API kova_ml_field_t** kova_fetch_ml_fields(kova_ml_t* ml, uint32_t* count);
/* Releases every record of an array from kova_fetch_ml_fields, then the
 * array. Null is ignored. */
KOVA_API void kova_free_ml_fields(kova_ml_field_t** fields);

/* Copies the whole result of the handle's last query into a new
 * MELO_RES_SET, walking the result table from its first row (its cursor is
 * left past the last row). Null, with nothing left behind, when the handle
 * is invalid, when the result has no fields or no rows, and on any failure
 * (logged). The set is the caller's until kova_free_result. */
KOVA_API MELO_RES_SET* kova_store_result_v2(kova_ml_t* ml);

/* Releases a set from kova_store_result_v2 and everything in it, whatever
 * the handle (null included), and returns 0. A null set: 22 through a valid
 * handle (logged), 0 otherwise. */
KOVA_API int32_t kova_free_result(kova_ml_t* ml, MELO_RES_SET* res);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_ML_H_ */
