// Hexadecimal and Base64 (RFC 4648 alphabet, '=' padding) conversion between
// byte blocks and text in the caller's buffers. Nothing allocates; problems
// are logged (source "gux_hex") and reported as false. A text length below 0
// means "up to the terminator".
//
// Thread-safety: re-entrant; every function touches only its arguments.
#ifndef KOVA_GUX_HEX_H_
#define KOVA_GUX_HEX_H_

#include <cstdint>

// Two upper-case digits per byte, high nibble first, into out (out_size >= 2n,
// or 2n + 1 with terminate). REQUIRES data non-null, n > 0, out non-null.
bool bytes_to_hex(const void* data, int n, char* out, int out_size, bool terminate);

// The value of one hex digit (0-9, a-f, A-F); other bytes log, set *is_err
// and give 0. A null is_err logs "is_err" and gives 0.
uint8_t hex_to_byte(char c, bool* is_err);

// len (even, > 0) digits into len/2 bytes of out (out_size >= len/2). On a bad
// digit the bytes before it are already written.
bool hex_to_bytes(const char* text, int len, uint8_t* out, int out_size);
// hex_to_bytes, plus a terminator at out[len/2] when terminate (out_size must
// then be >= len/2 + 1).
bool hex_to_str(const char* text, int len, uint8_t* out, int out_size, bool terminate);

// Up to 4 (8) digit pairs, optionally after "0x"/"0X", read left-aligned: the
// first pair is the highest byte, so "12" gives 0x12000000. An odd number of
// digits, no digits, more pairs than fit or a bad digit: *out = 0, false.
bool hex_to_int32(const char* text, int len, int32_t* out);
bool hex_to_int64(const char* text, int len, int64_t* out);

// Base64 of n bytes into out. With line_len > 0 a line feed follows each
// character that makes the count written so far (line feeds included) a
// multiple of line_len, and one more ends a non-empty output. out null:
// *out_len = needed size (terminator included), true. *out_len below the
// needed size: *out_len = needed size, false. Success: out is terminated and
// *out_len = characters written without the terminator. A needed size beyond
// INT_MAX fails.
bool base64_encode(const void* data, int n, int line_len, char* out, int* out_len);

// Decodes n characters of text into out. Blank bytes and bytes outside the
// alphabet are skipped; decoding stops after the first '='. A last group of 2
// or 3 characters without padding gives 1 or 2 bytes; a lone last character
// or '=' before the third character of a group fails. Sizes as for
// base64_encode, with needed size 75 * n / 100 + 1. Success: out is
// terminated and *out_len = the number of bytes.
bool base64_decode(const char* text, int n, char* out, int* out_len);

#endif  // KOVA_GUX_HEX_H_
