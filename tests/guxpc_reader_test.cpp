/*
 * Exercises wilo_reader over a caller's buffer in byte mode (open_raw, positions in bytes) and bit
 * mode (open_bit, positions in bits). It covers LEB128 varints, fixed-width little-endian values,
 * length-prefixed byte strings, random access by offset, and position moves. The return codes seen
 * throughout are 0 for success, 120 for running out of data, 22 for misuse or overflow, and 40
 * where a bit stream cannot serve a byte-string or random-access read. The round-trip tests write
 * with wilo_writer and read back, so reader and writer must agree on every encoding and on bit
 * alignment. A local leb128 encoder supplies expected bytes independently of the writer.
 */
#include "gux/guxpc_reader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gux/guxpc_writer.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Opens a byte-mode reader over b; reads hand back pointers into b, so b must outlive the reader,
// which is itself returned by value.
wilo_reader_t open_raw(const bytes_t& b) {
  wilo_reader_t r{};
  EXPECT_EQ(0, wilo_reader_open_raw(&r, b.data(), static_cast<uint32_t>(b.size())));
  return r;
}

// Unsigned LEB128, written out here independently of the writer.
bytes_t leb128(uint64_t v) {
  // Emits 7 bits at a time, low group first, with the high bit set while more follow. For 300: 300
  // & 0x7F is 44, plus 0x80 gives 0xAC; then 300 >> 7 is 2, giving the bytes 0xAC 0x02. The
  // do-while makes 0 a single 0x00 byte.
  bytes_t out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

TEST(WiloReader, DecodesTheDocumentedEncodings) {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  bytes_t b = {0xAC, 0x02};
  wilo_reader_t r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_read_uint32v(&r, &u32));
  EXPECT_EQ(300u, u32);
  // pos counts bytes consumed, two for this varint.
  EXPECT_EQ(2u, r.pos);

  // A full 32-bit value needs five 7-bit groups, the last carrying only 4 bits.
  b = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_read_uint32v(&r, &u32));
  EXPECT_EQ(4294967295u, u32);

  b = {0x01, 0xAB, 0x02, 0xD0, 0x0F};
  r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_read_int32v(&r, &i32));
  EXPECT_EQ(-1, i32);
  ASSERT_EQ(0, wilo_reader_read_int32v(&r, &i32));
  EXPECT_EQ(-150, i32);
  ASSERT_EQ(0, wilo_reader_read_int64v(&r, &i64));
  EXPECT_EQ(1000, i64);

  // INT64_MIN takes the full ten bytes, matching what ExtremesOfEachWidth measures on the writer
  // side.
  b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_read_int64v(&r, &i64));
  EXPECT_EQ(INT64_MIN, i64);

  // A non-shortest encoding still decodes.
  b = {0x80, 0x80, 0x00};
  r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_read_uint32v(&r, &u32));
  EXPECT_EQ(0u, u32);
}

TEST(WiloReader, ReadsFixedWidthLittleEndian) {
  const bytes_t b = {0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 8, 7, 6, 5, 4,    3,    2,   1,
                     0x00, 0x00, 0x80, 0x3F, 0,    0,    0, 0, 0, 0, 0x00, 0xC0, 0x9C};
  wilo_reader_t r = open_raw(b);
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  uint8_t byte = 0;
  ASSERT_EQ(0, wilo_reader_read_uint16(&r, &u16));
  ASSERT_EQ(0, wilo_reader_read_uint32(&r, &u32));
  ASSERT_EQ(0, wilo_reader_read_uint64(&r, &u64));
  ASSERT_EQ(0, wilo_reader_read_float(&r, &f));
  ASSERT_EQ(0, wilo_reader_read_double(&r, &d));
  ASSERT_EQ(0, wilo_reader_read_byte(&r, &byte));
  EXPECT_EQ(0x0102, u16);
  EXPECT_EQ(0x01020304u, u32);
  EXPECT_EQ(0x0102030405060708u, u64);
  EXPECT_EQ(1.0f, f);
  EXPECT_EQ(-2.0, d);
  EXPECT_EQ(0x9C, byte);
  // 2+4+8+4+8+1 = 27 bytes, so each fixed read consumed exactly its width and the stream is used
  // up.
  EXPECT_EQ(r.length, r.pos);
}

TEST(WiloReader, EndOfDataIsSilentButMisuseIsLogged) {
  log_capture_t log;
  const bytes_t b = {1, 2, 3};
  wilo_reader_t r = open_raw(b);
  uint32_t u32 = 7;
  // Only 3 of 4 bytes remain. The read returns 120, leaves the out-value at 7 and pos at 0, and
  // logs nothing, since running out is expected while parsing.
  EXPECT_EQ(120, wilo_reader_read_uint32(&r, &u32));
  EXPECT_EQ(7u, u32);
  EXPECT_EQ(0u, r.pos);
  EXPECT_TRUE(log.messages().empty());
  // A null out-value is misuse rather than end of data: it returns 22, and the log line names the
  // requested width.
  EXPECT_EQ(22, wilo_reader_read_uint32(&r, nullptr));
  EXPECT_TRUE(log.contains("[r=22][len=4]wilo_reader_read failed"));
  EXPECT_EQ(22, wilo_reader_read_double(&r, nullptr));
  EXPECT_TRUE(log.contains("[r=22][len=8]wilo_reader_read failed"));
}

