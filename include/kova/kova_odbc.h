/* kova's ODBC entry points: the sixty functions of the ODBC call-level
 * interface, exported under their standard names with their standard
 * 64-bit signatures, so that libkova.so has the shape of an ODBC driver.
 *
 * The library is not an ODBC driver. Every one of these functions returns
 * KOVA_SQL_ERROR (-1, ODBC's SQL_ERROR) at once: it reads and writes none of
 * its arguments (no output handle, length or buffer is written, not even on
 * a null or invalid handle), creates and changes no state and records no
 * diagnostic, so SQLGetDiagRec after a failure returns -1 as well. Calls may
 * be repeated and combined in any order. Queries go through the client
 * handle of kova.h (or the flat functions of kova_ml.h).
 *
 * Types: this header needs none of the platform's ODBC headers and defines
 * none of their type names; the parameters have the ODBC types' 64-bit
 * widths:
 *   SQLRETURN, SQLSMALLINT, RETCODE  int16_t     SQLUSMALLINT  uint16_t
 *   SQLINTEGER                       int32_t     SQLLEN        int64_t
 *   SQLULEN, SQLSETPOSIROW           uint64_t    SQLCHAR       unsigned char
 *   SQLHANDLE, SQLHENV, SQLHDBC, SQLHSTMT, SQLHDESC, SQLPOINTER  void*
 * (the handle parameters are named env, conn, stmt, desc or handle).
 *
 * Threads: the functions have no state and may be called from any thread.
 */
#ifndef KOVA_KOVA_ODBC_H_
#define KOVA_KOVA_ODBC_H_

#include <stdint.h>

#include "kova/kova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What every function below returns (ODBC's SQL_ERROR). */
#define KOVA_SQL_ERROR ((int16_t)-1)

/* Handles and connections. */
KOVA_API int16_t SQLAllocConnect(void* env, void** conn);
KOVA_API int16_t SQLAllocEnv(void** env);
KOVA_API int16_t SQLAllocHandle(int16_t handle_type, void* input_handle, void** output_handle);
KOVA_API int16_t SQLAllocStmt(void* conn, void** stmt);
KOVA_API int16_t SQLBrowseConnect(void* conn, unsigned char* conn_str_in, int16_t conn_str_in_len,
                                  unsigned char* conn_str_out, int16_t conn_str_out_max,
                                  int16_t* conn_str_out_len);
KOVA_API int16_t SQLConnect(void* conn, unsigned char* server_name, int16_t server_name_len,
                            unsigned char* user_name, int16_t user_name_len,
                            unsigned char* authentication, int16_t authentication_len);
KOVA_API int16_t SQLDataSources(void* env, uint16_t direction, unsigned char* server_name,
                                int16_t server_name_max, int16_t* server_name_len,
                                unsigned char* description, int16_t description_max,
                                int16_t* description_len);
KOVA_API int16_t SQLDisconnect(void* conn);
KOVA_API int16_t SQLDrivers(void* env, uint16_t direction, unsigned char* driver_desc,
                            int16_t driver_desc_max, int16_t* driver_desc_len,
                            unsigned char* driver_attributes, int16_t driver_attributes_max,
                            int16_t* driver_attributes_len);
KOVA_API int16_t SQLFreeConnect(void* conn);
KOVA_API int16_t SQLFreeEnv(void* env);
KOVA_API int16_t SQLFreeHandle(int16_t handle_type, void* handle);
KOVA_API int16_t SQLFreeStmt(void* stmt, uint16_t option);

/* Attributes, options and information. */
KOVA_API int16_t SQLGetConnectAttr(void* conn, int32_t attribute, void* value, int32_t buffer_len,
                                   int32_t* string_len);
KOVA_API int16_t SQLGetConnectOption(void* conn, uint16_t option, void* value);
KOVA_API int16_t SQLGetEnvAttr(void* env, int32_t attribute, void* value, int32_t buffer_len,
                               int32_t* string_len);
KOVA_API int16_t SQLGetFunctions(void* conn, uint16_t function_id, uint16_t* supported);
KOVA_API int16_t SQLGetInfo(void* conn, uint16_t info_type, void* info_value, int16_t buffer_len,
                            int16_t* string_len);
KOVA_API int16_t SQLGetStmtAttr(void* stmt, int32_t attribute, void* value, int32_t buffer_len,
                                int32_t* string_len);
KOVA_API int16_t SQLGetStmtOption(void* stmt, uint16_t option, void* value);
KOVA_API int16_t SQLSetConnectAttr(void* conn, int32_t attribute, void* value, int32_t string_len);
KOVA_API int16_t SQLSetConnectOption(void* conn, uint16_t option, uint64_t value);
KOVA_API int16_t SQLSetEnvAttr(void* env, int32_t attribute, void* value, int32_t string_len);
KOVA_API int16_t SQLSetScrollOptions(void* stmt, uint16_t concurrency, int64_t keyset_size,
                                     uint16_t rowset_size);
KOVA_API int16_t SQLSetStmtAttr(void* stmt, int32_t attribute, void* value, int32_t string_len);
KOVA_API int16_t SQLSetStmtOption(void* stmt, uint16_t option, uint64_t value);

/* Statements, parameters and results. */
KOVA_API int16_t SQLBindCol(void* stmt, uint16_t column, int16_t target_type, void* target_value,
                            int64_t buffer_len, int64_t* len_or_ind);
