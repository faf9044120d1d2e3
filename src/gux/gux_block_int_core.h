// What the integer block compressor's writer and readers share, for both
// value widths (T = int32_t for int, int64_t for int64 and datetime): where
// the fields of the header line lie (the layout table is in
// gux_block_compr_int.h), how values and steps are coded in a data line, the
// duration ruler, the header-line check and the statistics of written
// values.
//
// Thread-safety: pure functions of their arguments, except those that take a
// block, which follow the block's one-writer rule.
#ifndef KOVA_GUX_GUX_BLOCK_INT_CORE_H_
#define KOVA_GUX_GUX_BLOCK_INT_CORE_H_

#include <cstdint>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"

// Header line lengths.
constexpr int32_t kBlockIntHdrBytes = 77;
constexpr int32_t kBlockInt64HdrBytes = 101;
// The room an add keeps free beyond its own value, so that end of line can
// always flush the pending value.
constexpr int32_t kBlockIntFlushReserve = 10;

// ---- Ruler coding (public) ----

// Encodes the step *step (value - prev, for int64 modulo 2^64) as e into
// *step, setting a ruler that is still 0. The result is verified by decoding
// it again against prev, whatever the step's sign. 0; 22 for a null pointer;
// 14 (logged, nothing changed) when a ruler is negative or the step cannot be
// encoded (for int64 a step beyond about +-2^62).
int duration_ruler_compress_int(int32_t* ruler_positive, int32_t* ruler_negative, int64_t* step,
                                int32_t prev, int32_t value);
int duration_ruler_compress_int64(int32_t* ruler_positive, int32_t* ruler_negative, int64_t* step,
                                  int64_t prev, int64_t value);

// Decodes e against the previous value prev into *value: h = e >> 1 (floor),
// odd e gives prev + h - ruler_negative, even e prev + h + ruler_positive.
// 0; 22 for a null value; 14 (logged) when the ruler e needs is not positive,
// or (int) when the value leaves the 32-bit range; int64 values wrap.
int duration_ruler_uncompress_int(int32_t ruler_positive, int32_t ruler_negative, int32_t prev,
                                  int64_t e, int32_t* value);
int duration_ruler_uncompress_int64(int32_t ruler_positive, int32_t ruler_negative, int64_t prev,
                                    int64_t e, int64_t* value);

