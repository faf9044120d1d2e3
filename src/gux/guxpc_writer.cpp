#include "gux/guxpc_writer.h"

#include <string.h>

#include "gux_bit.h"
#include "gux_coding.h"

#define KOVA_LOG_SRC "guxpc_writer"
#include "gux/gux_log.h"

namespace {

// The low `used` bits of a byte that hold stream bits (used in 0..8).
uint8_t keep_mask(uint32_t used) { return static_cast<uint8_t>(0xFF00u >> used); }

// Bit mode: the number of used bits from the caller's counters. 14 when they
// contradict each other (bits without bytes, or more than 8 bits in a byte).
int32_t used_bits(const wilo_writer_t* w, uint64_t* bits) {
  const uint32_t bytes = *w->length;
  const uint32_t last = *w->last_byte_bits;
  if (bytes == 0) {
    if (last > 0) {
      LOG_ERR("[bytes=%u][last_bits=%u]last_byte_bits must be 0", bytes, last);
      return KOVA_EFAULT;
    }
    *bits = 0;
    return 0;
  }
  if (last > 8) {
    LOG_ERR("[bytes=%u][last_bits=%u]last_byte_bits above 8", bytes, last);
    return KOVA_EFAULT;
  }
  *bits = (static_cast<uint64_t>(bytes) - 1) * 8 + last;
  return 0;
}

// Sets both counters from a bit count p > 0.
void set_used_bits(wilo_writer_t* w, uint64_t p) {
  *w->length = static_cast<uint32_t>((p + 7) / 8);
  const uint32_t rest = static_cast<uint32_t>(p % 8);
  *w->last_byte_bits = static_cast<uint8_t>(rest == 0 ? 8 : rest);
}

// Appends n bytes at bit position p (bits past the end of the stream count as
// zero, whatever the buffer holds there). REQUIRES: room checked.
void put_bits(uint8_t* buf, uint64_t p, const uint8_t* src, uint32_t n) {
  const uint32_t s = static_cast<uint32_t>(p % 8);
  uint8_t* out = buf + p / 8;
  if (s == 0) {
    memcpy(out, src, n);
    return;
  }
  // A rolled-back write can leave stray bits behind the end of the last byte.
  out[0] &= keep_mask(s);
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(out[i] | (src[i] >> s));
    out[i + 1] = static_cast<uint8_t>(src[i] << (8 - s));
  }
}

// The caller's counters, for undoing a multi-part write.
struct mark_t {
  uint32_t length;
  uint8_t last_byte_bits;
};

mark_t mark(const wilo_writer_t* w) {
  return {*w->length, w->last_byte_bits ? *w->last_byte_bits : uint8_t{0}};
}

void restore(wilo_writer_t* w, const mark_t& m) {
  *w->length = m.length;
  if (w->last_byte_bits) *w->last_byte_bits = m.last_byte_bits;
}

template <typename T>
int32_t write_varint(wilo_writer_t* w, T value) {
  // One write of the whole encoding keeps a failure all-or-nothing.
  uint8_t tmp[kCodingMaxVarint64Bytes];
  const uint8_t* end = coding_put_varint(tmp, value);
  return wilo_writer_write(w, tmp, static_cast<uint32_t>(end - tmp));
}

}  // namespace

int32_t wilo_writer_open_raw(wilo_writer_t* w, uint8_t* buffer, uint32_t capacity,
                             uint32_t* length) {
  if (!w || !buffer || capacity == 0 || !length) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "][buffer=" KOVA_PTR_FMT "][capacity=%u]invalid argument",
            KOVA_PTR_ARG(w), KOVA_PTR_ARG(buffer), capacity);
    return KOVA_EINVAL;
  }
  w->buffer = buffer;
  w->length = length;
  w->last_byte_bits = nullptr;
  w->capacity = capacity;
  w->opened = 1;
  return 0;
}

