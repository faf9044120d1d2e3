/*
 * Checks the bool codec. Streams built through the shared test helpers must match a reference
 * stream byte for byte and decode back to their values. Rollback, growth and damaged input are
 * covered too. Values are packed one bit each, most significant bit first, behind a last_byte_bits
 * byte that says how many bits of the final byte count. Decoding runs either on a whole stream or,
 * with the raw flag, on that body alone. Tests that edit a stream rewrite its length and checksum
 * first, so the decoder meets only the intended fault.
 */
#include "compr/kova_data_compr_bool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kova_data_compr_test_util.h"
#include "test_util.h"

namespace {

// Reference stream for 1, 0, 1 under name b: it ends in the body, 3 bits used and then 0xA0, whose
// top three bits read 1, 0, 1.
const bytes_t kBoolExample = hex_bytes("02 01 0E 00 00 10 23 3A 66 C4 62 00 03 A0");

bytes_t build_bools(const std::vector<uint8_t>& v, const char* name = "b") {
  return build_stream<uint8_t>(KOVA_DT_BOOL, name, v);
}

TEST(BoolCodec, BuildsTheDocumentedStreamByteForByte) {
  EXPECT_EQ(build_bools({1, 0, 1}), kBoolExample);
  // Any non-zero byte is true.
  EXPECT_EQ(build_bools({0x40, 0, 0xFF}), kBoolExample);
}

TEST(BoolCodec, DecodesTheDocumentedStream) {
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_BOOL, kBoolExample);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<uint8_t>(d), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_STREQ(d.name, "b");
}

TEST(BoolCodec, LastByteBitsFollowTheValueCount) {
  // Name "b": the last_byte_bits byte is at 12, bit bytes from 13.
  const bytes_t eight = build_bools({1, 1, 1, 1, 0, 0, 0, 1});
  ASSERT_EQ(eight.size(), 14u);
  EXPECT_EQ(eight[12], 8);
  // 0xF1 is 1111 0001: the first value lands in the top bit.
  EXPECT_EQ(eight[13], 0xF1);
  const bytes_t nine = build_bools({1, 1, 1, 1, 0, 0, 0, 1, 1});
  ASSERT_EQ(nine.size(), 15u);
  EXPECT_EQ(nine[12], 1);
  // The ninth value opens a second bit byte, so last_byte_bits drops to 1 and that byte holds only
  // its top bit, 0x80.
  EXPECT_EQ(nine[14], 0x80);
  decoder_t dec;
  EXPECT_EQ(values_of<uint8_t>(dec.run(KOVA_DT_BOOL, nine)),
            (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 1, 1}));
}

TEST(BoolCodec, RollbackRestoresTheBitCount) {
  const uint8_t t = 1;
  const uint8_t f = 0;
  ASSERT_EQ(kova_data_compress_bool_begin("b", 0, nullptr), 0);
  ASSERT_EQ(kova_data_compress_bool_add(&t, 1, nullptr, nullptr), 0);
  ASSERT_EQ(kova_data_compress_bool_rollback(nullptr), 0);
  // Rollback undoes the only bit, leaving last_byte_bits 0 and no bit bytes.
  EXPECT_EQ(peek_body(KOVA_DT_BOOL), hex_bytes("00"));
  uint32_t body_len = 0;
  ASSERT_EQ(kova_data_compress_bool_add(&f, 1, &body_len, nullptr), 0);
  // The next add starts a new bit byte: the last_byte_bits byte plus one bit byte.
  EXPECT_EQ(body_len, 2u);
  const bytes_t s = finish_stream(KOVA_DT_BOOL);
  EXPECT_EQ(s[12], 1);
  EXPECT_EQ(s[13] & 0x80, 0);
  decoder_t dec;
  EXPECT_EQ(values_of<uint8_t>(dec.run(KOVA_DT_BOOL, s)), (std::vector<uint8_t>{0}));
}

TEST(BoolCodec, EmptyBodies) {
  const bytes_t s = build_bools({});
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s[12], 0);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_BOOL, s);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, nullptr);
  EXPECT_EQ(d.size, 0u);
  // Raw: the body of an empty stream, and an empty source.
  for (const bytes_t& body : {hex_bytes("00"), bytes_t{}}) {
    // Raw mode takes both a zero-bit body and an empty source, yielding no values.
    d = dec.run(KOVA_DT_BOOL, body, 1);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.values, nullptr);
  }
}

TEST(BoolCodec, RawBodies) {
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_BOOL, hex_bytes("03 A0"), 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<uint8_t>(d), (std::vector<uint8_t>{1, 0, 1}));
  log_capture_t log;
  // Three bits are claimed but no bit byte holds them.
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, hex_bytes("03"), 1).rc, KOVA_EINVAL);
  EXPECT_TRUE(log.contains("invalid source"));
  // last_byte_bits 0 over one bit byte makes a stream of no bits.
  log.clear();
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, hex_bytes("00 A0"), 1).rc, KOVA_EINVAL);
  EXPECT_TRUE(log.contains("reader_open failed"));
}

TEST(BoolCodec, RefusesLastByteBitsAboveEight) {
  decoder_t dec;
  log_capture_t log;
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, hex_bytes("09 FF"), 1).rc, KOVA_EPROTO);
  bytes_t s = kBoolExample;
  s[12] = 0xFF;
  fix_crc(KOVA_DT_BOOL, &s);
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, s).rc, KOVA_EPROTO);
  // Also without bit bytes.
  s.pop_back();
  fix_all_len(&s);
  fix_crc(KOVA_DT_BOOL, &s);
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, s).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("invalid last_byte_bits"));
}

TEST(BoolCodec, RefusesAStreamWithoutItsLastByteBits) {
  // A name that runs to the end of the stream leaves no last_byte_bits byte.
  bytes_t s = kBoolExample;
  // Byte 0 is the name length with its terminator (2 for b); raising it to 4 makes the name end
  // exactly at the stream's last byte.
  s[0] = 4;
  fix_crc(KOVA_DT_BOOL, &s);
  log_capture_t log;
  decoder_t dec;
  EXPECT_EQ(dec.run(KOVA_DT_BOOL, s).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("src_len too small"));
}

TEST(BoolCodec, GrowsPastTheFirstBuffer) {
  // 8 * 102400 + 77 bits need 102410 bit bytes, the last with 5 bits used; the formula mixes ones
  // and zeros unevenly.
  std::vector<uint8_t> v(8 * 102400 + 77);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i * 7 + i / 3) % 5 == 0;
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_BOOL, build_bools(v));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<uint8_t>(d), v);
}

TEST(BoolCodec, EveryValueCountRoundTrips) {
  decoder_t dec;
  for (size_t n = 1; n <= 40; ++n) {
    std::vector<uint8_t> v(n);
    // Counts 1 to 40 give every last_byte_bits value from 1 to 8 across five bit bytes; xor with n
    // % 2 inverts the pattern for odd n.
    for (size_t i = 0; i < n; ++i) v[i] = (i % 3 == 0) ^ (n % 2);
    decoded_t d = dec.run(KOVA_DT_BOOL, build_bools(v));
    ASSERT_EQ(d.rc, 0) << n;
    EXPECT_EQ(values_of<uint8_t>(d), v) << n;
  }
}

}  // namespace
