// Gathering a statement's rows into typed columns and writing the command-6
// response (see kova_server_sql_result.h).
#include "kova_server_sql_result.h"

#include <snappy-c.h>
#include <sqlite3.h>
#include <strings.h>

#include <cmath>
#include <cstring>

#include "gux/gux_datetime.h"
#include "gux/gux_log.h"
#include "gux/guxpc_writer.h"
#include "kova/kova_table.h"
#include "kova_compress.h"
#include "kova_server_format.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_server_sql_result"

namespace {

// Longest text value and longest field name, in bytes.
constexpr uint32_t kMaxTextBytes = 254;
constexpr size_t kMaxNameBytes = 254;
// A string cell holds the text's offset in the upper 56 bits and its length
// (at most 254) in the low 8.
constexpr int kTextOffsetShift = 8;

struct name_map_t {
  const char* name;
  int32_t type;
};

// Declared types that SQLite tables commonly use and that the catalogue
// names otherwise (or not at all).
constexpr name_map_t kSqliteTypeNames[] = {
    {"integer", KOVA_DT_INT64},
    {"text", KOVA_DT_STRING},
    {"real", KOVA_DT_DOUBLE},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

uint64_t bits_of(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

double double_of(uint64_t u) {
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

bool text_is_true(const char* text, int len) {
  static const char* const kTrue[] = {"true", "t", "yes", "y", "on"};
  for (const char* word : kTrue) {
    if (static_cast<size_t>(len) == strlen(word) &&
        strncasecmp(text, word, static_cast<size_t>(len)) == 0) {
      return true;
    }
  }
  return false;
}

// The length of the longest prefix of `name` of at most `max` bytes that
// does not end inside a UTF-8 sequence.
size_t utf8_cut(const std::string& name, size_t max) {
  if (name.size() <= max) return name.size();
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

sql_decl_type_t sql_declared_type(const char* decl) {
  sql_decl_type_t out;
  if (!decl) return out;
  const char* end = decl + strlen(decl);
  const char* open = strchr(decl, '(');
  const char* name_end = open ? open : end;
  while (*decl && is_space(*decl)) ++decl;
  while (name_end > decl && is_space(name_end[-1])) --name_end;
  if (name_end <= decl) return out;
  const std::string name(decl, name_end);
  for (const name_map_t& m : kSqliteTypeNames) {
    if (strcasecmp(name.c_str(), m.name) == 0) out.type = m.type;
  }
  if (!out.type) {
    const datatype_info_t* info = datatype_by_name(name.c_str());
    if (info) out.type = info->datatype;
  }
  if (open) {
    const char* p = open + 1;
    while (is_space(*p)) ++p;
    int64_t size = 0;
    for (; *p >= '0' && *p <= '9' && size <= INT32_MAX; ++p) size = size * 10 + (*p - '0');
    if (size <= INT32_MAX) out.size = static_cast<int32_t>(size);
  }
  return out;
}

uint8_t sql_result_t::begin(sqlite3_stmt* stmt, size_t max_bytes, const char* peer) {
  const int count = sqlite3_column_count(stmt);
  if (count > UINT16_MAX) {
    LOG_ERR("[peer=%s][columns=%d][max=%d]too many columns", peer, count, UINT16_MAX);
    return kServerStatusTooBig;
  }
  m_rows = 0;
  m_gathered = 0;
  m_max_bytes = max_bytes < kServerMaxResponseBytes ? max_bytes : kServerMaxResponseBytes;
  m_texts.assign(1, '\0');
  m_columns.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    column_t& col = m_columns[static_cast<size_t>(i)];
    const char* name = sqlite3_column_name(stmt, i);
    col.name = name ? name : "";
    col.cells.clear();
    col.longest = 0;
    col.wide = false;
    const char* decl = sqlite3_column_decltype(stmt, i);
    const sql_decl_type_t dt = sql_declared_type(decl);
    col.type = dt.type;
    col.declared_size = dt.type == KOVA_DT_STRING ? dt.size : 0;
    if (dt.type == KOVA_DT_BINARY) {
      LOG_ERR("[peer=%s][column=%s][decltype=%s]binary columns are not carried", peer,
              col.name.c_str(), decl);
      return kServerStatusBlob;
    }
  }
  unique_names();
  return 0;
}

void sql_result_t::unique_names() {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    std::string& name = m_columns[i].name;
    if (name.empty()) name = "column" + std::to_string(i + 1);
    name.resize(utf8_cut(name, kMaxNameBytes));
    const std::string base = name;
    for (uint32_t n = 2;; ++n) {
      bool taken = false;
      for (size_t j = 0; j < i && !taken; ++j) taken = m_columns[j].name == name;
      if (!taken) break;
      const std::string suffix = "_" + std::to_string(n);
      name = base.substr(0, utf8_cut(base, kMaxNameBytes - suffix.size())) + suffix;
    }
  }
}

uint8_t sql_result_t::add_row(sqlite3_stmt* stmt, const char* peer) {
  if (m_rows == UINT32_MAX) {
    LOG_ERR("[peer=%s][rows=%u]too many rows", peer, m_rows);
    return kServerStatusTooBig;
  }
  for (size_t i = 0; i < m_columns.size(); ++i) {
    const uint8_t st = add_value(&m_columns[i], stmt, static_cast<int>(i), peer);
    if (st) return st;
  }
  ++m_rows;
  m_gathered += m_columns.size() * sizeof(uint64_t);
  if (m_gathered > m_max_bytes) {
    LOG_ERR("[peer=%s][rows=%u][bytes=%zu][max=%zu]result too large", peer, m_rows, m_gathered,
            m_max_bytes);
    return kServerStatusTooBig;
  }
  return 0;
}

uint8_t sql_result_t::add_value(column_t* col, sqlite3_stmt* stmt, int index, const char* peer) {
  const int storage = sqlite3_column_type(stmt, index);
  if (storage == SQLITE_NULL) {
    col->cells.push_back(0);  // the zero value of every type
    return 0;
  }
  if (storage == SQLITE_BLOB) {
    LOG_ERR("[peer=%s][column=%s][row=%u]blob values are not carried", peer, col->name.c_str(),
            m_rows);
    return kServerStatusBlob;
  }
  if (!col->type) {
    col->type = storage == SQLITE_INTEGER ? KOVA_DT_INT64
                : storage == SQLITE_FLOAT ? KOVA_DT_DOUBLE
                                          : KOVA_DT_STRING;
  }
  uint64_t cell = 0;
  switch (col->type) {
    case KOVA_DT_BOOL:
      if (storage == SQLITE_TEXT) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        const int len = sqlite3_column_bytes(stmt, index);
        cell = text_is_true(text, len) || sqlite3_column_double(stmt, index) != 0.0;
      } else {
        cell = sqlite3_column_double(stmt, index) != 0.0;
      }
      break;
    case KOVA_DT_INT: {
      const int64_t v = sqlite3_column_int64(stmt, index);
      if (v < INT32_MIN || v > INT32_MAX) col->wide = true;
      cell = static_cast<uint64_t>(v);
      break;
    }
    case KOVA_DT_INT64:
      cell = static_cast<uint64_t>(sqlite3_column_int64(stmt, index));
      break;
    case KOVA_DT_FLOAT:
    case KOVA_DT_DOUBLE:
      cell = bits_of(sqlite3_column_double(stmt, index));
      break;
    case KOVA_DT_DATETIME:
      if (storage == SQLITE_INTEGER) {
        cell = static_cast<uint64_t>(sqlite3_column_int64(stmt, index));
      } else if (storage == SQLITE_FLOAT) {
        const double d = sqlite3_column_double(stmt, index);
        // 2^63 as a double: the first value that no longer fits.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
          LOG_ERR("[peer=%s][column=%s][row=%u][value=%g]timestamp outside 64 bits", peer,
                  col->name.c_str(), m_rows, d);
          return kServerStatusBadValue;
        }
        cell = static_cast<uint64_t>(static_cast<int64_t>(d));
      } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        const int len = sqlite3_column_bytes(stmt, index);
        const int64_t ms = text ? datetime_from_str(text, len) : 0;
        if (ms == 0) {
          LOG_ERR("[peer=%s][column=%s][row=%u][text=%.64s]invalid timestamp text", peer,
                  col->name.c_str(), m_rows, text ? text : "");
          return kServerStatusBadValue;
        }
        cell = static_cast<uint64_t>(ms);
      }
      break;
    default: {  // string
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      const int len = sqlite3_column_bytes(stmt, index);
      if (!text || len <= 0) break;  // the empty text at offset 0
      const uint32_t n = static_cast<uint32_t>(len);
      if (n > kMaxTextBytes) {
        LOG_ERR("[peer=%s][column=%s][row=%u][len=%u][max=%u]text too long", peer,
                col->name.c_str(), m_rows, n, kMaxTextBytes);
        return kServerStatusTooBig;
      }
      const uint64_t offset = m_texts.size();
      m_texts.append(text, n);
      m_texts.push_back('\0');
      m_gathered += n + 1;
      if (n > col->longest) col->longest = n;
      cell = offset << kTextOffsetShift | n;
      break;
    }
  }
  col->cells.push_back(cell);
  return 0;
}