int32_t wilo_writer_open_bit(wilo_writer_t* w, uint8_t* buffer, uint32_t capacity, uint32_t* length,
                             uint8_t* last_byte_bits) {
  if (!w || !length || !last_byte_bits) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "]invalid argument", KOVA_PTR_ARG(w));
    return KOVA_EINVAL;
  }
  w->buffer = buffer;
  w->length = length;
  w->last_byte_bits = last_byte_bits;
  w->capacity = capacity;
  w->opened = 1;
  return 0;
}

int32_t wilo_writer_write(wilo_writer_t* w, const void* src, uint32_t n) {
  if (!w || !w->length) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "]invalid writer", KOVA_PTR_ARG(w));
    return KOVA_EINVAL;
  }
  if (!src || n == 0) return 0;
  if (w->capacity == 0 || !w->buffer || !w->opened) {
    LOG_ERR("[capacity=%u][opened=%d]writer not opened", w->capacity, w->opened);
    return KOVA_EINVAL;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(src);

  if (!w->last_byte_bits) {
    const uint32_t used = *w->length;
    if (used > w->capacity) {
      LOG_ERR("[bytes=%u][capacity=%u]length past capacity", used, w->capacity);
      return KOVA_EFAULT;
    }
    if (n > w->capacity - used) return KOVA_ENODATA;
    // Most writes are one byte (short varints, bytes): a store, not a call.
    if (n == 1) {
      w->buffer[used] = bytes[0];
    } else {
      memcpy(w->buffer + used, bytes, n);
    }
    *w->length = used + n;
    return 0;
  }

  // Bit mode, whether or not the stream ends on a byte boundary: the counters
  // must come out as bytes and bits either way.
  uint64_t p = 0;
  const int32_t ret = used_bits(w, &p);
  if (ret != 0) return ret;
  if (p + 8 * static_cast<uint64_t>(n) > 8 * static_cast<uint64_t>(w->capacity)) {
    return KOVA_ENODATA;
  }
  put_bits(w->buffer, p, bytes, n);
  set_used_bits(w, p + 8 * static_cast<uint64_t>(n));
  return 0;
}

int32_t wilo_writer_write_bit(wilo_writer_t* w, int32_t value) {
  if (!w || !w->length || !w->last_byte_bits || w->capacity == 0 || !w->buffer || !w->opened) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "]invalid bit writer", KOVA_PTR_ARG(w));
    return KOVA_EINVAL;
  }
  uint64_t c = 0;
  const int32_t ret = used_bits(w, &c);
  if (ret != 0) return ret;
  if (c + 1 > 8 * static_cast<uint64_t>(w->capacity)) return KOVA_ENODATA;

  const mark_t before = mark(w);
  uint8_t* byte = w->buffer + c / 8;
  const uint8_t old = *byte;
  const uint32_t s = static_cast<uint32_t>(c % 8);
  // Bits past the end of the stream count as zero, whatever the buffer holds.
  *byte = bit_set(static_cast<uint8_t>(old & keep_mask(s)), s, value);
  ++c;
  set_used_bits(w, c);

  const uint64_t recomputed = (static_cast<uint64_t>(*w->length) - 1) * 8 + *w->last_byte_bits;
  if (recomputed != c || bit_get(*byte, s) != value) {
    LOG_ERR("[bytes=%u][last_bits=%u][used_bits=%" PRIu64 ", %" PRIu64
            "]invalid length or last_byte_bit",
            *w->length, *w->last_byte_bits, c, recomputed);
    // A failed write leaves the stream as it was.
    *byte = old;
    restore(w, before);
    return KOVA_EFAULT;
  }
  return 0;
}

int32_t wilo_writer_write_byte(wilo_writer_t* w, uint8_t value) {
  return wilo_writer_write(w, &value, 1);
}

int32_t wilo_writer_write_int16(wilo_writer_t* w, int16_t value) {
  uint8_t tmp[2];
  coding_store_u16(tmp, static_cast<uint16_t>(value));
  return wilo_writer_write(w, tmp, sizeof tmp);
}

