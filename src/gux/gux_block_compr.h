// What the block compressors share: the common prefix of their header line
// (line 0), the freezing of a block's last data line with Snappy, the
// decompression of a frozen line, and the per-thread block compression
// contexts. A compressor keeps one series per block: line 0 is its header
// line (never compressed or frozen), lines 1 .. count - 1 its data lines, all
// but the last frozen; a frozen line holds its raw bytes, or with is_cmr its
// raw Snappy form whose length claim is at most 16382.
//
// Thread-safety: the contexts belong to the calling thread (held by its
// tls_gux_t), so freezing and decompression need no lock; a context's content
// is valid until its next use on the same thread. The block follows the rules
// of gux_block_v2.h (one writer; lock-free readers read lines below the
// last).
#ifndef KOVA_GUX_GUX_BLOCK_COMPR_H_
#define KOVA_GUX_GUX_BLOCK_COMPR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "block/gux_block_format.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"

// ---- Header line prefix ----
// Every compressor's header line begins with these 25 bytes (little-endian)
// and continues with its own fields from offset 25 on:
//   0  4  tag        the owner tag given with the first value
//   4  4  count      values in the block
//   8  8  first key  signed
//   16 8  last key   signed
//   24 1  data type  the catalogue's type id
constexpr int32_t kBlockHdrTagOffset = 0;
constexpr int32_t kBlockHdrCountOffset = 4;
constexpr int32_t kBlockHdrFirstKeyOffset = 8;
constexpr int32_t kBlockHdrLastKeyOffset = 16;
constexpr int32_t kBlockHdrDataTypeOffset = 24;
constexpr int32_t kBlockHdrPrefixBytes = 25;

// The most bytes a frozen line may decompress to: line data never ends above
// this offset, so a longer Snappy claim is damage.
constexpr int32_t kBlockMaxLineContent = kBlockMaxLineEnd;

// Accessors of the prefix. REQUIRES: h points at a header line of at least
// kBlockHdrPrefixBytes bytes (block_compress_header_get gives one).
inline uint32_t block_hdr_tag(const uint8_t* h) { return coding_load_u32(h + kBlockHdrTagOffset); }
inline void block_hdr_set_tag(uint8_t* h, uint32_t v) {
  coding_store_u32(h + kBlockHdrTagOffset, v);
}
inline uint32_t block_hdr_count(const uint8_t* h) {
  return coding_load_u32(h + kBlockHdrCountOffset);
}
inline void block_hdr_set_count(uint8_t* h, uint32_t v) {
  coding_store_u32(h + kBlockHdrCountOffset, v);
}
inline int64_t block_hdr_first_key(const uint8_t* h) {
  return static_cast<int64_t>(coding_load_u64(h + kBlockHdrFirstKeyOffset));
}
inline void block_hdr_set_first_key(uint8_t* h, int64_t v) {
  coding_store_u64(h + kBlockHdrFirstKeyOffset, static_cast<uint64_t>(v));
}
inline int64_t block_hdr_last_key(const uint8_t* h) {
  return static_cast<int64_t>(coding_load_u64(h + kBlockHdrLastKeyOffset));
}
inline void block_hdr_set_last_key(uint8_t* h, int64_t v) {
  coding_store_u64(h + kBlockHdrLastKeyOffset, static_cast<uint64_t>(v));
}
inline uint8_t block_hdr_datatype(const uint8_t* h) { return h[kBlockHdrDataTypeOffset]; }
inline void block_hdr_set_datatype(uint8_t* h, uint8_t v) { h[kBlockHdrDataTypeOffset] = v; }

// Line 0 when the block has lines and line 0 is at least 25 bytes long with
// neither flag set; null otherwise (logged, except for a block without
// lines). A compressor then checks its own exact length and fields.
uint8_t* block_compress_header_get(void* block);

// ---- Freezing ----

// Freezes the last data line so that the next value starts a new line: its
// bytes are replaced by their Snappy form (is_cmr and is_freeze) when that is
// strictly shorter, and otherwise only marked is_freeze; the bytes freed
// return to the free space. 0 without a data line, for an empty line or one
// already frozen or compressed. On a full block the line is only marked
// is_freeze (a full block takes no rewrite). 12 (logged) without a context
// or memory; 14 (logged, line unchanged) when Snappy fails, a failure to
// allocate inside Snappy included; the error of the block operation
// otherwise. The shared context holds the compressed form afterwards.
int block_compress_last_line_and_freeze(void* block);