TEST(WiloReader, OpenRefusesEmptyOrNull) {
  const uint8_t buf[4] = {0};
  wilo_reader_t r{};
  // Zero length, null data and a null reader are each refused with 22.
  EXPECT_EQ(22, wilo_reader_open_raw(&r, buf, 0));
  EXPECT_EQ(22, wilo_reader_open_raw(&r, nullptr, 4));
  EXPECT_EQ(22, wilo_reader_open_raw(nullptr, buf, 4));
}

// The bit length is (bytes - 1) * 8 + last_bits. For example, 3 bytes with 1 last bit give 17, and
// 2 bytes with 0 give 8. Zero bytes, one byte with 0 bits, last_bits over 8, and totals past 32
// bits are refused. 0x20000000 bytes with 7 give 0x1FFFFFFF * 8 + 7 = 0xFFFFFFFF, the largest
// allowed, while 8 would make 2^32.
TEST(WiloReader, OpenBitComputesTheBitLength) {
  struct {
    uint32_t bytes;
    uint8_t last_bits;
    int32_t ret;
    uint32_t length;
  } const cases[] = {
      {1, 3, 0, 3},
      {1, 8, 0, 8},
      {2, 0, 0, 8},
      {3, 1, 0, 17},
      {0, 0, 22, 0},
      {0, 3, 22, 0},
      {1, 0, 22, 0},
      {1, 9, 22, 0},
      {2, 255, 22, 0},
      {0x20000000u, 7, 0, 0xFFFFFFFFu},
      {0x20000000u, 8, 22, 0},
      {0x20000001u, 1, 22, 0},
  };
  const uint8_t buf[4] = {0};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + "/" + std::to_string(c.last_bits));
    wilo_reader_t r{};
    ASSERT_EQ(c.ret, wilo_reader_open_bit(&r, buf, c.bytes, c.last_bits));
    if (c.ret == 0) {
      EXPECT_EQ(c.length, wilo_reader_get_length(&r));
      // A bit reader starts at bit 0 and is marked by is_bit.
      EXPECT_EQ(1, r.is_bit);
      EXPECT_EQ(0u, r.pos);
    }
  }
  wilo_reader_t r{};
  // A null buffer is refused even with valid sizes.
  EXPECT_EQ(22, wilo_reader_open_bit(&r, nullptr, 1, 3));
}

TEST(WiloReader, ReadsBitsUpToTheBitLength) {
  const bytes_t b = {0xA0};
  wilo_reader_t r{};
  ASSERT_EQ(0, wilo_reader_open_bit(&r, b.data(), 1, 3));
  uint8_t bit = 9;
  for (int want : {1, 0, 1}) {
    ASSERT_EQ(0, wilo_reader_read_bit(&r, &bit));
    EXPECT_EQ(want, bit);
  }
  // Past the 3 valid bits the read returns 120, and pos stays at 3, counted in bits.
  EXPECT_EQ(120, wilo_reader_read_bit(&r, &bit));
  EXPECT_EQ(3u, r.pos);

  // A byte-mode position is not a bit position.
  wilo_reader_t raw = open_raw(b);
  // read_bit on a byte-mode reader is refused with 22 instead of reading.
  EXPECT_EQ(22, wilo_reader_read_bit(&raw, &bit));
}

TEST(WiloReader, ReadsBytesAcrossBitBoundaries) {
  // Bits: 101, then the bytes 0xFF 0x01, then 1.
  const bytes_t b = {0xBF, 0xE0, 0x30};
  wilo_reader_t r{};
  // 3 bytes with 4 bits in the last give (3-1)*8+4 = 20 bits: 3 leading, 16 for the two bytes, and
  // 1 trailing.
  ASSERT_EQ(0, wilo_reader_open_bit(&r, b.data(), 3, 4));
  uint8_t bit = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, wilo_reader_read_bit(&r, &bit));
  uint8_t got[2] = {0, 0};
  // Unlike read_bytes, plain read accepts a position off a byte boundary and assembles each byte
  // across two source bytes.
  ASSERT_EQ(0, wilo_reader_read(&r, got, 2));
  EXPECT_EQ(0xFF, got[0]);
  EXPECT_EQ(0x01, got[1]);
  // A whole byte needs 8 bits, so this fails with 120 without moving pos, and the last bit is
  // still readable.
  EXPECT_EQ(120, wilo_reader_read(&r, got, 1));  // one bit left
  ASSERT_EQ(0, wilo_reader_read_bit(&r, &bit));
  EXPECT_EQ(1, bit);
}

