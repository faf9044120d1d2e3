/*
 * Wraps a kova_v3_t client handle in a kova_ml_t record and exports the whole API as plain C
 * functions. kova_ml_new_s fills the record's function members: some are copied straight from the
 * inner handle, others point at the kova_ml_* operations here, which check the record's version
 * and inner handle before forwarding to ml->inner. Result sets and field arrays are built by the
 * kova_ml_result functions from the inner client's result table. Exports taking no handle act on
 * the calling thread's client from kova_v3_tls. After kova_ml_kill the record is freed, so no
 * member may be called through it.
 */
#include "kova_multi_language_support/kova_ml.h"

#include <stdlib.h>

#include "client/kova_client.h"
#include "gux/gux_log.h"
#include "kova_multi_language_support/kova_ml_result.h"

#define KOVA_LOG_SRC "kova_ml"

namespace {

const char kInvalidHandle[] = "The kova_ml_t handle passed in is NULL or invalid current version";

// The handle check of the operations that log a refused handle.
bool handle_ok_logged(const kova_ml_t* ml, const char* func) {
  // Logs under the caller's name, so the message names the refused operation rather than this
  // helper.
  if (kova_ml_handle_ok(ml)) return true;
  LOG_ERR_AT(func, "%s", kInvalidHandle);
  return false;
}

// The calling thread's client handle for the exports without a handle;
// null (logged) when it cannot be made.
kova_v3_t* thread_client(const char* func) {
  // Returns the calling thread's own client, so exports without a handle on different threads
  // never share one.
  kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
  if (!h) LOG_ERR_AT(func, "kova_v3_tls failed");
  return h;
}

// The inner client's result table, or null (no columns, or an invalid inner
// handle).
kova_v3_reader* result_table(kova_ml_t* ml) { return ml->inner->store_result(ml->inner); }

}  // namespace

bool kova_ml_handle_ok(const kova_ml_t* ml) {
  // The null test comes first so version and inner are only read from a real record.
  return ml && ml->version == KOVA_ML_VERSION && ml->inner;
}

kova_ml_t* kova_ml_new_s(uint64_t /*version*/) {
  kova_v3_t* inner = kova_v3_new(KOVA_V3_VERSION);
  if (!inner) {
    LOG_ERR("Create kova_v3_t faield.");
    return nullptr;
  }
  // calloc zeroes the record, so any member not assigned below stays null.
  auto* ml = static_cast<kova_ml_t*>(calloc(1, sizeof(kova_ml_t)));
  if (!ml) {
    LOG_ERR("Couldn't allocate more memory for kova_ml_t.");
    // The inner handle is already made, so it is released here or it would leak.
    inner->kill_me(inner);
    return nullptr;
  }
  ml->version = KOVA_ML_VERSION;
  ml->build_time = kKovaBuildTime;
  ml->inner = inner;
  ml->kill_me = kova_ml_kill;
  // These members are the inner handle's own functions, so a call through them skips this file's
  // handle check.
  ml->connect = inner->connect;
  ml->disconnect = inner->disconnect;
  ml->is_logined = inner->is_logined;
  ml->charset_get = inner->charset_get;
  ml->charset_set = inner->charset_set;
  // These members point at the operations below, each of which checks the handle first.
  ml->user_name = kova_ml_user_name;
  ml->server_addr_str = kova_ml_server_addr_str;
  ml->pg_init = inner->pg_init;
  ml->table_new = inner->table_new;
  ml->load_csv_file = inner->load_csv_file;
  ml->db_current = kova_ml_db_current;
  ml->query = kova_ml_query;
  ml->store_result = kova_ml_store_result;
  ml->test = kova_ml_test;
  ml->call_test = kova_ml_call_test;
  ml->affected_rows = kova_ml_affected_rows;
  ml->fetch_fields = kova_ml_fetch_v3_fields;
  ml->fetch_ml_fields = kova_ml_fetch_fields;
  ml->store_result_v2 = kova_ml_store_result_v2;
  ml->free_result = kova_ml_free_result;
  return ml;
}

