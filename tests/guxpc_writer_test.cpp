/*
 * Tests a writer that appends to a caller-owned buffer and updates caller-owned counters in place:
 * the byte length and, in bit mode, the count of bits used in the last byte. One table of
 * encodings runs in byte mode, then again in bit mode after 0 to 7 leading bits; each bit-mode
 * result is read back through the matching reader to show the same bytes, only shifted. The
 * remaining tests pin the returned codes: 22 for missing arguments or lengths out of range, 120
 * when data does not fit, and 14 when the counters disagree. They also show that the failed writes
 * tested here leave the counters as they were.
 */
#include "gux/guxpc_writer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <limits>
#include <vector>

#include "gux/guxpc_reader.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A buffer with the caller-owned counters that a writer updates in place.
struct stream_t {
  // With fill 0xFF, bytes past the stream start as all ones, so any bit the writer fails to clear
  // shows up in the results.
  explicit stream_t(uint32_t capacity, uint8_t fill = 0) : buf(capacity, fill) {}
  bytes_t buf;
  // length and last_bits start at 0, an empty stream; the writer reads and updates them through
  // pointers, so a test can also set them by hand before opening.
  uint32_t length = 0;
  uint8_t last_bits = 0;
  // Value-initialised, so the writer counts as unopened until one of the open calls succeeds.
  wilo_writer_t w{};

  void open_raw() { ASSERT_EQ(0, wilo_writer_open_raw(&w, buf.data(), cap(), &length)); }
  void open_bit() {
    ASSERT_EQ(0, wilo_writer_open_bit(&w, buf.data(), cap(), &length, &last_bits));
  }
  uint32_t cap() const { return static_cast<uint32_t>(buf.size()); }
  // Only the first length bytes count as written; anything after them is ignored.
  bytes_t used() const { return bytes_t(buf.begin(), buf.begin() + length); }
};

struct encoding_case_t {
  const char* name;
  // Performs one write on an already opened writer and returns its status code.
  std::function<int32_t(wilo_writer_t*)> write;
  // The exact bytes this write must produce in byte mode.
  bytes_t expected;
};

