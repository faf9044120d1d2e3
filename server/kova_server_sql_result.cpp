// Gathering a statement's rows into typed columns and writing the command-6
// response (see kova_server_sql_result.h).
#include "kova_server_sql_result.h"

#include <snappy-c.h>
#include <sqlite3.h>
#include <strings.h>

#include <cmath>
#include <cstring>

#include "gux/gux_log.h"
#include "gux/guxpc_writer.h"
#include "kova/kova_table.h"
#include "kova_compress.h"
#include "kova_server_format.h"
#include "kova_server_sql_value.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_server_sql_result"

namespace {

// Longest text value and longest field name, in bytes.
constexpr uint32_t kMaxTextBytes = 254;
// Names are cut to this many bytes at a UTF-8 boundary in unique_names(), with any "_N" suffix
// counted inside the limit.
constexpr size_t kMaxNameBytes = 254;
// A string cell holds the text's offset in the upper 56 bits and its length
// (at most 254) in the low 8.
constexpr int kTextOffsetShift = 8;

// Pairs a declared SQLite type name, matched without regard to case, with the catalogue type it
// stands for.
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

// Only these four bytes are trimmed around a declared type name; any other byte, such as a form
// feed, stays part of the name and makes the lookup miss.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies a double's bytes into a cell unchanged, so float and double columns share the uint64_t
// cell vector with integer ones; double_of reverses it.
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

// The kinds of value a column has held, as bits of column_t::seen.
constexpr uint32_t kSeenIntBool = 1u << 0;       // the integer 0 or 1
constexpr uint32_t kSeenInt32 = 1u << 1;         // another integer inside 32 bits
constexpr uint32_t kSeenInt64 = 1u << 2;         // an integer outside 32 bits
// int_kind sets this only together with kSeenInt64, so an integer a double cannot hold always also
// counts as outside 32 bits.
constexpr uint32_t kSeenIntWide = 1u << 3;       // an integer a double cannot hold
constexpr uint32_t kSeenIntNotFloat = 1u << 4;   // an integer a float cannot hold
constexpr uint32_t kSeenRealFloat = 1u << 5;     // a real a float holds
constexpr uint32_t kSeenReal = 1u << 6;          // a real a float cannot hold
constexpr uint32_t kSeenRealFraction = 1u << 7;  // a real that is no whole int64
constexpr uint32_t kSeenTimeText = 1u << 8;      // a text a timestamp column reads as a time
constexpr uint32_t kSeenText = 1u << 9;          // any other text

// The declared types a column can start from; others start untyped.
bool is_carried(int32_t type) {
  return type == KOVA_DT_BOOL || type == KOVA_DT_INT || type == KOVA_DT_INT64 ||
         type == KOVA_DT_FLOAT || type == KOVA_DT_DOUBLE || type == KOVA_DT_STRING ||
         type == KOVA_DT_DATETIME;
}

// Float and double columns both keep their cells as double bits; only add_cells narrows float
// cells to 4 bytes.
bool is_double_form(int32_t type) { return type == KOVA_DT_FLOAT || type == KOVA_DT_DOUBLE; }

// The narrowest type that holds every value of the kinds `seen` exactly,
// for a column declared `declared` (0: untyped).
int32_t column_type(int32_t declared, uint32_t seen) {
  // Any plain text, or a string declaration, makes the whole column a string, whatever else it
  // held.
  if (declared == KOVA_DT_STRING || (seen & kSeenText)) return KOVA_DT_STRING;
  // A timestamp column stays one while every real in it is a whole int64, whatever integers and
  // time texts it also holds. A fractional real together with a time text gives a string, since
  // the text could not become a number. A fractional real alone falls through to the double rule
  // below.
  if (declared == KOVA_DT_DATETIME) {
    if (!(seen & kSeenRealFraction)) return KOVA_DT_DATETIME;
    if (seen & kSeenTimeText) return KOVA_DT_STRING;
  }
  // Reals, or a float or double declaration, give a floating column: float only when declared
  // float and no value set kSeenReal or kSeenIntNotFloat, otherwise double.
  if ((seen & (kSeenRealFloat | kSeenReal)) || is_double_form(declared)) {
    // An integer a double cannot hold would lose digits in a double column, so mixing it with
    // reals gives a string column.
    if (seen & kSeenIntWide) return KOVA_DT_STRING;
    const bool single = declared == KOVA_DT_FLOAT && !(seen & (kSeenReal | kSeenIntNotFloat));
    return single ? KOVA_DT_FLOAT : KOVA_DT_DOUBLE;
  }
  // An untyped column with only nulls, or with no rows yet, is a string column; begin() relies on
  // this for its starting type.
  if (declared == 0 && seen == 0) return KOVA_DT_STRING;
  // A bool declaration holds only while every integer was 0 or 1. Values 0, 1 and 5 set
  // kSeenInt32, and the next lines then give an int column.
  if (declared == KOVA_DT_BOOL && !(seen & ~kSeenIntBool)) return KOVA_DT_BOOL;
  const bool narrow = !(seen & (kSeenInt64 | kSeenIntWide));
  // Only bool and int declarations narrow to 32 bits. An untyped or int64 column of integers is
  // int64, as is any column holding an integer outside 32 bits.
  if ((declared == KOVA_DT_BOOL || declared == KOVA_DT_INT) && narrow) return KOVA_DT_INT;
  return KOVA_DT_INT64;
}

// The bool kind is only for 0 and 1, so -1 counts as a 32-bit integer. The float check is separate
// and can add kSeenIntNotFloat to any of the other kinds.
uint32_t int_kind(int64_t v) {
  uint32_t kind = v == 0 || v == 1                   ? kSeenIntBool
                  : v >= INT32_MIN && v <= INT32_MAX ? kSeenInt32
                  : sql_int_fits_double(v)           ? kSeenInt64
                                                     : kSeenInt64 | kSeenIntWide;
  if (!sql_int_fits_float(v)) kind |= kSeenIntNotFloat;
  return kind;
}

// A real sets exactly one of kSeenRealFloat or kSeenReal, and adds kSeenRealFraction when
// sql_double_to_int64 does not accept it as a whole int64.
uint32_t real_kind(double d) {
  int64_t whole = 0;
  uint32_t kind = sql_double_fits_float(d) ? kSeenRealFloat : kSeenReal;
  if (!sql_double_to_int64(d, &whole)) kind |= kSeenRealFraction;
  return kind;
}

// The length of the longest prefix of `name` of at most `max` bytes that
// does not end inside a UTF-8 sequence.
size_t utf8_cut(const std::string& name, size_t max) {
  // Steps back over continuation bytes (10xxxxxx), starting at the first byte that would be cut
  // off. For "aé" (61 C3 A9) with max 2, name[2] is A9, a continuation byte, so n becomes 1 and
  // only "a" is kept.
  if (name.size() <= max) return name.size();
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// Reads a declared type such as " text ( 20 )". The part before '(' is trimmed and looked up,
// first among the SQLite names and then in the catalogue. The first number after '(' becomes the
// size, so that example gives KOVA_DT_STRING with size 20. A null or blank declaration gives a
// default sql_decl_type_t.
sql_decl_type_t sql_declared_type(const char* decl) {
  sql_decl_type_t out;
  if (!decl) return out;
  const char* end = decl + strlen(decl);
  // Only the first '(' splits the name from the size. For "(10,2)" the digits stop at ',' and the
  // size is 10; the rest is ignored.
  const char* open = strchr(decl, '(');
  const char* name_end = open ? open : end;
  while (*decl && is_space(*decl)) ++decl;
  while (name_end > decl && is_space(name_end[-1])) --name_end;
  // An all-space declaration, or one that starts with '(', has no name and keeps the defaults,
  // even if a size follows.
  if (name_end <= decl) return out;
  const std::string name(decl, name_end);
  for (const name_map_t& m : kSqliteTypeNames) {
    if (strcasecmp(name.c_str(), m.name) == 0) out.type = m.type;
  }
  // The catalogue is consulted only when none of the three SQLite names matched, so those names
  // win over any catalogue meaning.
  if (!out.type) {
    const datatype_info_t* info = datatype_by_name(name.c_str());
    if (info) out.type = info->datatype;
  }
  if (open) {
    const char* p = open + 1;
    while (is_space(*p)) ++p;
    int64_t size = 0;
    // The loop stops once the size passes INT32_MAX, so a long digit run cannot overflow int64.
    // Such a size is then dropped and out.size keeps its default. With no digits the size is 0.
    for (; *p >= '0' && *p <= '9' && size <= INT32_MAX; ++p) size = size * 10 + (*p - '0');
    if (size <= INT32_MAX) out.size = static_cast<int32_t>(size);
  }
  return out;
}

// Resets the gatherer for a new statement, with one column_t per result column. Each column is
// typed from its declaration alone, so widen() has a starting type to compare against. Returns 0,
// or a status with the reason in m_error_text.
uint8_t sql_result_t::begin(sqlite3_stmt* stmt, size_t max_bytes, const char* peer) {
  m_error_text.clear();
  const int count = sqlite3_column_count(stmt);
  // write_response stores the column count in 16 bits, so wider results are refused before any row
  // is read.
  if (count > UINT16_MAX) {
    return fail(kServerStatusTooBig, peer,
                "result has " + std::to_string(count) + " columns; at most " +
                    std::to_string(UINT16_MAX) + " travel");
  }
  m_rows = 0;
  m_gathered = 0;
  // The configured limit is capped at kServerMaxResponseBytes, whatever was asked for.
  m_max_bytes = max_bytes < kServerMaxResponseBytes ? max_bytes : kServerMaxResponseBytes;
  // Offset 0 holds a lone NUL, so a string cell of 0 (null or empty text) decodes to offset 0,
  // length 0: an empty string.
  m_texts.assign(1, '\0');
  // resize keeps earlier column_t objects and their capacity, which is why each field is cleared
  // in the loop below.
  m_columns.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    column_t& col = m_columns[static_cast<size_t>(i)];
    const char* name = sqlite3_column_name(stmt, i);
    col.name = name ? name : "";
    col.cells.clear();
    col.nulls.words.clear();
    col.time_texts.words.clear();
    col.longest = 0;
    col.seen = 0;
    const sql_decl_type_t dt = sql_declared_type(sqlite3_column_decltype(stmt, i));
    col.declared = is_carried(dt.type) ? dt.type : 0;
    // Only string declarations carry a size; string_length() later uses it as the minimum width.
    col.declared_size = dt.type == KOVA_DT_STRING ? dt.size : 0;
    col.type = column_type(col.declared, 0);
  }
  unique_names();
  return 0;
}

// Empty names become "columnN" (1-based), and every name is cut to 254 bytes. A name equal to an
// earlier column's gets "_2", "_3", and so on, with its base cut so the whole stays within 254
// bytes. Columns "a", "a", "a" become "a", "a_2", "a_3". The loop keeps counting past a suffix
// that another column already uses as its own name.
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

// Appends one row, column by column. m_rows grows only after every column took its value. The row
// then adds 8 bytes per column to m_gathered, the running size estimate that is checked against
// m_max_bytes.
uint8_t sql_result_t::add_row(sqlite3_stmt* stmt, const char* peer) {
  // The row count travels in 32 bits, so a row past UINT32_MAX is refused.
  if (m_rows == UINT32_MAX) {
    return fail(kServerStatusTooBig, peer,
                "result has more than " + std::to_string(UINT32_MAX) + " rows; at most " +
                    std::to_string(UINT32_MAX) + " travel");
  }
  for (size_t i = 0; i < m_columns.size(); ++i) {
    const uint8_t st = add_value(&m_columns[i], stmt, static_cast<int>(i), peer);
    if (st) return st;
  }
  ++m_rows;
  m_gathered += m_columns.size() * sizeof(uint64_t);
  if (m_gathered > m_max_bytes) {
    return fail(kServerStatusTooBig, peer,
                "result passes the server's limit of " + std::to_string(m_max_bytes) +
                    " bytes at row " + std::to_string(m_rows) + " (--max-result-bytes)");
  }
  return 0;
}

// Dispatches on the storage class of this value, not on the declared type, so one column can mix
// kinds. widen() runs only when the value brings new kind bits, and before the cell is made, so
// int_cell and real_cell see the column's final type.
uint8_t sql_result_t::add_value(column_t* col, sqlite3_stmt* stmt, int index, const char* peer) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_NULL:
      set_bit(&col->nulls, m_rows);
      col->cells.push_back(0);  // the zero value of every type
      return 0;
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(stmt, index);
      const uint32_t kind = int_kind(v);
      if (kind & ~col->seen) widen(col, kind);
      col->cells.push_back(int_cell(col, v));
      return 0;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, index);
      const uint32_t kind = real_kind(d);
      if (kind & ~col->seen) widen(col, kind);
      col->cells.push_back(real_cell(col, d));
      return 0;
    }
    case SQLITE_TEXT:
      return add_text(col, stmt, index, peer);
    default:
      return fail(kServerStatusBlob, peer,
                  "value in column " + col->name + ", row " + std::to_string(m_rows + 1) +
                      " is a blob; blobs do not travel");
  }
}

