// The integer block compressor's shared core: ruler coding, the header-line
// check and the statistics of written values, for both value widths.
#include "gux/gux_block_int_core.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_block_int_core"

namespace block_int {

// ---- Ruler coding ----

template <typename T>
int ruler_decode(int32_t rp, int32_t rn, T prev, int64_t e, T* out) {
  // The low bit of e picks the direction: odd e uses the negative ruler, even e the positive one.
  const bool negative = (e & 1) != 0;
  const int32_t ruler = negative ? rn : rp;
  // A ruler of 0 or below is never decoded against, so a step whose direction has no ruler set yet
  // fails with 14.
  if (ruler <= 0) {
    if (negative) {
      LOG_ERR("[v=%d]invalid duration_ruler_negative", ruler);
    } else {
      LOG_ERR("[v=%d]invalid duration_ruler_positive", ruler);
    }
    return KOVA_EFAULT;
  }
  // The arithmetic shift rounds toward minus infinity: e = 7 gives h = 3, e = -3 gives h = -2.
  const int64_t h = e >> 1;  // floor(e / 2): |h| <= 2^62
  // For int64 the sum is formed in uint64_t, so it wraps modulo 2^64. Example: e = 6, rp = 5, prev
  // = 100 gives h = 3, delta = 8, value 108.
  if (sizeof(T) == 8) {
    const uint64_t delta = negative ? static_cast<uint64_t>(h) - static_cast<uint64_t>(ruler)
                                    : static_cast<uint64_t>(h) + static_cast<uint64_t>(ruler);
    *out = static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(prev)) + delta);
    return 0;
  }
  // No overflow: |prev| and ruler stay below 2^31.
  const int64_t t = static_cast<int64_t>(prev) + h + (negative ? -ruler : ruler);
  // For int the int64 sum is exact, and a result outside the 32-bit range is refused rather than
  // truncated.
  if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) {
    if (negative) {
      LOG_ERR("[last=%d][ruler_negative=%d][span=%lld][t=%lld]invalid t", static_cast<int>(prev),
              ruler, static_cast<long long>(h), static_cast<long long>(t));
    } else {
      LOG_ERR("[last=%d][ruler_positive=%d][span=%lld][t=%lld]invalid t", static_cast<int>(prev),
              ruler, static_cast<long long>(h), static_cast<long long>(t));
    }
    return KOVA_EFAULT;
  }
  *out = static_cast<T>(t);
  return 0;
}

template <typename T>
int ruler_encode(int32_t* rp, int32_t* rn, int64_t s, T prev, T value, int64_t* e) {
  // Works on copies, so the caller's rulers change only after the encoding has decoded back to
  // value.
  int32_t pos = *rp, neg = *rn;
  int64_t out = 0;
  // A zero or positive step gets an even e (d * 2), a negative step an odd one (d * 2 + 1).
  if (s >= 0) {
    if (pos < 0) {
      LOG_ERR("[v=%d]invalid duration_ruler_positive", pos);
      return KOVA_EFAULT;
    }
    // An unset positive ruler takes the first step's size, clamped to 1..kRulerCap. For s = 500
    // the ruler becomes 500 and e = 0; for s = 0 the ruler becomes 1 and e = -2, which decodes to
    // prev - 1 + 1.
    if (pos == 0) pos = static_cast<int32_t>(std::max<int64_t>(1, std::min(s, kRulerCap)));
    const int64_t d = s - pos;
    if (d > std::numeric_limits<int64_t>::max() / 2) return kRulerNoEncoding;
    out = d * 2;
  } else {
    if (neg < 0) {
      LOG_ERR("[v=%d]invalid duration_ruler_negative", neg);
      return KOVA_EFAULT;
    }
    if (neg == 0) {
      // Negating in unsigned arithmetic keeps s = INT64_MIN from overflowing. For s = -40 the
      // ruler becomes 40, d = 0 and e = 1, which decodes to prev + 0 - 40.
      const uint64_t magnitude = uint64_t{0} - static_cast<uint64_t>(s);
      neg = static_cast<int32_t>(std::min<uint64_t>(magnitude, kRulerCap));
    }
    const int64_t d = s + neg;
    // Keeps d * 2 + 1 inside int64.
    if (d < std::numeric_limits<int64_t>::min() / 2) return kRulerNoEncoding;
    out = d * 2 + 1;
  }
  T check = 0;
  // The trial decode and comparison refuse any e that would not reproduce value, such as an int64
  // step too large for h's range.
  if (ruler_decode<T>(pos, neg, prev, out, &check) != 0 || check != value) return kRulerNoEncoding;
  *rp = pos;
  *rn = neg;
  *e = out;
  return 0;
}

