#include "kova_block_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace {

// std::to_chars without a precision gives the shortest round-trip text.
template <typename T>
std::string shortest(T v) {
  // NaN is handled before to_chars, so every NaN prints the same "nan" whatever its sign bit or
  // payload.
  if (std::isnan(v)) return "nan";
  // 64 bytes is far above the longest shortest form of a double, about 24 characters, so the
  // conversion fits.
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

// Parses the whole of text as a number of type T.
template <typename T>
bool parse_number(const std::string& text, T* out, const char* what, std::string* err) {
  const char* first = text.data();
  const char* last = first + text.size();
  T v{};
  // from_chars skips no white space and takes no leading '+'; for floats it also reads "inf" and
  // "nan". It stops at the first character it cannot use, so r.ptr shows how much of the text was
  // consumed.
  const std::from_chars_result r = std::from_chars(first, last, v);
  // Checked first so that "2147483648" read as a 32-bit integer gets the range message rather than
  // "is not".
  if (r.ec == std::errc::result_out_of_range) {
    *err = "\"" + text + "\" is out of the range of " + what;
    return false;
  }
  // A partial read such as "12x" leaves r.ptr at 'x', so it is refused here, as is empty text.
  if (r.ec != std::errc() || r.ptr != last || text.empty()) {
    *err = "\"" + text + "\" is not " + what;
    return false;
  }
  *out = v;
  return true;
}

void append_escape(std::string* s, uint8_t c) {
  char buf[8];
  snprintf(buf, sizeof(buf), "\\u%04x", c);
  s->append(buf);
}

// Standard 1- to 4-byte UTF-8. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
// read_unicode never passes more than 0x10FFFF.
void append_utf8(std::string* s, uint32_t cp) {
  if (cp < 0x80) {
    s->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the four hex digits after "\u" at text[*i] and advances *i.
bool read_hex4(const std::string& text, size_t* i, uint32_t* cp) {
  // Fewer than four characters left fails. *i moves only after all four digits are read, so it is
  // unchanged on failure.
  if (*i + 4 > text.size()) return false;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const char c = text[*i + k];
    // Each digit shifts the earlier ones up a nibble: "00e9" builds 0x0, 0x0, 0xE, then 0xE9.
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  *i += 4;
  *cp = v;
  return true;
}

// The \u escape at text[*i] (just after the 'u'): one byte for binary
// values, the UTF-8 of the code point (a surrogate pair joined) for strings.
bool read_unicode(const std::string& text, bool binary, size_t* i, std::string* out,
                  std::string* err) {
  uint32_t cp = 0;
  if (!read_hex4(text, i, &cp)) {
    *err = "\\u needs four hex digits";
    return false;
  }
  if (binary) {
    // A binary value is bytes, so any escape above 0xff cannot be stored in one byte.
    if (cp > 0xFF) {
      *err = "a binary value takes \\u0000 to \\u00ff only (one byte each)";
      return false;
    }
    out->push_back(static_cast<char>(cp));
    return true;
  }
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    *err = "a low surrogate without its high one";
    return false;
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t low = 0;
    if (text.compare(*i, 2, "\\u") != 0 || (*i += 2, !read_hex4(text, i, &low)) || low < 0xDC00 ||
        low > 0xDFFF) {
      *err = "a high surrogate without its low one";
      return false;
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

// The escape at text[*i] (just after the backslash).
bool read_escape(const std::string& text, bool binary, size_t* i, std::string* out,
                 std::string* err) {
  // The caller guarantees a character after the backslash; the post-increment consumes the escape
  // letter.
  const char c = text[(*i)++];
  switch (c) {
    case '"':
    case '\\':
    // "\/" is accepted when reading, although block_text_json never writes it.
    case '/':
      out->push_back(c);
      return true;
    case 'b':
      out->push_back('\b');
      return true;
    case 'f':
      out->push_back('\f');
      return true;
    case 'n':
      out->push_back('\n');
      return true;
    case 'r':
      out->push_back('\r');
      return true;
    case 't':
      out->push_back('\t');
      return true;
    case 'u':
      return read_unicode(text, binary, i, out, err);
    default:
      *err = std::string("unknown escape \\") + c;
      return false;
  }
}

}  // namespace

std::string block_text_float(float v) { return shortest(v); }

std::string block_text_double(double v) { return shortest(v); }

std::string block_text_json(const uint8_t* p, size_t len, bool binary) {
  std::string s = "\"";
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = p[i];
    switch (c) {
      case '"':
        s.append("\\\"");
        break;
      case '\\':
        s.append("\\\\");
        break;
      case '\b':
        s.append("\\b");
        break;
      case '\f':
        s.append("\\f");
        break;
      case '\n':
        s.append("\\n");
        break;
      case '\r':
        s.append("\\r");
        break;
      case '\t':
        s.append("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7f || (binary && c > 0x7f)) {
          append_escape(&s, c);
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  s.push_back('"');
  return s;
}

bool block_parse_int32(const std::string& text, int32_t* out, std::string* err) {
  return parse_number(text, out, "a 32-bit integer", err);
}

bool block_parse_int64(const std::string& text, int64_t* out, std::string* err) {
  return parse_number(text, out, "a 64-bit integer", err);
}

bool block_parse_float(const std::string& text, float* out, std::string* err) {
  return parse_number(text, out, "a float", err);
}

bool block_parse_double(const std::string& text, double* out, std::string* err) {
  return parse_number(text, out, "a double", err);
}

bool block_parse_bool(const std::string& text, uint8_t* out, std::string* err) {
  // Only the exact texts "0" and "1" pass; "true", "01" and " 1" are refused.
  if (text != "0" && text != "1") {
    *err = "\"" + text + "\" is not a bool (0 or 1)";
    return false;
  }
  *out = text == "1" ? 1 : 0;
  return true;
}

bool block_parse_json(const std::string& text, bool binary, std::string* out, std::string* err) {
  // Only the opening quote is checked here; the closing quote is found by the scan below.
  if (text.size() < 2 || text.front() != '"') {
    *err = "a string value is a JSON string literal in double quotes";
    return false;
  }
  std::string v;
  size_t i = 1;
  // The scan stops at the first unescaped quote. An escaped quote is consumed by read_escape and
  // never reaches this check.
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '"') break;
    // Only bytes below 0x20 are refused raw; 0x7f and bytes from 0x80 up pass through unchanged in
    // both modes.
    if (c < 0x20) {
      *err = "a control character in a string literal (write it as an escape)";
      return false;
    }
    ++i;
    if (c != '\\') {
      v.push_back(static_cast<char>(c));
    } else if (i == text.size()) {
      *err = "the string literal ends inside an escape";
      return false;
    } else if (!read_escape(text, binary, &i, &v, err)) {
      return false;
    }
  }
  // i is at the closing quote when one was found, so it must be the last character. For the
  // literal "ab" followed by x, i is 3 and the size is 5.
  if (i + 1 != text.size()) {
    *err = i == text.size() ? "the string literal has no closing quote"
                            : "text after the closing quote";
    return false;
  }
  *out = v;
  return true;
}
