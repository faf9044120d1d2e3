/*
 * Prepares UTF-8 text for the terminal and for JSON. Each function walks its input with utf8_next
 * one code point at a time; a zero length stands for a byte that starts no well-formed sequence,
 * and that byte is consumed alone. code_point_width looks code points up in two sorted range
 * tables. display_text escapes what a terminal would misdraw and tracks the column for tab stops,
 * text_width sums the same widths, and json_string escapes for JSON.
 */
#include "kova_sql_text.h"

#include <cstdio>

namespace {

struct range_t {
  uint32_t first;
  uint32_t last;
};

// Code points that take two columns: the East Asian wide and fullwidth
// blocks and the emoji blocks that terminals draw wide.
constexpr range_t kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3040, 0xA4CF},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Code points drawn on top of the one before them or not at all: the
// general combining blocks, variation selectors and zero-width characters.
constexpr range_t kZero[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Linear scan that stops at the first range starting above cp; e.g. 0x1AA0 falls between {0x0300,
// 0x036F} and {0x1AB0, 0x1AFF} and returns false at the second.
template <size_t N>
bool in_ranges(const range_t (&ranges)[N], uint32_t cp) {
  for (const range_t& r : ranges) {
    if (cp < r.first) return false;  // the ranges are sorted
    if (cp <= r.last) return true;
  }
  return false;
}

void append_escape(const char* format, uint32_t value, std::string* out) {
  char buf[16];
  const int n = snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
  out->append(buf, static_cast<size_t>(n));
}

}  // namespace

int code_point_width(uint32_t cp) {
  // Everything below 0x300 lies under the first range of both tables, so ASCII and Latin text
  // skips the lookups. A code point in neither table is one column; e.g. 0x4E00 is in {0x3040,
  // 0xA4CF} and gives 2.
  if (cp < 0x300) return 1;
  if (in_ranges(kZero, cp)) return 0;
  return in_ranges(kWide, cp) ? 2 : 1;
}

void display_text(const char* s, size_t n, std::string* out) {
  size_t column = 0;  // within the current line, for tab stops
  const auto escape = [&](const char* format, uint32_t value) {
    const size_t before = out->size();
    append_escape(format, value, out);
    // Escapes are plain ASCII, so their byte count is also their column count.
    column += out->size() - before;
  };
  size_t i = 0;
  while (i < n) {
    uint32_t cp = 0;
    const size_t len = utf8_next(s + i, n - i, &cp);
    if (len == 0) {
      escape("\\x%02X", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    if (cp == '\n') {
      out->push_back('\n');
      column = 0;
    } else if (cp == '\t') {
      // Example: at column 5 the tab adds 3 blanks to reach 8; at column 8 it adds a full 8.
      const size_t blanks = 8 - column % 8;
      out->append(blanks, ' ');
      column += blanks;
    } else if (cp == '\r') {
      // The format has no conversion, so the value is ignored and the two characters \r are
      // written.
      escape("\\r", 0);
    } else if (cp < 0x20 || cp == 0x7F) {
      escape("\\x%02X", cp);
    } else if (cp >= 0x80 && cp < 0xA0) {
      escape("\\u%04X", cp);
    } else {
      out->append(s + i, len);
      column += static_cast<size_t>(code_point_width(cp));
    }
    i += len;
  }
}

size_t text_width(const char* s, size_t n) {
  size_t width = 0;
  size_t i = 0;
  while (i < n) {
    uint32_t cp = 0;
    const size_t len = utf8_next(s + i, n - i, &cp);
    if (len == 0) {  // not from display_text: count the byte as one column
      width += 1;
      i += 1;
      continue;
    }
    width += static_cast<size_t>(code_point_width(cp));
    i += len;
  }
  return width;
}

void json_string(const char* s, size_t n, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  while (i < n) {
    uint32_t cp = 0;
    const size_t len = utf8_next(s + i, n - i, &cp);
    if (len == 0) {
      out->append("\\ufffd");
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (cp < 0x20) {
          append_escape("\\u%04x", cp, out);
        } else {
          out->append(s + i, len);
        }
    }
    i += len;
  }
  out->push_back('"');
}
