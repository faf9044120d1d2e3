// The column stream frame as every codec shares it: names, header checks in
// order, CRC, life cycle, the 28-bit length limit and the contexts.
#include "compr/kova_data_compr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "compr/kova_data_compr_float.h"
#include "compr/kova_data_compr_int.h"
#include "compr/kova_data_compr_string.h"
#include "kova_data_compr_test_util.h"
#include "test_util.h"

namespace {

// One row per column type. has_crc says whether the stream carries a CRC that decoding checks.
struct type_case_t {
  int32_t type;
  uint32_t header;  // H
  bool has_crc;
  bool refinish;  // a second final end succeeds
};

// Float and double have no CRC and can be finished twice. Int64 and datetime share an 18-byte
// header, and string is the only type with both a CRC and a repeatable end.
const type_case_t kTypes[] = {
    {KOVA_DT_BOOL, 10, true, false},  {KOVA_DT_INT, 14, true, false},
    {KOVA_DT_INT64, 18, true, false}, {KOVA_DT_DATETIME, 18, true, false},
    {KOVA_DT_FLOAT, 6, false, true},  {KOVA_DT_DOUBLE, 6, false, true},
    {KOVA_DT_STRING, 12, true, true},
};

// Adds value number i of a small sample to the stream in ctx.
int32_t add_sample(int32_t type, int i, kova_data_compr_buf_t* ctx = nullptr) {
  const datatype_ops_t* ops = ops_of(type);
  if (type == KOVA_DT_STRING) {
    static const char* const kText[] = {"alpha", "", "gamma-delta"};
    const char* s = kText[i % 3];
    return ops->compress_add(s, static_cast<uint32_t>(strlen(s)), nullptr, ctx);
  }
  uint8_t v[8] = {};
  // Numeric samples are 1000*i - 7, so -7, 993 and 1993 for the first three, which includes a
  // negative value; bools alternate 0 and 1.
  const int64_t x = 1000 * i - 7;
  if (type == KOVA_DT_FLOAT) {
    const float f = static_cast<float>(x);
    memcpy(v, &f, 4);
  } else if (type == KOVA_DT_DOUBLE) {
    const double d = static_cast<double>(x);
    memcpy(v, &d, 8);
  } else if (type == KOVA_DT_BOOL) {
    v[0] = static_cast<uint8_t>(i % 2);
  } else {
    memcpy(v, &x, 8);  // little-endian: the int codec reads the low 4 bytes
  }
  // Every non-string value is passed with length 8 from the zero-filled buffer, whatever the
  // type's width.
  return ops->compress_add(v, 8, nullptr, ctx);
}

bytes_t sample_stream(int32_t type, const char* name = "column_x", int count = 3,
                      kova_data_compr_buf_t* ctx = nullptr) {
  // Every type begins with max_length 20, which lies inside the 1 to 255 range the string codec
  // requires.
  EXPECT_EQ(ops_of(type)->compress_begin(name, 20, ctx), 0);
  for (int i = 0; i < count; ++i) EXPECT_EQ(add_sample(type, i, ctx), 0);
  return finish_stream(type, ctx);
}

std::string label(int32_t type) { return std::string("type ") + std::to_string(type); }

TEST(ColumnFrame, NameLengthLimits) {
  const std::string longest(254, 'n');
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    const bytes_t s = sample_stream(t.type, longest.c_str());
    ASSERT_FALSE(s.empty()) << label(t.type);
    // Byte 0 holds the name length counting its NUL, so 254 characters give 255, the most a byte
    // holds; a 255-character name would need 256 and is refused.
    EXPECT_EQ(s[0], 255) << label(t.type);
    decoder_t dec;
    decoded_t d = dec.run(t.type, s);
    ASSERT_EQ(d.rc, 0) << label(t.type);
    EXPECT_EQ(std::string(d.name), longest);

    log_capture_t log;
    EXPECT_EQ(ops_of(t.type)->compress_begin(std::string(255, 'n').c_str(), 20, nullptr),
              KOVA_EINVAL);
    EXPECT_TRUE(log.contains("[len=255]invalid field_name_len")) << label(t.type);
  }
}

