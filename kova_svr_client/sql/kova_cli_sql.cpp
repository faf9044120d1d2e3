#include "sql/kova_cli_sql.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "client/kova_cli_net_conn.h"
#include "client/kova_cli_protocol.h"
#include "client/kova_global.h"
#include "gux/gux_charset.h"
#include "gux/gux_socket.h"
#include "gux/gux_tool.h"
#include "gux/guxpc_reader.h"
#include "gux_coding.h"
#include "kova_compress.h"
#include "kova_protocol_format.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_cli_sql"
#include "gux/gux_log.h"

namespace {

// Bytes per decoded value of a result column type, 0 for the others.
uint32_t value_width(int32_t type) {
  switch (type) {
    case KOVA_DT_BOOL:
      return 1;
    case KOVA_DT_INT:
    case KOVA_DT_FLOAT:
      return 4;
    case KOVA_DT_INT64:
    case KOVA_DT_DOUBLE:
    case KOVA_DT_DATETIME:
    case KOVA_DT_STRING:  // one pointer per value
      return 8;
    default:
      return 0;
  }
}

// The longest of `count` texts that lie one after another in a column
// stream, each after its length varint and ending in a NUL. The distance to
// the next text less two bounds a text's length from above, so only a text
// that could be longer than the longest so far is measured.
size_t longest_text(const char* const* texts, uint32_t count) {
  size_t longest = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (k + 1 < count && texts[k + 1] > texts[k] &&
        static_cast<size_t>(texts[k + 1] - texts[k]) - 2 <= longest) {
      continue;
    }
    longest = std::max(longest, strlen(texts[k]));
  }
  return longest;
}

}  // namespace

// Where the parts of a checked response lie, as offsets into its body.
struct kova_cli_sql_t::layout_t {
  uint32_t db_bytes = 0;
  uint32_t column_count = 0;
  uint32_t row_count = 0;
  size_t area_start = 0;  // the block area
  uint32_t block_bytes = 0;
};

kova_cli_sql_t::kova_cli_sql_t() {
  m_result.client_mode(1);
  m_result.set_owned(true);
}

kova_cli_sql_t::~kova_cli_sql_t() { reset(); }

void kova_cli_sql_t::reset() {
  m_cli = nullptr;
  m_db_current.clear();
  m_error_text.clear();
  m_result.clear(1, 1);
  m_column_count = 0;
}

void kova_cli_sql_t::set_error_text(const std::string& text) {
  try {
    m_error_text = text;
  } catch (const std::exception&) {
    m_error_text.clear();
  }
}

int32_t kova_cli_sql_t::fail(int32_t rc, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  m_error_text.clear();
  if (n > 0) set_error_text(text);
  return rc;
}

void kova_cli_sql_t::take_server_text(const uint8_t* body, size_t body_len) {
  // The reason lies after the database name, as long as the block area
  // size says; a size that runs past the response gives no reason at all.
  const size_t at = kSqlRspHeadBytes + body[kSqlRspDbBytes];
  const uint32_t text_bytes = coding_load_u32(body + kSqlRspBlockBytes);
  m_error_text.clear();
  if (body[kSqlRspDbBytes] != 0 && text_bytes > 0) {
    if (at <= body_len && text_bytes <= body_len - at) {
      if (!sql_error_text_copy(reinterpret_cast<const char*>(body + at), text_bytes,
                               &m_error_text)) {
        LOG_ERR_AT("kova_cli_sql_t::query", "bad_alloc");
      }
    } else {
      LOG_WARN("[text_bytes=%u][rsp_bytes=%zu]error text past the end", text_bytes,
               body_len + kPacketHeaderSize);
    }
  }
  if (m_error_text.empty()) {
    fail(0, "the server answered error %d and gave no reason", body[kSqlRspStatus]);
  }
}

