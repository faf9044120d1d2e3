/*
 * Implements a kova table over a libpq connection. open connects and runs the session setup. Each
 * statement path (query, query_with_params, or parse then set_param_value and execute) hands
 * libpq's result to take_result, and the getters read the current row's text out of that result.
 * The shared client record (m_api) is held only while there is a connection or a result;
 * release_api_if_idle gives it back once both are gone. Column types are cached per result in
 * m_types, field records are built lazily in m_fields, and read values live in m_values until the
 * next result.
 */
#include "rdbms/rdbms_table_pg.h"

#include <cstring>
#include <new>

#include "gux/gux_md5.h"
#include "gux_stdinc.h"
#include "rdbms/rdbms_pg_value.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "rdbms_table_pg"
#include "gux/gux_log.h"

namespace {

// How much of a failing statement a log line shows, and of a message.
constexpr size_t kSqlPrefixBytes = 64;
constexpr size_t kMessageBytes = 512;
// Parameters are numbered $1 to $65535 on the wire; 65535 and above is out.
constexpr int32_t kParamIdLimit = 65535;

// A printable one-line copy of at most `max` bytes of `text` (CR, LF and tab
// escaped, a cut marked with "..."), for log lines.
std::string one_line(const char* text, size_t len, size_t max) {
  std::string out;
  if (text == nullptr) return out;
  const size_t n = len < max ? len : max;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += text[i];
    }
  }
  // len is the full length, so a longer text gets the cut mark even though only max bytes were
  // copied.
  if (len > max) out += "...";
  return out;
}

std::string one_line(const char* text, size_t max) {
  if (text == nullptr) return std::string();
  // Counting up to max + 1 tells a text that fits from a longer one; trailing CR and LF are
  // trimmed only when it fits, so "abc\n" becomes "abc".
  size_t len = strnlen(text, max + 1);
  while (len > 0 && len <= max && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  return one_line(text, len, max);
}

const char* status_name(int status) {
  static const char* const kNames[] = {"CONNECTION_OK",
                                       "CONNECTION_BAD",
                                       "CONNECTION_STARTED",
                                       "CONNECTION_MADE",
                                       "CONNECTION_AWAITING_RESPONSE",
                                       "CONNECTION_AUTH_OK",
                                       "CONNECTION_SETENV",
                                       "CONNECTION_SSL_STARTUP",
                                       "CONNECTION_NEEDED"};
  // Indexes 0 to 8 follow libpq's ConnStatusType order; any other number is named UNKNOWN.
  return status >= 0 && status <= 8 ? kNames[status] : "UNKNOWN";
}

// True when `piece` stands in `conninfo` as a key ("passwrd=" at the start
// of a word), which is no secret and helps to find a typing error.
bool is_key(const std::string& piece, const std::string& conninfo) {
  for (size_t at = conninfo.find(piece + "="); at != std::string::npos;
       at = conninfo.find(piece + "=", at + 1)) {
    // A match counts only at the start or after a blank, so "mypasswrd=" is not taken for the key
    // "passwrd".
    if (at == 0 || conninfo[at - 1] == ' ' || conninfo[at - 1] == '\t') return true;
  }
  return false;
}

// libpq's complaints about the connection text itself ("missing \"=\" after
// \"...\" in connection info string", "invalid connection option ...", URI
// errors) quote pieces of it, which may be part of a password: those pieces
// are shown as "...". Reasons for a failed connect (host, port) stay whole.
std::string hide_conninfo_pieces(const std::string& why, const std::string& conninfo) {
  // Messages about anything other than the connection text are returned untouched.
  if (why.find("connection info string") == std::string::npos &&
      why.find("connection option") == std::string::npos && why.find("URI") == std::string::npos) {
    return why;
  }
  std::string out;
  size_t i = 0;
  for (;;) {
    const size_t open = why.find('"', i);
    const size_t close = open == std::string::npos ? open : why.find('"', open + 1);
    // Stops when no complete pair of quotes is left; the rest is appended unchanged.
    if (close == std::string::npos) break;
    const std::string piece = why.substr(open + 1, close - open - 1);
    out.append(why, i, open + 1 - i);
    // A quoted piece becomes "..." when it is longer than one byte, occurs in the connection text
    // and is not one of its keys: a misspelt option name stays visible, a quoted value is hidden,
    // and one-byte pieces such as "=" stay.
    out += piece.size() > 1 && conninfo.find(piece) != std::string::npos && !is_key(piece, conninfo)
               ? "..."
               : piece;
    out += '"';
    i = close + 1;
  }
  out.append(why, i, std::string::npos);
  return out;
}

// Statements run after every connect, so that timestamps come as ISO text
// and timestamp with time zone values as UTC instants.
const char* const kSessionSetup[] = {"SET DateStyle TO ISO", "SET TimeZone TO 'UTC'"};

}  // namespace

