// Character sets known to the library by number (1..11) with their names and
// accepted aliases, a guess of the set a byte string is written in, the
// length of a UTF-8 sequence from its first byte, and conversion between any
// two of the sets. 0 means unknown.
//
// Conversions go through iconv with each set's own encoding: GBK, UTF-8,
// UTF-16LE (ucs-2le), UTF-16BE (ucs-2be), BIG5, EUC-JP, SHIFT_JIS, EUC-KR,
// ISO-8859-1, CP1251 and CP1252. A UTF-16 text is read and written in the
// byte order its id names.
//
// Thread-safety: every function is re-entrant. Conversions use the calling
// thread's scratch buffer and iconv descriptors, which are opened on first use
// and closed when the thread ends.
#ifndef KOVA_GUX_CHARSET_H_
#define KOVA_GUX_CHARSET_H_

#include <cstddef>
#include <cstdint>

enum charset_id_t : int32_t {
  kCharsetUnknown = 0,
  kCharsetGbk = 1,
  kCharsetUtf8 = 2,
  kCharsetUcs2Le = 3,
  kCharsetUcs2Be = 4,
  kCharsetBig5 = 5,
  kCharsetEucJp = 6,
  kCharsetShiftJis = 7,
  kCharsetEucKr = 8,
  kCharsetLatin1 = 9,
  kCharsetWin1251 = 10,
  kCharsetWin1252 = 11,
};

constexpr int32_t kCharsetMax = 11;

// The set's name ("utf-8"), or "" for a number outside 1..11.
const char* name_of(int32_t id);

// The set named by `name` (any alias, any case), or 0. A pointer value up to
// 1024 is not read: it is a number passed in place of the name, returned
// when it lies in 1..11 and 0 otherwise.
int32_t charset_from_name(const char* name);

// The guessed set of the `len` bytes at `data`, or 0 when no rule fits (also
// for a null `data` or `len` <= 0). Reads at most `len` bytes. A UTF-16 byte
// order mark gives 3 or 4; UTF-8 is tried before the other multi-byte sets,
// and GBK before Big5, EUC-JP, Shift-JIS, the single-byte sets and EUC-KR.
int32_t charset_detect(const void* data, int len);

// The length of the UTF-8 sequence that starts with `lead`: 1 to 6, or 0 for
// a byte that cannot start one (0x00, 0x80-0xBF, 0xFE, 0xFF).
int utf8_char_len(uint8_t lead);

// Reads the UTF-8 sequence at the start of s[0, n) into *cp and returns its
// length (1 to 4). Returns 0 when the bytes there are not a well-formed
// sequence: a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, or a sequence cut off by the end.
// REQUIRES: n > 0.
size_t utf8_next(const char* s, size_t n, uint32_t* cp);

// Converts `src_len` bytes at `src` from set `src_charset` into `dst`, which
// holds *dst_len bytes, and sets *dst_len to the output length. Returns 0 or
// a negated error number:
//   -KOVA_EINVAL  null `dst` or `dst_len`, *dst_len < 1, an id outside 1..11,
//                 a source of 0 whose set cannot be guessed, or UTF-16 to the
//                 other UTF-16 byte order;
//   -KOVA_EFAULT  the source holds an invalid or incomplete sequence, or a
//                 character that the target set cannot represent;
//   -KOVA_E2BIG   the output and its terminator do not fit.
// A null `src` is an empty text; a negative `src_len` means the text runs to
// its terminator (a 16-bit zero for sets 3 and 4). An empty source succeeds
// with an empty output even when `dst` is null. `src_charset` 0 means "guess
// it" (charset_detect). The same set on both sides copies the bytes as they
// are. The output is always terminated, with a 16-bit zero for sets 3 and 4,
// and *dst_len excludes the terminator; on failure the output is empty and
// *dst_len is 0. Failures other than an empty source are logged.
int charset_convert(int32_t src_charset, const char* src, int src_len, int32_t dst_charset,
                    char* dst, int* dst_len);

#endif  // KOVA_GUX_CHARSET_H_
