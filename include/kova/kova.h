/* kova client library: the exported C entry points and the client handle.
 *
 * A host obtains a client handle with kova_v3_new(KOVA_V3_VERSION) (released
 * through its kill_me slot) or kova_v3_tls(KOVA_V3_VERSION) (one handle per
 * thread, never released by the host) and calls through the handle's slots.
 * Every slot that takes a handle checks it first: a handle must be non-null,
 * carry the version stamp in field 0 and own its client object.
 *
 * Threads: a handle is used by one thread at a time; kova_v3_tls gives each
 * thread a handle of its own. The slots without a handle argument act on the
 * calling thread's handle or on process-wide state.
 *
 * Results are 0 or one of the KOVA_E* numbers of kova_errno.h. Texts returned
 * by the library stay owned by it.
 */
#ifndef KOVA_KOVA_H_
#define KOVA_KOVA_H_

#include <stddef.h>
#include <stdint.h>

#include "kova/kova_errno.h"

#if defined(_WIN32)
#define KOVA_API __declspec(dllexport)
#else
#define KOVA_API __attribute__((visibility("default")))
#endif

/* Pins the layout of a published record where it is declared, so that a
 * change which would move a field a host reads fails to compile (in C and
 * C++ alike). The layouts are those of 64-bit platforms. */
#ifdef __cplusplus
#define KOVA_LAYOUT(cond, what) static_assert(cond, what)
#else
#define KOVA_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
/* Field `field` of `type` is pointer-sized slot n (the record starts with
 * slot 0). */
