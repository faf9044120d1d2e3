// The multi-language handle kova_ml_t: its creation and release, the
// operations behind its members, and the plain exports of kova/kova_ml.h
// (defined in kova_ml.cpp), each of which calls its operation here
// directly. Every operation checks the handle before it reads a member; the
// result sets and field arrays are made by kova_ml_result.h.
//
// Thread-safety: a handle is used by one thread at a time (its inner client
// handle is not locked). The operations without a handle act on the calling
// thread's client.
#ifndef KOVA_ML_KOVA_ML_H_
#define KOVA_ML_KOVA_ML_H_

#include <cstdint>

#include "kova/kova_ml.h"

// True when ml is non-null, carries KOVA_ML_VERSION and holds its inner
// client handle.
bool kova_ml_handle_ok(const kova_ml_t* ml);

// A new handle with a new inner client handle; `version` is not examined.
// Null (logged) when either cannot be made.
kova_ml_t* kova_ml_new_s(uint64_t version);
// Releases the inner client handle and the record; an invalid handle is
// ignored.
void kova_ml_kill(kova_ml_t* ml);

// The inner handle's texts; "" (logged) for an invalid handle.
const char* kova_ml_user_name(kova_ml_t* ml);
const char* kova_ml_server_addr_str(kova_ml_t* ml);
const char* kova_ml_db_current(kova_ml_t* ml);
// The inner handle's query; 22 for an invalid handle, without a log line.
int32_t kova_ml_query(kova_ml_t* ml, const char* sql, int32_t sql_len, const char* charset,
                      const char* database);
// The inner handle's result table; null (logged) for an invalid handle.
kova_v3_reader* kova_ml_store_result(kova_ml_t* ml);
// The inner handle's self tests and diagnostic call; 22 (logged) for an
// invalid handle.
int32_t kova_ml_test(kova_ml_t* ml, int32_t kind, int64_t arg);
int32_t kova_ml_call_test(kova_ml_t* ml, int32_t kind, int32_t arg);
// The row count of the inner client's result table now (0 without one); 0
// (logged) for an invalid handle.
int64_t kova_ml_affected_rows(kova_ml_t* ml);
// Member fetch_fields (logged as kova_fetch_fields): see kova_fetch_fields.
kova_v3_field_t** kova_ml_fetch_v3_fields(kova_ml_t* ml);
// Member fetch_ml_fields: see kova_fetch_ml_fields.
kova_ml_field_t** kova_ml_fetch_fields(kova_ml_t* ml, uint32_t* count);
// The inner client's whole result as a new set; null without a log line for
// an invalid handle or a result without fields or rows.
MELO_RES_SET* kova_ml_store_result_v2(kova_ml_t* ml);
// Releases a non-null set whatever the handle and answers 0; a null set
// answers 22 (logged) through a valid handle and 0 otherwise.
int32_t kova_ml_free_result(kova_ml_t* ml, MELO_RES_SET* res);

#endif  // KOVA_ML_KOVA_ML_H_
