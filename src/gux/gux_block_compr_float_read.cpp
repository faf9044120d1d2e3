// Reading float and double blocks: logical lines, line decoding (raw and
// frozen lines), statistics and the last line's first key, over the line
// format of gux_block_compr_float_format.h.
#include "gux/gux_block_compr_float_read.h"

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_float_format.h"
#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_block_compr_float_read"

using block_fp::bswap;
using block_fp::codec;
using block_fp::double_traits;
using block_fp::float_traits;
using block_fp::header_t;
using block_fp::load_bits;

namespace {

// ---- Reading ----

// The logical line count, with the header already read.
template <typename Tr>
int line_count_of(void* block, const header_t<Tr>& hd, uint16_t* count) {
  const int32_t lines = block_line_count(block);
  if (lines == 1) {
    // Without data lines there is at most the pending first value.
    if (hd.val_count > 1 || (hd.val_count == 1 && !hd.pending())) {
      LOG_ERR("under line_count == 1 conditions header->val_count > 1 not support");
      return KOVA_EFAULT;
    }
    *count = static_cast<uint16_t>(hd.val_count == 1 ? 2 : 1);
    return 0;
  }
  // Only the last data line's flags matter: when it is compressed or frozen, a pending value
  // cannot join it and will open a new line, e.g. 3 physical lines with a frozen last one and a
  // pending value give 4 logical lines.
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, lines - 1, nullptr, &is_cmr, &is_freeze)) {
    LOG_ERR("[line=%d]block_get_line failed", lines - 1);
    return KOVA_EFAULT;
  }
  const bool extra = (is_cmr || is_freeze) && hd.pending();
  *count = static_cast<uint16_t>(lines + (extra ? 1 : 0));
  return 0;
}

template <typename Tr>
int line_count(void* block, uint16_t* count) {
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (!count) {
    LOG_ERR("result is  NULL do not support");
    return KOVA_EINVAL;
  }
  *count = 0;
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  // A block without lines comes back as KOVA_EINVAL here, not KOVA_ENOENT.
  const int r = block_fp::header_load_filled<Tr>(block, &h, &hd);
  if (r != 0) return r;
  // The header already decoded is passed on, so the counting does not load it a second time.
  return line_count_of<Tr>(block, hd, count);
}

// Stores value number n (from 0) when it fits; counts it either way.
template <typename V>
inline void put_value(V* values, int32_t capacity, int32_t* n, V v) {
  // Counting past capacity tells the caller how many slots a line needs: with capacity 3 and 5
  // values, the first 3 are stored and *n ends at 5.
  if (*n < capacity) values[*n] = v;
  ++*n;
}

// Decodes the entries of a double line while at least 10 bytes are left and
// the values fit, in word operations: at *p with the value's transformed bits
// *t, stores from values[*n]. Stops early at a bad entry, which the careful
// loop of decode_line then reports.
template <typename Tr>
void decode_wide(const uint8_t** p, const uint8_t* end, typename Tr::bits_t* t,
                 typename Tr::value_t* values, int32_t capacity, int32_t* n) {
  using C = codec<Tr>;
  // Float lines skip the word loop and are decoded by the checked loop alone.
  if constexpr (sizeof(typename Tr::bits_t) != 8) return;
  const uint8_t* q = *p;
  typename Tr::bits_t bits = *t;
  int32_t i = *n;
  // The wide reader takes no end pointer, so the loop only runs while a maximum-length varint
  // still fits before end and a slot is free; the shorter tail and any values past capacity go to
  // the checked loop, which counts them.
  while (end - q >= static_cast<ptrdiff_t>(kCodingMaxVarint64Bytes) && i < capacity) {
    uint64_t x = 0;
    const int k = coding_get_varint64_wide(q, &x);
    // q stays at the bad entry, so the checked loop meets it again and reports it with its
    // position.
    if (k <= 0) break;
    q += k;
    // XOR with the swapped entry restores the next value's transformed bits; a repeated value's
    // entry 00 leaves the bits as they were.
    bits ^= static_cast<typename Tr::bits_t>(bswap(x));
    values[i++] = C::from_bits(C::untransform(bits));
  }
  *p = q;
  *t = bits;
  *n = i;
}

