#include "gux/gux_zlib.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "gux/gux_log.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"

#define KOVA_LOG_SRC "gux_string"

namespace {

// Deflate restores at most 258 bytes from two bits (a length code and a
// distance code of one bit each), so one byte of zlib stream never gives
// more than 1032 bytes. A header claiming more than that for its payload is
// forged, and its length is refused before a caller sizes a buffer by it.
constexpr int64_t kMaxInflateRatio = 1032;

int store_plain(const char* src, int src_len, char* dst, int* dst_len) {
  coding_store_u32(reinterpret_cast<uint8_t*>(dst), static_cast<uint32_t>(src_len));
  memcpy(dst + kZlibBlockHeaderSize, src, static_cast<size_t>(src_len));
  *dst_len = src_len + kZlibBlockHeaderSize;
  return 0;
}

// Inflates payload into exactly orig bytes of dst; 0 or 22 (logged).
int inflate_exact(const char* payload, int payload_len, char* dst, int orig) {
  uLongf out_len = static_cast<uLongf>(orig);
  uLong used = static_cast<uLong>(payload_len);
  const int r = uncompress2(reinterpret_cast<Bytef*>(dst), &out_len,
                            reinterpret_cast<const Bytef*>(payload), &used);
  if (r != Z_OK) {
    LOG_ERR("[r=%d]uncompress failed\n", r);
    return KOVA_EINVAL;
  }
  if (out_len != static_cast<uLongf>(orig)) {
    LOG_ERR("invalid uncompressed len\n");
    return KOVA_EINVAL;
  }
  if (used != static_cast<uLong>(payload_len)) {
    LOG_ERR("[used=%lu][len=%d]bytes after the zlib stream\n", used, payload_len);
    return KOVA_EINVAL;
  }
  return 0;
}

}  // namespace

int zcompress(const char* src, int src_len, char* dst, int* dst_len) {
  if (!src || src_len <= 0 || !dst_len) {
    if (dst_len) *dst_len = 0;
    return KOVA_EINVAL;
  }
  const int capacity = *dst_len;
  *dst_len = 0;
  const uLong bound = compressBound(static_cast<uLong>(src_len));
  if (bound > static_cast<uLong>(INT_MAX - kZlibBlockHeaderSize)) {
    LOG_ERR("[src_len=%d]block too large", src_len);
    return KOVA_EINVAL;
  }
  const int need = static_cast<int>(bound) + kZlibBlockHeaderSize;
  if (!dst) {
    *dst_len = need;
    return 0;
  }
  if (capacity < need) {
    *dst_len = need;
    return KOVA_EINVAL;
  }
  uLongf out_len = bound;
  const int r = compress(reinterpret_cast<Bytef*>(dst + kZlibBlockHeaderSize), &out_len,
                         reinterpret_cast<const Bytef*>(src), static_cast<uLong>(src_len));
  if (r != Z_OK) {
    if (r != Z_BUF_ERROR) LOG_ERR("[r=%d]compress failed, use orig data\n", r);
    return store_plain(src, src_len, dst, dst_len);
  }
  // A stream as long as the data would read back as a plain copy, and one
  // longer than it only wastes room.
  if (out_len >= static_cast<uLongf>(src_len)) return store_plain(src, src_len, dst, dst_len);
  coding_store_u32(reinterpret_cast<uint8_t*>(dst), static_cast<uint32_t>(src_len));
  *dst_len = static_cast<int>(out_len) + kZlibBlockHeaderSize;
  return 0;
}

int zdecompress(const char* src, int src_len, char* dst, int* dst_len) {
  if (!src || src_len <= kZlibBlockHeaderSize || !dst_len) {
    if (dst_len) *dst_len = 0;
    return KOVA_EINVAL;
  }
  const int capacity = *dst_len;
  *dst_len = 0;
  const int orig = static_cast<int32_t>(coding_load_u32(reinterpret_cast<const uint8_t*>(src)));
  const int payload_len = src_len - kZlibBlockHeaderSize;
  const bool plain = payload_len == orig;
  if (orig <= 0 || (!plain && orig > kMaxInflateRatio * payload_len)) {
    LOG_ERR("[orig=%d][len=%d]invalid original length\n", orig, payload_len);
    return KOVA_EINVAL;
  }
  if (!dst) {
    *dst_len = orig;
    return 0;
  }
  if (capacity < orig) {
    *dst_len = orig;
    return KOVA_EINVAL;
  }
  const char* payload = src + kZlibBlockHeaderSize;
  if (plain) {
    memcpy(dst, payload, static_cast<size_t>(orig));
  } else if (inflate_exact(payload, payload_len, dst, orig) != 0) {
    return KOVA_EINVAL;
  }
  *dst_len = orig;
  return 0;
}
