/*
 * Exports the ODBC C entry points so that a program linked against them finds every symbol, and
 * makes each one fail at once. Each definition returns KOVA_SQL_ERROR without reading or writing
 * any argument, so output pointers and handles keep whatever the caller put in them. No handle is
 * ever allocated, nothing is shared between calls, and no order of calls changes the result.
 */
#include "client/kova_odbc.h"

#include <cstdint>

// The parameters stay unnamed: no entry point looks at one. Every definition
// must match its declaration in kova/kova_odbc.h (a C function declared twice
// with different parameters does not compile), so the exported signatures
// are the ones the header documents.
extern "C" {

// Allocation of environments, connections and statements fails, so a caller never gets a handle
// that the later calls would need.
int16_t SQLAllocConnect(void*, void**) { return KOVA_SQL_ERROR; }
int16_t SQLAllocEnv(void**) { return KOVA_SQL_ERROR; }
int16_t SQLAllocHandle(int16_t, void*, void**) { return KOVA_SQL_ERROR; }
int16_t SQLAllocStmt(void*, void**) { return KOVA_SQL_ERROR; }
int16_t SQLBrowseConnect(void*, unsigned char*, int16_t, unsigned char*, int16_t, int16_t*) {
  return KOVA_SQL_ERROR;
}
// Connecting fails whatever the data source, user or password passed; no connection attempt is
// made.
int16_t SQLConnect(void*, unsigned char*, int16_t, unsigned char*, int16_t, unsigned char*,
                   int16_t) {
  return KOVA_SQL_ERROR;
}
// Listing data sources and drivers fails too, so a caller learns of none.
int16_t SQLDataSources(void*, uint16_t, unsigned char*, int16_t, int16_t*, unsigned char*, int16_t,
                       int16_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLDisconnect(void*) { return KOVA_SQL_ERROR; }
int16_t SQLDrivers(void*, uint16_t, unsigned char*, int16_t, int16_t*, unsigned char*, int16_t,
                   int16_t*) {
  return KOVA_SQL_ERROR;
}
// The free calls also report failure, even for a null handle.
int16_t SQLFreeConnect(void*) { return KOVA_SQL_ERROR; }
int16_t SQLFreeEnv(void*) { return KOVA_SQL_ERROR; }
int16_t SQLFreeHandle(int16_t, void*) { return KOVA_SQL_ERROR; }
int16_t SQLFreeStmt(void*, uint16_t) { return KOVA_SQL_ERROR; }
// Attribute and option getters leave their value and length outputs unwritten, so a caller must
// not read them after this error.
int16_t SQLGetConnectAttr(void*, int32_t, void*, int32_t, int32_t*) { return KOVA_SQL_ERROR; }
int16_t SQLGetConnectOption(void*, uint16_t, void*) { return KOVA_SQL_ERROR; }
int16_t SQLGetEnvAttr(void*, int32_t, void*, int32_t, int32_t*) { return KOVA_SQL_ERROR; }
int16_t SQLGetFunctions(void*, uint16_t, uint16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLGetInfo(void*, uint16_t, void*, int16_t, int16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLGetStmtAttr(void*, int32_t, void*, int32_t, int32_t*) { return KOVA_SQL_ERROR; }
int16_t SQLGetStmtOption(void*, uint16_t, void*) { return KOVA_SQL_ERROR; }
// Setters store nothing, so a later getter still fails rather than returning the set value.
int16_t SQLSetConnectAttr(void*, int32_t, void*, int32_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetConnectOption(void*, uint16_t, uint64_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetEnvAttr(void*, int32_t, void*, int32_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetScrollOptions(void*, uint16_t, int64_t, uint16_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetStmtAttr(void*, int32_t, void*, int32_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetStmtOption(void*, uint16_t, uint64_t) { return KOVA_SQL_ERROR; }
// Binding columns or parameters records no buffer; no data is ever written into a caller's buffer.
int16_t SQLBindCol(void*, uint16_t, int16_t, void*, int64_t, int64_t*) { return KOVA_SQL_ERROR; }
int16_t SQLBindParameter(void*, uint16_t, int16_t, int16_t, int16_t, uint64_t, int16_t, void*,
                         int64_t, int64_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLBulkOperations(void*, int16_t) { return KOVA_SQL_ERROR; }
int16_t SQLCancel(void*) { return KOVA_SQL_ERROR; }
int16_t SQLCancelHandle(int16_t, void*) { return KOVA_SQL_ERROR; }
int16_t SQLCloseCursor(void*) { return KOVA_SQL_ERROR; }
int16_t SQLColAttributes(void*, uint16_t, uint16_t, void*, int16_t, int16_t*, int64_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLColumnPrivileges(void*, unsigned char*, int16_t, unsigned char*, int16_t, unsigned char*,
                            int16_t, unsigned char*, int16_t) {
  return KOVA_SQL_ERROR;
}
int16_t SQLCompleteAsync(int16_t, void*, int16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLDescribeCol(void*, uint16_t, unsigned char*, int16_t, int16_t*, int16_t*, uint64_t*,
                       int16_t*, int16_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLDescribeParam(void*, uint16_t, int16_t*, uint64_t*, int16_t*, int16_t*) {
  return KOVA_SQL_ERROR;
}
// Transaction end and the older SQLTransact both fail; there is no transaction to commit or roll
// back.
int16_t SQLEndTran(int16_t, void*, int16_t) { return KOVA_SQL_ERROR; }
int16_t SQLGetCursorName(void*, unsigned char*, int16_t, int16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLMoreResults(void*) { return KOVA_SQL_ERROR; }
int16_t SQLNativeSql(void*, unsigned char*, int32_t, unsigned char*, int32_t, int32_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLNumParams(void*, int16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLNumResultCols(void*, int16_t*) { return KOVA_SQL_ERROR; }
int16_t SQLParamData(void*, void**) { return KOVA_SQL_ERROR; }
int16_t SQLParamOptions(void*, uint64_t, uint64_t*) { return KOVA_SQL_ERROR; }
int16_t SQLProcedureColumns(void*, unsigned char*, int16_t, unsigned char*, int16_t, unsigned char*,
                            int16_t, unsigned char*, int16_t) {
  return KOVA_SQL_ERROR;
}
int16_t SQLProcedures(void*, unsigned char*, int16_t, unsigned char*, int16_t, unsigned char*,
                      int16_t) {
  return KOVA_SQL_ERROR;
}
int16_t SQLPutData(void*, void*, int64_t) { return KOVA_SQL_ERROR; }
// SQLRowCount leaves the count unwritten.
int16_t SQLRowCount(void*, int64_t*) { return KOVA_SQL_ERROR; }
int16_t SQLSetCursorName(void*, unsigned char*, int16_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetParam(void*, uint16_t, int16_t, int16_t, uint64_t, int16_t, void*, int64_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLSetPos(void*, uint64_t, uint16_t, uint16_t) { return KOVA_SQL_ERROR; }
int16_t SQLTransact(void*, void*, uint16_t) { return KOVA_SQL_ERROR; }
int16_t SQLCopyDesc(void*, void*) { return KOVA_SQL_ERROR; }
int16_t SQLGetDescField(void*, int16_t, int16_t, void*, int32_t, int32_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLGetDescRec(void*, int16_t, unsigned char*, int16_t, int16_t*, int16_t*, int16_t*,
                      int64_t*, int16_t*, int16_t*, int16_t*) {
  return KOVA_SQL_ERROR;
}
// Even the diagnostic calls fail, so a caller can get no error record explaining any
// KOVA_SQL_ERROR.
int16_t SQLGetDiagField(int16_t, void*, int16_t, int16_t, void*, int16_t, int16_t*) {
  return KOVA_SQL_ERROR;
}
int16_t SQLGetDiagRec(int16_t, void*, int16_t, unsigned char*, int32_t*, unsigned char*, int16_t,
                      int16_t*) {
  return KOVA_SQL_ERROR;
}
// Descriptor setters, like every other entry point here, return KOVA_SQL_ERROR without touching
// their arguments.
int16_t SQLSetDescField(void*, int16_t, int16_t, void*, int32_t) { return KOVA_SQL_ERROR; }
int16_t SQLSetDescRec(void*, int16_t, int16_t, int16_t, int64_t, int16_t, int16_t, void*, int64_t*,
                      int64_t*) {
  return KOVA_SQL_ERROR;
}

}  // extern "C"