TEST(ColumnFrame, AbsentNameIsOneNul) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
      const bytes_t s = sample_stream(t.type, name);
      ASSERT_GT(s.size(), t.header) << label(t.type);
      // A null name and an empty name are stored alike: length 1 and a single NUL right after the
      // header.
      EXPECT_EQ(s[0], 1);
      EXPECT_EQ(s[t.header], 0);
      decoder_t dec;
      decoded_t d = dec.run(t.type, s);
      ASSERT_EQ(d.rc, 0) << label(t.type);
      EXPECT_STREQ(d.name, "");
    }
  }
}

TEST(ColumnFrame, HeaderWordCarriesLengthAndType) {
  for (const type_case_t& t : kTypes) {
    const bytes_t s = sample_stream(t.type);
    // The word at offset 2 holds the total stream length in its low 28 bits and the type in its
    // top 4. For example, a 20-byte stream of type 3 gives 0x30000014.
    EXPECT_EQ(coding_load_u32(s.data() + 2),
              static_cast<uint32_t>(s.size()) | static_cast<uint32_t>(t.type) << 28)
        << label(t.type);
  }
}

TEST(ColumnFrame, EveryFlippedByteIsRefused) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    // Float and double streams have no CRC to catch a flipped body byte, so they are skipped.
    if (!t.has_crc) continue;
    const bytes_t good = sample_stream(t.type);
    decoder_t dec;
    for (size_t i = 0; i < good.size(); ++i) {
      bytes_t bad = good;
      bad[i] ^= 0xFF;
      log_capture_t log;
      EXPECT_EQ(dec.run(t.type, bad).rc, KOVA_EPROTO) << label(t.type) << " byte " << i;
      // The length and type word fails its own checks first.
      if (i < 2 || i > 5) {
        EXPECT_TRUE(log.contains("crc not match")) << i;
      }
    }
    // The check leaves the source untouched: the same bytes decode twice.
    for (int round = 0; round < 2; ++round) {
      decoded_t d = dec.run(t.type, good);
      EXPECT_EQ(d.rc, 0);
      // Equal bytes after each decode show that checking the CRC writes nothing into the source,
      // so the same buffer decodes again.
      EXPECT_EQ(memcmp(dec.source(), good.data(), good.size()), 0);
    }
  }
}

TEST(ColumnFrame, EachDecoderRefusesEveryOtherType) {
  for (const type_case_t& from : kTypes) {
    SCOPED_TRACE(label(from.type));
    const bytes_t s = sample_stream(from.type);
    for (const type_case_t& to : kTypes) {
      SCOPED_TRACE("as " + label(to.type));
      if (to.type == from.type) continue;
      log_capture_t log;
      decoder_t dec;
      // A stream of any other type is refused as invalid datatype, including int64 against
      // datetime despite their shared layout.
      EXPECT_EQ(dec.run(to.type, s).rc, KOVA_EPROTO) << label(from.type) << " as " << to.type;
      EXPECT_TRUE(log.contains("invalid datatype"));
    }
  }
  // The int example with its type nibble set to 3.
  bytes_t s = hex_bytes("02 04 14 00 00 30 91 A1 56 BB FE FF FF FF 76 00 0A 03 00 09");
  log_capture_t log;
  decoder_t dec;
  EXPECT_EQ(dec.run(KOVA_DT_INT, s).rc, KOVA_EPROTO);
  EXPECT_TRUE(log.contains("[src_len=20][all_len=20][data_type=3]invalid datatype"));
}

