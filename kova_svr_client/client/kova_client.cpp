/*
 * Builds the kova_v3_t record a host calls through (version stamp, build text, client object and
 * function slots) and keeps one such record per thread. kova_v3_new stamps a zeroed record and
 * fills every slot. kova_v3_tls opens the process's thread-local slot once under a lock, then
 * creates each thread's handle on first use and marks its client as thread-owned so kill_me leaves
 * it alone. Slots that take a handle check it with kova_v3_handle_ok and forward to the client
 * object or its SQL part. Slots without one make sure the calling thread's handle exists, then act
 * on the process-wide kova_global_t.
 */
#include "client/kova_client.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "client/kova_cli.h"
#include "client/kova_global.h"
#include "client/kova_tools.h"
#include "gux/gux_charset.h"
#include "gux/gux_log.h"
#include "gux/gux_tls.h"
#include "gux_thread.h"
#include "kova_table_local/kova_table_local_v2.h"
#include "rdbms/rdbms_pg_client.h"
#include "rdbms/rdbms_table_pg.h"
#include "rdbms/rdbms_table_placeholder.h"
#include "sql/kova_cli_sql.h"

#define KOVA_LOG_SRC "kova_client"

const char kKovaBuildTime[] = "2021-05-19 07:27:56";

// The build passes the project's version; kova_version() hands it out.
#ifndef KOVA_VERSION_TEXT
#error "KOVA_VERSION_TEXT (the project's version) is not defined"
#endif

namespace {

// Stays -1 until kova_v3_tls opens the slot. It is read with acquire loads, so a thread that sees
// a slot number also sees the slot opened.
int32_t g_tls_slot = -1;

// Guards only the first opening of g_tls_slot. It is a function-local static, so it exists
// whatever order static objects are initialised in.
lock_t& tls_slot_lock() {
  static lock_t* lock = new lock_t();  // never destroyed: used by exiting threads
  return *lock;
}

// Shared by kill_me, the thread-exit destructor and a failed tls_set. The record must come from
// kova_v3_new's calloc, since it is released with free while the client is deleted.
void destroy_handle(kova_v3_t* handle) {
  delete handle->cli;
  handle->cli = nullptr;
  handle->version = 0;
  free(handle);
}

// Thread-exit destructor of the per-thread handle slot.
void release_tls_handle(void* value) { destroy_handle(static_cast<kova_v3_t*>(value)); }

// The calling thread's handle for the slots that take none; logs on failure.
kova_v3_t* this_thread_handle(const char* slot) {
  // Creates the thread's handle on first use. The slots that call this therefore work through any
  // handle the host holds, and they never look at which one it was.
  kova_v3_t* handle = kova_v3_tls(KOVA_V3_VERSION);
  if (!handle) LOG_ERR_AT(slot, "kova_v3_tls failed");
  return handle;
}

// A thread's own handle (marked by set_tls) is skipped, so the pointer in its thread slot never
// dangles; it is released only at thread exit. A record that fails the check is ignored.
void kova_client_free(kova_v3_t* self) {
  if (!kova_v3_handle_ok(self) || self->cli->is_tls()) return;
  destroy_handle(self);
}

// The thread handle serves only as a memory check. The login itself is process-wide, so a connect
// made on one thread is seen by every handle.
int32_t kova_v3_connect(const char* conn_str) {
  if (!this_thread_handle("kova_v3_connect")) return KOVA_ENOMEM;
  return kova_global_t::get().connect(conn_str);
}

int32_t kova_v3_disconnect() {
  if (!this_thread_handle("kova_v3_disconnect")) return KOVA_ENOMEM;
  return kova_global_t::get().disconnect();
}

// Gives 0 both when no one is logged in and when the thread's handle cannot be made.
int32_t kova_v3_is_logined() {
  if (!this_thread_handle("kova_v3_is_logined")) return 0;
  return kova_global_t::get().is_logined();
}

const char* kova_v3_charset_get() { return name_of(kova_global_t::get().charset()); }

// The stored id only ever comes from this range check or the Latin-1 default, so a name whose id
// is out of range never equals it and returns KOVA_EINVAL. Naming the current set stores nothing
// and returns 0.
int32_t kova_v3_charset_set(const char* name) {
  kova_global_t& global = kova_global_t::get();
  const int32_t id = charset_from_name(name);
  if (id >= 1 && id <= kCharsetMax && id != global.charset()) global.set_charset(id);
  return global.charset() == id ? 0 : KOVA_EINVAL;
}

// Both texts are the calling thread's own copies, valid until the same slot
// is called again on this thread.
const char* kova_v3_user_name(kova_v3_t* self) {
  // The handle is only validated; the text comes from the process-wide settings.
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return "";
  }
  return kova_global_t::get().user_name_tls();
}

const char* kova_v3_server_addr_str(kova_v3_t* self) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return "";
  }
  return kova_global_t::get().server_addr_str_tls();
}

int32_t kova_v3_pg_init(const char* lib_path, int32_t* version) {
  return pg_client_init(lib_path, version);
}

// Type words are compared without case, and a null type becomes "" and is refused. The relational
// tables are built with nothrow new and handed out as their handle(), so lack of memory gives null
// rather than an exception.
kova_v3_reader* kova_v3_table_new(const char* type) {
  if (type == nullptr) type = "";
  if (strcasecmp(type, "local") == 0) return kova_table_local_new();
  kova_reader_t* table = nullptr;
  if (strcasecmp(type, "pg") == 0 || strcasecmp(type, "postgres") == 0) {
    table = new (std::nothrow) rdbms_table_pg_t();
  } else if (strcasecmp(type, "mysql") == 0) {
    table = new (std::nothrow) rdbms_table_mysql_t();
  } else if (strcasecmp(type, "odbc") == 0) {
    table = new (std::nothrow) rdbms_table_odbc_t();
  } else {
    LOG_ERR("[type=%s]invalid type", type);
    return nullptr;
  }
  if (table == nullptr) {
    LOG_ERR("[type=%s]bad_alloc", type);
    return nullptr;
  }
  return table->handle();
}

