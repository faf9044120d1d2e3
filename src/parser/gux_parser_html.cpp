#include "parser/gux_parser_html.h"

#include <cstring>

#include "gux/gux_log.h"
#include "parser/gux_parser.h"
#include "parser/gux_parser_out.h"

#define KOVA_LOG_SRC "gux_parser"

namespace {

const char kScheme[] = "javascript:";
constexpr int kSchemeLen = sizeof kScheme - 1;

inline unsigned char byte_at(const char* at) { return static_cast<unsigned char>(*at); }

// Whether a script value starts at cur: the whole scheme must lie before the
// end.
bool at_script(const parser2_t* p) {
  if (p->end - p->cur < kSchemeLen) return false;
  for (int i = 0; i < kSchemeLen; ++i) {
    unsigned char b = byte_at(p->cur + i);
    if (b >= 'A' && b <= 'Z') b += 32;
    if (b != static_cast<unsigned char>(kScheme[i])) return false;
  }
  return true;
}

// Passes an opening quote at cur; returns it, or 0 when none is there.
char take_quote(parser2_t* p) {
  if (parser2_at_end(p) || (*p->cur != '"' && *p->cur != '\'')) return '\0';
  return *p->cur++;
}

// Passes a quote that ends a quoted value.
void pass_closing_quote(parser2_t* p, char quote) {
  if (quote && !parser2_at_end(p) && (*p->cur == '"' || *p->cur == '\'')) ++p->cur;
}

// Whether the byte b ends an attribute value (opened by `quote`, or 0).
// `lt`: an unquoted value also ends at '<'.
bool ends_value(unsigned char b, char quote, bool lt) {
  if (b == 0 || b == '"' || b == '\'' || b == '>') return true;
  if (quote) return false;
  return b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == ')' || (lt && b == '<');
}

// Whether the byte b ends a script value (opened by `quote`, or 0); `whole`:
// only a NUL ends it.
bool ends_script(unsigned char b, char quote, bool whole) {
  if (b == 0) return true;
  if (whole) return false;
  if (quote) return b == static_cast<unsigned char>(quote);
  return b == '"' || b == '\'' || b == ' ';
}

struct entity_t {
  const char* name;
  char text;
};
const entity_t kEntities[] = {{"amp", '&'}, {"nbsp", ' '}, {"gt", '>'}, {"lt", '<'}};

// "&#N;" with a decimal N up to 255 at cur: its byte, and *len its length;
// -1 otherwise.
int numeric_entity(const parser2_t* p, int* len) {
  if (p->end - p->cur < 4 || p->cur[1] != '#') return -1;
  const char* s = p->cur + 2;
  int value = 0;
  const char* digits = s;
  for (; s < p->end && *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > 255) return -1;
  }
  if (s == digits || s >= p->end || *s != ';') return -1;
  *len = static_cast<int>(s + 1 - p->cur);
  return value;
}

// A named entity at cur, ended by a word delimiter or the end: its text, and
// *len its length with a ';' that follows; -1 otherwise.
int named_entity(const parser2_t* p, int* len) {
  const auto left = p->end - p->cur - 1;
  for (const entity_t& e : kEntities) {
    const auto n = static_cast<int>(strlen(e.name));
    if (left < n || memcmp(p->cur + 1, e.name, n) != 0) continue;
    const char* after = p->cur + 1 + n;
    if (after < p->end && *after != '\0' && !strchr(kParser2WordDelims, *after)) continue;
    *len = 1 + n + (after < p->end && *after == ';' ? 1 : 0);
    return e.text;
  }
  return -1;
}

// Copies the entity at cur ('&') as its text and passes it; a '&' that starts
// none is copied as itself. False when it does not fit.
bool copy_entity(parser2_t* p, parser2_out_t* out) {
  int len = 1;
  int text = numeric_entity(p, &len);
  if (text < 0) text = named_entity(p, &len);
  if (text < 0) {
    text = '&';
    len = 1;
  }
  if (!out->put_byte(text)) return false;
  p->cur += len;
  return true;
}

// Copies a script value with its backslash escapes read. False when it does
// not fit.
bool copy_script(parser2_t* p, char quote, bool whole, parser2_out_t* out) {
  while (!parser2_at_end(p) && !ends_script(byte_at(p->cur), quote, whole)) {
    if (*p->cur == '\\' && p->end - p->cur >= 2 && parser2_escape(p->cur[1]) >= 0) {
      if (!out->put_byte(parser2_escape(p->cur[1]))) return false;
      p->cur += 2;
      continue;
    }
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      break;
    }
    if (!out->put(p->cur, n)) return false;
    p->cur += n;
  }
  return true;
}

// Copies an attribute value (`whole`: everything up to a NUL), decoding
// entities with `decode`. False when it does not fit.
bool copy_value(parser2_t* p, char quote, bool decode, bool whole, parser2_out_t* out) {
  while (!parser2_at_end(p)) {
    const unsigned char b = byte_at(p->cur);
    if (b == 0 || (!whole && ends_value(b, quote, true))) break;
    if (decode && b == '&') {
      if (!copy_entity(p, out)) return false;
      continue;
    }
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      break;
    }
    if (!out->put(p->cur, n)) return false;
    p->cur += n;
  }
  return true;
}

// The readers' common body. `whole`: the rest of the input, no quotes.
int read_html(parser2_t* p, bool decode, char* buf, int* size, bool whole) {
  parser2_out_t out(buf, size);
  if (!out.has_room() || parser2_at_end(p)) {
    LOG_ERR("[size=%d][at_end=%d]read_html_string error", size ? *size : -1,
            parser2_at_end(p) ? 1 : 0);
    return out.fail();
  }
  const char* from = p->cur;
  parser2_skip_space(p);
  const char quote = whole ? '\0' : take_quote(p);
  const bool done =
      at_script(p) ? copy_script(p, quote, whole, &out) : copy_value(p, quote, decode, whole, &out);
  if (!done) return out.fail();
  pass_closing_quote(p, quote);
  return out.finish(static_cast<int>(p->cur - from));
}

}  // namespace

const char* parser2_read_html_ptr(parser2_t* p, int* out_len) {
  if (out_len) *out_len = 0;
  parser2_skip_space(p);
  if (parser2_at_end(p)) return nullptr;
  const char quote = take_quote(p);
  if (at_script(p)) {
    // The script is read as a token, quoted by the quote it was opened with.
    if (quote) parser2_step_back(p);
    return parser2_read_token(p, out_len);
  }
  const char* start = p->cur;
  while (!parser2_at_end(p) && !ends_value(byte_at(p->cur), quote, false)) {
    const int n = parser2_char_len(p, p->cur);
    if (n == 0) {
      parser2_log_unreadable(p, p->cur);
      break;
    }
    p->cur += n;
  }
  if (out_len) *out_len = static_cast<int>(p->cur - start);
  pass_closing_quote(p, quote);
  return start;
}

int parser2_read_html_string(parser2_t* p, bool decode, char* buf, int* size) {
  return read_html(p, decode, buf, size, false);
}

int parser2_read_whole_html_string(parser2_t* p, bool decode, char* buf, int* size) {
  return read_html(p, decode, buf, size, true);
}
