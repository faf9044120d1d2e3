// Feeds arbitrary bytes to the block storage as a block that came from
// outside. Whatever block_check accepts must be safe to read: every line lies
// inside the block between the header and the offset table, every compressed
// line decompresses within its bounds (a size query, then into a buffer of
// exactly that size, then into a per-thread context) or is refused, and the
// header line, CRC check and freezing run without reading outside the
// buffer. The write operations must keep an accepted block acceptable:
// freezing the last line, adding a line, rewriting it and dropping it again.
//
// The input is the block itself, in a heap buffer of exactly its size, so the
// address sanitizer sees any access past its end.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "fuzz_util.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_bool.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_float_read.h"
#include "gux/gux_block_compr_int.h"
#include "gux/gux_block_compr_string.h"

namespace {

// Decompresses a compressed line every way the readers do.
void read_compressed(const uint8_t* line, int32_t len) {
  int32_t n = 0;
  if (block_uncompress_content(line, len, nullptr, &n) != 0) return;
  FUZZ_CHECK(n >= 0 && n <= kBlockMaxLineContent);
  std::unique_ptr<uint8_t[]> out(new uint8_t[n > 0 ? n : 1]);
  int32_t size = n;
  const int r = block_uncompress_content_into(line, len, out.get(), &size);
  FUZZ_CHECK(r != KOVA_EMSGSIZE);
  if (r == 0) FUZZ_CHECK(size == n);
  gux_block_compr_ctxt_t ctxt;
  const uint8_t* p = nullptr;
  int32_t m = 0;
  if (block_uncompress_specific_line(&ctxt, line, len, &p, &m) == 0) {
    FUZZ_CHECK(m == n);
    if (r == 0) FUZZ_CHECK(memcmp(p, out.get(), static_cast<size_t>(n)) == 0);
  }
}

void read_lines(const uint8_t* block, size_t size) {
  const int32_t count = block_line_count(block);
  const int32_t bb = block_bytes(block);
  FUZZ_CHECK(bb <= static_cast<int64_t>(size));
  const uint8_t* prev_end = block + kBlockHeaderBytes;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = -1;
    bool is_cmr = false, is_freeze = false;
    const uint8_t* line = block_get_line(block, i, &len, &is_cmr, &is_freeze);
    FUZZ_CHECK(line == prev_end);
    FUZZ_CHECK(len >= 0 && line + len <= block + bb - 2 * count);
    prev_end = line + len;
    if (is_cmr && len > 0) read_compressed(line, len);
  }
}

// Write operations on an accepted block keep it accepted.
void write_lines(uint8_t* block, size_t size) {
  const int32_t bb = block_bytes(block);
  block_compress_header_get(block);
  block_compress_last_line_and_freeze(block);
  FUZZ_CHECK(block_check(block, bb) == 0);
  const int32_t len = static_cast<int32_t>(size % 29);
  const int32_t before = block_line_count(block);
  if (block_alloc_line(block, len, false, false, nullptr)) {
    FUZZ_CHECK(block_check(block, bb) == 0);
    block_update_last_line(block, block, len + 3, false, false);
    FUZZ_CHECK(block_check(block, bb) == 0);
    FUZZ_CHECK(block_del_last_line(block) == 0);
    FUZZ_CHECK(block_line_count(block) == before);
  }
  block_crc_set(block);
  FUZZ_CHECK(block_crc_check(block) == 0);
  FUZZ_CHECK(block_check(block, bb) == 0);
}

}  // namespace

// ---- Integer block compressor (int, int64, datetime) ----
// Every logical line of an accepted block decodes or is refused, and every
// raw line goes through the raw decoder, without reading outside the block
// or the caller's array; a value added and its line ended keep the block
// acceptable and read back last.