const std::vector<encoding_case_t>& encoding_cases() {
  // Built once and shared by the byte-mode and bit-mode tests. Varints hold seven bits per byte,
  // low group first, with 0x80 marking that more follow: 300 is 100101100 in binary, so the low
  // 0101100 plus 0x80 gives 0xAC and the remaining 10 gives 0x02. Signed varints first map -1 to
  // 1, 1 to 2 and -150 to 299, which encodes as 0xAB 0x02. Fixed-width values go out least
  // significant byte first.
  static const std::vector<encoding_case_t> cases = {
      {"uint32v 300",
       [](wilo_writer_t* w) { return wilo_writer_write_uint32v(w, 300); },
       {0xAC, 0x02}},
      {"uint32v max",
       [](wilo_writer_t* w) { return wilo_writer_write_uint32v(w, 4294967295u); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"uint32v 127", [](wilo_writer_t* w) { return wilo_writer_write_uint32v(w, 127); }, {0x7F}},
      {"uint32v 128",
       [](wilo_writer_t* w) { return wilo_writer_write_uint32v(w, 128); },
       {0x80, 0x01}},
      {"uint32v 0", [](wilo_writer_t* w) { return wilo_writer_write_uint32v(w, 0); }, {0x00}},
      {"uint16v max",
       [](wilo_writer_t* w) { return wilo_writer_write_uint16v(w, 65535); },
       {0xFF, 0xFF, 0x03}},
      {"uint64v max",
       [](wilo_writer_t* w) { return wilo_writer_write_uint64v(w, UINT64_MAX); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"int32v -1", [](wilo_writer_t* w) { return wilo_writer_write_int32v(w, -1); }, {0x01}},
      {"int32v 1", [](wilo_writer_t* w) { return wilo_writer_write_int32v(w, 1); }, {0x02}},
      {"int32v -150",
       [](wilo_writer_t* w) { return wilo_writer_write_int32v(w, -150); },
       {0xAB, 0x02}},
      {"int32v min",
       [](wilo_writer_t* w) { return wilo_writer_write_int32v(w, INT32_MIN); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"int16v min",
       [](wilo_writer_t* w) { return wilo_writer_write_int16v(w, INT16_MIN); },
       {0xFF, 0xFF, 0x03}},
      {"int16v -2", [](wilo_writer_t* w) { return wilo_writer_write_int16v(w, -2); }, {0x03}},
      {"int64v 1000",
       [](wilo_writer_t* w) { return wilo_writer_write_int64v(w, 1000); },
       {0xD0, 0x0F}},
      {"int64v min",
       [](wilo_writer_t* w) { return wilo_writer_write_int64v(w, INT64_MIN); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"int64v max",
       [](wilo_writer_t* w) { return wilo_writer_write_int64v(w, INT64_MAX); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"bytes abc",
       [](wilo_writer_t* w) { return wilo_writer_write_bytes(w, "abc", 3); },
       {0x03, 0x61, 0x62, 0x63}},
      {"bytes empty", [](wilo_writer_t* w) { return wilo_writer_write_bytes(w, "", 0); }, {0x00}},
      {"byte", [](wilo_writer_t* w) { return wilo_writer_write_byte(w, 0x9C); }, {0x9C}},
      {"int16", [](wilo_writer_t* w) { return wilo_writer_write_int16(w, 0x0102); }, {0x02, 0x01}},
      {"int16 -2", [](wilo_writer_t* w) { return wilo_writer_write_int16(w, -2); }, {0xFE, 0xFF}},
      {"int32",
       [](wilo_writer_t* w) { return wilo_writer_write_int32(w, 0x01020304); },
       {0x04, 0x03, 0x02, 0x01}},
      {"int64",
       [](wilo_writer_t* w) { return wilo_writer_write_int64(w, 0x0102030405060708); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"float 1.0",
       [](wilo_writer_t* w) { return wilo_writer_write_float(w, 1.0f); },
       {0x00, 0x00, 0x80, 0x3F}},
      {"double -2.0",
       [](wilo_writer_t* w) { return wilo_writer_write_double(w, -2.0); },
       {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
  };
  return cases;
}

TEST(WiloWriter, EncodesEachKindInByteMode) {
  for (const encoding_case_t& c : encoding_cases()) {
    SCOPED_TRACE(c.name);
    // 16 bytes is more than the longest expected encoding, which has 10, so no case can fail for
    // lack of space.
    stream_t s(16);
    s.open_raw();
    ASSERT_EQ(0, c.write(&s.w));
    EXPECT_EQ(c.expected, s.used());
  }
}

// Bit mode gives the same bytes, shifted by whatever bits come before them.
TEST(WiloWriter, EncodesEachKindInBitModeAtEveryBitOffset) {
  for (const encoding_case_t& c : encoding_cases()) {
    // Leading bit counts 0 to 7 cover every position at which the first encoded byte can start
    // within a byte.
    for (uint32_t lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(lead) + " bits");
      stream_t s(16, 0xFF);
      s.open_bit();
      // Leading bits are ones, so a write that disturbed them would change what the reader sees
      // after skipping them.
      for (uint32_t i = 0; i < lead; ++i) ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 1));
      ASSERT_EQ(0, c.write(&s.w));
      // Example: 3 leading bits before a 2-byte encoding give 19 bits, so length is 3 and
      // last_bits 3; with no leading bits, 16 bits give length 2 and last_bits 8, because a full
      // last byte counts as 8, not 0.
      const uint32_t bits = lead + 8 * static_cast<uint32_t>(c.expected.size());
      EXPECT_EQ((bits + 7) / 8, s.length);
      EXPECT_EQ(bits % 8 == 0 ? 8 : bits % 8, s.last_bits);

      wilo_reader_t r;
      // The reader is opened with exactly the counters the writer left, skips the leading bits,
      // then reads the expected number of bytes.
      ASSERT_EQ(0, wilo_reader_open_bit(&r, s.buf.data(), s.length, s.last_bits));
      ASSERT_EQ(0, wilo_reader_skip(&r, lead));
      bytes_t got(c.expected.size());
      ASSERT_EQ(0, wilo_reader_read(&r, got.data(), static_cast<uint32_t>(got.size())));
      EXPECT_EQ(c.expected, got);
      // Position reaching the reader's length shows the writer added nothing after the encoded
      // bytes.
      EXPECT_EQ(r.length, r.pos);
    }
  }
}

TEST(WiloWriter, OpenRefusesMissingArguments) {
  uint8_t buf[4];
  uint32_t length = 0;
  uint8_t last = 0;
  wilo_writer_t w{};
  // Every missing pointer or zero capacity is refused with 22, and none of these calls marks the
  // writer as opened.
  EXPECT_EQ(22, wilo_writer_open_raw(&w, nullptr, 4, &length));
  EXPECT_EQ(22, wilo_writer_open_raw(&w, buf, 0, &length));
  EXPECT_EQ(22, wilo_writer_open_raw(&w, buf, 4, nullptr));
  EXPECT_EQ(22, wilo_writer_open_raw(nullptr, buf, 4, &length));
  EXPECT_EQ(22, wilo_writer_open_bit(&w, buf, 4, nullptr, &last));
  EXPECT_EQ(22, wilo_writer_open_bit(&w, buf, 4, &length, nullptr));
  EXPECT_EQ(0, w.opened);
  // Buffer and capacity of a bit writer are checked at the first write.
  ASSERT_EQ(0, wilo_writer_open_bit(&w, nullptr, 0, &length, &last));
  EXPECT_EQ(22, wilo_writer_write_bit(&w, 1));
  EXPECT_EQ(22, wilo_writer_write_byte(&w, 1));
}

TEST(WiloWriter, RefusesWritesWhileNotOpened) {
  uint8_t buf[4];
  uint32_t length = 0;
  uint8_t last = 0;
  // Buffer and counters are set by hand but no open call is made, so writes are refused and length
  // stays 0; the fields alone do not enable writing.
  wilo_writer_t w{buf, &length, nullptr, 4, 0};
  EXPECT_EQ(22, wilo_writer_write_byte(&w, 1));
  w.last_byte_bits = &last;
  EXPECT_EQ(22, wilo_writer_write_bit(&w, 1));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(22, wilo_writer_write(nullptr, buf, 1));
}

TEST(WiloWriter, NullSourceOrZeroCountWritesNothing) {
  stream_t s(4);
  s.open_raw();
  // A null source or a zero count is a successful write of nothing.
  EXPECT_EQ(0, wilo_writer_write(&s.w, nullptr, 3));
  EXPECT_EQ(0, wilo_writer_write(&s.w, "x", 0));
  EXPECT_EQ(0u, s.length);
  // A byte string's count must never go out without its bytes.
  EXPECT_EQ(22, wilo_writer_write_bytes(&s.w, nullptr, 3));
  EXPECT_EQ(0u, s.length);
}

TEST(WiloWriter, OpeningAppendsAtTheCallersLength) {
  stream_t s(8);
  s.open_raw();
  ASSERT_EQ(0, wilo_writer_write_byte(&s.w, 0x11));
  wilo_writer_t again;
  // A second writer opened on the same length counter carries on after 0x11 rather than
  // overwriting it.
  ASSERT_EQ(0, wilo_writer_open_raw(&again, s.buf.data(), s.cap(), &s.length));
  ASSERT_EQ(0, wilo_writer_write_byte(&again, 0x22));
  EXPECT_EQ((bytes_t{0x11, 0x22}), s.used());

  stream_t b(4);
  b.open_bit();
  ASSERT_EQ(0, wilo_writer_write_bit(&b.w, 1));
  wilo_writer_t bits;
  // The first writer left 0x80 with last_bits 1; the reopened bit writer puts its bit in the next
  // position, giving 0xC0 and last_bits 2.
  ASSERT_EQ(0, wilo_writer_open_bit(&bits, b.buf.data(), b.cap(), &b.length, &b.last_bits));
  ASSERT_EQ(0, wilo_writer_write_bit(&bits, 1));
  EXPECT_EQ(0xC0, b.buf[0]);
  EXPECT_EQ(2, b.last_bits);
}

TEST(WiloWriter, FullBufferRefusesAndKeepsTheLength) {
  stream_t s(4);
  s.open_raw();
  // int32 takes all 4 bytes, so any further write must return 120.
  ASSERT_EQ(0, wilo_writer_write_int32(&s.w, 7));
  EXPECT_EQ(120, wilo_writer_write_byte(&s.w, 1));
  EXPECT_EQ(120, wilo_writer_write_int16(&s.w, 1));
  EXPECT_EQ(4u, s.length);

  stream_t v(4);
  v.open_raw();
  ASSERT_EQ(0, wilo_writer_write(&v.w, "abc", 3));
  // Varint 300 needs 2 bytes and 1 is free: it is refused whole, so length stays 3 and buf[3]
  // keeps its 0.
  EXPECT_EQ(120, wilo_writer_write_uint32v(&v.w, 300));
  EXPECT_EQ(3u, v.length);
  EXPECT_EQ(0, v.buf[3]);
  // The count fits, the bytes do not: neither stays.
  EXPECT_EQ(120, wilo_writer_write_bytes(&v.w, "z", 1));
  EXPECT_EQ(3u, v.length);
}

TEST(WiloWriter, HugeCountNeverPassesTheCapacityCheck) {
  stream_t s(4);
  s.open_raw();
  ASSERT_EQ(0, wilo_writer_write_byte(&s.w, 1));
  const uint8_t src[1] = {0};
  // 1 + UINT32_MAX wraps to 0 and 1 + (UINT32_MAX - 2) is UINT32_MAX - 1; both must still be
  // refused, and length stays 1.
  EXPECT_EQ(120, wilo_writer_write(&s.w, src, UINT32_MAX));
  EXPECT_EQ(120, wilo_writer_write(&s.w, src, UINT32_MAX - 2));
  EXPECT_EQ(1u, s.length);

  stream_t b(4);
  b.open_bit();
  ASSERT_EQ(0, wilo_writer_write_bit(&b.w, 1));
  EXPECT_EQ(120, wilo_writer_write(&b.w, src, 0x20000000u));  // 8n wraps in 32 bits
  EXPECT_EQ(1u, b.length);
  EXPECT_EQ(1, b.last_bits);
}

TEST(WiloWriter, LengthPastCapacityIsRefused) {
  stream_t s(4);
  s.open_raw();
  // A length beyond the capacity of 4 is refused as inconsistent counters (14), not as a full
  // buffer (120).
  s.length = 9;
  EXPECT_EQ(14, wilo_writer_write_byte(&s.w, 1));
  uint32_t free = 99;
  EXPECT_EQ(nullptr, wilo_writer_get_free(&s.w, &free));
  // get_free returns null and also zeroes the out-count, so a caller never sees the stale 99.
  EXPECT_EQ(0u, free);
}

TEST(WiloWriter, WritesBitsMostSignificantFirst) {
  stream_t s(2);
  s.open_bit();
  // Bits fill from the top: 1, 0, 1 give 1010 0000, that is 0xA0, with last_bits 3.
  for (int bit : {1, 0, 1}) ASSERT_EQ(0, wilo_writer_write_bit(&s.w, bit));
  EXPECT_EQ(0xA0, s.buf[0]);
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(3, s.last_bits);
  for (int bit : {1, 1, 1, 1, 1}) ASSERT_EQ(0, wilo_writer_write_bit(&s.w, bit));
  // Eight bits fill byte 0 exactly: length stays 1 and last_bits reaches 8 instead of starting a
  // new byte.
  EXPECT_EQ(0xBF, s.buf[0]);
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(8, s.last_bits);
  // The ninth bit opens byte 1 at its top bit: 0x80, length 2, last_bits 1.
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 1));
  EXPECT_EQ(0x80, s.buf[1]);
  EXPECT_EQ(2u, s.length);
  EXPECT_EQ(1, s.last_bits);
}

TEST(WiloWriter, BitCapacityIsCountedInBits) {
  stream_t s(1);
  s.open_bit();
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 1));
  // With 1 bit used, a byte needs 9 of the 8 bits, so it is refused outright rather than partly
  // written.
  EXPECT_EQ(120, wilo_writer_write_byte(&s.w, 0));  // 9 bits into 8
  for (int i = 0; i < 7; ++i) ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 0));
  // After 7 more zero bits the 8 bits are used up, so even one more bit is refused, and the
  // counters and byte 0 stay as they were.
  EXPECT_EQ(120, wilo_writer_write_bit(&s.w, 1));
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(8, s.last_bits);
  EXPECT_EQ(0x80, s.buf[0]);
}

