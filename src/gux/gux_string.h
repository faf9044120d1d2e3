// Byte-string helpers: number formatting, trimming, searching, splitting a
// text into pointers, integers or pointer/length pairs, finding a range
// between markers, reading named options from an argument vector, and a
// 32-bit block hash. Everything works on the caller's buffers and allocates
// nothing; problems are logged (source "gux_string") and reported as false,
// null or a negative count.
//
// Lengths: a text length below 0 means "up to the terminator"; a counted
// length is never read past. Blank bytes for every trim are NUL, TAB, LF, VT,
// FF, CR and space.
//
// Count arguments (`result_count`) are in/out: on entry the capacity of the
// caller's array, on return the number of items found, negated when the array
// was too small. A call that returns a negated count returns false (the
// array does not hold every item).
//
// Thread-safety: re-entrant; every function touches only its arguments.
#ifndef KOVA_GUX_STRING_H_
#define KOVA_GUX_STRING_H_

#include <cstddef>
#include <cstdint>

// A stretch of the caller's text: not terminated, `len` bytes from `ptr`.
struct str_pair_t {
  const char* ptr;
  int32_t len;
};

// A key/value item; an item without a key separator has key {nullptr, 0}.
struct str_kv_t {
  str_pair_t key;
  str_pair_t value;
};

// An item of exactly three parts.
struct str_triple_t {
  str_pair_t part[3];
};

// Shortest fixed-point text of `x` in `out` (out_size bytes with the
// terminator): "%.15lf" with trailing zeros and a trailing '.' removed. When
// that form does not fit or keeps no significant digit (1e-20), "%.15g" is
// used, with fewer digits when even that does not fit. A non-finite value
// gives "". REQUIRES out_size >= 18, else logs and gives "" (when out is
// given). Returns out.
char* double_to_str(double x, char* out, int out_size);

// True when text is non-null, len >= 1 and every one of the len bytes is a
// decimal digit.
bool is_digits(const char* text, int len);

// The first non-blank byte of text; *len (may be null: terminated text) is the
// length on entry and the trimmed length on return. An all-blank or empty text
// gives text itself with length 0; a null text gives null and 0. The text is
// not changed.
const char* str_trim_const(const char* text, int* len);

// As str_trim_const, but writes a terminator after the last non-blank byte
// when that byte lies inside the text (over the first trailing blank). A
// counted text without trailing blanks is not terminated: use *len.
char* text_trim(char* text, int* len);

// Last occurrence of byte c within the first n bytes of text, or null.
const char* text_rchr_n(const char* text, char c, int n);

// First ASCII case-insensitive match of needle in the first len bytes of
// haystack, or null (also for a null or empty needle).
const char* text_find_nocase(const char* haystack, int len, const char* needle, int needle_len);

// First exact match of needle in the first len bytes of haystack, or null
// (also for a null or empty needle).
const char* mem_find(const char* haystack, int len, const char* needle, int needle_len);

// Splits the terminated text in place at every non-overlapping occurrence of
// the terminated `sep`: each separator's first byte becomes a terminator and
// each piece is trimmed with text_trim. out (capacity *result_count >= 1)
// receives pointers to the pieces; a text ending with the separator yields an
// empty last item. With out null, *result_count = number of pieces and true.
// A null text counts as "" (its item points at a shared empty text that must
// not be written).
bool to_array(char* text, const char* sep, char** out, int* result_count);

// Splits a text (text_len < 1: terminated) at `sep` (sep_len < 1: terminated)
// into decimal 32-bit integers. Every trimmed piece must hold 1 to 31 bytes
// starting with an optional sign and a digit; conversion stops at the first
// non-digit; a value outside int32 fails. With values null, *result_count =
// number of pieces and true. The text is not changed.
bool to_int_array(const char* text, int text_len, const char* sep, int sep_len, int* values,
                  int* result_count);

// Splits data at `sep` into trimmed pairs pointing into data, storing as many
// as out's capacity allows. No log lines. With out null, *result_count =
// number of pieces and true. A null sep, sep_len 0, or a negative sep_len
// with an empty sep gives *result_count = 0 and false.
bool split_to_array(const char* data, int data_len, const char* sep, int sep_len, str_pair_t* out,
                    int* result_count);

// Splits data at `sep` into items and each item at its first `kv_sep` into a
// trimmed key and value; an item without kv_sep has a null key and the whole
// (trimmed) item as value.
bool to_pair_array(const char* data, int data_len, const char* sep, int sep_len, const char* kv_sep,
                   int kv_sep_len, str_kv_t* out, int* result_count);

// Splits data at `sep` into items of exactly three trimmed parts separated by
// `part_sep`. Items with a single part are skipped; an item with two or more
// than three parts fails with *result_count = 0.
bool to_three_array(const char* data, int data_len, const char* sep, int sep_len,
                    const char* part_sep, int part_sep_len, str_triple_t* out, int* result_count);

// Finds `begin` (case-insensitive) in text, then `end` (exact) after it; when
// `stop` is given and non-empty, `end` must lie before the first
// case-insensitive `stop` after `begin`. out receives the range between the
// markers, or from the start of begin to the end of end with include_markers.
// On failure out is {"", 0}.
bool str_find_scope(const char* text, int len, const char* begin, int begin_len, const char* end,
                    int end_len, const char* stop, int stop_len, bool include_markers,
                    str_pair_t* out);

// Value of the option `name` in argv[1..argc-1]: "-name value", "--name
// value", "/name value" (name matched exactly) or "-name=value" (name matched
// without regard to case). A value quoted with the same quote at both ends
// gives the text between; an unquoted value of the "-name value" form is
// trimmed, and one that looks like another option gives "". *value points
// into argv and is not terminated: use *len. argv is never written. No such
// option: *value = null, *len = 0, false.
bool arg_get_str(int argc, const char* const* argv, const char* name, const char** value,
                 size_t* len);
// The option's value as a decimal integer (optional '-', at least one digit,
// stops at the first non-digit). Absent, malformed or out of range: *out = 0,
// false.
bool arg_get_int(int argc, const char* const* argv, const char* name, int32_t* out);
bool arg_get_int64(int argc, const char* const* argv, const char* name, int64_t* out);
// "true"/"yes" (any case) give true, "false"/"no" false, anything else dflt.
bool arg_get_bool(int argc, const char* const* argv, const char* name, bool dflt);

// 32-bit hash of a block (multiplier 0xc6a4a793, little-endian words, final
// shift of 24). hash32(any, 0, seed) == seed.
uint32_t hash32(const void* data, size_t n, uint32_t seed);

#endif  // KOVA_GUX_STRING_H_
