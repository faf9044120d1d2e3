// The packet frame: sealing, Snappy, the scrambled 6-byte frame and the
// checks of received packets (layouts in kova_compress.h).
#include "kova_compress.h"

#include <snappy-c.h>
#include <zlib.h>

#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gux/gux_datetime.h"
#include "gux/gux_log.h"
#include "gux/kova_scramble.h"
#include "kova_protocol_format.h"

#define KOVA_LOG_SRC "kova_compress"

namespace {

// The most a payload may hold: the Snappy bound of the largest packet.
constexpr size_t kMaxPayloadBytes = 32 + kMaxPacketBytes + kMaxPacketBytes / 6;

static_assert(kMaxPayloadBytes <= UINT32_MAX, "payload length must fit its 32-bit field");
static_assert(kMaxPayloadBytes <= INT32_MAX, "the scrambler takes a 32-bit count");

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOVA_CRC32_CLMUL 1

inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x folded across 128 bits with the constant pair k, plus the next block.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// CRC-32 by folding with carry-less multiplication ("Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ", Intel, 2009), in the bit-reflected
// domain of zlib's polynomial 0xEDB88320. Four 128-bit lanes fold 64 bytes
// per step, then fold into one lane, then 16 bytes per step; the remaining
// 128 bits are reduced to 64, to 32 and by Barrett reduction to the CRC.
// `crc` and the result are the raw register (zlib's value inverted).
// REQUIRES: n >= 64 and n % 16 == 0.
__attribute__((target("pclmul,sse2"))) uint32_t crc32_clmul_raw(uint32_t crc, const uint8_t* p,
                                                                size_t n) {
  // x^(4*128+32), x^(4*128-32); x^(128+32), x^(128-32); x^64; the
  // polynomial and its Barrett constant, all bit-reflected.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i mask32 = _mm_set_epi32(0, ~0, 0, ~0);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load(p));

  // 128 to 64 bits, then 64 to 32 (which appends 32 zero bits).
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool cpu_has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

uint32_t melo_crc32(uint32_t crc, const uint8_t* p, size_t n) {
#ifdef KOVA_CRC32_CLMUL
  if (n >= 64 && cpu_has_clmul()) {
    const size_t bulk = n & ~size_t{15};
    crc = ~crc32_clmul_raw(~crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  // zlib takes 32-bit counts.
  while (n > 0) {
    const uInt step = static_cast<uInt>(n < (size_t{1} << 30) ? n : (size_t{1} << 30));
    crc = static_cast<uint32_t>(crc32(crc, p, step));
    p += step;
    n -= step;
  }
  return crc;
}

namespace {

// Bytes from the wire shown with %c: control and non-ASCII bytes as '.'.
char printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'; }

// Everything but cmd and body_len. REQUIRES: kPacketHeaderSize <= len.
void seal(uint8_t* packet, size_t len, bool flag) {
  packet[0] = kPacketMagic0;
  packet[1] = kPacketMagic1;
  const uint64_t now = static_cast<uint64_t>(datetime_now(nullptr));
  coding_store_u64(packet + kPacketTimeOffset, now);
  packet[kPacketFlagsOffset] = flag ? 1 : 0;
  packet[kPacketReservedOffset] = 0;
  coding_store_u32(packet + kPacketCrcOffset, 0);
  coding_store_u32(packet + kPacketCrcOffset, packet_crc(packet, len));
}

bool packet_len_ok(const uint8_t* packet, size_t len) {
  if (!packet || len < kPacketHeaderSize || len > kMaxPacketBytes) {
    LOG_ERR("[packet=" KOVA_PTR_FMT "][len=%zu]invalid packet length", KOVA_PTR_ARG(packet), len);
    return false;
  }
  return true;
}

// Room for a decompressed packet in the std::string `owner`. A buffer reused
// from an earlier packet is only cut or grown: its old bytes are overwritten,
// so they need no zeroing first.
uint8_t* reserve_packet(void* owner, size_t n) {
  std::string* out = static_cast<std::string*>(owner);
  try {
    out->resize(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return reinterpret_cast<uint8_t*>(&(*out)[0]);
}

// The payload decoded into *out (left empty on failure, logged).
bool unpack_payload(uint8_t kind, const uint8_t* payload, size_t len, std::string* out) {
  if (kind == kFramePlain) {
    if (len > kMaxPacketBytes) {
      LOG_ERR("[sz=%zu][max=%zu]packet too large", len, kMaxPacketBytes);
      return false;
    }
    try {
      out->assign(reinterpret_cast<const char*>(payload), len);
    } catch (const std::bad_alloc&) {
      LOG_ERR("bad_alloc");
      return false;
    }
    return true;
  }
  coding_snappy_t info;
  switch (coding_snappy_uncompress(payload, len, kMaxPacketBytes, reserve_packet, out, &info)) {
    case kCodingSnappyOk:
      out->resize(info.produced);
      return true;
    case kCodingSnappyBadClaim:
      LOG_ERR("snappy_uncompressed_length return %d", info.status);
      return false;
    case kCodingSnappyOverCap:
      LOG_ERR("[sz=%zu][max=%zu]packet too large", info.claim, kMaxPacketBytes);
      return false;
    case kCodingSnappyOverRatio:
      LOG_ERR("[sz=%zu][payload=%zu]snappy length claim exceeds payload", info.claim, len);
      return false;
    case kCodingSnappyNoMemory:
      LOG_ERR("bad_alloc");
      return false;
    case kCodingSnappyCorrupt:
      break;
  }
  LOG_ERR("[data_len=%zu][buf_len=%zu]snappy_uncompress return %d", out->size(), len, info.status);
  out->clear();
  return false;
}

// Checks the packet in *out and cuts it to 22 + body_len bytes.
bool check_packet(std::string* out) {
  const size_t size = out->size();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(out->data());
  uint64_t need = 0;
  switch (packet_check(p, size, &need)) {
    case packet_fault_t::none:
      break;
    case packet_fault_t::too_short:
      LOG_ERR("[sz=%zu]invalid uncompr_data length", size);
      return false;
    case packet_fault_t::bad_magic:
    case packet_fault_t::truncated:
      LOG_ERR("[sz=%" PRIu64 ", %zu][magic=%c%c]invalid magic or size", need, size, printable(p[0]),
              printable(p[1]));
      return false;
    case packet_fault_t::bad_crc:
      LOG_ERR("[sz=%" PRIu64 "][crc=%u, %u]invalid crc32", need,
              coding_load_u32(p + kPacketCrcOffset), packet_crc(p, static_cast<size_t>(need)));
      return false;
  }
  out->resize(static_cast<size_t>(need));
  return true;
}

}  // namespace

bool melo_compress(uint8_t* packet, size_t len, bool flag, uint8_t* out, size_t* out_len) {
  if (!out_len) {
    LOG_ERR("out_len is null");
    return false;
  }
  const size_t cap = *out_len;
  *out_len = 0;
  if (!packet_len_ok(packet, len)) return false;
  if (!out || cap < len + kFrameHeaderSize) {
    LOG_ERR("[out=" KOVA_PTR_FMT "][len=%zu][cap=%zu]output buffer too small", KOVA_PTR_ARG(out),
            len, cap);
    return false;
  }
  if (packet_full_len(packet) != len) {
    LOG_ERR("[len=%zu][body_len=%u]body length does not match packet length", len,
            coding_load_u32(packet + kPacketBodyLenOffset));
    return false;
  }
  seal(packet, len, flag);

  uint8_t* payload = out + kFrameHeaderSize;
  size_t payload_len = cap - kFrameHeaderSize;
  const int st = coding_snappy_compress(packet, len, payload, &payload_len);
  uint8_t kind = kFrameCompressed;
  if (st != SNAPPY_OK || payload_len >= len) {
    // A Snappy failure never fails a send: the packet goes uncompressed.
    if (st != SNAPPY_OK && st != SNAPPY_BUFFER_TOO_SMALL) {
      LOG_ERR("compress return %d, use orig data", st);
    }
    memcpy(payload, packet, len);
    payload_len = len;
    kind = kFramePlain;
  }
  out[0] = kind;
  out[1] = kFrameClear;
  coding_store_u32(out + kFramePayloadLenOffset, static_cast<uint32_t>(payload_len));
  buf_scramble(payload, static_cast<int32_t>(payload_len), kScrambleSeed);
  out[1] = kFrameScrambled;
  *out_len = payload_len + kFrameHeaderSize;
  return true;
}

bool melo_compress_str(uint8_t* packet, size_t len, bool flag, std::string* out) {
  if (!out) {
    LOG_ERR("out is null");
    return false;
  }
  out->clear();
  if (!packet_len_ok(packet, len)) return false;
  size_t frame_len = melo_compress_bound(len);
  try {
    out->resize(frame_len);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return false;
  }
  if (!melo_compress(packet, len, flag, reinterpret_cast<uint8_t*>(&(*out)[0]), &frame_len)) {
    out->clear();
    return false;
  }
  out->resize(frame_len);
  return true;
}

bool melo_uncompress(uint8_t* frame, size_t len, std::string* out) {
  if (!out) {
    LOG_ERR("out is null");
    return false;
  }
  if (!frame || len < kFrameHeaderSize) {
    out->clear();
    LOG_ERR("[frame=" KOVA_PTR_FMT "][len=%zu]invalid frame length", KOVA_PTR_ARG(frame), len);
    return false;
  }
  if (!frame_magic_ok(frame[0], frame[1])) {
    out->clear();
    LOG_ERR("[magic_0=%d][magic_1=%d]invalid magic: (%c)(%c)", frame[0], frame[1],
            printable(frame[0]), printable(frame[1]));
    return false;
  }
  uint8_t* payload = frame + kFrameHeaderSize;
  const size_t payload_len = len - kFrameHeaderSize;
  if (payload_len > kMaxPayloadBytes) {
    out->clear();
    LOG_ERR("[len=%zu][max=%zu]frame too large", len, kMaxPayloadBytes + kFrameHeaderSize);
    return false;
  }
  if (frame[1] == kFrameScrambled) {
    buf_unscramble(payload, static_cast<int32_t>(payload_len), kScrambleSeed);
    frame[1] = kFrameClear;
  }
  if (!unpack_payload(frame[0], payload, payload_len, out) || !check_packet(out)) {
    out->clear();
    return false;
  }
  return true;
}

bool melo_no_compress(uint8_t* packet, size_t len, bool flag) {
  if (!packet_len_ok(packet, len)) return false;
  coding_store_u32(packet + kPacketBodyLenOffset, static_cast<uint32_t>(len - kPacketHeaderSize));
  seal(packet, len, flag);
  return true;
}
