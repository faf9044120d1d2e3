/*
 * Implements the string column codec, plus binary entry points that only resolve a context and
 * answer KOVA_ENOSYS. Begin checks the name and a max_length of 1..255, which becomes the stream's
 * width byte, then opens the value writer. Each add stores a varint32 count followed by the string
 * with its NUL. It writes straight into the writer's buffer when there is room, otherwise through
 * the writer, growing the stream and retrying once when it is full. Decoding walks these
 * count-prefixed entries and delivers an array of 8-byte pointers into the source body, one per
 * string.
 */
#include "compr/kova_data_compr_string.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_string"
#include "gux/gux_log.h"

// Decoded values are raw pointers copied with sizeof data, so values_size divided by 8 is the
// string count.
static_assert(sizeof(const uint8_t*) == 8, "decoded strings are 8-byte pointers");

int32_t kova_data_compress_string_begin(const char* name, int32_t max_length,
                                        kova_data_compr_buf_t* ctx_in) {
  uint32_t name_len = 0;
  int32_t rc = compr_check_name(name, &name_len, __func__);
  if (rc != 0) return rc;
  // max_length must fit the one-byte width field; for example, 0 or 256 gives KOVA_EINVAL before
  // any context is begun.
  if (max_length < 1 || max_length > 255) {
    LOG_ERR("[max_length=%d]invalid max_length", max_length);
    return KOVA_EINVAL;
  }
  kova_data_compr_buf_t* ctx = nullptr;
  rc = compr_begin(ctx_in, kComprFormatString, name, name_len, static_cast<uint8_t>(max_length), 0,
                   true, &ctx, __func__);
  if (rc != 0) return rc;
  // length marks where the next entry goes, just past the header and name, and must be set before
  // compr_open_writer.
  ctx->length = kComprHeaderString + name_len;
  return compr_open_writer(ctx, __func__);
}

int32_t kova_data_compress_string_add(const void* value, uint32_t value_len, uint32_t* body_len,
                                      kova_data_compr_buf_t* ctx_in) {
  // A null or empty value is stored as this lone NUL, so its entry is the count 1 followed by one
  // zero byte.
  static const uint8_t kEmpty[1] = {0};
  if (body_len) *body_len = 0;
  int32_t rc = 0;
  kova_data_compr_buf_t* ctx =
      compr_add_context(ctx_in, KOVA_DT_STRING, kComprHeaderString, &rc, __func__);
  if (!ctx) return rc;
  const uint8_t* bytes = kEmpty;
  uint32_t count = 1;
  if (value && value_len > 0) {
    bytes = static_cast<const uint8_t*>(value);
    // value_len excludes the NUL, but the byte at value_len must be readable and zero. For "abc"
    // with value_len 3, count becomes 4 and the entry is 04 61 62 63 00.
    if (bytes[value_len] != '\0') {
      LOG_ERR("the string must \\0 end");
      return KOVA_EINVAL;
    }
    if (value_len >= kComprMaxStreamLen) {
      LOG_ERR("[len=%u][max=%u]stream full", value_len, kComprMaxStreamLen);
      return KOVA_ENODATA;
    }
    count = value_len + 1;
  }
  compr_add_guard_t guard(ctx, kComprFormatString);
  const uint32_t old_length = ctx->length;

  // With room for the longest count and the bytes, write them straight into
  // the stream as the writer would; otherwise the writer decides.
  wilo_writer_t& w = ctx->writer;
  // old_length is compared with capacity first so the subtraction cannot wrap, and the sum is
  // taken in 64 bits. With capacity 100, old_length 90 and count 6, the fast path would need 5 + 6
  // = 11 bytes, more than the 10 left, so the writer path runs.
  if (old_length <= w.capacity &&
      uint64_t{kCodingMaxVarint32Bytes} + count <= w.capacity - old_length) {
    uint8_t* out = coding_put_varint32(w.buffer + old_length, count);
    memcpy(out, bytes, count);
    ctx->length = static_cast<uint32_t>(out + count - w.buffer);
    rc = 0;
  } else {
    rc = wilo_writer_write_bytes(&w, bytes, count);
  }
  // KOVA_ENODATA from either path means no room. The stream grows by exactly this entry's size
  // (count bytes plus the varint's length), then one retry goes through the writer.
  if (rc == KOVA_ENODATA) {
    rc = compr_grow(ctx, coding_varint_length(count) + count, __func__);
    if (rc == 0) {
      rc = wilo_writer_write_bytes(&ctx->writer, bytes, count);
      if (rc != 0) {
        LOG_ERR("[r=%d][len=%d]write_bytes again failed", rc, static_cast<int>(count - 1));
      }
    }
  } else if (rc != 0) {
    LOG_ERR("[r=%d][len=%d]write_bytes failed", rc, static_cast<int>(count - 1));
  }
  // Returning before commit leaves the previous rollback point in place, so a rollback still takes
  // back the last add that succeeded.
  if (rc != 0) {
    LOG_ERR("[r=%d]write_string failed", rc);
    return rc;
  }
  guard.commit();
  return body_len ? compr_add_body_len(ctx, kComprFormatString, body_len, __func__) : 0;
}

