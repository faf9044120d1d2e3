// The text parser: a cursor over a byte range that reads characters, words,
// numbers, delimited pieces, sentences, quoted HTML attribute values (see
// gux_parser_html.h, included below) and dates, one character at a time in
// the text's character set:
//   GBK (1):        a byte below 0x80 is a character; a byte of 0x80 or above
//                   starts a two-byte character whatever the next byte is.
//   UTF-8 (2):      the sequence length of the lead byte (utf8_char_len);
//                   continuation bytes are not checked.
//   ISO-8859-1 (9): every byte is a character.
// A character is read only when all of its bytes lie before `end`. A
// character cut off by the end, or an invalid UTF-8 lead byte (logged as
// "invalid utf8 string"), ends a scan as the end of input does: the reader
// returns what it read before it and leaves `cur` on it, and reading from
// there again reads nothing. So a caller's loop over a reader must also stop
// when a call reads nothing (or pass the byte with parser2_next).
//
// White space: the bytes 0x00, 0x09-0x0D and 0x20, and the full-width space
// of the set (GBK A1 A1, UTF-8 E3 80 80). Delimiters are single-byte
// characters only: a byte inside a multi-byte character never ends a piece.
//
// Nothing allocates: readers return pointers into the input or copy into the
// caller's buffer. A buffer size is in/out: on entry the room including the
// terminator, on return the bytes written without it. A reader that copies
// returns the bytes it advanced `cur`, or 0 on failure; after a failure the
// buffer holds "" (when it has room), its size is 0, and `cur` is where the
// scan stopped.
//
// Thread-safety: a parser record belongs to one thread; the functions touch
// only their arguments (read_ctime also reads the process's time zone, which
// is safe from any thread).
#ifndef KOVA_PARSER_GUX_PARSER_H_
#define KOVA_PARSER_GUX_PARSER_H_

#include <cstdint>

struct parser2_t {
  const char* begin;  // first byte of the input
  const char* end;    // one past the last byte
  const char* cur;    // begin <= cur; at its end when cur >= end
  int32_t charset;    // 1 (GBK), 2 (UTF-8) or 9 (ISO-8859-1)
};

// Opens a parser over `len` bytes at `data` in set `charset` (1, 2 or 9).
// False, with the record zeroed, for a null `data`, len <= 0 or another set.
bool parser2_open(parser2_t* p, const char* data, int len, int charset);

inline bool parser2_at_end(const parser2_t* p) { return p->cur >= p->end; }
// The byte at cur (0-255), or -1 at the end.
inline int parser2_peek(const parser2_t* p) {
  return parser2_at_end(p) ? -1 : static_cast<unsigned char>(*p->cur);
}
// The byte at cur, then advances past it; -1 at the end (nothing moves).
inline int parser2_next(parser2_t* p) {
  return parser2_at_end(p) ? -1 : static_cast<unsigned char>(*p->cur++);
}
// Moves back one byte unless at the beginning.
inline void parser2_step_back(parser2_t* p) {
  if (p->cur > p->begin) --p->cur;
}

// The byte length of the character at `at` (begin <= at): 1 to 6, or 0 when
// no whole character starts there (at or past the end, cut off by the end,
// an invalid UTF-8 lead byte, an unknown set). A NUL is a character of 1.
// Logs nothing.
int parser2_char_len(const parser2_t* p, const char* at);

// The byte length of the white-space character at `at`, or 0.
int parser2_space_len(const parser2_t* p, const char* at);

// Logs why no character could be read at `at` ("invalid utf8 string" for a
// bad UTF-8 lead byte, "unsupport charset" for a set other than 1, 2, 9);
// nothing for the end of input or a cut-off character.
void parser2_log_unreadable(const parser2_t* p, const char* at);

// The meaning of the escape "\c": '\\' for a backslash, LF for 'n', CR for
// 'r', TAB for 't', NUL for NUL; -1 when "\c" is no escape (the backslash is
// then kept as text).
int parser2_escape(char c);

// Passes the character at cur and returns its address, with its length in
// *out_len; null and 0 (nothing moves) at the end, on a NUL, or on an
// unreadable character.
const char* parser2_read_charset_ptr(parser2_t* p, int* out_len);

// Copies the character at cur and a terminator into buf; returns its length,
// or 0 with an empty result at the end, without buf/size, on an unreadable
// character (nothing moves), on a NUL (passed), or when it does not fit
// (the character is passed all the same).
int parser2_read_charset(parser2_t* p, char* buf, int* size);

// Passes white space; returns the bytes passed.
int parser2_skip_space(parser2_t* p);

// Move `end` back over trailing spaces and NULs (trim_right_space) or over
// trailing white space, the full-width space of the set included
// (trim_right); cur is pulled back to end when beyond. Return the bytes
// removed.
int parser2_trim_right_space(parser2_t* p);
int parser2_trim_right(parser2_t* p);