std::string exchange_error_text(int32_t rc, int32_t connect_rc, uint32_t elapsed_ms) {
  kova_global_t& global = kova_global_t::get();
  char text[256];
  try {
    const std::string addr = global.server_addr_str();
    if (connect_rc == KOVA_ETIMEDOUT) {
      // A refused connect to a loop-back port is reported as a time-out at
      // once; a real one takes the connect time-out (at least the shortest
      // default) to come.
      const int32_t set = global.connect_timeout_ms();
      const uint32_t limit = set > 0 ? static_cast<uint32_t>(set) : kNetConnectTimeoutGuiMs;
      if (elapsed_ms < limit - limit / 10) {
        snprintf(text, sizeof text, "connection to %s refused", addr.c_str());
      } else {
        snprintf(text, sizeof text, "no answer from %s to the connect within %u ms", addr.c_str(),
                 elapsed_ms);
      }
    } else if (connect_rc == kSockEconnrefused) {
      snprintf(text, sizeof text, "connection to %s refused", addr.c_str());
    } else if (connect_rc != 0) {
      snprintf(text, sizeof text, "cannot connect to %s (error %d)", addr.c_str(), connect_rc);
    } else if (rc == KOVA_ETIMEDOUT && global.timeout_ms() > 0) {
      snprintf(text, sizeof text, "no answer from %s within %d ms", addr.c_str(),
               global.timeout_ms());
    } else if (rc == KOVA_ETIMEDOUT) {
      snprintf(text, sizeof text, "no answer from %s in time", addr.c_str());
    } else if (rc == KOVA_ENETRESET) {
      snprintf(text, sizeof text, "connection to %s lost before the answer", addr.c_str());
    } else if (rc == KOVA_EIO) {
      snprintf(text, sizeof text, "connection to %s lost while sending the request", addr.c_str());
    } else if (rc == KOVA_EPROTO) {
      snprintf(text, sizeof text, "the answer from %s belongs to another request", addr.c_str());
    } else {
      snprintf(text, sizeof text, "exchange with %s failed (error %d)", addr.c_str(), rc);
    }
    return text;
  } catch (const std::exception&) {
    return std::string();
  }
}

kova_v3_reader* kova_cli_sql_t::store_result() {
  return m_result.field_count() > 0 ? m_result.handle() : nullptr;
}

int32_t sql_request_build(const sql_request_t& req, std::string* packet) {
  packet->clear();
  if (req.session_id_len > kSqlMaxSessionIdBytes || req.db_len > kSqlMaxDbNameBytes ||
      req.sql_len >= UINT32_MAX) {
    return KOVA_EINVAL;
  }
  // Each text is followed by its NUL, which packet_init's zeroes provide.
  const size_t body_len =
      kSqlReqHeadBytes + req.session_id_len + 1 + req.db_len + 1 + req.sql_len + 1;
  const int32_t rc = packet_init(packet, kCmdQuery, body_len);
  if (rc != 0) return rc;
  uint8_t* b = reinterpret_cast<uint8_t*>(&(*packet)[kPacketHeaderSize]);
  b[kSqlReqVersion] = kSqlReqVersionValue;
  b[kSqlReqSessionBytes] = static_cast<uint8_t>(req.session_id_len + 1);
  b[kSqlReqDbBytes] = static_cast<uint8_t>(req.db_len + 1);
  b[kSqlReqReserved] = 0;
  coding_store_u32(b + kSqlReqSqlBytes, static_cast<uint32_t>(req.sql_len + 1));
  coding_store_u32(b + kSqlReqCharset, static_cast<uint32_t>(req.charset));
  uint8_t* w = b + kSqlReqHeadBytes;
  if (req.session_id_len) memcpy(w, req.session_id, req.session_id_len);
  w += req.session_id_len + 1;
  if (req.db_len) memcpy(w, req.db, req.db_len);
  w += req.db_len + 1;
  if (req.sql_len) memcpy(w, req.sql, req.sql_len);
  return 0;
}

