#include "compr/kova_data_compr_int.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_int"
#include "gux/gux_log.h"

namespace {

// Longest int64v: 10 bytes.
constexpr uint32_t kMaxVarint = 10;

int64_t zigzag_decode(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

// Decodes a LEB128 value of at most 9 bytes in place. Returns the bytes
// consumed, or 0 when the value runs to a tenth byte, whose width rules the
// reader applies. REQUIRES: at least 9 readable bytes at p.
inline uint32_t varint_short(const uint8_t* p, uint64_t* u) {
  uint64_t v = p[0];
  if (v < 0x80) {
    *u = v;
    return 1;
  }
  v &= 0x7F;
  for (uint32_t k = 1; k < 9; ++k) {
    const uint64_t b = p[k];
    v |= (b & 0x7F) << (7 * k);
    if (b < 0x80) {
      *u = v;
      return k + 1;
    }
  }
  return 0;
}

int32_t int_begin(const compr_format_t& fmt, uint8_t width, int32_t header_type, const char* name,
                  kova_data_compr_buf_t* ctx_in, const char* func) {
  uint32_t name_len = 0;
  int32_t rc = compr_check_name(name, &name_len, func);
  if (rc != 0) return rc;
  kova_data_compr_buf_t* ctx = nullptr;
  rc = compr_begin(ctx_in, fmt, name, name_len, width, header_type, true, &ctx, func);
  if (rc != 0) return rc;
  ctx->length = fmt.header + name_len;
  return compr_open_writer(ctx, func);
}

// Peek or final end on a context already resolved.
int32_t int_end(kova_data_compr_buf_t* ctx, const compr_format_t& fmt, const uint8_t** data,
                uint32_t* len, int32_t peek, const char* func) {
  const uint32_t body_at = compr_is_type(ctx, fmt.type) ? fmt.header + compr_name_len(ctx) : 0;
  if (body_at == 0 || ctx->length <= fmt.header || ctx->length < body_at) {
    LOG_ERR_AT(func, "[sz=%d, %d]empty data", static_cast<int>(ctx->length),
               static_cast<int>(fmt.header));
    return KOVA_ENODATA;
  }
  const uint8_t* d = ctx->data.data();
  if (peek) {
    if (data) *data = d + body_at;
    if (len) *len = ctx->length - body_at;
    return 0;
  }
  const int32_t rc = compr_finish(ctx, fmt, ctx->length, false, func);
  if (rc != 0) return rc;
  if (data) *data = d;
  if (len) *len = ctx->length;
  return 0;
}

int32_t int_end_entry(const compr_format_t& fmt, const uint8_t** data, uint32_t* len, int32_t peek,
                      kova_data_compr_buf_t* ctx_in, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  return int_end(ctx, fmt, data, len, peek, func);
}

// The header's last value, sign-extended to 64 bits for int.
template <bool kInt32>
uint64_t last_value(const uint8_t* last) {
  if (kInt32) {
    const int32_t v = static_cast<int32_t>(compr_get_u32(last));
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  }
  const uint64_t low = compr_get_u32(last);
  const uint64_t high = compr_get_u32(last + 4);
  return low | high << 32;
}

// The value an add was given (null: 0), sign-extended to 64 bits for int.
template <bool kInt32>
uint64_t value_of(const void* value) {
  if (kInt32) {
    int32_t v = 0;
    if (value) memcpy(&v, value, 4);
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  }
  int64_t v = 0;
  if (value) memcpy(&v, value, 8);
  return static_cast<uint64_t>(v);
}

// Gives the body length so far after a successful add.
template <bool kInt32>
[[gnu::noinline]] int32_t int_add_body_len(kova_data_compr_buf_t* ctx, uint32_t* body_len,
                                           const char* func) {
  const compr_format_t& fmt = kInt32 ? kComprFormatInt : kComprFormatInt64;
  uint32_t n = 0;
  const int32_t rc = int_end(ctx, fmt, nullptr, &n, 1, func);
  if (rc != 0) {
    if (kInt32) {
      LOG_ERR_AT(func, "[r=%d]kova_data_compress_int_end failed", rc);
    } else {
      LOG_ERR_AT(func, "[r=%d]kova_data_compress_int64_end failed", rc);
    }
    return rc;
  }
  *body_len = n;
  return 0;
}

// The add through the writer, with the growth step and every error. ctx is
// the context the add resolved (null: the thread's could not be had). Out of
// line so that the fast path in int_add needs no saved registers.
template <bool kInt32>
[[gnu::noinline]] int32_t int_add_slow(const void* value, uint32_t* body_len,
                                       kova_data_compr_buf_t* ctx, const char* func) {
  const compr_format_t& fmt = kInt32 ? kComprFormatInt : kComprFormatInt64;
  constexpr uint32_t kWidth = kInt32 ? 4 : 8;
  if (!ctx) {
    LOG_ERR_AT(func, "kova_data_compr_buf failed");
    return KOVA_ENOMEM;
  }
  int32_t rc = 0;
  if (!compr_add_context(ctx, fmt.type, fmt.header, &rc, func)) return rc;

  uint8_t* last = ctx->data.data() + kComprOffLastValue;
  uint8_t old_last[8] = {};
  memcpy(old_last, last, kWidth);
  const uint64_t prev = last_value<kInt32>(last);
  const uint64_t cur = value_of<kInt32>(value);
  const int64_t d = static_cast<int64_t>(cur - prev);
  const uint32_t old_length = ctx->length;

  rc = wilo_writer_write_int64v(&ctx->writer, d);
  if (rc == KOVA_ENODATA) {
    const uint64_t zz = (static_cast<uint64_t>(d) << 1) ^ (d < 0 ? ~uint64_t{0} : 0);
    rc = compr_grow(ctx, compr_varint_len(zz), func);
    // ctx->data may have moved.
    last = ctx->data.data() + kComprOffLastValue;
    if (rc == 0) {
      rc = wilo_writer_write_int64v(&ctx->writer, d);
      if (rc != 0) LOG_ERR_AT(func, "[r=%d][v=%" PRId64 "]write_int64v again failed", rc, d);
    }
  } else if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d][v=%" PRId64 "]write_int64v failed", rc, d);
  }
  if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d]write_int64v failed", rc);
    if (kInt32 || rc == KOVA_ENODATA) return rc;
    return KOVA_EFAULT;
  }

  if (kInt32) {
    compr_put_u32(last, static_cast<uint32_t>(cur));
  } else {
    compr_put_u64(last, cur);
  }
  // The rollback point is the state before this add; a failed add keeps the
  // previous one, so a rollback still takes back the last add that happened.
  ctx->saved_length = old_length;
  memcpy(ctx->saved_value, old_last, sizeof old_last);
  return body_len ? int_add_body_len<kInt32>(ctx, body_len, func) : 0;
}