#define KOVA_SLOT_AT(type, field, n) \
  KOVA_LAYOUT(offsetof(type, field) == (n) * sizeof(void*), #type "." #field " is slot " #n)

#ifdef __cplusplus
extern "C" {
#endif

/* The only version stamp kova_v3_new accepts; field 0 of every valid handle. */
#define KOVA_V3_VERSION 202110031650ULL

/* The client object behind a handle; opaque to hosts. */
typedef struct kova_cli_t kova_cli_t;
/* The support-function table handed to hosts in field 4; its slots are
 * declared in kova/kova_tools.h. */
typedef struct kova_tools_t kova_tools_t;
/* A table handle: the record of table operations embedded in a table. */
typedef struct kova_v3_reader kova_v3_reader;

typedef struct kova_v3_t kova_v3_t;

/* The client handle: 21 pointer-sized fields in this order. */
struct kova_v3_t {
  uint64_t version;         /* 0: KOVA_V3_VERSION */
  const char* build_time;   /* 1: build text */
  kova_cli_t* cli;          /* 2: the client object owned by this handle */
  void* reserved;           /* 3: always null */
  const kova_tools_t* tools; /* 4: the tools table shared by all handles */

  /* 5: releases a handle from kova_v3_new; a per-thread handle is left alone. */
  void (*kill_me)(kova_v3_t* self);
  /* 6: parses a connection text "user=..;passwd=..;server=host:port", with
   * optional "timeout_ms=.." (each query: sending and receiving) and
   * "connect_timeout_ms=..". 0, or KOVA_EINVAL for a text that can never
   * work. Nothing is sent: the first query connects. */
  int32_t (*connect)(const char* conn_str);
  /* 7: forgets the login of the process. */
  int32_t (*disconnect)(void);
  /* 8: 1 when logged in, else 0. */
  int32_t (*is_logined)(void);
  /* 9: name of the current character set, e.g. "iso-8859-1". */
  const char* (*charset_get)(void);
  /* 10: sets the character set by name or alias (or a number 1..11 passed
   * in place of the name); 0, or KOVA_EINVAL when it is not then current. */
  int32_t (*charset_set)(const char* name);
  /* 11, 12: user and server of the login; "" when none. The text is the
   * calling thread's own copy: valid until the next call of the same slot on
   * this thread (with any handle), or until the thread ends. Do not free. */
  const char* (*user_name)(kova_v3_t* self);
  const char* (*server_addr_str)(kova_v3_t* self);
  /* 13: loads the PostgreSQL client library from a path. */
  int32_t (*pg_init)(const char* lib_path, int32_t* version);
  /* 14: a new table of a kind ("local", "pg", "mysql", "odbc"), or null. */
  kova_v3_reader* (*table_new)(const char* type);
  /* 15: fills a table from a space-separated text file: each non-empty line
   * a row, each value a nullable string field "column_<k>" of length 100
   * (added from the first line; a table that has them keeps them). Values
   * are split at runs of spaces; one in double quotes or apostrophes may
   * hold spaces. Lines end in LF, CR LF or CR; none may exceed 1048575
   * bytes or hold a NUL byte. Returns 0 or a KOVA_E* number (22 for a bad
   * file or line, 134 for a quote not closed, 5 for a read error); the rows
   * before a failing line stay.
   * Why it failed, naming the line: kova_v3_error_text of the calling
   * thread's handle (kova_v3_tls), whichever handle reached the slot. */
  int32_t (*load_csv_file)(const char* path, kova_v3_reader* table);
  /* 16: name of the current database as the last successful query on this
   * handle reported it; "" before any. Owned by the handle: valid until the
   * next query on it or its kill_me. Do not free. */
  const char* (*db_current)(kova_v3_t* self);
  /* 17: runs SQL on the server; the result is read with store_result.
   * Returns 0 or a KOVA_E* number; a non-zero status of the server is
   * returned as it is. A successful query replaces the handle's result and
   * db_current. A failed query leaves both as they were, except when an
   * answer arrived whose result fails its checks or cannot be held (134 and
   * the decoding errors): store_result then gives null until the next
   * successful query, and db_current names the database that answer
   * reported when its lengths added up. A failed query never leaves part of
   * a result. When the answer is lost or cut off (KOVA_ENETRESET) or later
   * than timeout_ms (KOVA_ETIMEDOUT), the server may have run the statement:
   * the library never sends it again, the host decides whether to. Why a
   * query failed: kova_v3_error_text. */
  int32_t (*query)(kova_v3_t* self, const char* sql, int32_t sql_len,
                   const char* charset, const char* database);
  /* 18: the result table of the last query on this handle, or null when it
   * had no columns (a statement without a result). The table belongs to the
   * handle's client object: never call its kill_me. The next query on this
   * handle refills it (the values and texts its getters returned are then
   * gone), and it goes with the handle's kill_me. */
  kova_v3_reader* (*store_result)(kova_v3_t* self);
  /* 19: runs the built-in self tests. */
  int32_t (*test)(kova_v3_t* self, int32_t kind, int64_t arg);
  /* 20: a diagnostic call to the server. */
  int32_t (*call_test)(kova_v3_t* self, int32_t kind, int32_t arg);
};
KOVA_LAYOUT(sizeof(kova_v3_t) == 21 * sizeof(void*), "kova_v3_t has 21 fields");
KOVA_SLOT_AT(kova_v3_t, version, 0);
KOVA_SLOT_AT(kova_v3_t, cli, 2);
KOVA_SLOT_AT(kova_v3_t, tools, 4);
KOVA_SLOT_AT(kova_v3_t, kill_me, 5);
KOVA_SLOT_AT(kova_v3_t, charset_set, 10);
KOVA_SLOT_AT(kova_v3_t, pg_init, 13);
KOVA_SLOT_AT(kova_v3_t, query, 17);
KOVA_SLOT_AT(kova_v3_t, call_test, 20);

/* A new client handle, or null when the version is not KOVA_V3_VERSION or
 * memory runs out. The caller releases it through its kill_me slot. */
KOVA_API kova_v3_t* kova_v3_new(uint64_t version);

/* The calling thread's own handle, created on the thread's first call (which
 * must pass KOVA_V3_VERSION); later calls on that thread return the same
 * handle whatever version they pass. Released when the thread ends. */
KOVA_API kova_v3_t* kova_v3_tls(uint64_t version);

/* The version of this libkova.so, "MAJOR.MINOR.PATCH" (for example "0.2.0"),
 * as it was built. It changes with each release, unlike KOVA_V3_VERSION (the
 * layout stamp of the handle) and the build text of field 1. Never null; the
 * text is static and lives as long as the library. Any thread may call it,
 * with or without a handle. */
KOVA_API const char* kova_version(void);

/* Why the last query, call_test or load_csv_file on the handle h failed
 * (a load names the line of its file), as a UTF-8 text:
 * the server's reason (SQLite's message, "unknown database 'x'", ...), or
 * the library's own for a failure that brought no reason ("connection to
 * 127.0.0.1:7000 refused", "no answer from 127.0.0.1:7000 within 300 ms",
 * "response malformed: ..."). "" after a success and before the first call.
 * It never holds the password or the SQL text; a server's reason is kept up
 * to 1024 bytes, and bytes that are not UTF-8 or are control characters
 * (but tab and newline) show as '?'. Owned by the handle: valid until the
 * next call on h or its kill_me; do not free. A null or invalid handle
 * gives "". Never null. Use it from the thread that uses h. */
KOVA_API const char* kova_v3_error_text(kova_v3_t* h);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_H_ */