namespace {

// Frames the request in the slot's req_buf, exchanges it with the server
// and decodes the answer into `sql`. Returns as kova_cli_sql_t::query does
// from the exchange on.
int32_t exchange_query(kova_cli_t* cli, conn_slot_t* slot, kova_cli_sql_t* sql) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  std::string& req = slot->req_buf;
  const size_t req_bytes = req.size();
  if (!melo_compress_str(reinterpret_cast<uint8_t*>(&req[0]), req_bytes, false, &slot->send_buf)) {
    LOG_ERR_AT(kFunc, "melo_compress failed");
    sql->set_error_text("the request could not be framed");
    return KOVA_EFAULT;
  }
  conn_slot_t* rsp_slot = nullptr;
  slot->connect_rc = 0;
  const uint32_t start = tick_count_ms();
  const int32_t rc =
      conn_call_rsp(cli, kCmdQuery, slot->send_buf.data(), slot->send_buf.size(), &rsp_slot);
  if (rc != 0) {
    LOG_ERR_AT(kFunc, "[cmd=%d][req_bytes=%d]conn_call_rsp failed", kCmdQuery,
               static_cast<int>(req_bytes));
    sql->set_error_text(exchange_error_text(rc, slot->connect_rc, tick_count_ms() - start));
    conn_release_scratch(slot);
    return rc == KOVA_ETIMEDOUT ? KOVA_ETIMEDOUT : KOVA_ENETRESET;
  }
  // A received packet holds at least its header.
  const std::string& rsp = rsp_slot->rsp_buf;
  const size_t head = std::min(rsp.size(), kPacketHeaderSize);
  bool close_conn = false;
  const int32_t decoded = sql->decode_response(reinterpret_cast<const uint8_t*>(rsp.data()) + head,
                                               rsp.size() - head, req_bytes, &close_conn);
  if (close_conn) rsp_slot->conn.close();
  conn_release_scratch(rsp_slot);
  if (rsp_slot != slot) conn_release_scratch(slot);
  return decoded;
}

}  // namespace

int32_t kova_cli_sql_t::query(kova_cli_t* cli, const char* sql, int32_t sql_len,
                              const char* charset, const char* database) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  m_error_text.clear();
  if (!sql || !sql[0] || sql_len <= 0 || !cli) {
    LOG_ERR_AT(kFunc, "invalid parameters");
    return fail(KOVA_EINVAL, "no statement given");
  }
  // The database name: the caller's, else the current one. The name may be
  // db_current() itself; it is copied into the request before anything
  // changes it.
  sql_request_t req{};
  req.db = m_db_current.c_str();
  req.db_len = m_db_current.size();
  req.sql = sql;
  req.sql_len = static_cast<size_t>(sql_len);
  if (database && database[0]) {
    req.db_len = strnlen(database, kSqlMaxDbNameBytes + 1);
    if (req.db_len > kSqlMaxDbNameBytes) {
      LOG_ERR_AT(kFunc, "database toooooo long");
      return fail(KOVA_EINVAL, "database name longer than %zu bytes", kSqlMaxDbNameBytes);
    }
    req.db = database;
  }
  // The character set: the caller's (charset_from_name takes small pointer
  // values as numbers), else the one the text looks like, else the current
  // one, so that a request never carries 0.
  req.charset = charset ? charset_from_name(charset) : 0;
  if (req.charset == 0) req.charset = charset_detect(sql, sql_len);
  if (req.charset == 0) req.charset = kova_global_t::get().charset();

  m_cli = cli;
  kova_global_t& global = kova_global_t::get();
  if (!global.conn_check(cli)) {
    LOG_ERR_AT(kFunc, "conn_check failed");
    return fail(KOVA_EACCES, "not logged in: connect first");
  }
  std::string sid;
  try {
    sid = global.session_id();
  } catch (const std::exception&) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }
  if (sid.empty() || sid.size() > kSqlMaxSessionIdBytes) {
    LOG_ERR_AT(kFunc, "invalid session_id");
    return fail(KOVA_EFAULT, "no session id: connect first");
  }
  req.session_id = sid.data();
  req.session_id_len = sid.size();
  if (static_cast<uint32_t>(sql_len) + 1 >= kSqlMaxSqlBytes) {
    LOG_ERR_AT(kFunc, "[sql_len=%d][max_len=%d]sql toooooo long!", sql_len,
               static_cast<int>(kSqlMaxSqlBytes));
    return fail(KOVA_EINVAL, "statement of %d bytes; it must stay below %u", sql_len,
                kSqlMaxSqlBytes - 1);
  }

  conn_slot_t* slot = conn_take_slot(cli);
  if (!slot) {
    LOG_ERR_AT(kFunc, "conn_get_buf failed");
    return fail(KOVA_EFAULT, "no connection slot for this thread");
  }
  const int32_t rc = sql_request_build(req, &slot->req_buf);
  if (rc == KOVA_ENOMEM) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }
  if (rc != 0) {
    // A statement near the cap with long names passes the largest packet.
    LOG_ERR_AT(kFunc, "[r=%d][sql_len=%d]request too large", rc, sql_len);
    return fail(KOVA_EFAULT, "request of %d statement bytes too large for one packet", sql_len);
  }
  return exchange_query(cli, slot, this);
}

