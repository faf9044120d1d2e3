/*
 * Implements the client object's creation, its error text, the self-test runner and the echo
 * exchange. create() builds the object and its SQL part together, and error_text() reads the text
 * kept in that SQL part, which call_test and load_csv_file replace on each call. call_test takes
 * the calling thread's connection slot, builds and seals an echo packet in its request buffer, and
 * exchanges it. It then checks the answer with check_echo_answer and releases the scratch buffers
 * of the slots involved on both outcomes of the exchange. test runs the fixed table of self tests
 * through kova_run_self_tests.
 */
#include "client/kova_cli.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <exception>
#include <new>
#include <string>

#include "client/kova_cli_csv.h"
#include "client/kova_cli_net_conn.h"
#include "client/kova_cli_protocol.h"
#include "gux/gux_tool.h"
#include "kova_compress.h"
#include "kova_protocol_format.h"
#include "selfcheck/kova_svr_client_test.h"
#include "sql/kova_cli_sql.h"

#define KOVA_LOG_SRC "kova_cli"
#include "gux/gux_log.h"

namespace {

// The built-in self tests in the order `test` runs them; each codec test
// round-trips 1000 values.
const std::array<kova_self_test_t, 7> kSelfTests{{
    {"test_table_local", test_table_local},
    {"test_compress_string", [](int32_t a, int64_t b) { return test_compress_string(a, b, 1000); }},
    {"test_compress_int", [](int32_t a, int64_t b) { return test_compress_int(a, b, 1000); }},
    {"test_compress_int64", [](int32_t a, int64_t b) { return test_compress_int64(a, b, 1000); }},
    {"test_compress_float", [](int32_t a, int64_t b) { return test_compress_float(a, b, 1000); }},
    {"test_compress_double", [](int32_t a, int64_t b) { return test_compress_double(a, b, 1000); }},
    {"test_compress_bool", [](int32_t a, int64_t b) { return test_compress_bool(a, b, 1000); }},
}};

// The echo answer in the slot must be as long as asked for; otherwise the
// connection is closed (its next bytes cannot be trusted) and 14 returned
// with the reason in the error text of sql.
int32_t check_echo_answer(conn_slot_t* slot, int32_t rsp_len, kova_cli_sql_t* sql) {
  static const char kFunc[] = "kova_cli_t::call_test";
  const std::string& rsp = slot->rsp_buf;
  char text[128];
  // The size check comes first, so the length field below is read only from an answer at least
  // kEchoMinBytes long.
  if (rsp.size() < kEchoMinBytes) {
    LOG_ERR_AT(kFunc, "invalid rsp size");
    snprintf(text, sizeof text, "response malformed: echo answer of %zu bytes", rsp.size());
    sql->set_error_text(text);
    slot->conn.close();
    return KOVA_EFAULT;
  }
  // The length field sits kEchoRspLen bytes into the body, after the packet header, at the same
  // offset where call_test stores the requested length.
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rsp.data()) + kPacketHeaderSize;
  const uint32_t got = coding_load_u32(r + kEchoRspLen);
  if (got != static_cast<uint32_t>(rsp_len)) {
    LOG_ERR_AT(kFunc, "rsp_bytes not match");
    snprintf(text, sizeof text, "response malformed: echo answer names %u bytes, %d were asked for",
             got, rsp_len);
    sql->set_error_text(text);
    slot->conn.close();
    return KOVA_EFAULT;
  }
  return 0;
}

}  // namespace

kova_cli_t* kova_cli_t::create(kova_v3_t* handle) {
  // Both allocations use nothrow new. If the SQL part cannot be made, the half-built object is
  // deleted, so the caller gets either a complete object or null.
  kova_cli_t* cli = new (std::nothrow) kova_cli_t(handle);
  if (cli) cli->m_sql.reset(new (std::nothrow) kova_cli_sql_t);
  if (!cli || !cli->m_sql) {
    LOG_ERR_AT("kova_cli_t::create", "bad_alloc");
    delete cli;
    return nullptr;
  }
  return cli;
}

kova_cli_t::kova_cli_t(kova_v3_t* handle) : m_handle(handle) {}

kova_cli_t::~kova_cli_t() = default;

const char* kova_cli_t::error_text() const { return m_sql->error_text().c_str(); }