uint8_t sql_result_t::add_text(column_t* col, sqlite3_stmt* stmt, int index, const char* peer) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const int len = sqlite3_column_bytes(stmt, index);
  if (!text || len < 0) {  // SQLite could not make the text
    return fail(
        kServerStatusNoMemory, peer,
        "out of memory reading column " + col->name + ", row " + std::to_string(m_rows + 1));
  }
  const uint32_t n = static_cast<uint32_t>(len);
  // The limit also keeps the length within the low 8 bits of a string cell.
  if (n > kMaxTextBytes) {
    return fail(kServerStatusTooBig, peer,
                "value in column " + col->name + ", row " + std::to_string(m_rows + 1) + " is " +
                    std::to_string(n) + " bytes; at most " + std::to_string(kMaxTextBytes) +
                    " travel");
  }
  int64_t ms = 0;
  // A text is tried as a time only while the column is currently a timestamp; once the column has
  // become a string, texts stay plain.
  const bool time = col->type == KOVA_DT_DATETIME && sql_time_from_text(text, n, &ms);
  const uint32_t kind = time ? kSeenTimeText : kSeenText;
  if (kind & ~col->seen) widen(col, kind);
  // A time text is kept as it came, so that the column can still turn into
  // a string one; it is read again when the column is written.
  if (time) set_bit(&col->time_texts, m_rows);
  // An empty text gets cell 0, which points at the shared empty string, instead of a new entry. A
  // time text's cell holds its text offset and is read as a time by add_cells.
  col->cells.push_back(n ? store_text(col, text, n) : 0);
  return 0;
}

