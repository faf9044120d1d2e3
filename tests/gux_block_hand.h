// Builds blocks byte by byte from the documented block layout, without the
// block storage unit: the tests of the line compressors read such blocks back
// to prove the format, not just that writer and reader agree with each other.
//
//   block header: crc 0, reserved 0, flags (little-endian: the value 4 in bits
//   1-4, size / 1024 in bits 6-15), line count (little-endian), lock 0,
//   owner 0; lines back to back from byte 16; the offset table at the end,
//   line i's item at size - 2 * (i + 1), big-endian: bit 15 is_cmr, bit 14
//   is_freeze, bits 0-13 the line's end offset.
#ifndef KOVA_TESTS_GUX_BLOCK_HAND_H_
#define KOVA_TESTS_GUX_BLOCK_HAND_H_

#include <snappy.h>

#include <cstdint>
#include <string>
#include <vector>

using hand_bytes_t = std::vector<uint8_t>;

// Stores the `width` low bytes of v at b[off..], least significant first.
inline void hand_put_le(hand_bytes_t* b, size_t off, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*b)[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline hand_bytes_t hand_snappy(const hand_bytes_t& raw) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
  return hand_bytes_t(out.begin(), out.end());
}

struct hand_line_t {
  hand_bytes_t bytes;
  bool is_cmr = false;
  bool is_freeze = false;
};

// A block of `size` bytes (a multiple of 1024) holding `lines`, in 8-byte
// aligned memory.
class hand_block_t {
 public:
  hand_block_t(int32_t size, const std::vector<hand_line_t>& lines) : m_words(size / 8, 0) {
    hand_bytes_t b(size, 0);
    hand_put_le(&b, 2, (4u << 1) | (static_cast<uint32_t>(size / 1024) << 6), 2);
    hand_put_le(&b, 4, lines.size(), 4);
    size_t end = 16;
    for (size_t i = 0; i < lines.size(); ++i) {
      const hand_line_t& l = lines[i];
      std::copy(l.bytes.begin(), l.bytes.end(), b.begin() + end);
      end += l.bytes.size();
      const size_t item = size - 2 * (i + 1);
      b[item] = static_cast<uint8_t>((l.is_cmr ? 0x80 : 0) | (l.is_freeze ? 0x40 : 0) | (end >> 8));
      b[item + 1] = static_cast<uint8_t>(end & 0xFF);
    }
    std::copy(b.begin(), b.end(), reinterpret_cast<uint8_t*>(m_words.data()));
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t size() const { return static_cast<int32_t>(m_words.size() * 8); }

 private:
  std::vector<uint64_t> m_words;
};

#endif  // KOVA_TESTS_GUX_BLOCK_HAND_H_
