/*
 * Checks the int, int64 and datetime codecs. Each value is written as the zigzag varint of its
 * difference from the previous value, starting from 0. The last value is kept in the header, so a
 * rollback can restore it. The tests cover reference bytes, datetime as the int64 codec under its
 * own type id, wrapping at the extremes, random and crafted varint lengths, and refusal of an
 * out-of-range int32 sum or an overlong varint. They also cover truncated bodies and 10-byte
 * values placed around the end of the first buffer.
 */
#include "compr/kova_data_compr_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kova_data_compr_test_util.h"
#include "test_util.h"

namespace {

// Reference int stream for 5, 3, 3, -2 named v; its body 0A 03 00 09 holds the zigzag deltas 5,
// -2, 0, -5.
const bytes_t kIntExample =
    hex_bytes("02 04 14 00 00 20 91 A1 56 BB FE FF FF FF 76 00 0A 03 00 09");
// Reference int64 stream named ts; body D0 0F 02 03 holds deltas 1000, 1, -2 (D0 0F is zigzag
// 2000).
const bytes_t kInt64Example =
    hex_bytes("03 08 19 00 00 30 A0 89 D2 96 E7 03 00 00 00 00 00 00 74 73 00 D0 0F 02 03");

TEST(IntCodec, BuildsTheDocumentedStreamsByteForByte) {
  EXPECT_EQ(build_stream<int32_t>(KOVA_DT_INT, "v", {5, 3, 3, -2}), kIntExample);
  EXPECT_EQ(build_stream<int64_t>(KOVA_DT_INT64, "ts", {1000, 1001, 999}), kInt64Example);
}

TEST(IntCodec, DecodesTheDocumentedStreamsThroughTheCatalogue) {
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT, kIntExample);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int32_t>(d), (std::vector<int32_t>{5, 3, 3, -2}));
  EXPECT_STREQ(d.name, "v");
  // The name is not copied: it points at offset 14, just past the int header.
  EXPECT_EQ(d.name, reinterpret_cast<const char*>(dec.source()) + 14);

  d = dec.run(KOVA_DT_INT64, kInt64Example);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int64_t>(d), (std::vector<int64_t>{1000, 1001, 999}));
  EXPECT_STREQ(d.name, "ts");
}

TEST(IntCodec, DatetimeIsInt64UnderItsOwnTypeId) {
  const bytes_t s = build_stream<int64_t>(KOVA_DT_DATETIME, "ts", {1000, 1001, 999});
  bytes_t expected = kInt64Example;
  expected[5] = 0x80;  // type 8
  // The checksum covers the changed type byte, so it has to be rewritten for the stream to match.
  fix_crc(KOVA_DT_DATETIME, &expected);
  EXPECT_EQ(s, expected);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_DATETIME, s);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int64_t>(d), (std::vector<int64_t>{1000, 1001, 999}));

  // Each decoder accepts only its own type id.
  log_capture_t log;
  EXPECT_EQ(dec.run(KOVA_DT_INT64, s).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("invalid datatype"));
  log.clear();
  EXPECT_EQ(dec.run(KOVA_DT_DATETIME, kInt64Example).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("invalid datatype"));
}

TEST(IntCodec, RoundTripsTheExtremesOfEachWidth) {
  const int32_t lo = std::numeric_limits<int32_t>::min();
  const int32_t hi = std::numeric_limits<int32_t>::max();
  const bytes_t s = build_stream<int32_t>(KOVA_DT_INT, "x", {hi, lo, 0, lo, hi});
  // hi then lo is the difference -4294967295 (zigzag 8589934589).
  const bytes_t body(s.begin() + 16, s.end());
  // The first delta is hi - 0, zigzag 4294967294, which takes five varint bytes.
  EXPECT_EQ(bytes_t(body.begin(), body.begin() + 5), hex_bytes("FE FF FF FF 0F"));
  // Differences are taken in 64 bits, so lo - hi keeps its true value instead of wrapping in
  // int32.
  EXPECT_EQ(bytes_t(body.begin() + 5, body.begin() + 10), hex_bytes("FD FF FF FF 1F"));
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT, s);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int32_t>(d), (std::vector<int32_t>{hi, lo, 0, lo, hi}));

  // 64-bit differences wrap, and the decoder's sum wraps back.
  const int64_t lo64 = std::numeric_limits<int64_t>::min();
  const int64_t hi64 = std::numeric_limits<int64_t>::max();
  const std::vector<int64_t> v64 = {lo64, hi64, -1, lo64, 0, hi64, lo64};
  for (int32_t type : {KOVA_DT_INT64, KOVA_DT_DATETIME}) {
    // Both 64-bit rows must wrap identically in encoder and decoder.
    d = dec.run(type, build_stream<int64_t>(type, "x", v64));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(values_of<int64_t>(d), v64);
  }
}