uint8_t sql_result_t::encode_column(const column_t& col, kova_data_compr_buf_t* ctx,
                                    const uint8_t** stream, uint32_t* stream_len,
                                    const char* peer) {
  int32_t type = col.type ? col.type : KOVA_DT_STRING;
  if (type == KOVA_DT_INT && col.wide) type = KOVA_DT_INT64;
  const datatype_info_t* info = datatype_info(type);
  const datatype_ops_t* ops = info ? info->ops : nullptr;
  if (!ops || !ops->compress_begin || !ops->compress_add || !ops->compress_end) {
    LOG_ERR("[peer=%s][column=%s][datatype=%d]no column codec", peer, col.name.c_str(), type);
    return KOVA_EIO;
  }
  int32_t max_length = 0;
  if (type == KOVA_DT_STRING) {
    max_length = col.declared_size > static_cast<int32_t>(kMaxTextBytes)
                     ? static_cast<int32_t>(kMaxTextBytes)
                     : col.declared_size;
    if (col.longest > static_cast<uint32_t>(max_length)) {
      max_length = static_cast<int32_t>(col.longest);
    }
    if (max_length < 1) max_length = 1;
  }
  int32_t rc = ops->compress_begin(col.name.c_str(), max_length, ctx);
  for (size_t i = 0; rc == 0 && i < col.cells.size(); ++i) {
    const uint64_t cell = col.cells[i];
    switch (type) {
      case KOVA_DT_BOOL: {
        const uint8_t v = cell != 0;
        rc = ops->compress_add(&v, 1, nullptr, ctx);
        break;
      }
      case KOVA_DT_INT: {
        const int32_t v = static_cast<int32_t>(static_cast<int64_t>(cell));
        rc = ops->compress_add(&v, 4, nullptr, ctx);
        break;
      }
      case KOVA_DT_FLOAT: {
        const float v = static_cast<float>(double_of(cell));
        rc = ops->compress_add(&v, 4, nullptr, ctx);
        break;
      }
      case KOVA_DT_STRING: {
        const char* text = m_texts.data() + (cell >> kTextOffsetShift);
        rc = ops->compress_add(text, static_cast<uint32_t>(cell & 0xFF), nullptr, ctx);
        break;
      }
      default: {  // int64, double and datetime: the cell's 8 bytes as they are
        rc = ops->compress_add(&cell, 8, nullptr, ctx);
        break;
      }
    }
  }
  if (rc == 0) rc = ops->compress_end(stream, stream_len, 0, ctx);
  if (rc != 0) {
    LOG_ERR("[peer=%s][column=%s][datatype=%d][rows=%zu][r=%d]column stream failed", peer,
            col.name.c_str(), type, col.cells.size(), rc);
    if (rc == KOVA_ENODATA) return kServerStatusTooBig;  // past the 28-bit stream length
    return rc == KOVA_ENOMEM ? kServerStatusNoMemory : KOVA_EIO;
  }
  return 0;
}