int32_t kova_cli_sql_t::decode_response(const uint8_t* body, size_t body_len, size_t req_bytes,
                                        bool* close_conn) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  bool close_dummy = false;
  if (!close_conn) close_conn = &close_dummy;
  *close_conn = false;
  int32_t rc = 0;
  m_error_text.clear();
  if (!body || body_len + kPacketHeaderSize <= kSqlRspTooSmallBytes || body_len > kMaxPacketBytes) {
    LOG_ERR_AT(kFunc, "invalid size");
    rc = fail(KOVA_EPROTO, "response malformed: %zu bytes, too %s for an answer",
              body ? body_len + kPacketHeaderSize : 0,
              body && body_len > kMaxPacketBytes ? "many" : "few");
  } else if (body[kSqlRspStatus] != 0) {
    // The server's own refusal: no result came with it, and the connection
    // stays in step unless the server closes it after this status.
    LOG_ERR_AT(kFunc, "[r=%d][rsp_bytes=%d][req_bytes=%d]query failed", body[kSqlRspStatus],
               static_cast<int>(body_len + kPacketHeaderSize), static_cast<int>(req_bytes));
    take_server_text(body, body_len);
    *close_conn = status_ends_connection(body[kSqlRspStatus]);
    return body[kSqlRspStatus];
  } else {
    rc = decode_result(body, body_len);
  }
  if (rc != 0) {
    if (m_error_text.empty()) fail(rc, "the answer cannot be read (error %d)", rc);
    // An answer arrived but gives no result: the previous one must not pass
    // for it, so store_result gives null until the next success.
    m_result.clear(1, 1);
    m_column_count = 0;
    // A length, count or stream that does not add up: the peer is out of step.
    *close_conn = rc == KOVA_EPROTO;
  }
  return rc;
}

int32_t kova_cli_sql_t::decode_result(const uint8_t* body, size_t body_len) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  layout_t layout;
  int32_t rc = check_layout(body, body_len, &layout);
  if (rc != 0) return rc;
  try {
    m_db_current.assign(reinterpret_cast<const char*>(body + kSqlRspHeadBytes),
                        layout.db_bytes - 1);
  } catch (const std::exception&) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }

  // The old rows point into the streams that are about to be overwritten.
  m_result.clear(1, 1);
  m_column_count = 0;
  if (layout.column_count == 0) return 0;
  try {
    while (m_columns.size() < layout.column_count) m_columns.emplace_back();
  } catch (const std::exception&) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }
  m_column_count = layout.column_count;

  rc = uncompress_blocks(body, layout);
  if (rc == 0) rc = decode_columns(layout.column_count);
  if (rc == 0) rc = fill_rows(layout.column_count, layout.row_count);
  return rc;
}

