#include "kova_sql_pg.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "kova_sql_print.h"
#include "rdbms/rdbms_table_pg.h"

namespace {

// PostgreSQL's numeric type, which a cast to float8 makes readable.
constexpr uint32_t kPgNumericOid = 1700;

// True when `text` begins with a severity as the server words its messages
// ("ERROR:  ...", "FATAL:  ...", also translated): psql prints those as they
// are.
bool has_severity(const char* text) {
  size_t i = 0;
  while ((text[i] >= 'A' && text[i] <= 'Z') || static_cast<unsigned char>(text[i]) >= 0x80) ++i;
  return i > 0 && strncmp(text + i, ":  ", 3) == 0;
}

// True for a name that can stand in a statement as it is.
bool plain_identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// True when the table's getter for `type` reads field `index` of the
// current row (which is not null).
bool value_readable(kova_v3_reader* t, int32_t index, int32_t type) {
  int32_t len = 0;
  switch (type) {
    case KOVA_DT_BOOL:
      return t->get_bool(t, index) != nullptr;
    case KOVA_DT_INT:
      return t->get_int(t, index) != nullptr;
    case KOVA_DT_INT64:
      return t->get_int64(t, index) != nullptr;
    case KOVA_DT_FLOAT:
      return t->get_float(t, index) != nullptr;
    case KOVA_DT_DOUBLE:
      return t->get_double(t, index) != nullptr;
    case KOVA_DT_DATETIME:
      return t->get_datetime_ms(t, index) != nullptr;
    case KOVA_DT_STRING:
      return t->get_string(t, index, &len) != nullptr;
    default:
      return false;
  }
}

}  // namespace

bool sql_find_libpq(std::string* path) {
  void* lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  struct link_map* map = nullptr;
  const bool found = dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                     map->l_name != nullptr && *map->l_name != '\0';
  if (found) *path = map->l_name;
  dlclose(lib);
  return found;
}

sql_pg_backend_t::sql_pg_backend_t(kova_v3_t* h) : m_h(h) {}

sql_pg_backend_t::~sql_pg_backend_t() {
  if (m_table != nullptr) m_table->kill_me(m_table);
}

bool sql_pg_backend_t::connect(const std::string& libpq, const std::string& conninfo,
                               std::string* error) {
  std::string path = libpq;
  if (path.empty() && !sql_find_libpq(&path)) {
    *error = "libpq.so.5 not found; install libpq5 or pass --libpq PATH";
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot load libpq from " + path + ": " + strerror(errno);
    return false;
  }
  int32_t version = 0;
  const int32_t r = m_h->pg_init(path.c_str(), &version);
  if (r != 0) {
    *error = "cannot load libpq from " + path + ": not a usable libpq (" + sql_error_text(r) + ")";
    return false;
  }
  m_table = m_h->table_new("pg");
  if (m_table == nullptr || m_table->query == nullptr) {
    *error = "the kova library cannot make a PostgreSQL table that runs statements";
    return false;
  }
  if (m_table->open(m_table, conninfo.c_str()) != 0) {
    const char* why = kova_pg_error_text(m_table);
    *error = *why != '\0' ? std::string(why) : "cannot connect to the PostgreSQL server";
    return false;
  }
  m_conninfo = conninfo;
  return true;
}

sql_outcome_t sql_pg_backend_t::run(const std::string& sql, kova_v3_reader** rows) {
  *rows = nullptr;
  if (sql.size() > static_cast<size_t>(INT32_MAX) - 1) return fail("the statement is too long");
  if (m_table->query(m_table, sql.data(), static_cast<int32_t>(sql.size())) != 0) {
    return fail(kova_pg_error_text(m_table));
  }
  if (m_table->field_count(m_table) == 0) return sql_outcome_t::ok;  // no result
  if (!columns_readable()) return sql_outcome_t::failed;
  *rows = m_table;
  return sql_outcome_t::ok;
}

sql_outcome_t sql_pg_backend_t::use_database(const std::string&, FILE*) {
  fflush(stdout);
  fprintf(stderr,
          "\\c is not available with --pg: the connection text names the database "
          "(dbname=...)\n");
  return sql_outcome_t::failed;
}

std::string sql_pg_backend_t::prompt_name() {
  static const char kAsk[] = "select current_database()::text";
  if (!m_database.empty()) return m_database;
  int32_t len = 0;
  const char* name = nullptr;
  if (m_table->query(m_table, kAsk, static_cast<int32_t>(sizeof kAsk - 1)) == 0 &&
      m_table->cursor_next(m_table) == 0) {
    name = m_table->get_string(m_table, 0, &len);
  }
  m_database = name != nullptr && len > 0 ? std::string(name, static_cast<size_t>(len)) : "pg";
  return m_database;
}