// Recomputes the type from all kinds seen so far and converts the cells already gathered, so each
// cell matches the column's current type. For an untyped column with 7 and then 2.5, the 7 makes
// it int64; 2.5 adds a real kind, giving double, and cell 7 is rewritten as the bits of 7.0.
void sql_result_t::widen(column_t* col, uint32_t kind) {
  const bool only_nulls = col->seen == 0;
  col->seen |= kind;
  const int32_t from = col->type;
  col->type = column_type(col->declared, col->seen);
  // Null cells are zero, the zero value of every type: nothing to convert.
  if (col->type == from || only_nulls) return;
  if (col->type == KOVA_DT_STRING) {
    convert_to_string(col, from);
  } else if (is_double_form(col->type) && !is_double_form(from)) {
    convert_to_double(col);
  }
}

// Each cell is read as the int64 it holds. Null cells are 0 and stay 0, since 0.0's bits are all
// zero.
void sql_result_t::convert_to_double(column_t* col) {
  for (uint64_t& cell : col->cells) cell = bits_of(static_cast<double>(static_cast<int64_t>(cell)));
}

// Rewrites number cells as stored decimal text, reading them as doubles when `from` was float or
// double and as int64 otherwise. Null cells stay 0 and time texts already point at their text, so
// both are skipped. The time_texts bits are then dropped, since a string column reads every cell
// as text.
void sql_result_t::convert_to_string(column_t* col, int32_t from) {
  char buf[kSqlNumberTextBytes];
  for (uint32_t row = 0; row < col->cells.size(); ++row) {
    uint64_t& cell = col->cells[row];
    if (col->nulls.test(row) || col->time_texts.test(row)) continue;
    const size_t n = is_double_form(from) ? sql_double_text(double_of(cell), buf)
                                          : sql_int_text(static_cast<int64_t>(cell), buf);
    cell = store_text(col, buf, static_cast<uint32_t>(n));
  }
  col->time_texts.words.clear();
}

