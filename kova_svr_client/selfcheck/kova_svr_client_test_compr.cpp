/*
 * Runs each column codec through three round trips and compares what it decodes with what was
 * added. test_compress_ops finds the type's case in kCases and checks the codec slots. run_phases
 * then runs phase 1 on the thread's own context (a null ctx), and phases 2 and 3 each on a fresh
 * own_context_t, stopping at the first nonzero code. Each run_phase draws values, passes them
 * through begin, add (with rollback in phase 3), end and uncompress, keeps a copy of them in a
 * drawn_t, and check_decoded compares count and values. Only phase 1 reseeds the thread's
 * generator, so the later phases go on with its sequence.
 */
#include "selfcheck/kova_svr_client_test_compr.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gux/gux_tool.h"
#include "kova/kova_codec.h"
#include "kova/kova_errno.h"
#include "selfcheck/kova_svr_client_test.h"
#include "sql/data_type_table.h"

#define KOVA_LOG_SRC "kova_svr_client_test"
#include "gux/gux_log.h"

namespace {

// What a codec test varies by type.
struct codec_case_t {
  const char* test;     // the test's name, the operation of its log lines
  int32_t type;         // catalogue type id
  const char* name_1;   // field name given to begin in phase 1
  // Phase 1 always passes a name; the later phases pass the same name, an empty one or null
  // depending on the type, so begin is run with each kind.
  const char* name_23;  // in phases 2 and 3 (null: no name)
  // Strings use 8 because each decoded string value is read as a char pointer held in the value
  // slot.
  uint32_t width;       // bytes per decoded value
  int32_t max_length;   // begin's max_length (strings only)
};

// Serves both as begin's max_length for strings and as the bound on a drawn text's length (0 to
// 252), so every drawn text fits under it.
constexpr int32_t kStringMaxLength = 253;

// Each type appears once, so find_case's first match is the only one.
const codec_case_t kCases[] = {
    {"test_compress_bool", KOVA_DT_BOOL, "field_name_1", "field_name_1", 1, 0},
    {"test_compress_int", KOVA_DT_INT, "field_name_2", "", 4, 0},
    {"test_compress_int64", KOVA_DT_INT64, "field_name_3", nullptr, 8, 0},
    {"test_compress_float", KOVA_DT_FLOAT, "field_name_4", "field_name_4", 4, 0},
    {"test_compress_double", KOVA_DT_DOUBLE, "field_name_5", "field_name_5", 8, 0},
    {"test_compress_string", KOVA_DT_STRING, "field_name_6", "field_name_6", 8, kStringMaxLength},
};

// The numbers double as loop bounds in run_phases (2 to 3) and select name, context and peek flag
// in run_phase.
enum phase_t { kPhaseThreadContext = 1, kPhasePeek = 2, kPhaseRollback = 3 };

// The values a phase added, in order: the bytes of each fixed-width value
// (bool one byte 0 or 1), or the texts.
struct drawn_t {
  // Fixed-width types fill only `fixed`, width bytes per value back to back; strings fill only
  // `texts`.
  std::vector<uint8_t> fixed;
  std::vector<std::string> texts;
};

// A compression context of the test's own, released on every path.
class own_context_t {
 public:
  // kova_data_compr_buf_new may give null; run_phases checks get() before any phase uses it.
  own_context_t() : m_ctx(kova_data_compr_buf_new()) {}
  ~own_context_t() { kova_data_compr_buf_free(m_ctx); }
  own_context_t(const own_context_t&) = delete;
  own_context_t& operator=(const own_context_t&) = delete;
  kova_data_compr_buf_t* get() const { return m_ctx; }

