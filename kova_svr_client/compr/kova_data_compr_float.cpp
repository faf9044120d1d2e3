/*
 * Implements the float and double column codecs. Each public function passes its format and value
 * width (4 or 8) to one of three shared helpers, or goes straight to compr_rollback or compr_end.
 * Begin checks the name and starts the stream without opening the value writer. An add copies the
 * value's raw bytes onto the end of ctx->data under a rollback guard. Decoding runs the shared
 * prologue and hands the body back in place; only float gets a whole-value length check.
 */
#include "compr/kova_data_compr_float.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_float"
#include "gux/gux_log.h"

namespace {

int32_t fp_begin(const compr_format_t& fmt, uint8_t width, const char* name,
                 kova_data_compr_buf_t* ctx_in, const char* func) {
  uint32_t name_len = 0;
  // The name is checked before any context is touched, so a bad name fails with nothing begun.
  int32_t rc = compr_check_name(name, &name_len, func);
  if (rc != 0) return rc;
  // ctx only receives the begun context. Nothing more is set up on it, unlike the int and string
  // codecs, because values go straight into ctx->data.
  kova_data_compr_buf_t* ctx = nullptr;
  // The type id goes into the header at the final end.
  return compr_begin(ctx_in, fmt, name, name_len, width, 0, false, &ctx, func);
}

int32_t fp_add(const compr_format_t& fmt, uint32_t width, const void* value, uint32_t* body_len,
               kova_data_compr_buf_t* ctx_in, const char* func) {
  // Cleared first, so every failure below reports a body length of 0.
  if (body_len) *body_len = 0;
  int32_t rc = 0;
  // Both widths pass kComprHeaderFloat because float and double share the same header length. A
  // null result carries its error in rc.
  kova_data_compr_buf_t* ctx = compr_add_context(ctx_in, fmt.type, kComprHeaderFloat, &rc, func);
  if (!ctx) return rc;
  const size_t size = ctx->data.size();
  // The limit is checked before any memory is taken. With size at kComprMaxStreamLen - 2, a 4-byte
  // add is refused with KOVA_ENODATA and the stream stays as it was.
  if (size + width > kComprMaxStreamLen) {
    LOG_ERR_AT(func, "[len=%u][max=%u]stream full", static_cast<uint32_t>(size),
               kComprMaxStreamLen);
    return KOVA_ENODATA;
  }
  // Reserving before the guard exists means an allocation failure returns before any rollback
  // state is touched.
  if (!ctx->data.reserve(size + width)) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  compr_add_guard_t guard(ctx, fmt);
  // The write pointer is taken only after reserve, which may have moved the bytes.
  uint8_t* at = ctx->data.data() + size;
  if (value) {
    memcpy(at, value, width);
  } else {
    // A null value stores all-zero bytes, which read back as +0.0.
    memset(at, 0, width);
  }
  ctx->data.set_size(size + width);
  // The size grows only once the bytes are in place; commit then makes the state before this add
  // the rollback point.
  guard.commit();
  return body_len ? compr_add_body_len(ctx, fmt, body_len, func) : 0;
}

// Body checks of both types after the shared prologue: float bodies hold
// whole 4-byte values and an empty one gives no pointer; a double body is
// handed out as it is (callers read whole values only), an empty one of a
// whole stream as a pointer just past the name.
int32_t fp_uncompress(const compr_format_t& fmt, const uncompr_call_t& call) {
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  const int32_t rc = uncompr_prologue(call, fmt, &body, &body_len);
  if (rc != 0) return rc;
  // Only float is checked here. A 10-byte body gives 10 % 4 = 2 and is refused with KOVA_EPROTO,
  // while a double body of any length reaches uncompr_deliver.
  if (fmt.type == KOVA_DT_FLOAT) {
    if (body_len == 0) return 0;
    if (body_len % 4 != 0) {
      LOG_ERR_AT(call.func, "[src_len=%d][body_len=%d]invalid body_len",
                 static_cast<int>(call.src_len), static_cast<int>(body_len));
      return KOVA_EPROTO;
    }
  }
  uncompr_deliver(call, body, body_len);
  return 0;
}

}  // namespace

// max_length is ignored because the width is fixed; the adds likewise ignore value_len.
int32_t kova_data_compress_float_begin(const char* name, int32_t /*max_length*/,
                                       kova_data_compr_buf_t* ctx) {
  return fp_begin(kComprFormatFloat, 4, name, ctx, __func__);
}

int32_t kova_data_compress_float_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                     kova_data_compr_buf_t* ctx) {
  return fp_add(kComprFormatFloat, 4, value, body_len, ctx, __func__);
}

int32_t kova_data_compress_float_rollback(kova_data_compr_buf_t* ctx) {
  return compr_rollback(ctx, kComprFormatFloat, __func__);
}

int32_t kova_data_compress_float_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                     kova_data_compr_buf_t* ctx) {
  return compr_end(ctx, kComprFormatFloat, data, len, peek, __func__);
}

int32_t kova_data_uncompress_float(const uint8_t* src, uint32_t src_len, const void** values,
                                   uint32_t* values_size, const char** name,
                                   kova_data_uncompr_buf_t* holder, int32_t raw) {
  // The call record bundles the arguments with __func__, which the shared helpers use in their log
  // lines.
  return fp_uncompress(kComprFormatFloat,
                       {src, src_len, values, values_size, name, holder, raw, __func__});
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
  return compr_rollback(ctx, kComprFormatDouble, __func__);
}

int32_t kova_data_compress_double_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx) {
  return compr_end(ctx, kComprFormatDouble, data, len, peek, __func__);
}

int32_t kova_data_uncompress_double(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* holder, int32_t raw) {
  return fp_uncompress(kComprFormatDouble,
                       {src, src_len, values, values_size, name, holder, raw, __func__});
}
