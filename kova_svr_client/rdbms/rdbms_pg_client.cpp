#include "rdbms/rdbms_pg_client.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "gux/gux_dll.h"
#include "gux_stdinc.h"

#define KOVA_LOG_SRC "rdbms_table_pg"
#include "gux/gux_log.h"

namespace {

struct client_state_t {
  std::mutex lock;
  std::unique_ptr<pg_api_t> api;  // null while disabled
  int64_t holders = 0;

  // At exit, or when a host unloads libkova, the record is freed unless a
  // table still holds it (a table destroyed later may still call through
  // it). The client library itself stays loaded: unloading it at exit
  // would race its own exit handlers.
  ~client_state_t() {
    std::lock_guard<std::mutex> guard(lock);
    if (holders > 0) api.release();
  }
};

client_state_t& state() {
  static client_state_t s;
  return s;
}

// Stores the address of `name` into *slot; false when it is missing.
template <typename Fn>
bool resolve(void* lib, const char* name, Fn* slot) {
  void* address = dll_symbol(lib, name);
  *slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

bool resolve_required(pg_api_t* api) {
  void* lib = api->lib;
  // Every name is looked up; a missing one leaves its slot null.
  bool ok = true;
  ok &= resolve(lib, "PQfinish", &api->finish);
  ok &= resolve(lib, "PQclear", &api->clear);
  ok &= resolve(lib, "PQnfields", &api->nfields);
  ok &= resolve(lib, "PQconnectdb", &api->connectdb);
  ok &= resolve(lib, "PQstatus", &api->status);
  ok &= resolve(lib, "PQexec", &api->exec);
  ok &= resolve(lib, "PQresultStatus", &api->result_status);
  ok &= resolve(lib, "PQntuples", &api->ntuples);
  ok &= resolve(lib, "PQresStatus", &api->res_status);
  ok &= resolve(lib, "PQresultErrorMessage", &api->result_error_message);
  ok &= resolve(lib, "PQprepare", &api->prepare);
  ok &= resolve(lib, "PQexecPrepared", &api->exec_prepared);
  ok &= resolve(lib, "PQexecParams", &api->exec_params);
  ok &= resolve(lib, "PQftype", &api->ftype);
  ok &= resolve(lib, "PQfsize", &api->fsize);
  ok &= resolve(lib, "PQfname", &api->fname);
  ok &= resolve(lib, "PQfnumber", &api->fnumber);
  ok &= resolve(lib, "PQgetisnull", &api->getisnull);
  ok &= resolve(lib, "PQgetvalue", &api->getvalue);
  ok &= resolve(lib, "PQgetlength", &api->getlength);
  resolve(lib, "PQerrorMessage", &api->error_message);
  resolve(lib, "PQfmod", &api->fmod);
  return ok;
}

// The path as it is loaded: never cut, "./" in front of a bare file name so
// that the file checked is the file the loader opens. False when too long.
bool load_path(const char* path, std::string* out) {
  const size_t len = strnlen(path, PATH_MAX);
  if (len >= PATH_MAX - 2) return false;
  out->assign(strchr(path, '/') ? "" : "./");
  out->append(path, len);
  return true;
}

// Loads and resolves a library whole; null (logged, nothing left loaded) on
// any failure.
std::unique_ptr<pg_api_t> load(const std::string& path) {
  auto api = std::make_unique<pg_api_t>();
  api->path = path;
  api->lib = dll_open_path(path.c_str());
  if (api->lib == nullptr) {
    LOG_ERR("[path=%s]dll_open failed", path.c_str());
    return nullptr;
  }
  int (*lib_version)() = nullptr;
  if (!resolve(api->lib, "PQlibVersion", &lib_version)) {
    LOG_ERR("[path=%s]PQlibVersion not found", path.c_str());
    dll_close(api->lib);
    return nullptr;
  }
  api->version = lib_version();
  if (!resolve_required(api.get())) {
    LOG_ERR("[path=%s]functions not found", path.c_str());
    dll_close(api->lib);
    return nullptr;
  }
  return api;
}

// Unloads the current library. REQUIRES: s.lock held and no holders.
void disable(client_state_t& s, int32_t* version, bool log) {
  if (!s.api) return;
  if (log) LOG_INFO("PostgresqlDB client Disabled");
  if (version) *version = s.api->version;
  dll_close(s.api->lib);
  s.api.reset();
}

}  // namespace

int32_t pg_client_init(const char* path, int32_t* version) {
  if (version) *version = 0;
  client_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (path == nullptr || *path == '\0') {
    if (!s.api) return 0;
    if (s.holders > 0) {
      LOG_ERR("[holders=%lld]PostgreSQL client in use: not unloaded",
              static_cast<long long>(s.holders));
      return KOVA_EINVAL;
    }
    disable(s, version, true);
    return 0;
  }
  std::string full;
  if (!load_path(path, &full)) {
    LOG_ERR("[path_len=%zu]path too long", strnlen(path, PATH_MAX));
    return KOVA_EINVAL;
  }
  struct stat st;
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LOG_ERR("[path=%s]file not found", full.c_str());
    return KOVA_EINVAL;
  }
  if (s.api && s.api->path == full) {
    if (version) *version = s.api->version;
    return 0;
  }
  if (s.api && s.holders > 0) {
    LOG_ERR("[path=%s][holders=%lld]PostgreSQL client in use: not changed", full.c_str(),
            static_cast<long long>(s.holders));
    return KOVA_EINVAL;
  }
  std::unique_ptr<pg_api_t> fresh = load(full);
  if (!fresh) return KOVA_EINVAL;
  disable(s, nullptr, false);
  s.api = std::move(fresh);
  if (version) *version = s.api->version;
  LOG_INFO("PostgresqlDB client Enabled");
  return 0;
}

const pg_api_t* pg_client_acquire() {
  client_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.api) return nullptr;
  ++s.holders;
  return s.api.get();
}

void pg_client_release(const pg_api_t* api) {
  if (api == nullptr) return;
  client_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.holders > 0) --s.holders;
}

int64_t pg_client_holders() {
  client_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.holders;
}
