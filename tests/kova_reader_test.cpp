/*
 * Tests kova_reader_t through the C handle record it exposes, using a fake table derived from it
 * that holds fixed fields and one row of values. Tests call the record's slots and the exported
 * kova_v3_* functions, then check four things: arguments and results pass through unchanged, each
 * slot sits at a fixed word offset, invalid handles and field indexes are refused with exactly one
 * log line, and values and field names become text padded to a display width. Log output is
 * captured by installing a callback that stores each formatted message with its function name, so
 * tests can count lines. The fake records every operation it receives in m_calls, and the fixture
 * builds twelve fields whose indexes match the enum.
 */
#include "sql/kova_reader.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gux/gux_datetime.h"
#include "gux/gux_log.h"
#include "kova/kova_errno.h"
#include "sql/data_type_table.h"
#include "sql/kova_reader_api.h"

namespace {

// Log lines with the function name they were logged under.
struct line_t {
  // Function name handed to the log callback, or empty when the callback got null.
  std::string func;
  std::string msg;
};
// Global because the log callback is a plain function with no context argument. Every func_log_t
// shares it, so constructing a second one clears the lines the first has collected.
std::vector<line_t> g_lines;

// Matches the log callback signature; the unnamed arguments are ignored. The format arrives as a
// pointer to a pointer and is dereferenced, with a null format giving an empty message. vsnprintf
// truncates anything longer than 1023 characters.
void capture(const char*, int, const char* func, int, va_list args, const char** fmt) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, *fmt ? *fmt : "", args);
  g_lines.push_back({func ? func : "", buf});
}

class func_log_t {
 public:
  // Clears earlier lines and installs capture, so a test sees only the lines logged while this
  // object lives; the destructor passes null callbacks back to log_set_callbacks.
  func_log_t() {
    g_lines.clear();
    log_set_callbacks(capture, nullptr);
  }
  ~func_log_t() { log_set_callbacks(nullptr, nullptr); }
  const std::vector<line_t>& lines() const { return g_lines; }
  // Matches the message text exactly and ignores the function name, so a test that also needs the
  // name reads lines() directly.
  bool has(const std::string& msg) const {
    for (const line_t& l : g_lines) {
      if (l.msg == msg) return true;
    }
    return false;
  }
  void clear() { g_lines.clear(); }
};

// A table with fixed fields and one current row held in plain members. Every
// operation it supplies notes its name and arguments in m_calls so that the
// wiring of the handle record can be checked; the ones it does not supply
// (cursor_new, cursor_set, row_bytes, ...) are kova_reader_t's.
class fake_table_t : public kova_reader_t {
 public:
  // One field's value in the single current row. present false means null, and only the member
  // that matches the field's type is read or written.
  struct value_t {
    bool present = false;
    uint8_t b = 0;
    int32_t i = 0;
    int64_t l = 0;
    float f = 0;
    double d = 0;
    std::string s;
    const void* p = nullptr;  // pointer fields and by-reference fields
  };

  // The optional flag is set in the destructor, so a test can see whether kill_me deleted the
  // table.
  explicit fake_table_t(bool* deleted = nullptr) : m_deleted(deleted) {}
  ~fake_table_t() override {
    if (m_deleted != nullptr) *m_deleted = true;
  }

  // Adds a field; show_length is the field's own display width.
  int32_t add(const char* name, int32_t type, uint8_t show_length = 0, bool ref = false) {
    // m_fields is a deque, so emplace_back never moves existing slots; rec.name below points into
    // slot.name's buffer and stays valid as more fields are added.
    field_slot_t& slot = m_fields.emplace_back();
    slot.name = name;
    slot.rec.name = slot.name.c_str();
    slot.rec.index = static_cast<uint16_t>(m_fields.size() - 1);
    // Packs the masked type id, the by-reference bit and the null bit into one byte. Every field
    // starts with the null bit set, but the fake's is_null looks at value_t::present, not at this
    // flag.
    slot.rec.flags = static_cast<uint8_t>((type & KOVA_FIELD_TYPE_MASK) |
                                          (ref ? KOVA_FIELD_IS_REF : 0) | KOVA_FIELD_IS_NULL);
    slot.rec.show_length = show_length;
    slot.rec.name_len = static_cast<uint8_t>(slot.name.size());
    m_values.emplace_back();
    return slot.rec.index;
  }
  value_t& value(int32_t i) { return m_values[static_cast<size_t>(i)]; }
  std::vector<std::string> m_calls;