// Garbage behind the end of the stream, as a rolled-back write or a reused
// buffer leaves it, must not show up in the bits written next.
TEST(WiloWriter, BitsPastTheEndCountAsZero) {
  stream_t s(4, 0xFF);
  s.open_bit();
  for (int bit : {0, 0, 1}) ASSERT_EQ(0, wilo_writer_write_bit(&s.w, bit));
  // The buffer held 0xFF, but byte 0 reads 0x20, so the stray ones behind the three written bits
  // are cleared.
  EXPECT_EQ(0x20, s.buf[0]);
  ASSERT_EQ(0, wilo_writer_write_byte(&s.w, 0x00));
  EXPECT_EQ(0x20, s.buf[0]);
  // The zero byte spans bits 3 to 10; byte 0 keeps its 0x20 and the 0xFF in byte 1 is replaced.
  EXPECT_EQ(0x00, s.buf[1]);

  // A stream of one 1 bit whose last byte carries stray bits behind it.
  stream_t g(4, 0xFF);
  // Counters set by hand over a 0xFF buffer: one used bit in one byte, followed by seven stray
  // ones.
  g.length = 1;
  g.last_bits = 1;
  g.open_bit();
  ASSERT_EQ(0, wilo_writer_write_byte(&g.w, 0x00));
  EXPECT_EQ((bytes_t{0x80, 0x00}), g.used());
  ASSERT_EQ(0, wilo_writer_write_bit(&g.w, 0));
  EXPECT_EQ((bytes_t{0x80, 0x00}), g.used());
  // 9 bits plus 1 gives 10: length 2 and last_bits 2.
  EXPECT_EQ(2, g.last_bits);
}

