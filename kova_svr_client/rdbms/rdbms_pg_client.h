// The PostgreSQL client library (libpq) as the PostgreSQL tables reach it:
// loaded at run time from a path the host gives (pg_init), never linked, so
// kova runs on machines without it. One process-wide record holds the loaded
// library and the addresses of the functions the tables call.
//
// Thread-safety: pg_client_init, pg_client_acquire and pg_client_release take
// one process-wide mutex. A table acquires the record before it opens a
// connection and releases it once it holds neither a connection nor a result;
// while any record is acquired the library can be neither changed nor
// unloaded (pg_client_init refuses with 22), so the addresses in an acquired
// record stay valid without further locking.
#ifndef KOVA_RDBMS_PG_CLIENT_H_
#define KOVA_RDBMS_PG_CLIENT_H_

#include <cstdint>
#include <string>

// libpq's own types, opaque here.
struct pg_conn;
struct pg_result;

// libpq's status numbers that the tables test.
constexpr int kPgConnectionOk = 0;
constexpr int kPgCommandOk = 1;
constexpr int kPgTuplesOk = 2;
constexpr int kPgFatalError = 7;

// The loaded library and its functions. Never changed once published.
struct pg_api_t {
  void* lib = nullptr;
  int32_t version = 0;  // PQlibVersion, e.g. 150018
  std::string path;     // as loaded

  // The twenty functions every table needs (all resolved, or no library).
  void (*finish)(pg_conn*) = nullptr;
  void (*clear)(pg_result*) = nullptr;
  int (*nfields)(const pg_result*) = nullptr;
  pg_conn* (*connectdb)(const char*) = nullptr;
  int (*status)(const pg_conn*) = nullptr;
  pg_result* (*exec)(pg_conn*, const char*) = nullptr;
  int (*result_status)(const pg_result*) = nullptr;
  int (*ntuples)(const pg_result*) = nullptr;
  char* (*res_status)(int) = nullptr;
  char* (*result_error_message)(const pg_result*) = nullptr;
  pg_result* (*prepare)(pg_conn*, const char*, const char*, int, const unsigned*) = nullptr;
  pg_result* (*exec_prepared)(pg_conn*, const char*, int, const char* const*, const int*,
                              const int*, int) = nullptr;
  pg_result* (*exec_params)(pg_conn*, const char*, int, const unsigned*, const char* const*,
                            const int*, const int*, int) = nullptr;
  unsigned (*ftype)(const pg_result*, int) = nullptr;
  int (*fsize)(const pg_result*, int) = nullptr;
  char* (*fname)(const pg_result*, int) = nullptr;
  int (*fnumber)(const pg_result*, const char*) = nullptr;
  int (*getisnull)(const pg_result*, int, int) = nullptr;
  char* (*getvalue)(const pg_result*, int, int) = nullptr;
  int (*getlength)(const pg_result*, int, int) = nullptr;

  // Optional extras (null when the library lacks them).
  char* (*error_message)(const pg_conn*) = nullptr;  // why a connection failed
  int (*fmod)(const pg_result*, int) = nullptr;      // a column's type modifier
};

// Loads the library at `path`, or unloads it for a null or empty path (0,
// also when nothing was loaded). *version (optional) is 0, then the loaded
// library's version (on unloading: the version of the one unloaded). The
// path is used as given, never cut: one without '/' is taken from the
// current directory ("./" is put in front), and it must name a regular file
// (links followed). The same path as the one loaded answers 0 at once. A new
// library is loaded and resolved whole before the old one is released, so a
// failure leaves the old one loaded. 22 for a path too long, not a file, not
// loadable or lacking a function, and for any change while a table holds a
// connection or a result.
int32_t pg_client_init(const char* path, int32_t* version);

// The loaded library with one more holder, or null when none is loaded.
const pg_api_t* pg_client_acquire();
// Gives back what pg_client_acquire returned (null is ignored).
void pg_client_release(const pg_api_t* api);
// How many holders there are now (for tests and diagnostics).
int64_t pg_client_holders();

#endif  // KOVA_RDBMS_PG_CLIENT_H_