// Whether the step from prev to value has an encoding under the rulers:
// every step of an int does, and an int64 step below 2^61 in magnitude does
// whatever the rulers are.
template <typename T>
bool step_encodable(int32_t rp, int32_t rn, T prev, T value) {
  const int64_t s = step_of(prev, value);
  // An int step is below 2^32 in magnitude, and with rulers below 2^31 a step under 2^61 cannot
  // overflow d * 2. Only larger int64 steps need a trial encoding.
  if (sizeof(T) == 4 || (s < (int64_t{1} << 61) && s > -(int64_t{1} << 61))) return true;
  int64_t e = 0;
  // rp and rn are this function's own copies, so a trial that sets a ruler leaves the caller's
  // rulers unchanged.
  return ruler_encode<T>(&rp, &rn, s, prev, value, &e) == 0;
}

// ---- Header line ----

template <typename T>
int hdr_get(void* block, uint8_t** out) {
  using F = int_fmt<T>;
  int32_t len = -1;
  bool is_cmr = false, is_freeze = false;
  uint8_t* h = block_get_line(block, 0, &len, &is_cmr, &is_freeze);
  // The version byte is read only when the line reaches it, and is used only in the log.
  const int version = h && len > F::kVersion ? h[F::kVersion] : -1;
  // The header line must be uncompressed, not frozen, and exactly F::kBytes long: 77 for int, 101
  // for int64.
  if (!h || len != F::kBytes || is_cmr || is_freeze) {
    LOG_ERR("[byte=%d / %d][is_cmr=%d][is_freeze=%d][version=%d]invalid header", len, F::kBytes,
            is_cmr, is_freeze, version);
    return KOVA_EPROTO;
  }
  if (version != kIntHdrVersion) {
    LOG_ERR("[byte=%d / %d][is_cmr=%d][is_freeze=%d][version=%d]invalid header version", len,
            F::kBytes, is_cmr, is_freeze, version);
    return KOVA_EPROTO;
  }
  if (h[F::kNoPending] > 1) {
    LOG_ERR("[no_pending=%d]invalid header", h[F::kNoPending]);
    return KOVA_EPROTO;
  }
  *out = h;
  return 0;
}

template <typename T>
uint8_t* hdr_create(void* block, uint32_t tag, uint8_t datatype) {
  using F = int_fmt<T>;
  uint8_t* h = block_alloc_line(block, F::kBytes, false, false, nullptr);
  if (!h) return nullptr;
  // Zeroing leaves both rulers at 0, so the first encode in each direction sets them.
  memset(h, 0, F::kBytes);
  block_hdr_set_tag(h, tag);
  block_hdr_set_datatype(h, datatype);
  h[F::kVersion] = kIntHdrVersion;
  // no_pending 1 means no value is held pending; hdr_pending is true only when this byte is 0.
  h[F::kNoPending] = 1;
  return h;
}

// ---- Statistics ----

