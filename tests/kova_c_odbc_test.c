/* A host program in C that loads libkova.so with dlopen, as an ODBC driver
 * manager would, resolves all sixty ODBC entry points by name and calls each
 * one with the signature of kova/kova_odbc.h: every call must return -1 and
 * leave every argument alone.
 *
 * Each function is called twice: once with every pointer argument aimed at
 * its own slot of a sentinel-filled arena (any write shows as a changed
 * byte) and a handle that faults if it is dereferenced, once with every
 * pointer and handle null.
 *
 * Usage: kova_c_odbc_test path/to/libkova.so */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "c_host.h"
#include "kova/kova_odbc.h"

/* Ten slots of 64 bytes give a 640-byte arena; SQLGetDescRec uses the most pointer arguments,
   slots 0 to 7. */
enum { kSlot = 64, kSlots = 10, kFill = 0xA5 };

/* A handle no entry point may follow: reading through it faults. */
#define BAD_HANDLE ((void*)(uintptr_t)0x10)

/* One way of calling every entry point, either aimed at the arena or all null. */
typedef struct {
  void* h;              /* every handle argument */
  unsigned char* arena; /* NULL: every pointer argument is null */
} args_t;

/* Pointer argument n: slot n of the arena, kSlot bytes of sentinel. */
static void* P(const args_t* a, int n) { return a->arena ? a->arena + n * kSlot : NULL; }
/* Every buffer length passed is one slot, so a function that honoured it would still stay inside
   its own slot; any write still shows in untouched. */
#define BUF kSlot

/* call_NAME(fn, a) calls the resolved fn with NAME's declared signature. */
#define THUNK(name, ...)                                  \
  static int16_t call_##name(void* fn, const args_t* a) { \
    __typeof__(&name) f;                                  \
    memcpy(&f, &fn, sizeof f);                            \
    return f(__VA_ARGS__);                                \
  }

/* Each thunk copies the dlsym address into a pointer of the header's declared type with memcpy,
   since ISO C has no cast from an object pointer to a function pointer; calling through that type
   makes a thunk whose arguments disagree with the declaration fail to compile. */
THUNK(SQLAllocConnect, a->h, P(a, 0))
THUNK(SQLAllocEnv, P(a, 0))
THUNK(SQLAllocHandle, 1, a->h, P(a, 0))
THUNK(SQLAllocStmt, a->h, P(a, 0))
THUNK(SQLBrowseConnect, a->h, P(a, 0), 8, P(a, 1), BUF, P(a, 2))
THUNK(SQLConnect, a->h, P(a, 0), 4, P(a, 1), 4, P(a, 2), 4)
THUNK(SQLDataSources, a->h, 1, P(a, 0), BUF, P(a, 1), P(a, 2), BUF, P(a, 3))
THUNK(SQLDisconnect, a->h)
THUNK(SQLDrivers, a->h, 1, P(a, 0), BUF, P(a, 1), P(a, 2), BUF, P(a, 3))
THUNK(SQLFreeConnect, a->h)
THUNK(SQLFreeEnv, a->h)
THUNK(SQLFreeHandle, 1, a->h)
THUNK(SQLFreeStmt, a->h, 0)
THUNK(SQLGetConnectAttr, a->h, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetConnectOption, a->h, 1, P(a, 0))
THUNK(SQLGetEnvAttr, a->h, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetFunctions, a->h, 0, P(a, 0))
THUNK(SQLGetInfo, a->h, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetStmtAttr, a->h, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetStmtOption, a->h, 1, P(a, 0))
THUNK(SQLSetConnectAttr, a->h, 1, P(a, 0), BUF)
THUNK(SQLSetConnectOption, a->h, 1, 1)
THUNK(SQLSetEnvAttr, a->h, 1, P(a, 0), BUF)
THUNK(SQLSetScrollOptions, a->h, 1, 1, 1)
THUNK(SQLSetStmtAttr, a->h, 1, P(a, 0), BUF)
THUNK(SQLSetStmtOption, a->h, 1, 1)
THUNK(SQLBindCol, a->h, 1, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLBindParameter, a->h, 1, 1, 1, 1, 8, 0, P(a, 0), BUF, P(a, 1))
THUNK(SQLBulkOperations, a->h, 4)
THUNK(SQLCancel, a->h)
THUNK(SQLCancelHandle, 3, a->h)
THUNK(SQLCloseCursor, a->h)
THUNK(SQLColAttributes, a->h, 1, 1, P(a, 0), BUF, P(a, 1), P(a, 2))
THUNK(SQLColumnPrivileges, a->h, P(a, 0), 4, P(a, 1), 4, P(a, 2), 4, P(a, 3), 4)
THUNK(SQLCompleteAsync, 3, a->h, P(a, 0))
THUNK(SQLDescribeCol, a->h, 1, P(a, 0), BUF, P(a, 1), P(a, 2), P(a, 3), P(a, 4), P(a, 5))
THUNK(SQLDescribeParam, a->h, 1, P(a, 0), P(a, 1), P(a, 2), P(a, 3))
THUNK(SQLEndTran, 2, a->h, 0)
THUNK(SQLGetCursorName, a->h, P(a, 0), BUF, P(a, 1))
THUNK(SQLMoreResults, a->h)
THUNK(SQLNativeSql, a->h, P(a, 0), 8, P(a, 1), BUF, P(a, 2))
THUNK(SQLNumParams, a->h, P(a, 0))
THUNK(SQLNumResultCols, a->h, P(a, 0))
THUNK(SQLParamData, a->h, P(a, 0))
THUNK(SQLParamOptions, a->h, 1, P(a, 0))
THUNK(SQLProcedureColumns, a->h, P(a, 0), 4, P(a, 1), 4, P(a, 2), 4, P(a, 3), 4)
THUNK(SQLProcedures, a->h, P(a, 0), 4, P(a, 1), 4, P(a, 2), 4)
THUNK(SQLPutData, a->h, P(a, 0), 8)
THUNK(SQLRowCount, a->h, P(a, 0))
THUNK(SQLSetCursorName, a->h, P(a, 0), 4)
THUNK(SQLSetParam, a->h, 1, 1, 1, 8, 0, P(a, 0), P(a, 1))
THUNK(SQLSetPos, a->h, 1, 0, 0)
THUNK(SQLTransact, a->h, a->h, 0)
THUNK(SQLCopyDesc, a->h, a->h)
THUNK(SQLGetDescField, a->h, 1, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetDescRec, a->h, 1, P(a, 0), BUF, P(a, 1), P(a, 2), P(a, 3), P(a, 4), P(a, 5), P(a, 6),
      P(a, 7))