// The result is cleared before the connection, so only close_connection, the second of the two
// calls, gives the client record back.
rdbms_table_pg_t::~rdbms_table_pg_t() {
  release_result();
  m_cursor = -1;
  m_row_count = 0;
  m_has_result_set = false;
  close_connection();
}

// Called after each release of the connection or the result; the record is given back only once
// neither is held.
void rdbms_table_pg_t::release_api_if_idle() {
  if (m_api != nullptr && m_conn == nullptr && m_result == nullptr) {
    pg_client_release(m_api);
    m_api = nullptr;
  }
}

void rdbms_table_pg_t::close_connection() {
  if (m_conn != nullptr) {
    // m_api is non-null whenever m_conn is, since a connection is made only through an acquired
    // record.
    m_api->finish(m_conn);
    m_conn = nullptr;
  }
  memset(m_conn_digest, 0, sizeof m_conn_digest);
  release_api_if_idle();
}

void rdbms_table_pg_t::release_result() {
  if (m_result != nullptr) {
    m_api->clear(m_result);
    m_result = nullptr;
  }
  m_status = 0;
  m_error.clear();
  m_fields.clear();
  m_values.clear();
  m_types.clear();
  m_field_count = 0;
  m_cursor = -1;
  m_row_count = 0;
  m_has_result_set = false;
  reset_text_buffers();
  release_api_if_idle();
}

void rdbms_table_pg_t::keep_error(const char* text) {
  try {
    m_error.assign(text ? text : "");
    while (!m_error.empty() && (m_error.back() == '\n' || m_error.back() == '\r'))
      m_error.pop_back();
  } catch (const std::bad_alloc&) {
    m_error.clear();
  }
}

