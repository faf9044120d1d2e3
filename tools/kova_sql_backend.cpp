#include "kova_sql_backend.h"

#include <climits>

#include "kova_sql_print.h"

namespace {

// The size of the echo request that tells whether the server answers.
constexpr int32_t kEchoProbeBytes = 64;

}  // namespace

bool sql_error_unreachable(int32_t err) {
  switch (err) {
    case KOVA_EIO:
    case KOVA_EINPROGRESS:
    case KOVA_ENETRESET:
    case KOVA_ETIMEDOUT:
    case 9:    // bad socket
    case 32:   // broken pipe
    case 100:  // address in use
    case 101:  // address not available
    case 103:  // already connecting
    case 106:  // connection aborted
    case 107:  // connection refused
    case 108:  // connection reset
    case 110:  // host unreachable
    case 113:  // already connected
    case 116:  // network down
    case 118:  // network unreachable
    case 119:  // no buffer space
    case 126:  // not connected
    case 128:  // not a socket
      return true;
    default:
      return false;
  }
}

const char* shell_error_text(kova_v3_t* h) { return kova_v3_error_text(h); }

sql_kova_backend_t::sql_kova_backend_t(kova_v3_t* h, const std::string& database)
    : m_h(h), m_database(database) {}

sql_outcome_t sql_kova_backend_t::run(const std::string& sql, kova_v3_reader** rows) {
  *rows = nullptr;
  if (sql.size() > static_cast<size_t>(INT32_MAX) - 1) return report(KOVA_EINVAL);
  const char* db = m_database.empty() ? nullptr : m_database.c_str();
  const int32_t r = m_h->query(m_h, sql.data(), static_cast<int32_t>(sql.size()), nullptr, db);
  if (r != 0) return report(r);
  *rows = m_h->store_result(m_h);
  return sql_outcome_t::ok;
}

// A statement without effect checks that the server knows the database
// before the following statements go there.
sql_outcome_t sql_kova_backend_t::use_database(const std::string& database, FILE* notices) {
  static const char kProbe[] = "select 1";
  const std::string target = database.empty() ? m_database : database;
  const int32_t r = m_h->query(m_h, kProbe, static_cast<int32_t>(sizeof kProbe - 1), nullptr,
                               target.empty() ? nullptr : target.c_str());
  if (r != 0) {
    const sql_outcome_t outcome = report(r);
    fprintf(stderr, "Previous database kept\n");
    return outcome;
  }
  m_database = target;
  const char* current = m_h->db_current(m_h);
  const std::string shown = current != nullptr && *current != '\0' ? current : target;
  const char* user = m_h->user_name(m_h);
  fflush(stdout);
  if (user != nullptr && *user != '\0') {
    fprintf(notices, "You are now connected to database \"%s\" as user \"%s\".\n", shown.c_str(),
            user);
  } else {
    fprintf(notices, "You are now connected to database \"%s\".\n", shown.c_str());
  }
  return sql_outcome_t::ok;
}

std::string sql_kova_backend_t::prompt_name() {
  const char* db = m_h->db_current(m_h);
  std::string name = db != nullptr && *db != '\0' ? db : m_database;
  return name.empty() ? "kova" : name;
}

sql_outcome_t sql_kova_backend_t::report(int32_t err) {
  fflush(stdout);
  const char* text = shell_error_text(m_h);
  if (text == nullptr || *text == '\0') text = sql_error_meaning(err);
  fprintf(stderr, "ERROR: %s\n(error %d %s)\n", text, static_cast<int>(err), sql_error_name(err));
  if (!sql_error_unreachable(err)) return sql_outcome_t::failed;
  // 5 is also the status of a server whose database failed to read or write:
  // when the server answers its diagnostic echo, it was reached.
  if (err == KOVA_EIO && m_h->call_test(m_h, kEchoProbeBytes, 0) == 0) {
    return sql_outcome_t::failed;
  }
  return sql_outcome_t::unreachable;
}