// Makes the cell for an integer under the column's current type: double bits, the value itself
// (bool, int, int64 or timestamp), or a stored decimal text.
uint64_t sql_result_t::int_cell(column_t* col, int64_t v) {
  if (is_double_form(col->type)) return bits_of(static_cast<double>(v));
  if (col->type != KOVA_DT_STRING) return static_cast<uint64_t>(v);
  char buf[kSqlNumberTextBytes];
  return store_text(col, buf, static_cast<uint32_t>(sql_int_text(v, buf)));
}

uint64_t sql_result_t::real_cell(column_t* col, double d) {
  if (is_double_form(col->type)) return bits_of(d);
  if (col->type != KOVA_DT_STRING) {
    // Only a timestamp column keeps reals as integers, and only whole ones.
    return static_cast<uint64_t>(static_cast<int64_t>(d));
  }
  char buf[kSqlNumberTextBytes];
  return store_text(col, buf, static_cast<uint32_t>(sql_double_text(d, buf)));
}

// Appends the text and a NUL to m_texts and packs offset and length into the cell. It counts len+1
// bytes toward m_gathered and records the column's longest text for string_length(). The first
// text "abc" lands at offset 1, giving cell (1<<8)|3 = 259.
uint64_t sql_result_t::store_text(column_t* col, const char* text, uint32_t len) {
  const uint64_t offset = m_texts.size();
  m_texts.append(text, len);
  m_texts.push_back('\0');
  m_gathered += len + 1;
  if (len > col->longest) col->longest = len;
  return offset << kTextOffsetShift | len;
}