void kova_ml_kill(kova_ml_t* ml) {
  if (!kova_ml_handle_ok(ml)) return;
  // inner is read before free(ml), since the record may not be touched afterwards.
  kova_v3_t* inner = ml->inner;
  inner->kill_me(inner);
  // A stale pointer to the record then fails the handle check while the
  // memory is not reused.
  ml->inner = nullptr;
  ml->version = 0;
  free(ml);
}

const char* kova_ml_user_name(kova_ml_t* ml) {
  if (!handle_ok_logged(ml, __func__)) return "";
  return ml->inner->user_name(ml->inner);
}

const char* kova_ml_server_addr_str(kova_ml_t* ml) {
  if (!handle_ok_logged(ml, __func__)) return "";
  return ml->inner->server_addr_str(ml->inner);
}

const char* kova_ml_db_current(kova_ml_t* ml) {
  if (!handle_ok_logged(ml, __func__)) return "";
  return ml->inner->db_current(ml->inner);
}

int32_t kova_ml_query(kova_ml_t* ml, const char* sql, int32_t sql_len, const char* charset,
                      const char* database) {
  // Unlike the other operations, a refused handle here writes no log line.
  if (!kova_ml_handle_ok(ml)) return KOVA_EINVAL;
  return ml->inner->query(ml->inner, sql, sql_len, charset, database);
}

kova_v3_reader* kova_ml_store_result(kova_ml_t* ml) {
  if (!handle_ok_logged(ml, __func__)) return nullptr;
  return result_table(ml);
}

int32_t kova_ml_test(kova_ml_t* ml, int32_t kind, int64_t arg) {
  if (!handle_ok_logged(ml, __func__)) return KOVA_EINVAL;
  return ml->inner->test(ml->inner, kind, arg);
}

int32_t kova_ml_call_test(kova_ml_t* ml, int32_t kind, int32_t arg) {
  if (!handle_ok_logged(ml, __func__)) return KOVA_EINVAL;
  return ml->inner->call_test(ml->inner, kind, arg);
}

int64_t kova_ml_affected_rows(kova_ml_t* ml) {
  if (!handle_ok_logged(ml, __func__)) return 0;
  // The count is read from the inner client's current result table, so it is 0 when there is no
  // table.
  kova_v3_reader* t = result_table(ml);
  return t ? t->row_count(t) : 0;
}

kova_v3_field_t** kova_ml_fetch_v3_fields(kova_ml_t* ml) {
  // A fixed name is used instead of __func__ so the log names the export kova_fetch_fields.
  static const char kFunc[] = "kova_fetch_fields";
  if (!handle_ok_logged(ml, kFunc)) return nullptr;
  return ml_v3_fields_from_table(result_table(ml), kFunc);
}

kova_ml_field_t** kova_ml_fetch_fields(kova_ml_t* ml, uint32_t* count) {
  if (!handle_ok_logged(ml, __func__)) {
    // count is zeroed so a caller never reads a stale value after a refusal.
    if (count) *count = 0;
    return nullptr;
  }
  return ml_ml_fields_from_table(result_table(ml), count, __func__);
}

MELO_RES_SET* kova_ml_store_result_v2(kova_ml_t* ml) {
  if (!kova_ml_handle_ok(ml)) return nullptr;
  kova_v3_reader* t = result_table(ml);
  // No fields or no rows is an ordinary answer, not a failure.
  if (!t || t->field_count(t) <= 0 || t->row_count(t) <= 0) return nullptr;
  // field_count is read again inside ml_result_set_from_table, which also warns on zero.
  return ml_result_set_from_table(t, __func__);
}

int32_t kova_ml_free_result(kova_ml_t* ml, MELO_RES_SET* res) {
  // res is tested before the handle, so a set is released even through an invalid or killed
  // handle.
  if (res) {
    // A set needs nothing of the handle to be released.
    ml_result_set_free(res);
    return 0;
  }
  if (!kova_ml_handle_ok(ml)) return 0;
  LOG_ERR("The value of self or result is invalid.");
  return KOVA_EINVAL;
}