int32_t rdbms_table_pg_t::open(const char* conn_str) {
  if (conn_str == nullptr) {
    LOG_ERR("empty conn_str");
    keep_error("no connection text");
    return KOVA_EINVAL;
  }
  uint8_t digest[16];
  // Only a digest of the connection text is kept, for comparison on the next open.
  md5(conn_str, strlen(conn_str), digest);
  if (m_conn != nullptr) {
    // A connected table stays bound to its first connection text.
    if (memcmp(digest, m_conn_digest, sizeof digest) != 0) {
      LOG_ERR("connected with another connection text: kept (make a new table for it)");
      keep_error("already connected with another connection text");
      return KOVA_EINVAL;
    }
    // Same text: a live connection answers 0 at once, while a lost one is closed along with its
    // result and made again.
    const int status = m_api->status(m_conn);
    if (status == kPgConnectionOk) return 0;
    LOG_WARN("[status=%d, %s]connection lost: connecting again", status, status_name(status));
    release_result();
    close_connection();
  }
  // The record may still be held for a result left without a connection; otherwise a new holder is
  // taken, which is null when no library is loaded.
  if (m_api == nullptr) m_api = pg_client_acquire();
  pg_conn* conn = m_api ? m_api->connectdb(conn_str) : nullptr;
  m_error.clear();
  if (conn == nullptr) {
    m_error = m_api ? "out of memory" : "the PostgreSQL client library is not loaded";
    LOG_ERR("PQconnectdb failed: %s",
            m_api ? "out of memory" : "the PostgreSQL client library is not loaded (pg_init)");
    // Gives the record back at once, since neither a connection nor a result holds it now.
    release_api_if_idle();
    return KOVA_EFAULT;
  }
  // Stored before the status test so that close_connection also finishes a failed connection.
  m_conn = conn;
  const int status = m_api->status(conn);
  if (status != kPgConnectionOk) {
    // libpq's reason may quote pieces of the connection text (a password
    // among them): those are hidden before it is kept or logged.
    keep_error(
        hide_conninfo_pieces(
            m_api->error_message ? m_api->error_message(conn) : "connection failed", conn_str)
            .c_str());
    LOG_ERR("[status=%d, %s]PQstatus failed: %s", status, status_name(status),
            one_line(m_error.c_str(), kMessageBytes).c_str());
    close_connection();
    return KOVA_EINVAL;
  }
  // Set before the setup statements, which need m_conn; a failing setup closes the connection, and
  // close_connection wipes the digest again.
  memcpy(m_conn_digest, digest, sizeof digest);
  for (const char* setup : kSessionSetup) {
    if (query(setup, 0) != 0) {
      LOG_ERR("[setup=%s]session setup failed", setup);
      release_result();
      close_connection();
      return KOVA_EINVAL;
    }
  }
  return 0;
}

int32_t rdbms_table_pg_t::statement_text(const char* sql, int32_t len, const char* func) {
  // len < 1 means sql is NUL-terminated. An explicit length may not include a NUL byte, because
  // m_sql is handed to libpq as a C string.
  if (sql == nullptr || (len < 1 && *sql == '\0')) {
    LOG_ERR_AT(func, "empty sql");
    keep_error("empty statement");
    return KOVA_EINVAL;
  }
  const size_t n = len < 1 ? strlen(sql) : static_cast<size_t>(len);
  if (len >= 1 && memchr(sql, '\0', n) != nullptr) {
    LOG_ERR_AT(func, "[sql_len=%d]sql holds a NUL byte", len);
    keep_error("the statement holds a NUL byte");
    return KOVA_EINVAL;
  }
  if (m_conn == nullptr) {
    LOG_ERR_AT(func, "you should call open before this");
    keep_error("not connected");
    return KOVA_EINVAL;
  }
  try {
    m_sql.assign(sql, n);
  } catch (const std::bad_alloc&) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  // The previous result is dropped only once the new text is accepted, so a refused statement
  // leaves it readable.
  release_result();
  return 0;
}

int32_t rdbms_table_pg_t::take_result(pg_result* result, const char* func, const char* call) {
  const std::string sql = one_line(m_sql.data(), m_sql.size(), kSqlPrefixBytes);
  // A null result means libpq could not run the call at all; the reason is taken from the
  // connection when the library offers error_message.
  if (result == nullptr) {
    keep_error(m_api->error_message ? m_api->error_message(m_conn) : "no result");
    LOG_ERR_AT(func, "[sql_len=%zu][sql=%s]%s return NULL: %s", m_sql.size(), sql.c_str(), call,
               one_line(m_error.c_str(), kMessageBytes).c_str());
    return KOVA_EINVAL;
  }
  m_result = result;
  m_status = m_api->result_status(result);
  // A result with rows records its row count and column types. A command without rows returns 0
  // with no result set. Any other status is an error, and its result stays held until the next
  // release_result.
  if (m_status == kPgTuplesOk) {
    const int rows = m_api->ntuples(result);
    m_row_count = rows > 0 ? static_cast<uint64_t>(rows) : 0;
    m_has_result_set = true;
    return cache_columns(func);
  }
  if (m_status == kPgCommandOk) return 0;
  keep_error(m_api->result_error_message(result));
  LOG_ERR_AT(func, "[status=%d,%s][err_msg=%s][sql_len=%zu][sql=%s]", m_status,
             m_api->res_status(m_status), one_line(m_error.c_str(), kMessageBytes).c_str(),
             m_sql.size(), sql.c_str());
  return KOVA_EINVAL;
}

