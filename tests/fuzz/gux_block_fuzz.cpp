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
#include <memory>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "fuzz_util.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_float_read.h"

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
  return 0;
}