// Prints why a statement failed, then checks the connection: one that broke
// is made again; when that fails the server cannot be reached.
sql_outcome_t sql_pg_backend_t::fail(const std::string& text) {
  fflush(stdout);
  const char* shown = text.empty() ? "the statement failed" : text.c_str();
  fprintf(stderr, has_severity(shown) ? "%s\n" : "ERROR: %s\n", shown);
  if (m_table->open(m_table, m_conninfo.c_str()) == 0) return sql_outcome_t::failed;
  const char* why = kova_pg_error_text(m_table);
  fprintf(stderr, "The connection to the server was lost. Attempting reset: Failed.\n%s\n",
          *why != '\0' ? why : "cannot connect to the PostgreSQL server");
  return sql_outcome_t::unreachable;
}

// Reads every value of the result once: a column of a type the table cannot
// read, or a value it cannot read, fails the statement before anything is
// printed rather than printing a wrong or empty value.
bool sql_pg_backend_t::columns_readable() {
  const int32_t n = m_table->field_count(m_table);
  std::vector<int32_t> types(static_cast<size_t>(n > 0 ? n : 0));
  for (int32_t j = 0; j < n; ++j) {
    const kova_v3_field_t* f = m_table->field_get(m_table, j);
    if (f == nullptr) {
      report_unreadable(j, -1);
      return false;
    }
    types[static_cast<size_t>(j)] = f->flags & KOVA_FIELD_TYPE_MASK;
  }
  m_table->cursor_reset(m_table);
  for (int64_t row = 0; m_table->cursor_next(m_table) == 0; ++row) {
    for (int32_t j = 0; j < n; ++j) {
      if (m_table->is_null(m_table, j) == 0 &&
          !value_readable(m_table, j, types[static_cast<size_t>(j)])) {
        report_unreadable(j, row);
        return false;
      }
    }
  }
  m_table->cursor_reset(m_table);
  return true;
}

// The error for column `column`, naming its type and a cast that makes it
// readable; `row` >= 0 names the value's row (counted from 1 for people).
void sql_pg_backend_t::report_unreadable(int32_t column, int64_t row) {
  const char* raw = nullptr;
  uint32_t oid = 0;
  kova_reader_t* table = kova_reader_t::from_handle(m_table);
  const auto* pg = table != nullptr && table->implement_type() == KOVA_READER_PG
                       ? static_cast<rdbms_table_pg_t*>(table)
                       : nullptr;
  const std::string name = pg != nullptr && pg->column_info(column, &raw, &oid)
                               ? std::string(raw)
                               : "#" + std::to_string(column + 1);
  bool numeric = false;
  const std::string type = type_name(oid, &numeric);
  const std::string expr = plain_identifier(name) ? name : "(...)";
  const std::string cast = numeric ? expr + "::float8 or " + expr + "::text" : expr + "::text";
  fflush(stdout);
  if (row < 0) {
    fprintf(stderr,
            "ERROR: column \"%s\" has a type kova cannot read exactly (%s); cast it, e.g. %s\n",
            name.c_str(), type.c_str(), cast.c_str());
  } else {
    fprintf(stderr,
            "ERROR: column \"%s\", row %lld: a %s value kova cannot read; cast it, e.g. %s\n",
            name.c_str(), static_cast<long long>(row + 1), type.c_str(), cast.c_str());
  }
}

// The server's name of the type `oid` ("numeric", "integer[]"); this
// replaces the table's result. *numeric is set for numeric.
std::string sql_pg_backend_t::type_name(uint32_t oid, bool* numeric) {
  static const char kAsk[] = "select format_type($1::oid, NULL)";
  *numeric = oid == kPgNumericOid;
  const std::string oid_text = std::to_string(oid);
  const char* const values[] = {oid_text.c_str()};
  int32_t len = 0;
  const char* text = nullptr;
  if (kova_pg_query_params(m_table, kAsk, static_cast<int32_t>(sizeof kAsk - 1), values, 1) == 0 &&
      m_table->cursor_next(m_table) == 0) {
    text = m_table->get_string(m_table, 0, &len);
  }
  return text != nullptr && len > 0 ? std::string(text, static_cast<size_t>(len))
                                    : "type " + oid_text;
}