TEST(WiloWriter, FailedBitModeVarintRestoresBothCounters) {
  stream_t s(1);
  s.open_bit();
  // Varint 300 needs 16 bits and the buffer holds 8: both counters go back to 0, not to a partly
  // advanced state.
  EXPECT_EQ(120, wilo_writer_write_uint32v(&s.w, 300));
  EXPECT_EQ(0u, s.length);
  EXPECT_EQ(0, s.last_bits);
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 1));  // counters still consistent
  // "a" with its count needs 16 bits and 7 are free, so both counters keep 1.
  EXPECT_EQ(120, wilo_writer_write_bytes(&s.w, "a", 1));
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(1, s.last_bits);
}

// Whole bytes into a fresh bit writer must still count as bits: a bit written
// after them goes behind them, and a reader sees every byte.
TEST(WiloWriter, BytesIntoAnEmptyBitStreamKeepTheBitCount) {
  stream_t s(4);
  s.open_bit();
  ASSERT_EQ(0, wilo_writer_write_byte(&s.w, 0xFF));
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(8, s.last_bits);
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 0));
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 1));
  EXPECT_EQ((bytes_t{0xFF, 0x40}), s.used());
  EXPECT_EQ(2, s.last_bits);
}

TEST(WiloWriter, BitWithBitsButNoBytesIsInconsistent) {
  log_capture_t log;
  stream_t s(4);
  // A last-byte bit count of 2 with no bytes cannot be valid; bit and byte writes both return 14
  // and log both values.
  s.last_bits = 2;
  s.open_bit();
  EXPECT_EQ(14, wilo_writer_write_bit(&s.w, 1));
  EXPECT_TRUE(log.contains("[bytes=0][last_bits=2]last_byte_bits must be 0"));
  EXPECT_EQ(14, wilo_writer_write_byte(&s.w, 1));
  s.length = 1;
  // 9 bits in one byte is also refused, and length stays 1.
  s.last_bits = 9;
  EXPECT_EQ(14, wilo_writer_write_bit(&s.w, 1));
  EXPECT_EQ(1u, s.length);
}

