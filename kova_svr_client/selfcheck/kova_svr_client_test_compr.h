// Built-in self tests of the column codecs, run by the client handle's `test`
// operation: each builds column streams of random values through the
// catalogue's codec slots, decodes them and compares with what went in, in
// three phases: the thread's own context and a whole finished stream; a
// fresh context and the body of a peek; the same with every add taken back
// and repeated.
//
// Failures are logged (as the codec's test) and returned: the failing codec
// call's error number, or 14 for a wrong count or value.
//
// Thread-safety: every test may run on several threads at once; each draws
// from its thread's self-test generator and uses its thread's codec context
// in the first phase.
#ifndef KOVA_KOVA_SVR_CLIENT_TEST_COMPR_H_
#define KOVA_KOVA_SVR_CLIENT_TEST_COMPR_H_

#include <cstdint>

#include "kova/kova_table.h"

// One codec round trip with `count` values (1000 when `test` runs them); a
// count of 0 runs the phases with no values, with whatever the codec's end
// and uncompress answer for an empty stream. a and b are not used. 0 on
// success; 22 for a negative count.
int32_t test_compress_bool(int32_t a, int64_t b, int32_t count);
int32_t test_compress_int(int32_t a, int64_t b, int32_t count);
int32_t test_compress_int64(int32_t a, int64_t b, int32_t count);
int32_t test_compress_float(int32_t a, int64_t b, int32_t count);
int32_t test_compress_double(int32_t a, int64_t b, int32_t count);
int32_t test_compress_string(int32_t a, int64_t b, int32_t count);

// The codec test of type `type` (bool, int, int64, float, double or string)
// run with the codec slots of `ops` instead of the catalogue's, for tests
// that inject a faulty codec. 22 for another type; 40 when ops or one of its
// slots 2 to 6 is missing.
int32_t test_compress_ops(int32_t type, const datatype_ops_t* ops, int32_t count);

#endif  // KOVA_KOVA_SVR_CLIENT_TEST_COMPR_H_