uint8_t sql_result_t::write_response(const std::string& db, kova_data_compr_buf_t* ctx,
                                     const char* peer, std::string* rsp) {
  const size_t db_len = db.size() < kSqlMaxDbNameBytes ? db.size() : kSqlMaxDbNameBytes;
  const size_t head = kSqlRspHeadBytes + db_len + 1;
  if (packet_init(rsp, kCmdQueryRsp, head) != 0) {
    LOG_ERR("[peer=%s]bad_alloc", peer);
    return kServerStatusNoMemory;
  }
  const size_t blocks_at = rsp->size();
  uint8_t* body = reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize]);
  body[kSqlRspDbBytes] = static_cast<uint8_t>(db_len + 1);
  memcpy(body + kSqlRspHeadBytes, db.data(), db_len);

  const size_t list_cap = m_columns.size() * kCodingMaxVarint32Bytes;
  std::string sizes(list_cap, '\0');
  uint32_t list_len = 0;
  wilo_writer_t writer{};
  if (wilo_writer_open_raw(&writer, reinterpret_cast<uint8_t*>(&sizes[0]),
                           static_cast<uint32_t>(list_cap), &list_len) != 0) {
    LOG_ERR("[peer=%s][cap=%zu]size list writer failed", peer, list_cap);
    return KOVA_EIO;
  }
  for (const column_t& col : m_columns) {
    const uint8_t* stream = nullptr;
    uint32_t stream_len = 0;
    const uint8_t st = encode_column(col, ctx, &stream, &stream_len, peer);
    if (st) return st;
    const size_t bound = snappy_max_compressed_length(stream_len);
    const size_t at = rsp->size();
    if (at + bound + list_cap > m_max_bytes) {
      LOG_ERR("[peer=%s][column=%s][rsp_bytes=%zu][stream=%u][max=%zu]response too large", peer,
              col.name.c_str(), at, stream_len, m_max_bytes);
      return kServerStatusTooBig;
    }
    rsp->resize(at + bound);
    size_t block_len = bound;
    const snappy_status zs =
        snappy_compress(reinterpret_cast<const char*>(stream), stream_len, &(*rsp)[at], &block_len);
    if (zs != SNAPPY_OK || block_len == 0) {
      LOG_ERR("[peer=%s][column=%s][status=%d][len=%u]snappy_compress failed", peer,
              col.name.c_str(), static_cast<int>(zs), stream_len);
      return KOVA_EIO;
    }
    rsp->resize(at + block_len);
    if (wilo_writer_write_int32v(&writer, static_cast<int32_t>(block_len)) != 0) {
      LOG_ERR("[peer=%s][len=%zu]size list write failed", peer, block_len);
      return KOVA_EIO;
    }
  }
  const size_t block_bytes = rsp->size() - blocks_at;
  rsp->append(sizes.data(), list_len);

  uint8_t* p = reinterpret_cast<uint8_t*>(&(*rsp)[0]);
  coding_store_u32(p + kPacketBodyLenOffset,
                   static_cast<uint32_t>(rsp->size() - kPacketHeaderSize));
  body = p + kPacketHeaderSize;
  body[kSqlRspStatus] = kServerStatusOk;
  coding_store_u16(body + kSqlRspColumnCount, static_cast<uint16_t>(m_columns.size()));
  coding_store_u32(body + kSqlRspBlockBytes, static_cast<uint32_t>(block_bytes));
  coding_store_u32(body + kSqlRspRowCount, m_rows);
  return 0;
}

void sql_result_t::release_large(size_t keep_bytes) {
  if (m_texts.capacity() > keep_bytes) std::string().swap(m_texts);
  for (column_t& col : m_columns) {
    if (col.cells.capacity() * sizeof(uint64_t) > keep_bytes)
      std::vector<uint64_t>().swap(col.cells);
  }
}

bool server_sql_changes_response(const std::string& db, uint64_t changes, std::string* rsp) {
  if (!server_sql_status_response(kServerStatusOk, db, rsp)) return false;
  const uint32_t rows = changes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(changes);
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize + kSqlRspRowCount]), rows);
  return true;
}
