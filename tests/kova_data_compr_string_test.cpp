/*
 * Tests the string column codec against a fixed 20-byte example stream and through round trips.
 * Building goes through begin, one add per value and a final end, in the calling thread's default
 * context when ctx is null. Decoding goes through decoder_t and yields one pointer per value into
 * the decoder's copy of the source. Each body entry is a count that includes the NUL, then the
 * characters, then the NUL, as the gap test builds them by hand. Further cases cover malformed and
 * truncated bodies, rollback, buffer growth, the max_length range and the binary type whose
 * operations report ENOSYS.
 */
#include "compr/kova_data_compr_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kova_data_compr_test_util.h"
#include "test_util.h"

namespace {

// The whole stream for name "s", max_length 10 and the values "ab" and "". build_strings({"ab",
// ""}) must produce it, the decode tests read it back, and its length of 20 is passed to the
// binary uncompress below.
const bytes_t kStringExample =
    hex_bytes("02 0A 14 00 00 70 00 00 2E 13 74 13 73 00 03 61 62 00 01 00");

// Any failing step records a test failure. A failed final end yields an empty vector through
// finish_stream.
bytes_t build_strings(const std::vector<std::string>& v, int32_t max_length = 10,
                      const char* name = "s", kova_data_compr_buf_t* ctx = nullptr) {
  EXPECT_EQ(kova_data_compress_string_begin(name, max_length, ctx), 0);
  for (const std::string& s : v) {
    EXPECT_EQ(
        kova_data_compress_string_add(s.c_str(), static_cast<uint32_t>(s.size()), nullptr, ctx), 0);
  }
  return finish_stream(KOVA_DT_STRING, ctx);
}

// The decoded pointers point into the decoder's source copy, which the next run replaces, so the
// text is copied out into std::string values.
std::vector<std::string> strings_of(const decoded_t& d) {
  std::vector<std::string> out;
  for (const char* p : values_of<const char*>(d)) out.emplace_back(p);
  return out;
}

TEST(StringCodec, BuildsTheDocumentedStreamByteForByte) {
  EXPECT_EQ(build_strings({"ab", ""}), kStringExample);
  // A null pointer is the empty string too.
  ASSERT_EQ(kova_data_compress_string_begin("s", 10, nullptr), 0);
  ASSERT_EQ(kova_data_compress_string_add("ab", 2, nullptr, nullptr), 0);
  // The length 5 is ignored for a null pointer: the result equals the example, whose second value
  // is empty.
  ASSERT_EQ(kova_data_compress_string_add(nullptr, 5, nullptr, nullptr), 0);
  EXPECT_EQ(finish_stream(KOVA_DT_STRING), kStringExample);
}

TEST(StringCodec, DecodesToPointersIntoTheSource) {
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_STRING, kStringExample);
  ASSERT_EQ(d.rc, 0);
  // Two values give 16 bytes, one 8-byte pointer each.
  ASSERT_EQ(d.size, 16u);
  const std::vector<const char*> p = values_of<const char*>(d);
  // The 12-byte header and "s" with its NUL fill offsets 0 to 13 and the count of "ab" is at 14,
  // so its text starts at 15. The empty value's count is at 18 and its NUL at 19, the last of the
  // 20 bytes.
  EXPECT_EQ(p[0], reinterpret_cast<const char*>(dec.source()) + 15);
  EXPECT_EQ(p[1], reinterpret_cast<const char*>(dec.source()) + 19);
  EXPECT_EQ(strings_of(d), (std::vector<std::string>{"ab", ""}));
  EXPECT_STREQ(d.name, "s");
}

TEST(StringCodec, AddNeedsTheTerminatorAtTheGivenLength) {
  ASSERT_EQ(kova_data_compress_string_begin("s", 10, nullptr), 0);
  log_capture_t log;
  // Byte 2 of "abc" is 'c', not the NUL the given length points at, so the add is refused; the
  // empty peeked body shows nothing of it was kept.
  EXPECT_EQ(kova_data_compress_string_add("abc", 2, nullptr, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("the string must \\0 end"));
  EXPECT_TRUE(peek_body(KOVA_DT_STRING).empty());
}

TEST(StringCodec, RefusesMalformedEntries) {
  struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"00", "[len=0]invalid length"},
      {"02 61 62", "[len=2]invalid data"},
      {"03 61 62 00 02 61 62", "[len=2]invalid data"},
  };
  // A count of 0 cannot hold even the NUL, and a count of 2 over "ab" finds 'b' where the NUL
  // belongs. The third body's first entry is valid, so the same check must also fire on a later
  // entry.
  decoder_t dec;
  for (const auto& c : cases) {
    log_capture_t log;
    // The third argument 1 decodes the bytes as a bare body with no header or name.
    EXPECT_EQ(dec.run(KOVA_DT_STRING, hex_bytes(c.body), 1).rc, KOVA_EPROTO) << c.body;
    EXPECT_TRUE(log.contains(c.message)) << c.body;
  }
}

