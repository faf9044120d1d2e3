/*
 * Reads values back out of a caller-owned buffer, in bytes or in bits, in the order the matching
 * writer appended them. Each public read checks `pos` against `length` in the mode's unit before
 * touching the buffer, and then advances `pos`. `get_bits` and `read_varint` are the shared core:
 * sequential varints gather their bytes through `get_bits` in bit mode, and signed varints wrap
 * the unsigned reads in `read_zigzag`. The `_at` variants read at a byte offset through
 * `wilo_reader_read_at` and leave `pos` alone, so they cannot be used in bit mode.
 */
#include "gux/guxpc_reader.h"

#include <string.h>

#include "gux_bit.h"
#include "gux_coding.h"

#define KOVA_LOG_SRC "guxpc_reader"
#include "gux/gux_log.h"

namespace {

// Copies n bytes starting at bit position p. REQUIRES: bounds checked.
void get_bits(const uint8_t* buf, uint64_t p, uint8_t* dst, uint32_t n) {
  // With s > 0, each output byte takes the low 8 - s bits of one input byte and the top s bits of
  // the next; for example p = 3 gives dst[0] = in[0] << 3 | in[1] >> 5.
  const uint32_t s = static_cast<uint32_t>(p % 8);
  const uint8_t* in = buf + p / 8;
  if (s == 0) {
    memcpy(dst, in, n);
    return;
  }
  // With s > 0, n output bytes span n + 1 input bytes. The last of these still holds bits below p
  // + 8n, so a caller's check that p + 8n <= length covers `in[n]`.
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = static_cast<uint8_t>((in[i] << s) | (in[i + 1] >> (8 - s)));
  }
}

// Decodes a varint of T from the bytes [p, end) of the stream, with *used
// the bytes it consumed: the varint's, all of them when the stream ends
// inside it (120), or the most bytes of the width when the encoding goes on
// past them or its last byte holds bits beyond the width (22, logged, *out
// set to 0). REQUIRES: out not null.
template <typename T>
int32_t read_varint(const uint8_t* p, const uint8_t* end, T* out, uint32_t* used) {
  // This is the longest encoding of T (3, 5 or 10 bytes for the 16-, 32- and 64-bit types), which
  // is where the overlong case stops counting.
  constexpr uint32_t kMaxBytes = coding_varint_max_bytes<T>();
  const int k = coding_get_varint(p, end, out);
  if (k > 0) {
    *used = static_cast<uint32_t>(k);
    return 0;
  }
  // A truncated varint consumes all that remains, so a sequential caller ends up at `end` and its
  // next read also reports ENODATA.
  if (k == kCodingVarintTruncated) {
    *used = static_cast<uint32_t>(end - p);
    return KOVA_ENODATA;
  }
  *out = 0;
  *used = kMaxBytes;
  LOG_ERR("[bytes=%u][last=0x%02x]varint too long", kMaxBytes, p[kMaxBytes - 1]);
  return KOVA_EINVAL;
}

// A varint at pos; pos moves past every byte read, also when the read fails.
template <typename T>
int32_t read_varint_seq(wilo_reader_t* r, T* out) {
  if (!out) {
    LOG_ERR("null out-value");
    return KOVA_EINVAL;
  }
  if (!r) return wilo_reader_read(r, out, 1);  // refused as a read is
  // When `pos` lies past `length`, the subtraction below would wrap, so this case is refused
  // before the range is built.
  if (r->pos > r->length) return KOVA_ENODATA;
  uint32_t used = 0;
  int32_t ret = 0;
  if (!r->is_bit) {
    ret = read_varint(r->buffer + r->pos, r->buffer + r->length, out, &used);
    r->pos += used;
    return ret;
  }
  // Bit mode: the whole bytes left, up to the most a varint takes, gathered.
  constexpr uint32_t kMaxBytes = coding_varint_max_bytes<T>();
  uint8_t tmp[kMaxBytes];
  // Only whole bytes can hold a byte of varint. With 13 bits left, left = 1, so a 32-bit varint
  // whose first byte has its continuation bit set comes back truncated, and 5 bits remain after
  // `pos` moves 8.
  const uint32_t left = (r->length - r->pos) / 8;
  const uint32_t n = left < kMaxBytes ? left : kMaxBytes;
  get_bits(r->buffer, r->pos, tmp, n);
  ret = read_varint(tmp, tmp + n, out, &used);
  // `used` counts bytes of `tmp`, and each of those bytes is 8 bits of stream.
  r->pos += 8 * used;
  return ret;
}