int32_t kova_cli_sql_t::check_layout(const uint8_t* body, size_t body_len, layout_t* out) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  const uint32_t db_bytes = body[kSqlRspDbBytes];
  if (db_bytes == 0 || kSqlRspHeadBytes + db_bytes > body_len ||
      body[kSqlRspHeadBytes + db_bytes - 1] != '\0') {
    LOG_ERR_AT(kFunc, "[database_bytes=%d]invalid database_bytes", static_cast<int>(db_bytes));
    return fail(KOVA_EPROTO, "response malformed: database name of %u bytes %s", db_bytes,
                db_bytes == 0 ? "without its end" : "runs past the response or has no end");
  }
  out->db_bytes = db_bytes;
  out->column_count = coding_load_u16(body + kSqlRspColumnCount);
  out->block_bytes = coding_load_u32(body + kSqlRspBlockBytes);
  out->row_count = coding_load_u32(body + kSqlRspRowCount);
  out->area_start = kSqlRspHeadBytes + db_bytes;
  if (out->block_bytes > body_len - out->area_start) {
    LOG_ERR_AT(kFunc, "[block_bytes=%u][rsp_bytes=%zu]block area past the end", out->block_bytes,
               body_len + kPacketHeaderSize);
    return fail(KOVA_EPROTO, "response malformed: block area of %u bytes, %zu bytes left",
                out->block_bytes, body_len - out->area_start);
  }
  // The size list runs from the end of the block area to the end of the
  // packet, one entry per column and nothing more.
  const size_t list_start = out->area_start + out->block_bytes;
  const size_t list_bytes = body_len - list_start;
  if (out->column_count == 0) {
    // No columns (a statement's changed rows): nothing after the name.
    if (out->block_bytes != 0 || list_bytes != 0) {
      LOG_ERR_AT(kFunc, "[block_bytes=%u][size_list_bytes=%zu]bytes after a response of no columns",
                 out->block_bytes, list_bytes);
      return fail(KOVA_EPROTO, "response malformed: %zu bytes after an answer of no columns",
                  out->block_bytes + list_bytes);
    }
    return 0;
  }

  // Every size takes at least one byte of the list and every block at least
  // one byte of the area: the count is checked before it sizes anything.
  if (out->column_count > list_bytes || out->column_count > out->block_bytes) {
    LOG_ERR_AT(kFunc, "[column_count=%u][block_bytes=%u][size_list_bytes=%zu]too many columns",
               out->column_count, out->block_bytes, list_bytes);
    return fail(KOVA_EPROTO, "response malformed: %u columns in %u bytes of blocks",
                out->column_count, out->block_bytes);
  }
  try {
    m_block_sizes.resize(out->column_count);
  } catch (const std::exception&) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }
  wilo_reader_t reader;
  int32_t rc = wilo_reader_open_raw(&reader, body + list_start, static_cast<uint32_t>(list_bytes));
  if (rc != 0) {
    LOG_ERR_AT(kFunc, "[r=%d]reader_open failed", rc);
    return fail(rc, "response malformed: size list unreadable (error %d)", rc);
  }
  uint64_t offset = 0;
  for (uint32_t i = 0; i < out->column_count; ++i) {
    int32_t len = 0;
    rc = wilo_reader_read_int32v(&reader, &len);
    if (rc != 0 || len < 1) {
      LOG_ERR_AT(kFunc, "[r=%d][len=%d]reader_read_int32v failed", rc, len);
      return fail(KOVA_EPROTO, "response malformed: block size of column %u %s", i + 1,
                  rc != 0 ? "unreadable" : "below 1 byte");
    }
    if (offset + static_cast<uint32_t>(len) > out->block_bytes) {
      LOG_ERR_AT(kFunc,
                 "[column=%u][offset=%" PRIu64 "][len=%d][block_bytes=%u]block past the area", i,
                 offset, len, out->block_bytes);
      return fail(KOVA_EPROTO, "response malformed: block of column %u runs past the block area",
                  i + 1);
    }
    m_block_sizes[i] = static_cast<uint32_t>(len);
    offset += static_cast<uint32_t>(len);
  }
  // A list that goes on past the last column belongs to a response whose
  // column count was changed, or to no response at all.
  if (reader.pos != reader.length) {
    LOG_ERR_AT(kFunc, "[column_count=%u][size_list_bytes=%zu][read=%u]bytes after the size list",
               out->column_count, list_bytes, reader.pos);
    return fail(KOVA_EPROTO, "response malformed: bytes after the block sizes of %u columns",
                out->column_count);
  }
  if (offset != out->block_bytes) {
    LOG_ERR_AT(kFunc, "[blocks_bytes=%" PRIu64 "][block_bytes=%u]blocks short of the area", offset,
               out->block_bytes);
    return fail(KOVA_EPROTO, "response malformed: blocks of %" PRIu64 " bytes in an area of %u",
                offset, out->block_bytes);
  }
  return 0;
}