// Grows the bit words on demand and counts each new word's 8 bytes toward m_gathered. Row 130 sets
// word 2, bit 2.
void sql_result_t::set_bit(row_bits_t* bits, uint32_t row) {
  const size_t word = row / 64;
  if (word >= bits->words.size()) {
    m_gathered += (word + 1 - bits->words.size()) * sizeof(uint64_t);
    bits->words.resize(word + 1);
  }
  bits->words[word] |= uint64_t{1} << (row % 64);
}

// Keeps the reason for the response text and logs it with the peer. It returns the status, so
// callers can write return fail(...).
uint8_t sql_result_t::fail(uint8_t status, const char* peer, const std::string& text) {
  m_error_text = text;
  LOG_ERR("[peer=%s][status=%u]%s", peer, status, text.c_str());
  return status;
}

// The string width handed to compress_begin is the declared size capped at 254, raised to the
// longest text seen, and at least 1. A column declared text(10) holding a 17-byte value gives 17;
// no size and only empty texts give 1.
int32_t sql_result_t::string_length(const column_t& col) {
  int32_t length = col.declared_size > static_cast<int32_t>(kMaxTextBytes)
                       ? static_cast<int32_t>(kMaxTextBytes)
                       : col.declared_size;
  if (col.longest > static_cast<uint32_t>(length)) length = static_cast<int32_t>(col.longest);
  return length < 1 ? 1 : length;
}

