// The text parser's readers of HTML attribute values: the value after '=' in
// href="..." or onclick='...', quoted or not, as a pointer into the input or
// as a copy with its entities (&amp; &nbsp; &gt; &lt; &#N;) decoded. A value
// that starts with "javascript:" is read as a script: up to its closing quote,
// with backslash escapes. Include "parser/gux_parser.h", which includes this.
//
// Thread-safety: as gux_parser.h (a record belongs to one thread).
#ifndef KOVA_PARSER_GUX_PARSER_HTML_H_
#define KOVA_PARSER_GUX_PARSER_HTML_H_

struct parser2_t;

// Passes white space and an opening quote. A value starting with
// "javascript:" (any case) is read as parser2_read_token from its quote.
// Otherwise an unquoted value ends at NUL, TAB, LF, CR, space, a quote, ')'
// or '>'; a quoted one at NUL, a quote or '>'; both at an unreadable
// character or the end. A quote that ends a quoted value is passed, not
// counted. Returns the value's start and *out_len; null and 0 at the end.
const char* parser2_read_html_ptr(parser2_t* p, int* out_len);

// Copies the value that parser2_read_html_ptr would give (an unquoted value
// also ends at '<'). With `decode`, each entity is copied as its text: "&#N;"
// (N 0-255) as the byte N; "&amp", "&nbsp", "&gt", "&lt" (exact case, ended by
// a word delimiter or the end, a ';' passed) as "&", " ", ">", "<"; any other
// '&' as itself. A "javascript:" value is copied with its backslash escapes
// read (parser2_escape) up to its closing quote, or unquoted up to a quote,
// space or NUL. Without buf/size or at the end: "read_html_string error"
// logged and 0. A value that does not fit fails the read.
int parser2_read_html_string(parser2_t* p, bool decode, char* buf, int* size);

// As parser2_read_html_string without the end conditions: passes white space
// and copies everything up to a NUL or the end of the input.
int parser2_read_whole_html_string(parser2_t* p, bool decode, char* buf, int* size);

#endif  // KOVA_PARSER_GUX_PARSER_HTML_H_