int32_t kova_cli_sql_t::uncompress_blocks(const uint8_t* body, const layout_t& layout) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  const uint8_t* block = body + layout.area_start;
  for (uint32_t i = 0; i < layout.column_count; ++i) {
    const uint32_t size = m_block_sizes[i];
    column_t& col = m_columns[i];
    col.stream.set_size(0);
    col.values = nullptr;
    col.values_size = 0;
    // A stream of no bytes, or of more than any stream can hold, is refused
    // before anything is allocated for it.
    coding_snappy_t info;
    const coding_snappy_result_t r = coding_snappy_uncompress(
        block, size, kComprMaxStreamLen,
        [&col](size_t n) { return col.stream.reserve(n) ? col.stream.data() : nullptr; }, &info);
    const int ulen = static_cast<int>(info.claim);
    if (info.claim == 0) {
      // An unreadable claim (with Snappy's status), or a claim of no bytes.
      const int st = r == kCodingSnappyBadClaim ? info.status : 0;
      LOG_ERR_AT(kFunc, "[status=%d][ulen=%d]get uncpmpr len failed", st, ulen);
      return fail(KOVA_EPROTO, "response malformed: block of column %u is not Snappy data", i + 1);
    }
    if (r == kCodingSnappyOverCap || r == kCodingSnappyOverRatio) {
      LOG_ERR_AT(kFunc, "[ulen=%zu][block_bytes=%u][max=%u]uncompressed length above the cap",
                 info.claim, size, kComprMaxStreamLen);
      return fail(KOVA_EPROTO, "response malformed: column %u claims %zu bytes uncompressed", i + 1,
                  info.claim);
    }
    if (r == kCodingSnappyNoMemory) {
      LOG_ERR_AT(kFunc, "bad_alloc");
      return fail(KOVA_ENOMEM, "out of memory");
    }
    if (r != kCodingSnappyOk) {
      LOG_ERR_AT(kFunc, "[status=%d][ulen=%d]uncpmpr failed", info.status, ulen);
      return fail(KOVA_EPROTO, "response malformed: block of column %u does not uncompress", i + 1);
    }
    const size_t produced = info.produced;
    col.stream.set_size(produced);
    if (produced <= kSqlStreamTooSmallBytes) {
      LOG_ERR_AT(kFunc, "[status=%d][ulen=%d]size too small", info.status,
                 static_cast<int>(produced));
      return fail(KOVA_EPROTO, "response malformed: stream of column %u holds only %zu bytes",
                  i + 1, produced);
    }
    block += size;
  }
  return 0;
}