template <typename T>
struct fuzz_int_ops;
template <>
struct fuzz_int_ops<int32_t> {
  static constexpr int32_t kHdr = kBlockIntHdrBytes;
  static int add(void* b, int64_t k, int32_t v) { return block_compress_int_add(b, 1, 2, k, &v); }
  static int eol(void* b) { return block_compress_int_end_of_last_line(b); }
  static int lines(void* b, uint16_t* n) { return block_compress_int_line_count(b, n); }
  static int get(void* b, int32_t i, int32_t* v, int32_t size, int32_t* n) {
    return block_compress_int_get_line2(b, i, v, size, n);
  }
  static int decode(const uint8_t* h, const uint8_t* l, int32_t len, int32_t* v, int32_t size,
                    int32_t* n) {
    return block_compress_int_write_line_data_to_user(h, l, len, v, size, n);
  }
  static int stats(void* b) {
    uint32_t c = 0;
    int32_t mx = 0, mn = 0, avg = 0;
    int64_t sum = 0;
    return block_compress_int_statistics(b, &c, &mx, &mn, &avg, &sum);
  }
};
template <>
struct fuzz_int_ops<int64_t> {
  static constexpr int32_t kHdr = kBlockInt64HdrBytes;
  static int add(void* b, int64_t k, int64_t v) { return block_compress_int64_add(b, 1, 8, k, &v); }
  static int eol(void* b) { return block_compress_int64_end_of_last_line(b); }
  static int lines(void* b, uint16_t* n) { return block_compress_int64_line_count(b, n); }
  static int get(void* b, int32_t i, int64_t* v, int32_t size, int32_t* n) {
    return block_compress_int64_get_line(b, i, v, size, n);
  }
  static int decode(const uint8_t* h, const uint8_t* l, int32_t len, int64_t* v, int32_t size,
                    int32_t* n) {
    return block_compress_int64_write_line_data_to_user(h, l, len, v, size, n);
  }
  static int stats(void* b) {
    uint32_t c = 0;
    int64_t mx = 0, mn = 0, avg = 0, sum = 0;
    return block_compress_int64_statistics(b, &c, &mx, &mn, &avg, &sum);
  }
};

// Calls read(values, size, &count) with a small array, and again with the
// size that a 115 asked for; a line of len bytes holds at most len values
// (and the pending one).
template <typename T, typename Read>
int fuzz_int_read(int32_t len, Read read, std::vector<T>* out) {
  out->assign(8, 0);
  int32_t n = 0;
  int r = read(out->data(), 8, &n);
  if (r == KOVA_EMSGSIZE) {
    FUZZ_CHECK(n > 8 && n <= len + 1);
    out->assign(static_cast<size_t>(n), 0);
    r = read(out->data(), n, &n);
    FUZZ_CHECK(r != KOVA_EMSGSIZE);
  }
  if (r == 0) out->resize(static_cast<size_t>(n));
  return r;
}