int32_t kova_v3_load_csv_file(const char* path, kova_v3_reader* table) {
  // Loads through the thread's own client, not through a handle the host passed.
  kova_v3_t* handle = this_thread_handle("kova_v3_load_csv_file");
  if (!handle) return KOVA_ENOMEM;
  return handle->cli->load_csv_file(path, table);
}

// Valid until the next query or the handle's kill_me.
const char* kova_v3_db_current(kova_v3_t* self) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return "";
  }
  // Points into the string held by the handle's SQL part; no copy is made.
  return self->cli->sql().db_current().c_str();
}

int32_t kova_v3_query(kova_v3_t* self, const char* sql, int32_t sql_len, const char* charset,
                      const char* database) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return self->cli->sql().query(self->cli, sql, sql_len, charset, database);
}

// The handle's own result table; the host never kills it.
kova_v3_reader* kova_v3_store_result(kova_v3_t* self) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return nullptr;
  }
  return self->cli->sql().store_result();
}

int32_t kova_v3_test(kova_v3_t* self, int32_t a, int64_t b) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return self->cli->test(a, b);
}

int32_t kova_v3_call_test(kova_v3_t* self, int32_t total, int32_t rsp_len) {
  if (!kova_v3_handle_ok(self)) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return self->cli->call_test(total, rsp_len);
}

}  // namespace

// Null is tested first so no field of a null record is read. The stamp is tested before the client
// pointer.
bool kova_v3_handle_ok(const kova_v3_t* handle) {
  return handle && handle->version == KOVA_V3_VERSION && handle->cli;
}

extern "C" KOVA_API kova_v3_t* kova_v3_new(uint64_t version) {
  // Called first so the process state, and the log that system_init opens, exist before the
  // version error below is logged.
  kova_global_t::get();
  if (version != KOVA_V3_VERSION) {
    LOG_ERR("[version=%" PRIu64 "][low=%" PRIu64 "][high=%" PRIu64 "]invalid version\n", version,
            static_cast<uint64_t>(KOVA_V3_VERSION), static_cast<uint64_t>(KOVA_V3_VERSION));
    return nullptr;
  }
  // calloc zeroes every field, so the stamp stays 0 until the client exists. A record abandoned on
  // the failure path never passes kova_v3_handle_ok.
  auto* handle = static_cast<kova_v3_t*>(calloc(1, sizeof(kova_v3_t)));
  if (!handle) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  kova_cli_t* cli = kova_cli_t::create(handle);
  if (!cli) {
    free(handle);
    return nullptr;
  }
  handle->version = KOVA_V3_VERSION;
  handle->build_time = kKovaBuildTime;
  handle->cli = cli;
  handle->reserved = nullptr;
  handle->tools = kova_tools_table();
  handle->kill_me = kova_client_free;
  handle->connect = kova_v3_connect;
  handle->disconnect = kova_v3_disconnect;
  handle->is_logined = kova_v3_is_logined;
  handle->charset_get = kova_v3_charset_get;
  handle->charset_set = kova_v3_charset_set;
  handle->user_name = kova_v3_user_name;
  handle->server_addr_str = kova_v3_server_addr_str;
  handle->pg_init = kova_v3_pg_init;
  handle->table_new = kova_v3_table_new;
  handle->load_csv_file = kova_v3_load_csv_file;
  handle->db_current = kova_v3_db_current;
  handle->query = kova_v3_query;
  handle->store_result = kova_v3_store_result;
  handle->test = kova_v3_test;
  handle->call_test = kova_v3_call_test;
  return handle;
}

extern "C" KOVA_API kova_v3_t* kova_v3_tls(uint64_t version) {
  // Double-checked: once the slot is open the lock is skipped. The check is repeated under the
  // lock so only one thread calls tls_open.
  if (__atomic_load_n(&g_tls_slot, __ATOMIC_ACQUIRE) < 0) {
    lock_guard_t guard(tls_slot_lock());
    if (g_tls_slot < 0) {
      int32_t slot = -1;
      if (!tls_open(&slot, release_tls_handle)) {
        LOG_ERR("tls_open failed");
        return nullptr;
      }
      __atomic_store_n(&g_tls_slot, slot, __ATOMIC_RELEASE);
    }
  }
  const int32_t slot = __atomic_load_n(&g_tls_slot, __ATOMIC_ACQUIRE);
  if (auto* handle = static_cast<kova_v3_t*>(tls_get(slot))) return handle;

  kova_v3_t* handle = kova_v3_new(version);
  if (!handle) {
    LOG_ERR("kova_v3_new failed");
    return nullptr;
  }
  // Marked before it is stored, so a kill_me through this record can never free what the slot
  // still points to.
  handle->cli->set_tls();
  if (!tls_set(slot, handle)) {
    LOG_ERR("tls_set failed");
    // The slot does not hold the record, so it is freed here or it would leak.
    destroy_handle(handle);
    return nullptr;
  }
  return handle;
}

extern "C" KOVA_API const char* kova_version(void) { return KOVA_VERSION_TEXT; }

// Gives "" for a record that fails the handle check.
extern "C" KOVA_API const char* kova_v3_error_text(kova_v3_t* h) {
  return kova_v3_handle_ok(h) ? h->cli->error_text() : "";
}
