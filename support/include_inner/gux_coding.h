// Byte coding shared by every format of the library and its server: fixed-
// width little-endian numbers, unsigned LEB128 varints, zigzag for signed
// varints, and Snappy decompression that holds a length claim from the input
// to a bound before it allocates. The packet frame, the value stream, the
// column codecs, the query response decoder and kova-server all code their
// bytes through these functions and nothing else re-derives them.
//
// Varints: 7 bits per byte, least significant group first, the high bit set
// on every byte but the last. A value of N bits takes at most ceil(N / 7)
// bytes (16: 3, 32: 5, 64: 10); the decoders refuse an encoding that goes on
// past that byte or whose last byte holds bits beyond the width, and report
// an input that ends inside a varint apart from those. A longer than needed
// encoding within that many bytes (80 00 for 0) is accepted, as it always was
// on the wire.
//
// Thread-safety: pure functions of their arguments (Snappy decompression also
// calls the caller's reserve function, on the calling thread).
#ifndef KOVA_GUX_CODING_H_
#define KOVA_GUX_CODING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
              "byte order must be little or big endian");

// ---- Fixed width, little-endian ----
// Loads read and stores write exactly 2, 4 or 8 bytes at p, at any alignment.
// A memcpy and (on a big-endian host) a byte swap: one move on x86-64.

inline uint16_t coding_load_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  return v;
}

inline uint32_t coding_load_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint64_t coding_load_u64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void coding_store_u16(uint8_t* p, uint16_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  memcpy(p, &v, sizeof v);
}

inline void coding_store_u32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, sizeof v);
}

inline void coding_store_u64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  memcpy(p, &v, sizeof v);
}

// ---- Zigzag ----
// Maps signed to unsigned so that small magnitudes stay small:
// 0 -> 0, -1 -> 1, 1 -> 2, -2 -> 3, ..., INT_MIN -> UINT_MAX. Exact inverses
// over the whole range.

inline uint32_t coding_zigzag_encode32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return (u << 1) ^ (0u - (u >> 31));
}

