// Feeds arbitrary bytes to every reader of PostgreSQL's value texts, from an
// exactly sized copy so that the address sanitizer catches any read past the
// length. Checks what a success must mean: a bool is one byte, an int read
// is the same value read as an int64 (and an int64 within 32 bits reads as
// an int), a float or double prints back to a text that reads to the same
// bits, a timestamp lies within the years 1 to 9999 (a day either side for a
// zone); and a failure writes nothing. The first four bytes also serve as a
// type modifier and an OID.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "kova/kova_table.h"
#include "rdbms/rdbms_pg_value.h"

namespace {

constexpr int64_t kFirstMs = -62135596800000LL - 86400000LL;  // 0001-01-01 less a day
constexpr int64_t kLastMs = 253402300800000LL + 86400000LL;   // 10000-01-01 and a day

template <typename T>
void check_real(const char* text, int len, bool (*read)(const char*, int, T*)) {
  T v = T(7);
  if (!read(text, len, &v)) {
    FUZZ_CHECK(v == T(7));
    return;
  }
  if (std::isnan(v)) return;
  char again[64];
  const auto [end, ec] = std::to_chars(again, again + sizeof again, v);
  FUZZ_CHECK(ec == std::errc());
  // to_chars spells the infinities "inf"; PostgreSQL's words are what the
  // readers promise.
  const char* word = std::isinf(v) ? (v < 0 ? "-Infinity" : "Infinity") : again;
  const int word_len = std::isinf(v) ? static_cast<int>(strlen(word)) : int(end - again);
  T w = T(0);
  FUZZ_CHECK(read(word, word_len, &w));
  FUZZ_CHECK(memcmp(&v, &w, sizeof v) == 0);
}

void check_integers(const char* text, int len) {
  int32_t i = 7;
  int64_t l = 7;
  const bool ok32 = pg_read_int(text, len, &i);
  const bool ok64 = pg_read_int64(text, len, &l);
  if (!ok32) FUZZ_CHECK(i == 7);
  if (!ok64) FUZZ_CHECK(l == 7);
  if (ok32) FUZZ_CHECK(ok64 && l == i);
  if (ok64 && l >= INT32_MIN && l <= INT32_MAX) FUZZ_CHECK(ok32);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<char> copy(data, data + size);
  const char* text = copy.data();
  const int len = static_cast<int>(size);

  uint8_t b = 7;
  if (pg_read_bool(text, len, &b)) {
    FUZZ_CHECK(len == 1 && b == (text[0] == 't'));
  } else {
    FUZZ_CHECK(b == 7);
  }
  check_integers(text, len);
  check_real<float>(text, len, pg_read_float);
  check_real<double>(text, len, pg_read_double);

  int64_t ms = 7;
  if (pg_read_timestamp(text, len, &ms)) {
    FUZZ_CHECK(len >= 19);
    FUZZ_CHECK(ms >= kFirstMs && ms < kLastMs);
  } else {
    FUZZ_CHECK(ms == 7);
  }

  if (size >= 4) {
    int32_t word;
    memcpy(&word, data, sizeof word);
    const uint8_t length = pg_string_length(word);
    FUZZ_CHECK(length >= 1 && length <= 254);
    const int32_t type = pg_oid_datatype(static_cast<unsigned>(word));
    FUZZ_CHECK(type == 0 || (type >= KOVA_DT_BOOL && type <= KOVA_DT_DATETIME));
  }
  return 0;
}