TEST(ColumnFrame, LengthChecks) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    const bytes_t s = sample_stream(t.type);
    decoder_t dec;
    log_capture_t log;
    // Cut short, and one byte too many.
    EXPECT_EQ(dec.run(t.type, bytes_t(s.begin(), s.end() - 1)).rc, KOVA_EPROTO);
    bytes_t longer = s;
    longer.push_back(0);
    EXPECT_EQ(dec.run(t.type, longer).rc, KOVA_EPROTO);
    EXPECT_TRUE(log.contains("[src_len=" + std::to_string(s.size() + 1) +
                             "][all_len=" + std::to_string(s.size()) + "]"));
    // No byte past the header; no source.
    log.clear();
    // A source that ends right after the header, with no name byte, is refused as an invalid
    // source with EINVAL rather than EPROTO.
    EXPECT_EQ(dec.run(t.type, bytes_t(s.begin(), s.begin() + t.header)).rc, KOVA_EINVAL);
    EXPECT_TRUE(log.contains("invalid source"));
    const void* values = nullptr;
    uint32_t size = 0;
    // A null source with a non-zero length is refused the same way.
    EXPECT_EQ(ops_of(t.type)->uncompress(nullptr, 40, &values, &size, nullptr, nullptr, 0),
              KOVA_EINVAL);
  }
}

TEST(ColumnFrame, EveryRawBodyPassesTheSameSourceCheck) {
  const uint8_t one = 0;
  for (const type_case_t& t : kTypes) {
    const datatype_ops_t* ops = ops_of(t.type);
    // A null body with a length, and one longer than any stream can be (not
    // read: the length alone refuses it).
    for (const auto& [src, len] : {std::make_pair(static_cast<const uint8_t*>(nullptr), 8u),
                                   std::make_pair(&one, kComprMaxStreamLen + 1)}) {
      log_capture_t log;
      const void* values = &one;
      uint32_t size = 9;
      // Raw mode runs the same source check, and on failure resets values to null and size to 0
      // from the non-null pointer and the 9 set here.
      EXPECT_EQ(ops->uncompress(src, len, &values, &size, nullptr, nullptr, 1), KOVA_EINVAL)
          << label(t.type) << " len " << len;
      EXPECT_TRUE(log.contains("invalid source")) << label(t.type);
      EXPECT_EQ(values, nullptr);
      EXPECT_EQ(size, 0u);
    }
    const void* values = &one;
    uint32_t size = 9;
    // A null body of length 0 is accepted as a column with no values.
    EXPECT_EQ(ops->uncompress(nullptr, 0, &values, &size, nullptr, nullptr, 1), 0) << label(t.type);
    EXPECT_EQ(size, 0u);
  }
}

TEST(ColumnFrame, NameChecks) {
  // The stream's name is "nm": name_len 3, bytes 'n' 'm' NUL after the header.
  struct {
    // Stored name lengths count the NUL, so "nm" is stored as 3.
    int name_len;  // stored name_len; -1 keeps 3
    int nul_byte;  // replaces the NUL; -1 keeps it
    const char* message;
  } cases[] = {
      {2, -1, "[len+0=2][last_c=109]invalid field_name: nm"},
      {0, -1, "[len+0=0][last_c=0]invalid field_name: "},
      {-1, 'o', "[len+0=3][last_c=111]invalid field_name: nmo"},
      {255, -1, "src_len too small"},
  };
  // A name_len of 2 leaves 'm' (109) as the last name byte instead of a NUL, 0 leaves no name at
  // all, and 'o' (111) in place of the NUL leaves the name unended. 255 claims more name bytes
  // than the stream holds.
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    const bytes_t good = sample_stream(t.type, "nm");
    for (const auto& c : cases) {
      bytes_t bad = good;
      if (c.name_len >= 0) bad[0] = static_cast<uint8_t>(c.name_len);
      // The NUL sits at header + 2, after 'n' and 'm'.
      if (c.nul_byte >= 0) bad[t.header + 2] = static_cast<uint8_t>(c.nul_byte);
      // The CRC is recomputed after each change, so the name check fires and not the CRC check;
      // float and double have no CRC to fix.
      fix_crc(t.type, &bad);
      log_capture_t log;
      decoder_t dec;
      EXPECT_EQ(dec.run(t.type, bad).rc, KOVA_EPROTO) << label(t.type) << " " << c.message;
      EXPECT_TRUE(log.contains(c.message)) << label(t.type) << " " << c.message;
    }
  }
}

