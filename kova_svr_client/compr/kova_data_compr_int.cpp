#include "compr/kova_data_compr_int.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_int"
#include "gux/gux_log.h"

namespace {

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

// The header's last value, sign-extended to 64 bits for int.
template <bool kInt32>
uint64_t last_value(const uint8_t* last) {
  if (kInt32) {
    const int32_t v = static_cast<int32_t>(coding_load_u32(last));
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  }
  return coding_load_u64(last);
}

// Stores the value of an add into the header's last value field.
template <bool kInt32>
void set_last_value(uint8_t* last, uint64_t cur) {
  if (kInt32) {
    coding_store_u32(last, static_cast<uint32_t>(cur));
  } else {
    coding_store_u64(last, cur);
  }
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

// The add through the writer, with the growth step and every error. ctx is
// the context the add resolved (null: the thread's could not be had). Out of
// line so that the fast path in int_add needs no saved registers.
template <bool kInt32>
[[gnu::noinline]] int32_t int_add_slow(const void* value, uint32_t* body_len,
                                       kova_data_compr_buf_t* ctx, const char* func) {
  const compr_format_t& fmt = kInt32 ? kComprFormatInt : kComprFormatInt64;
  if (!ctx) {
    LOG_ERR_AT(func, "kova_data_compr_buf failed");
    return KOVA_ENOMEM;
  }
  int32_t rc = 0;
  if (!compr_add_context(ctx, fmt.type, fmt.header, &rc, func)) return rc;

  compr_add_guard_t guard(ctx, fmt);
  const uint64_t prev = last_value<kInt32>(ctx->data.data() + kComprOffLastValue);
  const uint64_t cur = value_of<kInt32>(value);
  const int64_t d = static_cast<int64_t>(cur - prev);

  rc = wilo_writer_write_int64v(&ctx->writer, d);
  if (rc == KOVA_ENODATA) {
    rc = compr_grow(ctx, coding_varint_length(coding_zigzag_encode64(d)), func);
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
  // ctx->data may have moved while it grew.
  set_last_value<kInt32>(ctx->data.data() + kComprOffLastValue, cur);
  // The rollback point is the state before this add; a failed add keeps the
  // previous one, so a rollback still takes back the last add that happened.
  guard.commit();
  return body_len ? compr_add_body_len(ctx, fmt, body_len, func) : 0;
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
  if (!ctx || !compr_is_type(ctx, fmt.type) ||
      ctx->length + kCodingMaxVarint64Bytes > ctx->writer.capacity) {
    return int_add_slow<kInt32>(value, body_len, ctx, func);
  }
  uint8_t* const d = ctx->data.data();
  uint8_t* const last = d + kComprOffLastValue;
  const uint64_t prev = last_value<kInt32>(last);
  const uint64_t cur = value_of<kInt32>(value);
  const uint32_t length = ctx->length;
  const uint8_t* end =
      coding_put_varint64(d + length, coding_zigzag_encode64(static_cast<int64_t>(cur - prev)));
  ctx->length = static_cast<uint32_t>(end - d);
  // The rollback point as the guard of the writer path leaves it: the old
  // field's bytes, zero above an int's four.
  ctx->rollback.length = length;
  coding_store_u64(reinterpret_cast<uint8_t*>(&ctx->rollback.last_value),
                   kInt32 ? static_cast<uint32_t>(prev) : prev);
  set_last_value<kInt32>(last, cur);
  return body_len ? compr_add_body_len(ctx, fmt, body_len, func) : 0;
}

// Decodes the deltas of a body into running sums in the holder.
template <bool kInt32>
int32_t decode_body(const uint8_t* body, uint32_t body_len, const uncompr_call_t& call) {
  constexpr size_t kWidth = kInt32 ? 4 : 8;
  kova_data_uncompr_buf_t* holder = nullptr;
  kova_data_uncompr_buf_t* tls = nullptr;
  // Every value takes at least one byte, so this is the most the body yields.
  int32_t rc = uncompr_prepare(call.holder, size_t{body_len} * kWidth, &holder, &tls, call.func);
  if (rc != 0) return rc;
  wilo_reader_t* r = &tls->reader;
  rc = wilo_reader_open_raw(r, body, body_len);
  if (rc != 0) {
    LOG_ERR_AT(call.func, "[r=%d]reader_open failed", rc);
    return rc;
  }

  uint8_t* out = holder->values.data();
  const uint8_t* const end = body + body_len;
  size_t count = 0;
  uint64_t sum = 0;
  uint32_t pos = 0;
  for (;;) {
    int64_t d = 0;
    uint64_t u = 0;
    const int n = coding_get_varint64(body + pos, end, &u);
    if (n > 0) {
      pos += static_cast<uint32_t>(n);
      d = coding_zigzag_decode64(u);
    } else {
      // The end of the body, or a bad varint: the reader reports which.
      r->pos = pos;
      rc = wilo_reader_read_int64v(r, &d);
      if (rc == KOVA_ENODATA) break;
      if (rc != 0) {
        LOG_ERR_AT(call.func, "[r=%d]read_int64v failed", rc);
        return rc;
      }
      pos = r->pos;
    }
    sum += static_cast<uint64_t>(d);
    if (kInt32) {
      const int64_t s = static_cast<int64_t>(sum);
      if (s < INT32_MIN || s > INT32_MAX) {
        LOG_ERR_AT(call.func, "[last=%" PRId64 "][diff=%" PRId64 "]invalid value", s, d);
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
    LOG_ERR_AT(call.func, "[len=%d]no value", static_cast<int>(body_len));
    return KOVA_ENODATA;
  }
  holder->values.set_size(count * kWidth);
  uncompr_deliver(call, out, static_cast<uint32_t>(count * kWidth));
  return 0;
}

template <bool kInt32>
int32_t int_uncompress(const compr_format_t& fmt, const uncompr_call_t& call) {
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  const int32_t rc = uncompr_prologue(call, fmt, &body, &body_len);
  if (rc != 0 || body_len == 0) return rc;
  return decode_body<kInt32>(body, body_len, call);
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
  return compr_rollback(ctx, kComprFormatInt, __func__);
}

int32_t kova_data_compress_int_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                   kova_data_compr_buf_t* ctx) {
  return compr_end(ctx, kComprFormatInt, data, len, peek, __func__);
}

int32_t kova_data_uncompress_int(const uint8_t* src, uint32_t src_len, const void** values,
                                 uint32_t* values_size, const char** name,
                                 kova_data_uncompr_buf_t* holder, int32_t raw) {
  return int_uncompress<true>(kComprFormatInt,
                              {src, src_len, values, values_size, name, holder, raw, __func__});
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
  return compr_rollback(ctx, kComprFormatInt64, __func__);
}

int32_t kova_data_compress_int64_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx) {
  return compr_end(ctx, kComprFormatInt64, data, len, peek, __func__);
}

int32_t kova_data_uncompress_int64(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* holder, int32_t raw) {
  return int_uncompress<false>(kComprFormatInt64,
                               {src, src_len, values, values_size, name, holder, raw, __func__});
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
  return int_uncompress<false>(kComprFormatDatetime,
                               {src, src_len, values, values_size, name, holder, raw, __func__});
}
