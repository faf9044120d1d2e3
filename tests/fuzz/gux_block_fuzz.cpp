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

#include "block/gux_block_v2.h"
#include "fuzz_util.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_bool.h"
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