// Decodes line bytes; *count gets the values found (also on 115).
template <typename Tr>
int decode_line(const uint8_t* buf, int32_t len, typename Tr::value_t* values, int32_t capacity,
                int32_t* count) {
  using C = codec<Tr>;
  using bits_t = typename Tr::bits_t;
  *count = 0;
  // Without room for the raw first value there is nothing to decode, so an empty or cut line is a
  // protocol error and *count stays 0.
  if (len < C::kRawBytes) {
    LOG_ERR("buffer_size(%d) too small Caller maybe bug error code ENODATA", len);
    return KOVA_EPROTO;
  }
  // The first value is read raw; its transformed bits t are the running state each later entry is
  // XORed into.
  bits_t t = C::transform(load_bits(buf, static_cast<bits_t*>(nullptr)));
  int32_t n = 0;
  put_value(values, capacity, &n, C::from_bits(C::untransform(t)));
  const uint8_t* p = buf + C::kRawBytes;
  const uint8_t* const end = buf + len;
  // The word loop leaves p, t and n where it stopped, so the checked loop below continues from the
  // same entry.
  decode_wide<Tr>(&p, end, &t, values, capacity, &n);
  while (p < end) {
    bits_t x = 0;
    const int k = coding_get_varint(p, end, &x);
    // A truncated and an over-long entry differ only in the log; both return KOVA_EPROTO with
    // *count still 0.
    if (k <= 0) {
      LOG_ERR("[r=%d][pos=%d]read_%s failed",
              k == kCodingVarintTruncated ? KOVA_ENODATA : KOVA_EINVAL, static_cast<int>(p - buf),
              C::kMaxEntryBytes == 5 ? "uint32v" : "uint64v");
      return KOVA_EPROTO;
    }
    p += k;
    t ^= bswap(x);
    put_value(values, capacity, &n, C::from_bits(C::untransform(t)));
  }
  *count = n;
  // *count already holds the full number needed and values the first capacity ones, so a caller
  // can retry with a larger array.
  if (n > capacity) {
    LOG_ERR("value array %d too small at least : %d", capacity, n);
    return KOVA_EMSGSIZE;
  }
  return 0;
}

template <typename V>
int check_decode_args(const void* buffer, int32_t len, const V* values, int32_t capacity,
                      const int32_t* count) {
  // Only the first failing check, in this order, is reported.
  const char* bad = !buffer         ? "buffer not support NULL"
                    : len <= 0      ? "buffer_size is  0 do not support"
                    : !values       ? "values is  NULL do not support"
                    : capacity <= 0 ? "value_size is 0 do not support"
                    : !count        ? "value_count is  NULL do not support"
                                    : nullptr;
  if (bad) LOG_ERR("%s", bad);
  return bad ? KOVA_EINVAL : 0;
}

template <typename Tr>
int write_line_data_to_user(const uint8_t* buffer, int32_t len, typename Tr::value_t* values,
                            int32_t capacity, int32_t* count) {
  // *count is zeroed before the checks, so a caller with a valid count sees 0 on any failure.
  if (count) *count = 0;
  const int r = check_decode_args(buffer, len, values, capacity, count);
  return r != 0 ? r : decode_line<Tr>(buffer, len, values, capacity, count);
}

