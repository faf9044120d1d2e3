/*
 * Tests the self-test routines: a private seeded generator, the local-table read/write check, the
 * per-type codec round-trip checks and the client handle's test slot. Table faults copy the handle
 * record from kova_table_local_new into a stack record and overwrite one function pointer. The
 * replaced function reaches the real table through real(h), which casts h->self. Codec faults copy
 * a type's datatype_ops_t, replace one operation and pass the copy to test_compress_ops. A
 * log_capture_t collects log messages so each failure's message can be checked as well as its
 * return code.
 */
#include "selfcheck/kova_svr_client_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compr/kova_data_compr.h"
#include "kova/kova.h"
#include "kova/kova_errno.h"
#include "kova_table_local/kova_table_local_v2.h"
#include "sql/data_type_table.h"
#include "sql/kova_reader.h"
#include "test_util.h"

namespace {

// ---- the private generator --------------------------------------------------

TEST(SelfTestRand, RepeatsForASeedAndStaysWithin0To32767) {
  // Seeds with 42 and keeps the first 16 of 100000 draws, so reseeding can be checked against
  // them. The minimum and maximum must reach both ends of 0..kSelfTestRandMax.
  self_test_srand(42);
  std::vector<int32_t> first;
  // lo starts at the top and hi at zero, so the first draw moves both.
  int32_t lo = kSelfTestRandMax, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    const int32_t v = self_test_rand();
    if (i < 16) first.push_back(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, kSelfTestRandMax);
  // The same seed must replay the same sequence.
  self_test_srand(42);
  for (int32_t v : first) EXPECT_EQ(self_test_rand(), v);
}

TEST(SelfTestRand, ProductsWrapIn32BitsAndKeepTheirSign) {
  // 32767 * 2342234 = 76747981478. Modulo 2^32 that leaves 3733537446, which is above 2^31-1, so
  // read as signed it is -561429850.
  EXPECT_EQ(self_test_mul32(32767, 2342234), -561429850);
  // 2342234000 exceeds 2^31-1 by less than 2^32, so a single wrap of 2^32 gives the result.
  EXPECT_EQ(self_test_mul32(1000, 2342234), 2342234000LL - 4294967296LL);
  // 1073676289 fits in a signed 32-bit value, so nothing wraps.
  EXPECT_EQ(self_test_mul32(32767, 32767), 1073676289);
  EXPECT_EQ(self_test_mul32(-3, 5), -15);
}

TEST(SelfTestRand, SelfTestsLeaveTheHostGeneratorAlone) {
  // Records the C library's first two draws after srand(5), then reseeds and takes one. After both
  // self-tests run, the next host draw must still be the second one, so neither self-test moved
  // the host sequence.
  srand(5);
  const int first = rand();
  const int second = rand();
  srand(5);
  EXPECT_EQ(rand(), first);
  ASSERT_EQ(test_table_local(0, 0), 0);
  ASSERT_EQ(test_compress_int(0, 0, 100), 0);
  EXPECT_EQ(rand(), second);
}

// ---- the table test ----------------------------------------------------------

TEST(TableSelfTest, PassesOnACorrectTableWhateverTheSeed) {
  // The seeds include both 1 and the largest 32-bit value.
  for (uint32_t seed : {1u, 2u, 77u, 12345u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    self_test_srand(seed);
    EXPECT_EQ(test_table_local(0, 0), 0) << seed;
  }
}

TEST(TableSelfTest, ReadWritePassesForSmallAndLargeShapes) {
  struct shape_t {
    int32_t fields, rows;
  };
  // The shapes cover zero rows, a single cell and a wide table of 300 fields.
  for (shape_t s : {shape_t{1, 0}, shape_t{1, 1}, shape_t{7, 3}, shape_t{300, 40}}) {
    // The seed is derived from the shape, so each shape repeats; for example, 7x3 seeds 7003.
    self_test_srand(s.fields * 1000u + s.rows);
    kova_v3_reader* h = kova_table_local_new();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(test_kova_table_local_read_write(h, s.fields, s.rows), 0)
        << s.fields << "x" << s.rows;
    // After the read/write test the handle still holds what was written, so its counts equal the
    // shape.
    EXPECT_EQ(h->field_count(h), s.fields);
    EXPECT_EQ(h->row_count(h), s.rows);
    h->kill_me(h);
  }
}

TEST(TableSelfTest, RefusesANullHandle) {
  log_capture_t capture;
  // A null handle gives -1 from the read/write test and -2 from test_table_local_on.
  EXPECT_EQ(test_kova_table_local_read_write(nullptr, 1, 1), -1);
  EXPECT_EQ(test_table_local_on(nullptr), -2);
}

// The table behind a wrapping handle, reached through its own record.
kova_v3_reader* real(kova_v3_reader* h) { return static_cast<kova_reader_t*>(h->self)->handle(); }

// Values a faulty getter hands out instead of the table's.
const uint8_t kOtherBool = 2;
const int32_t kOtherInt = -1;
const int64_t kOtherInt64 = -1;
const float kOtherFloat = -1.5f;
const double kOtherDouble = -1.5;

// A field record with a wrong length.
kova_v3_field_t g_field_copy;

// A cursor that never reports the end of the rows.
void inject_endless_cursor(kova_v3_reader* f) {
  // Forwards to the real cursor but turns KOVA_ENODATA into 0, so the reader sees rows past the
  // last one written. The table test answers this with -9.
  f->cursor_next = [](kova_v3_reader* h) {
    const int32_t r = real(h)->cursor_next(real(h));
    return r == KOVA_ENODATA ? 0 : r;
  };
}

// what labels the trace, and inject overwrites one pointer in the copied record. expected is what
// test_kova_table_local_read_write must return.
struct table_fault_t {
  const char* what;
  void (*inject)(kova_v3_reader* fake);
  int32_t expected;
};

// Some codes are shared: -11 covers the bool and both string faults, -12 a wrong or null int, and
// -13 the int64 and datetime getters.
const table_fault_t kTableFaults[] = {
    {"field record with another length",
     [](kova_v3_reader* f) {
       // Only field 5 is altered, and the test writes 100 fields, so that index exists. The copy
       // lives in a global because the returned pointer is read after the lambda returns.
       f->field_get = [](kova_v3_reader* h, int32_t i) -> const kova_v3_field_t* {
         const kova_v3_field_t* got = real(h)->field_get(real(h), i);
         if (!got || i != 5) return got;
         g_field_copy = *got;
         ++g_field_copy.length;
         return &g_field_copy;
       };
     },
     -1},
    {"field count short by one",
     [](kova_v3_reader* f) {
       // Reports one field fewer than the table holds.
       f->field_count = [](kova_v3_reader* h) { return real(h)->field_count(real(h)) - 1; };
     },
     -1},
    {"setter that fails",
     [](kova_v3_reader* f) {
       // Every int write fails with KOVA_EINVAL.
       f->set_int = [](kova_v3_reader*, int32_t, int32_t) -> int32_t { return KOVA_EINVAL; };
     },
     -1},
    {"commit that fails",
     [](kova_v3_reader* f) { f->row_add_commit = [](kova_v3_reader*) { return KOVA_EEXIST; }; },
     -5},
    {"row count off by one",
     [](kova_v3_reader* f) {
       // Reports one row more than the table holds.
       f->row_count = [](kova_v3_reader* h) { return real(h)->row_count(real(h)) + 1; };
     },
     -6},
    {"cursor that fails",
     [](kova_v3_reader* f) { f->cursor_next = [](kova_v3_reader*) { return KOVA_EINVAL; }; }, -10},
    {"cursor that never reports the end", inject_endless_cursor, -9},
    {"bool getter",
     [](kova_v3_reader* f) {
       // Every bool cell reads as the constant 2 instead of the table's value.
       f->get_bool = [](kova_v3_reader*, int32_t) -> const uint8_t* { return &kOtherBool; };
     },
     -11},
    {"int getter gives null",
     [](kova_v3_reader* f) {
       // A null pointer gives the same -12 as a wrong int.
       f->get_int = [](kova_v3_reader*, int32_t) -> const int32_t* { return nullptr; };
     },
     -12},
    {"int getter",
     [](kova_v3_reader* f) {
       f->get_int = [](kova_v3_reader*, int32_t) -> const int32_t* { return &kOtherInt; };
     },
     -12},
    {"int64 getter",
     [](kova_v3_reader* f) {
       f->get_int64 = [](kova_v3_reader*, int32_t) -> const int64_t* { return &kOtherInt64; };
     },
     -13},
    {"datetime getter",
     [](kova_v3_reader* f) {
       f->get_datetime_ms = [](kova_v3_reader*, int32_t) -> const int64_t* { return &kOtherInt64; };
     },
     -13},
    {"float getter",
     [](kova_v3_reader* f) {
       f->get_float = [](kova_v3_reader*, int32_t) -> const float* { return &kOtherFloat; };
     },
     -14},
    {"double getter",
     [](kova_v3_reader* f) {
       f->get_double = [](kova_v3_reader*, int32_t) -> const double* { return &kOtherDouble; };
     },
     -15},
    {"string getter reports one byte more",
     [](kova_v3_reader* f) {
       // The bytes are the table's, but the reported length is one larger. A null len is left
       // alone.
       f->get_string = [](kova_v3_reader* h, int32_t i, int32_t* len) -> const char* {
         const char* p = real(h)->get_string(real(h), i, len);
         if (len) ++*len;
         return p;
       };
     },
     -11},
    {"string getter with another byte",
     [](kova_v3_reader* f) {
       f->get_string = [](kova_v3_reader* h, int32_t i, int32_t* len) -> const char* {
         // The static copy keeps the returned pointer valid after the call. Flipping the low bit
         // of the last byte changes the content but not the length. Null and empty strings pass
         // through unchanged.
         static std::string copy;
         const char* p = real(h)->get_string(real(h), i, len);
         if (!p || *len <= 0) return p;
         copy.assign(p, static_cast<size_t>(*len));
         copy.back() ^= 1;
         return copy.c_str();
       };
     },
     -11},
};

// Each fault runs on a handle record that forwards to a real local table
// except for the function the fault replaces.
TEST(TableSelfTest, EachWrongAnswerOfTheTableGivesItsCode) {
  // Each fault gets a fresh table, so no fault sees rows left by another.
  for (const table_fault_t& fault : kTableFaults) {
    SCOPED_TRACE(fault.what);
    kova_v3_reader* h = kova_table_local_new();
    ASSERT_NE(h, nullptr);
    // A shallow copy keeps self, so real(&fake) still reaches the original table's functions.
    kova_v3_reader fake = *h;
    fault.inject(&fake);
    log_capture_t capture;
    // The fixed seed and 100x20 shape make every fault run over the same data.
    self_test_srand(2024);
    EXPECT_EQ(test_kova_table_local_read_write(&fake, 100, 20), fault.expected);
    if (fault.expected == -5) {
      // The commit failure is logged at row 17, the row the test was adding when the commit
      // failed.
      EXPECT_TRUE(capture.contains("[r=17]row_add_commit failed"));
    }
    // Only h is released; fake lives on the stack.
    h->kill_me(h);
  }
}

TEST(TableSelfTest, ReportsTheCodeAndTheTimeAndReleasesTheTable) {
  kova_v3_reader* h = kova_table_local_new();
  ASSERT_NE(h, nullptr);
  kova_v3_reader fake = *h;
  inject_endless_cursor(&fake);
  log_capture_t capture;
  testing::internal::CaptureStdout();
  // The table is released through the wrapping record's kill_me.
  EXPECT_EQ(test_table_local_on(&fake), -9);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 checks that the output starts with this prefix. The line carries the
  // code, time, waste and a 100x100 shape.
  EXPECT_EQ(out.rfind("[r=-9][use=", 0), 0u) << out;
  EXPECT_NE(out.find(" ms][waste="), std::string::npos) << out;
  const std::string tail =
      "][field_count=100][row_count=100]test_kova_table_local_read_write called\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The same line, minus its newline, also goes to the log.
  EXPECT_TRUE(capture.contains(out.substr(0, out.size() - 1)));
}

// ---- the codec tests ---------------------------------------------------------

typedef int32_t (*codec_test_fn)(int32_t, int64_t, int32_t);

// type is the key for datatype_info, and run is the self-test for that type.
struct codec_test_t {
  const char* name;
  int32_t type;
  codec_test_fn run;
};

const codec_test_t kCodecTests[] = {
    {"bool", KOVA_DT_BOOL, test_compress_bool},
    {"int", KOVA_DT_INT, test_compress_int},
    {"int64", KOVA_DT_INT64, test_compress_int64},
    {"float", KOVA_DT_FLOAT, test_compress_float},
    {"double", KOVA_DT_DOUBLE, test_compress_double},
    {"string", KOVA_DT_STRING, test_compress_string},
};

TEST(CodecSelfTest, PassesOnCorrectCodecsRunAfterRun) {
  log_capture_t capture;
  for (const codec_test_t& t : kCodecTests) {
    // Each run seeds from the clock; several runs see several seeds. 5000
    // strings outgrow the first 102400 bytes of the context.
    for (int32_t count : {1, 2, 1000, 1000, 1000, 5000}) {
      EXPECT_EQ(t.run(7, 8, count), 0) << t.name << " " << count;
    }
  }
  // Passing runs log nothing.
  EXPECT_TRUE(capture.messages().empty());
}

TEST(CodecSelfTest, CountZeroRunsThePhasesOnEmptyStreams) {
  // Every codec finishes, peeks at and decodes a stream without values
  // (a double stream decodes to a non-null pointer and size 0).
  for (const codec_test_t& t : kCodecTests) {
    log_capture_t capture;
    // Count zero is valid, and a passing run logs nothing.
    EXPECT_EQ(t.run(0, 0, 0), 0) << t.name;
    EXPECT_TRUE(capture.messages().empty()) << t.name;
  }
}

TEST(CodecSelfTest, RefusesANegativeCountAndATypeWithoutACodecTest) {
  log_capture_t capture;
  // A negative count gives KOVA_EINVAL.
  EXPECT_EQ(test_compress_int(0, 0, -1), KOVA_EINVAL);
  // DATETIME has no entry in kCodecTests, and test_compress_ops answers KOVA_EINVAL for it.
  EXPECT_EQ(test_compress_ops(KOVA_DT_DATETIME, datatype_info(KOVA_DT_DATETIME)->ops, 10),
            KOVA_EINVAL);
  datatype_ops_t no_rollback = *datatype_info(KOVA_DT_INT)->ops;
  no_rollback.compress_rollback = nullptr;
  // A missing rollback, or no ops at all, gives KOVA_ENOSYS.
  EXPECT_EQ(test_compress_ops(KOVA_DT_INT, &no_rollback, 10), KOVA_ENOSYS);
  EXPECT_EQ(test_compress_ops(KOVA_DT_INT, nullptr, 10), KOVA_ENOSYS);
}

TEST(CodecSelfTest, ARollbackThatTakesNothingBackFailsTheLastPhase) {
  for (const codec_test_t& t : kCodecTests) {
    datatype_ops_t ops = *datatype_info(t.type)->ops;
    // This rollback reports success but removes nothing. For every type the last phase fails with
    // KOVA_EFAULT and logs one message.
    ops.compress_rollback = [](kova_data_compr_buf_t*) -> int32_t { return 0; };
    log_capture_t capture;
    EXPECT_EQ(test_compress_ops(t.type, &ops, 10), KOVA_EFAULT) << t.name;
    // Every value went in twice; the first two phases passed.
    EXPECT_TRUE(capture.contains("[count=20, 10]")) << t.name;
    EXPECT_EQ(capture.messages().size(), 1u) << t.name;
  }
}

TEST(CodecSelfTest, AnIntRollbackThatKeepsTheLastValueFailsTheValueCheck) {
  datatype_ops_t ops = *datatype_info(KOVA_DT_INT)->ops;
  // Restores the stream length but leaves the header's last value as the
  // taken-back add set it, so the repeated add encodes a zero delta.
  ops.compress_rollback = [](kova_data_compr_buf_t* ctx_in) -> int32_t {
    // Saves the 4 bytes at kComprOffLastValue, runs the real int rollback and writes them back, so
    // only the stream length is restored.
    kova_data_compr_buf_t* ctx = kova_data_compr_buf(ctx_in);
    uint8_t last[4];
    memcpy(last, ctx->data.data() + kComprOffLastValue, sizeof last);
    const int32_t r = datatype_info(KOVA_DT_INT)->ops->compress_rollback(ctx_in);
    memcpy(ctx->data.data() + kComprOffLastValue, last, sizeof last);
    return r;
  };
  log_capture_t capture;
  // The first mismatch is logged with the count pair 50, 50 and its index and value.
  EXPECT_EQ(test_compress_ops(KOVA_DT_INT, &ops, 50), KOVA_EFAULT);
  ASSERT_EQ(capture.messages().size(), 1u);
  const std::string& line = capture.messages()[0];
  EXPECT_EQ(line.rfind("[count=50, 50][i=", 0), 0u) << line;
  EXPECT_NE(line.find("][v="), std::string::npos) << line;
  EXPECT_NE(line.find("]value check failed"), std::string::npos) << line;
}

TEST(CodecSelfTest, AFailingCodecCallReturnsItsError) {
  struct case_t {
    const char* what;
    void (*inject)(datatype_ops_t* ops);
    int32_t expected;
  };
  // The failures hit begin, add, and a decode with raw set.
  const case_t cases[] = {
      {"begin",
       [](datatype_ops_t* o) {
         o->compress_begin = [](const char*, int32_t, kova_data_compr_buf_t*) -> int32_t {
           return KOVA_EINVAL;
         };
       },
       KOVA_EINVAL},
      {"add",
       [](datatype_ops_t* o) {
         o->compress_add = [](const void*, uint32_t, uint32_t*, kova_data_compr_buf_t*) -> int32_t {
           return KOVA_ENOMEM;
         };
       },
       KOVA_ENOMEM},
      {"uncompress of a body",
       [](datatype_ops_t* o) {
         o->uncompress = [](const uint8_t* src, uint32_t len, const void** values, uint32_t* size,
                            const char** name, kova_data_uncompr_buf_t* holder,
                            int32_t raw) -> int32_t {
           // Only calls with raw set fail, with KOVA_EPROTO; the rest go to the real float
           // decoder.
           if (raw) return KOVA_EPROTO;
           return datatype_info(KOVA_DT_FLOAT)
               ->ops->uncompress(src, len, values, size, name, holder, raw);
         };
       },
       KOVA_EPROTO},
  };
  for (const case_t& c : cases) {
    datatype_ops_t ops = *datatype_info(KOVA_DT_FLOAT)->ops;
    c.inject(&ops);
    log_capture_t capture;
    EXPECT_EQ(test_compress_ops(KOVA_DT_FLOAT, &ops, 10), c.expected) << c.what;
    const std::vector<std::string>& lines = capture.messages();
    // Each failing call also leaves a log message that is a single ".".
    EXPECT_NE(std::find(lines.begin(), lines.end(), "."), lines.end()) << c.what;
  }
}

TEST(CodecSelfTest, AWrongDecodedValueIsReportedWithItsIndex) {
  datatype_ops_t ops = *datatype_info(KOVA_DT_DOUBLE)->ops;
  // Decodes correctly, then hands out a copy whose fourth value differs.
  ops.uncompress = [](const uint8_t* src, uint32_t len, const void** values, uint32_t* size,
                      const char** name, kova_data_uncompr_buf_t* holder, int32_t raw) -> int32_t {
    // The static copy keeps *values valid after return. Results with fewer than 4 doubles pass
    // through unchanged.
    static std::vector<double> copy;
    const int32_t r =
        datatype_info(KOVA_DT_DOUBLE)->ops->uncompress(src, len, values, size, name, holder, raw);
    if (r != 0 || *size < 4 * sizeof(double)) return r;
    copy.resize(*size / sizeof(double));
    memcpy(copy.data(), *values, *size);
    // -x-1 differs from x for any finite x, including 0, which becomes -1. The check therefore
    // reports i=3.
    copy[3] = -copy[3] - 1;
    *values = copy.data();
    return 0;
  };
  log_capture_t capture;
  EXPECT_EQ(test_compress_ops(KOVA_DT_DOUBLE, &ops, 10), KOVA_EFAULT);
  EXPECT_TRUE(capture.contains("[count=10, 10][i=3]value check failed"));
}

// ---- through the client handle -----------------------------------------------

TEST(ClientSelfTest, TestSlotRunsAllSevenTestsInOrder) {
  kova_v3_t* h = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(h, nullptr);
  testing::internal::CaptureStdout();
  // The test slot is called with zero for both arguments.
  const int32_t r = h->test(h, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  h->kill_me(h);
  EXPECT_EQ(r, 0);
  std::string want;
  // The table test runs first, then the codecs in this order, which differs from kCodecTests. Each
  // prints a "testing..." line and then a "PASSED" line.
  for (const char* name :
       {"test_table_local", "test_compress_string", "test_compress_int", "test_compress_int64",
        "test_compress_float", "test_compress_double", "test_compress_bool"}) {
    want += std::string(name) + " testing...\n" + name + " PASSED\n";
  }
  EXPECT_EQ(out, want);
}

}  // namespace