// Feeds each cell to the codec in the width of the column's final type: 1 byte for bool, 4 for int
// and float, the text's bytes for strings, and 8 otherwise. It stops at the first nonzero code.
int32_t sql_result_t::add_cells(const column_t& col, const datatype_ops_t* ops,
                                kova_data_compr_buf_t* ctx) const {
  int32_t rc = 0;
  for (uint32_t i = 0; rc == 0 && i < col.cells.size(); ++i) {
    uint64_t cell = col.cells[i];
    switch (col.type) {
      case KOVA_DT_BOOL: {
        const uint8_t v = cell != 0;
        rc = ops->compress_add(&v, 1, nullptr, ctx);
        break;
      }
      case KOVA_DT_INT: {
        // column_type picks int only when no integer lay outside 32 bits, so this cast keeps every
        // value.
        const int32_t v = static_cast<int32_t>(static_cast<int64_t>(cell));
        rc = ops->compress_add(&v, 4, nullptr, ctx);
        break;
      }
      case KOVA_DT_FLOAT: {
        // column_type picks float only when no real set kSeenReal and no integer set
        // kSeenIntNotFloat.
        const float v = static_cast<float>(double_of(cell));
        rc = ops->compress_add(&v, 4, nullptr, ctx);
        break;
      }
      case KOVA_DT_STRING: {
        const char* text = m_texts.data() + (cell >> kTextOffsetShift);
        rc = ops->compress_add(text, static_cast<uint32_t>(cell & 0xFF), nullptr, ctx);
        break;
      }
      case KOVA_DT_DATETIME: {
        int64_t ms = static_cast<int64_t>(cell);
        // The cell of a time text holds the text's offset rather than milliseconds, so the text is
        // parsed again here.
        if (col.time_texts.test(i) &&
            !sql_time_from_text(m_texts.data() + (cell >> kTextOffsetShift), cell & 0xFF, &ms)) {
          return KOVA_EIO;  // read as a time when it was gathered
        }
        rc = ops->compress_add(&ms, 8, nullptr, ctx);
        break;
      }
      default: {  // int64 and double: the cell's 8 bytes as they are
        rc = ops->compress_add(&cell, 8, nullptr, ctx);
        break;
      }
    }
  }
  return rc;
}

// Runs one column through the codec of its catalogue type: compress_begin with the name and string
// width, every cell, then compress_end, which points *stream at the encoded bytes. The codec's
// codes map to statuses: KOVA_ENODATA to too big, KOVA_ENOMEM to no memory, anything else to
// KOVA_EIO.
uint8_t sql_result_t::encode_column(const column_t& col, kova_data_compr_buf_t* ctx,
                                    const uint8_t** stream, uint32_t* stream_len,
                                    const char* peer) {
  const datatype_info_t* info = datatype_info(col.type);
  const datatype_ops_t* ops = info ? info->ops : nullptr;
  if (!ops || !ops->compress_begin || !ops->compress_add || !ops->compress_end) {
    return fail(KOVA_EIO, peer,
                "column " + col.name + " has type " + std::to_string(col.type) +
                    ", which has no column codec");
  }
  const int32_t max_length = col.type == KOVA_DT_STRING ? string_length(col) : 0;
  int32_t rc = ops->compress_begin(col.name.c_str(), max_length, ctx);
  if (rc == 0) rc = add_cells(col, ops, ctx);
  if (rc == 0) rc = ops->compress_end(stream, stream_len, 0, ctx);
  if (rc == 0) return 0;
  LOG_ERR("[peer=%s][column=%s][datatype=%d][rows=%zu][r=%d]column stream failed", peer,
          col.name.c_str(), col.type, col.cells.size(), rc);
  if (rc == KOVA_ENODATA) {  // past the 28-bit stream length
    return fail(kServerStatusTooBig, peer, "column " + col.name + " is too large for one response");
  }
  if (rc == KOVA_ENOMEM) return fail(kServerStatusNoMemory, peer, "out of memory");
  return fail(KOVA_EIO, peer, "column " + col.name + " could not be encoded");
}