template <typename T>
void fuzz_int_lines(uint8_t* block, int32_t bb) {
  using ops = fuzz_int_ops<T>;
  std::vector<T> values;
  uint16_t logical = 0;
  if (ops::lines(block, &logical) == 0) {
    for (int32_t i = 1; i < logical; ++i) {
      fuzz_int_read<T>(
          kBlockMaxLineContent,
          [&](T* v, int32_t size, int32_t* n) { return ops::get(block, i, v, size, n); }, &values);
    }
    ops::stats(block);
  }
  // The raw decoder, with the block's header line or one with both rulers.
  uint8_t own[kBlockInt64HdrBytes] = {};
  own[25] = 1;
  own[26] = 1;
  own[29] = 1;
  own[33] = 1;
  int32_t len = 0;
  const uint8_t* h =
      block_line_count(block) > 0 ? block_get_line(block, 0, &len, nullptr, nullptr) : nullptr;
  if (!h || len != ops::kHdr) h = own;
  for (int32_t i = 0; i < block_line_count(block); ++i) {
    const uint8_t* line = block_get_line(block, i, &len, nullptr, nullptr);
    if (!line || len <= 0) continue;
    fuzz_int_read<T>(
        len, [&](T* v, int32_t size, int32_t* n) { return ops::decode(h, line, len, v, size, n); },
        &values);
  }
  // A value added with the next key and its line ended keep the block
  // acceptable; when nothing was pending and the last line was closed, the
  // value has a line of its own and reads back exactly.
  const uint8_t* hdr = block_compress_header_get(block);
  if (!hdr) return;
  const int64_t last = block_hdr_last_key(hdr);
  if (last < 0 || last == std::numeric_limits<int64_t>::max()) return;
  const int32_t count = block_line_count(block);
  bool is_cmr = false, is_freeze = true;
  if (count > 1) block_get_line(block, count - 1, nullptr, &is_cmr, &is_freeze);
  const bool own_line = hdr[26] == 1 && (is_cmr || is_freeze);
  const T v = static_cast<T>(bb * 7919 - 3);
  if (ops::add(block, last + 1, v) != 0 || ops::eol(block) != 0) return;
  FUZZ_CHECK(block_check(block, bb) == 0);
  FUZZ_CHECK(ops::lines(block, &logical) == 0 && logical > 1);
  const int r = fuzz_int_read<T>(
      kBlockMaxLineContent,
      [&](T* out, int32_t size, int32_t* n) { return ops::get(block, logical - 1, out, size, n); },
      &values);
  if (own_line) FUZZ_CHECK(r == 0 && values.size() == 1 && values[0] == v);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz_quiet_log(), true);
  (void)quiet;
  // operator new[] gives memory aligned for the header's atomic fields.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) memcpy(block.get(), data, size);
  if (block_check(block.get(), static_cast<int64_t>(size)) != 0) return 0;
  read_lines(block.get(), size);
  block_crc_check(block.get());
  write_lines(block.get(), size);

  // ---- Float and double block compressor: every data line (decompressed
  // when frozen with Snappy) through both line decoders, the block through
  // every reader of both types, then an add and an end of line that must
  // keep the block acceptable. ----
  {
    uint8_t* b = block.get();
    const int32_t bb = block_bytes(b);
    static std::vector<float> fv(kBlockMaxLineContent + 1);
    static std::vector<double> dv(kBlockMaxLineContent + 1);
    const int32_t cap = kBlockMaxLineContent + 1;
    for (int32_t i = 1; i < block_line_count(b); ++i) {
      int32_t len = 0;
      bool is_cmr = false;
      const uint8_t* line = block_get_line(b, i, &len, &is_cmr, nullptr);
      if (!line || len == 0) continue;
      if (is_cmr &&
          block_uncompress_specific_line(block_compr_ctxt(), line, len, &line, &len) != 0) {
        continue;
      }
      if (len == 0) continue;
      int32_t n = -1;
      const int rf = block_compress_float_write_line_data_to_user(line, len, fv.data(), cap, &n);
      FUZZ_CHECK(rf == 0 || rf == KOVA_EPROTO);
      FUZZ_CHECK(rf != 0 || (n >= 1 && n <= len));
      const int rd = block_compress_double_write_line_data_to_user(line, len, dv.data(), cap, &n);
      FUZZ_CHECK(rd == 0 || rd == KOVA_EPROTO);
      FUZZ_CHECK(rd != 0 || (n >= 1 && n <= len));
    }
    uint16_t logical = 0;
    if (block_compress_float_line_count_inner_v1(b, &logical) == 0) {
      for (int32_t i = 1; i <= logical; ++i) {
        int32_t n = -1;
        block_compress_float_get_line_v1(b, i, fv.data(), cap, &n);
        FUZZ_CHECK(n >= 0 && n <= cap);
      }
    }
    if (block_compress_double_line_count_inner_v1(b, &logical) == 0) {
      for (int32_t i = 1; i <= logical; ++i) {
        int32_t n = -1;
        block_compress_double_get_line_v1(b, i, dv.data(), cap, &n);
        FUZZ_CHECK(n >= 0 && n <= cap);
      }
    }
    float f = 0;
    double d = 0, sum = 0;
    int64_t key = 0;
    block_compress_float_statistics_v1(b, &f, &f, &f, &sum);
    block_compress_double_statistics_v1(b, &d, &d, &d, &sum);
    block_compress_float_get_last_line_first_key(b, &key);
    block_compress_double_get_last_line_first_key(b, &key);
    f = 1.5f;
    d = 1.5;
    if (block_compress_float_add_v1(b, 1, 4, INT64_MAX, &f) == 0) {
      FUZZ_CHECK(block_check(b, bb) == 0);
      block_compress_float_end_of_last_line_inner_v1(b, true);
      FUZZ_CHECK(block_check(b, bb) == 0);
    }
    if (block_compress_double_add_v1(b, 1, 5, INT64_MAX, &d) == 0) {
      FUZZ_CHECK(block_check(b, bb) == 0);
      block_compress_double_end_of_last_line_inner_v1(b, true);
      FUZZ_CHECK(block_check(b, bb) == 0);
    }
  }
  // Integer block compressor.
  fuzz_int_lines<int32_t>(block.get(), block_bytes(block.get()));
  fuzz_int_lines<int64_t>(block.get(), block_bytes(block.get()));
  // ---- The bool and string compressors: every line through their readers
  // (from the block and as raw bytes), then an add, a rollback and an end of
  // line, after each of which the block must still pass block_check. ----
  struct bool_string_fuzz_t {
    // A heap copy of exactly n bytes, so that ASan sees any read past them.
    static std::unique_ptr<uint8_t[]> exact(const uint8_t* p, int64_t n) {
      std::unique_ptr<uint8_t[]> c(new uint8_t[n > 0 ? n : 1]);
      if (n > 0) memcpy(c.get(), p, static_cast<size_t>(n));
      return c;
    }
    static void bool_values(const uint8_t* line, int64_t n) {
      int64_t count = 0;
      if (block_compress_bool_get_line_value_count(line, n, &count) != 0) return;
      FUZZ_CHECK(count >= 1 && count <= (n - 1) * 8);
      uint8_t v = 0;
      for (int64_t j = 0; j < count; j += 1 + j / 64) {
        FUZZ_CHECK(block_compress_bool_get_line_value(line, n, static_cast<uint32_t>(j), &v) == 0);
        FUZZ_CHECK(v <= 1);
      }
      FUZZ_CHECK(block_compress_bool_get_line_value(line, n, static_cast<uint32_t>(count), &v) ==
                 KOVA_EINVAL);
    }
    static void string_values(const uint8_t* view, int64_t n) {
      int64_t count = 0;
      if (block_compress_string_get_line_value_count(view, n, &count) != 0) return;
      for (int64_t j = 0; j < count; ++j) {
        string_value_ref ref{};
        if (block_compress_string_get_line_value(view, n, static_cast<uint32_t>(j), &ref) != 0) {
          continue;
        }
        FUZZ_CHECK(ref.data >= view + 4 && ref.len >= 0 && ref.data + ref.len < view + n);
      }
      // All at once: the same bounds for every value handed out.
      std::unique_ptr<string_value_ref[]> refs(new string_value_ref[count]);
      int32_t got = 0;
      if (block_compress_string_get_line_values(view, n, refs.get(), static_cast<int32_t>(count),
                                                &got) != 0) {
        return;
      }
      FUZZ_CHECK(got == count);
      for (int32_t j = 0; j < got; ++j) {
        const string_value_ref& ref = refs[j];
        FUZZ_CHECK(ref.data >= view + 4 && ref.len >= 0 && ref.data + ref.len < view + n);
      }
    }
    static void read(uint8_t* b) {
      const int32_t count = block_line_count(b);
      for (int32_t i = 1; i < count; ++i) {
        int32_t len = 0;
        const uint8_t* line = block_get_line(b, i, &len, nullptr, nullptr);
        std::unique_ptr<uint8_t[]> raw = exact(line, len);
        bool_values(raw.get(), len);
        // Bool: ask the size, then read into a buffer of exactly that size.
        uint8_t probe[2];
        int64_t n = 0;
        if (block_compress_bool_get_line(b, i, probe, 0, &n) == KOVA_EMSGSIZE) {
          std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
          FUZZ_CHECK(block_compress_bool_get_line(b, i, out.get(), n, &n) != KOVA_EMSGSIZE);
          if (n > 0) bool_values(out.get(), n);
        }
        // String: the same for the view, and a view built from the raw bytes.
        if (block_compress_string_get_line(b, i, probe, 0, &n) == KOVA_EMSGSIZE) {
          std::unique_ptr<uint8_t[]> view(new uint8_t[n]);
          FUZZ_CHECK(block_compress_string_get_line(b, i, view.get(), n, &n) == 0);
          string_values(view.get(), n);
        }
        if (len > 0) {
          const int64_t size = 4 + 4 * static_cast<int64_t>(len);
          std::unique_ptr<uint8_t[]> view(new uint8_t[size]);
          memcpy(view.get() + 4, line, static_cast<size_t>(len));
          if (block_compress_string_write_line_data_to_user(view.get() + 4, len, view.get(), size,
                                                            &n) == 0) {
            std::unique_ptr<uint8_t[]> tight = exact(view.get(), n);
            string_values(tight.get(), n);
          }
        }
      }
    }
    static void write(uint8_t* b, int32_t bb) {
      const uint8_t t = 1;
      int64_t key = 0;
      uint8_t v = 0;
      uint32_t vc = 0;
      block_compress_bool_statistics(b, &vc);
      block_compress_bool_add(b, 1, kBlockBoolDataType, INT64_MAX, &t);
      FUZZ_CHECK(block_check(b, bb) == 0);
      block_compress_bool_rollback(b, &key, &v);
      FUZZ_CHECK(block_check(b, bb) == 0);
      block_compress_bool_end_of_last_line(b, true);
      FUZZ_CHECK(block_check(b, bb) == 0);
      uint8_t vmax = 0, vmin = 0;
      block_compress_string_statistics(b, &vmax, &vmin);
      block_compress_string_add(b, 1, kBlockStringDataType, INT64_MAX, "fz", 2);
      FUZZ_CHECK(block_check(b, bb) == 0);
      char buf[256];
      int32_t len = sizeof buf;
      block_compress_string_rollback(b, &key, buf, &len);
      FUZZ_CHECK(block_check(b, bb) == 0 && len >= 0 && len < 256);
      block_compress_string_end_of_last_line(b, false);
      FUZZ_CHECK(block_check(b, bb) == 0);
    }
  };
  bool_string_fuzz_t::read(block.get());
  bool_string_fuzz_t::write(block.get(), block_bytes(block.get()));
  return 0;
}