// Every proper prefix of a valid encoding runs out of data; the whole of it
// decodes back. Values sit on both sides of each 7-bit group boundary and of
// the type's width.
TEST(WiloReader, VarintTruncationAtEveryPrefix) {
  // Starts with 4 small values, then adds the values just below, at and above 2^k for each
  // multiple of 7 up to 63, where the encoding gains a byte; the next loop adds the top of each
  // unsigned width and one below it.
  std::vector<uint64_t> values = {0, 1, 127, 128};
  for (int k = 7; k <= 63; k += 7) {
    values.push_back((uint64_t{1} << k) - 1);
    values.push_back(uint64_t{1} << k);
    values.push_back((uint64_t{1} << k) + 1);
  }
  for (int k : {16, 32, 64}) {
    const uint64_t top = k == 64 ? UINT64_MAX : (uint64_t{1} << k) - 1;
    values.push_back(top - 1);
    values.push_back(top);
  }
  for (uint64_t v : values) {
    const bytes_t enc = leb128(v);
    SCOPED_TRACE(std::to_string(v));
    for (size_t cut = 1; cut <= enc.size(); ++cut) {
      const bytes_t part(enc.begin(), enc.begin() + cut);
      const bool whole = cut == enc.size();
      wilo_reader_t r = open_raw(part);
      uint64_t u64 = 0;
      EXPECT_EQ(whole ? 0 : 120, wilo_reader_read_uint64v(&r, &u64));
      if (whole) {
        EXPECT_EQ(v, u64);
      }
      // Even a truncated read leaves pos at cut, so a failed varint read consumes the bytes it
      // saw, unlike a fixed-width read.
      EXPECT_EQ(cut, r.pos);
      uint64_t at = 0;
      // The _at form reads from offset 0 whatever pos is, and reports truncation the same way.
      EXPECT_EQ(whole ? 0 : 120, wilo_reader_read_uint64v_at(&r, 0, &at));

      if (v <= UINT32_MAX) {
        r = open_raw(part);
        uint32_t u32 = 0;
        EXPECT_EQ(whole ? 0 : 120, wilo_reader_read_uint32v(&r, &u32));
        if (whole) {
          EXPECT_EQ(v, u32);
        }
        EXPECT_EQ(whole ? 0 : 120, wilo_reader_read_uint32v_at(&r, 0, &u32));
        int32_t i32 = 5;
        r = open_raw(part);
        const int32_t ret = wilo_reader_read_int32v(&r, &i32);
        EXPECT_EQ(whole ? 0 : 120, ret);
        // A signed read that runs out sets its out-value to 0 instead of leaving the 5.
        if (ret != 0) {
          EXPECT_EQ(0, i32);
        }
      }
      if (v <= UINT16_MAX) {
        r = open_raw(part);
        uint16_t u16 = 0;
        EXPECT_EQ(whole ? 0 : 120, wilo_reader_read_uint16v(&r, &u16));
        if (whole) {
          EXPECT_EQ(v, u16);
        }
      }
    }
  }
}