// A varint at a byte offset; pos is untouched.
template <typename T>
int32_t read_varint_at(wilo_reader_t* r, int32_t offset, T* out) {
  if (!out) {
    LOG_ERR("null out-value");
    return KOVA_EINVAL;
  }
  // The first byte's read refuses what read_at refuses (null reader, negative
  // offset, bit mode, offset past the end).
  uint8_t first = 0;
  const int32_t ret = wilo_reader_read_at(r, offset, &first, 1);
  if (ret != 0) return ret;
  // Offsets are 32-bit signed: bytes from 2^31 on cannot be reached.
  const uint64_t end = r->length < (uint64_t{1} << 31) ? r->length : uint64_t{1} << 31;
  uint32_t used = 0;
  // `offset` is below `end` here because the 1-byte read above succeeded, so the range passed in
  // is never empty.
  return read_varint(r->buffer + offset, r->buffer + end, out, &used);
}

// Standard zigzag maps 0, 1, 2, 3, 4 to 0, -1, 1, -2, 2. For 16 bits, 0xFFFF widens to 65535 and
// decodes to -32768, which fits int16_t.
template <typename S, typename U>
S zigzag_decode(U u) {
  if constexpr (sizeof(U) == 8) {
    return static_cast<S>(coding_zigzag_decode64(u));
  } else {
    // A 16-bit value decodes the same way as its 32-bit widening.
    return static_cast<S>(coding_zigzag_decode32(u));
  }
}

// A signed varint read with `read` (on failure *out is set to 0).
template <typename S, typename U, typename Read>
int32_t read_zigzag(Read read, S* out) {
  // A null `out` becomes a null pointer for the inner read, which refuses it with 22. `*out` is
  // therefore only written when it exists.
  U u = 0;
  const int32_t ret = read(out ? &u : nullptr);
  if (ret != 0) {
    if (out) *out = 0;
    return ret;
  }
  *out = zigzag_decode<S>(u);
  return 0;
}

template <typename T>
int32_t read_le(wilo_reader_t* r, T* out) {
  uint8_t tmp[sizeof(T)];
  // The bytes are read into `tmp` and then decoded with the load helpers, so the result is
  // little-endian whatever the host byte order.
  const int32_t ret = out ? wilo_reader_read(r, tmp, sizeof(T)) : KOVA_EINVAL;
  if (ret != 0) {
    // Running out of data is how callers find the end of a stream.
    if (ret != KOVA_ENODATA) {
      LOG_ERR("[r=%d][len=%d]wilo_reader_read failed", ret, static_cast<int>(sizeof(T)));
    }
    return ret;
  }
  if constexpr (sizeof(T) == 2) {
    *out = coding_load_u16(tmp);
  } else if constexpr (sizeof(T) == 4) {
    *out = coding_load_u32(tmp);
  } else {
    *out = coding_load_u64(tmp);
  }
  return 0;
}

}  // namespace

// Opening resets `pos` to 0. `buffer` is only borrowed, and must outlive every read made through
// `r`.
int32_t wilo_reader_open_raw(wilo_reader_t* r, const uint8_t* buffer, uint32_t length) {
  if (!r || !buffer || length == 0) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "][buffer=" KOVA_PTR_FMT "][len=%u]invalid argument",
            KOVA_PTR_ARG(r), KOVA_PTR_ARG(buffer), length);
    return KOVA_EINVAL;
  }
  r->buffer = buffer;
  r->pos = 0;
  r->length = length;
  r->is_bit = 0;
  return 0;
}

int32_t wilo_reader_open_bit(wilo_reader_t* r, const uint8_t* buffer, uint32_t bytes,
                             uint8_t last_byte_bits) {
  uint64_t bits = 0;
  if (bytes > 0) {
    // For example, bytes = 3 and last_byte_bits = 5 give 21 bits, and last_byte_bits = 0 gives 16.
    // When bytes = 0, `bits` stays 0 and the check below refuses it.
    bits = (static_cast<uint64_t>(bytes) - 1) * 8 + last_byte_bits;
  }
  if (!r || !buffer || last_byte_bits > 8 || bits == 0 || bits > UINT32_MAX) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "][buffer=" KOVA_PTR_FMT
            "][bytes=%u][last_bits=%u]invalid argument",
            KOVA_PTR_ARG(r), KOVA_PTR_ARG(buffer), bytes, last_byte_bits);
    return KOVA_EINVAL;
  }
  r->buffer = buffer;
  r->pos = 0;
  r->length = static_cast<uint32_t>(bits);
  r->is_bit = 1;
  return 0;
}

