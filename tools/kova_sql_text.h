// Text as the kova-sql shell writes it: UTF-8 read one code point at a
// time, the columns a text takes on a terminal, and the escaping a text
// needs in the aligned table and in JSON. Widths count code points, never
// bytes: a wide East Asian character takes two columns, a combining mark or
// a zero-width character none, everything else one.
//
// Thread-safety: the functions keep no state and may be called from any
// thread.
#ifndef KOVA_TOOLS_KOVA_SQL_TEXT_H_
#define KOVA_TOOLS_KOVA_SQL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "gux/gux_charset.h"

// Sequences are read with the support library's utf8_next (gux_charset.h).

// The terminal columns of one printable code point: 0, 1 or 2.
int code_point_width(uint32_t cp);

// Appends s[0, n) to *out in a form that is safe to show on a terminal and
// whose width text_width can count: line breaks stay, a tab becomes the
// blanks up to the next multiple of 8 columns, a carriage return "\r", any
// other control character "\xNN" (C1 controls "\uNNNN"), and each byte that
// is not part of well-formed UTF-8 "\xNN".
void display_text(const char* s, size_t n, std::string* out);

// The columns taken by a line of text from display_text (no line breaks).
size_t text_width(const char* s, size_t n);

// Appends s[0, n) to *out as a JSON string with its quotes: quote, backslash
// and control characters escaped, other UTF-8 passed through, and each byte
// that is not part of well-formed UTF-8 written as \ufffd.
void json_string(const char* s, size_t n, std::string* out);

#endif  // KOVA_TOOLS_KOVA_SQL_TEXT_H_