  // The remaining overrides answer with fixed, distinct results so a test can tell which operation
  // a slot reached.
  int32_t implement_type() override { return KOVA_READER_LOCAL; }
  // Returns 40 rather than 0 so that forwarding of a non-zero result through the open slot is
  // visible.
  int32_t open(const char* text) override { return note("open(" + str(text) + ")", 40); }
  int32_t query(const char*, int32_t) override { return KOVA_ENOSYS; }
  int32_t field_count() override { return static_cast<int32_t>(m_fields.size()); }
  // Writes 7 here and 8 in field_add_ref, so the out value shows which of the two operations the
  // slot reached.
  int32_t field_add(const char* name, int32_t type, int32_t length, int32_t is_null,
                    int32_t* out) override {
    *out = 7;
    return note("field_add(" + str(name) + "," + args(type, length, is_null) + ")", 0);
  }
  int32_t field_add_ref(const char* name, int32_t type, int32_t length, int32_t is_null,
                        int32_t* out) override {
    *out = 8;
    return note("field_add_ref(" + str(name) + "," + args(type, length, is_null) + ")", 0);
  }
  // Any index outside 0..count-1, negative ones included, gives null.
  const kova_v3_field_t* field_get(int32_t i) override {
    return valid(i) ? &m_fields[static_cast<size_t>(i)].rec : nullptr;
  }
  // A null name never matches, and the first field with an equal name wins, so duplicate names
  // resolve to the earliest index.
  const kova_v3_field_t* field_find(const char* name) override {
    for (const field_slot_t& f : m_fields) {
      if (name != nullptr && f.name == name) return &f.rec;
    }
    return nullptr;
  }
  int32_t cursor_next() override { return note("cursor_next()", 120); }
  int32_t cursor_reset() override { return note("cursor_reset()", 0); }
  // clear returns nothing, so the result note hands back is discarded.
  void clear(int32_t rows, int32_t fields) override { note("clear(" + args(rows, fields) + ")"); }
  // The 3 is an int converted to int64_t on return.
  int64_t row_count() override { return note("row_count()", 3); }
  // Answers 1 (null) for an invalid index or an absent value, 0 otherwise.
  int32_t is_null(int32_t i) override {
    note("is_null(" + args(i) + ")");
    return valid(i) && value(i).present ? 0 : 1;
  }
  const uint8_t* get_bool(int32_t i) override { return get<uint8_t>(i, KOVA_DT_BOOL, &value_t::b); }
  const int32_t* get_int(int32_t i) override { return get<int32_t>(i, KOVA_DT_INT, &value_t::i); }
  const int64_t* get_int64(int32_t i) override {
    return get<int64_t>(i, KOVA_DT_INT64, &value_t::l);
  }
  const int64_t* get_datetime_ms(int32_t i) override {
    return get<int64_t>(i, KOVA_DT_DATETIME, &value_t::l);
  }
  const float* get_float(int32_t i) override { return get<float>(i, KOVA_DT_FLOAT, &value_t::f); }
  const double* get_double(int32_t i) override {
    return get<double>(i, KOVA_DT_DOUBLE, &value_t::d);
  }
  // len is zeroed first so callers see 0 whenever null is returned. A by-reference string is
  // measured with strlen and ends at its first NUL, while a stored string keeps its full size,
  // embedded NULs included.
  const char* get_string(int32_t i, int32_t* len) override {
    *len = 0;
    if (!is(i, KOVA_DT_STRING) || !value(i).present) return nullptr;
    if (ref(i)) {
      const char* p = static_cast<const char*>(value(i).p);
      *len = static_cast<int32_t>(strlen(p));
      return p;
    }
    *len = static_cast<int32_t>(value(i).s.size());
    return value(i).s.data();
  }
  // Accepts pointer fields and every by-reference field, which is how the by-reference tests read
  // back the stored caller address whatever the field's type.
  void* get_pointer(int32_t i) override {
    if (!valid(i) || !(is(i, KOVA_DT_POINTER) || ref(i)) || !value(i).present) return nullptr;
    return const_cast<void*>(value(i).p);
  }
  int32_t row_add() override { return note("row_add()", 0); }
  // Records the call and returns 0 even for an invalid index; only a valid index is cleared.
  int32_t set_null(int32_t i) override {
    if (valid(i)) value(i).present = false;
    return note("set_null(" + args(i) + ")", 0);
  }
  int32_t set_bool(int32_t i, bool v) override {
    // The helper refuses by-reference fields, so these plain setters only ever write into value_t.
    return set(i, KOVA_DT_BOOL, "set_bool(" + args(i, v) + ")", [&](value_t& x) { x.b = v; });
  }
  int32_t set_int(int32_t i, int32_t v) override {
    return set(i, KOVA_DT_INT, "set_int(" + args(i, v) + ")", [&](value_t& x) { x.i = v; });
  }
  int32_t set_int64(int32_t i, int64_t v) override {
    return set(i, KOVA_DT_INT64, "set_int64(" + args(i, v) + ")", [&](value_t& x) { x.l = v; });
  }
  int32_t set_datetime_ms(int32_t i, int64_t v) override {
    return set(i, KOVA_DT_DATETIME, "set_datetime_ms(" + args(i, v) + ")",
               [&](value_t& x) { x.l = v; });
  }
  int32_t set_float(int32_t i, float v) override {
    // std::to_string prints six decimals, so 1.5 is recorded as "1.500000", as the expected call
    // list shows.
    return set(i, KOVA_DT_FLOAT, "set_float(" + args(i) + "," + std::to_string(v) + ")",
               [&](value_t& x) { x.f = v; });
  }
  int32_t set_double(int32_t i, double v) override {
    return set(i, KOVA_DT_DOUBLE, "set_double(" + args(i) + "," + std::to_string(v) + ")",
               [&](value_t& x) { x.d = v; });
  }
  int32_t set_string(int32_t i, const char* s, int32_t len) override {
    // The call text uses str(s), which stops at the first NUL, while the value copies exactly len
    // bytes, so "a\0b" with len 3 keeps all three bytes.
    return set(i, KOVA_DT_STRING, "set_string(" + args(i) + "," + str(s) + "," + args(len) + ")",
               [&](value_t& x) { x.s.assign(s, static_cast<size_t>(len)); });
  }
  // Unlike the plain setters, this accepts by-reference fields. Storing null marks the field
  // absent, so a null address reads back as a null field.
  int32_t set_pointer(int32_t i, const void* p) override {
    note("set_pointer(" + args(i) + ")");
    if (!valid(i) || !(is(i, KOVA_DT_POINTER) || ref(i))) return KOVA_EINVAL;
    value(i).p = p;
    value(i).present = p != nullptr;
    return 0;
  }
  int32_t row_add_commit() override { return note("row_add_commit()", 0); }
  int32_t editing_mode_get() override { return note("editing_mode_get()", 1); }
  void editing_mode_set(int32_t on) override { note("editing_mode_set(" + args(on) + ")"); }
  // Neither timestamp overload is recorded in m_calls.
  void has_timestamp_field(int32_t) override {}
  int32_t has_timestamp_field() override { return 0; }

  using kova_reader_t::reset_text_buffers;

 private:
  // Owns the name string whose buffer rec.name points at.
  struct field_slot_t {
    std::string name;
    kova_v3_field_t rec{};
  };

  // Null becomes "(null)" so call text is never built from a null pointer.
  static std::string str(const char* s) { return s ? s : "(null)"; }
  template <typename... T>
  static std::string args(T... v) {
    std::string out;
    for (long long x : {static_cast<long long>(v)...}) {
      out += (out.empty() ? "" : ",") + std::to_string(x);
    }
    return out;
  }
  template <typename R = int32_t>
  R note(const std::string& call, R result = R()) {
    m_calls.push_back(call);
    return result;
  }
  bool valid(int32_t i) const { return i >= 0 && static_cast<size_t>(i) < m_fields.size(); }
  // Has no bounds check; every caller tests valid or is first, so the index is already known to be
  // in range.
  bool ref(int32_t i) const {
    return (m_fields[static_cast<size_t>(i)].rec.flags & KOVA_FIELD_IS_REF) != 0;
  }
  // Compares only the masked type bits, so a by-reference field still counts as its base type.
  bool is(int32_t i, int32_t type) const {
    return valid(i) && (m_fields[static_cast<size_t>(i)].rec.flags & KOVA_FIELD_TYPE_MASK) == type;
  }
  template <typename T>
  const T* get(int32_t i, int32_t type, T value_t::*member) {
    note("get(" + args(i, type) + ")");
    if (!is(i, type) || !value(i).present) return nullptr;
    if (ref(i)) return static_cast<const T*>(value(i).p);
    return &(value(i).*member);
  }
  // Records the call before checking, so m_calls also lists refused calls. A wrong type or a
  // by-reference field gives KOVA_EINVAL and leaves the value untouched.
  int32_t set(int32_t i, int32_t type, const std::string& call,
              const std::function<void(value_t&)>& write) {
    note(call);
    if (!is(i, type) || ref(i)) return KOVA_EINVAL;
    write(value(i));
    value(i).present = true;
    return 0;
  }

