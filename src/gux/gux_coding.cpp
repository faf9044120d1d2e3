// Snappy decompression with a bounded length claim (the inline coding
// helpers are in gux_coding.h).
#include "gux_coding.h"

#include <snappy-c.h>

namespace {

// Snappy's status; a Snappy exception (out of memory) counts as status -1.
int snappy_uncompress_noexcept(const uint8_t* in, size_t len, uint8_t* out, size_t* out_len) {
  try {
    return snappy_uncompress(reinterpret_cast<const char*>(in), len, reinterpret_cast<char*>(out),
                             out_len);
  } catch (...) {
    return -1;
  }
}

}  // namespace

int coding_snappy_compress(const uint8_t* in, size_t len, uint8_t* out, size_t* out_len) {
  try {
    return snappy_compress(reinterpret_cast<const char*>(in), len, reinterpret_cast<char*>(out),
                           out_len);
  } catch (...) {
    return -1;
  }
}

coding_snappy_result_t coding_snappy_claim(const uint8_t* in, size_t len, size_t cap,
                                           coding_snappy_t* info) {
  size_t claim = 0;
  info->status = snappy_uncompressed_length(reinterpret_cast<const char*>(in), len, &claim);
  info->claim = claim;
  if (info->status != SNAPPY_OK) return kCodingSnappyBadClaim;
  if (claim > cap) return kCodingSnappyOverCap;
  // Refusing a claim that no input of this size can meet keeps a short input
  // from making the caller allocate up to its cap.
  if (uint64_t{claim} > uint64_t{len} * kCodingSnappyMaxRatio) return kCodingSnappyOverRatio;
  return kCodingSnappyOk;
}

coding_snappy_result_t coding_snappy_uncompress(const uint8_t* in, size_t len, size_t cap,
                                                coding_reserve_fn reserve, void* owner,
                                                coding_snappy_t* info) {
  info->produced = 0;
  const coding_snappy_result_t r = coding_snappy_claim(in, len, cap, info);
  if (r != kCodingSnappyOk) return r;
  uint8_t* out = reserve(owner, info->claim);
  uint8_t empty = 0;
  if (!out) {
    if (info->claim > 0) return kCodingSnappyNoMemory;
    out = &empty;
  }
  size_t produced = info->claim;
  info->status = snappy_uncompress_noexcept(in, len, out, &produced);
  if (info->status != SNAPPY_OK) return kCodingSnappyCorrupt;
  info->produced = produced;
  return kCodingSnappyOk;
}
