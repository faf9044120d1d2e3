/*
 * Holds the shared steps of the column codecs: the growable byte buffer, the per-thread default
 * contexts, and the steps that begin, grow, roll back and end an encoded stream and check a
 * received one. An encoder's context is the caller's or the thread's. compr_begin writes the
 * header and name, compr_open_writer places the bit or byte writer, compr_grow enlarges the buffer
 * and reopens the writer, and compr_end stamps the length, type and CRC. On decode,
 * uncompr_prologue validates the length, type, CRC and name before handing out the body.
 * uncompr_prepare and uncompr_append then fill the values buffer.
 */
#include "compr/kova_data_compr.h"

#include <cstdlib>
#include <new>

#include "gux/gux_tls.h"

#define KOVA_LOG_SRC "kova_data_compr"
#include "gux/gux_log.h"
#include "kova_compress.h"

namespace {

// Bytes of the bool stream before its first bit byte: the header, the name
// and the last_byte_bits byte.
uint32_t bool_bit_area(const kova_data_compr_buf_t* ctx) {
  // The +1 is the last_byte_bits byte, which compr_open_writer passes to the bit writer at d +
  // area - 1.
  return kComprHeaderBool + compr_name_len(ctx) + 1;
}

// The codecs' own per-thread contexts, released when the thread ends.
struct codec_thread_ctx_t {
  kova_data_compr_buf_t compr;
  kova_data_uncompr_buf_t uncompr;
};

// Callers treat a null from get() as failure and pass it on as a null context.
tls_object_t<codec_thread_ctx_t> g_thread_ctx{"codec_thread_ctx_t"};

codec_thread_ctx_t* thread_ctx() { return g_thread_ctx.get(); }

}  // namespace

// m_data is only ever set from realloc in reserve, so free is its matching release.
compr_bytes_t::~compr_bytes_t() { std::free(m_data); }

// Grows by half the current capacity, clipped to limit but never below n. With capacity 100,
// asking for 120 gets 150, or 130 with limit 130, and asking for 200 gets 200. A request above
// limit is therefore still granted. On failure the old block and capacity remain.
bool compr_bytes_t::reserve(size_t n, size_t limit) {
  if (n <= m_capacity) return true;
  size_t cap = m_capacity + m_capacity / 2;
  if (cap > limit) cap = limit;
  if (cap < n) cap = n;
  void* p = std::realloc(m_data, cap);
  if (!p) return false;
  m_data = static_cast<uint8_t*>(p);
  m_capacity = cap;
  return true;
}

// A caller's context wins; only a null argument falls back to the calling thread's own compressor
// context.
kova_data_compr_buf_t* kova_data_compr_buf(kova_data_compr_buf_t* ctx) {
  if (ctx) return ctx;
  codec_thread_ctx_t* t = thread_ctx();
  return t ? &t->compr : nullptr;
}

// Same as kova_data_compr_buf, but logs under the caller's function name when no context is
// available.
kova_data_compr_buf_t* compr_context(kova_data_compr_buf_t* ctx_in, const char* func) {
  kova_data_compr_buf_t* ctx = kova_data_compr_buf(ctx_in);
  if (!ctx) LOG_ERR_AT(func, "kova_data_compr_buf failed");
  return ctx;
}

// Decoders share this thread-owned buffer unless uncompr_prepare is given a holder of their own.
kova_data_uncompr_buf_t* kova_data_uncompr_buf() {
  codec_thread_ctx_t* t = thread_ctx();
  return t ? &t->uncompr : nullptr;
}

// The nothrow new gives null on failure instead of throwing across the C boundary. Each holder
// must go back through kova_data_uncompr_buf_free.
extern "C" KOVA_API kova_data_uncompr_buf_t* kova_data_uncompr_buf_new(void) {
  kova_data_uncompr_buf_t* holder = new (std::nothrow) kova_data_uncompr_buf_t;
  if (!holder) LOG_ERR("bad_alloc");
  return holder;
}

extern "C" KOVA_API void kova_data_uncompr_buf_free(kova_data_uncompr_buf_t* holder) {
  delete holder;
}

extern "C" KOVA_API kova_data_compr_buf_t* kova_data_compr_buf_new(void) {
  kova_data_compr_buf_t* ctx = new (std::nothrow) kova_data_compr_buf_t;
  if (!ctx) LOG_ERR("bad_alloc");
  return ctx;
}