TEST(StringCodec, AnEntryRunningPastTheEndEndsTheValues) {
  decoder_t dec;
  // The second entry's count of 5 runs past the end, so decoding stops after "ab" without an
  // error.
  decoded_t d = dec.run(KOVA_DT_STRING, hex_bytes("03 61 62 00 05 61 62"), 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(strings_of(d), (std::vector<std::string>{"ab"}));
  // A count that is itself cut short, and a first entry that runs past.
  d = dec.run(KOVA_DT_STRING, hex_bytes("03 61 62 00 80"), 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(strings_of(d), (std::vector<std::string>{"ab"}));
  log_capture_t log;
  // When the very first entry runs past the end there is no value at all, and that is reported as
  // ENODATA instead.
  EXPECT_EQ(dec.run(KOVA_DT_STRING, hex_bytes("05 61 62"), 1).rc, KOVA_ENODATA);
  // A count with a continuation byte past its fifth byte.
  EXPECT_EQ(dec.run(KOVA_DT_STRING, hex_bytes("FF FF FF FF FF 01"), 1).rc, KOVA_EINVAL);
  EXPECT_TRUE(log.contains("read_bytes failed"));
}

TEST(StringCodec, LongValuesTakeMultiByteCounts) {
  const std::string a(200, 'x');
  const std::string b(70000, 'y');
  decoder_t dec;
  // max_length 255 does not bound the values here: the 70000-character one is accepted and read
  // back whole.
  decoded_t d = dec.run(KOVA_DT_STRING, build_strings({a, "z", b, a}, 255));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(strings_of(d), (std::vector<std::string>{a, "z", b, a}));
}

TEST(StringCodec, FinalEndMayBeRepeated) {
  const bytes_t first = build_strings({"ab", ""});
  // A second final end returns the same bytes as the first.
  EXPECT_EQ(finish_stream(KOVA_DT_STRING), first);
  // The out length is required.
  log_capture_t log;
  const uint8_t* data = nullptr;
  // result_len must not be null even though the data pointer is valid.
  EXPECT_EQ(kova_data_compress_string_end(&data, nullptr, 0, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("invalid result_len"));
}

TEST(StringCodec, MaxLengthMustFitAByte) {
  log_capture_t log;
  // 0 and 256 lie just outside the 1 to 255 range accepted below, and -1 is refused too.
  for (int32_t bad : {0, 256, -1}) {
    EXPECT_EQ(kova_data_compress_string_begin("s", bad, nullptr), KOVA_EINVAL) << bad;
  }
  EXPECT_TRUE(log.contains("[max_length=256]invalid max_length"));
  // Byte 1 of the stream stores max_length; both ends of the range are checked with no values
  // added.
  EXPECT_EQ(build_strings({}, 255)[1], 255);
  EXPECT_EQ(build_strings({}, 1)[1], 1);
}

TEST(StringCodec, RollbackTakesBackTheLastValue) {
  ASSERT_EQ(kova_data_compress_string_begin("s", 10, nullptr), 0);
  uint32_t body_len = 0;
  ASSERT_EQ(kova_data_compress_string_add("ab", 2, &body_len, nullptr), 0);
  // "ab" takes a count byte, two characters and a NUL, so 4. "zzz" adds 5 more, giving 9.
  EXPECT_EQ(body_len, 4u);
  ASSERT_EQ(kova_data_compress_string_add("zzz", 3, &body_len, nullptr), 0);
  EXPECT_EQ(body_len, 9u);
  // Only the last add can be taken back, so the second rollback is refused. Adding "" afterwards
  // rebuilds exactly the example stream.
  ASSERT_EQ(kova_data_compress_string_rollback(nullptr), 0);
  EXPECT_EQ(kova_data_compress_string_rollback(nullptr), KOVA_EINVAL);
  ASSERT_EQ(kova_data_compress_string_add("", 0, nullptr, nullptr), 0);
  EXPECT_EQ(finish_stream(KOVA_DT_STRING), kStringExample);
}

TEST(StringCodec, GrowsPastTheFirstBufferEvenForOneLargeValue) {
  std::vector<std::string> v;
  // The many short values outgrow the first buffer, and the final 300000-character value checks
  // that one value far larger than the buffer is still written whole.
  for (int i = 0; i < 20000; ++i) v.push_back(std::to_string(i * 7919));
  v.push_back(std::string(300000, 'q'));
  decoder_t dec;
  decoded_t d = dec.run(KOVA_DT_STRING, build_strings(v, 255));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(strings_of(d), v);
}

TEST(StringCodec, ValuesAtEveryGapBeforeTheFirstBufferEnd) {
  // Two- and three-byte entries first leave `gap` bytes of the first buffer,
  // so the nine-character values (eleven bytes each) start at every position
  // around the point where they stop fitting.
  const uint32_t before_body = 12 + 2;  // header and "g"
  for (uint32_t gap = 0; gap <= 16; ++gap) {
    // fill is the body size the short entries must take so that exactly gap bytes of the first
    // buffer remain. An odd fill starts with "a" (count, character, NUL: 3 bytes) and the rest are
    // 2-byte empty values; fill 9 gives "a" plus three empty values.
    const uint32_t fill = kComprInitialCapacity - before_body - gap;
    std::vector<std::string> v;
    if (fill % 2 == 1) v.push_back("a");
    v.resize(v.size() + (fill - fill % 2 * 3) / 2);
    bytes_t body;
    for (const std::string& x : v) {
      body.push_back(static_cast<uint8_t>(x.size() + 1));
      body.insert(body.end(), x.begin(), x.end());
      body.push_back(0);
    }
    // Confirms that the hand-built body takes exactly the planned fill before the long values are
    // appended.
    ASSERT_EQ(body.size(), fill);
    // Four nine-character values of 11 bytes each then straddle the end of the first buffer, for
    // every gap from 0 to 16.
    for (int i = 0; i < 4; ++i) {
      const std::string x = "value-" + std::to_string(100 + i);
      v.push_back(x);
      body.push_back(static_cast<uint8_t>(x.size() + 1));
      body.insert(body.end(), x.begin(), x.end());
      body.push_back(0);
    }
    // A new context for each gap, so every run starts from the initial capacity.
    kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
    const bytes_t s = build_strings(v, 255, "g", ctx);
    // The stream must be the header and name followed by exactly this body, so no byte is lost or
    // doubled where the buffer grows.
    ASSERT_EQ(s.size(), before_body + body.size()) << gap;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), s.begin() + before_body)) << gap;
    kova_data_compr_buf_free(ctx);
  }
}

