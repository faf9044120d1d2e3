// The built-in self tests that the client handle's `test` operation runs: the
// local-table test here and the column codec tests of
// kova_svr_client_test_compr.h, which this header brings in. The table test
// builds a local table with random fields and rows through the table handle,
// reads everything back through the handle and compares.
//
// The self tests never touch the host's generator (srand/rand): they draw
// from a private linear congruential generator of their own, declared here,
// that yields 0 to 32767 and keeps one state per thread, so tests running on
// several threads do not disturb one another.
//
// Thread-safety: every function may run on several threads at once; a table
// handle given to a function is used only by the calling thread.
#ifndef KOVA_KOVA_SVR_CLIENT_TEST_H_
#define KOVA_KOVA_SVR_CLIENT_TEST_H_

#include <cstdint>

#include "kova/kova_table.h"
#include "selfcheck/kova_svr_client_test_compr.h"

// The largest value self_test_rand() yields.
constexpr int32_t kSelfTestRandMax = 32767;

// Reseeds the calling thread's generator (a fresh thread starts at seed 1).
void self_test_srand(uint32_t seed);
// The next value of the calling thread's generator, 0 to kSelfTestRandMax.
int32_t self_test_rand();
// a * b computed in 32 bits (wrapping) and widened with its sign.
int64_t self_test_mul32(int32_t a, int32_t b);

// Makes a local table, runs test_kova_table_local_read_write on it with 100
// fields and 100 rows, and destroys it. 0 on success, else the negative code
// of the failed step (also logged and printed on standard output with the
// elapsed time); -2 when no table could be made. a and b are not used.
int32_t test_table_local(int32_t a, int64_t b);

// Fills the table behind `h` (which must have no fields yet) with
// `field_count` random fields and `row_count` random rows, all through the
// handle's functions, and reads them back. 0 on success; -1 when a field or
// value cannot be added or a field record differs from the one added, -5
// when a commit fails, -6 for a wrong row count, -10 when the cursor stops
// early, -9 when it does not report the end after the last row, and for a
// value read back that differs from the one stored: -11 bool or string,
// -12 int, -13 int64 or datetime, -14 float, -15 double; -1 also for a null
// handle or a negative count, -3 when memory for the remembered values runs
// out. Does not seed the generator.
int32_t test_kova_table_local_read_write(kova_v3_reader* h, int32_t field_count, int32_t row_count);

// test_table_local on a table the caller made: runs the read-write test with
// 100 fields and 100 rows on `h`, then releases it through its kill_me.
// For tests that wrap a table's handle; -2 for a null handle. REQUIRES: h is
// a fresh table.
int32_t test_table_local_on(kova_v3_reader* h);

#endif  // KOVA_KOVA_SVR_CLIENT_TEST_H_
