// The common Big5 characters that the Big5 score of the character-set guess
// counts as matches: 399 frequent traditional Chinese characters, all in the
// frequently-used block (first bytes 0xA4-0xC6), plus the pair FF FF.
//
// Thread-safety: constant data, built at compile time; safe from any thread.
#ifndef KOVA_GUX_CHARSET_BIG5_H_
#define KOVA_GUX_CHARSET_BIG5_H_

#include <cstdint>

constexpr int kBig5MemberCount = 400;

// The members as first byte * 256 + second byte, strictly ascending; the
// last one is 0xFFFF.
extern const uint16_t kBig5Members[kBig5MemberCount];

// True when the byte pair (lead, trail) is one of kBig5Members.
bool big5_is_member(uint8_t lead, uint8_t trail);

#endif  // KOVA_GUX_CHARSET_BIG5_H_
