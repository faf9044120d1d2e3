/*
 * Tests the codec that turns a text record of sensor groups into a compact binary blob, using
 * tpcxiot_blob_compress, and restores it byte for byte, using tpcxiot_blob_uncompress. The helpers
 * build expected blobs by hand. A blob is a 2-byte little-endian body length and a 2-byte
 * checksum, then a body: a varint-length title, a float value, an 8-byte time, a count byte, one
 * 4-byte number per stored group, and optionally a tail flag with a tail. The tests check exact
 * layouts, which groups fall into the tail, the refusal codes and log messages, random
 * benchmark-shaped records and every cut or one-byte change of a blob.
 */
#include "client/kova_cli_blob.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A blob body built by hand, value by value.
struct body_t {
  // Bytes appended in call order; the finished body is read from here.
  bytes_t b;
  body_t& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Writes the low n bytes of v, least significant first: le(7, 4) gives 07 00 00 00. A smaller n
  // cuts the field short, which the malformed-blob cases use.
  body_t& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Copies the float's bit pattern rather than converting it, so infinity and NaN can be written.
  body_t& f32(float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return le(u, 4);
  }
  // Length as a varint: seven bits per byte, low group first, with the high bit set on every byte
  // but the last. For example, 900 (0x384) gives 0x84 0x07; the raw bytes follow.
  body_t& bytes(const std::string& s) {
    uint32_t n = static_cast<uint32_t>(s.size());
    while (n >= 0x80) {
      b.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Title, value, time and count: the fixed start of every body.
  body_t& head(const std::string& title, float value, uint64_t time, uint8_t count) {
    return bytes(title).f32(value).le(time, 8).u8(count);
  }
};

// The low 16 bits of zlib's CRC-32, started at 0; this is the value a blob header holds.
uint16_t crc16(const uint8_t* p, size_t n) {
  return static_cast<uint16_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// The body behind its length and checksum.
bytes_t frame(const bytes_t& body) {
  bytes_t blob;
  // Truncated to 16 bits, so a hand-built body must stay at or below 65535 bytes to describe
  // itself.
  const uint16_t len = static_cast<uint16_t>(body.size());
  const uint16_t crc = crc16(body.data(), body.size());
  // Header order: length low, length high, checksum low, checksum high.
  blob = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(crc),
          static_cast<uint8_t>(crc >> 8)};
  blob.insert(blob.end(), body.begin(), body.end());
  return blob;
}

// Recomputes the checksum after a fault was put into the body.
void fix_checksum(bytes_t* blob) {
  // The checksum covers only the body, from byte 4 on. After a body byte is changed, this lets the
  // change reach the decoder instead of failing the checksum test.
  const uint16_t crc = crc16(blob->data() + 4, blob->size() - 4);
  (*blob)[2] = static_cast<uint8_t>(crc);
  (*blob)[3] = static_cast<uint8_t>(crc >> 8);
}

// For example, group("s1", "12.5000", "5", "7") gives "s1_value:12.5000:timestamp:5:7".
std::string group(const std::string& title, const std::string& value, const std::string& time,
                  const std::string& number) {
  return title + "_value:" + value + ":timestamp:" + time + ":" + number;
}

// A record of groups that share the title, value and time.
std::string record(const std::string& title, const std::string& value, const std::string& time,
                   const std::vector<std::string>& numbers) {
  // For example, record("s1", "1.0000", "5", {"7", "8"}) gives
  // "s1:s1_value:1.0000:timestamp:5:7:s1_value:1.0000:timestamp:5:8".
  std::string text = title;
  for (const std::string& n : numbers) text += ":" + group(title, value, time, n);
  return text;
}

int32_t compress(const std::string& text, bytes_t* blob) {
  // Preset to a non-empty value so the tests can see that a refused call empties the output rather
  // than leaving it as it was.
  std::string out = "stale";
  const int32_t rc = tpcxiot_blob_compress(text.data(), static_cast<int32_t>(text.size()), &out);
  blob->assign(out.begin(), out.end());
  return rc;
}

// Like compress, it fills the output with "stale" first so a failed call can be checked for an
// empty result.
int32_t uncompress(const bytes_t& blob, std::string* text) {
  *text = "stale";
  return tpcxiot_blob_uncompress(blob.data(), static_cast<int32_t>(blob.size()), text);
}

// Compresses and restores, expecting the exact text back; returns the blob.
bytes_t round_trip(const std::string& text) {
  bytes_t blob;
  // Uses EXPECT rather than ASSERT so the caller keeps running; callers that must stop check
  // HasFailure themselves.
  EXPECT_EQ(compress(text, &blob), 0) << text;
  std::string back;
  EXPECT_EQ(uncompress(blob, &back), 0) << text;
  EXPECT_EQ(back, text);
  return blob;
}

// Byte offset of the count in a body with this title (after the 4-byte head).
size_t count_offset(const std::string& title) { return 4 + 1 + title.size() + 4 + 8; }

// The same time as the text in a record and as the number in the head's 8 bytes.
const std::string kTime = "1600000000000";
const uint64_t kTimeValue = 1600000000000ull;

// Both groups share title, value and time, so they become one head with count 2, then each number
// as 4 little-endian bytes; 12.5 is exact in a float.
TEST(TpcxiotBlob, TwoGroupRecordHasTheHandBuiltLayout) {
  const std::string text = record("s1", "12.5000", kTime, {"7", "8"});
  const bytes_t blob = round_trip(text);
  EXPECT_EQ(blob, frame(body_t().head("s1", 12.5f, kTimeValue, 2).le(7, 4).le(8, 4).b));
}

// The second group's time differs by one, so it cannot share the head; it is kept as flag 0 and
// the raw text, with its leading ':'.
TEST(TpcxiotBlob, GroupWithAnotherTimeStartsAPlainTail) {
  const std::string tail = ":" + group("s1", "12.5000", "1600000000001", "8");
  const std::string text = record("s1", "12.5000", kTime, {"7"}) + tail;
  const bytes_t blob = round_trip(text);
  EXPECT_EQ(blob, frame(body_t().head("s1", 12.5f, kTimeValue, 1).le(7, 4).u8(0).bytes(tail).b));
}

// The eight identical groups repeat, so Snappy shrinks them and the flag is 1. The ASSERT_LT
// guards that premise before the layout is compared.
TEST(TpcxiotBlob, LongRepetitiveTailIsSnappyCompressed) {
  std::string tail;
  for (int i = 0; i < 8; ++i) tail += ":" + group("s1", "12.5000", "1600000000001", "8");
  const std::string text = record("s1", "12.5000", kTime, {"7"}) + tail;
  const bytes_t blob = round_trip(text);
  std::string packed;
  snappy::Compress(tail.data(), tail.size(), &packed);
  ASSERT_LT(packed.size(), tail.size());
  EXPECT_EQ(blob, frame(body_t().head("s1", 12.5f, kTimeValue, 1).le(7, 4).u8(1).bytes(packed).b));
}

// The tail is 901 bytes. Snappy's bound for that, 32 + 901 + 901/6, is 1083, so it goes in raw
// with flag 0 even though it is all 'x'.
TEST(TpcxiotBlob, TailTooLongForTheSnappyRoomIsStoredAsItIs) {
  // Compressible, but Snappy's worst case for it passes 1024 bytes.
  const std::string tail = ":" + std::string(900, 'x');
  const bytes_t blob = round_trip(record("s1", "12.5000", kTime, {"7"}) + tail);
  EXPECT_EQ(blob, frame(body_t().head("s1", 12.5f, kTimeValue, 1).le(7, 4).u8(0).bytes(tail).b));
}

// Every field of a group that is not written as the blob would restore it
// sends that group and the ones after it into the tail, and the record still
// round-trips byte for byte.
TEST(TpcxiotBlob, GroupThatWouldNotRestoreExactlyGoesIntoTheTail) {
  const std::string good = group("s1", "12.5000", kTime, "7");
  // The count is the expected count byte: 2 when the second group is stored, 1 when it goes to the
  // tail.
  const struct {
    std::string second;  // the second group
    uint8_t count;
  } cases[] = {
      {group("s1", "12.5000", kTime, "8"), 2},
      {group("s1", "12.5000", kTime, "-2147483648"), 2},
      {group("s1", "12.5000", kTime, "2147483647"), 2},
      {group("s1", "12.5000", kTime, "007"), 1},
      {group("s1", "12.5000", kTime, "+7"), 1},
      {group("s1", "12.5000", kTime, "-0"), 1},
      {group("s1", "12.5000", kTime, "2147483648"), 1},
      {group("s1", "12.5000", kTime, "-"), 1},
      {group("s1", "12.5000", kTime, ""), 1},
      {group("s1", "12.5000", kTime, "7x"), 1},
      {group("s1", "12.5000", kTime, " 7"), 1},
      {group("s1", "12.5000", kTime, "7\t"), 1},
      {group("s1", "12.5000", "0" + kTime, "8"), 1},
      {group("s1", "12.5000", "+" + kTime, "8"), 1},
      {group("s1", "12.5000", kTime + " ", "8"), 1},
      {group("s1", "012.5000", kTime, "8"), 1},
      {group("s1", "+12.5000", kTime, "8"), 1},
      {group("s1", " 12.5000", kTime, "8"), 1},
      {" " + group("s1", "12.5000", kTime, "8"), 1},
      {"s1_value:12.5000: timestamp:" + kTime + ":8", 1},
  };
  for (const auto& c : cases) {
    // This has the same shape as record(). For title "s1", the count sits at offset 4 + 1 + 2 + 4
    // + 8 = 19.
    const std::string text = "s1:" + good + ":" + c.second;
    const bytes_t blob = round_trip(text);
    // Checked before indexing, so a short blob fails the test instead of reading out of range.
    ASSERT_GT(blob.size(), count_offset("s1")) << text;
    EXPECT_EQ(blob[count_offset("s1")], c.count) << text;
  }
}

TEST(TpcxiotBlob, FieldsAfterTheLastGroupFormTheTail) {
  // Even a lone ":" with an empty field after it becomes a tail. The tail keeps its leading ':'
  // and is stored raw.
  for (const char* extra : {":", ":x", ":a:b:c:d", ": "}) {
    const std::string text = record("s1", "12.5000", kTime, {"7", "8"}) + extra;
    const bytes_t blob = round_trip(text);
    EXPECT_EQ(
        blob,
        frame(body_t().head("s1", 12.5f, kTimeValue, 2).le(7, 4).le(8, 4).u8(0).bytes(extra).b))
        << text;
  }
}

TEST(TpcxiotBlob, ValuesRestoreWithFourDecimals) {
  // Each value has exactly four decimals and is exact or close enough in a float to print back the
  // same; 16777216 is 2^24.
  for (const char* value : {"3.0000", "0.0000", "-0.0000", "-3.5000", "0.1000", "1023.9999",
                            "-1000.0001", "16777216.0000", "0.0001"}) {
    round_trip(record("s1", value, kTime, {"1"}));
  }
  // A float that prints as 3 comes back as 3.0000.
  std::string text;
  // A hand-built blob with title "s", time 5 and number 1, to see the restored text format
  // directly.
  ASSERT_EQ(uncompress(frame(body_t().head("s", 3.0f, 5, 1).le(1, 4).b), &text), 0);
  EXPECT_EQ(text, "s:s_value:3.0000:timestamp:5:1");
  // The largest float has 39 digits before its '.'.
  ASSERT_EQ(uncompress(frame(body_t().head("s", FLT_MAX, 5, 1).le(1, 4).b), &text), 0);
  // The value is printed in full with fixed notation, never with an exponent.
  EXPECT_EQ(text, "s:s_value:340282346638528859811704183484516925440.0000:timestamp:5:1");
}

// Records of the wrong shape and heads that would not restore exactly.
TEST(TpcxiotBlob, RefusesRecordsItCannotStoreExactly) {
  const std::string g = group("s1", "12.5000", kTime, "7");
  // One byte over the 63-byte title that RefusesMalformedBlobs shows restoring.
  const std::string title64(64, 't');
  std::string many = "s1";
  // 255 groups, one over the count that can be stored; the random test stays at 254.
  for (int i = 0; i < 255; ++i) many += ":" + g;
  // Each log is a substring that the captured log must contain for that refusal.
  const struct {
    std::string text;
    const char* log;
  } cases[] = {
      {"s1:" + g.substr(0, g.rfind(':')), "[src_count=5] parament number error."},
      {title64 + ":" + group(title64, "1.0000", "5", "1"), "[arr[0].len = 64] bigger than buf"},
      {"s1:s1_value:" + std::string(60, '0') + "12.5000:timestamp:5:1",
       "[arr[2].len=67] bigger than buf length"},
      {"s1:s1_value:1.0000:timestamp:" + std::string(63, '0') + "5:1",
       "[arr[4].len=64] bigger than buf length"},
      {many, "[count=255]"},
      {"s1:" + g + ":s1_value:12.50:timestamp:" + kTime + ":8", "invalid value."},
      {"s1:" + g + ":s1_value:12.50000:timestamp:" + kTime + ":8", "invalid value."},
      {"s1:" + g + ":s1_value:12:timestamp:" + kTime + ":8", "invalid ."},
      {"s1:" + g + ":s1_value:12.6000:timestamp:" + kTime + ":8", "parament error."},
      {"s1:" + g + ":s2_value:12.5000:timestamp:" + kTime + ":8", "title error."},
      {"s1:" + g + ":s1_value:12.5000:time:" + kTime + ":8", "timestamp error."},
      {" s1:" + group("s1", "12.5000", kTime, "7"), "title with blanks around it."},
      {record("s1", "12.5", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", " 12.5000", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "+12.5000", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "1e1", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "inf", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "nan", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "1e39", kTime, {"7"}), "value does not restore to its text."},
      // More digits than a float keeps.
      {record("s1", "1234567.1234", kTime, {"7"}), "value does not restore to its text."},
      {record("s1", "12.5000", "0", {"7"}), "time is not a decimal above 0."},
      {record("s1", "12.5000", "-5", {"7"}), "time is not a decimal above 0."},
      {record("s1", "12.5000", "05", {"7"}), "time is not a decimal above 0."},
      {record("s1", "12.5000", "5 ", {"7"}), "time is not a decimal above 0."},
      {record("s1", "12.5000", "99999999999999999999", {"7"}), "time is not a decimal above 0."},
      {record("s1", "12.5000", "x", {"7"}), "time is not a decimal above 0."},
      // The first group cannot be stored: nothing would be gained and a
      // blob always holds a group.
      {record("s1", "12.5000", kTime, {"x"}), "[count=0]no group stored."},
      {record("s1", "12.5000", kTime, {"7 "}), "[count=0]no group stored."},
      {"s1:" + g + ":" + std::string(70000, 'z'), "[body=70"},
  };
  for (const auto& c : cases) {
    log_capture_t log;
    bytes_t blob;
    // Every refusal returns 22 and leaves the blob empty. The text is cut to 120 characters in the
    // message because one case is 70000 bytes long.
    EXPECT_EQ(compress(c.text, &blob), 22) << c.text.substr(0, 120);
    EXPECT_TRUE(blob.empty());
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
}

// Null data, zero length and a null output are each refused with 22. A 4-byte blob holds only a
// header with an empty body and is refused too.
TEST(TpcxiotBlob, RefusesNoText) {
  log_capture_t log;
  std::string out = "stale";
  EXPECT_EQ(tpcxiot_blob_compress(nullptr, 10, &out), 22);
  EXPECT_EQ(tpcxiot_blob_compress("s", 0, &out), 22);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.contains("[data_len = 0] parament error."));
  EXPECT_EQ(tpcxiot_blob_compress("s", 1, nullptr), 22);
  EXPECT_EQ(tpcxiot_blob_uncompress(nullptr, 10, &out), 22);
  EXPECT_EQ(tpcxiot_blob_uncompress(reinterpret_cast<const uint8_t*>("abcd"), 4, &out), 22);
  EXPECT_EQ(tpcxiot_blob_uncompress(reinterpret_cast<const uint8_t*>("abcde"), 5, nullptr), 22);
}

// Blobs built by hand that a compressor never writes.
TEST(TpcxiotBlob, RefusesMalformedBlobs) {
  const std::string tail = ":" + group("s1", "12.5000", "1600000000001", "8");
  std::string packed_tail;
  snappy::Compress(tail.data(), tail.size(), &packed_tail);
  // Valid Snappy data that restores to "x", a tail without its leading ':'.
  std::string packed_no_colon;
  snappy::Compress("x", 1, &packed_no_colon);
  // 1025 bytes, one over the 1024 that a restored Snappy tail may reach (logged as [cl=1025]).
  const std::string big(1025, ':');
  std::string packed_big;
  snappy::Compress(big.data(), big.size(), &packed_big);
  auto head = [](uint8_t count) { return body_t().head("s1", 12.5f, kTimeValue, count); };
  // Flips the lowest bit of the checksum's low byte, so the body no longer matches it.
  bytes_t crc_altered = frame(head(1).le(7, 4).b);
  crc_altered[2] ^= 1;
  // The header now claims one byte more than the body holds.
  bytes_t length_altered = frame(head(1).le(7, 4).b);
  length_altered[0] += 1;
  const struct {
    bytes_t blob;
    // 22 for bad content, 120 where the time or number bytes run out, and 14 for Snappy failures.
    int32_t rc;
    const char* log;
  } cases[] = {
      {crc_altered, 22, "data Inconsistent "},
      {length_altered, 22, "parament length error."},
      {frame(body_t().head(std::string(64, 't'), 1.0f, 5, 1).le(7, 4).b), 22, "title longer"},
      {frame(body_t().head("s1", INFINITY, 5, 1).le(7, 4).b), 22, "value is not finite."},
      {frame(body_t().head("s1", NAN, 5, 1).le(7, 4).b), 22, "value is not finite."},
      {frame(body_t().head("s1", 1.0f, 0, 1).le(7, 4).b), 22, "wilo_reader_read_uint64 failed."},
      {frame(body_t().head("s1", 1.0f, 1ull << 63, 1).le(7, 4).b), 22, "read_uint64 failed."},
      {frame(head(0).b), 22, "[r=0][count=0]wilo_reader_read failed."},
      {frame(head(255).le(7, 4).b), 22, "[count=255]wilo_reader_read failed."},
      {frame(body_t().bytes("s1").f32(1.0f).le(5, 8).b), 22, "[count=0]wilo_reader_read failed."},
      {frame(body_t().bytes("s1").f32(1.0f).le(5, 7).b), 120, "read_uint64 failed."},
      {frame(head(2).le(7, 4).b), 120, "wilo_reader_read failed."},
      {frame(head(1).le(7, 3).b), 120, "wilo_reader_read failed."},
      {frame(head(1).le(7, 4).u8(2).bytes(tail).b), 22, "[flag=2]invalid tail flag."},
      {frame(head(1).le(7, 4).u8(0).bytes(tail).u8(0).b), 22, "[left=1]bytes after the tail."},
      {frame(head(1).le(7, 4).u8(0).bytes("").b), 22, "wilo_reader_read_bytes failed."},
      {frame(head(1).le(7, 4).u8(0).u8(5).b), 22, "[r=120]wilo_reader_read_bytes failed."},
      {frame(head(1).le(7, 4).u8(0).bytes("x" + tail).b), 22, "s must leadding by :"},
      {frame(head(1).le(7, 4).u8(1).bytes(packed_no_colon).b), 22, "s must leadding by :"},
      {frame(head(1).le(7, 4).u8(1).bytes(tail).b), 14, "snappy_uncompress"},
      {frame(head(1).le(7, 4).u8(1).bytes(packed_big).b), 14,
       "[cl=1025]snappy_uncompressed_length"},
      {frame(head(1).le(7, 4).u8(1).bytes(std::string(1, '\0')).b), 14, "[cl=0]snappy_uncomp"},
      {frame(head(1).le(7, 4).u8(1).bytes(packed_tail.substr(0, packed_tail.size() - 1)).b), 14,
       "snappy_uncompress error"},
  };
  for (const auto& c : cases) {
    log_capture_t log;
    std::string text;
    EXPECT_EQ(uncompress(c.blob, &text), c.rc) << c.log;
    // Every refusal, whatever its code, leaves the output empty.
    EXPECT_TRUE(text.empty()) << c.log;
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
  // The well-formed neighbours of those blobs restore.
  std::string text;
  // The same packed_tail that is refused raw under flag 1 restores when it is flagged correctly.
  EXPECT_EQ(uncompress(frame(head(1).le(7, 4).u8(1).bytes(packed_tail).b), &text), 0);
  EXPECT_EQ(text, record("s1", "12.5000", kTime, {"7"}) + tail);
  EXPECT_EQ(uncompress(frame(body_t().head(std::string(63, 't'), 1.0f, 5, 1).le(7, 4).b), &text),
            0);
}

// Records shaped as the benchmark writes them: many groups, random values,
// times and numbers, some groups with another time or number text that
// cannot be stored, and tails that do and do not compress.
TEST(TpcxiotBlob, RandomBenchmarkRecordsRoundTrip) {
  // The fixed seed makes the 300 records the same on every run.
  std::mt19937_64 rng(18);
  auto pick = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  int with_tail = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const std::string title = "sensor_" + std::to_string(pick(0, 99999));
    char value[32];
    // Scaled by 10000: -12345 prints as "-1.2345", and the bound gives at most 1023.9999.
    const int64_t v = pick(-10239999, 10239999);  // below 1024 in magnitude
    snprintf(value, sizeof value, "%s%lld.%04lld", v < 0 ? "-" : "", std::llabs(v) / 10000,
             std::llabs(v) % 10000);
    // From 1 to INT64_MAX, the range the reader accepts; 0 and 1<<63 are refused in
    // RefusesMalformedBlobs.
    const std::string time = std::to_string(pick(1, INT64_MAX));
    const int64_t groups = pick(1, 254);
    // One record in four picks a break point. If it equals groups, no group is changed. It is at
    // least 1, so the first group is always stored and the count is never 0.
    const int64_t stored = pick(0, 3) == 0 ? pick(1, groups) : groups;
    std::string text = title;
    for (int64_t i = 0; i < groups; ++i) {
      std::string number = std::to_string(pick(INT32_MIN, INT32_MAX));
      std::string t = time;
      // A "0" before the time or number makes the group's text differ from what it would restore
      // to. That group and every one after it go to the tail.
      if (i == stored) {
        // A leading zero: the same number, but not the text it restores to.
        std::string& field = pick(0, 1) ? t : number;
        field = "0" + field;
      }
      text += ":" + group(title, value, t, number);
    }
    if (pick(0, 3) == 0) {
      std::string extra(static_cast<size_t>(pick(1, 600)), 'a');
      // About half the characters are 'a' and the rest are printable, so some tails compress and
      // some do not.
      for (char& c : extra) c = pick(0, 1) ? 'a' : static_cast<char>(pick(32, 126));
      // Another ':' could make the extra fields look like a broken group.
      std::replace(extra.begin(), extra.end(), ':', ';');
      text += ":" + extra;
    }
    const bytes_t blob = round_trip(text);
    // Stops at the first failing record instead of reporting the same fault many times.
    ASSERT_FALSE(HasFailure()) << text.substr(0, 200);
    EXPECT_LT(blob.size(), text.size());
    EXPECT_EQ(blob[count_offset(title)], stored);
    // Counts blobs with bytes past the count byte and the stored numbers, meaning a flag and a
    // tail are present.
    with_tail += blob.size() > count_offset(title) + 1 + 4 * static_cast<size_t>(stored);
  }
  // Makes sure the tail paths were really exercised across the 300 records.
  EXPECT_GT(with_tail, 50);
}

// Every cut and every single-byte change of a blob gives an error with an
// empty output, or (a change the checksum does not see) the original text;
// with the checksum fixed after the change, it gives an error or some text.
TEST(TpcxiotBlob, DamagedBlobsAreRefusedOrRestoreExactly) {
  std::string long_tail;
  for (int i = 0; i < 8; ++i) long_tail += ":" + group("s1", "12.5000", "1600000000001", "8");
  // The three shapes are: every group stored, a raw tail, and a Snappy tail.
  const std::string texts[] = {
      record("s1", "12.5000", kTime, {"7", "8", "9"}),
      record("s1", "12.5000", kTime, {"7"}) + ":" + group("s1", "12.5000", "1", "8"),
      record("s1", "12.5000", kTime, {"7"}) + long_tail,
  };
  for (const std::string& text : texts) {
    const bytes_t blob = round_trip(text);
    std::string back;
    // Every proper prefix, including the empty one, must be refused and leave the output empty.
    for (size_t n = 0; n < blob.size(); ++n) {
      const bytes_t cut(blob.begin(), blob.begin() + static_cast<ptrdiff_t>(n));
      EXPECT_NE(uncompress(cut, &back), 0) << n;
      EXPECT_TRUE(back.empty());
    }
    for (size_t i = 0; i < blob.size(); ++i) {
      // Lowest bit, highest bit, and all bits of the byte.
      for (uint8_t mask : {0x01, 0x80, 0xff}) {
        bytes_t bad = blob;
        bad[i] ^= mask;
        const int32_t rc = uncompress(bad, &back);
        // A change the checksum does not catch must still give exactly the original text.
        if (rc == 0) {
          EXPECT_EQ(back, text) << i;
        } else {
          EXPECT_TRUE(back.empty());
        }
        // For header bytes, fixing the checksum would undo a checksum-byte change and leave a
        // length change as it is, so only body changes are re-checksummed.
        if (i < 4) continue;
        fix_checksum(&bad);
        // With a matching checksum, the changed body reaches the decoder. Any text may come back,
        // but an error must still leave the output empty.
        if (uncompress(bad, &back) != 0) {
          EXPECT_TRUE(back.empty());
        }
      }
    }
  }
}

}  // namespace
