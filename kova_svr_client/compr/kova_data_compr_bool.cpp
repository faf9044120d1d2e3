#include "compr/kova_data_compr_bool.h"

#include <cstring>

#include "compr/kova_data_compr.h"

#define KOVA_LOG_SRC "kova_data_compr_bool"
#include "gux/gux_log.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit expansion table stores its bytes in little-endian order");

namespace {

// For each bit byte, its eight values as the eight bytes of a uint64_t in
// memory order: the most significant bit first.
struct bit_table_t {
  uint64_t v[256];
};

constexpr bit_table_t make_bit_table() {
  bit_table_t t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint64_t x = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      if (b & (0x80u >> i)) x |= uint64_t{1} << (8 * i);
    }
    t.v[b] = x;
  }
  return t;
}

constexpr bit_table_t kBitTable = make_bit_table();

// Expands `bits` values from the bit bytes at p into one byte each.
// REQUIRES: p holds ceil(bits / 8) bytes, out holds bits bytes.
void expand_bits(const uint8_t* p, uint32_t bits, uint8_t* out) {
  const uint32_t whole = bits / 8;
  for (uint32_t k = 0; k < whole; ++k) memcpy(out + 8 * size_t{k}, &kBitTable.v[p[k]], 8);
  for (uint32_t i = whole * 8; i < bits; ++i) out[i] = (p[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

int32_t kova_data_compress_bool_begin(const char* name, int32_t /*max_length*/,
                                      kova_data_compr_buf_t* ctx_in) {
  uint32_t name_len = 0;
  int32_t rc = compr_check_name(name, &name_len, __func__);
  if (rc != 0) return rc;
  kova_data_compr_buf_t* ctx = nullptr;
  rc = compr_begin(ctx_in, kComprFormatBool, name, name_len, 1, 0, true, &ctx, __func__);
  if (rc != 0) return rc;
  ctx->length = 0;
  return compr_open_writer(ctx, __func__);
}

namespace {

// The add through the writer, with the growth step and every error. ctx is
// the context the add resolved (null: the thread's could not be had).
[[gnu::noinline]] int32_t bool_add_slow(int32_t bit, uint32_t* body_len,
                                        kova_data_compr_buf_t* ctx) {
  const char* const func = "kova_data_compress_bool_add";
  if (!ctx) {
    LOG_ERR_AT(func, "kova_data_compr_buf failed");
    return KOVA_ENOMEM;
  }
  int32_t rc = 0;
  if (!compr_add_context(ctx, KOVA_DT_BOOL, kComprHeaderBool, &rc, func)) return rc;
  compr_add_guard_t guard(ctx, kComprFormatBool);

  rc = wilo_writer_write_bit(&ctx->writer, bit);
  if (rc == KOVA_ENODATA) {
    rc = compr_grow(ctx, 1, func);
    if (rc == 0) {
      rc = wilo_writer_write_bit(&ctx->writer, bit);
      if (rc != 0) LOG_ERR_AT(func, "[r=%d][v=%d]write_bit failed", rc, bit);
    }
  } else if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d][v=%d]write_bit failed", rc, bit);
  }
  if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d]write_bit failed", rc);
    return rc;
  }
  guard.commit();
  return body_len ? compr_add_body_len(ctx, kComprFormatBool, body_len, func) : 0;
}

}  // namespace

// Nearly every add finds a begun bool stream whose writer has room for a
// bit after a last byte that holds 1 to 8 of them: it sets the bit in place,
// leaving the bytes, counters and rollback point that the writer path would.
// Anything else (the first bit, no begun bool stream, growth, errors) takes
// that path.
int32_t kova_data_compress_bool_add(const void* value, uint32_t /*value_len*/, uint32_t* body_len,
                                    kova_data_compr_buf_t* ctx_in) {
  if (body_len) *body_len = 0;
  const int32_t bit = value && *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
  kova_data_compr_buf_t* ctx = kova_data_compr_buf(ctx_in);
  // A bool stream's writer, once opened (capacity set), is in bit mode.
  if (!ctx || ctx->type != KOVA_DT_BOOL || ctx->writer.capacity == 0) {
    return bool_add_slow(bit, body_len, ctx);
  }
  wilo_writer_t& w = ctx->writer;
  const uint32_t bytes = ctx->length;
  const uint8_t used = *w.last_byte_bits;  // bits of the last byte
  const bool room = used == 8 ? bytes < w.capacity : bytes <= w.capacity;
  if (bytes == 0 || used == 0 || used > 8 || !room) return bool_add_slow(bit, body_len, ctx);
  if (used == 8) {
    w.buffer[bytes] = static_cast<uint8_t>(bit << 7);
    ctx->length = bytes + 1;
    *w.last_byte_bits = 1;
  } else {
    // Bits past the end of the stream count as zero, whatever the byte holds.
    uint8_t* const byte = w.buffer + bytes - 1;
    *byte = static_cast<uint8_t>((*byte & (0xFF00u >> used)) | (bit << (7 - used)));
    *w.last_byte_bits = static_cast<uint8_t>(used + 1);
  }
  // The rollback point as the guard of the writer path leaves it.
  ctx->rollback.length = bytes;
  ctx->rollback.last_bits = used;
  return body_len ? compr_add_body_len(ctx, kComprFormatBool, body_len, __func__) : 0;
}

int32_t kova_data_compress_bool_rollback(kova_data_compr_buf_t* ctx) {
  return compr_rollback(ctx, kComprFormatBool, __func__);
}

int32_t kova_data_compress_bool_end(const uint8_t** data, uint32_t* len, int32_t peek,
                                    kova_data_compr_buf_t* ctx) {
  return compr_end(ctx, kComprFormatBool, data, len, peek, __func__);
}

int32_t kova_data_uncompress_bool(const uint8_t* src, uint32_t src_len, const void** values,
                                  uint32_t* values_size, const char** name,
                                  kova_data_uncompr_buf_t* holder_in, int32_t raw) {
  const uncompr_call_t call = {src, src_len, values, values_size, name, holder_in, raw, __func__};
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  int32_t rc = uncompr_prologue(call, kComprFormatBool, &body, &body_len);
  if (rc != 0 || body_len == 0) return rc;
  // A bare body holds the last_byte_bits byte and at least one bit byte; the
  // body of a stream without values, the single byte 00, is the exception.
  if (raw && body_len < 2 && body[0] != 0) {
    LOG_ERR("invalid source");
    return KOVA_EINVAL;
  }
  const uint8_t last_bits = body[0];
  const uint8_t* bits = body + 1;
  const uint32_t bytes = body_len - 1;
  if (last_bits > 8) {
    LOG_ERR("[last_byte_bits=%d]invalid last_byte_bits", last_bits);
    return KOVA_EPROTO;
  }
  if (bytes == 0) return 0;

  kova_data_uncompr_buf_t* holder = nullptr;
  kova_data_uncompr_buf_t* tls = nullptr;
  rc = uncompr_prepare(holder_in, size_t{bytes} * 8, &holder, &tls, __func__);
  if (rc != 0) return rc;
  rc = wilo_reader_open_bit(&tls->reader, bits, bytes, last_bits);
  if (rc != 0) {
    LOG_ERR("[r=%d]reader_open failed", rc);
    return rc;
  }
  // The reader has fixed how many bits the stream holds; expanding them a
  // byte at a time gives what reading them one by one would.
  const uint32_t count = tls->reader.length;
  expand_bits(bits, count, holder->values.data());
  tls->reader.pos = count;
  holder->values.set_size(count);
  uncompr_deliver(call, holder->values.data(), count);
  return 0;
}