int32_t kova_run_self_tests(const kova_self_test_t* tests, size_t count, int32_t a, int64_t b) {
  for (size_t i = 0; i < count; ++i) {
    const kova_self_test_t& t = tests[i];
    printf("%s testing...\n", t.name);
    // Flushing before the run keeps the "testing" line visible even if the test never returns.
    fflush(stdout);
    const int32_t r = t.run(a, b);
    if (r != 0) {
      LOG_ERR_AT("kova_cli_t::test", "[r=%d]%s FAILEd", r, t.name);
      return r;
    }
    printf("%s PASSED\n", t.name);
    fflush(stdout);
  }
  return 0;
}

int32_t kova_cli_t::test(int32_t a, int64_t b) {
  return kova_run_self_tests(kSelfTests.data(), kSelfTests.size(), a, b);
}

int32_t kova_cli_t::load_csv_file(const char* path, kova_v3_reader* table) {
  csv_load_result_t result;
  const int32_t r = csv_load_file(path, table, &result);
  // The reason is copied whatever r is, so a successful load replaces the text of an earlier
  // failure.
  m_sql->set_error_text(result.reason);
  return r;
}

int32_t kova_cli_t::call_test(int32_t total, int32_t rsp_len) {
  static const char kFunc[] = "kova_cli_t::call_test";
  kova_cli_sql_t& sql = *m_sql;
  // Cleared first, so a success leaves "" rather than the text of an earlier call.
  sql.set_error_text(std::string());
  const int32_t min_bytes = static_cast<int32_t>(kEchoMinBytes);
  // A too-small request is raised, not refused. For example, call_test(100, 5) asks the server for
  // kEchoMinBytes bytes.
  if (rsp_len <= min_bytes) rsp_len = min_bytes;
  // The request must hold the header and the response length.
  if (total < min_bytes || static_cast<uint64_t>(total) > kMaxPacketBytes) {
    LOG_ERR_AT(kFunc, "[total=%d]invalid request length", total);
    sql.set_error_text("echo request length out of range");
    return KOVA_EINVAL;
  }
  conn_slot_t* slot = conn_take_slot(this);
  if (!slot) {
    LOG_ERR_AT(kFunc, "conn_get_buf failed");
    sql.set_error_text("no connection slot for this thread");
    return KOVA_EFAULT;
  }
  std::string& req = slot->req_buf;
  const size_t body_len = static_cast<size_t>(total) - kPacketHeaderSize;
  if (packet_init(&req, kCmdEcho, body_len) != 0) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    sql.set_error_text("out of memory");
    return KOVA_ENOMEM;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(&req[0]);
  uint8_t* body = p + kPacketHeaderSize;
  coding_store_u32(body + kEchoRspLen, static_cast<uint32_t>(rsp_len));
  // After the 4-byte length field, the rest of the body is padded with 'a' bytes.
  memset(body + kEchoRspLen + 4, 'a', body_len - kEchoRspLen - 4);
  if (!melo_no_compress(p, req.size(), false)) {
    LOG_ERR_AT(kFunc, "melo_no_compress failed");
    sql.set_error_text("the request could not be sealed");
    return KOVA_EFAULT;
  }
  conn_slot_t* rsp_slot = nullptr;
  // Reset so that a failed exchange reports only this call's connect result in its error text.
  slot->connect_rc = 0;
  const uint32_t start = tick_count_ms();
  const int32_t rc = conn_call_rsp(this, kCmdEcho, p, req.size(), &rsp_slot);
  if (rc != 0) {
    LOG_ERR_AT(kFunc, "call_admin_rsp failed");
    // The elapsed milliseconds since start go into the error text.
    sql.set_error_text(exchange_error_text(rc, slot->connect_rc, tick_count_ms() - start));
    conn_release_scratch(slot);
    // Every failure other than a timeout is reported as KOVA_ENETRESET.
    return rc == KOVA_ETIMEDOUT ? KOVA_ETIMEDOUT : KOVA_ENETRESET;
  }
  // The answer is checked before any scratch buffer is released, because the check reads
  // rsp_slot's response buffer.
  const int32_t checked = check_echo_answer(rsp_slot, rsp_len, &sql);
  conn_release_scratch(rsp_slot);
  // The answer may arrive in a slot other than the one taken, so each distinct slot is released
  // exactly once.
  if (rsp_slot != slot) conn_release_scratch(slot);
  return checked;
}