int32_t wilo_writer_write_int32(wilo_writer_t* w, int32_t value) {
  uint8_t tmp[4];
  coding_store_u32(tmp, static_cast<uint32_t>(value));
  return wilo_writer_write(w, tmp, sizeof tmp);
}

int32_t wilo_writer_write_int64(wilo_writer_t* w, int64_t value) {
  uint8_t tmp[8];
  coding_store_u64(tmp, static_cast<uint64_t>(value));
  return wilo_writer_write(w, tmp, sizeof tmp);
}

int32_t wilo_writer_write_uint16v(wilo_writer_t* w, uint16_t value) {
  return write_varint(w, value);
}

int32_t wilo_writer_write_uint32v(wilo_writer_t* w, uint32_t value) {
  return write_varint(w, value);
}

int32_t wilo_writer_write_uint64v(wilo_writer_t* w, uint64_t value) {
  return write_varint(w, value);
}

int32_t wilo_writer_write_int16v(wilo_writer_t* w, int16_t value) {
  // The low 16 bits of the 32-bit zigzag are the 16-bit zigzag.
  return write_varint(w, static_cast<uint16_t>(coding_zigzag_encode32(value)));
}

int32_t wilo_writer_write_int32v(wilo_writer_t* w, int32_t value) {
  return write_varint(w, coding_zigzag_encode32(value));
}

int32_t wilo_writer_write_int64v(wilo_writer_t* w, int64_t value) {
  return write_varint(w, coding_zigzag_encode64(value));
}

int32_t wilo_writer_write_float(wilo_writer_t* w, float value) {
  uint32_t u;
  memcpy(&u, &value, sizeof u);
  return wilo_writer_write_int32(w, static_cast<int32_t>(u));
}

int32_t wilo_writer_write_double(wilo_writer_t* w, double value) {
  uint64_t u;
  memcpy(&u, &value, sizeof u);
  return wilo_writer_write_int64(w, static_cast<int64_t>(u));
}

int32_t wilo_writer_write_bytes(wilo_writer_t* w, const void* data, uint32_t n) {
  if (!w || !w->length || (!data && n > 0)) {
    // A count without its bytes would corrupt the stream.
    LOG_ERR("[writer=" KOVA_PTR_FMT "][n=%u]invalid argument", KOVA_PTR_ARG(w), n);
    return KOVA_EINVAL;
  }
  const mark_t before = mark(w);
  int32_t ret = wilo_writer_write_uint32v(w, n);
  if (ret == 0) ret = wilo_writer_write(w, data, n);
  if (ret != 0) restore(w, before);
  return ret;
}

uint8_t* wilo_writer_get_free(wilo_writer_t* w, uint32_t* free) {
  if (free) *free = 0;
  if (!w || !w->buffer || !w->length) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "]invalid writer", KOVA_PTR_ARG(w));
    return nullptr;
  }
  if (w->last_byte_bits) return nullptr;
  if (*w->length > w->capacity) {
    LOG_ERR("[bytes=%u][capacity=%u]length past capacity", *w->length, w->capacity);
    return nullptr;
  }
  if (free) *free = w->capacity - *w->length;
  return w->buffer + *w->length;
}

int32_t wilo_writer_add_length(wilo_writer_t* w, int32_t delta) {
  if (!w || !w->length || w->last_byte_bits) {
    LOG_ERR("[writer=" KOVA_PTR_FMT "]not a byte-mode writer", KOVA_PTR_ARG(w));
    return KOVA_EINVAL;
  }
  const int64_t next = static_cast<int64_t>(*w->length) + delta;
  if (next < 0 || next > static_cast<int64_t>(w->capacity)) {
    LOG_ERR("[bytes=%u][delta=%d][capacity=%u]length out of range", *w->length, delta, w->capacity);
    return KOVA_EINVAL;
  }
  *w->length = static_cast<uint32_t>(next);
  return 0;
}
