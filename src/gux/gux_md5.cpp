/*
 * Computes the MD5 digest of a buffer in memory. md5 passes each whole 64-byte block to md5_block,
 * which mixes it into four 32-bit chaining words. It then hashes one or two padded tail blocks
 * holding the leftover bytes and the bit length, and stores the four words into the 16-byte
 * output. Calls share no state.
 */
#include "gux/gux_md5.h"

#include <cstring>

#include "gux/gux_log.h"
#include "gux_coding.h"

#define KOVA_LOG_SRC "gux_md5"

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), i in radians.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Every amount in kShift lies between 4 and 23, so neither shift reaches 32, which would be
// undefined for a 32-bit value.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One 64-byte block: four rounds of sixteen steps over the words X[0..15].
void md5_block(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = coding_load_u32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Step i belongs to round i/16, and k walks the sixteen words in a different order per round:
  // step 16 gives (1+80)%16 = 1, step 32 gives (5+96)%16 = 5, step 48 gives 336%16 = 0.
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        k = (1 + 5 * i) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (5 + 3 * i) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    uint32_t next = b + rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5(const void* data, size_t n, uint8_t out[16]) {
  // Null data is accepted only for an empty input, where the padding block alone is hashed.
  if (!out || (!data && n > 0)) {
    LOG_ERR("invalid params");
    if (out) memset(out, 0, 16);
    return;
  }
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t whole = n / 64;
  for (size_t i = 0; i < whole; ++i) md5_block(state, p + 64 * i);

  // Padding: a 1 bit, zeros up to 56 mod 64, then the bit length as a 64-bit
  // little-endian number; one or two final blocks.
  uint8_t tail[128] = {0};
  size_t rest = n - whole * 64;
  if (rest > 0) memcpy(tail, p + whole * 64, rest);
  // With n = 55 the 0x80 lands at tail[55] and the length fits at 56..63, one block; with n = 56
  // the marker takes byte 56, so the length moves to 120..127 and two blocks are hashed.
  tail[rest] = 0x80;
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  md5_block(state, tail);
  if (tail_len == 128) md5_block(state, tail + 64);

  for (int i = 0; i < 4; ++i) coding_store_u32(out + 4 * i, state[i]);
}
