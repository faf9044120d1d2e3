// Feeds arbitrary bytes to kova_cli_sql_t::decode_response as a received
// command-6 response body, from an exactly sized copy so that the address
// sanitizer catches any read past it. The same object decodes every input,
// as a client object decodes one response after another. A success must give
// a result whose every value can be read (strings are NUL-terminated texts
// inside the object's streams) and whose field and row counts are the
// response's; a refusal leaves no result, and with 134 asks for the
// connection to be closed; a non-zero status must come back unchanged.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "gux_coding.h"
#include "kova_compress.h"
#include "sql/kova_cli_sql.h"

namespace {

// Reads every value of every row through the table operations.
void walk(kova_cli_sql_t* sql) {
  const int32_t fields = sql->field_count();
  int64_t rows = 0;
  for (sql->cursor_reset(); sql->cursor_next() == 0; ++rows) {
    for (int32_t i = 0; i < fields; ++i) {
      const kova_v3_field_t* f = sql->field_get(i);
      FUZZ_CHECK(f != nullptr);
      volatile size_t sink = 0;
      switch (f->flags & KOVA_FIELD_TYPE_MASK) {
        case KOVA_DT_BOOL:
          sink = *sql->get_bool(i);
          break;
        case KOVA_DT_INT:
          sink = static_cast<size_t>(*sql->get_int(i));
          break;
        case KOVA_DT_INT64:
          sink = static_cast<size_t>(*sql->get_int64(i));
          break;
        case KOVA_DT_DATETIME:
          sink = static_cast<size_t>(*sql->get_datetime_ms(i));
          break;
        case KOVA_DT_FLOAT:
          sink = *sql->get_float(i) != 0;
          break;
        case KOVA_DT_DOUBLE:
          sink = *sql->get_double(i) != 0;
          break;
        case KOVA_DT_STRING: {
          int32_t len = -1;
          const char* s = sql->get_string(i, &len);
          FUZZ_CHECK(s != nullptr && len >= 0 && strlen(s) == static_cast<size_t>(len));
          sink = len;
          break;
        }
        default:
          FUZZ_CHECK(false);
      }
      (void)sink;
    }
  }
  FUZZ_CHECK(rows == sql->row_count());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static kova_cli_sql_t* sql = new kova_cli_sql_t();
  std::vector<uint8_t> body(data, data + size);
  bool close_conn = false;
  const int32_t rc =
      sql->decode_response(body.empty() ? nullptr : body.data(), body.size(), 0, &close_conn);
  const bool sized = size + kPacketHeaderSize > kSqlRspTooSmallBytes;
  if (sized && data[kSqlRspStatus] != 0) {
    FUZZ_CHECK(rc == data[kSqlRspStatus]);
    FUZZ_CHECK(close_conn == status_ends_connection(data[kSqlRspStatus]));
  } else if (rc == 0) {
    FUZZ_CHECK(!close_conn);
    FUZZ_CHECK(sql->db_current().size() + 1 == data[kSqlRspDbBytes]);
    const uint32_t columns = coding_load_u16(data + kSqlRspColumnCount);
    FUZZ_CHECK(sql->field_count() == static_cast<int32_t>(columns));
    if (columns > 0) FUZZ_CHECK(sql->row_count() == coding_load_u32(data + kSqlRspRowCount));
  } else {
    FUZZ_CHECK(close_conn == (rc == KOVA_EPROTO));
    FUZZ_CHECK(sql->store_result() == nullptr && sql->row_count() == 0);
  }
  // Whatever was refused, the rows kept can still be read.
  walk(sql);
  return 0;
}