namespace block_int {

// Where the fields of the header line lie for a value width of sizeof(T).
template <typename T>
struct int_fmt {
  static constexpr int32_t kW = sizeof(T);
  static constexpr int32_t kVersion = 25;
  static constexpr int32_t kNoPending = 26;
  static constexpr int32_t kRulerPos = 29;
  static constexpr int32_t kRulerNeg = 33;
  static constexpr int32_t kPrevKey = 37;
  static constexpr int32_t kFirstValue = 45;
  static constexpr int32_t kPending = kFirstValue + kW;
  static constexpr int32_t kPrevValue = kPending + kW;
  static constexpr int32_t kMax = kPrevValue + kW;
  static constexpr int32_t kMin = kMax + kW;
  static constexpr int32_t kAvg = kMin + kW;
  static constexpr int32_t kSum = kAvg + kW;
  static constexpr int32_t kBytes = kSum + 8;
  // The longest encoding of a value in a line: the absolute first value
  // (int32v / int64v) or a step e (at most 35 significant bits for int).
  static constexpr int32_t kMaxEncoding = sizeof(T) == 4 ? 5 : 10;
};
static_assert(int_fmt<int32_t>::kBytes == kBlockIntHdrBytes, "int header line is 77 bytes");
static_assert(int_fmt<int64_t>::kBytes == kBlockInt64HdrBytes, "int64 header line is 101 bytes");

constexpr uint8_t kIntHdrVersion = 1;
constexpr int64_t kRulerCap = 2147483646;

// ---- Header fields ----

inline int32_t hdr_i32(const uint8_t* h, int32_t off) {
  return static_cast<int32_t>(coding_load_u32(h + off));
}
inline void hdr_set_i32(uint8_t* h, int32_t off, int32_t v) {
  coding_store_u32(h + off, static_cast<uint32_t>(v));
}
inline int64_t hdr_i64(const uint8_t* h, int32_t off) {
  return static_cast<int64_t>(coding_load_u64(h + off));
}
inline void hdr_set_i64(uint8_t* h, int32_t off, int64_t v) {
  coding_store_u64(h + off, static_cast<uint64_t>(v));
}
template <typename T>
inline T hdr_value(const uint8_t* h, int32_t off) {
  if (sizeof(T) == 4) return static_cast<T>(hdr_i32(h, off));
  return static_cast<T>(hdr_i64(h, off));
}
template <typename T>
inline void hdr_set_value(uint8_t* h, int32_t off, T v) {
  if (sizeof(T) == 4) {
    hdr_set_i32(h, off, static_cast<int32_t>(v));
  } else {
    hdr_set_i64(h, off, static_cast<int64_t>(v));
  }
}
template <typename T>
inline bool hdr_pending(const uint8_t* h) {
  return h[int_fmt<T>::kNoPending] == 0;
}

// A header change is a line change: the block CRC no longer holds.
inline void block_touched(void* block) { block_crc_clear(block); }

// ---- Value coding ----

inline uint8_t* put_absolute(uint8_t* p, int32_t v) {
  return coding_put_varint32(p, coding_zigzag_encode32(v));
}
inline uint8_t* put_absolute(uint8_t* p, int64_t v) {
  return coding_put_varint64(p, coding_zigzag_encode64(v));
}
inline uint8_t* put_step(uint8_t* p, int64_t e) {
  return coding_put_varint64(p, coding_zigzag_encode64(e));
}
inline int get_absolute(const uint8_t* p, const uint8_t* end, int32_t* v) {
  uint32_t u = 0;
  const int k = coding_get_varint32(p, end, &u);
  if (k > 0) *v = coding_zigzag_decode32(u);
  return k;
}
inline int get_absolute(const uint8_t* p, const uint8_t* end, int64_t* v) {
  uint64_t u = 0;
  const int k = coding_get_varint64(p, end, &u);
  if (k > 0) *v = coding_zigzag_decode64(u);
  return k;
}

// value - prev as a step: exact for int, modulo 2^64 for int64 (whose
// decoding wraps the same way).
template <typename T>
inline int64_t step_of(T prev, T value) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(value)) -
                              static_cast<uint64_t>(static_cast<int64_t>(prev)));
}

// ---- Ruler coding ----

// ruler_encode's answer for a step that has no encoding (not an error number).
constexpr int kRulerNoEncoding = -1;

// Decodes e against prev as duration_ruler_uncompress_int does.
template <typename T>
int ruler_decode(int32_t rp, int32_t rn, T prev, int64_t e, T* out);

// Encodes step s (from prev to value) as *e, setting a ruler that is still
// 0, and verifies it by decoding: 0, 14 (logged) for a negative ruler, or
// kRulerNoEncoding (not logged) when e would not fit 64 bits or does not
// decode back to value. The rulers change only on success.
template <typename T>
int ruler_encode(int32_t* rp, int32_t* rn, int64_t s, T prev, T value, int64_t* e);

// Whether the step from prev to value has an encoding under these rulers
// (always for int).
template <typename T>
bool step_encodable(int32_t rp, int32_t rn, T prev, T value);

// ---- Header line ----

// Line 0 into *out when it is this compressor's header line: its exact
// length, neither flag, version 1 and no_pending 0 or 1. Else 134 (logged).
// REQUIRES: the block has lines.
template <typename T>
int hdr_get(void* block, uint8_t** out);

// Allocates and fills a new header line (tag, datatype, version 1,
// no_pending 1, everything else 0); null when the block has no room.
template <typename T>
uint8_t* hdr_create(void* block, uint32_t tag, uint8_t datatype);

// Folds v, just written to a data line, into the statistics of the header
// over `written` values (v among them): the first written value sets them
// all, first_value included; later ones move max and min, add to the sum
// (modulo 2^64) and set avg = sum / written.
template <typename T>
void stats_fold(uint8_t* h, T v, uint32_t written);

inline int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace block_int

#endif  // KOVA_GUX_GUX_BLOCK_INT_CORE_H_