TEST(ColumnFrame, SecondFinalEnd) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    const bytes_t first = sample_stream(t.type);
    log_capture_t log;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    // sample_stream has already finished this stream once. Only the refinish types return it
    // again; the others fail with EFAULT.
    const int32_t rc = ops_of(t.type)->compress_end(&data, &len, 0, nullptr);
    if (t.refinish) {
      ASSERT_EQ(rc, 0) << label(t.type);
      EXPECT_EQ(bytes_t(data, data + len), first);
    } else {
      EXPECT_EQ(rc, KOVA_EFAULT) << label(t.type);
      EXPECT_TRUE(log.contains("memory overflow"));
    }
  }
}

TEST(ColumnFrame, OnlyOneRollbackPerAdd) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    const bytes_t two = sample_stream(t.type, "r", 2);
    ASSERT_EQ(ops_of(t.type)->compress_begin("r", 20, nullptr), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(add_sample(t.type, i), 0);
    // Three adds and one rollback must equal a stream of the first two values; the second rollback
    // finds no rollback point left.
    EXPECT_EQ(ops_of(t.type)->compress_rollback(nullptr), 0) << label(t.type);
    log_capture_t log;
    EXPECT_EQ(ops_of(t.type)->compress_rollback(nullptr), KOVA_EINVAL) << label(t.type);
    EXPECT_TRUE(log.contains("rollback failed"));
    EXPECT_EQ(finish_stream(t.type), two) << label(t.type);
  }
}

TEST(ColumnFrame, OperationsNeedAStreamOfTheirOwnType) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
    const datatype_ops_t* ops = ops_of(t.type);
    log_capture_t log;
    // Nothing has begun in a new context, so its size of 0 is below the header size and the add is
    // refused.
    EXPECT_EQ(add_sample(t.type, 1, ctx), KOVA_EFAULT) << label(t.type);
    EXPECT_TRUE(log.contains("[sz=0][header=" + std::to_string(t.header) + "]size too small"));
    EXPECT_EQ(ops->compress_rollback(ctx), KOVA_EINVAL);
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    // Both the final end and the peek (last argument 1) report ENODATA when the context holds no
    // stream.
    EXPECT_EQ(ops->compress_end(&data, &len, 0, ctx), KOVA_ENODATA) << label(t.type);
    EXPECT_EQ(ops->compress_end(&data, &len, 1, ctx), KOVA_ENODATA) << label(t.type);

    // A stream of another layout in the context is left alone.
    for (const type_case_t& other : kTypes) {
      SCOPED_TRACE("with a stream of " + label(other.type));
      // Int64 and datetime share an 18-byte layout, so this pair is skipped along with the type
      // itself.
      if (other.type == t.type || (t.type == KOVA_DT_INT64 && other.type == KOVA_DT_DATETIME) ||
          (t.type == KOVA_DT_DATETIME && other.type == KOVA_DT_INT64)) {
        continue;
      }
      // sample_stream leaves the other type's stream already finished in ctx.
      const bytes_t s = sample_stream(other.type, "o", 2, ctx);
      EXPECT_EQ(add_sample(t.type, 1, ctx), KOVA_EFAULT) << label(t.type) << other.type;
      EXPECT_NE(ops->compress_end(&data, &len, 0, ctx), 0);
      EXPECT_EQ(ops->compress_rollback(ctx), KOVA_EINVAL);
      // The refused calls must leave that stream as it was. A refinish type returns the same bytes
      // again, and any other type fails its second end as before, giving an empty vector.
      EXPECT_EQ(finish_stream(other.type, ctx).size(), other.refinish ? s.size() : 0u);
    }
    kova_data_compr_buf_free(ctx);
  }
}