// Encodings whose value exceeds the target width, or that continue past its last possible byte,
// return 22 and zero the out-value. The widths split as 7+7+2 bits for 16, 4*7+4 for 32 and 9*7+1
// for 64, so an extra bit or a continuation flag on that last byte overflows.
TEST(WiloReader, VarintOverflowIsRefusedWithZero) {
  struct {
    const char* name;
    int width;
    bytes_t enc;
  } const cases[] = {
      {"16: third byte over 2 bits", 16, {0xFF, 0xFF, 0x04}},
      {"16: continuation on the third byte", 16, {0xFF, 0xFF, 0x83, 0x00}},
      {"32: fifth byte over 4 bits", 32, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}},
      {"32: continuation on the fifth byte", 32, {0x81, 0x82, 0x83, 0x84, 0x85, 0x11}},
      {"32: 2^32", 32, {0x80, 0x80, 0x80, 0x80, 0x10}},
      {"64: tenth byte over 1 bit",
       64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
      {"64: continuation on the tenth byte",
       64,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wilo_reader_t r = open_raw(c.enc);
    if (c.width == 16) {
      uint16_t u = 9;
      EXPECT_EQ(22, wilo_reader_read_uint16v(&r, &u));
      EXPECT_EQ(0, u);
      int16_t s = 9;
      // Rewinds so the signed read starts at byte 0 again; the 32- and 64-bit cases use the _at
      // forms with offset 0 instead.
      r.pos = 0;
      EXPECT_EQ(22, wilo_reader_read_int16v(&r, &s));
      EXPECT_EQ(0, s);
    } else if (c.width == 32) {
      uint32_t u = 9;
      EXPECT_EQ(22, wilo_reader_read_uint32v(&r, &u));
      EXPECT_EQ(0u, u);
      int32_t s = 9;
      EXPECT_EQ(22, wilo_reader_read_int32v_at(&r, 0, &s));
      EXPECT_EQ(0, s);
    } else {
      uint64_t u = 9;
      EXPECT_EQ(22, wilo_reader_read_uint64v(&r, &u));
      EXPECT_EQ(0u, u);
      int64_t s = 9;
      EXPECT_EQ(22, wilo_reader_read_int64v_at(&r, 0, &s));
      EXPECT_EQ(0, s);
    }
  }
}

TEST(WiloReader, ReadBytesReturnsThePlaceInTheBuffer) {
  bytes_t b = {0x03, 'a', 'b', 'c', 0x00};
  wilo_reader_t r = open_raw(b);
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  // The pointer returned points into the reader's buffer just past the count, so nothing is copied
  // and it stays valid only while that buffer lives.
  ASSERT_EQ(0, wilo_reader_read_bytes(&r, &data, &n));
  EXPECT_EQ(b.data() + 1, data);
  EXPECT_EQ(3u, n);
  // A zero count succeeds with a null data out-parameter; pos is then 1 + 3 + 1 = 5.
  ASSERT_EQ(0, wilo_reader_read_bytes(&r, nullptr, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(5u, r.pos);

  // A count beyond the data (or near 2^32) is refused and the count unread.
  for (const bytes_t& bad : {bytes_t{0x05, 'a', 'b'}, bytes_t{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'},
                             bytes_t{0xFC, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}}) {
    r = open_raw(bad);
    n = 77;
    // Returns 120 with n still 77 and pos still 0: a refused string consumes nothing, not even its
    // count.
    EXPECT_EQ(120, wilo_reader_read_bytes(&r, &data, &n));
    EXPECT_EQ(77u, n);
    EXPECT_EQ(0u, r.pos);
  }
}

TEST(WiloReader, ReadBytesInBitModeNeedsAByteBoundary) {
  const bytes_t b = {0x02, 'h', 'i', 0x80};
  wilo_reader_t r{};
  // 4 bytes with 1 bit in the last give 25 bits.
  ASSERT_EQ(0, wilo_reader_open_bit(&r, b.data(), 4, 1));
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(0, wilo_reader_read_bytes(&r, &data, &n));
  EXPECT_EQ(b.data() + 1, data);
  EXPECT_EQ(2u, n);
  // In bit mode pos is in bits: 24 after the count and two bytes, still on a byte boundary because
  // reading began at bit 0.
  EXPECT_EQ(24u, r.pos);

  // One bit, then the string "x" starting at bit 1: bits 1 00000001 01111000.
  const bytes_t odd = {0x80, 0xBC, 0x00};
  ASSERT_EQ(0, wilo_reader_open_bit(&r, odd.data(), 3, 1));
  uint8_t bit = 0;
  ASSERT_EQ(0, wilo_reader_read_bit(&r, &bit));
  // At bit 1 the string cannot be handed back as a pointer into the buffer, so read_bytes returns
  // 40 and leaves pos at 1.
  EXPECT_EQ(40, wilo_reader_read_bytes(&r, &data, &n));
  EXPECT_EQ(1u, r.pos);
  // The count and the payload byte can still be read off-boundary with the ordinary varint and
  // byte reads.
  ASSERT_EQ(0, wilo_reader_read_uint32v(&r, &n));
  EXPECT_EQ(1u, n);
  uint8_t x = 0;
  ASSERT_EQ(0, wilo_reader_read_byte(&r, &x));
  EXPECT_EQ('x', x);
}

// No count from the input can carry a read, random read or move past the end.
TEST(WiloReader, BoundsHoldForCountsNearTwoToThe32) {
  const bytes_t b = {1, 2, 3, 4};
  wilo_reader_t r = open_raw(b);
  uint8_t dst[8] = {0};
  ASSERT_EQ(0, wilo_reader_read(&r, dst, 1));
  // Counts near 2^32 must not wrap pos + n past the length check; both are refused with 120, and
  // pos stays 1.
  EXPECT_EQ(120, wilo_reader_read(&r, dst, UINT32_MAX));
  EXPECT_EQ(120, wilo_reader_read(&r, dst, UINT32_MAX - 2));
  EXPECT_EQ(1u, r.pos);

  // Moves out of range return 22, not 120. That covers skipping beyond the 3 remaining bytes,
  // set_pos beyond length 4, and add_pos past either end. In every such case pos stays 1.
  EXPECT_EQ(22, wilo_reader_skip(&r, UINT32_MAX));
  EXPECT_EQ(22, wilo_reader_skip(&r, 4));
  EXPECT_EQ(22, wilo_reader_set_pos(&r, 5));
  EXPECT_EQ(22, wilo_reader_set_pos(&r, UINT32_MAX));
  EXPECT_EQ(22, wilo_reader_add_pos(&r, INT32_MAX));
  EXPECT_EQ(22, wilo_reader_add_pos(&r, -2));
  EXPECT_EQ(22, wilo_reader_add_pos(&r, INT32_MIN));
  EXPECT_EQ(1u, r.pos);
  // The bounds are inclusive: pos may reach the length exactly, and skip(0) succeeds at the end.
  ASSERT_EQ(0, wilo_reader_skip(&r, 3));
  EXPECT_EQ(4u, r.pos);
  ASSERT_EQ(0, wilo_reader_add_pos(&r, -4));
  ASSERT_EQ(0, wilo_reader_set_pos(&r, 4));
  EXPECT_EQ(0, wilo_reader_skip(&r, 0));

  // Random reads past the end, including an INT32_MAX offset with a UINT32_MAX count, return 120.
  EXPECT_EQ(120, wilo_reader_read_at(&r, INT32_MAX, dst, UINT32_MAX));
  EXPECT_EQ(120, wilo_reader_read_at(&r, 1, dst, UINT32_MAX));
  EXPECT_EQ(120, wilo_reader_read_at(&r, 4, dst, 1));
  uint32_t u32 = 0;
  EXPECT_EQ(120, wilo_reader_read_uint32v_at(&r, INT32_MAX, &u32));

  wilo_reader_t bits{};
  ASSERT_EQ(0, wilo_reader_open_bit(&bits, b.data(), 4, 8));
  ASSERT_EQ(0, wilo_reader_skip(&bits, 3));
  // After skipping 3, 29 of 32 bits remain. 0x20000000 bytes are 2^32 bits, which would be 0 if 8
  // * n were computed in 32 bits, and 4 bytes need 32 bits, so both return 120.
  EXPECT_EQ(120, wilo_reader_read(&bits, dst, 0x20000000u));  // 8n wraps in 32 bits
  EXPECT_EQ(120, wilo_reader_read(&bits, dst, 4));
  // 30 bits exceed the 29 remaining, while 29 lands exactly on the end at bit 32.
  EXPECT_EQ(22, wilo_reader_skip(&bits, 30));
  ASSERT_EQ(0, wilo_reader_skip(&bits, 29));
  EXPECT_EQ(32u, bits.pos);
}

TEST(WiloReader, RandomAccessLeavesThePositionAlone) {
  const bytes_t b = {0x07, 0xAC, 0x02, 0xAB, 0x02, 0x02};
  wilo_reader_t r = open_raw(b);
  // pos is 1 before the random reads and must still be 1 after them.
  ASSERT_EQ(0, wilo_reader_skip(&r, 1));
  uint8_t byte = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  ASSERT_EQ(0, wilo_reader_read_byte_at(&r, 0, &byte));
  EXPECT_EQ(7, byte);
  ASSERT_EQ(0, wilo_reader_read_uint32v_at(&r, 1, &u32));
  EXPECT_EQ(300u, u32);
  ASSERT_EQ(0, wilo_reader_read_int32v_at(&r, 3, &i32));
  EXPECT_EQ(-150, i32);
  ASSERT_EQ(0, wilo_reader_read_uint64v_at(&r, 1, &u64));
  EXPECT_EQ(300u, u64);
  ASSERT_EQ(0, wilo_reader_read_int64v_at(&r, 5, &i64));
  EXPECT_EQ(1, i64);
  uint8_t two[2] = {0, 0};
  ASSERT_EQ(0, wilo_reader_read_at(&r, 4, two, 2));
  EXPECT_EQ(0x02, two[0]);
  EXPECT_EQ(1u, r.pos);

  // A negative offset, a zero count or a null destination is misuse (22); a range running past the
  // end gives 120.
  EXPECT_EQ(22, wilo_reader_read_at(&r, -1, two, 1));
  EXPECT_EQ(22, wilo_reader_read_at(&r, 0, two, 0));
  EXPECT_EQ(22, wilo_reader_read_at(&r, 0, nullptr, 1));
  EXPECT_EQ(120, wilo_reader_read_at(&r, 5, two, 2));
  // A varint that runs into the end of the stream.
  const bytes_t open_ended = {0x01, 0x80};
  wilo_reader_t e = open_raw(open_ended);
  EXPECT_EQ(120, wilo_reader_read_uint32v_at(&e, 1, &u32));
  // A varint starting at the very end also gives 120, and neither read moves pos.
  EXPECT_EQ(120, wilo_reader_read_int64v_at(&e, 2, &i64));
  EXPECT_EQ(0u, e.pos);
  wilo_reader_t bits{};
  ASSERT_EQ(0, wilo_reader_open_bit(&bits, b.data(), 6, 8));
  // Random access on a bit-mode reader returns 40.
  EXPECT_EQ(40, wilo_reader_read_byte_at(&bits, 0, &byte));
  EXPECT_EQ(40, wilo_reader_read_uint32v_at(&bits, 0, &u32));
}

TEST(WiloReader, GetPtrGivesTheRestOfAByteStream) {
  const bytes_t b = {1, 2, 3};
  wilo_reader_t r = open_raw(b);
  ASSERT_EQ(0, wilo_reader_skip(&r, 1));
  uint32_t rest = 0;
  // get_ptr gives the address at pos and, through rest, the 2 bytes left, while get_length still
  // reports all 3.
  EXPECT_EQ(b.data() + 1, wilo_reader_get_ptr(&r, &rest));
  EXPECT_EQ(2u, rest);
  EXPECT_EQ(3u, wilo_reader_get_length(&r));

  wilo_reader_t bits{};
  ASSERT_EQ(0, wilo_reader_open_bit(&bits, b.data(), 3, 8));
  rest = 9;
  // A bit-mode reader has no byte address to give, so it returns null and zeroes rest; a null
  // reader is handled the same way.
  EXPECT_EQ(nullptr, wilo_reader_get_ptr(&bits, &rest));
  EXPECT_EQ(0u, rest);
  EXPECT_EQ(nullptr, wilo_reader_get_ptr(nullptr, &rest));
  EXPECT_EQ(0u, wilo_reader_get_length(nullptr));
}

TEST(WiloReader, MisuseIsRefused) {
  const bytes_t b = {1, 2, 3};
  wilo_reader_t r = open_raw(b);
  uint8_t dst = 0;
  // A null destination, a zero count, a null reader or a null out-value each return 22, and none
  // of them moves pos.
  EXPECT_EQ(22, wilo_reader_read(&r, nullptr, 1));
  EXPECT_EQ(22, wilo_reader_read(&r, &dst, 0));
  EXPECT_EQ(22, wilo_reader_read(nullptr, &dst, 1));
  EXPECT_EQ(22, wilo_reader_read_uint32v(&r, nullptr));
  // A signed read without an out-value is refused before it reads.
  EXPECT_EQ(22, wilo_reader_read_int16v(&r, nullptr));
  EXPECT_EQ(22, wilo_reader_read_int32v(&r, nullptr));
  EXPECT_EQ(22, wilo_reader_read_int64v(&r, nullptr));
  EXPECT_EQ(22, wilo_reader_read_int64v_at(&r, 0, nullptr));
  EXPECT_EQ(22, wilo_reader_read_bytes(nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, r.pos);
}

// One stream holding every kind, written by the writer and read back, in
// byte mode and in bit mode after 0 to 7 leading bits.
struct value_set_t {
  uint8_t byte;
  // i16, i32 and i64 go through the fixed-width writes and come back as unsigned reads cast to
  // signed; the fields ending in v are varints.
  int16_t i16;
  int32_t i32;
  int64_t i64;
  uint16_t u16v;
  uint32_t u32v;
  uint64_t u64v;
  int16_t i16v;
  int32_t i32v;
  int64_t i64v;
  float f;
  double d;
  // 0 to 5 bytes, written as a varint count followed by the bytes.
  std::string str;
};

value_set_t random_values(std::mt19937_64& rng) {
  // Mostly small magnitudes, sometimes full width, so every varint length shows up.
  auto pick = [&rng]() -> uint64_t {
    const uint64_t v = rng();
    // Shifting right by 0 to 63 spreads values over every bit length, from full 64-bit down to one
    // bit.
    return v >> (rng() % 64);
  };
  value_set_t s;
  s.byte = static_cast<uint8_t>(pick());
  s.i16 = static_cast<int16_t>(pick());
  s.i32 = static_cast<int32_t>(pick());
  // Only the 64-bit values get a random sign; the narrower casts already wrap into negatives.
  s.i64 = static_cast<int64_t>(pick()) * ((rng() & 1) ? -1 : 1);
  s.u16v = static_cast<uint16_t>(pick());
  s.u32v = static_cast<uint32_t>(pick());
  s.u64v = pick();
  s.i16v = static_cast<int16_t>(pick());
  s.i32v = static_cast<int32_t>(pick());
  s.i64v = static_cast<int64_t>(pick()) * ((rng() & 1) ? -1 : 1);
  // Integers divided by 3 or 7 give fractions; the exact equality checks hold because the same
  // bits are written and read.
  s.f = static_cast<float>(static_cast<int64_t>(pick())) / 3.0f;
  s.d = static_cast<double>(static_cast<int64_t>(pick())) / 7.0;
  // A single letter repeated; what varies the layout is the length.
  s.str.assign(rng() % 6, static_cast<char>('a' + rng() % 26));
  return s;
}

// The set ends with one bit, so in bit mode the next set starts one bit further along; check_set
// must read in exactly this order.
void write_set(wilo_writer_t* w, const value_set_t& s) {
  ASSERT_EQ(0, wilo_writer_write_byte(w, s.byte));
  ASSERT_EQ(0, wilo_writer_write_int16(w, s.i16));
  ASSERT_EQ(0, wilo_writer_write_int32(w, s.i32));
  ASSERT_EQ(0, wilo_writer_write_int64(w, s.i64));
  ASSERT_EQ(0, wilo_writer_write_uint16v(w, s.u16v));
  ASSERT_EQ(0, wilo_writer_write_uint32v(w, s.u32v));
  ASSERT_EQ(0, wilo_writer_write_uint64v(w, s.u64v));
  ASSERT_EQ(0, wilo_writer_write_int16v(w, s.i16v));
  ASSERT_EQ(0, wilo_writer_write_int32v(w, s.i32v));
  ASSERT_EQ(0, wilo_writer_write_int64v(w, s.i64v));
  ASSERT_EQ(0, wilo_writer_write_float(w, s.f));
  ASSERT_EQ(0, wilo_writer_write_double(w, s.d));
  ASSERT_EQ(0, wilo_writer_write_bytes(w, s.str.data(), static_cast<uint32_t>(s.str.size())));
  ASSERT_EQ(0, wilo_writer_write_bit(w, s.byte & 1));
}

void check_set(wilo_reader_t* r, const value_set_t& s) {
  value_set_t got;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  ASSERT_EQ(0, wilo_reader_read_byte(r, &got.byte));
  // Fixed-width signed values are read as unsigned of the same width and cast back in the checks
  // below.
  ASSERT_EQ(0, wilo_reader_read_uint16(r, &u16));
  ASSERT_EQ(0, wilo_reader_read_uint32(r, &u32));
  ASSERT_EQ(0, wilo_reader_read_uint64(r, &u64));
  ASSERT_EQ(0, wilo_reader_read_uint16v(r, &got.u16v));
  ASSERT_EQ(0, wilo_reader_read_uint32v(r, &got.u32v));
  ASSERT_EQ(0, wilo_reader_read_uint64v(r, &got.u64v));
  ASSERT_EQ(0, wilo_reader_read_int16v(r, &got.i16v));
  ASSERT_EQ(0, wilo_reader_read_int32v(r, &got.i32v));
  ASSERT_EQ(0, wilo_reader_read_int64v(r, &got.i64v));
  ASSERT_EQ(0, wilo_reader_read_float(r, &got.f));
  ASSERT_EQ(0, wilo_reader_read_double(r, &got.d));
  // Byte strings come back in place only on a byte boundary of a bit stream.
  uint32_t n = 0;
  // write_bytes laid down a varint count and then the bytes, and plain read takes them at any bit
  // offset.
  ASSERT_EQ(0, wilo_reader_read_uint32v(r, &n));
  got.str.resize(n);
  if (n > 0) {
    ASSERT_EQ(0, wilo_reader_read(r, &got.str[0], n));
  }
  uint8_t bit = 0;
  ASSERT_EQ(0, wilo_reader_read_bit(r, &bit));
  EXPECT_EQ(s.byte, got.byte);
  EXPECT_EQ(s.i16, static_cast<int16_t>(u16));
  EXPECT_EQ(s.i32, static_cast<int32_t>(u32));
  EXPECT_EQ(s.i64, static_cast<int64_t>(u64));
  EXPECT_EQ(s.u16v, got.u16v);
  EXPECT_EQ(s.u32v, got.u32v);
  EXPECT_EQ(s.u64v, got.u64v);
  EXPECT_EQ(s.i16v, got.i16v);
  EXPECT_EQ(s.i32v, got.i32v);
  EXPECT_EQ(s.i64v, got.i64v);
  EXPECT_EQ(s.f, got.f);
  EXPECT_EQ(s.d, got.d);
  EXPECT_EQ(s.str, got.str);
  EXPECT_EQ(s.byte & 1, bit);
}

TEST(WiloRoundTrip, EveryKindInBitModeAtEveryBitOffset) {
  std::mt19937_64 rng(20211003);
  // 0 to 7 lead bits put the first set at every offset within a byte.
  for (uint32_t lead = 0; lead < 8; ++lead) {
    SCOPED_TRACE("lead bits " + std::to_string(lead));
    bytes_t buf(4096, 0xA5);  // stale bytes must not leak into the stream
    uint32_t length = 0;
    uint8_t last_bits = 0;
    wilo_writer_t w;
    // The writer updates length and last_bits through these pointers as it writes, and their final
    // values open the reader.
    ASSERT_EQ(0, wilo_writer_open_bit(&w, buf.data(), 4096, &length, &last_bits));
    for (uint32_t i = 0; i < lead; ++i) ASSERT_EQ(0, wilo_writer_write_bit(&w, i & 1));
    std::vector<value_set_t> sets;
    for (int i = 0; i < 40; ++i) {
      sets.push_back(random_values(rng));
      write_set(&w, sets.back());
    }
    wilo_reader_t r{};
    ASSERT_EQ(0, wilo_reader_open_bit(&r, buf.data(), length, last_bits));
    // Skips the lead bits, which only shift alignment.
    ASSERT_EQ(0, wilo_reader_skip(&r, lead));
    for (const value_set_t& s : sets) check_set(&r, s);
    // Every written bit was read, so nothing extra sits in the stream.
    EXPECT_EQ(r.length, r.pos);
  }
}

TEST(WiloRoundTrip, EveryKindInByteMode) {
  std::mt19937_64 rng(42);
  bytes_t buf(4096, 0xA5);
  uint32_t length = 0;
  wilo_writer_t w;
  // length tracks the bytes written so far, and the reader is opened over exactly that many.
  ASSERT_EQ(0, wilo_writer_open_raw(&w, buf.data(), 4096, &length));
  std::vector<value_set_t> sets;
  for (int i = 0; i < 40; ++i) {
    value_set_t s = random_values(rng);
    sets.push_back(s);
    // write_set ends with a bit; a byte stream carries it as a byte.
    ASSERT_EQ(0, wilo_writer_write_byte(&w, s.byte));
    // This order differs from write_set; the reads below follow it line for line.
    ASSERT_EQ(0, wilo_writer_write_int16(&w, s.i16));
    ASSERT_EQ(0, wilo_writer_write_int64v(&w, s.i64v));
    ASSERT_EQ(0, wilo_writer_write_int32v(&w, s.i32v));
    ASSERT_EQ(0, wilo_writer_write_int16v(&w, s.i16v));
    ASSERT_EQ(0, wilo_writer_write_uint64v(&w, s.u64v));
    ASSERT_EQ(0, wilo_writer_write_uint32v(&w, s.u32v));
    ASSERT_EQ(0, wilo_writer_write_uint16v(&w, s.u16v));
    ASSERT_EQ(0, wilo_writer_write_double(&w, s.d));
    ASSERT_EQ(0, wilo_writer_write_float(&w, s.f));
    ASSERT_EQ(0, wilo_writer_write_int64(&w, s.i64));
    ASSERT_EQ(0, wilo_writer_write_int32(&w, s.i32));
    ASSERT_EQ(0, wilo_writer_write_bytes(&w, s.str.data(), static_cast<uint32_t>(s.str.size())));
  }
  wilo_reader_t r{};
  ASSERT_EQ(0, wilo_reader_open_raw(&r, buf.data(), length));
  for (const value_set_t& s : sets) {
    SCOPED_TRACE(testing::Message() << "value set " << (&s - sets.data()));
    uint8_t byte = 0;
    uint16_t u16 = 0, u16v = 0;
    int16_t i16v = 0;
    int32_t i32v = 0;
    int64_t i64v = 0;
    uint32_t u32 = 0, u32v = 0;
    uint64_t u64 = 0, u64v = 0;
    float f = 0;
    double d = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(0, wilo_reader_read_byte(&r, &byte));
    ASSERT_EQ(0, wilo_reader_read_uint16(&r, &u16));
    ASSERT_EQ(0, wilo_reader_read_int64v(&r, &i64v));
    ASSERT_EQ(0, wilo_reader_read_int32v(&r, &i32v));
    ASSERT_EQ(0, wilo_reader_read_int16v(&r, &i16v));
    ASSERT_EQ(0, wilo_reader_read_uint64v(&r, &u64v));
    ASSERT_EQ(0, wilo_reader_read_uint32v(&r, &u32v));
    ASSERT_EQ(0, wilo_reader_read_uint16v(&r, &u16v));
    ASSERT_EQ(0, wilo_reader_read_double(&r, &d));
    ASSERT_EQ(0, wilo_reader_read_float(&r, &f));
    ASSERT_EQ(0, wilo_reader_read_uint64(&r, &u64));
    ASSERT_EQ(0, wilo_reader_read_uint32(&r, &u32));
    // In byte mode read_bytes returns a pointer into buf instead of copying.
    ASSERT_EQ(0, wilo_reader_read_bytes(&r, &data, &n));
    EXPECT_EQ(s.byte, byte);
    EXPECT_EQ(s.i16, static_cast<int16_t>(u16));
    EXPECT_EQ(s.i64v, i64v);
    EXPECT_EQ(s.i32v, i32v);
    EXPECT_EQ(s.i16v, i16v);
    EXPECT_EQ(s.u64v, u64v);
    EXPECT_EQ(s.u32v, u32v);
    EXPECT_EQ(s.u16v, u16v);
    EXPECT_EQ(s.d, d);
    EXPECT_EQ(s.f, f);
    EXPECT_EQ(s.i64, static_cast<int64_t>(u64));
    EXPECT_EQ(s.i32, static_cast<int32_t>(u32));
    EXPECT_EQ(s.str, std::string(reinterpret_cast<const char*>(data), n));
  }
  EXPECT_EQ(r.length, r.pos);
  uint8_t byte = 0;
  // At the end, one more read returns 120.
  EXPECT_EQ(120, wilo_reader_read_byte(&r, &byte));
}

TEST(WiloRoundTrip, ExtremesOfEachWidth) {
  bytes_t buf(256);
  uint32_t length = 0;
  wilo_writer_t w;
  ASSERT_EQ(0, wilo_writer_open_raw(&w, buf.data(), 256, &length));
  const int16_t i16s[] = {INT16_MIN, -1, 0, 1, INT16_MAX};
  const int32_t i32s[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  const int64_t i64s[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(0, wilo_writer_write_int16v(&w, i16s[i]));
    ASSERT_EQ(0, wilo_writer_write_int32v(&w, i32s[i]));
    // before snapshots length, so the bytes added by the 64-bit write can be counted.
    const uint32_t before = length;
    ASSERT_EQ(0, wilo_writer_write_int64v(&w, i64s[i]));
    if (i64s[i] == INT64_MIN || i64s[i] == INT64_MAX) {
      // 64 bits in 7-bit groups need ceil(64/7) = 10 bytes, and both extremes take all of them.
      EXPECT_EQ(10u, length - before);
    }
  }
  wilo_reader_t r{};
  ASSERT_EQ(0, wilo_reader_open_raw(&r, buf.data(), length));
  for (int i = 0; i < 5; ++i) {
    int16_t a = 0;
    int32_t b = 0;
    int64_t c = 0;
    ASSERT_EQ(0, wilo_reader_read_int16v(&r, &a));
    ASSERT_EQ(0, wilo_reader_read_int32v(&r, &b));
    ASSERT_EQ(0, wilo_reader_read_int64v(&r, &c));
    EXPECT_EQ(i16s[i], a);
    EXPECT_EQ(i32s[i], b);
    EXPECT_EQ(i64s[i], c);
  }
  EXPECT_EQ(r.length, r.pos);
}

}  // namespace
