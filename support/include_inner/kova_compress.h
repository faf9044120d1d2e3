// The packet frame: sealing of packet headers (magic, time stamp, CRC-32),
// Snappy compression and the 6-byte frame with its scrambled payload, in
// which packets travel between the library and its server; and the checks a
// received frame passes before its packet is used.
//
// Packet header, 22 bytes, numbers little-endian; the body follows and the
// packet is 22 + body_len bytes:
//   offset size field
//   0      2    magic     "V" "K"
//   2      4    crc       CRC-32 (zlib) of bytes 6 .. end of packet;
//                         0 tells the receiver to skip the check
//   6      1    reserved  0
//   7      1    flags     bit 0 the sender's flag, bits 1-7 zero
//   8      2    cmd       command number
//   10     4    body_len  body bytes after the header
//   14     8    time      sender's local time in ms, signed
//
// Compression frame, numbers little-endian; the frame is 6 + payload bytes:
//   offset size field
//   0      1    "C": payload is the Snappy-compressed packet; "O": the packet
//   1      1    "E": payload is scrambled (kScrambleSeed); "M": it is not
//   2      4    payload length
//   6      n    payload
//
// Every length read from the wire is computed in 64 bits, must cover its own
// header and must not pass kMaxPacketBytes before anything is allocated.
//
// Thread-safety: re-entrant; every function touches only its arguments (and
// logs through the process-wide logger).
#ifndef KOVA_KOVA_COMPRESS_H_
#define KOVA_KOVA_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "gux_coding.h"

constexpr size_t kPacketHeaderSize = 22;
constexpr size_t kPacketCrcOffset = 2;
constexpr size_t kPacketReservedOffset = 6;
constexpr size_t kPacketFlagsOffset = 7;
constexpr size_t kPacketCmdOffset = 8;
constexpr size_t kPacketBodyLenOffset = 10;
constexpr size_t kPacketTimeOffset = 14;
// The CRC covers the packet from here to its end.
constexpr size_t kPacketCrcStart = kPacketReservedOffset;
constexpr uint8_t kPacketMagic0 = 'V';
constexpr uint8_t kPacketMagic1 = 'K';

constexpr size_t kFrameHeaderSize = 6;
constexpr size_t kFramePayloadLenOffset = 2;
constexpr uint8_t kFrameCompressed = 'C';
constexpr uint8_t kFramePlain = 'O';
constexpr uint8_t kFrameScrambled = 'E';
constexpr uint8_t kFrameClear = 'M';

// Largest packet (header and body) that is framed, received or unframed.
constexpr size_t kMaxPacketBytes = size_t{1} << 30;
// Most bytes of received data that a log line or dump shows as hex.
constexpr size_t kLogHexMaxBytes = 256;

// 22 + body_len of a packet header. REQUIRES: 22 readable bytes.
inline uint64_t packet_full_len(const uint8_t* header) {
  return kPacketHeaderSize + uint64_t{coding_load_u32(header + kPacketBodyLenOffset)};
}

// 6 + payload length of a frame header. REQUIRES: 6 readable bytes.
inline uint64_t frame_full_len(const uint8_t* frame) {
  return kFrameHeaderSize + uint64_t{coding_load_u32(frame + kFramePayloadLenOffset)};
}

// True when the two bytes open a compression frame ("C"/"O", then "E"/"M").
inline bool frame_magic_ok(uint8_t b0, uint8_t b1) {
  return (b0 == kFrameCompressed || b0 == kFramePlain) &&
         (b1 == kFrameScrambled || b1 == kFrameClear);
}

// Output capacity with which melo_compress always gets to try Snappy: the
// Snappy bound for len (32 + len + len / 6) plus 10.
inline size_t melo_compress_bound(size_t len) { return 32 + len + len / 6 + 10; }

// zlib's CRC-32 of n more bytes, continuing from `crc` (0 to start): the same
// values as zlib's crc32, taken with carry-less multiplication where the
// processor has it.
uint32_t melo_crc32(uint32_t crc, const uint8_t* p, size_t n);

// Seals `packet` (len bytes; body_len already set by the caller) and frames it
// into `out`: *out_len holds the capacity on entry and the frame length on
// return (0 on failure). The payload is the Snappy-compressed packet when that
// is smaller and the capacity allows it, else a copy; it is always scrambled.
// Fails (logged) for a null argument, len < 22 or > kMaxPacketBytes, a
// body_len that does not give len, or a capacity below len + 6; a Snappy
// failure only makes the frame uncompressed.
// REQUIRES: packet and out do not overlap.
bool melo_compress(uint8_t* packet, size_t len, bool flag, uint8_t* out, size_t* out_len);

// melo_compress into *out, sized to melo_compress_bound(len) and cut to the
// frame. *out is empty on failure.
bool melo_compress_str(uint8_t* packet, size_t len, bool flag, std::string* out);

// Undoes the frame of len bytes (the frame's own length field is not read)
// and checks the packet. On success *out is exactly 22 + body_len bytes:
// bytes behind them are cut. The payload is unscrambled in place and byte 1
// becomes "M". On failure (logged) *out is empty; a frame whose magic bytes
// are wrong is left untouched. Never reads outside frame[0, len).
bool melo_uncompress(uint8_t* frame, size_t len, std::string* out);

// Seals `packet` for sending without a frame: magic, time stamp, flags,
// body_len = len - 22 and the CRC. Fails (logged) for a null packet, len < 22
// or len > kMaxPacketBytes.
bool melo_no_compress(uint8_t* packet, size_t len, bool flag);

#endif  // KOVA_KOVA_COMPRESS_H_