KOVA_API int16_t SQLBindParameter(void* stmt, uint16_t param, int16_t io_type, int16_t value_type,
                                  int16_t sql_type, uint64_t column_size, int16_t decimal_digits,
                                  void* value, int64_t buffer_len, int64_t* len_or_ind);
KOVA_API int16_t SQLBulkOperations(void* stmt, int16_t operation);
KOVA_API int16_t SQLCancel(void* stmt);
KOVA_API int16_t SQLCancelHandle(int16_t handle_type, void* handle);
KOVA_API int16_t SQLCloseCursor(void* stmt);
KOVA_API int16_t SQLColAttributes(void* stmt, uint16_t column, uint16_t desc_type, void* desc,
                                  int16_t desc_max, int16_t* desc_len, int64_t* numeric_desc);
KOVA_API int16_t SQLColumnPrivileges(void* stmt, unsigned char* catalog, int16_t catalog_len,
                                     unsigned char* schema, int16_t schema_len,
                                     unsigned char* table, int16_t table_len, unsigned char* column,
                                     int16_t column_len);
KOVA_API int16_t SQLCompleteAsync(int16_t handle_type, void* handle, int16_t* async_ret_code);
KOVA_API int16_t SQLDescribeCol(void* stmt, uint16_t column, unsigned char* column_name,
                                int16_t buffer_len, int16_t* name_len, int16_t* data_type,
                                uint64_t* column_size, int16_t* decimal_digits, int16_t* nullable);
KOVA_API int16_t SQLDescribeParam(void* stmt, uint16_t param, int16_t* data_type,
                                  uint64_t* param_size, int16_t* decimal_digits, int16_t* nullable);
KOVA_API int16_t SQLEndTran(int16_t handle_type, void* handle, int16_t completion_type);
KOVA_API int16_t SQLGetCursorName(void* stmt, unsigned char* cursor_name, int16_t buffer_len,
                                  int16_t* name_len);
KOVA_API int16_t SQLMoreResults(void* stmt);
KOVA_API int16_t SQLNativeSql(void* conn, unsigned char* sql_in, int32_t sql_in_len,
                              unsigned char* sql_out, int32_t sql_out_max, int32_t* sql_out_len);
KOVA_API int16_t SQLNumParams(void* stmt, int16_t* param_count);
KOVA_API int16_t SQLNumResultCols(void* stmt, int16_t* column_count);
KOVA_API int16_t SQLParamData(void* stmt, void** value);
KOVA_API int16_t SQLParamOptions(void* stmt, uint64_t row_count, uint64_t* row_index);
KOVA_API int16_t SQLProcedureColumns(void* stmt, unsigned char* catalog, int16_t catalog_len,
                                     unsigned char* schema, int16_t schema_len,
                                     unsigned char* procedure, int16_t procedure_len,
                                     unsigned char* column, int16_t column_len);
KOVA_API int16_t SQLProcedures(void* stmt, unsigned char* catalog, int16_t catalog_len,
                               unsigned char* schema, int16_t schema_len, unsigned char* procedure,
                               int16_t procedure_len);
KOVA_API int16_t SQLPutData(void* stmt, void* data, int64_t len_or_ind);
KOVA_API int16_t SQLRowCount(void* stmt, int64_t* row_count);
KOVA_API int16_t SQLSetCursorName(void* stmt, unsigned char* cursor_name, int16_t name_len);
KOVA_API int16_t SQLSetParam(void* stmt, uint16_t param, int16_t value_type, int16_t param_type,
                             uint64_t length_precision, int16_t param_scale, void* value,
                             int64_t* len_or_ind);
KOVA_API int16_t SQLSetPos(void* stmt, uint64_t row, uint16_t operation, uint16_t lock_type);
KOVA_API int16_t SQLTransact(void* env, void* conn, uint16_t completion_type);

/* Descriptors and diagnostics. */
KOVA_API int16_t SQLCopyDesc(void* source_desc, void* target_desc);
KOVA_API int16_t SQLGetDescField(void* desc, int16_t record, int16_t field_id, void* value,
                                 int32_t buffer_len, int32_t* string_len);
KOVA_API int16_t SQLGetDescRec(void* desc, int16_t record, unsigned char* name, int16_t buffer_len,
                               int16_t* string_len, int16_t* type, int16_t* sub_type,
                               int64_t* length, int16_t* precision, int16_t* scale,
                               int16_t* nullable);
KOVA_API int16_t SQLGetDiagField(int16_t handle_type, void* handle, int16_t record, int16_t diag_id,
                                 void* diag_info, int16_t buffer_len, int16_t* string_len);
KOVA_API int16_t SQLGetDiagRec(int16_t handle_type, void* handle, int16_t record,
                               unsigned char* sql_state, int32_t* native_error,
                               unsigned char* message_text, int16_t buffer_len, int16_t* text_len);
KOVA_API int16_t SQLSetDescField(void* desc, int16_t record, int16_t field_id, void* value,
                                 int32_t buffer_len);
KOVA_API int16_t SQLSetDescRec(void* desc, int16_t record, int16_t type, int16_t sub_type,
                               int64_t length, int16_t precision, int16_t scale, void* data,
                               int64_t* string_len, int64_t* indicator);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_ODBC_H_ */