// The exports: each calls its operation directly, never through a member
// of a record it has not checked.

extern "C" KOVA_API kova_ml_t* kova_new(void) { return kova_ml_new_s(KOVA_ML_VERSION); }

extern "C" KOVA_API void kova_kill_me(kova_ml_t* ml) { kova_ml_kill(ml); }

extern "C" KOVA_API int32_t kova_connect(const char* conn_str) {
  // When no thread client can be made, operations returning int32_t answer KOVA_ENOMEM; the others
  // answer 0, "" or null.
  kova_v3_t* h = thread_client(__func__);
  return h ? h->connect(conn_str) : KOVA_ENOMEM;
}

extern "C" KOVA_API int32_t kova_disconnect(void) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->disconnect() : KOVA_ENOMEM;
}

extern "C" KOVA_API int32_t kova_is_logined(void) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->is_logined() : 0;
}

extern "C" KOVA_API const char* kova_charset_get(void) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->charset_get() : "";
}

extern "C" KOVA_API int32_t kova_charset_set(const char* name) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->charset_set(name) : KOVA_ENOMEM;
}

extern "C" KOVA_API int32_t kova_pg_init(const char* lib_path, int32_t* version) {
  kova_v3_t* h = thread_client(__func__);
  if (!h) {
    // version is zeroed on failure so the caller never reads an unset value.
    if (version) *version = 0;
    return KOVA_ENOMEM;
  }
  return h->pg_init(lib_path, version);
}

extern "C" KOVA_API kova_v3_reader* kova_table_new(const char* type) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->table_new(type) : nullptr;
}

extern "C" KOVA_API int32_t kova_load_csv_file(const char* path, kova_v3_reader* table) {
  kova_v3_t* h = thread_client(__func__);
  return h ? h->load_csv_file(path, table) : KOVA_ENOMEM;
}

// The exports taking a handle go through the checking operations, so a null or killed handle is
// refused there.
extern "C" KOVA_API const char* kova_user_name(kova_ml_t* ml) { return kova_ml_user_name(ml); }

extern "C" KOVA_API const char* kova_server_addr_str(kova_ml_t* ml) {
  return kova_ml_server_addr_str(ml);
}

extern "C" KOVA_API const char* kova_db_current(kova_ml_t* ml) { return kova_ml_db_current(ml); }

extern "C" KOVA_API int32_t kova_query(kova_ml_t* ml, const char* sql, int32_t sql_len,
                                       const char* charset, const char* database) {
  return kova_ml_query(ml, sql, sql_len, charset, database);
}

extern "C" KOVA_API int64_t kova_affected_rows(kova_ml_t* ml) { return kova_ml_affected_rows(ml); }

extern "C" KOVA_API kova_v3_reader* kova_store_result(kova_ml_t* ml) {
  return kova_ml_store_result(ml);
}

extern "C" KOVA_API kova_v3_field_t** kova_fetch_fields(kova_ml_t* ml) {
  return kova_ml_fetch_v3_fields(ml);
}

// Only the pointer array is freed; the records it lists still belong to the inner client's table.
extern "C" KOVA_API void kova_free_fields(kova_v3_field_t** fields) { ml_fields_free(fields); }

extern "C" KOVA_API kova_ml_field_t** kova_fetch_ml_fields(kova_ml_t* ml, uint32_t* count) {
  return kova_ml_fetch_fields(ml, count);
}

// Frees each record up to the null entry that ends the array, then the array itself.
extern "C" KOVA_API void kova_free_ml_fields(kova_ml_field_t** fields) {
  ml_ml_fields_free(fields);
}

extern "C" KOVA_API MELO_RES_SET* kova_store_result_v2(kova_ml_t* ml) {
  return kova_ml_store_result_v2(ml);
}

extern "C" KOVA_API int32_t kova_free_result(kova_ml_t* ml, MELO_RES_SET* res) {
  return kova_ml_free_result(ml, res);
}