 private:
  kova_data_compr_buf_t* m_ctx;
};

const codec_case_t* find_case(int32_t type) {
  for (const codec_case_t& c : kCases) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// Draws the next value of the case's type: its bytes into `value` (fixed
// widths) or its characters into `text` (strings).
void draw_value(int32_t type, uint8_t value[8], std::string* text) {
  // Only the first width bytes of `value` are set for the type; `text` is touched only for
  // strings.
  switch (type) {
    case KOVA_DT_BOOL:
      value[0] = static_cast<uint8_t>(self_test_rand() % 2);
      break;
    case KOVA_DT_INT: {
      const int32_t v = self_test_rand();
      memcpy(value, &v, sizeof v);
      break;
    }
    case KOVA_DT_INT64: {
      const int32_t a = self_test_rand();
      // The product of two draws is at most 32767 * 32767 = 1073676289, which fits in 32 bits, so
      // mul32 never wraps here and the value is never negative.
      const int64_t v = self_test_mul32(a, self_test_rand());
      memcpy(value, &v, sizeof v);
      break;
    }
    case KOVA_DT_FLOAT: {
      const int32_t a = self_test_rand();
      // Adding 1 keeps the divisor in 1 to 32768, never zero; e.g. draws 100 and 3 give 100 / 4 =
      // 25.0f.
      const float v = static_cast<float>(a) / static_cast<float>(self_test_rand() + 1);
      memcpy(value, &v, sizeof v);
      break;
    }
    case KOVA_DT_DOUBLE: {
      const int32_t a = self_test_rand();
      const double v = static_cast<double>(a) / static_cast<double>(self_test_rand() + 1);
      memcpy(value, &v, sizeof v);
      break;
    }
    default: {  // string
      // Length 0 to 252 of one repeated letter, so an empty text can occur.
      const int32_t len = self_test_rand() % kStringMaxLength;
      const char letter = static_cast<char>('a' + self_test_rand() % 26);
      text->assign(static_cast<size_t>(len), letter);
      break;
    }
  }
}

// Index of the first decoded value that differs from the remembered one, or
// count when all match. `values` holds count values of the case's width.
int32_t first_difference(const codec_case_t& c, const uint8_t* values, int32_t count,
                         const drawn_t& drawn) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* got = values + static_cast<size_t>(i) * c.width;
    const uint8_t* want = drawn.fixed.data() + static_cast<size_t>(i) * c.width;
    bool same = false;
    switch (c.type) {
      case KOVA_DT_BOOL:
        // Compared as truth values, so a codec that decodes true as any nonzero byte still passes.
        same = (got[0] != 0) == (want[0] != 0);
        break;
      case KOVA_DT_FLOAT: {
        float g, w;
        memcpy(&g, got, sizeof g);
        memcpy(&w, want, sizeof w);
        same = g == w;
        break;
      }
      case KOVA_DT_DOUBLE: {
        double g, w;
        memcpy(&g, got, sizeof g);
        memcpy(&w, want, sizeof w);
        same = g == w;
        break;
      }
      case KOVA_DT_STRING: {
        const char* text = nullptr;
        // The slot holds a char pointer; a null pointer counts as a difference.
        memcpy(&text, got, sizeof text);
        same = text && strcmp(text, drawn.texts[static_cast<size_t>(i)].c_str()) == 0;
        break;
      }
      // Int and int64 are compared byte for byte.
      default:  // int, int64
        same = memcmp(got, want, c.width) == 0;
        break;
    }
    if (!same) return i;
  }
  return count;
}

// Compares a decode with the values of the phase: 0, or 14 (logged).
int32_t check_decoded(const codec_case_t& c, int phase, const void* values, uint32_t size,
                      int32_t count, const drawn_t& drawn) {
  // With no values the decoded count is 0; e.g. int with size 4000 gives 1000, and size 4002 also
  // gives 1000 but fails the remainder check.
  const int32_t decoded = values ? static_cast<int32_t>(size / c.width) : 0;
  if (decoded != count || (values && size % c.width != 0)) {
    LOG_ERR_AT(c.test, "[count=%d, %d]", decoded, count);
    return KOVA_EFAULT;
  }
  // Zero values pass once the counts agree, without reading `values`.
  if (count == 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  const int32_t i = first_difference(c, bytes, count, drawn);
  if (i == count) return 0;
  // Only the int rollback case logs the two differing values.
  if (c.type == KOVA_DT_INT && phase == kPhaseRollback) {
    int32_t got, want;
    memcpy(&got, bytes + static_cast<size_t>(i) * 4, sizeof got);
    memcpy(&want, drawn.fixed.data() + static_cast<size_t>(i) * 4, sizeof want);
    LOG_ERR_AT(c.test, "[count=%d, %d][i=%d][v=%d, %d]value check failed", count, count, i, got,
               want);
  } else {
    LOG_ERR_AT(c.test, "[count=%d, %d][i=%d]value check failed", count, count, i);
  }
  return KOVA_EFAULT;
}

// One phase: begin, `count` adds (each taken back and repeated in the
// rollback phase), end and uncompress, then the comparison. ctx is null in
// the first phase (the thread's own context).
int32_t run_phase(const codec_case_t& c, const datatype_ops_t* ops, int phase, int32_t count,
                  kova_data_compr_buf_t* ctx) {
  // Phase 1 takes name_1; phases 2 and 3 take name_23.
  const char* name = phase == kPhaseThreadContext ? c.name_1 : c.name_23;
  int32_t rc = ops->compress_begin(name, c.max_length, ctx);
  if (rc != 0) {
    LOG_ERR_AT(c.test, ".");
    return rc;
  }
  if (phase == kPhaseThreadContext) {
    // Seeded after begin from the clock in phase 1 only; the modulus keeps the seed below
    // 2147483647.
    self_test_srand(static_cast<uint32_t>(perf_count_us() % 2147483647u));
  }
  drawn_t drawn;
  const bool is_string = c.type == KOVA_DT_STRING;
  if (is_string) {
    drawn.texts.reserve(static_cast<size_t>(count));
  } else {
    drawn.fixed.reserve(static_cast<size_t>(count) * c.width);
  }
  uint8_t value[8] = {};
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    draw_value(c.type, value, &text);
    const void* p = is_string ? static_cast<const void*>(text.c_str()) : value;
    const uint32_t len = is_string ? static_cast<uint32_t>(text.size()) : c.width;
    rc = ops->compress_add(p, len, nullptr, ctx);
    // The add is taken back and the same value added again, so the stream must still hold one
    // value per draw; a rollback that removed more or less than the last add shows as a count or
    // value difference.
    if (rc == 0 && phase == kPhaseRollback) {
      rc = ops->compress_rollback(ctx);
      if (rc == 0) rc = ops->compress_add(p, len, nullptr, ctx);
    }
    if (rc != 0) {
      LOG_ERR_AT(c.test, ".");
      return rc;
    }
    // A value is remembered only after the codec accepted it.
    if (is_string) {
      drawn.texts.push_back(text);
    } else {
      drawn.fixed.insert(drawn.fixed.end(), value, value + c.width);
    }
  }
  const uint8_t* data = nullptr;
  uint32_t data_len = 0;
  // Phase 1 ends and decodes the whole finished stream (flag 0); phases 2 and 3 use flag 1, and
  // uncompress gets the same flag as end.
  const int32_t peek = phase == kPhaseThreadContext ? 0 : 1;
  rc = ops->compress_end(&data, &data_len, peek, ctx);
  if (rc != 0) {
    LOG_ERR_AT(c.test, ".");
    return rc;
  }
  const void* values = nullptr;
  uint32_t size = 0;
  const char* field_name = nullptr;
  // No holder is passed, and the field name returned is not checked.
  rc = ops->uncompress(data, data_len, &values, &size, &field_name, nullptr, peek);
  if (rc != 0) {
    LOG_ERR_AT(c.test, ".");
    return rc;
  }
  return check_decoded(c, phase, values, size, count, drawn);
}

