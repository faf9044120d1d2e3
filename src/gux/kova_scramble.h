// The byte scrambler that hides frame payloads on the wire. The library and
// its server share one 1024-byte table, one 32-bit seed and one 32-bit index
// addend, all defined in kova_scramble.cpp and nowhere else; a change to any
// of them breaks every conversation with a server that links the old values.
//
// Scrambling byte i of a run of n (0 <= i < n, unsigned 32-bit arithmetic):
//   b ^= kScrambleTable[(seed + i + kScrambleAddend) mod 1024]
//   b  = rotate-left(b, (i mod 7) + 1)
// Unscrambling rotates right by the same amount, then XORs the same entry.
// Frames use kScrambleSeed; other seeds give other streams.
//
// Thread-safety: re-entrant; the functions touch only the caller's bytes and
// read constant tables.
#ifndef KOVA_GUX_KOVA_SCRAMBLE_H_
#define KOVA_GUX_KOVA_SCRAMBLE_H_

#include <cstdint>

constexpr uint32_t kScrambleTableSize = 1024;

extern const uint8_t kScrambleTable[kScrambleTableSize];
// The seed that frames are scrambled with.
extern const uint32_t kScrambleSeed;
// Added to every table index.
extern const uint32_t kScrambleAddend;

// Scrambles n bytes in place. Does nothing when bytes is null or n <= 0.
void buf_scramble(void* bytes, int32_t n, uint32_t seed);

// Inverse of buf_scramble with the same seed, in place. Does nothing when
// bytes is null or n <= 0.
void buf_unscramble(void* bytes, int32_t n, uint32_t seed);

#endif  // KOVA_GUX_KOVA_SCRAMBLE_H_