int32_t kova_data_compress_string_rollback(kova_data_compr_buf_t* ctx) {
  return compr_rollback(ctx, kComprFormatString, __func__);
}

int32_t kova_data_compress_string_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                      kova_data_compr_buf_t* ctx) {
  return kova_data_compress_string_end_inner(data, len, peek, ctx);
}

int32_t kova_data_compress_string_end_inner(const uint8_t** data, uint32_t* len, int32_t peek,
                                            kova_data_compr_buf_t* ctx_in) {
  // Only len is checked here; data and peek are passed on to compr_end unchanged.
  if (!len) {
    LOG_ERR("invalid result_len");
    return KOVA_EINVAL;
  }
  return compr_end(ctx_in, kComprFormatString, data, len, peek, __func__);
}

int32_t kova_data_uncompress_string(const uint8_t* src, uint32_t src_len, const void** values,
                                    uint32_t* values_size, const char** name,
                                    kova_data_uncompr_buf_t* holder_in, int32_t raw) {
  const uncompr_call_t call = {src, src_len, values, values_size, name, holder_in, raw, __func__};
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  int32_t rc = uncompr_prologue(call, kComprFormatString, &body, &body_len);
  // An empty body returns with the outputs as the prologue left them.
  if (rc != 0 || body_len == 0) return rc;

  kova_data_uncompr_buf_t* holder = nullptr;
  kova_data_uncompr_buf_t* tls = nullptr;
  // No size is reserved up front, because the string count is unknown; out grows as pointers are
  // appended.
  rc = uncompr_prepare(holder_in, 0, &holder, &tls, __func__);
  if (rc != 0) return rc;
  wilo_reader_t* r = &tls->reader;
  rc = wilo_reader_open_raw(r, body, body_len);
  if (rc != 0) {
    LOG_ERR("[r=%d]reader_open failed", rc);
    return rc;
  }

  compr_bytes_t& out = holder->values;
  size_t used = 0;
  const uint8_t* p = body;
  const uint8_t* const end = body + body_len;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const int k = coding_get_varint32(p, end, &n);
    // The fast path takes a count only if it fits within the bytes left after the count itself, so
    // the whole string lies inside the body.
    if (k > 0 && n <= static_cast<size_t>(end - p) - static_cast<size_t>(k)) {
      // A count whose bytes are all present.
      data = p + k;
      p = data + n;
    } else {
      // The end of the body, or a count that does not fit: the reader says
      // which.
      r->pos = static_cast<uint32_t>(p - body);
      rc = wilo_reader_read_bytes(r, &data, &n);
      if (rc == KOVA_ENODATA) break;
      if (rc != 0) {
        LOG_ERR("[r=%d]read_bytes failed", rc);
        return rc;
      }
      // The fast path resumes from wherever the reader stopped.
      p = body + r->pos;
    }
    // Every stored string holds at least its NUL, so a zero count means a malformed body.
    if (n == 0) {
      LOG_ERR("[len=%d]invalid length", 0);
      return KOVA_EPROTO;
    }
    // The last byte must be the NUL. Each pointer is therefore a C string that ends inside the
    // source; for example, the entry 03 68 69 00 yields a pointer to "hi".
    if (data[n - 1] != '\0') {
      LOG_ERR("[len=%d]invalid data", static_cast<int>(n));
      return KOVA_EPROTO;
    }
    // The pointer array grows only when the next pointer would not fit.
    if (used + sizeof data > out.capacity()) {
      if (!out.reserve(used + sizeof data)) {
        LOG_ERR("bad_alloc");
        return KOVA_ENOMEM;
      }
    }
    // The stored pointers point into src, so they are only usable while the caller's source bytes
    // live.
    memcpy(out.data() + used, &data, sizeof data);
    used += sizeof data;
  }
  // A non-empty body that yields no whole entry is refused with KOVA_ENODATA.
  if (used == 0) {
    LOG_ERR("[len=%d]no value", static_cast<int>(body_len));
    return KOVA_ENODATA;
  }
  out.set_size(used);
  // The length delivered is in bytes: 8 times the number of strings.
  uncompr_deliver(call, out.data(), static_cast<uint32_t>(used));
  return 0;
}