inline int32_t coding_zigzag_decode32(uint32_t u) {
  return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

inline uint64_t coding_zigzag_encode64(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  return (u << 1) ^ (uint64_t{0} - (u >> 63));
}

inline int64_t coding_zigzag_decode64(uint64_t u) {
  return static_cast<int64_t>((u >> 1) ^ (uint64_t{0} - (u & 1)));
}

// ---- Varints ----

// Most bytes of a varint of T (an unsigned integer type): 3, 5 or 10.
template <typename T>
constexpr uint32_t coding_varint_max_bytes() {
  static_assert(std::is_unsigned<T>::value, "varints code unsigned values");
  return (sizeof(T) * 8 + 6) / 7;
}
constexpr uint32_t kCodingMaxVarint32Bytes = coding_varint_max_bytes<uint32_t>();
constexpr uint32_t kCodingMaxVarint64Bytes = coding_varint_max_bytes<uint64_t>();

// Bytes of the shortest encoding of v: 1 to 10.
inline uint32_t coding_varint_length(uint64_t v) {
  uint32_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// Writes the shortest encoding of v at dst and returns the byte after it.
// REQUIRES: room for coding_varint_length(v) bytes at dst.
template <typename T>
inline uint8_t* coding_put_varint(uint8_t* dst, T v) {
  static_assert(std::is_unsigned<T>::value, "varints code unsigned values");
  while (v >= 0x80) {
    *dst++ = static_cast<uint8_t>(v | 0x80);
    v = static_cast<T>(v >> 7);
  }
  *dst++ = static_cast<uint8_t>(v);
  return dst;
}

inline uint8_t* coding_put_varint32(uint8_t* dst, uint32_t v) { return coding_put_varint(dst, v); }
inline uint8_t* coding_put_varint64(uint8_t* dst, uint64_t v) { return coding_put_varint(dst, v); }

// Results of coding_get_varint other than a byte count.
// The input ends inside the varint (fewer than the most bytes are present and
// all of them have the high bit set).
constexpr int kCodingVarintTruncated = 0;
// The most bytes of the width are present and the last of them has the high
// bit set or holds bits beyond the width.
constexpr int kCodingVarintOverflow = -1;

// coding_get_varint for an input that may end inside the varint; out of line,
// as it runs only near the end of an input.
template <typename T>
[[gnu::noinline]] int coding_get_varint_slow(const uint8_t* p, const uint8_t* end, T* out) {
  constexpr uint32_t kMax = coding_varint_max_bytes<T>();
  // Bits the last allowed byte may hold.
  constexpr uint32_t kLastBits = sizeof(T) * 8 - 7 * (kMax - 1);
  const size_t avail = p < end ? static_cast<size_t>(end - p) : 0;
  const uint32_t n = avail < kMax ? static_cast<uint32_t>(avail) : kMax;
  T v = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t b = p[k];
    if (b < 0x80) {
      if (k == kMax - 1 && (b >> kLastBits) != 0) return kCodingVarintOverflow;
      *out = static_cast<T>(v | static_cast<T>(static_cast<T>(b) << (7 * k)));
      return static_cast<int>(k + 1);
    }
    v = static_cast<T>(v | static_cast<T>(static_cast<T>(b & 0x7F) << (7 * k)));
  }
  return n == kMax ? kCodingVarintOverflow : kCodingVarintTruncated;
}

// Decodes one varint of T from the bytes [p, end). Returns the bytes it took
// (1 to coding_varint_max_bytes<T>()) and sets *out, or returns
// kCodingVarintTruncated or kCodingVarintOverflow and leaves *out alone.
// Never reads at or past end, nor more than the most bytes of the width; an
// empty range (p == end) is truncated.
template <typename T>
inline int coding_get_varint(const uint8_t* p, const uint8_t* end, T* out) {
  static_assert(std::is_unsigned<T>::value, "varints code unsigned values");
  // Most values of a stream are small: one byte, no loop.
  if (__builtin_expect(p < end && *p < 0x80, 1)) {
    *out = static_cast<T>(*p);
    return 1;
  }
  constexpr uint32_t kMax = coding_varint_max_bytes<T>();
  if (p < end && static_cast<size_t>(end - p) >= kMax) {
    // Away from the end (the usual case for the values of a stream): no
    // bound to test at each byte.
    constexpr uint32_t kLastBits = sizeof(T) * 8 - 7 * (kMax - 1);
    T v = static_cast<T>(p[0] & 0x7F);
    for (uint32_t k = 1; k < kMax; ++k) {
      const uint32_t b = p[k];
      if (b < 0x80) {
        if (k == kMax - 1 && (b >> kLastBits) != 0) return kCodingVarintOverflow;
        *out = static_cast<T>(v | static_cast<T>(static_cast<T>(b) << (7 * k)));
        return static_cast<int>(k + 1);
      }
      v = static_cast<T>(v | static_cast<T>(static_cast<T>(b & 0x7F) << (7 * k)));
    }
    return kCodingVarintOverflow;
  }
  // Near the end. Through a local, so that *out (often the caller's loop
  // variable) never has its address taken on the paths above.
  T v = 0;
  const int k = coding_get_varint_slow(p, end, &v);
  if (k > 0) *out = v;
  return k;
}

// The 7-bit payloads of the 8 bytes of w (each byte's high bit clear), as one
// 56-bit number: byte 0 gives the lowest 7 bits.
inline uint64_t coding_pack7x8(uint64_t w) {
  w = ((w & 0x7F007F007F007F00ull) >> 1) | (w & 0x007F007F007F007Full);
  w = ((w & 0x3FFF00003FFF0000ull) >> 2) | (w & 0x00003FFF00003FFFull);
  return ((w & 0x0FFFFFFF00000000ull) >> 4) | (w & 0x000000000FFFFFFFull);
}

// coding_get_varint for a uint64_t where at least kCodingMaxVarint64Bytes
// bytes can be read at p (the bulk of a stream, away from its end): the same
// results, from one 8-byte load and a few word operations instead of a loop
// over the bytes, which long varints (XORs of doubles) would make slow.
// REQUIRES: p .. p + 9 readable.
inline int coding_get_varint64_wide(const uint8_t* p, uint64_t* out) {
  const uint64_t w = coding_load_u64(p);
  const uint64_t stops = ~w & 0x8080808080808080ull;  // bytes that end the varint
  if (stops != 0) {
    // The bytes up to the first stop: (stops - 1) ^ stops masks them.
    *out = coding_pack7x8(w & ((stops - 1) ^ stops) & 0x7F7F7F7F7F7F7F7Full);
    return __builtin_ctzll(stops) / 8 + 1;
  }
  // Nine or ten bytes, told apart without a branch: the two are about
  // equally common in long entries, so a branch would be mispredicted often.
  const uint64_t b8 = p[8];
  const uint64_t ten = b8 >> 7;
  // A tenth byte holds the top bit alone and ends the varint.
  const uint64_t b9 = p[9] & (0 - ten);
  if (__builtin_expect(b9 > 1, 0)) return kCodingVarintOverflow;
  *out = coding_pack7x8(w & 0x7F7F7F7F7F7F7F7Full) | (b8 & 0x7F) << 56 | b9 << 63;
  return static_cast<int>(9 + ten);
}

inline int coding_get_varint32(const uint8_t* p, const uint8_t* end, uint32_t* out) {
  return coding_get_varint(p, end, out);
}
inline int coding_get_varint64(const uint8_t* p, const uint8_t* end, uint64_t* out) {
  return coding_get_varint(p, end, out);
}

// ---- Snappy with a bounded length claim ----

// Snappy compression of len bytes into out (room *out_len, at least
// snappy_max_compressed_length(len)); *out_len becomes the compressed size.
// Returns Snappy's status (0 ok); an exception thrown inside Snappy (out of
// memory for its working tables) counts as -1, so it fails like any other.
int coding_snappy_compress(const uint8_t* in, size_t len, uint8_t* out, size_t* out_len);

// How a bounded decompression ended.
enum coding_snappy_result_t {
  kCodingSnappyOk = 0,
  kCodingSnappyBadClaim,   // the length claim could not be read
  kCodingSnappyOverCap,    // the claim is above the caller's cap
  kCodingSnappyOverRatio,  // the claim is above kCodingSnappyMaxRatio x the input
  kCodingSnappyNoMemory,   // the reserve function had no room
  kCodingSnappyCorrupt,    // the input does not decompress to its claim
};

// What a bounded decompression saw, for the caller's log line.
struct coding_snappy_t {
  size_t claim = 0;     // uncompressed length the input claims (0 until read)
  size_t produced = 0;  // bytes written on success
  int status = 0;       // Snappy's status of the failing step; -1 for an exception
};

// Snappy never expands an input byte to more than this many output bytes (its
// densest element, a 3-byte copy, gives 64), so a larger claim is a lie.
constexpr uint64_t kCodingSnappyMaxRatio = 22;

// Reads the uncompressed-length claim at the start of a Snappy input of len
// bytes into info->claim and holds it to `cap` and to len x
// kCodingSnappyMaxRatio, in that order. Reads nothing past in + len.
coding_snappy_result_t coding_snappy_claim(const uint8_t* in, size_t len, size_t cap,
                                           coding_snappy_t* info);

// Room for the output of a decompression: given the checked claim n, returns
// where n bytes may be written, or null when the memory cannot be had (for
// n == 0 a null return is taken as an empty output, not as a failure).
using coding_reserve_fn = uint8_t* (*)(void* owner, size_t n);

// coding_snappy_claim, then reserve(owner, claim), then the decompression into
// that room. Nothing is reserved for a claim that fails a check. On success
// info->produced is the output size; on failure the output room (if any was
// reserved) holds no meaningful bytes.
coding_snappy_result_t coding_snappy_uncompress(const uint8_t* in, size_t len, size_t cap,
                                                coding_reserve_fn reserve, void* owner,
                                                coding_snappy_t* info);

// The same with any callable `uint8_t* reserve(size_t n)`.
template <typename Reserve>
coding_snappy_result_t coding_snappy_uncompress(const uint8_t* in, size_t len, size_t cap,
                                                Reserve&& reserve, coding_snappy_t* info) {
  using fn_t = typename std::remove_reference<Reserve>::type;
  return coding_snappy_uncompress(
      in, len, cap, [](void* owner, size_t n) { return (*static_cast<fn_t*>(owner))(n); },
      const_cast<void*>(static_cast<const void*>(&reserve)), info);
}

#endif  // KOVA_GUX_CODING_H_