// The sentence starting at cur: the characters up to and including the first
// sentence mark (, ? ! . ( ) [ ] and in GBK and UTF-8 the full-width
// ， 。 ： ； ？ ！ “ ” （ ） 【 】 … 、). *out_len is its byte length and
// *out_mark the mark's address; cur moves past the mark. Without a mark the
// sentence runs to the end, a NUL (passed, not counted) or an unreadable
// character, and *out_mark is null. Null with *out_len 0 at the end.
const char* parser2_read_sentence_ptr(parser2_t* p, int* out_len, const char** out_mark);

// Passes white space, then characters up to the next byte of `delims` (a
// terminated set of single bytes; cur stops on it), a NUL (passed), an
// unreadable character or the end. Returns the bytes passed; 0 for an empty
// or null set.
int parser2_ignore_to(parser2_t* p, const char* delims);

// The text from the first non-space character up to the next delimiter,
// scanned as parser2_ignore_to; *out_len is its length (a NUL that ends it
// is passed, not counted). With skip_delim the delimiter is passed too.
// Null with *out_len 0 for an empty set or when no character remains after
// the white space.
const char* parser2_read_ptr_to(parser2_t* p, const char* delims, int* out_len, bool skip_delim);

// Copies the text that parser2_read_ptr_to would give into buf, with
// trailing white space cut off the copy. With `unescape` a backslash escape
// (parser2_escape) is copied as its meaning and does not end the text.
// Without buf or room the text is only passed. A character that does not fit
// fails the read (cur stays on it). Returns the bytes passed (the delimiter
// included with skip_delim); 0 for an empty set.
int parser2_read_to(parser2_t* p, const char* delims, bool unescape, char* buf, int* size,
                    bool skip_delim);

// The word delimiters: 0x08-0x0A, 0x0D, 0x20-0x2F, 0x3A-0x40, 0x5B-0x5E,
// 0x60 and 0x7B-0x7E.
extern const char kParser2WordDelims[];

// parser2_read_ptr_to and parser2_read_to with the word delimiters.
const char* parser2_read_word_ptr(parser2_t* p, int* out_len, bool skip_delim);
int parser2_read_word(parser2_t* p, bool unescape, char* buf, int* size, bool skip_delim);

// Passes white space; a token quoted by '"' or '\'' runs to the same quote
// (passed, not counted), a NUL, an unreadable character or the end; another
// token runs to a space, a NUL, an unreadable character or the end (not
// passed). Returns its start (after an opening quote) and *out_len; null and
// 0 when no character remains after the white space.
const char* parser2_read_token(parser2_t* p, int* out_len);

// Copies the text after the last byte between cur and end that is a word
// delimiter other than '.' (a byte inside a multi-byte character is none).
// Returns the word's length; 0 with an empty result when there is no such
// delimiter, the word is empty or it does not fit. cur does not move.
int parser2_read_last_word(parser2_t* p, char* buf, int* size);

// Passes white space and copies the run of ASCII letters that follows (with
// `unescape`, backslash escapes within the run are copied as their meaning).
// 0 with an empty result when no letter follows or the run does not fit.
int parser2_read_alpha(parser2_t* p, bool unescape, char* buf, int* size);

// Passes white space and copies a decimal number: an optional sign (a minus
// is copied) and, after optional white space, a digit, then digits and at
// most one '.'. 0 with an empty result, and cur where it was, when no digit
// follows the sign; 0 with an empty result when the number does not fit.
int parser2_read_number(parser2_t* p, char* buf, int* size);

// Passes white space and a '+' or '-'; *out_positive is false for '-' only.
// Returns the bytes passed.
int parser2_read_sign(parser2_t* p, bool* out_positive);

// Passes white space, an optional sign, optional white space and a run of
// decimal digits, into *out_value. Returns the bytes passed; 0 with
// *out_value 0 and cur where it was when no digit follows or the value does
// not fit 64 bits. A '.' after the digits is not read.
int parser2_read_int(parser2_t* p, int64_t* out_value);

// Reads the date text "Tue Feb 15 12:00:00 2022": a day name (exact case:
// Sun Mon Tue Wed Thu Fri Sat), one space, a month name (any case: Jan ...
// Dec), one white-space byte, the day, one white-space byte, hour ':' minute
// ':' second, one space, the year (each number may have white space before
// it). The fields are local time, converted by the process's time zone as
// fields_to_time does (years 1900-9999, day 1-31, hour 0-23, minute and
// second 0-59). Returns seconds since 1970-01-01 00:00:00 UTC, or 0 on any
// mismatch (cur then where the reading stopped).
int64_t parser2_read_ctime(parser2_t* p);

#include "parser/gux_parser_html.h"  // IWYU pragma: export

#endif  // KOVA_PARSER_GUX_PARSER_H_