// ---- Decompression ----

// Decompresses a frozen line's `len` bytes at `src` into dst, which has
// *dst_size bytes, and sets *dst_size to the decompressed length n. With a
// null dst only *dst_size = n is returned (a size query). Results: 0; 22 for
// a null src, len <= 0 or a null dst_size (*dst_size 0 when given); 134 for a
// length claim above 16382 or beyond what the input can hold (*dst_size 0);
// 14 for an unreadable claim or damaged content (*dst_size 0, or n when the
// output length came out wrong); 115 when *dst_size < n, with *dst_size = n.
// A NUL is stored after the n bytes when dst has room for it. All logged but
// the size query and 115.
int block_uncompress_content(const uint8_t* src, int32_t len, uint8_t* dst, int32_t* dst_size);

// The same for line readers, which always decompress into a buffer: a null
// dst gives 22 with *dst_size 0.
int block_uncompress_content_into(const uint8_t* src, int32_t len, uint8_t* dst, int32_t* dst_size);

// A growable byte string that holds one decompressed line. It only grows:
// its size is its room, not the length of what it holds (use the lengths
// handed out with its content).
typedef std::string gux_block_compr_ctxt_t;

// Decompresses a frozen line into ctxt and sets *out / *out_len to its
// bytes, valid until ctxt's next use. 22 for a null ctxt or bad arguments;
// 134 for a claim above 16382 or beyond the input; 14 for an unreadable
// claim or damaged content; 12 when ctxt cannot grow. All logged.
int block_uncompress_specific_line(gux_block_compr_ctxt_t* ctxt, const uint8_t* src, int32_t len,
                                   const uint8_t** out, int32_t* out_len);

// ---- Per-thread contexts ----

// Which context of the calling thread: the shared one (freezing and the
// integer line readers), the float or the double line readers'.
enum class block_ctxt_kind_t { shared, float_values, double_values };

// The calling thread's context of that kind; null (logged "tls_gux_t::
// instance() return NULL") when the thread's holder cannot be had.
gux_block_compr_ctxt_t* block_compr_ctxt(block_ctxt_kind_t kind = block_ctxt_kind_t::shared);

// A data line as the compressors' line readers take it.
struct block_data_line_t {
  const uint8_t* bytes;
  int32_t len;
  bool is_cmr;  // compressed with Snappy (frozen)
};

// Finds data line `index` (1 to below the line count) of a compressor's block
// for a line reader, with the checks every reader makes in this order: the
// block has lines (else 22), `header_of` finds the compressor's header line
// (it logs; else 134), the index is below the line count (else 22), the line
// can be read (else 134), the block holds values (else 120), and the line
// has at least `min_len` bytes (else 134). Each refusal is logged.
// REQUIRES: block is not null, index >= 1.
int block_compress_data_line(void* block, int32_t index, uint8_t* (*header_of)(void* block),
                             int32_t min_len, block_data_line_t* out);

// Compresses len bytes at src with Snappy into the calling thread's shared
// context and sets *out / *out_len to the result (valid until the context's
// next use). 0; 12 (logged "GetCompressCtxt failed" or "bad_alloc") without
// a holder or memory; 14 (logged "[r=%d]compress failed") when Snappy fails,
// also by running out of memory inside it. Never a short result on failure.
int block_snappy_compress(const uint8_t* src, size_t len, const uint8_t** out, size_t* out_len);

// The loop of every batched add over `count` values. `run(i, &n)` adds values
// from i on into the open line in one go, setting n to how many it took (0
// when value i needs the single add: a new line, a freeze, an edge of the
// format), and answers 0 or a refusal; `single(i)` adds value i alone. Stops
// at the first refusal, with *added the number of values added before it.
template <class Run, class Single>
int block_add_many(int32_t count, int32_t* added, Run run, Single single) {
  int32_t i = 0;
  while (i < count) {
    int32_t n = 0;
    int r = run(i, &n);
    i += n;
    if (r == 0 && i < count) {
      r = single(i);
      if (r == 0) ++i;
    }
    if (r != 0) {
      *added = i;
      return r;
    }
  }
  *added = count;
  return 0;
}

#endif  // KOVA_GUX_GUX_BLOCK_COMPR_H_