  // Deques keep element addresses stable as fields are appended, which get's returned pointers and
  // each rec.name rely on; one test adds 200 fields.
  std::deque<field_slot_t> m_fields;
  std::deque<value_t> m_values;
  bool* m_deleted;
};

// Field indexes of the fixture's table.
enum {
  kId,
  kTemperature,
  kFlag,
  kBig,
  kFloat,
  kDouble,
  kCity,
  kTs,
  kPtr,
  kBin,
  kIntRef,
  kStrRef,
};
// 12 fields, indexes 0 through 11.
constexpr int32_t kFieldCount = kStrRef + 1;

class KovaReader : public ::testing::Test {
 protected:
  // The order of these add calls must match the enum. Only city (9), bin (4) and sref (5) give
  // their own width; the others pass 0 and take their width from the type.
  KovaReader() {
    t.add("id", KOVA_DT_INT);
    t.add("temperature", KOVA_DT_INT);
    t.add("flag", KOVA_DT_BOOL);
    t.add("big", KOVA_DT_INT64);
    t.add("f", KOVA_DT_FLOAT);
    t.add("d", KOVA_DT_DOUBLE);
    t.add("city", KOVA_DT_STRING, 9);
    t.add("ts", KOVA_DT_DATETIME);
    t.add("p", KOVA_DT_POINTER);
    t.add("bin", KOVA_DT_BINARY, 4);
    t.add("iref", KOVA_DT_INT, 0, true);
    t.add("sref", KOVA_DT_STRING, 5, true);
  }
  // len starts at -5 so a call that never writes it fails EXPECT_GE. The string is built from len,
  // so padding and embedded NULs are kept.
  std::string aligned(int32_t i) {
    int32_t len = -5;
    const char* s = h->get_str_aligned(h, i, &len);
    EXPECT_GE(len, 0);
    return std::string(s, static_cast<size_t>(len < 0 ? 0 : len));
  }
  std::string header(int32_t i) {
    int32_t len = -5;
    const char* s = h->get_field_aligned(h, i, &len);
    EXPECT_GE(len, 0);
    return std::string(s, static_cast<size_t>(len < 0 ? 0 : len));
  }

  fake_table_t t;
  // Members initialise in declaration order, so t exists before its handle is taken here.
  kova_v3_reader* h = t.handle();
};

// --- the handle record ---------------------------------------------------

TEST_F(KovaReader, HandleRecordFollowsTheVirtualTableAndPointsBack) {
  // Word 0 of the record, self, is the address of the kova_reader_t base.
  EXPECT_EQ(h->self, static_cast<kova_reader_t*>(&t));
  EXPECT_EQ(kova_reader_t::from_handle(h), &t);
  // The record starts exactly one pointer after the base object: 8 bytes where pointers are 8
  // bytes.
  EXPECT_EQ(reinterpret_cast<char*>(h) - reinterpret_cast<char*>(static_cast<kova_reader_t*>(&t)),
            static_cast<ptrdiff_t>(sizeof(void*)));
  // Both a null handle and a zeroed record whose self is null map to no object.
  EXPECT_EQ(kova_reader_t::from_handle(nullptr), nullptr);
  kova_v3_reader empty{};
  EXPECT_EQ(kova_reader_t::from_handle(&empty), nullptr);
}

// A slot's content as the word a host reads.
template <typename F>
const void* as_word(F fn) {
  // Turns a function pointer into a data pointer so it can be compared with a word read straight
  // out of the record.
  return reinterpret_cast<const void*>(fn);
}

