// The body of the column stream decoder fuzz targets: every input is decoded
// as a whole stream and as a bare body, into a caller's holder and into the
// thread's own. A failed decode must leave no output; a successful one must
// hand out only memory it may: values inside the holder (int, int64,
// datetime, bool), inside the source (float, double), or pointers to strings
// that end inside the source (string); a name that ends inside the source.
// Decoded values must also survive being encoded again and decoded back.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#ifndef KOVA_TESTS_FUZZ_KOVA_DATA_UNCOMPRESS_FUZZ_H_
#define KOVA_TESTS_FUZZ_KOVA_DATA_UNCOMPRESS_FUZZ_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "compr/kova_data_compr.h"
#include "fuzz_util.h"
#include "kova/kova_codec.h"
#include "sql/data_type_table.h"

// Where a type's decoded values live.
enum fuzz_out_t { kFuzzOutHolder, kFuzzOutSource, kFuzzOutStrings };

struct fuzz_codec_t {
  int32_t type;
  fuzz_out_t out;
  uint32_t width;  // bytes per value; 1 where any size is allowed (double)
};

inline bool fuzz_inside(const void* p, size_t n, const uint8_t* src, size_t len) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return q >= src && q <= src + len && n <= static_cast<size_t>(src + len - q);
}

// Encodes the decoded values again with the type's own codec, decodes the
// body back and compares.
inline void fuzz_round_trip(const fuzz_codec_t& c, const void* values, uint32_t size) {
  const datatype_ops_t* ops = datatype_info(c.type)->ops;
  static kova_data_compr_buf_t* ctx = kova_data_compr_buf_new();
  static kova_data_uncompr_buf_t* again = kova_data_uncompr_buf_new();
  FUZZ_CHECK(ctx && again);
  FUZZ_CHECK(ops->compress_begin("f", 255, ctx) == 0);
  const uint8_t* v = static_cast<const uint8_t*>(values);
  for (uint32_t at = 0; at < size; at += c.width) {
    if (c.out == kFuzzOutStrings) {
      const char* s = nullptr;
      memcpy(&s, v + at, sizeof s);
      FUZZ_CHECK(ops->compress_add(s, static_cast<uint32_t>(strlen(s)), nullptr, ctx) == 0);
    } else {
      FUZZ_CHECK(ops->compress_add(v + at, c.width, nullptr, ctx) == 0);
    }
  }
  const uint8_t* body = nullptr;
  uint32_t body_len = 0;
  FUZZ_CHECK(ops->compress_end(&body, &body_len, 1, ctx) == 0);
  const void* back = nullptr;
  uint32_t back_size = 0;
  FUZZ_CHECK(ops->uncompress(body, body_len, &back, &back_size, nullptr, again, 1) == 0);
  FUZZ_CHECK(back_size == size);
  if (c.out != kFuzzOutStrings) {
    FUZZ_CHECK(memcmp(back, values, size) == 0);
    return;
  }
  for (uint32_t at = 0; at < size; at += 8) {
    const char* a = nullptr;
    const char* b = nullptr;
    memcpy(&a, v + at, sizeof a);
    memcpy(&b, static_cast<const uint8_t*>(back) + at, sizeof b);
    FUZZ_CHECK(strcmp(a, b) == 0);
  }
}

inline void fuzz_decode_once(const fuzz_codec_t& c, const uint8_t* src, uint32_t len, int32_t raw,
                             kova_data_uncompr_buf_t* holder) {
  const void* values = src;  // must be overwritten
  uint32_t size = 12345;
  const char* name = "unset";
  const int32_t rc =
      datatype_info(c.type)->ops->uncompress(src, len, &values, &size, &name, holder, raw);
  if (rc != 0) {
    FUZZ_CHECK(values == nullptr && size == 0);
    return;
  }
  if (!raw) {
    FUZZ_CHECK(name != nullptr);
    FUZZ_CHECK(fuzz_inside(name, 1, src, len));
    FUZZ_CHECK(
        memchr(name, 0, static_cast<size_t>(src + len - reinterpret_cast<const uint8_t*>(name))));
  }
  if (size == 0) return;
  FUZZ_CHECK(size % c.width == 0);
  switch (c.out) {
    case kFuzzOutHolder: {
      kova_data_uncompr_buf_t* h = holder ? holder : kova_data_uncompr_buf();
      FUZZ_CHECK(h && values == h->values.data() && size == h->values.size());
      if (c.type == KOVA_DT_BOOL) {
        for (uint32_t i = 0; i < size; ++i) FUZZ_CHECK(static_cast<const uint8_t*>(values)[i] <= 1);
      }
      break;
    }
    case kFuzzOutSource:
      FUZZ_CHECK(fuzz_inside(values, size, src, len));
      break;
    case kFuzzOutStrings: {
      kova_data_uncompr_buf_t* h = holder ? holder : kova_data_uncompr_buf();
      FUZZ_CHECK(h && values == h->values.data() && size == h->values.size());
      for (uint32_t at = 0; at < size; at += 8) {
        const uint8_t* p = nullptr;
        memcpy(&p, static_cast<const uint8_t*>(values) + at, sizeof p);
        FUZZ_CHECK(fuzz_inside(p, 1, src, len));
        FUZZ_CHECK(memchr(p, 0, static_cast<size_t>(src + len - p)) != nullptr);
      }
      break;
    }
  }
  if (c.out != kFuzzOutSource) fuzz_round_trip(c, values, size);
}

inline const compr_format_t& fuzz_format(int32_t type) {
  switch (type) {
    case KOVA_DT_BOOL:
      return kComprFormatBool;
    case KOVA_DT_INT:
      return kComprFormatInt;
    case KOVA_DT_INT64:
      return kComprFormatInt64;
    case KOVA_DT_DATETIME:
      return kComprFormatDatetime;
    case KOVA_DT_FLOAT:
      return kComprFormatFloat;
    case KOVA_DT_DOUBLE:
      return kComprFormatDouble;
    default:
      return kComprFormatString;
  }
}

// The whole target: both raw modes, the caller's holder and the thread's;
// then the input with its length word, type and CRC made right, so that the
// checks behind the CRC and the body decoding see arbitrary bytes too.
inline int fuzz_uncompress(const fuzz_codec_t& c, const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static kova_data_uncompr_buf_t* own = kova_data_uncompr_buf_new();
  FUZZ_CHECK(own != nullptr);
  // An exactly sized copy: libFuzzer's buffer is one, but keep the bound
  // explicit for the address sanitizer.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* src = copy.empty() ? nullptr : copy.data();
  const uint32_t len = static_cast<uint32_t>(size);
  for (int32_t raw : {0, 1}) {
    fuzz_decode_once(c, src, len, raw, own);
    fuzz_decode_once(c, src, len, raw, nullptr);
  }
  if (size > 0) FUZZ_CHECK(memcmp(copy.data(), data, size) == 0);

  const compr_format_t& fmt = fuzz_format(c.type);
  if (size <= fmt.header) return 0;
  coding_store_u32(copy.data() + kComprOffLenType, len | static_cast<uint32_t>(c.type)
                                                             << kComprTypeShift);
  if (fmt.crc_offset >= 0) {
    const uint32_t off = static_cast<uint32_t>(fmt.crc_offset);
    coding_store_u32(copy.data() + off, compr_crc(copy.data(), len, off));
  }
  fuzz_decode_once(c, copy.data(), len, 0, own);
  return 0;
}

#endif  // KOVA_TESTS_FUZZ_KOVA_DATA_UNCOMPRESS_FUZZ_H_