TEST(ColumnFrame, PeekedBodiesDecodeRawLikeTheWholeStream) {
  for (const type_case_t& t : kTypes) {
    SCOPED_TRACE(label(t.type));
    ASSERT_EQ(ops_of(t.type)->compress_begin("p", 20, nullptr), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(add_sample(t.type, i), 0);
    // A peek returns only the body, which must equal the last bytes of the finished stream.
    const bytes_t body = peek_body(t.type);
    const bytes_t whole = finish_stream(t.type);
    ASSERT_GT(whole.size(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), whole.end() - body.size()));
    decoder_t a;
    decoder_t b;
    decoded_t x = a.run(t.type, whole);
    kova_data_uncompr_buf_t* holder = kova_data_uncompr_buf_new();
    // Decoding the body raw into a caller holder must give the same size and values as decoding
    // the whole stream.
    decoded_t y = b.run(t.type, body, 1, holder);
    ASSERT_EQ(x.rc, 0);
    ASSERT_EQ(y.rc, 0);
    ASSERT_EQ(x.size, y.size) << label(t.type);
    if (t.type == KOVA_DT_STRING) {
      // String values are pointers into two different sources, so their text is compared instead
      // of their bytes, 8 bytes per pointer.
      for (size_t i = 0; i < x.size / 8; ++i) {
        EXPECT_STREQ(values_of<const char*>(x)[i], values_of<const char*>(y)[i]);
      }
    } else {
      EXPECT_EQ(memcmp(x.values, y.values, x.size), 0) << label(t.type);
    }
    kova_data_uncompr_buf_free(holder);
  }
}

TEST(ColumnFrame, AStreamNeverPassesTheLengthLimit) {
  // Values of 1 MiB fill the 28-bit length in about 256 adds.
  kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  ASSERT_EQ(kova_data_compress_string_begin("big", 255, ctx), 0);
  // Each 1 MiB add costs 1 MiB plus 4 bytes of body, so the 28-bit length fills after about 256
  // adds. The loop stops at the first refusal.
  const std::string value(1 << 20, 'v');
  uint32_t body_len = 0;
  int adds = 0;
  int32_t rc = 0;
  while ((rc = kova_data_compress_string_add(value.c_str(), 1 << 20, &body_len, ctx)) == 0) {
    ++adds;
  }
  EXPECT_EQ(rc, KOVA_ENODATA);
  // A refused add reports a body_len of 0.
  EXPECT_EQ(body_len, 0u);
  const bytes_t before = peek_body(KOVA_DT_STRING, ctx);
  // The peeked body holds exactly the accepted adds, so the refused one left no partial entry
  // behind.
  EXPECT_EQ(before.size(), static_cast<size_t>(adds) * ((1 << 20) + 4));
  // The refused add left everything as it was; a small value still fits.
  log_capture_t log;
  EXPECT_EQ(kova_data_compress_string_add(value.c_str(), 1 << 20, nullptr, ctx), KOVA_ENODATA);
  EXPECT_TRUE(log.contains("stream full"));
  // A refusal does not end the stream: a short value still fits in the room left.
  ASSERT_EQ(kova_data_compress_string_add("tail", 4, nullptr, ctx), 0);
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(kova_data_compress_string_end(&data, &len, 0, ctx), 0);
  EXPECT_LE(len, kComprMaxStreamLen);
  // The masked length field must equal the returned length, which stays within the 28-bit limit.
  EXPECT_EQ(coding_load_u32(data + 2) & kComprLenMask, len);
  const void* values = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(kova_data_uncompress_string(data, len, &values, &size, nullptr, nullptr, 0), 0);
  // One 8-byte pointer for each accepted value, plus one for "tail".
  EXPECT_EQ(size, 8u * (adds + 1));
  kova_data_compr_buf_free(ctx);
}

TEST(ColumnFrame, AFloatStreamNeverPassesTheLengthLimit) {
  kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  ASSERT_EQ(kova_data_compress_double_begin("d", 0, ctx), 0);
  const double x = 1.0;
  // Header and name take 8 bytes.
  const uint32_t fit = (kComprMaxStreamLen - 8) / 8;
  // fit is the largest count for which 8 + 8 * fit stays within the limit, so the next add must be
  // refused as stream full.
  for (uint32_t i = 0; i < fit; ++i) {
    ASSERT_EQ(kova_data_compress_double_add(&x, 8, nullptr, ctx), 0) << i;
  }
  log_capture_t log;
  EXPECT_EQ(kova_data_compress_double_add(&x, 8, nullptr, ctx), KOVA_ENODATA);
  EXPECT_TRUE(log.contains("stream full"));
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(kova_data_compress_double_end(&data, &len, 0, ctx), 0);
  // The finished length is exactly those 8 bytes plus 8 per value.
  EXPECT_EQ(len, 8 + 8 * fit);
  kova_data_compr_buf_free(ctx);
}