// Decodes physical data line `index`, decompressing a frozen compressed one.
// An empty line is damage, except the open last line when the pending value
// (which the caller appends) is to start it.
template <typename Tr>
int decode_block_line(void* block, int32_t index, bool pending_starts_it,
                      typename Tr::value_t* values, int32_t capacity, int32_t* count) {
  *count = 0;
  int32_t len = 0;
  bool is_cmr = false;
  // Only the compressed flag is asked for; a frozen but uncompressed line is decoded as it stands.
  const uint8_t* line = block_get_line(block, index, &len, &is_cmr, nullptr);
  if (!line) {
    LOG_ERR("get %d line failed  line_ptr is NULL", index);
    return KOVA_EPROTO;
  }
  // The open last line may still be empty when the pending value is to be its first value; any
  // other empty line reaches decode_line and fails there with KOVA_EPROTO.
  if (len == 0 && pending_starts_it) return 0;
  if (is_cmr && len > 0) {
    // line and len are repointed to the decompressed bytes, which live in the calling thread's
    // float or double context.
    int r = block_uncompress_specific_line(block_compr_ctxt(Tr::kCtxt), line, len, &line, &len);
    if (r != 0) {
      LOG_ERR("block compress %s specific line failed error code : %d", Tr::kName, r);
      return r;
    }
  }
  const int r = decode_line<Tr>(line, len, values, capacity, count);
  // KOVA_EMSGSIZE is not logged here: get_line still appends the pending value and reports the
  // final size itself.
  if (r != 0 && r != KOVA_EMSGSIZE) {
    LOG_ERR("block compress %s write line to data to user failed error code : %d", Tr::kName, r);
  }
  return r;
}

template <typename Tr>
int get_line(void* block, int32_t index, typename Tr::value_t* values, int32_t capacity,
             int32_t* count) {
  // Index 0 is the header line, so data lines start at 1.
  const char* bad = !count          ? "value_count is  NULL do not support"
                    : !block        ? "block is  NULL do not support"
                    : index <= 0    ? "line_index <= 0  do not support"
                    : !values       ? "values is  NULL do not support"
                    : capacity <= 0 ? "value_size is  0 do not support"
                                    : nullptr;
  if (count) *count = 0;
  if (bad) {
    LOG_ERR("%s", bad);
    return KOVA_EINVAL;
  }
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  int r = block_fp::header_load_filled<Tr>(block, &h, &hd);
  if (r != 0) return r;
  uint16_t logical = 0;
  r = line_count_of<Tr>(block, hd, &logical);
  if (r != 0) return r;
  const int32_t lines = block_line_count(block);
  int32_t n = 0;
  // A physical data line; otherwise the index is either out of range or exactly `lines`, the extra
  // logical line that holds only the pending value, for which n stays 0.
  if (index < lines) {
    if (hd.val_count == 0) {
      LOG_ERR("block has no data val_count is zero");
      return KOVA_ENODATA;
    }
    // With an extra logical line, logical - 1 equals lines, so this is true only when the pending
    // value belongs at the end of this physical line, which is then the open last one.
    const bool last_open = index == logical - 1 && hd.pending();
    r = decode_block_line<Tr>(block, index, last_open, values, capacity, &n);
    // On KOVA_EMSGSIZE the work goes on, so the pending value is still counted in the size
    // reported.
    if (r != 0 && r != KOVA_EMSGSIZE) return r;
  } else if (index >= logical) {
    LOG_ERR("line_index(%d) >  line_count(%d)  do not support", index, logical);
    return KOVA_EINVAL;
  }
  // The pending value belongs to the last logical line.
  if (index == logical - 1 && hd.pending()) put_value(values, capacity, &n, hd.last_value);
  *count = n;
  // Example: a line of 4 values plus the pending one with capacity 4 stores 4 values, sets *count
  // to 5 and returns KOVA_EMSGSIZE.
  if (n > capacity) {
    LOG_ERR("value array %d too small at least : %d", capacity, n);
    return KOVA_EMSGSIZE;
  }
  return 0;
}