TEST(WiloWriter, BitValueOtherThanZeroOrOneFailsAndChangesNothing) {
  log_capture_t log;
  stream_t s(4);
  s.open_bit();
  ASSERT_EQ(0, wilo_writer_write_bit(&s.w, 0));
  // Only 0 and 1 are accepted; the refused value leaves the earlier 0 bit and both counters
  // intact.
  EXPECT_EQ(14, wilo_writer_write_bit(&s.w, 2));
  EXPECT_TRUE(log.contains("invalid length or last_byte_bit"));
  EXPECT_EQ(1u, s.length);
  EXPECT_EQ(1, s.last_bits);
  EXPECT_EQ(0x00, s.buf[0]);
}

TEST(WiloWriter, FreeSpaceAndAddLength) {
  stream_t s(8);
  s.open_raw();
  ASSERT_EQ(0, wilo_writer_write_byte(&s.w, 1));
  uint32_t free = 0;
  // get_free points at the current end and reports capacity minus length (8 - 1 = 7), for filling
  // in place before committing with add_length.
  uint8_t* p = wilo_writer_get_free(&s.w, &free);
  ASSERT_EQ(s.buf.data() + 1, p);
  EXPECT_EQ(7u, free);
  memcpy(p, "xyz", 3);
  ASSERT_EQ(0, wilo_writer_add_length(&s.w, 3));
  EXPECT_EQ(4u, s.length);
  // A negative delta takes back committed bytes: 4 - 2 = 2.
  ASSERT_EQ(0, wilo_writer_add_length(&s.w, -2));
  EXPECT_EQ(2u, s.length);
  // Any result outside 0 to capacity is refused with 22, including INT32_MAX and INT32_MIN added
  // to the length 2, and length stays 2.
  EXPECT_EQ(22, wilo_writer_add_length(&s.w, 7));   // past capacity
  EXPECT_EQ(22, wilo_writer_add_length(&s.w, -3));  // below zero
  EXPECT_EQ(22, wilo_writer_add_length(&s.w, INT32_MAX));
  EXPECT_EQ(22, wilo_writer_add_length(&s.w, INT32_MIN));
  EXPECT_EQ(2u, s.length);
  ASSERT_EQ(0, wilo_writer_add_length(&s.w, 6));
  // At 2 + 6 = 8 the buffer is full, and get_free returns the end pointer with 0 free rather than
  // null.
  EXPECT_EQ(s.buf.data() + 8, wilo_writer_get_free(&s.w, &free));
  EXPECT_EQ(0u, free);

  EXPECT_EQ(nullptr, wilo_writer_get_free(nullptr, &free));
  stream_t b(8);
  b.open_bit();
  free = 5;
  // Bit mode offers no in-place access: get_free returns null and zeroes the count, and add_length
  // is refused.
  EXPECT_EQ(nullptr, wilo_writer_get_free(&b.w, &free));
  EXPECT_EQ(0u, free);
  EXPECT_EQ(22, wilo_writer_add_length(&b.w, 1));
  EXPECT_EQ(0u, b.length);
}

}  // namespace