TEST(CodecContexts, ACallerContextBuildsASecondStreamOnTheSameThread) {
  kova_data_compr_buf_t* own = kova_data_compr_buf_new();
  ASSERT_NE(own, nullptr);
  // The int stream uses the thread's default context and the int64 stream the caller's. Adds to
  // both are interleaved, and each stream must still come out as if built alone.
  ASSERT_EQ(kova_data_compress_int_begin("v", 0, nullptr), 0);
  ASSERT_EQ(kova_data_compress_int64_begin("ts", 0, own), 0);
  const int32_t iv[] = {5, 3, 3, -2};
  const int64_t lv[] = {1000, 1001, 999};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(kova_data_compress_int_add(&iv[i], 4, nullptr, nullptr), 0);
    if (i < 3) {
      ASSERT_EQ(kova_data_compress_int64_add(&lv[i], 8, nullptr, own), 0);
    }
  }
  EXPECT_EQ(finish_stream(KOVA_DT_INT),
            hex_bytes("02 04 14 00 00 20 91 A1 56 BB FE FF FF FF 76 00 0A 03 00 09"));
  EXPECT_EQ(finish_stream(KOVA_DT_INT64, own),
            hex_bytes("03 08 19 00 00 30 A0 89 D2 96 E7 03 00 00 00 00 00 00 74 73 00 D0 0F "
                      "02 03"));
  // kova_data_compr_buf returns a given context unchanged and, for null, a different context: the
  // default one.
  EXPECT_EQ(kova_data_compr_buf(own), own);
  EXPECT_NE(kova_data_compr_buf(nullptr), own);
  kova_data_compr_buf_free(own);
}

TEST(CodecContexts, ACallerHolderKeepsEarlierOutputsIntact) {
  const bytes_t a = sample_stream(KOVA_DT_INT64, "a", 3);
  const bytes_t b = sample_stream(KOVA_DT_INT64, "b", 2);
  decoder_t da;
  decoder_t db;
  decoded_t x = da.run(KOVA_DT_INT64, a);
  // A copy of a's values, taken before b is decoded.
  const std::vector<int64_t> before = values_of<int64_t>(x);
  kova_data_uncompr_buf_t* holder = kova_data_uncompr_buf_new();
  // b decodes into a caller holder, so a's result, decoded without one, keeps its storage and
  // values.
  decoded_t y = db.run(KOVA_DT_INT64, b, 0, holder);
  ASSERT_EQ(y.rc, 0);
  EXPECT_NE(x.values, y.values);
  EXPECT_EQ(values_of<int64_t>(x), before);
  EXPECT_EQ(values_of<int64_t>(y).size(), 2u);
  kova_data_uncompr_buf_free(holder);
}

TEST(CodecContexts, EveryThreadHasItsOwnPair) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each build and decode 50 datetime streams at once through null contexts.
    // Lengths and values differ per thread and round, so any sharing of the default contexts would
    // show up as a mismatch.
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int64_t> v;
        for (int i = 0; i < 500 + t; ++i) v.push_back(int64_t{t} * 1000000 + i * (round + 1));
        if (kova_data_compress_datetime_ms_begin("t", 0, nullptr) != 0) ++failures;
        for (const int64_t& x : v) {
          if (kova_data_compress_datetime_ms_add(&x, 8, nullptr, nullptr) != 0) ++failures;
        }
        const uint8_t* data = nullptr;
        uint32_t len = 0;
        if (kova_data_compress_datetime_ms_end(&data, &len, 0, nullptr) != 0) ++failures;
        const void* values = nullptr;
        uint32_t size = 0;
        if (kova_data_uncompress_datetime_ms(data, len, &values, &size, nullptr, nullptr, 0) != 0 ||
            size != v.size() * 8 || memcmp(values, v.data(), size) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Failures are counted inside the threads instead of asserted there, and are checked once after
  // every thread has joined.
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