// Builds the command-6 packet: the head with the database name, one snappy block per column, then
// the varint list of block sizes. The status, counts and lengths are stored at the end, once they
// are known.
uint8_t sql_result_t::write_response(const std::string& db, kova_data_compr_buf_t* ctx,
                                     const char* peer, std::string* rsp) {
  m_error_text.clear();
  // Names longer than kSqlMaxDbNameBytes are cut. The length byte stores the kept length plus one,
  // matching the extra byte reserved in head.
  const size_t db_len = db.size() < kSqlMaxDbNameBytes ? db.size() : kSqlMaxDbNameBytes;
  const size_t head = kSqlRspHeadBytes + db_len + 1;
  if (packet_init(rsp, kCmdQueryRsp, head) != 0) {
    return fail(kServerStatusNoMemory, peer, "out of memory");
  }
  const size_t blocks_at = rsp->size();
  uint8_t* body = reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize]);
  body[kSqlRspDbBytes] = static_cast<uint8_t>(db_len + 1);
  memcpy(body + kSqlRspHeadBytes, db.data(), db_len);

  // The size list is built in its own buffer because its length is known only after every block.
  // Each varint32 takes at most kCodingMaxVarint32Bytes, so list_cap holds the whole list.
  const size_t list_cap = m_columns.size() * kCodingMaxVarint32Bytes;
  std::string sizes(list_cap, '\0');
  uint32_t list_len = 0;
  wilo_writer_t writer{};
  if (wilo_writer_open_raw(&writer, reinterpret_cast<uint8_t*>(&sizes[0]),
                           static_cast<uint32_t>(list_cap), &list_len) != 0) {
    return fail(KOVA_EIO, peer,
                "size list writer failed for " + std::to_string(list_cap) + " bytes");
  }
  for (const column_t& col : m_columns) {
    const uint8_t* stream = nullptr;
    uint32_t stream_len = 0;
    const uint8_t st = encode_column(col, ctx, &stream, &stream_len, peer);
    if (st) return st;
    const size_t bound = snappy_max_compressed_length(stream_len);
    const size_t at = rsp->size();
    // The check uses snappy's worst case plus the full list capacity, so the finished packet never
    // passes m_max_bytes.
    if (at + bound + list_cap > m_max_bytes) {
      return fail(kServerStatusTooBig, peer,
                  "result passes the server's limit of " + std::to_string(m_max_bytes) +
                      " bytes at column " + col.name + " (--max-result-bytes)");
    }
    // Compresses straight into the packet's tail, sized for the worst case, then shrinks it to the
    // real length.
    rsp->resize(at + bound);
    size_t block_len = bound;
    const snappy_status zs =
        snappy_compress(reinterpret_cast<const char*>(stream), stream_len, &(*rsp)[at], &block_len);
    if (zs != SNAPPY_OK || block_len == 0) {
      return fail(KOVA_EIO, peer,
                  "column " + col.name + " could not be compressed (" +
                      std::to_string(static_cast<int>(zs)) + ")");
    }
    rsp->resize(at + block_len);
    if (wilo_writer_write_int32v(&writer, static_cast<int32_t>(block_len)) != 0) {
      return fail(KOVA_EIO, peer, "size list write failed for column " + col.name);
    }
  }
  // The block byte count is taken before the size list is appended, so it covers the column blocks
  // only.
  const size_t block_bytes = rsp->size() - blocks_at;
  rsp->append(sizes.data(), list_len);

  uint8_t* p = reinterpret_cast<uint8_t*>(&(*rsp)[0]);
  // The body length excludes the header and is written only after the packet is complete.
  coding_store_u32(p + kPacketBodyLenOffset,
                   static_cast<uint32_t>(rsp->size() - kPacketHeaderSize));
  body = p + kPacketHeaderSize;
  // The ok status is written only after every column was encoded and compressed.
  body[kSqlRspStatus] = kServerStatusOk;
  coding_store_u16(body + kSqlRspColumnCount, static_cast<uint16_t>(m_columns.size()));
  coding_store_u32(body + kSqlRspBlockBytes, static_cast<uint32_t>(block_bytes));
  coding_store_u32(body + kSqlRspRowCount, m_rows);
  return 0;
}

// Frees the text buffer and any cell or bit vector whose capacity passes keep_bytes; smaller
// buffers keep their capacity for the next statement.
void sql_result_t::release_large(size_t keep_bytes) {
  if (m_texts.capacity() > keep_bytes) std::string().swap(m_texts);
  for (column_t& col : m_columns) {
    for (std::vector<uint64_t>* v : {&col.cells, &col.nulls.words, &col.time_texts.words}) {
      if (v->capacity() * sizeof(uint64_t) > keep_bytes) std::vector<uint64_t>().swap(*v);
    }
  }
}

// Answers a statement without a result with an ok status response whose row count field carries
// the changed rows. The count is clamped to 32 bits, so 5,000,000,000 changes are reported as
// 4294967295.
bool server_sql_changes_response(const std::string& db, uint64_t changes, std::string* rsp) {
  if (!server_sql_status_response(kServerStatusOk, db, rsp)) return false;
  const uint32_t rows = changes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(changes);
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize + kSqlRspRowCount]), rows);
  return true;
}