extern "C" KOVA_API void kova_data_compr_buf_free(kova_data_compr_buf_t* ctx) { delete ctx; }

// The CRC covers the whole stream with its own 4-byte field counted as zeros, so encoder and
// decoder get the same value whether the field is filled or not. For example, with len 20 and
// crc_offset 8 it covers bytes 0-7, four zeros, then bytes 12-19. crc_offset + 4 must not exceed
// len.
uint32_t compr_crc(const uint8_t* p, uint32_t len, uint32_t crc_offset) {
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  uint32_t crc = melo_crc32(0, p, crc_offset);
  crc = melo_crc32(crc, kZero, 4);
  return melo_crc32(crc, p + crc_offset + 4, len - crc_offset - 4);
}

// The stored length counts the terminator, so "ab" gives 3, and a null name gives 1, the length of
// an empty name.
int32_t compr_check_name(const char* name, uint32_t* name_len, const char* func) {
  const size_t n = name ? strlen(name) : 0;
  if (n > kComprMaxNameChars) {
    LOG_ERR_AT(func, "[len=%d]invalid field_name_len", static_cast<int>(n));
    return KOVA_EINVAL;
  }
  *name_len = static_cast<uint32_t>(n) + 1;
  return 0;
}

int32_t compr_begin(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const char* name,
                    uint32_t name_len, uint8_t width, int32_t header_type, bool fill,
                    kova_data_compr_buf_t** out, const char* func) {
  // The context is reset before anything else, so a failed reserve leaves an empty context of type
  // 0 rather than the previous stream.
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  ctx->data.set_size(0);
  ctx->length = 0;
  ctx->writer = wilo_writer_t{};
  ctx->rollback = compr_mark_t{};
  ctx->type = 0;
  if (!ctx->data.reserve(kComprInitialCapacity)) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  uint8_t* d = ctx->data.data();
  const size_t used = fmt.header + name_len;
  // Bits are set and cleared one at a time inside bytes that must start out
  // zero; byte-mode codecs write every byte they use, so only the header and
  // name need clearing there.
  memset(d, 0, fmt.type == KOVA_DT_BOOL ? ctx->data.capacity() : used);
  // The length bits of the length/type word stay 0 here; compr_finish fills them when the stream
  // ends.
  d[kComprOffNameLen] = static_cast<uint8_t>(name_len);
  d[kComprOffWidth] = width;
  coding_store_u32(d + kComprOffLenType, static_cast<uint32_t>(header_type) << kComprTypeShift);
  // name_len 1 is an empty name: only its terminator, already zeroed by the memset.
  if (name_len > 1) memcpy(d + fmt.header, name, name_len - 1);
  // fill makes the whole reserved capacity the working size, so a writer opened over size gets all
  // of it; otherwise size stops right after the name.
  ctx->data.set_size(fill ? ctx->data.capacity() : used);
  ctx->type = fmt.type;
  *out = ctx;
  return 0;
}

kova_data_compr_buf_t* compr_add_context(kova_data_compr_buf_t* ctx_in, int32_t type,
                                         uint32_t header, int32_t* rc, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) {
    *rc = KOVA_ENOMEM;
    return nullptr;
  }
  // Refuses a context that was not begun for this type, or whose size does not yet cover the
  // format's header, reporting the error through rc.
  if (!compr_is_type(ctx, type) || ctx->data.size() < header) {
    LOG_ERR_AT(func, "[sz=%d][header=%d]size too small", static_cast<int>(ctx->data.size()),
               static_cast<int>(header));
    *rc = KOVA_EFAULT;
    return nullptr;
  }
  *rc = 0;
  return ctx;
}

int32_t compr_open_writer(kova_data_compr_buf_t* ctx, const char* func) {
  uint8_t* d = ctx->data.data();
  const size_t size = ctx->data.size();
  // The writer never sees more than kComprMaxStreamLen bytes, even when the buffer is larger.
  const uint32_t limit =
      static_cast<uint32_t>(size < kComprMaxStreamLen ? size : kComprMaxStreamLen);
  int32_t rc;
  // The bool writer starts after the header, name and last_byte_bits byte, and gets that byte as
  // its last_byte_bits slot; byte codecs get the buffer from offset 0.
  if (ctx->type == KOVA_DT_BOOL) {
    const uint32_t area = bool_bit_area(ctx);
    // A buffer no larger than the bit area leaves no room for bits and is refused with EINVAL.
    rc = limit > area ? wilo_writer_open_bit(&ctx->writer, d + area, limit - area, &ctx->length,
                                             d + area - 1)
                      : KOVA_EINVAL;
  } else {
    rc = wilo_writer_open_raw(&ctx->writer, d, limit, &ctx->length);
  }
  if (rc != 0) LOG_ERR_AT(func, "[r=%d]wilo_writer_open failed", rc);
  return rc;
}