int32_t kova_cli_sql_t::decode_columns(uint32_t column_count) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  for (uint32_t i = 0; i < column_count; ++i) {
    column_t& col = m_columns[i];
    col.field_index = -1;
    if (col.stream.size() == 0) {
      LOG_ERR_AT(kFunc, "empty column data");
      return fail(KOVA_EPROTO, "response malformed: stream of column %u is empty", i + 1);
    }
    const uint8_t* s = col.stream.data();
    const uint32_t size = static_cast<uint32_t>(col.stream.size());
    const int32_t type =
        static_cast<int32_t>(coding_load_u32(s + kComprOffLenType) >> kComprTypeShift);
    const datatype_info_t* info =
        type >= KOVA_DT_BOOL && type <= KOVA_DT_POINTER ? datatype_info(type) : nullptr;
    if (!info || !info->ops || !info->ops->uncompress) {
      LOG_ERR_AT(kFunc, "[datatype=%d]datatype_info failed", type);
      return fail(KOVA_EPROTO, "response malformed: column %u has unknown type %d", i + 1, type);
    }
    const char* name = nullptr;
    const void* values = nullptr;
    uint32_t values_size = 0;
    int32_t rc = info->ops->uncompress(s, size, &values, &values_size, &name, &m_holder, 0);
    if (rc != 0) {
      LOG_ERR_AT(kFunc, "[r=%d][datatype=%d]uncompress failed", rc, type);
      return fail(rc, "%sstream of column %u does not decode (error %d)",
                  rc == KOVA_EPROTO ? "response malformed: " : "", i + 1, rc);
    }
    // Values in the holder move to the column, as the holder takes the next
    // column; float and double values stay where they are, in the stream.
    const uintptr_t at = reinterpret_cast<uintptr_t>(values);
    const uintptr_t stream_at = reinterpret_cast<uintptr_t>(s);
    const bool in_stream =
        at >= stream_at && values_size <= size && at - stream_at <= size - values_size;
    if (values_size > 0 && !in_stream) {
      if (values != m_holder.values.data()) {
        LOG_ERR_AT(kFunc, "[datatype=%d]values outside the holder", type);
        return fail(KOVA_EFAULT, "values of column %u decoded outside their holder", i + 1);
      }
      rc = take_values(&col, values_size);
      if (rc != 0) return rc;
      values = col.decoded.data();
    }
    col.type = type;
    col.values = values;
    col.values_size = values_size;
    int32_t index = -1;
    switch (type) {
      case KOVA_DT_BOOL:
      case KOVA_DT_INT:
      case KOVA_DT_INT64:
      case KOVA_DT_FLOAT:
      case KOVA_DT_DOUBLE:
      case KOVA_DT_DATETIME:
        rc = m_result.field_add(name, type, 0, 1, &index);
        break;
      case KOVA_DT_STRING:
        // By reference: the rows point at the texts in this column's stream.
        rc = m_result.field_add_ref(name, KOVA_DT_STRING, s[kComprOffWidth], 1, &index);
        break;
      default:
        LOG_ERR_AT(kFunc, "[data_type=%d]unsupported data_type", type);
        return fail(KOVA_EINVAL, "column %u has type %d, which a result cannot hold", i + 1, type);
    }
    if (rc != 0 || !m_result.field_get(index)) {
      LOG_ERR_AT(kFunc, "[r=%d][data_type=%d]add field failed", rc, type);
      return fail(KOVA_EINVAL, "column %u cannot be added to the result (error %d)", i + 1, rc);
    }
    col.field_index = index;
  }
  return 0;
}

int32_t kova_cli_sql_t::take_values(column_t* col, uint32_t values_size) {
  // Values that fill at least half of the holder's buffer take the buffer
  // itself (no copy; the holder goes on with the column's previous one);
  // others are copied out at their exact size, so that a response of many
  // small columns never costs a holder's capacity per column.
  if (m_holder.values.capacity() <= size_t{values_size} * 2) {
    col->decoded.swap(m_holder.values);
  } else {
    if (!col->decoded.reserve(values_size, values_size)) {
      LOG_ERR_AT("kova_cli_sql_t::query", "bad_alloc");
      return fail(KOVA_ENOMEM, "out of memory");
    }
    memcpy(col->decoded.data(), m_holder.values.data(), values_size);
  }
  col->decoded.set_size(values_size);
  return 0;
}