THUNK(SQLGetDiagField, 1, a->h, 1, 1, P(a, 0), BUF, P(a, 1))
THUNK(SQLGetDiagRec, 1, a->h, 1, P(a, 0), P(a, 1), P(a, 2), BUF, P(a, 3))
THUNK(SQLSetDescField, a->h, 1, 1, P(a, 0), BUF)
THUNK(SQLSetDescRec, a->h, 1, 1, 0, 8, 0, 0, P(a, 0), P(a, 1), P(a, 2))

#define ENTRY(name) \
  { #name, call_##name }
static const struct {
  /* The export name, looked up with dlsym and printed on failure. */
  const char* name;
  int16_t (*call)(void* fn, const args_t* a);
} kEntries[] = {
    ENTRY(SQLAllocConnect),     ENTRY(SQLAllocEnv),       ENTRY(SQLAllocHandle),
    ENTRY(SQLAllocStmt),        ENTRY(SQLBrowseConnect),  ENTRY(SQLConnect),
    ENTRY(SQLDataSources),      ENTRY(SQLDisconnect),     ENTRY(SQLDrivers),
    ENTRY(SQLFreeConnect),      ENTRY(SQLFreeEnv),        ENTRY(SQLFreeHandle),
    ENTRY(SQLFreeStmt),         ENTRY(SQLGetConnectAttr), ENTRY(SQLGetConnectOption),
    ENTRY(SQLGetEnvAttr),       ENTRY(SQLGetFunctions),   ENTRY(SQLGetInfo),
    ENTRY(SQLGetStmtAttr),      ENTRY(SQLGetStmtOption),  ENTRY(SQLSetConnectAttr),
    ENTRY(SQLSetConnectOption), ENTRY(SQLSetEnvAttr),     ENTRY(SQLSetScrollOptions),
    ENTRY(SQLSetStmtAttr),      ENTRY(SQLSetStmtOption),  ENTRY(SQLBindCol),
    ENTRY(SQLBindParameter),    ENTRY(SQLBulkOperations), ENTRY(SQLCancel),
    ENTRY(SQLCancelHandle),     ENTRY(SQLCloseCursor),    ENTRY(SQLColAttributes),
    ENTRY(SQLColumnPrivileges), ENTRY(SQLCompleteAsync),  ENTRY(SQLDescribeCol),
    ENTRY(SQLDescribeParam),    ENTRY(SQLEndTran),        ENTRY(SQLGetCursorName),
    ENTRY(SQLMoreResults),      ENTRY(SQLNativeSql),      ENTRY(SQLNumParams),
    ENTRY(SQLNumResultCols),    ENTRY(SQLParamData),      ENTRY(SQLParamOptions),
    ENTRY(SQLProcedureColumns), ENTRY(SQLProcedures),     ENTRY(SQLPutData),
    ENTRY(SQLRowCount),         ENTRY(SQLSetCursorName),  ENTRY(SQLSetParam),
    ENTRY(SQLSetPos),           ENTRY(SQLTransact),       ENTRY(SQLCopyDesc),
    ENTRY(SQLGetDescField),     ENTRY(SQLGetDescRec),     ENTRY(SQLGetDiagField),
    ENTRY(SQLGetDiagRec),       ENTRY(SQLSetDescField),   ENTRY(SQLSetDescRec),
};
/* Keeps the table in step with the sixty entry points the header comment names. */
_Static_assert(sizeof kEntries / sizeof kEntries[0] == 60, "the sixty ODBC entry points");

/* Scans all 640 bytes and returns 0 at the first one that differs from kFill. */
static int untouched(const unsigned char* arena) {
  for (size_t i = 0; i < kSlot * kSlots; ++i) {
    if (arena[i] != kFill) return 0;
  }
  return 1;
}

/* A missing export counts as a failure and is skipped, so the remaining entries are still tried. */
static void check_every_entry(void* lib) {
  unsigned char arena[kSlot * kSlots];
  for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
    void* fn = dlsym(lib, kEntries[i].name);
    CHECK(fn != NULL);
    if (!fn) {
      fprintf(stderr, "  missing export %s\n", kEntries[i].name);
      continue;
    }
    /* Refilled for each entry so that a write by one function is not blamed on the next. */
    memset(arena, kFill, sizeof arena);
    const args_t filled = {BAD_HANDLE, arena};
    const args_t nulls = {NULL, NULL};
    const int16_t r1 = kEntries[i].call(fn, &filled);
    /* Checked at once, before the null call, which gets no arena. */
    const int ok1 = untouched(arena);
    const int16_t r2 = kEntries[i].call(fn, &nulls);
    CHECK(r1 == -1 && ok1 && r2 == -1);
    /* Prints both return codes and whether the arena was written, naming the function. */
    if (r1 != -1 || !ok1 || r2 != -1) {
      fprintf(stderr, "  %s: %d (arena %s), %d with nulls\n", kEntries[i].name, r1,
              ok1 ? "untouched" : "written", r2);
    }
  }
}

