#include "compr/kova_data_compr_float.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_float"
#include "gux/gux_log.h"

namespace {

int32_t fp_begin(const compr_format_t& fmt, uint8_t width, const char* name,
                 kova_data_compr_buf_t* ctx_in, const char* func) {
  uint32_t name_len = 0;
  int32_t rc = compr_check_name(name, &name_len, func);
  if (rc != 0) return rc;
  kova_data_compr_buf_t* ctx = nullptr;
  // The type id goes into the header at the final end.
  return compr_begin(ctx_in, fmt, name, name_len, width, 0, false, &ctx, func);
}

// Peek or final end on a context already resolved.
int32_t fp_end(kova_data_compr_buf_t* ctx, const compr_format_t& fmt, const uint8_t** data,
               uint32_t* len, int32_t peek, const char* func) {
  const size_t size = ctx->data.size();
  if (!compr_is_type(ctx, fmt.type) || size <= kComprHeaderFloat) {
    LOG_ERR_AT(func, "[sz=%d, %d]empty data", static_cast<int>(size),
               static_cast<int>(kComprHeaderFloat));
    return KOVA_ENODATA;
  }
  uint8_t* d = ctx->data.data();
  if (peek) {
    const uint32_t body_at = kComprHeaderFloat + compr_name_len(ctx);
    if (data) *data = d + body_at;
    if (len) *len = static_cast<uint32_t>(size) - body_at;
    return 0;
  }
  compr_put_u32(d + kComprOffLenType, static_cast<uint32_t>(size) | static_cast<uint32_t>(fmt.type)
                                                                        << kComprTypeShift);
  if (data) *data = d;
  if (len) *len = static_cast<uint32_t>(size);
  return 0;
}

int32_t fp_end_entry(const compr_format_t& fmt, const uint8_t** data, uint32_t* len, int32_t peek,
                     kova_data_compr_buf_t* ctx_in, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  return fp_end(ctx, fmt, data, len, peek, func);
}

int32_t fp_add(const compr_format_t& fmt, uint32_t width, const void* value, uint32_t* body_len,
               kova_data_compr_buf_t* ctx_in, const char* func) {
  if (body_len) *body_len = 0;
  int32_t rc = 0;
  kova_data_compr_buf_t* ctx = compr_add_context(ctx_in, fmt.type, kComprHeaderFloat, &rc, func);
  if (!ctx) return rc;
  const size_t size = ctx->data.size();
  if (size + width > kComprMaxStreamLen) {
    LOG_ERR_AT(func, "[len=%u][max=%u]stream full", static_cast<uint32_t>(size),
               kComprMaxStreamLen);
    return KOVA_ENODATA;
  }
  if (!ctx->data.reserve(size + width)) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  uint8_t* at = ctx->data.data() + size;
  if (value) {
    memcpy(at, value, width);
  } else {
    memset(at, 0, width);
  }
  ctx->data.set_size(size + width);
  ctx->saved_length = static_cast<uint32_t>(size);
  if (body_len) {
    uint32_t n = 0;
    rc = fp_end(ctx, fmt, nullptr, &n, 1, func);
    if (rc != 0) {
      if (fmt.type == KOVA_DT_FLOAT) {
        LOG_ERR_AT(func, "[r=%d]kova_data_compress_float_end failed", rc);
      } else {
        LOG_ERR_AT(func, "[r=%d]kova_data_compress_double_end failed", rc);
      }
      return rc;
    }
    *body_len = n;
  }
  return 0;
}

int32_t fp_rollback(const compr_format_t& fmt, kova_data_compr_buf_t* ctx_in, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  if (!compr_is_type(ctx, fmt.type) || ctx->saved_length == kComprNoRollback ||
      ctx->saved_length > ctx->data.size()) {
    LOG_ERR_AT(func, "rollback failed");
    return KOVA_EINVAL;
  }
  ctx->data.set_size(ctx->saved_length);
  ctx->saved_length = kComprNoRollback;
  return 0;
}

}  // namespace

int32_t kova_data_compress_float_begin(const char* name, int32_t /*max_length*/,
                                       kova_data_compr_buf_t* ctx) {
  return fp_begin(kComprFormatFloat, 4, name, ctx, __func__);
}

int32_t kova_data_compress_float_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                     kova_data_compr_buf_t* ctx) {
  return fp_add(kComprFormatFloat, 4, value, body_len, ctx, __func__);
}

int32_t kova_data_compress_float_rollback(kova_data_compr_buf_t* ctx) {
  return fp_rollback(kComprFormatFloat, ctx, __func__);
}

int32_t kova_data_compress_float_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx) {
  return fp_end_entry(kComprFormatFloat, data, len, peek, ctx, __func__);
}

int32_t kova_data_uncompress_float(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* /*holder*/, int32_t raw) {
  if (values) *values = nullptr;
  if (values_size) *values_size = 0;
  if (name) *name = nullptr;
  const uint8_t* body = src;
  uint32_t body_len = src_len;
  if (raw) {
    if (!src && src_len > 0) {
      LOG_ERR("invalid source");
      return KOVA_EINVAL;
    }
  } else {
    const int32_t rc =
        uncompr_check_stream(src, src_len, kComprFormatFloat, name, &body, &body_len, __func__);
    if (rc != 0) return rc;
  }
  if (body_len == 0) return 0;
  if (body_len % 4 != 0) {
    LOG_ERR("[src_len=%d][body_len=%d]invalid body_len", static_cast<int>(src_len),
            static_cast<int>(body_len));
    return KOVA_EPROTO;
  }
  if (values) *values = body;
  if (values_size) *values_size = body_len;
  return 0;
}

int32_t kova_data_compress_double_begin(const char* name, int32_t /*max_length*/,
                                        kova_data_compr_buf_t* ctx) {
  return fp_begin(kComprFormatDouble, 8, name, ctx, __func__);
}

int32_t kova_data_compress_double_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                      kova_data_compr_buf_t* ctx) {
  return fp_add(kComprFormatDouble, 8, value, body_len, ctx, __func__);
}

int32_t kova_data_compress_double_rollback(kova_data_compr_buf_t* ctx) {
  return fp_rollback(kComprFormatDouble, ctx, __func__);
}

int32_t kova_data_compress_double_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx) {
  return fp_end_entry(kComprFormatDouble, data, len, peek, ctx, __func__);
}

int32_t kova_data_uncompress_double(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* /*holder*/, int32_t raw) {
  if (values) *values = nullptr;
  if (values_size) *values_size = 0;
  if (name) *name = nullptr;
  if (raw) {
    // A bare body is handed back as given: callers read whole values only.
    if (values) *values = src;
    if (values_size) *values_size = src_len;
    return 0;
  }
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  const int32_t rc =
      uncompr_check_stream(src, src_len, kComprFormatDouble, name, &body, &body_len, __func__);
  if (rc != 0) return rc;
  if (values) *values = body;
  if (values_size) *values_size = body_len;
  return 0;
}
