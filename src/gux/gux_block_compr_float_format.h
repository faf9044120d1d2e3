// The format of the float and double block lines (format version 1), shared
// by the compressor's writing side (gux_block_compr_float) and its readers
// (gux_block_compr_float_read): the header line's layout, the bit transform
// and the entry coding, as one traits record per value type.
//
// Data line: one raw IEEE-754 value (little-endian), then for every further
// value v with predecessor p an entry, the XOR of the rearranged bit patterns
// byte-swapped and written as an unsigned varint:
//   T(b)   float:  exponent (bits 23-30) to bits 24-31, sign (31) to 23;
//          double: exponent (bits 52-62) to bits 53-63, sign (63) to 52;
//          the mantissa stays where it is
//   entry  float: uint32v(bswap32(T(v) ^ T(p)));
//          double: uint64v(bswap64(T(v) ^ T(p)))
// The byte swap puts the XOR's low-order (mantissa) bytes at the top of the
// varint, so an entry is short when the two values agree in their low
// mantissa bytes: values with short binary fractions (whole numbers, halves,
// quarters) cost a byte or two, a repeated value the single byte 00, while
// decimal fractions such as 20.13 keep those bytes busy and take nearly the
// full width (freezing with Snappy then wins part of it back).
//
// Header line (line 0), little-endian (float 74 bytes / double 106 bytes):
//   off f / d  width f / d  field
//   0          4            tag         owner tag given with the first value
//   4          4            val_count   values, the pending one included
//   8          8            first_key
//   16         8            last_key    key of the newest value
//   24         1            datatype    4 / 5
//   -  / 25    - / 8        first_value (double only)
//   25 / 33    4 / 8        prev_value  the value written to a line last
//   29 / 41    4 / 8        last_value  the newest (pending) value
//   33 / 49    4 / 8        max_value
//   37 / 57    4 / 8        min_value
//   41 / 65    4 / 8        avg_value
//   45 / 73    8            sum_value   a double in both
//   53 / 81    1            no_pending  1: no value waits (after a rollback or an
//                                       end of line); 0 otherwise
//   54 / 82    4            stat_count  values folded into sum_value (unsigned)
//   58 / 86    4 / 8        last_xor    the pending value's entry value,
//                                       bswap(T(last_value) ^ T(prev_value))
//   62 / 94    8            prev_key    key of the value before the newest
//   70 / 102   4            line_first_key_offset  key of the last line's first
//                                       value minus first_key (unsigned)
//
// Thread-safety: constants and pure functions of their arguments.
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_FORMAT_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_FORMAT_H_

#include <cstdint>
#include <cstring>

#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_log.h"
#include "gux_coding.h"

