/*
 * A cursor parser over a byte range (begin, cur, end) in one of three character sets. parser2_open
 * sets the range, and each reader moves cur over whole characters measured by parser2_char_len,
 * stopping at a NUL, an unreadable character or the end. The _ptr readers return a pointer into
 * the input with a length, while the others copy into a caller buffer through parser2_out_t, whose
 * fail and finish give their return value. Most readers first pass leading white space. Delimiter
 * sets become a 256-entry table per call, and only single-byte characters are tested against them.
 * Trimming moves end, and cur with it, leftwards. parser2_read_ctime chains the letter and number
 * readers to parse a fixed date layout.
 */
#include "parser/gux_parser.h"

#include <cstring>

#include "gux/gux_charset.h"
#include "gux/gux_datetime.h"
#include "gux/gux_log.h"
#include "parser/gux_parser_out.h"

#define KOVA_LOG_SRC "gux_parser"

// Underscore is not in the set, so it stays inside words.
const char kParser2WordDelims[] = "\x08\t\n\r !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";

namespace {

inline unsigned char byte_at(const char* at) { return static_cast<unsigned char>(*at); }

// NUL counts as a space here, so parser2_skip_space passes NUL bytes; take_white excludes NUL
// explicitly.
inline bool is_ascii_space(unsigned char b) { return b == 0 || (b >= 9 && b <= 13) || b == 32; }
inline bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool is_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
inline unsigned char ascii_lower(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

// Membership of single bytes, built once per call from a terminated set.
struct delim_set_t {
  // Indexed by the unsigned byte, so bytes 0x80-0xFF are valid indices.
  bool has[256];
  explicit delim_set_t(const char* delims) {
    memset(has, 0, sizeof has);
    for (const char* d = delims; *d; ++d) has[byte_at(d)] = true;
  }
};

// strchr would find the terminator for b == 0, so NUL is excluded first. '.' is also excluded, so
// for "dir/a.b" the last word is "a.b".
bool is_last_word_delim(unsigned char b) {
  return b != '.' && b != 0 && strchr(kParser2WordDelims, b) != nullptr;
}

// Why a scan stopped: at the end, on a delimiter (cur on it), on a NUL (cur
// on it) or on an unreadable character (cur on it, logged).
enum class stop_t { end, delim, nul, bad };

// Passes characters until a single-byte character of `d`, a NUL, an
// unreadable character or the end.
stop_t scan_to(parser2_t* p, const delim_set_t& d) {
  for (;;) {
    if (p->cur >= p->end) return stop_t::end;
    const unsigned char b = byte_at(p->cur);
    if (b == 0) return stop_t::nul;
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      return stop_t::bad;
    }
    // A multi-byte character is passed whole, so a GBK second byte equal to a delimiter never
    // stops the scan.
    if (n == 1 && d.has[b]) return stop_t::delim;
    p->cur += n;
  }
}

// The sentence marks of each set, matched as whole characters.
const char* const kAsciiMarks[] = {",", "?", "!", ".", "(", ")", "[", "]"};
// Each list starts with the ASCII marks; the other entries are multi-byte sequences matched whole
// by is_mark.
const char* const kGbkMarks[] = {
    ",",        "?",        "!",        ".",        "(",        ")",        "[",        "]",
    "\xA3\xAC", "\xA1\xA3", "\xA3\xBA", "\xA3\xBB", "\xA3\xBF", "\xA3\xA1", "\xA1\xB0", "\xA1\xB1",
    "\xA3\xA8", "\xA3\xA9", "\xA1\xBE", "\xA1\xBF", "\xA1\xAD", "\xA1\xA2"};
const char* const kUtf8Marks[] = {",",
                                  "?",
                                  "!",
                                  ".",
                                  "(",
                                  ")",
                                  "[",
                                  "]",
                                  "\xEF\xBC\x8C",
                                  "\xE3\x80\x82",
                                  "\xEF\xBC\x9A",
                                  "\xEF\xBC\x9B",
                                  "\xEF\xBC\x9F",
                                  "\xEF\xBC\x81",
                                  "\xE2\x80\x9C",
                                  "\xE2\x80\x9D",
                                  "\xEF\xBC\x88",
                                  "\xEF\xBC\x89",
                                  "\xE3\x80\x90",
                                  "\xE3\x80\x91",
                                  "\xE2\x80\xA6",
                                  "\xE3\x80\x81"};

struct mark_list_t {
  const char* const* items;
  int count;
};

template <int N>
mark_list_t list_of(const char* const (&items)[N]) {
  return {items, N};
}

// Any other charset yields an empty list, which parser2_read_sentence_ptr reports as unsupported.
mark_list_t marks_of(int32_t charset) {
  switch (charset) {
    case kCharsetGbk:
      return list_of(kGbkMarks);
    case kCharsetUtf8:
      return list_of(kUtf8Marks);
    case kCharsetLatin1:
      // Latin-1 has no full-width marks.
      return list_of(kAsciiMarks);
    default:
      return {nullptr, 0};
  }
}

bool is_mark(const mark_list_t& list, const char* at, int n) {
  for (int i = 0; i < list.count; ++i) {
    // A mark matches only when the character read has the same byte length, so a one-byte mark
    // never matches part of a longer character.
    if (static_cast<int>(strlen(list.items[i])) == n && memcmp(list.items[i], at, n) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the character of n bytes at `at` is trimmed from the right: white
// space, or only spaces and NULs.
bool trimmable(const parser2_t* p, const char* at, int n, bool white) {
  // In white mode the whole character must be one space of exactly n bytes.
  if (white) return parser2_space_len(p, at) == n;
  return n == 1 && (*at == ' ' || *at == '\0');
}

// The new end after trimming. GBK is read forwards from the beginning, since
// a byte read backwards may be the second half of a character (the pair
// B0 A1 A1 is a character and a lone A1, not a full-width space); in the
// other sets an ASCII byte is always a character of its own.
const char* trimmed_end(const parser2_t* p, bool white) {
  if (p->charset == kCharsetGbk) {
    const char* keep = p->begin;
    for (const char* at = p->begin; at < p->end;) {
      const int n = parser2_char_len(p, at);
      // Returning p->end means nothing at all is trimmed when the text ends in a cut-off lead
      // byte.
      if (n == 0) return p->end;  // a cut-off lead byte is kept
      // keep follows the end of the last character that stays. For "ab  ", keep ends after 'b', so
      // 2 bytes are removed.
      if (!trimmable(p, at, n, white)) keep = at + n;
      at += n;
    }
    return keep;
  }
  const char* end = p->end;
  while (end > p->begin) {
    if (trimmable(p, end - 1, 1, white)) {
      --end;
    } else if (white && p->charset == kCharsetUtf8 && end - p->begin >= 3 &&
               parser2_space_len(p, end - 3) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  return end;
}

int trim_end(parser2_t* p, bool white) {
  if (!p->begin) return 0;
  const char* end = trimmed_end(p, white);
  const int removed = static_cast<int>(p->end - end);
  p->end = end;
  // cur is clamped so it never lies past the new end.
  if (p->cur > end) p->cur = end;
  return removed;
}

// Reads "\c" at cur when `unescape` asks for it and it is an escape: puts its
// meaning (when `out` is given) and passes both bytes. -1: no escape here;
// 0: it did not fit; 1: done.
int take_escape(parser2_t* p, bool unescape, parser2_out_t* out) {
  // Two bytes are needed, so a lone trailing backslash is read as plain text.
  if (!unescape || *p->cur != '\\' || p->end - p->cur < 2) return -1;
  const int meaning = parser2_escape(p->cur[1]);
  if (meaning < 0) return -1;
  // With out null, as when the caller's buffer has no room, the escape is still passed but nothing
  // is written.
  if (out && !out->put_byte(meaning)) return 0;
  p->cur += 2;
  return 1;
}

// Passes the byte `c` at cur; false when another byte (or none) is there.
bool take(parser2_t* p, char c) {
  if (p->cur >= p->end || *p->cur != c) return false;
  ++p->cur;
  return true;
}

// Passes one ASCII white-space byte other than NUL.
bool take_white(parser2_t* p) {
  if (p->cur >= p->end || *p->cur == '\0' || !is_ascii_space(byte_at(p->cur))) return false;
  ++p->cur;
  return true;
}

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month (1-12) named by the three letters of `word` in any case, or 0.
int month_of(const char* word) {
  // Exactly three letters are needed, so "January" gives 0.
  if (strlen(word) != 3) return 0;
  for (int m = 0; m < 12; ++m) {
    int same = 0;
    for (int i = 0; i < 3; ++i) {
      same += ascii_lower(byte_at(word + i)) == ascii_lower(byte_at(kMonthNames[m] + i));
    }
    if (same == 3) return m + 1;
  }
  return 0;
}

// Unlike month_of this is case-sensitive: "Mon" passes and "mon" does not.
bool is_day_name(const char* word) {
  for (const char* name : kDayNames) {
    if (strcmp(word, name) == 0) return true;
  }
  return false;
}

// Reads an integer of the date text within 0..9999 (fields_to_time refuses
// anything beyond) into *out.
bool read_field(parser2_t* p, int* out) {
  int64_t v = 0;
  // parser2_read_int accepts a sign and spaces, so the range test is what refuses "-1" and 10000.
  if (parser2_read_int(p, &v) == 0 || v < 0 || v > 9999) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool parser2_open(parser2_t* p, const char* data, int len, int charset) {
  if (!p) return false;
  // On refusal p is reset to a value-initialized parser2_t, so no earlier range survives.
  if (!data || len <= 0 ||
      (charset != kCharsetGbk && charset != kCharsetUtf8 && charset != kCharsetLatin1)) {
    *p = parser2_t{};
    return false;
  }
  p->begin = data;
  p->end = data + len;
  p->cur = data;
  p->charset = charset;
  return true;
}

int parser2_char_len(const parser2_t* p, const char* at) {
  if (at >= p->end) return 0;
  const unsigned char b = byte_at(at);
  int n = 0;
  switch (p->charset) {
    case kCharsetGbk:
      // Any byte from 0x80 up is taken as the lead of a pair; the second byte is not checked.
      n = b < 0x80 ? 1 : 2;
      break;
    case kCharsetUtf8:
      // NUL is one byte here so that readers can stop on it.
      n = b == 0 ? 1 : utf8_char_len(b);
      break;
    case kCharsetLatin1:
      n = 1;
      break;
    default:
      return 0;
  }
  // A character running past end gives 0; for example, a GBK lead as the last byte is treated as
  // unreadable.
  return n <= p->end - at ? n : 0;
}

int parser2_space_len(const parser2_t* p, const char* at) {
  if (at >= p->end) return 0;
  const unsigned char b = byte_at(at);
  if (is_ascii_space(b)) return 1;
  const auto left = p->end - at;
  // Besides ASCII spaces, the GBK pair A1 A1 counts as a space of 2 bytes and the UTF-8 sequence
  // E3 80 80 as one of 3.
  if (p->charset == kCharsetGbk && b == 0xA1 && left >= 2 && byte_at(at + 1) == 0xA1) return 2;
  if (p->charset == kCharsetUtf8 && b == 0xE3 && left >= 3 && byte_at(at + 1) == 0x80 &&
      byte_at(at + 2) == 0x80) {
    return 3;
  }
  return 0;
}

void parser2_log_unreadable(const parser2_t* p, const char* at) {
  if (at >= p->end) return;
  const unsigned char b = byte_at(at);
  if (p->charset == kCharsetUtf8) {
    // Only a UTF-8 byte that starts no character is logged; a cut-off character logs nothing.
    if (b != 0 && utf8_char_len(b) == 0) {
      LOG_ERR("[offset=%td][byte=0x%02X]invalid utf8 string", at - p->begin, b);
    }
  } else if (p->charset != kCharsetGbk && p->charset != kCharsetLatin1) {
    LOG_ERR("[charset=%d]unsupport charset", p->charset);
  }
}

int parser2_escape(char c) {
  switch (c) {
    case '\\':
      return '\\';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '\0':
      return '\0';
    default:
      return -1;
  }
}

const char* parser2_read_charset_ptr(parser2_t* p, int* out_len) {
  if (out_len) *out_len = 0;
  // A NUL at cur is neither returned nor passed.
  if (parser2_at_end(p) || *p->cur == '\0') return nullptr;
  const int n = parser2_char_len(p, p->cur);
  if (n == 0) {
    parser2_log_unreadable(p, p->cur);
    return nullptr;
  }
  const char* at = p->cur;
  p->cur += n;
  if (out_len) *out_len = n;
  return at;
}

int parser2_read_charset(parser2_t* p, char* buf, int* size) {
  parser2_out_t out(buf, size);
  if (parser2_at_end(p) || !out.has_room()) return out.fail();
  // Unlike the _ptr form, a NUL is passed here before failing.
  if (*p->cur == '\0') {
    ++p->cur;
    return out.fail();
  }
  const int n = parser2_char_len(p, p->cur);
  if (n == 0) {
    parser2_log_unreadable(p, p->cur);
    return out.fail();
  }
  const char* at = p->cur;
  p->cur += n;
  if (!out.put(at, n)) return out.fail();
  return out.finish(n);
}

int parser2_skip_space(parser2_t* p) {
  const char* from = p->cur;
  // Loops because spaces of different widths, and NULs, may follow one another.
  for (int n = parser2_space_len(p, p->cur); n > 0; n = parser2_space_len(p, p->cur)) p->cur += n;
  return static_cast<int>(p->cur - from);
}

int parser2_trim_right_space(parser2_t* p) { return trim_end(p, false); }

int parser2_trim_right(parser2_t* p) { return trim_end(p, true); }

// Reads up to and including the first mark; a NUL ends the sentence and is passed but not counted.
// For "Hi, you" it returns "Hi," with length 3, and out_mark points at the ','.
const char* parser2_read_sentence_ptr(parser2_t* p, int* out_len, const char** out_mark) {
  if (out_len) *out_len = 0;
  if (out_mark) *out_mark = nullptr;
  const mark_list_t marks = marks_of(p->charset);
  if (!marks.items) {
    LOG_ERR("[charset=%d]maybe unsupported charset", p->charset);
    return nullptr;
  }
  const char* start = p->cur;
  while (!parser2_at_end(p)) {
    if (*p->cur == '\0') {
      if (out_len) *out_len = static_cast<int>(p->cur - start);
      ++p->cur;
      return start;
    }
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      break;
    }
    const char* at = p->cur;
    p->cur += n;
    if (is_mark(marks, at, n)) {
      if (out_mark) *out_mark = at;
      break;
    }
  }
  // Null when nothing was read, as at the end or on an unreadable first character.
  if (p->cur == start) return nullptr;
  if (out_len) *out_len = static_cast<int>(p->cur - start);
  return start;
}

int parser2_ignore_to(parser2_t* p, const char* delims) {
  if (!delims || !*delims) return 0;
  const char* from = p->cur;
  parser2_skip_space(p);
  // A NUL is passed; a delimiter is left at cur.
  if (scan_to(p, delim_set_t(delims)) == stop_t::nul) ++p->cur;
  return static_cast<int>(p->cur - from);
}

const char* parser2_read_ptr_to(parser2_t* p, const char* delims, int* out_len, bool skip_delim) {
  if (out_len) *out_len = 0;
  if (!delims || !*delims) return nullptr;
  parser2_skip_space(p);
  // At the end this also returns null, since parser2_char_len gives 0 there and nothing is logged.
  if (parser2_char_len(p, p->cur) == 0) {
    parser2_log_unreadable(p, p->cur);
    return nullptr;
  }
  const char* start = p->cur;
  const stop_t why = scan_to(p, delim_set_t(delims));
  if (out_len) *out_len = static_cast<int>(p->cur - start);
  // The delimiter stays at cur unless skip_delim is set; a NUL is always passed.
  if (why == stop_t::nul || (why == stop_t::delim && skip_delim)) ++p->cur;
  return start;
}

int parser2_read_to(parser2_t* p, const char* delims, bool unescape, char* buf, int* size,
                    bool skip_delim) {
  parser2_out_t out(buf, size);
  if (!delims || !*delims) return out.fail();
  const delim_set_t d(delims);
  // With no room in the buffer, characters are still passed but none is copied.
  parser2_out_t* copy = out.has_room() ? &out : nullptr;
  const char* from = p->cur;
  parser2_skip_space(p);
  stop_t why = stop_t::end;
  while (!parser2_at_end(p)) {
    const int escaped = take_escape(p, unescape, copy);
    if (escaped == 0) return out.fail();
    if (escaped > 0) continue;
    const unsigned char b = byte_at(p->cur);
    const int n = parser2_char_len(p, p->cur);
    // With unescape, a backslash that starts no escape is copied as text even though it is a word
    // delimiter: in "a\qb", the "\q" is kept.
    if (b == 0 || n == 0 || (n == 1 && d.has[b] && !(unescape && b == '\\'))) {
      if (n == 0) parser2_log_unreadable(p, p->cur);
      why = b == 0 ? stop_t::nul : n == 0 ? stop_t::bad : stop_t::delim;
      break;
    }
    if (copy && !copy->put(p->cur, n)) return out.fail();
    p->cur += n;
  }
  if (why == stop_t::nul || (why == stop_t::delim && skip_delim)) ++p->cur;
  out.trim_right();
  // The count includes the skipped leading spaces and any passed delimiter or NUL.
  return out.finish(static_cast<int>(p->cur - from));
}

const char* parser2_read_word_ptr(parser2_t* p, int* out_len, bool skip_delim) {
  return parser2_read_ptr_to(p, kParser2WordDelims, out_len, skip_delim);
}

int parser2_read_word(parser2_t* p, bool unescape, char* buf, int* size, bool skip_delim) {
  return parser2_read_to(p, kParser2WordDelims, unescape, buf, size, skip_delim);
}

const char* parser2_read_token(parser2_t* p, int* out_len) {
  if (out_len) *out_len = 0;
  parser2_skip_space(p);
  if (parser2_at_end(p)) return nullptr;
  const char quote = *p->cur == '"' || *p->cur == '\'' ? *p->cur : '\0';
  if (quote) ++p->cur;
  const char* start = p->cur;
  // An unquoted token ends only at a ' ' byte, not at a tab; a quoted one ends at its matching
  // quote. Both end at a NUL.
  while (!parser2_at_end(p) && *p->cur != '\0' && *p->cur != (quote ? quote : ' ')) {
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      break;
    }
    p->cur += n;
  }
  // An empty quoted token ("") returns a non-null pointer with length 0; an empty unquoted one
  // returns null.
  if (!quote && p->cur == start) return nullptr;
  if (out_len) *out_len = static_cast<int>(p->cur - start);
  // The closing quote is passed. Without one, the token runs to the end.
  if (quote && !parser2_at_end(p) && *p->cur == quote) ++p->cur;
  return start;
}

int parser2_read_last_word(parser2_t* p, char* buf, int* size) {
  parser2_out_t out(buf, size);
  if (!out.has_room()) return out.fail();
  // Forwards, so that a GBK second byte such as '@' or '\' is never taken for
  // a delimiter; a byte that starts no character is stepped over alone.
  const char* after = nullptr;
  for (const char* at = p->cur; at < p->end;) {
    const int n = parser2_char_len(p, at);
    // after marks the byte past the last delimiter; cur itself is not moved.
    if (n == 1 && is_last_word_delim(byte_at(at))) after = at + 1;
    at += n > 0 ? n : 1;
  }
  // For "path/to/file" the result is "file"; "abc" and "path/" fail.
  if (!after || after >= p->end) return out.fail();
  const int len = static_cast<int>(p->end - after);
  if (!out.put(after, len)) return out.fail();
  return out.finish(len);
}

int parser2_read_alpha(parser2_t* p, bool unescape, char* buf, int* size) {
  parser2_out_t out(buf, size);
  if (!out.has_room()) return out.fail();
  const char* from = p->cur;
  parser2_skip_space(p);
  while (!parser2_at_end(p)) {
    const int escaped = take_escape(p, unescape, &out);
    if (escaped == 0) return out.fail();
    if (escaped > 0) continue;
    if (!is_letter(byte_at(p->cur))) break;
    if (!out.put(p->cur, 1)) return out.fail();
    ++p->cur;
  }
  // Without letters this fails, but cur stays past the skipped spaces.
  if (out.len() == 0) return out.fail();
  return out.finish(static_cast<int>(p->cur - from));
}

int parser2_read_number(parser2_t* p, char* buf, int* size) {
  parser2_out_t out(buf, size);
  if (!out.has_room()) return out.fail();
  const char* from = p->cur;
  parser2_skip_space(p);
  // Spaces may follow the sign: "- 12" gives "-12". A '+' is not copied.
  const bool minus = !parser2_at_end(p) && *p->cur == '-';
  if (!parser2_at_end(p) && (*p->cur == '+' || minus)) {
    ++p->cur;
    parser2_skip_space(p);
  }
  // cur is restored, so a sign with no digit consumes nothing.
  if (parser2_at_end(p) || !is_digit(byte_at(p->cur))) {
    p->cur = from;
    return out.fail();
  }
  if (minus && !out.put_byte('-')) return out.fail();
  bool dot = false;
  while (!parser2_at_end(p)) {
    const unsigned char b = byte_at(p->cur);
    // One dot is taken, so "1.2.3" gives "1.2" and "5." gives "5.".
    if (b == '.' && !dot) {
      dot = true;
    } else if (!is_digit(b)) {
      break;
    }
    if (!out.put(p->cur, 1)) return out.fail();
    ++p->cur;
  }
  return out.finish(static_cast<int>(p->cur - from));
}

int parser2_read_sign(parser2_t* p, bool* out_positive) {
  const char* from = p->cur;
  bool positive = true;
  parser2_skip_space(p);
  if (!parser2_at_end(p) && (*p->cur == '+' || *p->cur == '-')) positive = *p->cur++ == '+';
  if (out_positive) *out_positive = positive;
  return static_cast<int>(p->cur - from);
}

int parser2_read_int(parser2_t* p, int64_t* out_value) {
  if (out_value) *out_value = 0;
  const char* from = p->cur;
  bool positive = true;
  parser2_read_sign(p, &positive);
  parser2_skip_space(p);
  // The magnitude of INT64_MIN is one more than that of INT64_MAX.
  const uint64_t limit = positive ? INT64_MAX : static_cast<uint64_t>(INT64_MAX) + 1;
  uint64_t v = 0;
  const char* digits = p->cur;
  for (; !parser2_at_end(p) && is_digit(byte_at(p->cur)); ++p->cur) {
    const unsigned d = byte_at(p->cur) - '0';
    // This tests v * 10 + d <= limit without overflow. With the positive limit 9223372036854775807
    // and v = 922337203685477580, d = 7 fits, since (limit - 7) / 10 equals v, but d = 8 stops.
    if (v > (limit - d) / 10) break;
    v = v * 10 + d;
  }
  // A digit left over means the value overflowed, so the whole read is undone, sign included.
  const bool overflow = !parser2_at_end(p) && is_digit(byte_at(p->cur));
  if (p->cur == digits || overflow) {
    p->cur = from;
    return 0;
  }
  // Negated in unsigned arithmetic so that "-9223372036854775808" is accepted.
  if (out_value) *out_value = positive ? static_cast<int64_t>(v) : static_cast<int64_t>(0 - v);
  return static_cast<int>(p->cur - from);
}

int64_t parser2_read_ctime(parser2_t* p) {
  char word[8];
  int size = sizeof word;
  // Expects a day name, one space, a month name, white space, the day, white space, hh:mm:ss, one
  // space, then the year. A word longer than the 8-byte buffer fails.
  if (!parser2_read_alpha(p, false, word, &size) || !is_day_name(word) || !take(p, ' ')) return 0;
  size = sizeof word;
  if (!parser2_read_alpha(p, false, word, &size)) return 0;
  const int month = month_of(word);
  if (month == 0 || !take_white(p)) return 0;
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  // parser2_read_int skips spaces itself, so a day padded with two spaces before it is still read.
  if (!read_field(p, &day) || !take_white(p) || !read_field(p, &hour) || !take(p, ':') ||
      !read_field(p, &minute) || !take(p, ':') || !read_field(p, &second) || !take(p, ' ') ||
      !read_field(p, &year) || year == 0) {
    return 0;
  }
  // 0 is returned on every failure, including a year of 0.
  return fields_to_time(year, month, day, hour, minute, second);
}
