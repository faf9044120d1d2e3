// The client object behind a client handle: the handle it belongs to, whether
// it is a per-thread handle, its SQL part (queries and their result table,
// kova_cli_sql.h), the CSV import into a table (kova_cli_csv.h), the
// diagnostic calls: call_test (an echo exchange with the server, command 0)
// and test (the built-in self tests, which report on standard output), and
// the real-time point operations (command 9, kova_cli_rt.h), which no handle
// slot reaches.
//
// Thread-safety: used by one thread at a time, like its handle. The exchange
// runs over the calling thread's own connection.
#ifndef KOVA_KOVA_CLI_H_
#define KOVA_KOVA_CLI_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kova/kova.h"

class kova_cli_sql_t;
struct rt_value_t;
struct rt_named_value_t;

struct kova_cli_t {
 public:
  // A client object for `handle`, with its SQL part; null (logged) on lack
  // of memory.
  static kova_cli_t* create(kova_v3_t* handle);
  ~kova_cli_t();
  kova_cli_t(const kova_cli_t&) = delete;
  kova_cli_t& operator=(const kova_cli_t&) = delete;

  kova_v3_t* handle() const { return m_handle; }
  bool is_tls() const { return m_is_tls; }
  void set_tls() { m_is_tls = true; }
  // The SQL part: queries, their result table and the current database.
  kova_cli_sql_t& sql() { return *m_sql; }

  // Why the last query, call_test or load_csv_file failed: the server's
  // reason or the library's own text (a load names the file's line); ""
  // after a success. Never the password or the SQL text. Valid until the
  // next of those calls on this object.
  const char* error_text() const;

  // Sends an echo request of `total` bytes (26 up to kMaxPacketBytes) that
  // asks for a response of rsp_len bytes (raised to 26) and checks that the
  // response repeats that length. Returns 0; 22 for a total out of range;
  // 12 on lack of memory; 117 when the exchange failed; 14 for a response
  // shorter than 26 bytes or one that does not repeat the length (the
  // connection is then closed). Sets error_text().
  int32_t call_test(int32_t total, int32_t rsp_len);

  // Loads the CSV file at `path` into `table` (csv_load_file): 0 or an
  // error number. Sets error_text().
  int32_t load_csv_file(const char* path, kova_v3_reader* table);

  // Runs the built-in self tests with the arguments a and b (see
  // kova_run_self_tests). Never touches the network.
  int32_t test(int32_t a, int64_t b);

  // Real-time points (rules and results in kova_cli_rt.h). count records
  // of the array take part; none is written unless the whole answer passed
  // its checks.
  // Fills the value (bytes 0..31) of each named record from the server.
  int32_t rt_get_by_name(rt_named_value_t* values, int32_t count);
  // Replaces the value of each record by the server's for its point id.
  int32_t rt_get_by_id(rt_value_t* values, int32_t count);
  int32_t rt_get_by_id(rt_named_value_t* values, int32_t count);
  // Sends the values (bytes 0..31 of a named record) to the points of
  // their ids.
  int32_t rt_set_by_id(const rt_value_t* values, int32_t count);
  int32_t rt_set_by_id(const rt_named_value_t* values, int32_t count);
  // Sends the values to the points of their names; `flag` travels as one
  // bit (flag != 0) whose meaning is the server's. With want_ids the point
  // ids the server gives are written into bytes 24..27 of each record.
  int32_t rt_set_by_name(rt_named_value_t* values, int32_t count, int32_t flag, int32_t want_ids);

 private:
  explicit kova_cli_t(kova_v3_t* handle);

  kova_v3_t* m_handle;    // back reference to the handle record
  bool m_is_tls = false;  // a per-thread handle, never released by kill_me
  // Never null once create() returned; its result goes with the object.
  std::unique_ptr<kova_cli_sql_t> m_sql;
};

// One built-in self test: the name it is reported by and its body, called
// with the two arguments of `test`; 0 means passed.
struct kova_self_test_t {
  const char* name;
  int32_t (*run)(int32_t a, int64_t b);
};

// Runs `tests` in order, printing "<name> testing...\n" before and
// "<name> PASSED\n" after each on standard output. The first test that
// returns non-zero stops the run: "[r=%d]<name> FAILEd" is logged and its
// result returned. 0 when all pass (or count is 0).
int32_t kova_run_self_tests(const kova_self_test_t* tests, size_t count, int32_t a, int64_t b);

#endif  // KOVA_KOVA_CLI_H_
