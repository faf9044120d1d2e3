// Bit helpers of the compact value stream: bit number i of a bit stream lives
// in byte i / 8 under the mask 0x80 >> (i % 8), most significant bit first.
//
// Thread-safety: pure functions.
#ifndef KOVA_GUX_BIT_H_
#define KOVA_GUX_BIT_H_

#include <cassert>
#include <cstdint>

// The byte with bit `witch_bit` (0 = most significant) set (value non-zero)
// or cleared. REQUIRES: witch_bit < 8.
inline uint8_t bit_set(uint8_t byte, uint32_t witch_bit, int value) {
  assert(witch_bit < 8 && "witch_bit < CHAR_BIT");
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (witch_bit & 7u));
  return value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// 0 or 1: bit `witch_bit` (0 = most significant) of the byte.
// REQUIRES: witch_bit < 8.
inline int bit_get(uint8_t byte, uint32_t witch_bit) {
  assert(witch_bit < 8 && "witch_bit < CHAR_BIT");
  return (byte >> (7u - (witch_bit & 7u))) & 1;
}

#endif  // KOVA_GUX_BIT_H_