template <typename Tr>
int statistics(void* block, typename Tr::value_t* max, typename Tr::value_t* min,
               typename Tr::value_t* avg, double* sum) {
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  const int r = block_fp::header_load_filled<Tr>(block, &h, &hd);
  if (r != 0) return r;
  if (hd.val_count == 0) {
    LOG_ERR("no data in block");
    return KOVA_ENODATA;
  }
  // The pending value is folded in on a copy; the block is not changed.
  if (hd.pending()) hd.fold(hd.last_value);
  // Example: val_count 3, stat_count 2, sum 3.0 and pending 6.0 fold to sum 9.0, avg 9.0 / 3 = 3.0
  // and stat_count 3; a lone pending value (val_count 1) becomes max, min, avg and sum by itself.
  if (max) *max = hd.max_value;
  if (min) *min = hd.min_value;
  if (avg) *avg = hd.avg_value;
  if (sum) *sum = hd.sum_value;
  return 0;
}

template <typename Tr>
int last_line_first_key(void* block, int64_t* key) {
  if (!block || !key) {
    LOG_ERR(!block ? "block is  NULL do not support"
                   : "last_line_first_key is  NULL do not support");
    return KOVA_EINVAL;
  }
  *key = 0;
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  // The plain load is used so that a block without lines, like a block without values, answers
  // KOVA_ENODATA with key 0 rather than an argument error.
  const int r = block_fp::header_load<Tr>(block, &h, &hd);
  if (r == KOVA_ENOENT) return KOVA_ENODATA;
  if (r != 0) return r;
  if (hd.val_count == 0) return KOVA_ENODATA;
  const int32_t lines = block_line_count(block);
  // With only the header line the single value is the pending first one, whose key is first_key.
  if (lines == 1) {
    *key = hd.first_key;
    return 0;
  }
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, lines - 1, nullptr, &is_cmr, &is_freeze)) {
    LOG_ERR("[line=%d]block_get_line failed", lines - 1);
    return KOVA_EFAULT;
  }
  // A pending value that opens a new line is the newest value, so its key is last_key; otherwise
  // the last line's first key is stored as an offset from first_key, e.g. first_key 1000 and
  // offset 250 give 1250.
  const bool starts_line = (is_cmr || is_freeze) && hd.pending();
  // Wrapping, not overflowing, on a damaged header.
  *key = starts_line
             ? hd.last_key
             : static_cast<int64_t>(static_cast<uint64_t>(hd.first_key) + hd.line_first_key_offset);
  return 0;
}

}  // namespace

// ---- float ----

int block_compress_float_line_count_inner_v1(void* block, uint16_t* count) {
  // Each exported float function instantiates the shared template with float_traits; the double
  // functions below do the same with double_traits.
  return line_count<float_traits>(block, count);
}
int block_compress_float_get_line_v1(void* block, int32_t line_index, float* values,
                                     int32_t capacity, int32_t* count) {
  return get_line<float_traits>(block, line_index, values, capacity, count);
}
int block_compress_float_write_line_data_to_user(const uint8_t* buffer, int32_t len, float* values,
                                                 int32_t capacity, int32_t* count) {
  return write_line_data_to_user<float_traits>(buffer, len, values, capacity, count);
}
int block_compress_float_statistics_v1(void* block, float* max, float* min, float* avg,
                                       double* sum) {
  return statistics<float_traits>(block, max, min, avg, sum);
}
int block_compress_float_get_last_line_first_key(void* block, int64_t* key) {
  return last_line_first_key<float_traits>(block, key);
}

// ---- double ----

int block_compress_double_line_count_inner_v1(void* block, uint16_t* count) {
  return line_count<double_traits>(block, count);
}
int block_compress_double_get_line_v1(void* block, int32_t line_index, double* values,
                                      int32_t capacity, int32_t* count) {
  return get_line<double_traits>(block, line_index, values, capacity, count);
}
int block_compress_double_write_line_data_to_user(const uint8_t* buffer, int32_t len,
                                                  double* values, int32_t capacity,
                                                  int32_t* count) {
  return write_line_data_to_user<double_traits>(buffer, len, values, capacity, count);
}
int block_compress_double_statistics_v1(void* block, double* max, double* min, double* avg,
                                        double* sum) {
  return statistics<double_traits>(block, max, min, avg, sum);
}
int block_compress_double_get_last_line_first_key(void* block, int64_t* key) {
  return last_line_first_key<double_traits>(block, key);
}
