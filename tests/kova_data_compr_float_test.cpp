/*
 * Checks the float and double codecs, which store each value as its raw bytes after a 6-byte
 * header and the name. Decoding therefore returns a pointer into the source rather than a copy.
 * The tests cover reference bytes, the body width rule, empty streams, end without begin,
 * single-step rollback, null adds and growth, all through the shared build and decode helpers. As
 * pinned here, float refuses a body that is not whole floats, while double passes any length
 * through.
 */
#include "compr/kova_data_compr_float.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kova_data_compr_test_util.h"
#include "test_util.h"

namespace {

// Reference stream for 1.0f and -2.5f under name f.
const bytes_t kFloatExample = hex_bytes("02 04 10 00 00 40 66 00 00 00 80 3F 00 00 20 C0");

TEST(FloatCodec, BuildsTheDocumentedStreamByteForByte) {
  EXPECT_EQ(build_stream<float>(KOVA_DT_FLOAT, "f", {1.0f, -2.5f}), kFloatExample);
}

TEST(FloatCodec, DecodesToAPointerIntoTheSource) {
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_FLOAT, kFloatExample);
  ASSERT_EQ(d.rc, 0);
  // Six header bytes plus f and its terminator put the body at offset 8.
  EXPECT_EQ(d.values, dec.source() + 8);
  EXPECT_EQ(values_of<float>(d), (std::vector<float>{1.0f, -2.5f}));
  EXPECT_STREQ(d.name, "f");
}

TEST(FloatCodec, DoubleRoundTripsAndPointsIntoTheSource) {
  const std::vector<double> v = {0.1, -1e300, 42.0};
  const bytes_t s = build_stream<double>(KOVA_DT_DOUBLE, "dbl", v);
  // Six header bytes, dbl with its terminator, and three 8-byte values: 34 bytes.
  ASSERT_EQ(s.size(), 6u + 4u + 24u);
  // The word at offset 2 holds type id 5 in its top four bits and the total length 34 below them.
  EXPECT_EQ(coding_load_u32(s.data() + 2), 0x50000000u | 34u);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_DOUBLE, s);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, dec.source() + 10);
  EXPECT_EQ(values_of<double>(d), v);
  EXPECT_STREQ(d.name, "dbl");
}

TEST(FloatCodec, BodyWidthRules) {
  // A 7-byte body: refused for float, handed out as is for double.
  for (int32_t type : {KOVA_DT_FLOAT, KOVA_DT_DOUBLE}) {
    // Header, name f, then a 7-byte body; byte 5 receives the type in its top nibble and the total
    // length is rewritten to 15.
    bytes_t s = hex_bytes("02 00 00 00 00 00 66 00 01 02 03 04 05 06 07");
    s[5] = static_cast<uint8_t>(type << 4);
    fix_all_len(&s);
    log_capture_t log;
    decoder_t dec;
    decoded_t d = dec.run(type, s);
    if (type == KOVA_DT_FLOAT) {
      EXPECT_EQ(d.rc, KOVA_EPROTO);
      EXPECT_TRUE(log.contains("[src_len=15][body_len=7]invalid body_len"));
      // A 3-byte raw float source breaks the same width rule.
      EXPECT_EQ(dec.run(type, hex_bytes("01 02 03"), 1).rc, KOVA_EPROTO);
    } else {
      ASSERT_EQ(d.rc, 0);
      EXPECT_EQ(d.size, 7u);
      // Raw: the source as given, without a width check.
      d = dec.run(type, hex_bytes("01 02 03"), 1);
      EXPECT_EQ(d.rc, 0);
      EXPECT_EQ(d.values, dec.source());
      EXPECT_EQ(d.size, 3u);
    }
  }
}

TEST(FloatCodec, EmptyStreams) {
  decoder_t dec;
  ASSERT_EQ(ops_of(KOVA_DT_FLOAT)->compress_begin("f", 0, nullptr), 0);
  decoded_t d = dec.run(KOVA_DT_FLOAT, finish_stream(KOVA_DT_FLOAT));
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, nullptr);
  EXPECT_EQ(d.size, 0u);

  ASSERT_EQ(ops_of(KOVA_DT_DOUBLE)->compress_begin("d", 0, nullptr), 0);
  d = dec.run(KOVA_DT_DOUBLE, finish_stream(KOVA_DT_DOUBLE));
  EXPECT_EQ(d.rc, 0);
  // Unlike float, an empty double stream decodes to a pointer just past the name, with size 0.
  EXPECT_EQ(d.values, dec.source() + 8);
  EXPECT_EQ(d.size, 0u);

  // An empty raw float source yields no pointer.
  d = dec.run(KOVA_DT_FLOAT, {}, 1);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, nullptr);
}

TEST(FloatCodec, EndWithoutBeginIsNoData) {
  kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  log_capture_t log;
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  // A new buffer never saw a begin, so end finds no bytes and reports KOVA_ENODATA.
  EXPECT_EQ(kova_data_compress_float_end(&data, &len, 0, ctx), KOVA_ENODATA);
  EXPECT_TRUE(log.contains("[sz=0, 6]empty data"));
  EXPECT_EQ(kova_data_compress_double_end(&data, &len, 1, ctx), KOVA_ENODATA);
  kova_data_compr_buf_free(ctx);
}

TEST(FloatCodec, OnlyTheLastAddRollsBack) {
  const float a = 1.5f;
  ASSERT_EQ(kova_data_compress_float_begin("f", 0, nullptr), 0);
  ASSERT_EQ(kova_data_compress_float_add(&a, 4, nullptr, nullptr), 0);
  EXPECT_EQ(kova_data_compress_float_rollback(nullptr), 0);
  log_capture_t log;
  // Rollback keeps a single step: the second call has nothing left to undo.
  EXPECT_EQ(kova_data_compress_float_rollback(nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("rollback failed"));
  EXPECT_TRUE(peek_body(KOVA_DT_FLOAT).empty());
  // Only header and name remain: 6 + 2 bytes.
  EXPECT_EQ(finish_stream(KOVA_DT_FLOAT).size(), 8u);
}

TEST(FloatCodec, NullAddsZeroAndReportsTheBodyLength) {
  ASSERT_EQ(kova_data_compress_double_begin("d", 0, nullptr), 0);
  const double x = -3.25;
  uint32_t body_len = 0;
  ASSERT_EQ(kova_data_compress_double_add(&x, 8, &body_len, nullptr), 0);
  EXPECT_EQ(body_len, 8u);
  // A null value still appends a full 8-byte zero, so the body grows to 16.
  ASSERT_EQ(kova_data_compress_double_add(nullptr, 8, &body_len, nullptr), 0);
  EXPECT_EQ(body_len, 16u);
  decoder_t dec;
  // peek_body returns the body mid-stream; raw mode decodes it without a header.
  decoded_t d = dec.run(KOVA_DT_DOUBLE, peek_body(KOVA_DT_DOUBLE), 1);
  EXPECT_EQ(values_of<double>(d), (std::vector<double>{-3.25, 0.0}));
  // The final end may be repeated.
  const bytes_t first = finish_stream(KOVA_DT_DOUBLE);
  EXPECT_EQ(finish_stream(KOVA_DT_DOUBLE), first);
}

TEST(FloatCodec, GrowsPastTheFirstBuffer) {
  std::vector<float> v(40000);
  // Halves of integers up to 20000 are exact in float, so equality holds; the body reaches 160000
  // bytes.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.5f;
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_FLOAT, build_stream<float>(KOVA_DT_FLOAT, "g", v));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<float>(d), v);
}

}  // namespace