int32_t rdbms_table_pg_t::cache_columns(const char* func) {
  const int count = m_api->nfields(m_result);
  try {
    // A negative count is taken as no columns; m_values gets one zeroed cell per column.
    m_types.resize(count > 0 ? static_cast<size_t>(count) : 0);
    m_values.assign(m_types.size(), value_t{});
  } catch (const std::bad_alloc&) {
    LOG_ERR_AT(func, "[field_count=%d]bad_alloc", count);
    release_result();
    return KOVA_ENOMEM;
  }
  // 0 in m_types marks a column kova cannot hold, and value_text refuses every typed read of it.
  for (size_t i = 0; i < m_types.size(); ++i)
    m_types[i] = static_cast<uint8_t>(pg_oid_datatype(m_api->ftype(m_result, static_cast<int>(i))));
  m_field_count = static_cast<int32_t>(m_types.size());
  return 0;
}

int32_t rdbms_table_pg_t::query(const char* sql, int32_t len) {
  static const char kFunc[] = "rdbms_table_pg_t::query";
  const int32_t r = statement_text(sql, len, kFunc);
  if (r != 0) return r;
  return take_result(m_api->exec(m_conn, m_sql.c_str()), kFunc, "PQexec");
}

int32_t rdbms_table_pg_t::query_with_params(const char* sql, int32_t len, const char* const* values,
                                            int32_t count) {
  static const char kFunc[] = "rdbms_table_pg_t::query_with_params";
  // With no parameters this is the plain query path, and values is not looked at.
  if (count < 1) return query(sql, len);
  if (values == nullptr) {
    LOG_ERR("[param_count=%d]values is NULL", count);
    return KOVA_EINVAL;
  }
  if (count >= kParamIdLimit) {
    LOG_ERR("[param_count=%d]too many parameters", count);
    return KOVA_EINVAL;
  }
  const int32_t r = statement_text(sql, len, kFunc);
  if (r != 0) return r;
  // Text-format parameters with types left to the server; a null entry in values is sent as SQL
  // NULL, as libpq defines.
  pg_result* result =
      m_api->exec_params(m_conn, m_sql.c_str(), count, nullptr, values, nullptr, nullptr, 0);
  return take_result(result, kFunc, "PQexecParams");
}

int32_t rdbms_table_pg_t::parse(const char* sql, int32_t len) {
  static const char kFunc[] = "rdbms_table_pg_t::parse";
  const int32_t r = statement_text(sql, len, kFunc);
  if (r != 0) return r;
  // Parameters set earlier belong to the previous prepared statement and are dropped.
  m_params.clear();
  m_param_set.clear();
  // Prepares the unnamed statement, which replaces any earlier one on this connection; success is
  // a command status, so there is no result set.
  return take_result(m_api->prepare(m_conn, "", m_sql.c_str(), 0, nullptr), kFunc, "PQprepare");
}