// The add of all three types; kInt32 selects the 32-bit value and header.
// Nearly every add finds a begun stream of its kind with room for the
// longest value: it writes the delta straight into the stream, leaving the
// bytes, header and rollback point that the writer path would. Anything
// else (no begun stream of its kind, growth, errors) takes that path.
template <bool kInt32>
int32_t int_add(const void* value, uint32_t* body_len, kova_data_compr_buf_t* ctx_in,
                const char* func) {
  const compr_format_t& fmt = kInt32 ? kComprFormatInt : kComprFormatInt64;
  if (body_len) *body_len = 0;
  kova_data_compr_buf_t* ctx = kova_data_compr_buf(ctx_in);
  if (!ctx || !compr_is_type(ctx, fmt.type) || ctx->length + kMaxVarint > ctx->writer.capacity) {
    return int_add_slow<kInt32>(value, body_len, ctx, func);
  }
  uint8_t* const d = ctx->data.data();
  uint8_t* const last = d + kComprOffLastValue;
  const uint64_t prev = last_value<kInt32>(last);
  const uint64_t cur = value_of<kInt32>(value);
  const uint64_t delta = cur - prev;
  uint64_t zz = (delta << 1) ^ (0 - (delta >> 63));
  const uint32_t length = ctx->length;
  uint8_t* const out = d + length;
  uint32_t n = 0;
  while (zz >= 0x80) {
    out[n++] = static_cast<uint8_t>(zz | 0x80);
    zz >>= 7;
  }
  out[n++] = static_cast<uint8_t>(zz);
  ctx->saved_length = length;
  ctx->length = length + n;
  // The old field's bytes, zero above an int's four (as the writer path).
  compr_put_u64(ctx->saved_value, kInt32 ? static_cast<uint32_t>(prev) : prev);
  if (kInt32) {
    compr_put_u32(last, static_cast<uint32_t>(cur));
  } else {
    compr_put_u64(last, cur);
  }
  return body_len ? int_add_body_len<kInt32>(ctx, body_len, func) : 0;
}