int32_t compr_grow(kova_data_compr_buf_t* ctx, uint32_t need, const char* func) {
  // For bool streams, length counts only bit bytes, so the bit area is added back to get the bytes
  // in use.
  const uint64_t stream_len =
      ctx->length + (ctx->type == KOVA_DT_BOOL ? uint64_t{bool_bit_area(ctx)} : 0);
  const size_t old = ctx->data.capacity();
  // Answers ENODATA, not ENOMEM, once the stream could pass kComprMaxStreamLen or the buffer
  // already has that capacity, so a full stream is told apart from lack of memory.
  if (stream_len + need > kComprMaxStreamLen || old >= kComprMaxStreamLen) {
    LOG_ERR_AT(func, "[len=%u][max=%u]stream full", static_cast<uint32_t>(stream_len),
               kComprMaxStreamLen);
    return KOVA_ENODATA;
  }
  // Example: with capacity 1000, 900 bytes in use and need 400, the target is 1500; with need 700
  // it becomes 1600.
  size_t target = old + old / 2;
  if (target < stream_len + need) target = static_cast<size_t>(stream_len + need);
  if (target > kComprMaxStreamLen) target = kComprMaxStreamLen;
  if (!ctx->data.reserve(target, kComprMaxStreamLen)) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  // New bytes are zeroed for the bit writer. The writer is reopened because realloc can move the
  // data.
  memset(ctx->data.data() + old, 0, ctx->data.capacity() - old);
  ctx->data.set_size(ctx->data.capacity());
  return compr_open_writer(ctx, func);
}

