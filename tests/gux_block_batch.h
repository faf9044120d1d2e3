// Drives a batched block add the way the compressor tests compare it with
// the single adds: the values in batches of random sizes, until the first
// refusal.
#ifndef KOVA_TESTS_GUX_BLOCK_BATCH_H_
#define KOVA_TESTS_GUX_BLOCK_BATCH_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

// Adds values [0, n) through add_many(first, len, &got), each batch
// min_len + rng() % span values (span 0: all that are left), until a call
// answers other than 0. Expects every call to report a count within its
// batch, the whole batch when it answers 0. Returns the last answer, with
// *added the values added in all.
template <class Rng, class AddMany>
int add_in_batches(int32_t n, Rng& rng, int32_t min_len, int32_t span, AddMany add_many,
                   int32_t* added) {
  int32_t at = 0;
  int r = 0;
  while (at < n && r == 0) {
    const int32_t left = n - at;
    const int32_t len =
        span == 0 ? left : std::min<int32_t>(left, min_len + static_cast<int32_t>(rng() % span));
    int32_t got = -1;
    r = add_many(at, len, &got);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, len);
    if (r == 0) {
      EXPECT_EQ(got, len);
    }
    if (got < 0 || got > len) break;
    at += got;
  }
  *added = at;
  return r;
}

#endif  // KOVA_TESTS_GUX_BLOCK_BATCH_H_