namespace block_fp {

inline uint32_t load_bits(const uint8_t* p, uint32_t*) { return coding_load_u32(p); }
inline uint64_t load_bits(const uint8_t* p, uint64_t*) { return coding_load_u64(p); }
inline void store_bits(uint8_t* p, uint32_t v) { coding_store_u32(p, v); }
inline void store_bits(uint8_t* p, uint64_t v) { coding_store_u64(p, v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

struct float_traits {
  using value_t = float;
  using bits_t = uint32_t;
  static constexpr const char* kName = "float";
  static constexpr const char* kLogSrc = "gux_block_compr_float";
  static constexpr int32_t kType = kBlockFloatTypeId;
  static constexpr int32_t kHeaderBytes = kBlockFloatHeaderBytes;
  static constexpr int kExpBits = 8;
  static constexpr block_ctxt_kind_t kCtxt = block_ctxt_kind_t::float_values;
  // Header offsets (see the layout in the unit's header); no first_value.
  static constexpr int32_t kFirstValue = -1, kPrevValue = 25, kLastValue = 29, kMax = 33, kMin = 37,
                           kAvg = 41, kSum = 45, kNoPending = 53, kStatCount = 54, kLastXor = 58,
                           kPrevKey = 62, kLineFirstKeyOffset = 70;
  // A flush leaves last_value 0 in a float header.
  static constexpr bool kFlushClearsLastValue = true;
  static int get_header(void* block, uint8_t** h) {
    return get_kova_block_compress_float_header_v1(block, h);
  }
};

struct double_traits {
  using value_t = double;
  using bits_t = uint64_t;
  static constexpr const char* kName = "double";
  static constexpr const char* kLogSrc = "gux_block_compr_float";
  static constexpr int32_t kType = kBlockDoubleTypeId;
  static constexpr int32_t kHeaderBytes = kBlockDoubleHeaderBytes;
  static constexpr int kExpBits = 11;
  static constexpr block_ctxt_kind_t kCtxt = block_ctxt_kind_t::double_values;
  static constexpr int32_t kFirstValue = 25, kPrevValue = 33, kLastValue = 41, kMax = 49, kMin = 57,
                           kAvg = 65, kSum = 73, kNoPending = 81, kStatCount = 82, kLastXor = 86,
                           kPrevKey = 94, kLineFirstKeyOffset = 102;
  // A double header keeps the flushed value as last_value.
  static constexpr bool kFlushClearsLastValue = false;
  static int get_header(void* block, uint8_t** h) {
    return get_kova_block_compress_double_header_v1(block, h);
  }
};

// Sizes and the bit transform that follow from the traits.
template <typename Tr>
struct codec {
  using value_t = typename Tr::value_t;
  using bits_t = typename Tr::bits_t;
  static constexpr int32_t kRawBytes = sizeof(value_t);
  // The longest entry: the room an add keeps free for the end of line's flush.
  static constexpr int32_t kMaxEntryBytes = coding_varint_max_bytes<bits_t>();
  static constexpr int kBits = sizeof(bits_t) * 8;
  static constexpr int kManBits = kBits - 1 - Tr::kExpBits;
  static constexpr bits_t kManMask = (bits_t{1} << kManBits) - 1;
  static constexpr bits_t kExpMask = (bits_t{1} << Tr::kExpBits) - 1;

  static bits_t to_bits(value_t v) {
    bits_t b;
    memcpy(&b, &v, sizeof b);
    return b;
  }
  static value_t from_bits(bits_t b) {
    value_t v;
    memcpy(&v, &b, sizeof v);
    return v;
  }
  // Exponent to the top, the sign just above the mantissa.
  static bits_t transform(bits_t b) {
    const bits_t exp = (b >> kManBits) & kExpMask;
    const bits_t sign = b >> (kBits - 1);
    return (exp << (kBits - Tr::kExpBits)) | (sign << kManBits) | (b & kManMask);
  }
  static bits_t untransform(bits_t t) {
    const bits_t exp = t >> (kBits - Tr::kExpBits);
    const bits_t sign = (t >> kManBits) & 1;
    return (sign << (kBits - 1)) | (exp << kManBits) | (t & kManMask);
  }
  // The entry of v after its predecessor p in a line.
  static bits_t entry(value_t v, value_t p) {
    return bswap(static_cast<bits_t>(transform(to_bits(v)) ^ transform(to_bits(p))));
  }
  static value_t load_value(const uint8_t* p) {
    return from_bits(load_bits(p, static_cast<bits_t*>(nullptr)));
  }
  static void store_value(uint8_t* p, value_t v) { store_bits(p, to_bits(v)); }
};

// The header line, decoded: operations load it, change the copy, write the
// line and store the header last.
template <typename Tr>
struct header_t {
  using C = codec<Tr>;
  using value_t = typename Tr::value_t;
  uint32_t tag, val_count;
  int64_t first_key, last_key;
  uint8_t datatype;
  value_t first_value, prev_value, last_value, max_value, min_value, avg_value;
  double sum_value;
  uint8_t no_pending;
  uint32_t stat_count;
  typename Tr::bits_t last_xor;
  int64_t prev_key;
  uint32_t line_first_key_offset;

  void load(const uint8_t* h) {
    tag = block_hdr_tag(h);
    val_count = block_hdr_count(h);
    first_key = block_hdr_first_key(h);
    last_key = block_hdr_last_key(h);
    datatype = block_hdr_datatype(h);
    first_value = Tr::kFirstValue >= 0 ? C::load_value(h + Tr::kFirstValue) : value_t{0};
    prev_value = C::load_value(h + Tr::kPrevValue);
    last_value = C::load_value(h + Tr::kLastValue);
    max_value = C::load_value(h + Tr::kMax);
    min_value = C::load_value(h + Tr::kMin);
    avg_value = C::load_value(h + Tr::kAvg);
    sum_value = codec<double_traits>::load_value(h + Tr::kSum);
    no_pending = h[Tr::kNoPending];
    stat_count = coding_load_u32(h + Tr::kStatCount);
    last_xor = load_bits(h + Tr::kLastXor, static_cast<typename Tr::bits_t*>(nullptr));
    prev_key = static_cast<int64_t>(coding_load_u64(h + Tr::kPrevKey));
    line_first_key_offset = coding_load_u32(h + Tr::kLineFirstKeyOffset);
  }
  void store(uint8_t* h) const {
    block_hdr_set_tag(h, tag);
    block_hdr_set_count(h, val_count);
    block_hdr_set_first_key(h, first_key);
    block_hdr_set_last_key(h, last_key);
    block_hdr_set_datatype(h, datatype);
    if (Tr::kFirstValue >= 0) C::store_value(h + Tr::kFirstValue, first_value);
    C::store_value(h + Tr::kPrevValue, prev_value);
    C::store_value(h + Tr::kLastValue, last_value);
    C::store_value(h + Tr::kMax, max_value);
    C::store_value(h + Tr::kMin, min_value);
    C::store_value(h + Tr::kAvg, avg_value);
    codec<double_traits>::store_value(h + Tr::kSum, sum_value);
    h[Tr::kNoPending] = no_pending;
    coding_store_u32(h + Tr::kStatCount, stat_count);
    store_bits(h + Tr::kLastXor, last_xor);
    coding_store_u64(h + Tr::kPrevKey, static_cast<uint64_t>(prev_key));
    coding_store_u32(h + Tr::kLineFirstKeyOffset, line_first_key_offset);
  }
  bool pending() const { return no_pending == 0 && val_count > 0; }

  // The pending value has just been written to a line: it is folded into the
  // statistics and v with `key` becomes the pending value.
  void push(int64_t key, value_t v) {
    fold(last_value);
    shift(key, v);
  }

  // push for a run of values that all find stat_count above 0 (val_count
  // above 1): avg_value is left for end_run, which sets it as the last fold
  // would have (the division is the costliest step of a value).
  void push_in_run(int64_t key, value_t v) {
    add_stat(last_value);
    ++stat_count;
    shift(key, v);
  }
  void end_run() {
    avg_value = static_cast<value_t>(sum_value / (static_cast<double>(stat_count - 1) + 1));
  }

  // v with `key` becomes the pending value after the one just written.
  void shift(int64_t key, value_t v) {
    prev_key = last_key;
    last_key = key;
    prev_value = last_value;
    last_value = v;
    ++val_count;
    last_xor = C::entry(last_value, prev_value);
  }

  // Folds v, just written to a data line, into the statistics.
  void fold(value_t v) {
    if (val_count == 1 || stat_count == 0) {
      max_value = min_value = avg_value = v;
      sum_value = v;
      stat_count = 1;
      return;
    }
    add_stat(v);
    avg_value = static_cast<value_t>(sum_value / (static_cast<double>(stat_count) + 1));
    ++stat_count;
  }

  // max_value, min_value and sum_value take v in. A NaN sum stays as it is:
  // which of two NaNs an addition keeps follows the order the compiler gives
  // its operands, and every way of adding must leave the same bytes.
  void add_stat(value_t v) {
    if (v > max_value) max_value = v;
    if (v < min_value) min_value = v;
    if (sum_value == sum_value) sum_value += v;
  }
};

// The header line of a block (found and checked by Tr::get_header) and its
// decoded fields: the start of every operation on a filled block. 2 (ENOENT)
// for a block without lines; the header check's error otherwise.
template <typename Tr>
int header_load(void* block, uint8_t** h, header_t<Tr>* hd) {
  const int r = Tr::get_header(block, h);
  if (r == 0) hd->load(*h);
  return r;
}

// The same for an operation that needs values: a block without lines gives
// 22, logged " 0 == line_count".
template <typename Tr>
int header_load_filled(void* block, uint8_t** h, header_t<Tr>* hd) {
  const int r = header_load<Tr>(block, h, hd);
  if (r != KOVA_ENOENT) return r;
  ::log_write(Tr::kLogSrc, __LINE__, __func__, 4, true, " 0 == line_count");
  return KOVA_EINVAL;
}

}  // namespace block_fp

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_FLOAT_FORMAT_H_