TEST_F(KovaReader, EverySlotSitsAtItsIndexAndHoldsItsFunction) {
  struct slot_t {
    size_t index;
    size_t offset;
    const void* fn;
  };
// Pairs each expected word index with the member's real offsetof and the function expected in it.
#define SLOT(n, field, fn) \
  { n, offsetof(kova_v3_reader, field), as_word(fn) }
  // Words 1 to 54; word 0 is self and is checked separately. Words 1 and 2 hold the plain
  // catalogue functions, the rest hold kova_v3_* functions.
  const slot_t kSlots[] = {
      SLOT(1, datatype_info, datatype_info),
      SLOT(2, datatype_by_name, datatype_by_name),
      SLOT(3, kill_me, kova_v3_kill_me),
      SLOT(4, open, kova_v3_open),
      SLOT(5, query, kova_v3_table_query),
      SLOT(6, field_count, kova_v3_field_count),
      SLOT(7, field_add, kova_v3_field_add),
      SLOT(8, field_add_ref, kova_v3_field_add_ref),
      SLOT(9, field_get, kova_v3_field_get),
      SLOT(10, field_find, kova_v3_field_find),
      SLOT(11, field_get_datatype, kova_v3_field_get_datatype),
      SLOT(12, field_find_datatype, kova_v3_field_find_datatype),
      SLOT(13, field_show_length, kova_v3_field_show_length),
      SLOT(14, row_count, kova_v3_row_count),
      SLOT(15, cursor_new, kova_v3_cursor_new),
      SLOT(16, cursor_next, kova_v3_cursor_next),
      SLOT(17, cursor_set, kova_v3_cursor_set),
      SLOT(18, cursor_reset, kova_v3_cursor_reset),
      SLOT(19, get_str_aligned, kova_v3_get_str_aligned),
      SLOT(20, get_field_aligned, kova_v3_get_field_aligned),
      SLOT(21, clear, kova_v3_clear),
      SLOT(22, is_null, kova_v3_is_null),
      SLOT(23, get_bool, kova_v3_get_bool),
      SLOT(24, get_int, kova_v3_get_int),
      SLOT(25, get_int64, kova_v3_get_int64),
      SLOT(26, get_datetime_ms, kova_v3_get_datetime_ms),
      SLOT(27, get_float, kova_v3_get_float),
      SLOT(28, get_double, kova_v3_get_double),
      SLOT(29, get_string, kova_v3_get_string),
      SLOT(30, get_pointer, kova_v3_get_pointer),
      SLOT(31, row_add, kova_v3_row_add),
      SLOT(32, set_null, kova_v3_set_null),
      SLOT(33, set_bool, kova_v3_set_bool),
      SLOT(34, set_int, kova_v3_set_int),
      SLOT(35, set_int64, kova_v3_set_int64),
      SLOT(36, set_datetime_ms, kova_v3_set_datetime_ms),
      SLOT(37, set_float, kova_v3_set_float),
      SLOT(38, set_double, kova_v3_set_double),
      SLOT(39, set_string, kova_v3_set_string),
      SLOT(40, set_pointer, kova_v3_set_pointer),
      SLOT(41, set_bool_ref, kova_v3_set_bool_ref),
      SLOT(42, set_int_ref, kova_v3_set_int_ref),
      SLOT(43, set_int64_ref, kova_v3_set_int64_ref),
      SLOT(44, set_datetime_ms_ref, kova_v3_set_datetime_ms_ref),
      SLOT(45, set_float_ref, kova_v3_set_float_ref),
      SLOT(46, set_double_ref, kova_v3_set_double_ref),
      SLOT(47, set_string_ref, kova_v3_set_string_ref),
      SLOT(48, row_add_commit, kova_v3_row_add_commit),
      SLOT(49, editing_mode_get, kova_v3_editing_mode_get),
      SLOT(50, editing_mode_set, kova_v3_editing_mode_set),
      SLOT(51, row_bytes, kova_v3_row_bytes),
      SLOT(52, row_waste_bytes, kova_v3_row_waste_bytes),
      SLOT(53, row_block_bytes_get, kova_v3_row_block_bytes_get),
      SLOT(54, row_block_bytes_set, kova_v3_row_block_bytes_set),
  };
#undef SLOT
  // 55 words of 8 bytes gives 440, so the record holds nothing besides self and the 54 slots.
  EXPECT_EQ(sizeof(kova_v3_reader), 55 * 8u);
  EXPECT_EQ(offsetof(kova_v3_reader, self), 0u);
  // Read the record the way a host without the C declaration would: as 55
  // pointer-sized words.
  const void* const* words = reinterpret_cast<const void* const*>(h);
  EXPECT_EQ(words[0], static_cast<kova_reader_t*>(&t));
  for (const slot_t& s : kSlots) {
    SCOPED_TRACE(s.index);
    // Each slot's offset is its index times 8, e.g. open at index 4 sits at byte 32.
    EXPECT_EQ(s.offset, s.index * 8);
    EXPECT_EQ(words[s.index], s.fn);
  }
}