int32_t int_rollback(const compr_format_t& fmt, uint32_t width, kova_data_compr_buf_t* ctx_in,
                     const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  if (!compr_is_type(ctx, fmt.type) || ctx->saved_length == kComprNoRollback ||
      ctx->saved_length > ctx->data.size()) {
    LOG_ERR_AT(func, "rollback failed");
    return KOVA_EINVAL;
  }
  ctx->length = ctx->saved_length;
  memcpy(ctx->data.data() + kComprOffLastValue, ctx->saved_value, width);
  ctx->saved_length = kComprNoRollback;
  return 0;
}

// Decodes the deltas of a body into running sums in the holder.
template <bool kInt32>
int32_t decode_body(const uint8_t* body, uint32_t body_len, const void** values,
                    uint32_t* values_size, kova_data_uncompr_buf_t* holder_in, const char* func) {
  constexpr size_t kWidth = kInt32 ? 4 : 8;
  kova_data_uncompr_buf_t* holder = nullptr;
  kova_data_uncompr_buf_t* tls = nullptr;
  // Every value takes at least one byte, so this is the most the body yields.
  int32_t rc = uncompr_prepare(holder_in, size_t{body_len} * kWidth, &holder, &tls, func);
  if (rc != 0) return rc;
  wilo_reader_t* r = &tls->reader;
  rc = wilo_reader_open_raw(r, body, body_len);
  if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d]reader_open failed", rc);
    return rc;
  }

  uint8_t* out = holder->values.data();
  size_t count = 0;
  uint64_t sum = 0;
  uint32_t pos = 0;
  for (;;) {
    int64_t d = 0;
    uint64_t u = 0;
    const uint32_t n = body_len - pos >= kMaxVarint ? varint_short(body + pos, &u) : 0;
    if (n != 0) {
      pos += n;
      d = zigzag_decode(u);
    } else {
      // Near the end, and for ten-byte values, the reader decides.
      r->pos = pos;
      rc = wilo_reader_read_int64v(r, &d);
      if (rc == KOVA_ENODATA) break;
      if (rc != 0) {
        LOG_ERR_AT(func, "[r=%d]read_int64v failed", rc);
        return rc;
      }
      pos = r->pos;
    }
    sum += static_cast<uint64_t>(d);
    if (kInt32) {
      const int64_t s = static_cast<int64_t>(sum);
      if (s < INT32_MIN || s > INT32_MAX) {
        LOG_ERR_AT(func, "[last=%" PRId64 "][diff=%" PRId64 "]invalid value", s, d);
        return KOVA_EPROTO;
      }
      const int32_t v = static_cast<int32_t>(s);
      memcpy(out + count * kWidth, &v, kWidth);
    } else {
      const int64_t v = static_cast<int64_t>(sum);
      memcpy(out + count * kWidth, &v, kWidth);
    }
    ++count;
  }
  if (count == 0) {
    LOG_ERR_AT(func, "[len=%d]no value", static_cast<int>(body_len));
    return KOVA_ENODATA;
  }
  holder->values.set_size(count * kWidth);
  if (values) *values = out;
  if (values_size) *values_size = static_cast<uint32_t>(count * kWidth);
  return 0;
}

