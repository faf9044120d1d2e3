// Helpers shared by the column codec tests: hex literals, building a stream
// through a type's catalogue slots, decoding through them, and the fault
// injectors that keep a modified stream's CRC valid so that the check under
// test is the one that fires.
#ifndef KOVA_TESTS_KOVA_DATA_COMPR_TEST_UTIL_H_
#define KOVA_TESTS_KOVA_DATA_COMPR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compr/kova_data_compr.h"
#include "kova/kova_codec.h"
#include "sql/data_type_table.h"

using bytes_t = std::vector<uint8_t>;

// "02 0A ff" -> {0x02, 0x0A, 0xFF}
inline bytes_t hex_bytes(const char* text) {
  bytes_t out;
  int hi = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') {
      v = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      v = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      v = *p - 'A' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline const datatype_ops_t* ops_of(int32_t type) { return datatype_info(type)->ops; }

// Finishes the stream in ctx and copies it out; empty on failure.
inline bytes_t finish_stream(int32_t type, kova_data_compr_buf_t* ctx = nullptr) {
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  if (ops_of(type)->compress_end(&data, &len, 0, ctx) != 0) return {};
  return bytes_t(data, data + len);
}

// The body so far (peek), copied out; empty on failure.
inline bytes_t peek_body(int32_t type, kova_data_compr_buf_t* ctx = nullptr) {
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  if (ops_of(type)->compress_end(&data, &len, 1, ctx) != 0) return {};
  return bytes_t(data, data + len);
}

// Builds a whole stream of fixed-width values of type T.
template <typename T>
bytes_t build_stream(int32_t type, const char* name, const std::vector<T>& values,
                     kova_data_compr_buf_t* ctx = nullptr) {
  const datatype_ops_t* ops = ops_of(type);
  EXPECT_EQ(ops->compress_begin(name, 0, ctx), 0);
  for (const T& v : values) EXPECT_EQ(ops->compress_add(&v, sizeof(T), nullptr, ctx), 0);
  return finish_stream(type, ctx);
}

// The result of a decode through the catalogue slot.
struct decoded_t {
  int32_t rc = -1;
  const void* values = nullptr;
  uint32_t size = 0;
  const char* name = nullptr;
};

// Decodes src (whole stream, or a body when raw != 0) through the type's
// uncompress slot. The source is copied to an exactly sized heap block so
// that a read past its end is caught by the address sanitizer.
class decoder_t {
 public:
  decoded_t run(int32_t type, const bytes_t& src, int32_t raw = 0,
                kova_data_uncompr_buf_t* holder = nullptr) {
    m_src.reset(src.empty() ? nullptr : new uint8_t[src.size()]);
    if (!src.empty()) memcpy(m_src.get(), src.data(), src.size());
    decoded_t d;
    d.rc = ops_of(type)->uncompress(m_src.get(), static_cast<uint32_t>(src.size()), &d.values,
                                    &d.size, &d.name, holder, raw);
    return d;
  }
  const uint8_t* source() const { return m_src.get(); }

 private:
  std::unique_ptr<uint8_t[]> m_src;
};

template <typename T>
std::vector<T> values_of(const decoded_t& d) {
  std::vector<T> out(d.size / sizeof(T));
  if (!out.empty()) memcpy(out.data(), d.values, out.size() * sizeof(T));
  return out;
}

// Offset of the CRC field of a type's stream; -1 for none.
inline int crc_offset_of(int32_t type) {
  switch (type) {
    case KOVA_DT_FLOAT:
    case KOVA_DT_DOUBLE:
      return -1;
    case KOVA_DT_STRING:
      return static_cast<int>(kComprOffCrcString);
    default:
      return static_cast<int>(kComprOffCrc);
  }
}

// Recomputes a stream's CRC after a deliberate change.
inline void fix_crc(int32_t type, bytes_t* s) {
  const int off = crc_offset_of(type);
  if (off < 0) return;
  coding_store_u32(s->data() + off, compr_crc(s->data(), static_cast<uint32_t>(s->size()),
                                              static_cast<uint32_t>(off)));
}

// Sets the all_len field to the stream's size (after cutting or extending it).
inline void fix_all_len(bytes_t* s) {
  const uint32_t word = coding_load_u32(s->data() + kComprOffLenType);
  coding_store_u32(s->data() + kComprOffLenType,
                   (word & ~kComprLenMask) | static_cast<uint32_t>(s->size()));
}

#endif  // KOVA_TESTS_KOVA_DATA_COMPR_TEST_UTIL_H_