// Each record slot reaches the table's operation with its arguments and
// hands back its result.
TEST_F(KovaReader, SlotsForwardArgumentsAndResults) {
  // Starts at -9 so each out write is visible.
  int32_t out = -9;
  EXPECT_EQ(h->open(h, "src"), 40);
  EXPECT_EQ(h->field_count(h), kFieldCount);
  EXPECT_EQ(h->field_add(h, "a", 7, 20, 1, &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(h->field_add_ref(h, "b", 2, 4, 0, &out), 0);
  EXPECT_EQ(out, 8);
  EXPECT_EQ(h->row_count(h), 3);
  EXPECT_EQ(h->cursor_next(h), 120);
  EXPECT_EQ(h->cursor_reset(h), 0);
  h->clear(h, 1, 0);
  EXPECT_EQ(h->row_add(h), 0);
  EXPECT_EQ(h->set_null(h, kId), 0);
  // Passes 2 as the value; the table's set_bool takes a bool, so it is recorded as
  // "set_bool(2,1)", where the first 2 is kFlag's index.
  EXPECT_EQ(h->set_bool(h, kFlag, 2), 0);
  EXPECT_EQ(h->set_int(h, kId, -12), 0);
  EXPECT_EQ(h->set_int64(h, kBig, INT64_MIN), 0);
  EXPECT_EQ(h->set_datetime_ms(h, kTs, 1633251000123), 0);
  EXPECT_EQ(h->set_float(h, kFloat, 1.5f), 0);
  EXPECT_EQ(h->set_double(h, kDouble, -0.25), 0);
  EXPECT_EQ(h->set_string(h, kCity, "Paris", 5), 0);
  int marker = 0;
  EXPECT_EQ(h->set_pointer(h, kPtr, &marker), 0);
  EXPECT_EQ(h->is_null(h, kId), 0);
  EXPECT_EQ(h->row_add_commit(h), 0);
  EXPECT_EQ(h->editing_mode_get(h), 1);
  h->editing_mode_set(h, 1);
  // field_count and field_get are not recorded by the fake, so they do not appear; the getters
  // below run after this comparison.
  const std::vector<std::string> kCalls = {
      "open(src)",
      "field_add(a,7,20,1)",
      "field_add_ref(b,2,4,0)",
      "row_count()",
      "cursor_next()",
      "cursor_reset()",
      "clear(1,0)",
      "row_add()",
      "set_null(0)",
      "set_bool(2,1)",
      "set_int(0,-12)",
      "set_int64(3,-9223372036854775808)",
      "set_datetime_ms(7,1633251000123)",
      "set_float(4,1.500000)",
      "set_double(5,-0.250000)",
      "set_string(6,Paris,5)",
      "set_pointer(8)",
      "is_null(0)",
      "row_add_commit()",
      "editing_mode_get()",
      "editing_mode_set(1)",
  };
  // The whole list is compared, so an extra, missing or reordered forwarded call fails the test.
  EXPECT_EQ(t.m_calls, kCalls);

  // Getters return the table's own addresses, not copies.
  EXPECT_EQ(h->get_bool(h, kFlag), &t.value(kFlag).b);
  // Reads 1 because set_bool above stored true.
  EXPECT_EQ(*h->get_bool(h, kFlag), 1);
  EXPECT_EQ(h->get_int(h, kId), &t.value(kId).i);
  EXPECT_EQ(h->get_int64(h, kBig), &t.value(kBig).l);
  EXPECT_EQ(h->get_datetime_ms(h, kTs), &t.value(kTs).l);
  EXPECT_EQ(h->get_float(h, kFloat), &t.value(kFloat).f);
  EXPECT_EQ(h->get_double(h, kDouble), &t.value(kDouble).d);
  int32_t len = 0;
  EXPECT_EQ(h->get_string(h, kCity, &len), t.value(kCity).s.data());
  EXPECT_EQ(len, 5);
  EXPECT_EQ(h->get_pointer(h, kPtr), &marker);
  EXPECT_EQ(h->field_get(h, kCity)->index, kCity);
  EXPECT_EQ(h->field_find(h, "city"), h->field_get(h, kCity));
  // The catalogue slots answer the same record as a direct call; the name "real" resolves to the
  // float type's record.
  EXPECT_EQ(h->datatype_info(KOVA_DT_INT64), datatype_info(KOVA_DT_INT64));
  EXPECT_EQ(h->datatype_by_name("real"), datatype_info(KOVA_DT_FLOAT));
}

TEST_F(KovaReader, BaseOperationsAnswerTheirDefaults) {
  func_log_t log;
  // cursor_new, cursor_set and the row byte operations are not overridden by the fake, so these
  // are the base's answers: null, KOVA_ENOSYS for any index, and 0 byte counts that
  // row_block_bytes_set does not change, all without logging.
  EXPECT_EQ(h->cursor_new(h), nullptr);
  EXPECT_EQ(h->cursor_set(h, 0), KOVA_ENOSYS);
  EXPECT_EQ(h->cursor_set(h, -1), KOVA_ENOSYS);
  EXPECT_EQ(h->row_bytes(h), 0);
  EXPECT_EQ(h->row_waste_bytes(h), 0);
  EXPECT_EQ(h->row_block_bytes_get(h), 0);
  h->row_block_bytes_set(h, 4096);
  EXPECT_EQ(h->row_block_bytes_get(h), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KovaReader, FieldDatatypeIsTheCatalogueRecordOfTheFieldsType) {
  EXPECT_EQ(h->field_get_datatype(h, kBig), datatype_info(KOVA_DT_INT64));
  EXPECT_EQ(h->field_get_datatype(h, kTs), datatype_info(KOVA_DT_DATETIME));
  // The flag bits above the type do not leak into the id.
  EXPECT_EQ(h->field_get_datatype(h, kStrRef), datatype_info(KOVA_DT_STRING));
  EXPECT_EQ(h->field_find_datatype(h, "iref"), datatype_info(KOVA_DT_INT));
  // Negative, past-the-end and extreme indexes all give null.
  for (int32_t i : {-1, INT_MIN, kFieldCount, INT_MAX}) {
    EXPECT_EQ(h->field_get_datatype(h, i), nullptr) << i;
  }
  EXPECT_EQ(h->field_find_datatype(h, "nosuch"), nullptr);
  // A null name reaches the fake's field_find, which never matches it.
  EXPECT_EQ(h->field_find_datatype(h, nullptr), nullptr);
}

// --- invalid handles -----------------------------------------------------

// One case per handle function: its name (the log line's function name) and
// a call that checks the failure value.
struct null_case_t {
  const char* func;
  std::function<void(kova_v3_reader*)> call;
};

const std::vector<null_case_t>& null_cases() {
  // Built once and shared by both handles in the test below; each lambda checks the function's
  // failure result inside it.
  static const std::vector<null_case_t> kCases = {
      {"kova_v3_kill_me", [](kova_v3_reader* h) { kova_v3_kill_me(h); }},
      {"kova_v3_open", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_open(h, "x"), 40); }},
      {"kova_v3_field_count", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_count(h), 0); }},
      {"kova_v3_field_add",
       [](kova_v3_reader* h) {
         int32_t out = 5;
         // Failing int-returning calls are expected to answer 22, and the out index is set to -1
         // instead of keeping the caller's 5.
         EXPECT_EQ(kova_v3_field_add(h, "a", 2, 4, 1, &out), 22);
         EXPECT_EQ(out, -1);
       }},
      {"kova_v3_field_add_ref",
       [](kova_v3_reader* h) {
         int32_t out = 5;
         EXPECT_EQ(kova_v3_field_add_ref(h, "a", 2, 4, 1, &out), 22);
         EXPECT_EQ(out, -1);
       }},
      {"kova_v3_field_get", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_get(h, 0), nullptr); }},
      {"kova_v3_field_find",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_find(h, "a"), nullptr); }},
      {"kova_v3_field_get_datatype",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_get_datatype(h, 0), nullptr); }},
      {"kova_v3_field_find_datatype",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_find_datatype(h, "a"), nullptr); }},
      {"kova_v3_field_show_length",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_field_show_length(h, 0), 0); }},
      {"kova_v3_row_count", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_count(h), 0); }},
      {"kova_v3_cursor_new", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_cursor_new(h), nullptr); }},
      {"kova_v3_cursor_next", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_cursor_next(h), 22); }},
      {"kova_v3_cursor_set", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_cursor_set(h, 0), 22); }},
      {"kova_v3_cursor_reset", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_cursor_reset(h), 22); }},
      {"kova_v3_get_str_aligned",
       [](kova_v3_reader* h) {
         int32_t len = 5;
         // The aligned-text functions answer an empty string and set len to 0.
         EXPECT_STREQ(kova_v3_get_str_aligned(h, 0, &len), "");
         EXPECT_EQ(len, 0);
       }},
      {"kova_v3_get_field_aligned",
       [](kova_v3_reader* h) {
         int32_t len = 5;
         EXPECT_STREQ(kova_v3_get_field_aligned(h, 0, &len), "");
         EXPECT_EQ(len, 0);
       }},
      {"kova_v3_clear", [](kova_v3_reader* h) { kova_v3_clear(h, 1, 1); }},
      {"kova_v3_is_null", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_is_null(h, 0), 1); }},
      {"kova_v3_get_bool", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_bool(h, 0), nullptr); }},
      {"kova_v3_get_int", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_int(h, 0), nullptr); }},
      {"kova_v3_get_int64", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_int64(h, 0), nullptr); }},
      {"kova_v3_get_datetime_ms",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_datetime_ms(h, 0), nullptr); }},
      {"kova_v3_get_float", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_float(h, 0), nullptr); }},
      {"kova_v3_get_double",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_double(h, 0), nullptr); }},
      {"kova_v3_get_string",
       [](kova_v3_reader* h) {
         int32_t len = 5;
         EXPECT_EQ(kova_v3_get_string(h, 0, &len), nullptr);
         EXPECT_EQ(len, 0);
       }},
      {"kova_v3_get_pointer",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_get_pointer(h, 0), nullptr); }},
      {"kova_v3_row_add", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_add(h), 22); }},
      {"kova_v3_set_null", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_null(h, 0), 22); }},
      {"kova_v3_set_bool", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_bool(h, 0, 1), 22); }},
      {"kova_v3_set_int", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_int(h, 0, 1), 22); }},
      {"kova_v3_set_int64", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_int64(h, 0, 1), 22); }},
      {"kova_v3_set_datetime_ms",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_datetime_ms(h, 0, 1), 22); }},
      {"kova_v3_set_float",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_float(h, 0, 1.0f), 22); }},
      {"kova_v3_set_double",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_double(h, 0, 1.0), 22); }},
      {"kova_v3_set_string",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_string(h, 0, "a", 1), 22); }},
      {"kova_v3_set_pointer",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_pointer(h, 0, h), 22); }},
      {"kova_v3_set_bool_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_bool_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_int_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_int_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_int64_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_int64_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_datetime_ms_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_datetime_ms_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_float_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_float_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_double_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_double_ref(h, 0, nullptr), 22); }},
      {"kova_v3_set_string_ref",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_set_string_ref(h, 0, nullptr), 22); }},
      {"kova_v3_row_add_commit",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_add_commit(h), 22); }},
      {"kova_v3_editing_mode_get",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_editing_mode_get(h), 0); }},
      {"kova_v3_editing_mode_set", [](kova_v3_reader* h) { kova_v3_editing_mode_set(h, 1); }},
      {"kova_v3_row_bytes", [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_bytes(h), 0); }},
      {"kova_v3_row_waste_bytes",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_waste_bytes(h), 0); }},
      {"kova_v3_row_block_bytes_get",
       [](kova_v3_reader* h) { EXPECT_EQ(kova_v3_row_block_bytes_get(h), 0); }},
      {"kova_v3_row_block_bytes_set", [](kova_v3_reader* h) { kova_v3_row_block_bytes_set(h, 1); }},
  };
  return kCases;
}

