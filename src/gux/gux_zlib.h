// One-shot zlib compression of a block behind a 4-byte header holding the
// original length (signed 32-bit, little-endian), so that the reader knows
// how large a buffer it needs and whether the payload was compressed:
//
//   offset 0, 4 bytes: original length n (> 0)
//   offset 4:          a zlib stream of the data, or exactly n bytes of the
//                      data itself (a plain copy)
//
// A block of n + 4 bytes is a plain copy; any other length holds a zlib
// stream. Data that does not compress to fewer bytes than itself, or that
// zlib fails on, is stored as a plain copy. Offered to hosts through the
// tools table; the packet compression does not use it. Nothing allocates;
// failures are logged (source "gux_string").
//
// `*dst_len` is in-out on every call: the capacity of dst on entry, the bytes
// written (or needed) on return. A null dst asks only for the size needed.
//
// Thread-safety: re-entrant; every function touches only its arguments.
#ifndef KOVA_GUX_ZLIB_H_
#define KOVA_GUX_ZLIB_H_

// Bytes of the block header.
constexpr int kZlibBlockHeaderSize = 4;

// Compresses src_len (> 0) bytes of src into a framed block at dst.
// Returns 0 with *dst_len = the block's length (with a null dst: the
// capacity needed, zlib's compressBound(src_len) + 4). Returns 22 with
// *dst_len = 0 for a null src or dst_len, src_len <= 0 or a needed size
// beyond INT_MAX, and with *dst_len = the needed size when the capacity is
// below it.
int zcompress(const char* src, int src_len, char* dst, int* dst_len);

// Restores a framed block of src_len bytes into dst. Returns 0 with *dst_len
// = the original length (with a null dst only that length is reported).
// Returns 22 with *dst_len = the original length when the capacity is below
// it, and 22 with *dst_len = 0 for a null src or dst_len, src_len <= 4, an
// original length <= 0 or more than the payload could inflate to, or a
// payload that is not one whole zlib stream of exactly the original length
// (dst's content is then undefined).
int zdecompress(const char* src, int src_len, char* dst, int* dst_len);

#endif  // KOVA_GUX_ZLIB_H_