TEST(IntCodec, RandomSeriesRoundTripThroughEveryVarintLength) {
  std::mt19937_64 rng(7);
  std::vector<int64_t> v64;
  std::vector<int32_t> v32;
  for (int i = 0; i < 20000; ++i) {
    // Differences of every size from 0 to 64 bits.
    const int shift = static_cast<int>(rng() % 64);
    v64.push_back(static_cast<int64_t>(rng() >> shift));
    // Shifting by 32 to 63 leaves at most 32 significant bits; the cast makes the largest ones
    // negative.
    v32.push_back(static_cast<int32_t>(rng() >> (32 + shift % 32)));
  }
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT64, build_stream<int64_t>(KOVA_DT_INT64, "r", v64));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int64_t>(d), v64);
  d = dec.run(KOVA_DT_INT, build_stream<int32_t>(KOVA_DT_INT, "r", v32));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int32_t>(d), v32);
}

TEST(IntCodec, RejectsASumOutsideInt32) {
  log_capture_t log;
  decoder_t dec;
  // int64v(2147483648) as the only value.
  EXPECT_EQ(dec.run(KOVA_DT_INT, hex_bytes("80 80 80 80 10"), 1).rc, KOVA_EPROTO);
  // With one value the running sum and the delta are the same number.
  EXPECT_TRUE(log.contains("[last=2147483648][diff=2147483648]invalid value"));
  // The same value reached in two steps, below the range.
  log.clear();
  // FF FF FF FF 0F decodes to -2147483648 and 01 to -1, so the sum reaches -2147483649.
  EXPECT_EQ(dec.run(KOVA_DT_INT, hex_bytes("FF FF FF FF 0F 01"), 1).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("invalid value"));
  // The int64 decoder takes it.
  decoded_t d = dec.run(KOVA_DT_INT64, hex_bytes("80 80 80 80 10"), 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int64_t>(d), (std::vector<int64_t>{2147483648}));
}

TEST(IntCodec, AnEmptyStreamDecodesToNothing) {
  const datatype_ops_t* ops = ops_of(KOVA_DT_INT);
  ASSERT_EQ(ops->compress_begin("v", 0, nullptr), 0);
  const bytes_t s = finish_stream(KOVA_DT_INT);
  // The 14-byte int header plus v and its terminator, with no body.
  ASSERT_EQ(s.size(), 14u + 2u);
  // Type 2 sits in the top four bits and the total length 16 below them.
  EXPECT_EQ(coding_load_u32(s.data() + 2), 0x20000010u);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT, s);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, nullptr);
  EXPECT_EQ(d.size, 0u);
  EXPECT_STREQ(d.name, "v");
  // A raw empty body too.
  d = dec.run(KOVA_DT_INT64, {}, 1);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.values, nullptr);
}

TEST(IntCodec, BodyEndingInsideAValueKeepsTheValuesBeforeIt) {
  log_capture_t log;
  decoder_t dec;
  // A lone continuation byte ends before any value completes, so nothing decodes and KOVA_ENODATA
  // is returned.
  EXPECT_EQ(dec.run(KOVA_DT_INT, hex_bytes("80"), 1).rc, KOVA_ENODATA);
  // 0A gives 5 and 03 gives -2, reaching 3; the cut-off 80 is dropped and the call succeeds.
  decoded_t d = dec.run(KOVA_DT_INT, hex_bytes("0A 03 80"), 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int32_t>(d), (std::vector<int32_t>{5, 3}));
}

TEST(IntCodec, EveryPrefixOfABodyDecodesWithinItsBytes) {
  // Long and short values; each prefix ends on or inside one of them. The
  // decoder sees exactly the prefix's bytes on the heap.
  const bytes_t s = build_stream<int64_t>(
      KOVA_DT_INT64, "p", {1, -300, std::numeric_limits<int64_t>::min(), 5, 1LL << 40, 0});
  // The 18-byte int64 header plus p and its terminator put the body at offset 20.
  const bytes_t body(s.begin() + 20, s.end());
  decoder_t dec;
  size_t last_count = 0;
  for (size_t n = 1; n <= body.size(); ++n) {
    decoded_t d = dec.run(KOVA_DT_INT64, bytes_t(body.begin(), body.begin() + n), 1);
    // A prefix ending mid-value may report KOVA_ENODATA, but the decoded count must never drop as
    // the prefix grows.
    ASSERT_TRUE(d.rc == 0 || d.rc == KOVA_ENODATA) << n;
    const size_t count = d.size / 8;
    EXPECT_GE(count, last_count);
    last_count = count;
  }
  // All six values decode once the whole body is present.
  EXPECT_EQ(last_count, 6u);
}