TEST(KovaReaderHandle, InvalidHandlesAreRefusedWithOneLineUnderTheFunctionsName) {
  // Guards against a case being dropped from or added to the list unnoticed.
  ASSERT_EQ(null_cases().size(), 51u);
  // A null handle, and a record whose field 0 is null (its other slots are
  // filled, as in a record copied out of a dead table).
  fake_table_t donor;
  // A copy of a live record has every slot filled; clearing self alone makes it a record with a
  // null field 0.
  kova_v3_reader no_self = *donor.handle();
  no_self.self = nullptr;
  // Runs every case against both handles, 102 runs in all.
  for (kova_v3_reader* h : {static_cast<kova_v3_reader*>(nullptr), &no_self}) {
    for (const null_case_t& c : null_cases()) {
      SCOPED_TRACE(std::string(c.func) + (h ? " (null field 0)" : " (null handle)"));
      // Made inside the loop, so each case's lines are counted alone and must be exactly one.
      func_log_t log;
      c.call(h);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].msg, "invalid self parameter");
      EXPECT_EQ(log.lines()[0].func, c.func);
    }
  }
  // The copied record's slots were filled, yet no call reached the donor table.
  EXPECT_TRUE(donor.m_calls.empty());
}

TEST(KovaReaderHandle, KillMeDeletesTheTable) {
  bool deleted = false;
  // Deleted through kill_me below, so the test does not delete it again.
  fake_table_t* t = new fake_table_t(&deleted);
  func_log_t log;
  kova_v3_reader* h = t->handle();
  h->kill_me(h);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(log.lines().empty());
}

TEST(KovaReaderHandle, KillMeLeavesAnOwnedTableAlone) {
  bool deleted = false;
  fake_table_t* t = new fake_table_t(&deleted);
  // A table marked owned survives kill_me, which logs one line instead; the test then deletes it
  // itself.
  t->set_owned(true);
  EXPECT_TRUE(t->owned());
  func_log_t log;
  t->handle()->kill_me(t->handle());
  EXPECT_FALSE(deleted);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].func, "kova_v3_kill_me");
  // Answers 0 because this table has no fields, showing the object is still alive.
  EXPECT_EQ(t->handle()->field_count(t->handle()), 0);  // still alive and usable
  delete t;
  EXPECT_TRUE(deleted);
}

// --- display width and aligned text --------------------------------------

TEST_F(KovaReader, ShowLengthIsTheTypesWidthElseTheFieldsOwn) {
  // Fields of fixed-width types take the type's width; string and binary fields take their own
  // show_length. So iref takes int's 11 even though its own width is 0, and sref takes its own 5.
  const struct {
    int32_t index;
    int32_t width;
  } kWidths[] = {{kId, 11},  {kFlag, 3}, {kBig, 20}, {kFloat, 30},  {kDouble, 36}, {kTs, 23},
                 {kPtr, 33}, {kCity, 9}, {kBin, 4},  {kIntRef, 11}, {kStrRef, 5}};
  for (const auto& w : kWidths) {
    // The object method returns an unsigned width, while the handle slot returns int32_t.
    EXPECT_EQ(t.field_show_length(w.index), static_cast<uint32_t>(w.width)) << w.index;
    EXPECT_EQ(h->field_show_length(h, w.index), w.width) << w.index;
  }
  for (int32_t i : {-1, INT_MIN, kFieldCount, INT_MAX}) {
    // Invalid indexes give width 0.
    EXPECT_EQ(t.field_show_length(i), 0u) << i;
  }
}

