/*
 * Checks the byte coders in gux_coding: little-endian fixed-width loads and stores, varint
 * encoding and decoding with truncation and overflow refusals, zigzag mapping, and snappy
 * decompression with its length-claim checks. The helpers put, get and get_wide wrap the varint
 * coders. Decoder input is copied into exact_t blocks of exactly the input's size, so the address
 * sanitizer catches any read past the end. sink_t serves as the reserve callback and counts how
 * often the decompressor asks for room. Snappy input is produced by snappy::Compress, so only the
 * claim-check and corruption tests hand-build their bytes.
 */
#include "gux_coding.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// A copy of `b` of exactly its size on the heap, so that the address
// sanitizer sees any read at or past its end.
struct exact_t {
  // At least one byte is allocated so an empty input still has a real pointer, while size stays 0
  // so begin() equals end().
  explicit exact_t(const bytes_t& b) : data(new uint8_t[b.empty() ? 1 : b.size()]), size(b.size()) {
    std::copy(b.begin(), b.end(), data.get());
  }
  const uint8_t* begin() const { return data.get(); }
  const uint8_t* end() const { return data.get() + size; }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

template <typename T>
bytes_t put(T v) {
  // One byte over the longest varint, zeroed; the encoder returns the end of what it wrote, and
  // [buf, end) becomes the result.
  uint8_t buf[kCodingMaxVarint64Bytes + 1] = {};
  const uint8_t* end = coding_put_varint(buf, v);
  return bytes_t(buf, const_cast<uint8_t*>(end));
}

template <typename T>
int get(const bytes_t& b, T* out) {
  // The input is copied here so that a decoder reading past the varint's end reads past the heap
  // block and is reported.
  const exact_t e(b);
  return coding_get_varint(e.begin(), e.end(), out);
}

// coding_get_varint64_wide on b followed by bytes that would change the
// result if they were read (continuation bits set), so that it must take
// exactly what coding_get_varint takes.
int get_wide(const bytes_t& b, uint64_t* out) {
  bytes_t padded = b;
  // The wide decoder takes no end pointer, so real bytes must follow. Each 0xFF has its
  // continuation bit set, so reading even one of them would change the returned count or value.
  padded.resize(b.size() + kCodingMaxVarint64Bytes, 0xFF);
  const exact_t e(padded);
  return coding_get_varint64_wide(e.begin(), out);
}

TEST(CodingFixed, StoresLittleEndianAtAnyAlignment) {
  uint8_t buf[16] = {};
  // Offsets 0 to 7 cover every alignment of an 8-byte value; the 16-byte buffer still holds an
  // 8-byte store at offset 7.
  for (size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE(at);
    coding_store_u16(buf + at, 0x0102);
    EXPECT_EQ(bytes_t(buf + at, buf + at + 2), (bytes_t{0x02, 0x01}));
    EXPECT_EQ(coding_load_u16(buf + at), 0x0102);
    coding_store_u32(buf + at, 0x01020304u);
    EXPECT_EQ(bytes_t(buf + at, buf + at + 4), (bytes_t{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(coding_load_u32(buf + at), 0x01020304u);
    coding_store_u64(buf + at, 0x0102030405060708ull);
    EXPECT_EQ(bytes_t(buf + at, buf + at + 8),
              (bytes_t{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(coding_load_u64(buf + at), 0x0102030405060708ull);
  }
  // Every byte has its top bit set, so any sign extension or wrong byte order in the loads would
  // show in the result.
  const uint8_t high[8] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0x80};
  EXPECT_EQ(coding_load_u16(high), 0xFEFFu);
  EXPECT_EQ(coding_load_u32(high), 0xFCFDFEFFu);
  EXPECT_EQ(coding_load_u64(high), 0x80F9FAFBFCFDFEFFull);
}

// Every 2^k - 1, 2^k and 2^k + 1 of 64 bits round-trips, in the fewest
// bytes, and every shorter prefix of its encoding is reported truncated.
TEST(CodingVarint, BoundariesRoundTripAndEveryPrefixIsTruncated) {
  // Zero, one and the maximum, plus three values around each power of two from 2^1 to 2^63, give
  // 192 values.
  std::vector<uint64_t> values = {0, 1, std::numeric_limits<uint64_t>::max()};
  for (int k = 1; k < 64; ++k) {
    const uint64_t p = uint64_t{1} << k;
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    const bytes_t enc = put(v);
    uint32_t bits = 1;
    while (bits < 64 && (v >> bits) != 0) ++bits;
    ASSERT_EQ(enc.size(), (bits + 6) / 7);
    ASSERT_EQ(enc.size(), coding_varint_length(v));
    uint64_t got = 0;
    ASSERT_EQ(get(enc, &got), static_cast<int>(enc.size()));
    EXPECT_EQ(got, v);
    got = 0;
    ASSERT_EQ(get_wide(enc, &got), static_cast<int>(enc.size()));
    EXPECT_EQ(got, v);
    // A value that fits in 32 bits must encode the same way whatever the width of its type.
    if (v <= UINT32_MAX) {
      const bytes_t enc32 = put(static_cast<uint32_t>(v));
      EXPECT_EQ(enc32, enc);
      uint32_t got32 = 0;
      ASSERT_EQ(get(enc, &got32), static_cast<int>(enc.size()));
      EXPECT_EQ(got32, v);
    }
    // n runs from the empty prefix up to one byte short, so each cut is tried.
    for (size_t n = 0; n < enc.size(); ++n) {
      const bytes_t prefix(enc.begin(), enc.begin() + static_cast<ptrdiff_t>(n));
      // The sentinel 7 shows that a truncated decode writes nothing to the out.
      got = 7;
      EXPECT_EQ(get(prefix, &got), kCodingVarintTruncated) << "prefix " << n;
      EXPECT_EQ(got, 7u) << "out untouched";
    }
  }
}

TEST(CodingVarint, RefusesOverlongAndOverflowingEncodings) {
  struct {
    const char* name;
    int width;
    bytes_t enc;
    int want;  // bytes taken, or a refusal
    uint64_t value;
  } const cases[] = {
      {"16: largest", 16, {0xFF, 0xFF, 0x03}, 3, 0xFFFF},
      {"16: third byte over 2 bits", 16, {0xFF, 0xFF, 0x04}, kCodingVarintOverflow, 0},
      {"16: continuation on the third byte",
       16,
       {0x80, 0x80, 0x80, 0x00},
       kCodingVarintOverflow,
       0},
      {"32: largest", 32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 5, 0xFFFFFFFF},
      {"32: 2^32", 32, {0x80, 0x80, 0x80, 0x80, 0x10}, kCodingVarintOverflow, 0},
      {"32: continuation on the fifth byte",
       32,
       {0x81, 0x82, 0x83, 0x84, 0x85, 0x01},
       kCodingVarintOverflow,
       0},
      {"32: five bytes, all continued, nothing after",
       32,
       {0x80, 0x80, 0x80, 0x80, 0x80},
       kCodingVarintOverflow,
       0},
      {"64: largest",
       64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       10,
       UINT64_MAX},
      {"64: tenth byte over 1 bit",
       64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       kCodingVarintOverflow,
       0},
      {"64: continuation on the tenth byte",
       64,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00},
       kCodingVarintOverflow,
       0},
      // Longer than needed but within the width: accepted, as on the wire.
      {"32: zero in two bytes", 32, {0x80, 0x00}, 2, 0},
      {"64: one in ten bytes",
       64,
       {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       10,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t got = 99;
    int r = 0;
    // get is a template, so the type of u picks the 16-, 32- or 64-bit decoder for the case's
    // width.
    if (c.width == 16) {
      uint16_t u = 99;
      r = get(c.enc, &u);
      got = u;
    } else if (c.width == 32) {
      uint32_t u = 99;
      r = get(c.enc, &u);
      got = u;
    } else {
      // Only the 64-bit cases also go through get_wide, whose 0xFF padding proves it stops at the
      // same byte and refuses the same inputs.
      r = get(c.enc, &got);
      uint64_t wide = 99;
      EXPECT_EQ(get_wide(c.enc, &wide), c.want);
      EXPECT_EQ(wide, c.want > 0 ? c.value : 99u);
    }
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(got, c.want > 0 ? c.value : 99u) << "a refusal leaves the out alone";
  }
}

TEST(CodingVarint, TakesOnlyItsOwnBytes) {
  // Bytes after a varint are not part of it.
  const exact_t e({0xAC, 0x02, 0xFF});
  uint32_t v = 0;
  // 0xAC carries 0x2C with the continuation bit set and 0x02 adds 2 << 7, so 44 + 256 = 300, using
  // only two of the three bytes.
  EXPECT_EQ(coding_get_varint32(e.begin(), e.end(), &v), 2);
  EXPECT_EQ(v, 300u);
  EXPECT_EQ(put(uint32_t{300}), (bytes_t{0xAC, 0x02}));
  // An end before the start is an empty range.
  EXPECT_EQ(coding_get_varint32(e.end(), e.begin(), &v), kCodingVarintTruncated);
}

TEST(CodingZigzag, RoundTripsAtTheLimits) {
  const struct {
    int32_t v;
    uint32_t z;
  } c32[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT32_MAX, 0xFFFFFFFEu}, {INT32_MIN, 0xFFFFFFFFu}};
  for (const auto& c : c32) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(coding_zigzag_encode32(c.v), c.z);
    EXPECT_EQ(coding_zigzag_decode32(c.z), c.v);
  }
  const struct {
    int64_t v;
    uint64_t z;
  } c64[] = {{0, 0},
             {-1, 1},
             {1, 2},
             {INT32_MIN, 0xFFFFFFFFull},
             {INT64_MAX, 0xFFFFFFFFFFFFFFFEull},
             {INT64_MIN, 0xFFFFFFFFFFFFFFFFull}};
  for (const auto& c : c64) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(coding_zigzag_encode64(c.v), c.z);
    EXPECT_EQ(coding_zigzag_decode64(c.z), c.v);
  }
}

// A reserve function that counts its calls and hands out a vector's room.
struct sink_t {
  std::vector<uint8_t> out;
  int calls = 0;
  bool fail = false;
  // Each call replaces out with n bytes and returns its storage. With fail set it returns nullptr,
  // which the decompressor must report as missing room.
  uint8_t* operator()(size_t n) {
    ++calls;
    if (fail) return nullptr;
    out.resize(n);
    return out.data();
  }
};

bytes_t snappy_of(const std::string& s) {
  std::string c;
  snappy::Compress(s.data(), s.size(), &c);
  return bytes_t(c.begin(), c.end());
}

TEST(CodingSnappy, DecompressesWithinTheBounds) {
  const std::string text(5000, 'x');
  const bytes_t c = snappy_of(text);
  sink_t sink;
  coding_snappy_t info;
  // The cap of 5000 equals the output size, so the cap is inclusive. claim is the length stated in
  // the input, produced is what was written, and one reserve call covers the whole output.
  ASSERT_EQ(coding_snappy_uncompress(c.data(), c.size(), 5000, sink, &info), kCodingSnappyOk);
  EXPECT_EQ(info.claim, 5000u);
  EXPECT_EQ(info.produced, 5000u);
  EXPECT_EQ(std::string(sink.out.begin(), sink.out.end()), text);
  EXPECT_EQ(sink.calls, 1);

  // An empty output needs no room.
  const bytes_t none = snappy_of("");
  sink_t empty;
  empty.fail = true;
  EXPECT_EQ(coding_snappy_uncompress(none.data(), none.size(), 0, empty, &info), kCodingSnappyOk);
  EXPECT_EQ(info.produced, 0u);
}

TEST(CodingSnappy, RefusesALyingOrUnreadableClaimBeforeReserving) {
  // The claim of 1 GiB in a 10-byte input, and a claim above the caller's cap.
  bytes_t lie = put(uint32_t{1} << 30);
  lie.resize(10, 0);
  const bytes_t real = snappy_of(std::string(5000, 'x'));
  const struct {
    const char* name;
    bytes_t in;
    size_t cap;
    coding_snappy_result_t want;
  } cases[] = {
      {"claim above 22 x the input", lie, SIZE_MAX, kCodingSnappyOverRatio},
      {"claim above the cap", real, 4999, kCodingSnappyOverCap},
      {"unfinished claim", {0x80, 0x80}, SIZE_MAX, kCodingSnappyBadClaim},
      {"no input", {}, SIZE_MAX, kCodingSnappyBadClaim},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the "no input" case the block has size 0, so any read of the claim would overrun and be
    // reported.
    const exact_t e(c.in);
    sink_t sink;
    coding_snappy_t info;
    EXPECT_EQ(coding_snappy_uncompress(e.begin(), e.size, c.cap, sink, &info), c.want);
    // No reserve call and nothing produced: each refusal happens before any room is asked for.
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(info.produced, 0u);
  }
}

TEST(CodingSnappy, RatioBoundIsInclusive) {
  // 8 bytes may claim 8 x 22 = 176, not 177.
  for (uint32_t claim : {176u, 177u}) {
    bytes_t in = put(claim);
    // 176 needs two varint bytes, and padding to 8 keeps the input length, and so the ratio bound,
    // the same for both claims.
    in.resize(8, 0);
    coding_snappy_t info;
    EXPECT_EQ(coding_snappy_claim(in.data(), in.size(), SIZE_MAX, &info),
              claim == 176 ? kCodingSnappyOk : kCodingSnappyOverRatio);
    // The parsed claim is reported even when the ratio refuses it.
    EXPECT_EQ(info.claim, claim);
  }
}

TEST(CodingSnappy, ReportsMissingRoomAndCorruptInput) {
  const bytes_t c = snappy_of(std::string(300, 'y'));
  sink_t no_room;
  no_room.fail = true;
  coding_snappy_t info;
  // The claim is valid, so reserve is called once, and its nullptr becomes kCodingSnappyNoMemory.
  EXPECT_EQ(coding_snappy_uncompress(c.data(), c.size(), SIZE_MAX, no_room, &info),
            kCodingSnappyNoMemory);
  EXPECT_EQ(no_room.calls, 1);

  // A true claim followed by a copy that reaches before the output's start.
  bytes_t bad = put(uint32_t{40});
  bad.insert(bad.end(), {0x11, 0x10});  // a copy of 8 bytes from 16 back
  // An 8-byte input may claim up to 176 bytes, so the claim of 40 passes and the failure can only
  // come from decoding.
  bad.resize(8, 0);
  sink_t sink;
  EXPECT_EQ(coding_snappy_uncompress(bad.data(), bad.size(), SIZE_MAX, sink, &info),
            kCodingSnappyCorrupt);
  EXPECT_NE(info.status, 0);
  // A corrupt stream reports nothing produced, although room was already reserved for the claim.
  EXPECT_EQ(info.produced, 0u);
}

}  // namespace
