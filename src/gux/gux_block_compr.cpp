// Freezing and decompression of block lines, and the per-thread contexts.
#include "gux/gux_block_compr.h"

#include <snappy-c.h>

#include <new>

#include "block/gux_block_v2.h"
#include "gux/gux_log.h"
#include "gux/tls_gux.h"

#define KOVA_LOG_SRC "gux_block_compr"

namespace {

// Gives s room for n bytes; false on lack of memory. A context only grows:
// emptying it first would have resize clear all n bytes on every use.
bool ctxt_resize(std::string* s, size_t n) {
  // The context only grows: when it already holds n bytes it is left as it is, so its earlier
  // content stays in place beyond what the caller uses.
  if (s->size() >= n) return true;
  try {
    // Any exception thrown by resize, such as std::bad_alloc or std::length_error, is turned into
    // a false return.
    s->resize(n);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Maps a refused length claim to the library's number, logged once.
int claim_error(coding_snappy_result_t r, const coding_snappy_t& info) {
  // A claim the decoder could not read becomes KOVA_EFAULT. Any other refused claim, such as one
  // above the cap or the ratio, becomes KOVA_EPROTO.
  if (r == kCodingSnappyBadClaim) {
    LOG_ERR("[snappy_status=%d] calc uncompressed length failed", info.status);
    return KOVA_EFAULT;
  }
  LOG_ERR("[claim=%zu][cap=%d]uncompressed length claim beyond a block line", info.claim,
          kBlockMaxLineContent);
  return KOVA_EPROTO;
}

}  // namespace

uint8_t* block_compress_header_get(void* block) {
  if (block_line_count(block) <= 0) return nullptr;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* h = block_get_line(block, 0, &len, &is_cmr, &is_freeze);
  if (!h || len < kBlockHdrPrefixBytes || is_cmr || is_freeze) {
    LOG_ERR("[block=%d][is_cmr=%d][is_freeze=%d]invalid block line", len, is_cmr, is_freeze);
    return nullptr;
  }
  return h;
}

gux_block_compr_ctxt_t* block_compr_ctxt(block_ctxt_kind_t kind) {
  tls_gux_t* tls = tls_gux_t::instance();
  if (!tls) {
    LOG_ERR("tls_gux_t::instance() return NULL");
    return nullptr;
  }
  // Float and double values each get their own buffer. The shared kind, and any value outside the
  // switch, falls through to m_block_ctxt_int, so shared users and int users on one thread reuse
  // one buffer.
  switch (kind) {
    case block_ctxt_kind_t::float_values:
      return &tls->m_block_ctxt_float;
    case block_ctxt_kind_t::double_values:
      return &tls->m_block_ctxt_double;
    case block_ctxt_kind_t::shared:
      break;
  }
  return &tls->m_block_ctxt_int;
}

// *out points into this thread's shared context buffer and stays valid only until the next use of
// that buffer on the same thread.
int block_snappy_compress(const uint8_t* src, size_t len, const uint8_t** out, size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  gux_block_compr_ctxt_t* ctxt = block_compr_ctxt(block_ctxt_kind_t::shared);
  if (!ctxt) {
    LOG_ERR("GetCompressCtxt failed");
    return KOVA_ENOMEM;
  }
  const size_t cap = snappy_max_compressed_length(len);
  // A capacity of 0 is treated as a length the library refused.
  if (cap == 0) {
    LOG_ERR("[cl=%zu]invalid cl", cap);
    return KOVA_ENOMEM;
  }
  if (!ctxt_resize(ctxt, cap)) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
  // The pointer is taken after ctxt_resize, because a later resize may move the buffer.
  uint8_t* dst = reinterpret_cast<uint8_t*>(&(*ctxt)[0]);
  size_t cl = cap;
  const int st = coding_snappy_compress(src, len, dst, &cl);
  if (st != SNAPPY_OK) {
    LOG_ERR("[r=%d]compress failed", st);
    return KOVA_EFAULT;
  }
  *out = dst;
  *out_len = cl;
  return 0;
}

int block_compress_last_line_and_freeze(void* block) {
  const int32_t count = block_line_count(block);
  if (count <= 1) return 0;
  const int32_t last = count - 1;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  const uint8_t* line = block_get_line(block, last, &len, &is_cmr, &is_freeze);
  if (!line) {
    LOG_ERR("[line=%d]block_get_line failed", last);
    return KOVA_EFAULT;
  }
  // Empty lines and lines that are already compressed or frozen are skipped, so calling this again
  // does nothing.
  if (len == 0 || is_cmr || is_freeze) return 0;
  // A full block takes no rewrite, but its last line is still closed.
  bool compress = !block_is_full(block);
  const uint8_t* packed = nullptr;
  size_t cl = 0;
  if (compress) {
    const int r = block_snappy_compress(line, static_cast<size_t>(len), &packed, &cl);
    if (r != 0) return r;
    // A line is compressed only when that makes it strictly shorter.
    compress = cl < static_cast<size_t>(len);
  }
  if (!compress) {
    // block_set_line_params keeps the line's end offset, so the raw bytes stay exactly as they
    // were.
    const int r = block_set_line_params(block, last, false, true);
    if (r != 0) {
      LOG_ERR("[r=%d][line=%d][is_cmr=%d][is_freeze=%d]block_set_line_params failed", r, last, 0,
              1);
    }
    return r;
  }
  // packed lies in the thread's buffer, and block_update_last_line copies it into the block under
  // the update lock. Because cl is below len, the new content only shrinks the line.
  const int r = block_update_last_line(block, packed, static_cast<int32_t>(cl), true, true);
  if (r != 0) {
    LOG_ERR("[r=%d][line=%d][is_cmr=%d][is_freeze=%d]block_update_last_line failed", r,
            static_cast<int>(cl), 1, 1);
  }
  return r;
}

namespace {

int uncompress_content(const uint8_t* src, int32_t len, uint8_t* dst, int32_t* dst_size) {
  coding_snappy_t info;
  const size_t n_len = static_cast<size_t>(len);
  coding_snappy_result_t cr = coding_snappy_claim(src, n_len, kBlockMaxLineContent, &info);
  if (cr != kCodingSnappyOk) {
    *dst_size = 0;
    return claim_error(cr, info);
  }
  const int32_t n = static_cast<int32_t>(info.claim);
  // With no destination the call only reports the size the content will decompress to.
  if (!dst) {
    *dst_size = n;
    return 0;
  }
  // A buffer that is too small gets KOVA_EMSGSIZE with the needed size in *dst_size, so the caller
  // can retry with a larger buffer.
  if (*dst_size < n) {
    *dst_size = n;
    return KOVA_EMSGSIZE;
  }
  const int32_t room = *dst_size;
  // The sink returns dst for any requested size; the check above that room covers the claim is
  // what keeps the output inside dst.
  cr = coding_snappy_uncompress(
      src, n_len, kBlockMaxLineContent, [dst](size_t) { return dst; }, &info);
  if (cr != kCodingSnappyOk) {
    LOG_ERR("[snappy_status=%d] uncompressed failed", info.status);
    *dst_size = 0;
    return KOVA_EFAULT;
  }
  if (info.produced != static_cast<size_t>(n)) {
    LOG_ERR("[need=%d][real=%zu]uncompress failed", n, info.produced);
    *dst_size = n;
    return KOVA_EFAULT;
  }
  // A terminating zero is written only when there is room past the content. With room 10 and n 9,
  // dst[9] becomes 0; with room 9 nothing is added.
  if (room > n) dst[n] = 0;
  *dst_size = n;
  return 0;
}

}  // namespace

// dst may be null here, which turns the call into a size query.
int block_uncompress_content(const uint8_t* src, int32_t len, uint8_t* dst, int32_t* dst_size) {
  if (!src || len <= 0 || !dst_size) {
    if (dst_size) *dst_size = 0;
    LOG_ERR("[src=" KOVA_PTR_FMT "][len=%d]invalid argument", KOVA_PTR_ARG(src), len);
    return KOVA_EINVAL;
  }
  return uncompress_content(src, len, dst, dst_size);
}

int block_uncompress_content_into(const uint8_t* src, int32_t len, uint8_t* dst,
                                  int32_t* dst_size) {
  if (!dst) {
    if (dst_size) *dst_size = 0;
    LOG_ERR("destination is NULL");
    return KOVA_EINVAL;
  }
  return block_uncompress_content(src, len, dst, dst_size);
}

// On success *out points into ctxt and stays valid until ctxt is used again.
int block_uncompress_specific_line(gux_block_compr_ctxt_t* ctxt, const uint8_t* src, int32_t len,
                                   const uint8_t** out, int32_t* out_len) {
  if (!ctxt) {
    LOG_ERR("gux_block_compr_ctxt_t is NULL do not support");
    return KOVA_EINVAL;
  }
  if (!src || len <= 0 || !out || !out_len) {
    LOG_ERR("[src=" KOVA_PTR_FMT "][len=%d]invalid argument", KOVA_PTR_ARG(src), len);
    return KOVA_EINVAL;
  }
  *out = nullptr;
  *out_len = 0;
  coding_snappy_t info;
  bool no_memory = false;
  const coding_snappy_result_t cr = coding_snappy_uncompress(
      src, static_cast<size_t>(len), kBlockMaxLineContent,
      [ctxt, &no_memory](size_t n) -> uint8_t* {
        if (!ctxt_resize(ctxt, n)) {
          no_memory = true;
          return nullptr;
        }
        return reinterpret_cast<uint8_t*>(&(*ctxt)[0]);
      },
      &info);
  if (cr == kCodingSnappyBadClaim || cr == kCodingSnappyOverCap || cr == kCodingSnappyOverRatio) {
    return claim_error(cr, info);
  }
  // Lack of memory is reported both through the library's status and through the sink's flag, so
  // both are checked.
  if (cr == kCodingSnappyNoMemory || no_memory) {
    LOG_ERR("bad_alloc size : %zu", info.claim);
    return KOVA_ENOMEM;
  }
  if (cr != kCodingSnappyOk) {
    LOG_ERR("[snappy_status=%d] calc uncompressed length failed", info.status);
    return KOVA_EFAULT;
  }
  if (info.produced > info.claim) {
    LOG_ERR("real_result : %zu > result : %zu", info.produced, info.claim);
    return KOVA_EFAULT;
  }
  *out = reinterpret_cast<const uint8_t*>(ctxt->data());
  *out_len = static_cast<int32_t>(info.produced);
  return 0;
}

int block_compress_data_line(void* block, int32_t index, uint8_t* (*header_of)(void* block),
                             int32_t min_len, block_data_line_t* out) {
  // header_of supplies the block's header line; its value count must be non-zero before any data
  // line is returned.
  const int32_t count = block_line_count(block);
  if (count == 0) {
    LOG_ERR(" 0 == line_count");
    return KOVA_EINVAL;
  }
  const uint8_t* h = header_of(block);
  if (!h) return KOVA_EPROTO;
  if (index >= count) {
    LOG_ERR("line_index(%d) >  line_count(%d)  do not support", index, count);
    return KOVA_EINVAL;
  }
  bool is_freeze = false;
  out->bytes = block_get_line(block, index, &out->len, &out->is_cmr, &is_freeze);
  if (!out->bytes) {
    LOG_ERR("get %d line failed  line_ptr is NULL", index);
    return KOVA_EPROTO;
  }
  if (block_hdr_count(h) == 0) {
    LOG_ERR("block has no data val_count is zero");
    return KOVA_ENODATA;
  }
  // A line shorter than min_len is treated as damaged, even though out already holds its pointer
  // and length.
  if (out->len < min_len) {
    LOG_ERR("[line_count=%d][bytes=%d]empty line was error", count, out->len);
    return KOVA_EPROTO;
  }
  return 0;
}