template <typename T>
void stats_fold(uint8_t* h, T v, uint32_t written) {
  using F = int_fmt<T>;
  // A written count of 0 or 1 is treated as the first value, which resets every statistic.
  if (written <= 1) {
    hdr_set_value<T>(h, F::kFirstValue, v);
    hdr_set_value<T>(h, F::kMax, v);
    hdr_set_value<T>(h, F::kMin, v);
    hdr_set_value<T>(h, F::kAvg, v);
    hdr_set_i64(h, F::kSum, static_cast<int64_t>(v));
    return;
  }
  hdr_set_value<T>(h, F::kMax, std::max(hdr_value<T>(h, F::kMax), v));
  hdr_set_value<T>(h, F::kMin, std::min(hdr_value<T>(h, F::kMin), v));
  // The sum wraps modulo 2^64, and avg truncates toward zero: values 3 and 4 give sum 7, written
  // 2, avg 3.
  const int64_t sum = wrap_add(hdr_i64(h, F::kSum), static_cast<int64_t>(v));
  hdr_set_i64(h, F::kSum, sum);
  hdr_set_value<T>(h, F::kAvg, static_cast<T>(sum / static_cast<int64_t>(written)));
}

// Explicit instantiations let the header's template declarations link for both value widths.
template int ruler_decode<int32_t>(int32_t, int32_t, int32_t, int64_t, int32_t*);
template int ruler_decode<int64_t>(int32_t, int32_t, int64_t, int64_t, int64_t*);
template int ruler_encode<int32_t>(int32_t*, int32_t*, int64_t, int32_t, int32_t, int64_t*);
template int ruler_encode<int64_t>(int32_t*, int32_t*, int64_t, int64_t, int64_t, int64_t*);
template bool step_encodable<int32_t>(int32_t, int32_t, int32_t, int32_t);
template bool step_encodable<int64_t>(int32_t, int32_t, int64_t, int64_t);
template int hdr_get<int32_t>(void*, uint8_t**);
template int hdr_get<int64_t>(void*, uint8_t**);
template uint8_t* hdr_create<int32_t>(void*, uint32_t, uint8_t);
template uint8_t* hdr_create<int64_t>(void*, uint32_t, uint8_t);
template void stats_fold<int32_t>(uint8_t*, int32_t, uint32_t);
template void stats_fold<int64_t>(uint8_t*, int64_t, uint32_t);

}  // namespace block_int

namespace {

using block_int::kRulerNoEncoding;
using block_int::ruler_decode;
using block_int::ruler_encode;

template <typename T>
int ruler_compress(int32_t* rp, int32_t* rn, int64_t* step, T prev, T value) {
  if (!rp || !rn || !step) {
    LOG_ERR("ruler or step is NULL");
    return KOVA_EINVAL;
  }
  // *step is read as the step and is overwritten with e only on success.
  const int r = ruler_encode<T>(rp, rn, *step, prev, value, step);
  // A step with no encoding becomes 14 here; a negative ruler already returns 14 from
  // ruler_encode.
  if (r == kRulerNoEncoding) {
    LOG_ERR("[v=%lld, %lld]verify failed", static_cast<long long>(prev),
            static_cast<long long>(value));
    return KOVA_EFAULT;
  }
  return r;
}

}  // namespace

int duration_ruler_compress_int(int32_t* ruler_positive, int32_t* ruler_negative, int64_t* step,
                                int32_t prev, int32_t value) {
  return ruler_compress<int32_t>(ruler_positive, ruler_negative, step, prev, value);
}

int duration_ruler_compress_int64(int32_t* ruler_positive, int32_t* ruler_negative, int64_t* step,
                                  int64_t prev, int64_t value) {
  return ruler_compress<int64_t>(ruler_positive, ruler_negative, step, prev, value);
}

int duration_ruler_uncompress_int(int32_t ruler_positive, int32_t ruler_negative, int32_t prev,
                                  int64_t e, int32_t* value) {
  // Only the output pointer is checked; rulers and e are validated by ruler_decode.
  if (!value) return KOVA_EINVAL;
  return ruler_decode<int32_t>(ruler_positive, ruler_negative, prev, e, value);
}

int duration_ruler_uncompress_int64(int32_t ruler_positive, int32_t ruler_negative, int64_t prev,
                                    int64_t e, int64_t* value) {
  if (!value) return KOVA_EINVAL;
  return ruler_decode<int64_t>(ruler_positive, ruler_negative, prev, e, value);
}