TEST(BinaryCodec, EveryOperationIsNotOffered) {
  const datatype_ops_t* ops = ops_of(KOVA_DT_BINARY);
  kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  log_capture_t log;
  // An unsupported begin returns ENOSYS without logging, yet a 255-character name is still refused
  // as invalid, so the name is checked first.
  EXPECT_EQ(ops->compress_begin("b", 0, ctx), KOVA_ENOSYS);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(ops->compress_begin(std::string(255, 'n').c_str(), 0, ctx), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("[len=255]invalid field_name_len"));
  EXPECT_EQ(ops->compress_add("x", 1, nullptr, ctx), KOVA_ENOSYS);
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(ops->compress_end(&data, &len, 0, ctx), KOVA_ENOSYS);
  const void* values = &len;
  uint32_t size = 5;
  // Though unsupported, uncompress still clears its outputs: values becomes null and size 0.
  EXPECT_EQ(ops->uncompress(kStringExample.data(), 20, &values, &size, nullptr, nullptr, 0),
            KOVA_ENOSYS);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(size, 0u);

  // Rollback: nothing to take back is 22; a rollback point is cleared with 40.
  EXPECT_EQ(ops->compress_rollback(ctx), KOVA_EINVAL);
  ASSERT_EQ(kova_data_compress_string_begin("s", 10, ctx), 0);
  ASSERT_EQ(kova_data_compress_string_add("ab", 2, nullptr, ctx), 0);
  log.clear();
  // The binary rollback is unsupported but still uses up the rollback point that the string add
  // left. The string codec's own rollback is therefore refused afterwards.
  EXPECT_EQ(ops->compress_rollback(ctx), KOVA_ENOSYS);
  EXPECT_TRUE(log.contains("ENOSYS"));
  EXPECT_EQ(kova_data_compress_string_rollback(ctx), KOVA_EINVAL);
  kova_data_compr_buf_free(ctx);
}

}  // namespace