TEST(IntCodec, RefusesAnOverlongVarint) {
  log_capture_t log;
  decoder_t dec;
  // After 02, eleven bytes form one varint, more than the ten a 64-bit value can need.
  EXPECT_EQ(dec.run(KOVA_DT_INT64, hex_bytes("02 FF FF FF FF FF FF FF FF FF FF 01"), 1).rc,
            KOVA_EINVAL);
  EXPECT_TRUE(log.contains("read_int64v failed"));
}

TEST(IntCodec, RollbackRestoresLengthAndLastValue) {
  const datatype_ops_t* ops = ops_of(KOVA_DT_INT);
  ASSERT_EQ(ops->compress_begin("v", 0, nullptr), 0);
  const int32_t seven = 7;
  const int32_t nine = 9;
  uint32_t body_len = 99;
  ASSERT_EQ(ops->compress_add(&seven, 4, &body_len, nullptr), 0);
  // 7 is zigzag 14, one varint byte.
  EXPECT_EQ(body_len, 1u);
  ASSERT_EQ(ops->compress_rollback(nullptr), 0);
  EXPECT_TRUE(peek_body(KOVA_DT_INT).empty());
  // The rollback also reset the last value to 0, so 9 is encoded as a delta from 0.
  ASSERT_EQ(ops->compress_add(&nine, 4, nullptr, nullptr), 0);
  const bytes_t s = finish_stream(KOVA_DT_INT);
  // The header's last-value field holds 9, not the rolled-back 7.
  EXPECT_EQ(static_cast<int32_t>(coding_load_u32(s.data() + kComprOffLastValue)), 9);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT, s);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int32_t>(d), (std::vector<int32_t>{9}));
}

TEST(IntCodec, NullValueAddsZero) {
  const datatype_ops_t* ops = ops_of(KOVA_DT_INT64);
  ASSERT_EQ(ops->compress_begin("z", 0, nullptr), 0);
  const int64_t five = 5;
  ASSERT_EQ(ops->compress_add(&five, 8, nullptr, nullptr), 0);
  // The null value counts as 0, a delta of -5.
  ASSERT_EQ(ops->compress_add(nullptr, 8, nullptr, nullptr), 0);
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_INT64, finish_stream(KOVA_DT_INT64));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(values_of<int64_t>(d), (std::vector<int64_t>{5, 0}));
}

TEST(IntCodec, TenByteDeltasAtEveryGapBeforeTheFirstBufferEnd) {
  // 0 and INT64_MIN alternate: every delta takes ten bytes. Zeros (one byte
  // each) first leave `gap` bytes of the first buffer, so the long values
  // start at every position around the point where they stop fitting.
  const int64_t lo = std::numeric_limits<int64_t>::min();
  // Both INT64_MIN - 0 and 0 - INT64_MIN wrap to INT64_MIN, zigzag 2^64 - 1: nine FF bytes then
  // 01.
  const bytes_t ten = hex_bytes("FF FF FF FF FF FF FF FF FF 01");
  const uint32_t before_body = 18 + 2;  // header and "g"
  for (uint32_t gap = 0; gap <= 12; ++gap) {
    // Each gap gets its own buffer, so every run starts at the initial capacity.
    kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
    // Each leading zero takes one body byte, leaving exactly gap bytes before the first buffer
    // ends.
    std::vector<int64_t> v(kComprInitialCapacity - before_body - gap, 0);
    bytes_t body(v.size(), 0x00);
    for (int i = 0; i < 4; ++i) {
      v.push_back(i % 2 == 0 ? lo : 0);
      body.insert(body.end(), ten.begin(), ten.end());
    }
    // build_stream writes into this buffer instead of a shared one.
    const bytes_t s = build_stream<int64_t>(KOVA_DT_INT64, "g", v, ctx);
    ASSERT_EQ(s.size(), before_body + body.size()) << gap;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), s.begin() + before_body)) << gap;
    decoder_t dec;
    decoded_t d = dec.run(KOVA_DT_INT64, s);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(values_of<int64_t>(d), v) << gap;
    kova_data_compr_buf_free(ctx);
  }
}

TEST(IntCodec, PeekOnAnEmptyContextIsNoData) {
  kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  log_capture_t log;
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  // A new buffer with no begin has nothing to end, whether the third argument is 1 or 0.
  EXPECT_EQ(kova_data_compress_int_end(&data, &len, 1, ctx), KOVA_ENODATA);
  EXPECT_EQ(kova_data_compress_int64_end(&data, &len, 0, ctx), KOVA_ENODATA);
  EXPECT_TRUE(log.contains("empty data"));
  kova_data_compr_buf_free(ctx);
}

}  // namespace