template <bool kInt32>
int32_t int_uncompress(const compr_format_t& fmt, const uint8_t* src, uint32_t src_len,
                       const void** values, uint32_t* values_size, const char** name,
                       kova_data_uncompr_buf_t* holder, int32_t raw, const char* func) {
  if (values) *values = nullptr;
  if (values_size) *values_size = 0;
  if (name) *name = nullptr;
  const uint8_t* body = src;
  uint32_t body_len = src_len;
  const int32_t rc = raw ? uncompr_check_raw(src, src_len, func)
                         : uncompr_check_stream(src, src_len, fmt, name, &body, &body_len, func);
  if (rc != 0) return rc;
  if (body_len == 0) return 0;
  return decode_body<kInt32>(body, body_len, values, values_size, holder, func);
}

}  // namespace

int32_t kova_data_compress_int_begin(const char* name, int32_t /*max_length*/,
                                     kova_data_compr_buf_t* ctx) {
  return int_begin(kComprFormatInt, 4, 0, name, ctx, __func__);
}

int32_t kova_data_compress_int_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                   kova_data_compr_buf_t* ctx) {
  return int_add<true>(value, body_len, ctx, __func__);
}

int32_t kova_data_compress_int_rollback(kova_data_compr_buf_t* ctx) {
  return int_rollback(kComprFormatInt, 4, ctx, __func__);
}

int32_t kova_data_compress_int_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                   kova_data_compr_buf_t* ctx) {
  return int_end_entry(kComprFormatInt, data, len, peek, ctx, __func__);
}

int32_t kova_data_uncompress_int(const uint8_t* src, uint32_t src_len, const void** values,
                                 uint32_t* values_size, const char** name,
                                 kova_data_uncompr_buf_t* holder, int32_t raw) {
  return int_uncompress<true>(kComprFormatInt, src, src_len, values, values_size, name, holder, raw,
                              __func__);
}

int32_t kova_data_compress_int64_begin(const char* name, int32_t /*max_length*/,
                                       kova_data_compr_buf_t* ctx) {
  return int_begin(kComprFormatInt64, 8, KOVA_DT_INT64, name, ctx, __func__);
}

int32_t kova_data_compress_int64_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                     kova_data_compr_buf_t* ctx) {
  return int_add<false>(value, body_len, ctx, __func__);
}

int32_t kova_data_compress_int64_rollback(kova_data_compr_buf_t* ctx) {
  return int_rollback(kComprFormatInt64, 8, ctx, __func__);
}

int32_t kova_data_compress_int64_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx) {
  return int_end_entry(kComprFormatInt64, data, len, peek, ctx, __func__);
}

int32_t kova_data_uncompress_int64(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* holder, int32_t raw) {
  return int_uncompress<false>(kComprFormatInt64, src, src_len, values, values_size, name, holder,
                               raw, __func__);
}

int32_t kova_data_compress_datetime_ms_begin(const char* name, int32_t /*max_length*/,
                                             kova_data_compr_buf_t* ctx) {
  return int_begin(kComprFormatDatetime, 8, KOVA_DT_DATETIME, name, ctx, __func__);
}

int32_t kova_data_compress_datetime_ms_add(const void* value, uint32_t value_len,
                                           uint32_t* body_len, kova_data_compr_buf_t* ctx) {
  return kova_data_compress_int64_add(value, value_len, body_len, ctx);
}

int32_t kova_data_compress_datetime_ms_rollback(kova_data_compr_buf_t* ctx) {
  return kova_data_compress_int64_rollback(ctx);
}

int32_t kova_data_compress_datetime_ms_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                           kova_data_compr_buf_t* ctx) {
  return kova_data_compress_int64_end(data, len, peek, ctx);
}

int32_t kova_data_uncompress_datetime_ms(const uint8_t* src, uint32_t src_len, const void** values,
                                         uint32_t* values_size, const char** name,
                                         kova_data_uncompr_buf_t* holder, int32_t raw) {
  return int_uncompress<false>(kComprFormatDatetime, src, src_len, values, values_size, name,
                               holder, raw, __func__);
}