int32_t wilo_reader_read(wilo_reader_t* r, void* dst, uint32_t n) {
  if (!r || !dst || n == 0) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "][n=%u]invalid argument", KOVA_PTR_ARG(r), n);
    return KOVA_EINVAL;
  }
  if (r->is_bit) {
    // The sum is done in 64 bits so that a large `n` cannot wrap past the bound.
    if (static_cast<uint64_t>(r->pos) + 8 * static_cast<uint64_t>(n) > r->length) {
      return KOVA_ENODATA;
    }
    get_bits(r->buffer, r->pos, static_cast<uint8_t*>(dst), n);
    r->pos += 8 * n;
    return 0;
  }
  // The test is ordered so that `length - pos` is only computed once it cannot underflow. A failed
  // read leaves `pos` where it was.
  if (r->pos > r->length || n > r->length - r->pos) return KOVA_ENODATA;
  memcpy(dst, r->buffer + r->pos, n);
  r->pos += n;
  return 0;
}

int32_t wilo_reader_read_byte(wilo_reader_t* r, uint8_t* out) {
  return wilo_reader_read(r, out, 1);
}

int32_t wilo_reader_read_bit(wilo_reader_t* r, uint8_t* out) {
  if (!r || !out || !r->is_bit) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "]not a bit reader", KOVA_PTR_ARG(r));
    return KOVA_EINVAL;
  }
  // `pos` counts bits here, so its byte is `pos / 8` and its bit within that byte is `pos % 8`.
  if (r->pos >= r->length) return KOVA_ENODATA;
  *out = static_cast<uint8_t>(bit_get(r->buffer[r->pos / 8], r->pos % 8));
  ++r->pos;
  return 0;
}

int32_t wilo_reader_read_uint16(wilo_reader_t* r, uint16_t* out) { return read_le(r, out); }

int32_t wilo_reader_read_uint32(wilo_reader_t* r, uint32_t* out) { return read_le(r, out); }

int32_t wilo_reader_read_uint64(wilo_reader_t* r, uint64_t* out) { return read_le(r, out); }

int32_t wilo_reader_read_uint16v(wilo_reader_t* r, uint16_t* out) {
  return read_varint_seq(r, out);
}

int32_t wilo_reader_read_uint32v(wilo_reader_t* r, uint32_t* out) {
  return read_varint_seq(r, out);
}

int32_t wilo_reader_read_uint64v(wilo_reader_t* r, uint64_t* out) {
  return read_varint_seq(r, out);
}

int32_t wilo_reader_read_int16v(wilo_reader_t* r, int16_t* out) {
  return read_zigzag<int16_t, uint16_t>([r](uint16_t* u) { return read_varint_seq(r, u); }, out);
}

int32_t wilo_reader_read_int32v(wilo_reader_t* r, int32_t* out) {
  return read_zigzag<int32_t, uint32_t>([r](uint32_t* u) { return read_varint_seq(r, u); }, out);
}

int32_t wilo_reader_read_int64v(wilo_reader_t* r, int64_t* out) {
  return read_zigzag<int64_t, uint64_t>([r](uint64_t* u) { return read_varint_seq(r, u); }, out);
}

int32_t wilo_reader_read_float(wilo_reader_t* r, float* out) {
  uint32_t u = 0;
  // The 32 bits are copied into the float unchanged, so every IEEE bit pattern, NaN payloads
  // included, comes back exactly as it was written.
  const int32_t ret = read_le(r, out ? &u : nullptr);
  if (ret == 0) memcpy(out, &u, sizeof u);
  return ret;
}

int32_t wilo_reader_read_double(wilo_reader_t* r, double* out) {
  uint64_t u = 0;
  const int32_t ret = read_le(r, out ? &u : nullptr);
  if (ret == 0) memcpy(out, &u, sizeof u);
  return ret;
}

int32_t wilo_reader_read_bytes(wilo_reader_t* r, const uint8_t** data, uint32_t* n) {
  if (!r) {
    LOG_ERR("null reader");
    return KOVA_EINVAL;
  }
  const uint32_t start = r->pos;
  uint32_t count = 0;
  // If the count read fails, `pos` is put back to `start` even though the varint read may have
  // moved it, so no failure of this call moves the reader.
  int32_t ret = wilo_reader_read_uint32v(r, &count);
  if (ret != 0) {
    r->pos = start;
    return ret;
  }
  // Bytes handed out in place must start on a byte boundary.
  const uint32_t unit = r->is_bit ? 8 : 1;
  // A count of 0 needs no alignment, because no bytes are handed out.
  if (r->is_bit && r->pos % 8 != 0 && count > 0) {
    LOG_ERR("[pos=%u]byte string not byte-aligned in a bit stream", r->pos);
    r->pos = start;
    return KOVA_ENOSYS;
  }
  // The product is formed in 64 bits: in bit mode count * 8 could wrap 32 bits. For example, a
  // count of 2^29 against 100 bits left is refused rather than wrapped to 0.
  if (static_cast<uint64_t>(count) * unit > r->length - r->pos) {
    r->pos = start;
    return KOVA_ENODATA;
  }
  // In bit mode `pos` is a multiple of 8 here, so `pos / 8` is the byte index. In byte mode `unit`
  // is 1 and the division changes nothing.
  if (data) *data = r->buffer + r->pos / unit;
  if (n) *n = count;
  r->pos += count * unit;
  return 0;
}