int32_t kova_cli_sql_t::fill_rows(uint32_t column_count, uint32_t row_count) {
  static const char kFunc[] = "kova_cli_sql_t::query";
  kova_table_local::kova_table_local_inner_t* inner = m_result.inner();
  if (!inner) {
    LOG_ERR_AT(kFunc, "no result table");
    return fail(KOVA_EFAULT, "no result table");
  }
  try {
    m_sources.resize(column_count);
  } catch (const std::exception&) {
    LOG_ERR_AT(kFunc, "bad_alloc");
    return fail(KOVA_ENOMEM, "out of memory");
  }
  // Every column holds exactly one value per row, checked before a row is
  // made: a stream with values past the row count is as out of step as one
  // short of it.
  for (uint32_t i = 0; i < column_count; ++i) {
    const column_t& col = m_columns[i];
    const uint32_t width = value_width(col.type);
    const uint32_t values = col.values_size / width;
    if (values < row_count) {
      LOG_ERR_AT(kFunc, "[column=%u][row_count=%u][values_bytes=%u]data too small", i, row_count,
                 col.values_size);
      return fail(KOVA_EPROTO,
                  "response malformed: column %u claims %u values, its stream holds %u", i + 1,
                  row_count, values);
    }
    if (values > row_count || col.values_size % width != 0) {
      LOG_ERR_AT(kFunc, "[column=%u][row_count=%u][values_bytes=%u]values past the row count", i,
                 row_count, col.values_size);
      if (values > row_count) {
        return fail(KOVA_EPROTO,
                    "response malformed: column %u claims %u values, its stream holds %u", i + 1,
                    row_count, values);
      }
      return fail(KOVA_EPROTO, "response malformed: stream of column %u ends inside a value",
                  i + 1);
    }
    // Strings fill their by-reference fields with the texts' addresses.
    m_sources[i] = kova_table_local::column_source_t{col.values, values, col.field_index, col.type};
  }
  const int32_t rc = m_result.fill_columns(m_sources.data(), column_count, row_count);
  if (rc != 0) {
    LOG_ERR_AT(kFunc, "[r=%d][rows=%u]fill_columns failed", rc, row_count);
    return fail(rc, "%u rows cannot be held in the result (error %d)", row_count, rc);
  }

  // Display widths of the string columns: their longest text.
  for (uint32_t i = 0; i < column_count; ++i) {
    const column_t& col = m_columns[i];
    if (col.type != KOVA_DT_STRING) continue;
    const size_t longest = longest_text(static_cast<const char* const*>(col.values), row_count);
    inner->show_length_at_least(col.field_index, static_cast<uint32_t>(longest));
  }
  return 0;
}

// ---- table operations -------------------------------------------------------

int32_t kova_cli_sql_t::refuse_write(const char* op) {
  LOG_ERR_AT(op, "a query result is read-only");
  return KOVA_ENOSYS;
}

int32_t kova_cli_sql_t::open(const char* /*text*/) { return refuse_write("kova_cli_sql_t::open"); }

int32_t kova_cli_sql_t::query(const char* text, int32_t len) {
  return query(m_cli, text, len, nullptr, nullptr);
}

int32_t kova_cli_sql_t::field_add(const char*, int32_t, int32_t, int32_t, int32_t* out_index) {
  if (out_index) *out_index = -1;
  return refuse_write("kova_cli_sql_t::field_add");
}
int32_t kova_cli_sql_t::field_add_ref(const char*, int32_t, int32_t, int32_t, int32_t* out_index) {
  if (out_index) *out_index = -1;
  return refuse_write("kova_cli_sql_t::field_add_ref");
}
int32_t kova_cli_sql_t::row_add() { return refuse_write("kova_cli_sql_t::row_add"); }
int32_t kova_cli_sql_t::set_null(int32_t) { return refuse_write("kova_cli_sql_t::set_null"); }
int32_t kova_cli_sql_t::set_bool(int32_t, bool) { return refuse_write("kova_cli_sql_t::set_bool"); }
int32_t kova_cli_sql_t::set_int(int32_t, int32_t) {
  return refuse_write("kova_cli_sql_t::set_int");
}
int32_t kova_cli_sql_t::set_int64(int32_t, int64_t) {
  return refuse_write("kova_cli_sql_t::set_int64");
}
int32_t kova_cli_sql_t::set_datetime_ms(int32_t, int64_t) {
  return refuse_write("kova_cli_sql_t::set_datetime_ms");
}
int32_t kova_cli_sql_t::set_float(int32_t, float) {
  return refuse_write("kova_cli_sql_t::set_float");
}
int32_t kova_cli_sql_t::set_double(int32_t, double) {
  return refuse_write("kova_cli_sql_t::set_double");
}
int32_t kova_cli_sql_t::set_string(int32_t, const char*, int32_t) {
  return refuse_write("kova_cli_sql_t::set_string");
}
int32_t kova_cli_sql_t::set_pointer(int32_t, const void*) {
  return refuse_write("kova_cli_sql_t::set_pointer");
}
int32_t kova_cli_sql_t::row_add_commit() { return refuse_write("kova_cli_sql_t::row_add_commit"); }