TEST_F(KovaReader, ValueTextIsPaddedToTheDisplayWidth) {
  // Declared outside the cases so the by-reference fields point at variables that outlive every
  // text call.
  int caller_int = 42;
  const char caller_text[] = "hi";
  struct case_t {
    const char* what;
    int32_t index;
    std::function<void()> fill;  // null: the field stays null
    std::string expected;
  };
  // Each expected text is the value padded with spaces to the field's width. For example -12 is
  // three characters plus 8 spaces for 11, INT_MIN is exactly 11 with no padding, and "0x" plus 16
  // hex digits is 18 plus 15 spaces for 33. Text wider than the field, like the 11-character city,
  // comes back whole, not cut.
  const std::vector<case_t> kCases = {
      {"int", kId, [&] { t.set_int(kId, -12); }, "-12" + std::string(8, ' ')},
      {"null int", kId, nullptr, "Nil" + std::string(8, ' ')},
      {"int min", kTemperature, [&] { t.set_int(kTemperature, INT_MIN); }, "-2147483648"},
      {"true", kFlag, [&] { t.set_bool(kFlag, true); }, "T  "},
      {"false", kFlag, [&] { t.set_bool(kFlag, false); }, "F  "},
      {"null bool", kFlag, nullptr, "Nil"},
      {"int64 min", kBig, [&] { t.set_int64(kBig, INT64_MIN); }, "-9223372036854775808"},
      {"int64", kBig, [&] { t.set_int64(kBig, 5000000000); }, "5000000000" + std::string(10, ' ')},
      {"float", kFloat, [&] { t.set_float(kFloat, 1.5f); }, "1.5" + std::string(27, ' ')},
      {"double", kDouble, [&] { t.set_double(kDouble, -0.25); }, "-0.25" + std::string(31, ' ')},
      {"double zero", kDouble, [&] { t.set_double(kDouble, 0.0); }, "0" + std::string(35, ' ')},
      {"datetime", kTs,
       [&] {
         int64_t ms = 0;
         // Builds the millisecond count from calendar parts; its text is exactly 23 characters,
         // the datetime width, so it has no padding.
         ASSERT_TRUE(datetime_make(&ms, 2021, 10, 3, 16, 50, 0, 123));
         t.set_datetime_ms(kTs, ms);
       },
       "2021-10-03 16:50:00.123"},
      {"null datetime", kTs, nullptr, "Nil" + std::string(20, ' ')},
      {"pointer", kPtr, [&] { t.set_pointer(kPtr, reinterpret_cast<void*>(0x1234)); },
       "0x0000000000001234" + std::string(15, ' ')},
      {"null pointer", kPtr, nullptr, "Nil" + std::string(30, ' ')},
      {"string", kCity, [&] { t.set_string(kCity, "Tianjin", 7); }, "Tianjin  "},
      {"empty string", kCity, [&] { t.set_string(kCity, "", 0); }, std::string(9, ' ')},
      {"string with NUL", kCity, [&] { t.set_string(kCity, "a\0b", 3); },
       std::string("a\0b", 3) + std::string(6, ' ')},
      {"string wider than the field", kCity, [&] { t.set_string(kCity, "Ouagadougou", 11); },
       "Ouagadougou"},
      {"binary has no text", kBin, [&] { t.value(kBin).present = true; }, std::string(4, ' ')},
      {"by-reference int", kIntRef, [&] { t.set_int_ref(kIntRef, &caller_int); },
       "42" + std::string(9, ' ')},
      {"by-reference string", kStrRef, [&] { t.set_string_ref(kStrRef, caller_text); }, "hi   "},
  };
  // Every case runs on the same fixture table, so each one must first reset its field.
  for (const case_t& c : kCases) {
    SCOPED_TRACE(c.what);
    fake_table_t::value_t& v = t.value(c.index);
    // Resetting to a default value_t makes the field null, so a case without fill sees "Nil" and
    // no case inherits an earlier one's value.
    v = fake_table_t::value_t();
    if (c.fill) c.fill();
    // Created after fill, so only lines logged while producing the text are counted, and there
    // must be none.
    func_log_t log;
    EXPECT_EQ(aligned(c.index), c.expected);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(KovaReader, ValuesWithoutATextFormGiveNilAndOneLine) {
  func_log_t log;
  // A NaN float has no text form: the result is "Nil" padded to 30, with one line logged under
  // get_str_aligned.
  t.set_float(kFloat, std::nanf(""));
  EXPECT_EQ(aligned(kFloat), "Nil" + std::string(27, ' '));
  EXPECT_TRUE(log.has("double_to_str failed"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].func, "kova_reader_t::get_str_aligned");

  log.clear();
  t.set_double(kDouble, INFINITY);
  // An infinite double gives "Nil" padded to its width of 36.
  EXPECT_EQ(aligned(kDouble), "Nil" + std::string(33, ' '));
  EXPECT_TRUE(log.has("double_to_str failed"));

  // The count 0 has no text form.
  log.clear();
  t.set_datetime_ms(kTs, 0);
  EXPECT_EQ(aligned(kTs), "Nil" + std::string(20, ' '));
  EXPECT_TRUE(log.has("[r=0][n=0]datetime_to_str failed"));
}

TEST_F(KovaReader, HeaderTextIsTheNamePaddedToTheDisplayWidth) {
  // "temperature" is 11 characters, the int width, so no padding is added; "bin" is padded to its
  // own 4.
  EXPECT_EQ(header(kTemperature), "temperature");
  EXPECT_EQ(header(kId), "id" + std::string(9, ' '));
  EXPECT_EQ(header(kCity), "city     ");
  EXPECT_EQ(header(kFlag), "flag");  // longer than the width 3: whole
  EXPECT_EQ(header(kFloat), "f" + std::string(29, ' '));
  EXPECT_EQ(header(kBin), "bin ");
}

TEST_F(KovaReader, InvalidFieldIndexGivesAnEmptyTextAndOneLine) {
  // Both text calls log one line each. The message carries the index and the field count, e.g.
  // "[field_index=12, 12]invalid field_index".
  for (int32_t i : {kFieldCount, kFieldCount + 1, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(i);
    const std::string line = "[field_index=" + std::to_string(i) + ", " +
                             std::to_string(kFieldCount) + "]invalid field_index";
    func_log_t log;
    // Preset to 9 so the reset to 0 is visible.
    int32_t len = 9;
    EXPECT_STREQ(h->get_str_aligned(h, i, &len), "");
    EXPECT_EQ(len, 0);
    len = 9;
    EXPECT_STREQ(h->get_field_aligned(h, i, &len), "");
    EXPECT_EQ(len, 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].msg, line);
    EXPECT_EQ(log.lines()[0].func, "kova_reader_t::get_str_aligned");
    EXPECT_EQ(log.lines()[1].msg, line);
    EXPECT_EQ(log.lines()[1].func, "kova_reader_t::get_field_aligned");
  }
}

TEST_F(KovaReader, AFieldOfAnUnknownTypeHasNoWidthAndNoValueText) {
  // A type id the catalogue does not know gives width 0 even though the field's own width is 7.
  // One line is logged, the value text is empty, and the header is the bare name.
  const int32_t odd = t.add("odd", 12, 7);
  func_log_t log;
  EXPECT_EQ(t.field_show_length(odd), 0u);
  EXPECT_TRUE(log.has("[datatype=12]invalid data_type"));
  EXPECT_EQ(aligned(odd), "");
  EXPECT_EQ(header(odd), "odd");
  EXPECT_EQ(h->field_get_datatype(h, odd), nullptr);
}

TEST_F(KovaReader, LengthOutputMayBeNull) {
  t.set_int(kId, 7);
  // With a null length output the text still ends in a NUL, so C-string comparison works.
  EXPECT_STREQ(t.get_str_aligned(kId, nullptr), "7          ");
  EXPECT_STREQ(t.get_field_aligned(kId, nullptr), "id         ");
  EXPECT_STREQ(t.get_str_aligned(-1, nullptr), "");
}

// Each field's text lives in its own buffer: producing another field's text,
// even after the field list grew, leaves it in place.
TEST_F(KovaReader, TextsOfOtherFieldsStayValidWhileBuffersGrow) {
  t.set_int(kId, -12);
  t.set_string(kCity, "Tianjin", 7);
  // Raw pointers into the per-field buffers. Adding 200 fields and producing their headers makes
  // the buffer storage grow, and these pointers must still read the same text afterwards.
  const char* id_text = t.get_str_aligned(kId, nullptr);
  const char* city_header = t.get_field_aligned(kCity, nullptr);
  std::vector<int32_t> added;
  for (int i = 0; i < 200; ++i) added.push_back(t.add("x", KOVA_DT_INT));
  for (int32_t i : added) t.get_field_aligned(i, nullptr);
  EXPECT_STREQ(id_text, "-12        ");
  EXPECT_STREQ(city_header, "city     ");

  // The same field's next call replaces its text.
  t.set_int(kId, 5);
  EXPECT_STREQ(t.get_str_aligned(kId, nullptr), "5          ");
  // reset_text_buffers is made public in the fake by its using declaration; after it, the next
  // call still produces the full text.
  t.reset_text_buffers();
  EXPECT_STREQ(t.get_str_aligned(kId, nullptr), "5          ");
}

// --- by-reference setters ------------------------------------------------

TEST(KovaReaderRef, SettersStoreTheCallersAddressOnlyInTheirOwnByReferenceType) {
  // Binds each by-reference setter's slot to the type it accepts so one loop can try every setter
  // on every field.
  struct setter_t {
    const char* name;
    int32_t type;
    std::function<int32_t(kova_v3_reader*, int32_t, const void*)> call;
  };
  const std::vector<setter_t> kSetters = {
      {"set_bool_ref", KOVA_DT_BOOL,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_bool_ref(h, i, static_cast<const uint8_t*>(p));
       }},
      {"set_int_ref", KOVA_DT_INT,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_int_ref(h, i, static_cast<const int32_t*>(p));
       }},
      {"set_int64_ref", KOVA_DT_INT64,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_int64_ref(h, i, static_cast<const int64_t*>(p));
       }},
      {"set_datetime_ms_ref", KOVA_DT_DATETIME,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_datetime_ms_ref(h, i, static_cast<const int64_t*>(p));
       }},
      {"set_float_ref", KOVA_DT_FLOAT,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_float_ref(h, i, static_cast<const float*>(p));
       }},
      {"set_double_ref", KOVA_DT_DOUBLE,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_double_ref(h, i, static_cast<const double*>(p));
       }},
      {"set_string_ref", KOVA_DT_STRING,
       [](kova_v3_reader* h, int32_t i, const void* p) {
         return h->set_string_ref(h, i, static_cast<const char*>(p));
       }},
  };
  // One plain and one by-reference field of every type a setter exists for.
  const int32_t kTypes[] = {KOVA_DT_BOOL,  KOVA_DT_INT,    KOVA_DT_INT64, KOVA_DT_DATETIME,
                            KOVA_DT_FLOAT, KOVA_DT_DOUBLE, KOVA_DT_STRING};
  // Fourteen fields: a plain field at each even index and a by-reference field of the same type at
  // the next odd one.
  fake_table_t t;
  for (int32_t type : kTypes) {
    t.add("plain", type);
    t.add("ref", type, 0, true);
  }
  kova_v3_reader* h = t.handle();
  // Passed to every setter whatever its type, since only the address is stored.
  char caller[16] = "abc";  // stands for the caller's variable of any type

  for (const setter_t& s : kSetters) {
    SCOPED_TRACE(s.name);
    const std::string func = std::string("kova_reader_t::") + s.name;
    for (int32_t i = 0; i < t.field_count(); ++i) {
      const kova_v3_field_t* f = t.field_get(i);
      // Only the by-reference field of the setter's own type matches: one of the fourteen fields
      // per setter.
      const bool match =
          (f->flags & KOVA_FIELD_TYPE_MASK) == s.type && (f->flags & KOVA_FIELD_IS_REF) != 0;
      SCOPED_TRACE(i);
      func_log_t log;
      // Reset so each field starts null and a refused call can be seen to leave it null.
      t.value(i) = fake_table_t::value_t();
      if (match) {
        EXPECT_EQ(s.call(h, i, caller), 0);
        EXPECT_EQ(h->get_pointer(h, i), caller);
        EXPECT_EQ(h->is_null(h, i), 0);
        EXPECT_TRUE(log.lines().empty());
        // A null address makes the field null.
        EXPECT_EQ(s.call(h, i, nullptr), 0);
        EXPECT_EQ(h->is_null(h, i), 1);
      } else {
        // A refused call returns KOVA_EINVAL, leaves the field null and logs one line under
        // kova_reader_t:: followed by the setter's name.
        EXPECT_EQ(s.call(h, i, caller), KOVA_EINVAL);
        EXPECT_EQ(h->is_null(h, i), 1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].msg, "invalid datatype or is_ref");
        EXPECT_EQ(log.lines()[0].func, func);
      }
    }
    // Out-of-range indexes log the index alone, unlike the aligned-text lines, which also give the
    // field count.
    for (int32_t i : {-1, INT_MIN, t.field_count(), INT_MAX}) {
      func_log_t log;
      EXPECT_EQ(s.call(h, i, caller), KOVA_EINVAL) << i;
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].msg, "[field_index=" + std::to_string(i) + "]invalid field_index");
      EXPECT_EQ(log.lines()[0].func, func);
    }
  }
}

TEST_F(KovaReader, ByReferenceIntReadsTheCallersVariable) {
  int32_t caller = 7;
  // After the setter, get_int returns the caller's own address, so a later change to caller shows
  // up in the text: 8 becomes "8" padded to 11.
  ASSERT_EQ(h->set_int_ref(h, kIntRef, &caller), 0);
  EXPECT_EQ(h->get_int(h, kIntRef), &caller);
  caller = 8;
  EXPECT_EQ(aligned(kIntRef), "8" + std::string(10, ' '));
}

}  // namespace