int32_t wilo_reader_read_at(wilo_reader_t* r, int32_t offset, void* dst, uint32_t n) {
  if (!r || !dst || n == 0 || offset < 0) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "][offset=%d][n=%u]invalid argument", KOVA_PTR_ARG(r), offset,
            n);
    return KOVA_EINVAL;
  }
  if (r->is_bit) {
    LOG_ERR("random access on a bit stream");
    return KOVA_ENOSYS;
  }
  // The 64-bit sum keeps an offset near 2^31 plus a large `n` from wrapping below `length`.
  if (static_cast<uint64_t>(offset) + n > r->length) return KOVA_ENODATA;
  memcpy(dst, r->buffer + offset, n);
  return 0;
}

int32_t wilo_reader_read_byte_at(wilo_reader_t* r, int32_t offset, uint8_t* out) {
  return wilo_reader_read_at(r, offset, out, 1);
}

int32_t wilo_reader_read_uint32v_at(wilo_reader_t* r, int32_t offset, uint32_t* out) {
  return read_varint_at(r, offset, out);
}

int32_t wilo_reader_read_int32v_at(wilo_reader_t* r, int32_t offset, int32_t* out) {
  return read_zigzag<int32_t, uint32_t>(
      [r, offset](uint32_t* u) { return read_varint_at(r, offset, u); }, out);
}

int32_t wilo_reader_read_uint64v_at(wilo_reader_t* r, int32_t offset, uint64_t* out) {
  return read_varint_at(r, offset, out);
}

int32_t wilo_reader_read_int64v_at(wilo_reader_t* r, int32_t offset, int64_t* out) {
  return read_zigzag<int64_t, uint64_t>(
      [r, offset](uint64_t* u) { return read_varint_at(r, offset, u); }, out);
}

uint32_t wilo_reader_get_length(const wilo_reader_t* r) { return r ? r->length : 0; }

const uint8_t* wilo_reader_get_ptr(const wilo_reader_t* r, uint32_t* remaining) {
  if (remaining) *remaining = 0;
  // A bit-mode reader has no byte pointer to give back, because its `pos` may fall in the middle
  // of a byte.
  if (!r || !r->buffer || r->is_bit || r->pos > r->length) {
    LOG_ERR("[reader=" KOVA_PTR_FMT "]invalid byte reader", KOVA_PTR_ARG(r));
    return nullptr;
  }
  if (remaining) *remaining = r->length - r->pos;
  return r->buffer + r->pos;
}

int32_t wilo_reader_skip(wilo_reader_t* r, uint32_t n) {
  // Comparing `n` with `length - pos` rather than `pos + n` with `length` avoids 32-bit wrap. For
  // example, pos = 10, length = 12 and n = 0xFFFFFFFF is refused.
  if (!r || r->pos > r->length || n > r->length - r->pos) {
    LOG_ERR("[n=%u]skip past the end", n);
    return KOVA_EINVAL;
  }
  r->pos += n;
  return 0;
}

int32_t wilo_reader_set_pos(wilo_reader_t* r, uint32_t value) {
  if (!r || value > r->length) {
    LOG_ERR("[pos=%u]position past the end", value);
    return KOVA_EINVAL;
  }
  r->pos = value;
  return 0;
}

int32_t wilo_reader_add_pos(wilo_reader_t* r, int32_t delta) {
  if (!r) {
    LOG_ERR("null reader");
    return KOVA_EINVAL;
  }
  // The sum is done in 64 bits so that a negative result is visible. For example, pos = 5 and
  // delta = -7 give -2, which is refused and leaves `pos` at 5.
  const int64_t next = static_cast<int64_t>(r->pos) + delta;
  if (next < 0 || next > static_cast<int64_t>(r->length)) {
    LOG_ERR("[pos=%u][delta=%d]position out of range", r->pos, delta);
    return KOVA_EINVAL;
  }
  r->pos = static_cast<uint32_t>(next);
  return 0;
}
