// The block format shared by the library and the server: a fixed-size byte
// area (1 KiB to 63 KiB) holding variable-length lines. Every constant of the
// format lives here; the block storage unit (gux_block_v2), the line
// compressors and the tools that look inside blocks all use these names.
//
//   offset  width  field
//   0       1      block_crc     CRC-32 (zlib, initial 0) of bytes 1 .. end, modulo
//                                255; 0 = no CRC set
//   1       1      reserved      0
//   2       2      flags         little-endian: bit 0 item size (0 = 2 bytes; 1 = 4
//                                bytes, not supported); bits 1-4 the value 4;
//                                bit 5 full; bits 6-15 block_bytes / 1024
//   4       4      line_count    signed, little-endian, changed only atomically
//   8       4      in_updating2  update lock: 0 free, 1 held
//   12      4      owner         the owner's 32-bit value, little-endian
//   16 ..          line data, line 0 first, each line starting where the
//                  previous one ends; then free space
//   .. end         the offset table growing down: the item of line i lies at
//                  block_bytes - 2 * (i + 1)
//
// Offset item (2 bytes, big-endian bit field): bit 15 is_cmr (content is
// Snappy-compressed), bit 14 is_freeze (the line takes no more values), bits
// 0-13 the line's end offset from the block start. End offsets are at most
// 16382 (16383 is INVALID_BLOCK_OFFSET), so line data ends at or below byte
// 16382 even in blocks above 16 KiB.
//
// Thread-safety: constants only.
#ifndef KOVA_BLOCK_GUX_BLOCK_FORMAT_H_
#define KOVA_BLOCK_GUX_BLOCK_FORMAT_H_

#include <cstdint>

// Header fields.
constexpr int32_t kBlockHeaderBytes = 16;
constexpr int32_t kBlockCrcOffset = 0;
constexpr int32_t kBlockReservedOffset = 1;
constexpr int32_t kBlockFlagsOffset = 2;
constexpr int32_t kBlockLineCountOffset = 4;
constexpr int32_t kBlockLockOffset = 8;
constexpr int32_t kBlockOwnerOffset = 12;

// Flags word.
constexpr uint16_t kBlockFlagLenBytes = 1u << 0;  // set: 4-byte items (unsupported)
constexpr int kBlockFlagTagShift = 1;
constexpr uint16_t kBlockFlagTagMask = 0xFu << kBlockFlagTagShift;
constexpr uint16_t kBlockFlagTagValue = 4;  // written by block_init, never read
constexpr uint16_t kBlockFlagFull = 1u << 5;
constexpr int kBlockFlagKibShift = 6;

// Block sizes: a multiple of 1024 from 1 KiB to 63 KiB.
constexpr int32_t kBlockUnitBytes = 1024;
constexpr int32_t kBlockMinBytes = 1024;
constexpr int32_t kBlockMaxBytes = 64512;

// Offset items.
constexpr int32_t kBlockItemBytes = 2;
constexpr uint8_t kBlockItemCmrBit = 0x80;     // in the item's first byte
constexpr uint8_t kBlockItemFreezeBit = 0x40;  // in the item's first byte
constexpr int32_t kBlockItemOffsetMask = 0x3FFF;
// The end offset that no item may hold.
constexpr int32_t INVALID_BLOCK_OFFSET = 0x3FFF;
// The highest end offset of a line (and so the end of line data in any block).
constexpr int32_t kBlockMaxLineEnd = INVALID_BLOCK_OFFSET - 1;

// Line counts: at most 65535; an allocation is refused once the count is
// above 65534.
constexpr int32_t kBlockMaxLineCount = 65535;
constexpr int32_t kBlockMaxLineCountBeforeAlloc = 65534;

#endif  // KOVA_BLOCK_GUX_BLOCK_FORMAT_H_
