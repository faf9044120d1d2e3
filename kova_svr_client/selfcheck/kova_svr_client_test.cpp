/*
 * Fills a new local table with randomly drawn fields and rows, then reads every value back and
 * compares it with what was stored. test_table_local makes the table and hands it to
 * test_table_local_on, which times test_kova_table_local_read_write and kills the table on both
 * outcomes. The read-write test runs add_fields, check_fields, add_rows, a row-count check and
 * read_back in that order, each only while the earlier ones returned 0. The drawn field types and
 * every stored value are kept in vectors to compare against. The values come from a per-thread
 * linear congruential generator, so one seed always yields the same table.
 */
#include "selfcheck/kova_svr_client_test.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gux/gux_tool.h"
#include "kova/kova_errno.h"
#include "kova_table_local/kova_table_local_v2.h"

#define KOVA_LOG_SRC "kova_svr_client_test"
#include "gux/gux_log.h"

namespace {

// The generator's state; every thread starts where rand() starts, at seed 1.
thread_local uint32_t t_rand_state = 1;

// The table test_table_local_on builds is 100 fields by 100 rows, so 10,000 values are written and
// read back.
constexpr int32_t kTableFieldCount = 100;
constexpr int32_t kTableRowCount = 100;
// Declared string lengths are drawn from 1 to this; 0 is refused by field_add.
constexpr int32_t kMaxStringLength = 254;
// Strings declared longer than this hold "FV_<n>_END"; shorter ones 'x' bytes.
constexpr int32_t kShortStringLength = 16;
// Codes of test_table_local itself (the read-write test's are documented in
// the header): no table, no memory for the remembered values.
constexpr int32_t kNoTable = -2;
// Returned when the read-write test catches any std::exception, not only a failed allocation.
constexpr int32_t kNoMemory = -3;

// A field as drawn.
struct drawn_field_t {
  int32_t type;
  // Drawn for every type, but only string fields keep it; check_fields compares other types with
  // their storage size.
  int32_t length;
};

// A value as stored: bool, int, int64 and datetime in i.
struct cell_t {
  int64_t i = 0;
  float f = 0;
  double d = 0;
  std::string s;
};

// A draw r maps to r % 9 + 1, from 1 to 9; a draw of 17, for example, gives 17 % 9 + 1 = 9.
int32_t draw_type() {
  const int32_t type = self_test_rand() % 9 + 1;
  // Binary has no setter, and a pointer has no value the table could compare.
  if (type == KOVA_DT_BINARY || type == KOVA_DT_POINTER) return KOVA_DT_INT;
  return type;
}

// Index 3 gives "field_3"; check_fields rebuilds the same names to compare.
void field_name(int32_t index, char* out, size_t size) { snprintf(out, size, "field_%d", index); }

std::string string_value(int32_t length, int32_t r1) {
  if (length == 0) return std::string();
  if (length > kShortStringLength) {
    char text[32];
    snprintf(text, sizeof text, "FV_%d_END", r1);
    return text;
  }
  // A declared length L gives L - 1 bytes: 16 gives 15 'x' bytes, and 1 gives the empty string.
  return std::string(static_cast<size_t>(length - 1), 'x');
}

// Getters hand out addresses inside packed rows, so values are copied out
// rather than dereferenced in place.
template <typename T>
T load(const void* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The drawn field is pushed before field_add is called, so after a failure the vector also holds
// the refused field; any failure returns -1.
int32_t add_fields(kova_v3_reader* h, int32_t count, std::vector<drawn_field_t>* fields) {
  char name[32];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t type = draw_type();
    // The draw is 0 to 253, plus 1, so lengths run from 1 to 254.
    const int32_t length = self_test_rand() % kMaxStringLength + 1;
    fields->push_back({type, length});
    field_name(i, name, sizeof name);
    if (h->field_add(h, name, type, length, 0, nullptr) != 0) {
      LOG_ERR(".");
      return -1;
    }
  }
  return 0;
}

int32_t check_fields(kova_v3_reader* h, const std::vector<drawn_field_t>& fields) {
  // A table that reports another field count would have fields left unread.
  if (h->field_count(h) != static_cast<int32_t>(fields.size())) {
    LOG_ERR(".");
    return -1;
  }
  char name[32];
  for (size_t j = 0; j < fields.size(); ++j) {
    const drawn_field_t& want = fields[j];
    const kova_v3_field_t* got = h->field_get(h, static_cast<int32_t>(j));
    field_name(static_cast<int32_t>(j), name, sizeof name);
    // Only the bits under KOVA_FIELD_TYPE_MASK are compared, so other flag bits the table sets do
    // not fail the check.
    if (!got || !got->name || strcmp(got->name, name) != 0 ||
        (got->flags & KOVA_FIELD_TYPE_MASK) != want.type) {
      LOG_ERR(".");
      return -1;
    }
    int32_t length = want.length;
    if (want.type != KOVA_DT_STRING) {
      const datatype_info_t* info = h->datatype_info(want.type);
      if (!info) {
        LOG_ERR(".");
        return -1;
      }
      // A non-string field must report its type's storage size, whatever length was drawn for it.
      length = info->storage_bytes;
    }
    if (got->length != length) {
      LOG_ERR(".");
      return -1;
    }
  }
  return 0;
}

// Draws the value of one field and stores it in the row being added.
int32_t set_value(kova_v3_reader* h, int32_t index, const drawn_field_t& field, cell_t* cell) {
  // Three numbers are drawn for every value, whatever its type, so each row takes three times the
  // field count in draws.
  const int32_t r1 = self_test_rand();
  const int32_t r2 = self_test_rand() + 1;
  const int32_t r3 = self_test_rand() + 1;
  switch (field.type) {
    case KOVA_DT_BOOL:
      cell->i = r1 % 2;
      return h->set_bool(h, index, static_cast<int32_t>(cell->i));
    case KOVA_DT_INT:
      cell->i = r1;
      return h->set_int(h, index, r1);
    case KOVA_DT_INT64:
      // The product wraps to 32 bits, so the value fits an int32 although it is stored as int64.
      cell->i = self_test_mul32(r1, 2342234);
      return h->set_int64(h, index, cell->i);
    case KOVA_DT_DATETIME:
      cell->i = self_test_mul32(r1, 2342234);
      return h->set_datetime_ms(h, index, cell->i);
    case KOVA_DT_FLOAT:
      // The same float is stored in the cell and in the table, so check_value can compare with
      // exact equality.
      cell->f = static_cast<float>(r2) / 3.1415925f;
      return h->set_float(h, index, cell->f);
    case KOVA_DT_DOUBLE:
      cell->d = static_cast<double>(r3) / 2.718280076980591;
      return h->set_double(h, index, cell->d);
    case KOVA_DT_STRING:
      cell->s = string_value(field.length, r1);
      // The length is passed explicitly, so no terminator is needed in the table.
      return h->set_string(h, index, cell->s.c_str(), static_cast<int32_t>(cell->s.size()));
    default:
      // Any other type code fails with KOVA_EINVAL, which add_rows reports as -1.
      return KOVA_EINVAL;
  }
}

int32_t add_rows(kova_v3_reader* h, const std::vector<drawn_field_t>& fields, int32_t rows,
                 std::vector<cell_t>* cells) {
  const size_t width = fields.size();
  // Cells are laid out row after row: with 100 fields, row 3 fills cells 300 to 399.
  cells->resize(width * static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    if (h->row_add(h) != 0) {
      LOG_ERR(".");
      return -1;
    }
    cell_t* row = cells->data() + width * static_cast<size_t>(r);
    for (size_t j = 0; j < width; ++j) {
      if (set_value(h, static_cast<int32_t>(j), fields[j], &row[j]) != 0) {
        LOG_ERR(".");
        return -1;
      }
    }
    const int32_t rc = h->row_add_commit(h);
    if (rc != 0) {
      LOG_ERR("[r=%d]row_add_commit failed", rc);
      // A failed commit is told apart from the other failures by -5.
      return -5;
    }
  }
  return 0;
}

// 0 when the current row's field holds the remembered value, else the
// field type's code.
int32_t check_value(kova_v3_reader* h, int32_t index, int32_t type, const cell_t& want) {
  switch (type) {
    case KOVA_DT_BOOL: {
      const uint8_t* p = h->get_bool(h, index);
      return p && *p == want.i ? 0 : -11;
    }
    case KOVA_DT_INT: {
      const int32_t* p = h->get_int(h, index);
      return p && load<int32_t>(p) == want.i ? 0 : -12;
    }
    case KOVA_DT_INT64: {
      const int64_t* p = h->get_int64(h, index);
      return p && load<int64_t>(p) == want.i ? 0 : -13;
    }
    case KOVA_DT_DATETIME: {
      const int64_t* p = h->get_datetime_ms(h, index);
      return p && load<int64_t>(p) == want.i ? 0 : -13;
    }
    case KOVA_DT_FLOAT: {
      const float* p = h->get_float(h, index);
      return p && load<float>(p) == want.f ? 0 : -14;
    }
    case KOVA_DT_DOUBLE: {
      const double* p = h->get_double(h, index);
      return p && load<double>(p) == want.d ? 0 : -15;
    }
    case KOVA_DT_STRING: {
      int32_t len = 0;
      const char* p = h->get_string(h, index, &len);
      // The lengths are compared first, so memcmp never reads past the table's text; a negative
      // length fails.
      if (!p || len < 0 || static_cast<size_t>(len) != want.s.size()) return -11;
      return memcmp(p, want.s.data(), want.s.size()) == 0 ? 0 : -11;
    }
    default:
      return -11;
  }
}

// cursor_next comes before each row, so the cursor must start before the first row. A missing row
// gives -10. After the last row the next call must answer KOVA_ENODATA, otherwise -9.
int32_t read_back(kova_v3_reader* h, const std::vector<drawn_field_t>& fields, int32_t rows,
                  const std::vector<cell_t>& cells) {
  const size_t width = fields.size();
  for (int32_t r = 0; r < rows; ++r) {
    if (h->cursor_next(h) != 0) {
      LOG_ERR(".");
      return -10;
    }
    const cell_t* row = cells.data() + width * static_cast<size_t>(r);
    for (size_t j = 0; j < width; ++j) {
      const int32_t rc = check_value(h, static_cast<int32_t>(j), fields[j].type, row[j]);
      if (rc != 0) {
        LOG_ERR(".");
        return rc;
      }
    }
  }
  if (h->cursor_next(h) != KOVA_ENODATA) {
    LOG_ERR(".");
    return -9;
  }
  return 0;
}

}  // namespace