int32_t rdbms_table_pg_t::set_param_value(int32_t param_id, const char* value, int32_t len) {
  if (param_id < 0 || param_id >= kParamIdLimit) {
    LOG_ERR("[param_id=%d]invalid param_id", param_id);
    return KOVA_EINVAL;
  }
  try {
    // param_id is zero-based: entry i is sent as $i+1, and gaps left by growing stay unset, so
    // they go out as NULL.
    const size_t need = static_cast<size_t>(param_id) + 1;
    if (m_params.size() < need) {
      m_params.resize(need);
      m_param_set.resize(need, 0);
    }
    // A null value resets the entry to NULL; a len of 0 or less takes strlen of the value.
    if (value == nullptr) {
      m_params[param_id].clear();
      m_param_set[param_id] = 0;
    } else {
      m_params[param_id].assign(value, len > 0 ? static_cast<size_t>(len) : strlen(value));
      m_param_set[param_id] = 1;
    }
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  return 0;
}

int32_t rdbms_table_pg_t::execute() {
  static const char kFunc[] = "rdbms_table_pg_t::execute";
  if (m_conn == nullptr) {
    LOG_ERR("you should call open before this");
    return KOVA_EINVAL;
  }
  std::vector<const char*> values;
  try {
    // The pointers refer into m_params, which nothing changes until exec_prepared has returned.
    values.reserve(m_params.size());
    for (size_t i = 0; i < m_params.size(); ++i)
      values.push_back(m_param_set[i] ? m_params[i].c_str() : nullptr);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  // m_sql still holds the text given to parse, so a failure is logged with that statement.
  release_result();
  pg_result* result = m_api->exec_prepared(m_conn, "", static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0);
  return take_result(result, kFunc, "PQexecPrepared");
}

int32_t rdbms_table_pg_t::field_count() { return m_field_count; }

const kova_v3_field_t* rdbms_table_pg_t::field_get(int32_t index) {
  const int32_t count = field_count();
  if (m_result == nullptr || index < 0 || index >= count) {
    LOG_ERR("[result=" KOVA_PTR_FMT "][field_index=%d, %d]invalid field_index or m_result",
            KOVA_PTR_ARG(m_result), index, count);
    return nullptr;
  }
  // Built lazily: the array is sized on the first lookup after a new result, and each record is
  // filled on its own first lookup, a non-null name marking it done.
  if (m_fields.size() != static_cast<size_t>(count)) {
    try {
      m_fields.assign(static_cast<size_t>(count), kova_v3_field_t{});
    } catch (const std::bad_alloc&) {
      LOG_ERR("bad_alloc");
      return nullptr;
    }
  }
  kova_v3_field_t& f = m_fields[static_cast<size_t>(index)];
  if (f.name != nullptr) return &f;
  const unsigned oid = m_api->ftype(m_result, index);
  const int32_t type = pg_oid_datatype(oid);
  // Numeric and unknown types get no record; only unknown ones log their OID.
  if (type == 0) {
    if (oid != kPgOidNumeric) LOG_ERR("[oid=%u][field_index=%d]unknown OID", oid, index);
    LOG_ERR("[datatype=%d][oid=%u]invalid data_type", type, oid);
    return nullptr;
  }
  const datatype_info_t* info = datatype_info(type);
  if (info == nullptr) {
    LOG_ERR("[datatype=%d]datatype_info failed", type);
    return nullptr;
  }
  const char* name = m_api->fname(m_result, index);
  if (name == nullptr || *name == '\0') {
    LOG_ERR("[datatype=%d]invalid field name", type);
    return nullptr;
  }
  f.index = static_cast<uint16_t>(index);
  f.flags = static_cast<uint8_t>(type | KOVA_FIELD_IS_NULL);
  // Fixed-size types report their storage bytes; strings report the declared length from the type
  // modifier, or 254 when fmod is missing.
  f.length = info->storage_bytes != 0
                 ? static_cast<uint8_t>(info->storage_bytes)
                 : pg_string_length(m_api->fmod ? m_api->fmod(m_result, index) : -1);
  const int32_t show = info->show_length != 0 ? info->show_length : f.length;
  f.show_length = static_cast<uint8_t>(show > 255 ? 255 : show);
  const size_t name_len = strlen(name);
  f.name_len = static_cast<uint8_t>(name_len > 255 ? 255 : name_len);
  // libpq's own name string, valid only while m_result is held; release_result clears m_fields for
  // this reason.
  f.name = name;
  return &f;
}

bool rdbms_table_pg_t::column_info(int32_t index, const char** name, uint32_t* type_oid) const {
  // Bounds come from libpq's own field count, not from m_field_count.
  if (m_result == nullptr || index < 0 || index >= m_api->nfields(m_result)) return false;
  *name = m_api->fname(m_result, index);
  *type_oid = m_api->ftype(m_result, index);
  return *name != nullptr;
}

const kova_v3_field_t* rdbms_table_pg_t::field_find(const char* name) {
  if (m_result == nullptr || name == nullptr) return nullptr;
  const int index = m_api->fnumber(m_result, name);
  // fnumber answers -1 for a name that is not in the result.
  return index >= 0 ? field_get(index) : nullptr;
}

int32_t rdbms_table_pg_t::cursor_next() {
  // The cursor starts at -1; with 3 rows it moves to 0, 1 and 2, and the fourth call answers
  // KOVA_ENODATA without moving.
  if (m_row_count == 0 || static_cast<uint64_t>(m_cursor + 1) >= m_row_count) return KOVA_ENODATA;
  ++m_cursor;
  return 0;
}

int32_t rdbms_table_pg_t::cursor_reset() {
  m_cursor = -1;
  return 0;
}

void rdbms_table_pg_t::clear(int32_t rows, int32_t fields) {
  if (fields) {
    release_result();
  } else if (rows) {
    m_cursor = -1;
    m_row_count = 0;
  }
}

int32_t rdbms_table_pg_t::is_null(int32_t index) {
  if (m_result == nullptr) {
    LOG_ERR("m_result is NULL");
    return 1;
  }
  // A cursor before the first row or past the last reads as null.
  if (index < 0 || index >= field_count() || m_cursor < 0 ||
      static_cast<uint64_t>(m_cursor) >= m_row_count)
    return 1;
  return m_api->getisnull(m_result, static_cast<int>(m_cursor), index) != 0 ? 1 : 0;
}

const char* rdbms_table_pg_t::value_text(int32_t index, int32_t type, int32_t* len,
                                         const char* func) {
  // Outside the rows or the columns a value is null, as is_null says.
  if (index < 0 || index >= m_field_count || m_cursor < 0 ||
      static_cast<uint64_t>(m_cursor) >= m_row_count)
    return nullptr;
  const int row = static_cast<int>(m_cursor);
  const int32_t field_type = m_types[static_cast<size_t>(index)];
  if (field_type != type) {
    // On a type mismatch a null value returns null without a log line, so any getter may be tried
    // on a null cell.
    if (m_api->getisnull(m_result, row, index)) return nullptr;  // a null of any type
    if (field_type == 0 || field_get(index) == nullptr) {
      LOG_ERR_AT(func, "[field_index=%d]field_get failed", index);
    } else {
      LOG_ERR_AT(func, "[field_index=%d][field_type=%d]invalid field type", index, field_type);
    }
    return nullptr;
  }
  const char* text = m_api->getvalue(m_result, row, index);
  if (text == nullptr) {
    LOG_ERR_AT(func, "PQgetvalue failed");
    return nullptr;
  }
  *len = m_api->getlength(m_result, row, index);
  // libpq gives a null value the length 0; only then is it worth asking.
  if (*len == 0 && m_api->getisnull(m_result, row, index)) return nullptr;
  return text;
}

template <typename T, typename Reader>
const T* rdbms_table_pg_t::read_value(int32_t index, int32_t type, Reader reader,
                                      T value_t::*member, const char* func) {
  int32_t len = 0;
  const char* text = value_text(index, type, &len, func);
  if (text == nullptr) return nullptr;
  // One cell per column: the returned pointer stays valid until the same column is read again or
  // the result is released.
  value_t* cell = &m_values[static_cast<size_t>(index)];
  if (!reader(text, len, &(cell->*member))) {
    const std::string shown =
        one_line(text, static_cast<size_t>(len > 0 ? len : 0), kSqlPrefixBytes);
    // The log text names the likely failing step from the type and the length.
    if (type == KOVA_DT_BOOL) {
      LOG_ERR_AT(func, "PQgetvalue failed: %s", shown.c_str());
    } else if (len <= 0) {
      LOG_ERR_AT(func, "[len=%d]PQgetlength failed: %s", len, shown.c_str());
    } else if (type == KOVA_DT_DATETIME) {
      LOG_ERR_AT(func, "[len=%d]datetime_from_str failed: %s", len, shown.c_str());
    } else {
      LOG_ERR_AT(func, "[len=%d]PQgetvalue failed: %s", len, shown.c_str());
    }
    return nullptr;
  }
  return &(cell->*member);
}

const uint8_t* rdbms_table_pg_t::get_bool(int32_t index) {
  return read_value(index, KOVA_DT_BOOL, pg_read_bool, &value_t::b, "rdbms_table_pg_t::get_bool");
}

const int32_t* rdbms_table_pg_t::get_int(int32_t index) {
  return read_value(index, KOVA_DT_INT, pg_read_int, &value_t::i, "rdbms_table_pg_t::get_int");
}

const int64_t* rdbms_table_pg_t::get_int64(int32_t index) {
  return read_value(index, KOVA_DT_INT64, pg_read_int64, &value_t::i64,
                    "rdbms_table_pg_t::get_int64");
}

const int64_t* rdbms_table_pg_t::get_datetime_ms(int32_t index) {
  auto reader = [this](const char* text, int len, int64_t* ms) {
    // m_day_memo lasts across rows, so consecutive timestamps of the same day skip the calendar
    // work.
    return pg_read_timestamp(text, len, ms, &m_day_memo);
  };
  return read_value(index, KOVA_DT_DATETIME, reader, &value_t::i64,
                    "rdbms_table_pg_t::get_datetime_ms");
}

const float* rdbms_table_pg_t::get_float(int32_t index) {
  return read_value(index, KOVA_DT_FLOAT, pg_read_float, &value_t::f,
                    "rdbms_table_pg_t::get_float");
}

const double* rdbms_table_pg_t::get_double(int32_t index) {
  return read_value(index, KOVA_DT_DOUBLE, pg_read_double, &value_t::d,
                    "rdbms_table_pg_t::get_double");
}

const char* rdbms_table_pg_t::get_string(int32_t index, int32_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  int32_t len = 0;
  const char* text = value_text(index, KOVA_DT_STRING, &len, "rdbms_table_pg_t::get_string");
  // The pointer is libpq's own text, valid while the result is held; *out_len stays 0 for a null
  // or refused value.
  if (text != nullptr && out_len != nullptr) *out_len = len;
  return text;
}

namespace {

// The PostgreSQL table behind a handle, or null (logged under `func`).
rdbms_table_pg_t* pg_table(kova_v3_reader* h, const char* func, bool* other_kind) {
  *other_kind = false;
  kova_reader_t* t = kova_reader_t::from_handle(h);
  if (t == nullptr) {
    LOG_ERR_AT(func, "invalid self parameter");
    return nullptr;
  }
  // other_kind separates a valid table of another kind (answered KOVA_ENOSYS) from a bad handle
  // (KOVA_EINVAL).
  auto* pg = dynamic_cast<rdbms_table_pg_t*>(t);
  *other_kind = pg == nullptr;
  return pg;
}

}  // namespace

extern "C" KOVA_API int32_t kova_pg_query_params(kova_v3_reader* h, const char* sql, int32_t len,
                                                 const char* const* values, int32_t count) {
  bool other_kind = false;
  rdbms_table_pg_t* t = pg_table(h, "kova_pg_query_params", &other_kind);
  if (t == nullptr) return other_kind ? KOVA_ENOSYS : KOVA_EINVAL;
  return t->query_with_params(sql, len, values, count);
}

extern "C" KOVA_API const char* kova_pg_error_text(kova_v3_reader* h) {
  bool other_kind = false;
  rdbms_table_pg_t* t = pg_table(h, "kova_pg_error_text", &other_kind);
  // Any handle that is not a PostgreSQL table gets an empty text.
  return t ? t->error_text() : "";
}