/* No handle type makes an allocation succeed or writes the output handle;
 * no diagnostic record is left behind for SQLGetDiagRec. */
static void check_alloc_and_diag(void* lib) {
  /* Typed from the header declarations so the calls below are checked by the compiler. */
  __typeof__(&SQLAllocHandle) alloc_handle;
  __typeof__(&SQLAllocEnv) alloc_env;
  __typeof__(&SQLAllocConnect) alloc_connect;
  __typeof__(&SQLAllocStmt) alloc_stmt;
  __typeof__(&SQLGetDiagRec) get_diag_rec;
  *(void**)&alloc_handle = dlsym(lib, "SQLAllocHandle");
  *(void**)&alloc_env = dlsym(lib, "SQLAllocEnv");
  *(void**)&alloc_connect = dlsym(lib, "SQLAllocConnect");
  *(void**)&alloc_stmt = dlsym(lib, "SQLAllocStmt");
  *(void**)&get_diag_rec = dlsym(lib, "SQLGetDiagRec");
  /* Returns without checks when a symbol is missing; check_every_entry has already counted it. */
  if (!alloc_handle || !alloc_env || !alloc_connect || !alloc_stmt || !get_diag_rec) return;

  /* Written into each output variable before a call; the check is that it is still there
     afterwards. */
  void* const sentinel = (void*)(uintptr_t)0x5a5a5a5a5a5a5a5aULL;
  /* The four values 1 to 4 and three values outside that range. */
  static const int16_t kTypes[] = {1, 2, 3, 4, 0, -1, 99};
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    void* out = sentinel;
    CHECK(alloc_handle(kTypes[i], NULL, &out) == -1 && out == sentinel);
    /* BAD_HANDLE as the input handle must fault if followed, so this also shows the handle is not
       read. */
    CHECK(alloc_handle(kTypes[i], BAD_HANDLE, &out) == -1 && out == sentinel);
  }
  void* env = sentinel;
  void* conn = sentinel;
  void* stmt = sentinel;
  CHECK(alloc_env(&env) == -1 && env == sentinel);
  CHECK(alloc_connect(BAD_HANDLE, &conn) == -1 && conn == sentinel);
  CHECK(alloc_stmt(BAD_HANDLE, &stmt) == -1 && stmt == sentinel);

  /* Six bytes hold the five-character state plus its terminator; all four outputs start with known
     values so any write shows. */
  unsigned char state[6] = "HY000";
  unsigned char text[32] = "untouched";
  int32_t native = 12345;
  int16_t text_len = 77;
  for (int16_t type = 1; type <= 3; ++type) {
    CHECK(get_diag_rec(type, NULL, 1, state, &native, text, sizeof text, &text_len) == -1);
    /* env still holds the sentinel after the failed SQLAllocEnv, so this passes a handle that was
       never made. */
    CHECK(get_diag_rec(type, env, 1, state, &native, text, sizeof text, &text_len) == -1);
  }
  /* Compared once after all six calls, so a write by any of them fails here. */
  CHECK(memcmp(state, "HY000", 6) == 0 && strcmp((char*)text, "untouched") == 0);
  CHECK(native == 12345 && text_len == 77);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s libkova.so\n", argv[0]);
    return 2;
  }
  void* lib = open_library(argv[1]);
  if (!lib) return 1;
  check_every_entry(lib);
  check_alloc_and_diag(lib);
  /* The library is closed only after both checks, since every resolved pointer points into it. */
  dlclose(lib);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