int32_t run_phases(const codec_case_t& c, const datatype_ops_t* ops, int32_t count) {
  int32_t rc = run_phase(c, ops, kPhaseThreadContext, count, nullptr);
  // Each iteration's context is freed at the end of that iteration, before the next phase makes
  // its own.
  for (int phase = kPhasePeek; rc == 0 && phase <= kPhaseRollback; ++phase) {
    own_context_t ctx;
    if (!ctx.get()) {
      LOG_ERR_AT(c.test, "kova_data_compr_buf_new failed");
      return KOVA_ENOMEM;
    }
    rc = run_phase(c, ops, phase, count, ctx.get());
  }
  return rc;
}

// A type outside 1 to 9 gives null info and so null ops, which test_compress_ops answers with 40.
int32_t run_catalogue_test(int32_t type, int32_t count) {
  const datatype_info_t* info = datatype_info(type);
  return test_compress_ops(type, info ? info->ops : nullptr, count);
}

}  // namespace

// Checks run in order: type, then count, then slots; an unknown type is logged without a test name
// since no case gives one.
int32_t test_compress_ops(int32_t type, const datatype_ops_t* ops, int32_t count) {
  const codec_case_t* c = find_case(type);
  if (!c) {
    LOG_ERR("[type=%d]invalid datatype", type);
    return KOVA_EINVAL;
  }
  if (count < 0) {
    LOG_ERR_AT(c->test, "[count=%d]invalid count", count);
    return KOVA_EINVAL;
  }
  if (!ops || !ops->compress_begin || !ops->compress_add || !ops->compress_rollback ||
      !ops->compress_end || !ops->uncompress) {
    LOG_ERR_AT(c->test, "[type=%d]codec not offered", type);
    return KOVA_ENOSYS;
  }
  // Any std::exception thrown while the remembered values or texts grow comes back as ENOMEM.
  try {
    return run_phases(*c, ops, count);
  } catch (const std::exception&) {
    LOG_ERR_AT(c->test, "bad_alloc");
    return KOVA_ENOMEM;
  }
}

// Each wrapper ignores a and b and tests the catalogue's codec for its type.
int32_t test_compress_bool(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_BOOL, count);
}

int32_t test_compress_int(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_INT, count);
}

int32_t test_compress_int64(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_INT64, count);
}

int32_t test_compress_float(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_FLOAT, count);
}

int32_t test_compress_double(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_DOUBLE, count);
}

int32_t test_compress_string(int32_t /*a*/, int64_t /*b*/, int32_t count) {
  return run_catalogue_test(KOVA_DT_STRING, count);
}