int32_t kova_data_compress_binary_begin(const char* name, int32_t /*max_length*/,
                                        kova_data_compr_buf_t* ctx) {
  uint32_t name_len = 0;
  const int32_t rc = compr_check_name(name, &name_len, __func__);
  // The name is still validated, so a bad name fails the same way as in the other codecs.
  // KOVA_ENOMEM means no context could be had; otherwise the answer is KOVA_ENOSYS.
  if (rc != 0) return rc;
  return compr_context(ctx, __func__) ? KOVA_ENOSYS : KOVA_ENOMEM;
}

int32_t kova_data_compress_binary_add(const void* /*value*/, uint32_t /*value_len*/,
                                      uint32_t* body_len, kova_data_compr_buf_t* ctx) {
  if (body_len) *body_len = 0;
  return compr_context(ctx, __func__) ? KOVA_ENOSYS : KOVA_ENOMEM;
}

int32_t kova_data_compress_binary_rollback(kova_data_compr_buf_t* ctx_in) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, __func__);
  if (!ctx) return KOVA_ENOMEM;
  // A pending rollback point must be set and lie within the data. In that case it is cleared and
  // KOVA_ENOSYS is returned; any other state gives KOVA_EINVAL.
  if (ctx->rollback.length != kComprNoRollback && ctx->rollback.length <= ctx->data.size()) {
    LOG_ERR("ENOSYS");
    ctx->rollback.length = kComprNoRollback;
    return KOVA_ENOSYS;
  }
  LOG_ERR("rollback failed");
  return KOVA_EINVAL;
}

int32_t kova_data_compress_binary_end(const uint8_t** /*data*/, uint32_t* /*len*/, int32_t /*peek*/,
                                      kova_data_compr_buf_t* ctx) {
  return compr_context(ctx, __func__) ? KOVA_ENOSYS : KOVA_ENOMEM;
}

int32_t kova_data_uncompress_binary(const uint8_t* /*src*/, uint32_t /*src_len*/,
                                    const void** values, uint32_t* values_size,
                                    const char** /*name*/, kova_data_uncompr_buf_t* /*holder*/,
                                    int32_t /*raw*/) {
  // The outputs are cleared before anything else, so every return leaves them null and 0. The
  // thread's decode buffer is still requested, and only failing to get it changes the error to
  // KOVA_ENOMEM.
  if (values) *values = nullptr;
  if (values_size) *values_size = 0;
  if (!kova_data_uncompr_buf()) {
    LOG_ERR("kova_data_uncompr_buf failed");
    return KOVA_ENOMEM;
  }
  return KOVA_ENOSYS;
}