namespace {

// Final end: writes all_len and the type id into the header word and the
// CRC over all_len bytes. `refinish` false refuses a stream whose CRC field
// is already set with 14 ("memory overflow"); true recomputes it.
int32_t compr_finish(kova_data_compr_buf_t* ctx, const compr_format_t& fmt, uint32_t all_len,
                     bool refinish, const char* func) {
  uint8_t* d = ctx->data.data();
  if (fmt.crc_offset >= 0 && !refinish && coding_load_u32(d + fmt.crc_offset) != 0) {
    LOG_ERR_AT(func, "memory overflow");
    return KOVA_EFAULT;
  }
  // The length goes in the low bits and the type above kComprTypeShift, the split
  // uncompr_check_stream reads back with kComprLenMask. The CRC is computed after this word is
  // stored, so it covers it.
  coding_store_u32(d + kComprOffLenType, all_len | static_cast<uint32_t>(ctx->type)
                                                       << kComprTypeShift);
  // A negative crc_offset means the format has no CRC field.
  if (fmt.crc_offset >= 0) {
    const uint32_t off = static_cast<uint32_t>(fmt.crc_offset);
    coding_store_u32(d + off, compr_crc(d, all_len, off));
  }
  return 0;
}

// Bytes of the context's stream so far; body_at is where its body starts.
uint32_t used_bytes(const kova_data_compr_buf_t* ctx, const compr_format_t& fmt, uint32_t body_at) {
  // For bit streams, length counts bit bytes only, so the body start and the last_byte_bits byte
  // are added: body_at 12 and length 5 give 18.
  switch (fmt.used) {
    case kComprUsedBits:
      return ctx->length + body_at + 1;
    case kComprUsedData:
      return static_cast<uint32_t>(ctx->data.size());
    default:
      return ctx->length;
  }
}

// compr_end on a context already resolved.
int32_t end_at(kova_data_compr_buf_t* ctx, const compr_format_t& fmt, const uint8_t** data,
               uint32_t* len, int32_t peek, const char* func) {
  // At least the body start plus after_name bytes must be present. A context of another type gets
  // body_at 0 and is refused with ENODATA as well.
  const size_t shown = fmt.used == kComprUsedLength ? ctx->length : ctx->data.size();
  const uint32_t body_at = compr_is_type(ctx, fmt.type) ? fmt.header + compr_name_len(ctx) : 0;
  if (body_at == 0 || shown < uint64_t{body_at} + fmt.after_name) {
    LOG_ERR_AT(func, "[sz=%d, %d]empty data", static_cast<int>(shown),
               static_cast<int>(fmt.header));
    return KOVA_ENODATA;
  }
  uint8_t* d = ctx->data.data();
  const uint32_t all_len = used_bytes(ctx, fmt, body_at);
  // Peek gives only the body and its length, and leaves the header word and CRC untouched, so
  // encoding can go on afterwards.
  if (peek) {
    if (data) *data = d + body_at;
    if (len) *len = all_len - body_at;
    return 0;
  }
  // end_repeats decides whether ending a stream a second time recomputes the CRC or is refused.
  const int32_t rc = compr_finish(ctx, fmt, all_len, fmt.end_repeats, func);
  if (rc != 0) return rc;
  // The finished stream is handed out from byte 0, header included, as a pointer into the
  // context's own buffer.
  if (data) *data = d;
  if (len) *len = all_len;
  return 0;
}

// Checks a whole received stream in the documented order and gives the name
// and the body (see uncompr_prologue).
int32_t uncompr_check_stream(const uint8_t* src, uint32_t src_len, const compr_format_t& fmt,
                             const char** name, const uint8_t** body, uint32_t* body_len,
                             const char* func) {
  // src_len must exceed the header so the length word and the name-length byte can be read.
  if (!src || src_len <= fmt.header) {
    LOG_ERR_AT(func, "invalid source");
    return KOVA_EINVAL;
  }
  const uint32_t word = coding_load_u32(src + kComprOffLenType);
  const uint32_t all_len = word & kComprLenMask;
  const int32_t type = static_cast<int32_t>(word >> kComprTypeShift);
  // The declared length must equal the bytes given exactly; trailing or missing bytes are both a
  // protocol error.
  if (src_len != all_len) {
    LOG_ERR_AT(func, "[src_len=%d][all_len=%d]", static_cast<int>(src_len),
               static_cast<int>(all_len));
    return KOVA_EPROTO;
  }
  if (type != fmt.type) {
    LOG_ERR_AT(func, "[src_len=%d][all_len=%d][data_type=%d]invalid datatype",
               static_cast<int>(src_len), static_cast<int>(all_len), type);
    return KOVA_EPROTO;
  }
  uint32_t crc = 0;
  uint32_t stored = 0;
  // The CRC is checked before the name bytes, so with a CRC format a corrupted name length shows
  // up as a CRC mismatch.
  if (fmt.crc_offset >= 0) {
    const uint32_t off = static_cast<uint32_t>(fmt.crc_offset);
    crc = compr_crc(src, src_len, off);
    stored = coding_load_u32(src + off);
    if (crc != stored) {
      LOG_ERR_AT(func, "[src_len=%d][all_len=%d][crc=%u, %u]crc not match",
                 static_cast<int>(src_len), static_cast<int>(all_len), crc, stored);
      return KOVA_EPROTO;
    }
  }
  const uint32_t name_len = src[kComprOffNameLen];
  // The 64-bit sum keeps a large after_name from wrapping past the bound.
  if (uint64_t{fmt.header} + name_len + fmt.after_name > src_len) {
    LOG_ERR_AT(func, "[src_len=%d][all_len=%d][crc=%u, %u]src_len too small",
               static_cast<int>(src_len), static_cast<int>(all_len), crc, stored);
    return KOVA_EPROTO;
  }
  // The name's last byte must be its terminator; name_len 0 is refused because it leaves room for
  // none.
  if (name_len == 0 || src[fmt.header + name_len - 1] != '\0') {
    // The name has no terminator inside the stream: print a bounded copy.
    char shown[256];
    // name_len comes from one byte, so at most 255 bytes are copied and the terminator still fits
    // in shown; the earlier bound keeps them inside src.
    memcpy(shown, src + fmt.header, name_len);
    shown[name_len] = '\0';
    const int last = name_len == 0 ? 0 : src[fmt.header + name_len - 1];
    LOG_ERR_AT(func, "[len+0=%d][last_c=%d]invalid field_name: %s", static_cast<int>(name_len),
               last, shown);
    return KOVA_EPROTO;
  }
  // The name and body point into src without copying, so they live only as long as the caller's
  // buffer.
  if (name) *name = reinterpret_cast<const char*>(src + fmt.header);
  *body = src + fmt.header + name_len;
  *body_len = src_len - fmt.header - name_len;
  return 0;
}

// Checks a bare body given with the raw flag (see uncompr_prologue).
int32_t uncompr_check_raw(const uint8_t* src, uint32_t src_len, const char* func) {
  // A raw body has no header to check. Only a null pointer with data, or a length above
  // kComprMaxStreamLen, is refused; an empty body passes.
  if ((!src && src_len > 0) || src_len > kComprMaxStreamLen) {
    LOG_ERR_AT(func, "invalid source");
    return KOVA_EINVAL;
  }
  return 0;
}

}  // namespace