// Sets the state of the calling thread only.
void self_test_srand(uint32_t seed) { t_rand_state = seed; }

int32_t self_test_rand() {
  // The state is multiplied and increased modulo 2^32; from seed 1 the first state is 1103527590,
  // whose bits from 16 up give 16838 before the mask.
  t_rand_state = t_rand_state * 1103515245u + 12345u;
  return static_cast<int32_t>((t_rand_state >> 16) & static_cast<uint32_t>(kSelfTestRandMax));
}

// The 32-bit product is read as signed: 1000 × 2342234 = 2,342,234,000, which exceeds
// 2,147,483,647, so it becomes -1,952,733,296.
int64_t self_test_mul32(int32_t a, int32_t b) {
  const uint32_t product = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
  return static_cast<int32_t>(product);
}

int32_t test_kova_table_local_read_write(kova_v3_reader* h, int32_t field_count,
                                         int32_t row_count) {
  // Zero fields or rows are accepted; the read-back then only checks that the cursor reports no
  // data.
  if (!h || !h->self || field_count < 0 || row_count < 0) {
    LOG_ERR("[fields=%d][rows=%d]invalid params", field_count, row_count);
    return -1;
  }
  try {
    std::vector<drawn_field_t> fields;
    fields.reserve(static_cast<size_t>(field_count));
    int32_t rc = add_fields(h, field_count, &fields);
    if (rc == 0) rc = check_fields(h, fields);
    std::vector<cell_t> cells;
    if (rc == 0) rc = add_rows(h, fields, row_count, &cells);
    // A table holding a different number of rows from the number committed fails with -6 before
    // any value is read.
    if (rc == 0 && h->row_count(h) != row_count) {
      LOG_ERR(".");
      rc = -6;
    }
    if (rc == 0) rc = read_back(h, fields, row_count, cells);
    return rc;
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return kNoMemory;
  }
}