int32_t compr_rollback(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  const uint32_t back_to = ctx->rollback.length;
  // A mark past the current size is refused, as is one already used.
  if (!compr_is_type(ctx, fmt.type) || back_to == kComprNoRollback || back_to > ctx->data.size()) {
    LOG_ERR_AT(func, "rollback failed");
    return KOVA_EINVAL;
  }
  compr_restore(ctx, fmt, ctx->rollback);
  // A mark is used once: it is reset after restoring, so a second rollback without a new mark
  // fails.
  ctx->rollback.length = kComprNoRollback;
  return 0;
}

int32_t compr_end(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const uint8_t** data,
                  uint32_t* len, int32_t peek, const char* func) {
  kova_data_compr_buf_t* ctx = compr_context(ctx_in, func);
  if (!ctx) return KOVA_ENOMEM;
  return end_at(ctx, fmt, data, len, peek, func);
}

// Peeks, so the stream stays open; the body length excludes the header and name.
int32_t compr_add_body_len(kova_data_compr_buf_t* ctx, const compr_format_t& fmt,
                           uint32_t* body_len, const char* func) {
  uint32_t n = 0;
  const int32_t rc = end_at(ctx, fmt, nullptr, &n, 1, func);
  if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d]%s failed", rc, fmt.end_name);
    return rc;
  }
  *body_len = n;
  return 0;
}

int32_t uncompr_prologue(const uncompr_call_t& call, const compr_format_t& fmt,
                         const uint8_t** body, uint32_t* body_len) {
  // Outputs are cleared before any check, so a caller sees empty results on every error path. body
  // and body_len start as the whole source, which is what the raw path returns.
  uncompr_deliver(call, nullptr, 0);
  if (call.name) *call.name = nullptr;
  *body = call.src;
  *body_len = call.src_len;
  if (call.raw) return uncompr_check_raw(call.src, call.src_len, call.func);
  return uncompr_check_stream(call.src, call.src_len, fmt, call.name, body, body_len, call.func);
}

int32_t uncompr_prepare(kova_data_uncompr_buf_t* holder_in, size_t bytes,
                        kova_data_uncompr_buf_t** holder, kova_data_uncompr_buf_t** tls,
                        const char* func) {
  // The thread's buffer is always resolved, even when the caller brings a holder; without it
  // decoding fails with ENOMEM.
  kova_data_uncompr_buf_t* t = kova_data_uncompr_buf();
  if (!t) {
    LOG_ERR_AT(func, "kova_data_uncompr_buf failed");
    return KOVA_ENOMEM;
  }
  kova_data_uncompr_buf_t* h = holder_in ? holder_in : t;
  // At least kComprInitialCapacity is reserved, and only the size is reset, so capacity from
  // earlier decodes is kept.
  if (!h->values.reserve(bytes > kComprInitialCapacity ? bytes : kComprInitialCapacity)) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  h->values.set_size(0);
  *holder = h;
  *tls = t;
  return 0;
}

bool uncompr_append(kova_data_uncompr_buf_t* holder, const void* p, size_t n, const char* func) {
  compr_bytes_t& v = holder->values;
  // Each append reserves size + n, and reserve's half-again growth keeps repeated appends from
  // copying on every call; on failure values stays as it was.
  if (!v.reserve(v.size() + n)) {
    LOG_ERR_AT(func, "bad_alloc");
    return false;
  }
  memcpy(v.data() + v.size(), p, n);
  v.set_size(v.size() + n);
  return true;
}