int32_t test_table_local_on(kova_v3_reader* h) {
  static const char kFunc[] = "test_table_local";
  if (!h || !h->self) {
    LOG_ERR_AT(kFunc, "invalid self parameter");
    return kNoTable;
  }
  const uint32_t start = tick_count_ms();
  const int32_t rc = test_kova_table_local_read_write(h, kTableFieldCount, kTableRowCount);
  const int32_t used = static_cast<int32_t>(tick_count_ms() - start);
  if (rc < 0) {
    // The waste is read before kill_me, since the table cannot be used after it.
    const int32_t waste = h->row_waste_bytes(h);
    LOG_ERR_AT(kFunc,
               "[r=%d][use=%d ms][waste=%d][field_count=%d][row_count=%d]"
               "test_kova_table_local_read_write called",
               rc, used, waste, kTableFieldCount, kTableRowCount);
    printf(
        "[r=%d][use=%d ms][waste=%d][field_count=%d][row_count=%d]"
        "test_kova_table_local_read_write called\n",
        rc, used, waste, kTableFieldCount, kTableRowCount);
    fflush(stdout);
    // The table is killed on failure as well, so the caller's handle cannot be used after this
    // call on either path.
    h->kill_me(h);
    return rc;
  }
  h->kill_me(h);
  return 0;
}

// Both arguments are ignored; the table made here is killed by test_table_local_on.
int32_t test_table_local(int32_t /*a*/, int64_t /*b*/) {
  kova_v3_reader* h = kova_table_local_new();
  if (!h) {
    LOG_ERR("kova_table_local_new failed");
    return kNoTable;
  }
  return test_table_local_on(h);
}
