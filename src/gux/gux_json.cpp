#include "gux/gux_json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gux/gux_log.h"
#include "gux/tls_gux.h"
#include "kova/kova_errno.h"

#define KOVA_LOG_SRC "gux_json"

namespace {

// A string block is a 64-bit size header followed by the text. Short blocks
// are 32 bytes with header 24 (texts of up to 23 bytes); long blocks hold
// length + 1 in their header.
constexpr size_t kHeader = 8;
constexpr size_t kB32Size = 32;
constexpr uint64_t kB32Header = kB32Size - kHeader;

uint64_t header_of(const void* block) {
  uint64_t h;
  std::memcpy(&h, block, sizeof h);
  return h;
}

void set_header(void* block, uint64_t h) { std::memcpy(block, &h, sizeof h); }

// A block for a text of `len` bytes plus its terminator, which is set;
// returns the text's address, or null.
char* alloc_string(gux_json_hooks_t* hooks, size_t len) {
  char* block;
  if (len + kHeader + 1 > kB32Size) {
    block = static_cast<char*>(hooks->malloc(len + kHeader + 1));
    if (!block) {
      LOG_ERR("[len=%zu]malloc failed", len);
      return nullptr;
    }
    set_header(block, len + 1);
  } else {
    block = static_cast<char*>(gux_json::b32_malloc());
    if (!block) {
      LOG_ERR("b32_malloc failed");
      return nullptr;
    }
  }
  block[kHeader + len] = '\0';
  return block + kHeader;
}

void free_string(gux_json_hooks_t* hooks, char* text) {
  if (!text) return;
  char* block = text - kHeader;
  const uint64_t h = header_of(block);
  if (h == kB32Header) {
    gux_json::b32_free(block);
  } else if (h < kB32Header) {
    LOG_ERR("[sz=%d]size too small", static_cast<int>(h));
  } else {
    hooks->free(block);
  }
}

gux_json_t* new_item(gux_json_hooks_t* hooks) {
  void* node = hooks->node_malloc(sizeof(gux_json_t));
  if (!node) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  std::memset(node, 0, sizeof(gux_json_t));
  return static_cast<gux_json_t*>(node);
}

// ---- the readers: each works within [p, end) and returns the position after
// what it consumed, or null on failure (setting hooks->error for a syntax
// error).

struct reader_t {
  gux_json_hooks_t* hooks;
  const char* end;
  int depth;  // containers open around the current position
};

const char* skip_space(const reader_t& r, const char* p) {
  while (p && p < r.end && *p && static_cast<unsigned char>(*p) <= 32) ++p;
  return p && p < r.end ? p : nullptr;
}

const char* read_value(reader_t& r, gux_json_t* node, const char* p);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to four hex digits from [q, stop) into *value; returns how many there
// were (4 for a whole escape). Stops at the first other byte, so an escape cut
// short never swallows a quote or a backslash.
int read_hex4(const char* q, const char* stop, unsigned* value) {
  unsigned v = 0;
  int k = 0;
  for (; k < 4 && q + k < stop; ++k) {
    const char c = q[k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    v = v << 4 | d;
  }
  *value = v;
  return k;
}

// Writes `cp` as UTF-8 when it fits in `room`; returns the bytes written.
size_t put_utf8(char* out, size_t room, unsigned cp) {
  unsigned char b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<unsigned char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    b[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    b[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (n > room) return 0;
  std::memcpy(out, b, n);
  return n;
}

// Decodes the hex escape whose digits start at q (just after "\u"), together
// with a following low-surrogate escape when it opens a pair. Nothing is
// written for 0, a lone or unpaired surrogate, or an escape with fewer than
// four digits. Returns the position after what it consumed.
const char* read_u_escape(const char* q, const char* stop, char* out, size_t room, size_t* n) {
  unsigned cp;
  const int k = read_hex4(q, stop, &cp);
  q += k;
  if (k < 4 || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return q;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (stop - q < 2 || q[0] != '\\' || q[1] != 'u') return q;
    unsigned lo;
    const int k2 = read_hex4(q + 2, stop, &lo);
    q += 2 + k2;
    if (k2 < 4 || lo < 0xDC00 || lo > 0xDFFF) return q;
    cp = 0x10000 + ((cp & 0x3FF) << 10 | (lo & 0x3FF));
  }
  *n += put_utf8(out + *n, room - *n, cp);
  return q;
}

// Decodes the string body [q, stop) into `out`, which has room for `room`
// bytes: the first pass counted every plain byte and every backslash pair,
// and no escape decodes to more bytes than it spans. Returns the length.
size_t decode_string(const char* q, const char* stop, char* out, size_t room) {
  size_t n = 0;
  while (q < stop && n < room) {
    if (*q != '\\') {
      out[n++] = *q++;
      continue;
    }
    const char e = q[1];
    q += 2;
    switch (e) {
      case 'b':
        out[n++] = '\b';
        break;
      case 'f':
        out[n++] = '\f';
        break;
      case 'n':
        out[n++] = '\n';
        break;
      case 'r':
        out[n++] = '\r';
        break;
      case 't':
        out[n++] = '\t';
        break;
      case 'u':
        q = read_u_escape(q, stop, out, room, &n);
        break;
      default:
        out[n++] = e;
        break;
    }
  }
  return n;
}

const char* read_string(reader_t& r, gux_json_t* node, const char* p) {
  if (!p || p >= r.end || *p != '"') {
    r.hooks->error = p;
    return nullptr;
  }
  // First pass: find the closing quote and an upper bound of the length.
  size_t count = 0;
  const char* q = p + 1;
  for (;;) {
    if (q >= r.end || *q == '\0') return nullptr;
    if (*q == '"') break;
    if (*q == '\\') {
      if (q + 1 >= r.end || q[1] == '\0') return nullptr;
      q += 2;
      count += 2;
    } else {
      ++q;
      ++count;
    }
  }
  char* out = alloc_string(r.hooks, count);
  if (!out) return nullptr;
  const size_t n = decode_string(p + 1, q, out, count);
  out[n] = '\0';
  node->type = kJsonString;
  node->value_string = out;
  node->value_len = static_cast<int32_t>(n);
  return q + 1;
}

// ---- numbers

// The digits of a number as read so far. The double accumulates at most about
// 19 significant digits (more cannot change it); later integer digits only
// raise the scale. The plain integer is kept exactly while it fits.
struct number_acc_t {
  double value = 0;
  int64_t scale = 0;
  uint64_t whole = 0;
  bool whole_overflow = false;

  void int_digit(unsigned d) {
    if (value < 1e18) {
      value = value * 10 + d;
    } else {
      ++scale;
    }
    if (whole > (UINT64_MAX - d) / 10) whole_overflow = true;
    whole = whole * 10 + d;
  }
  void frac_digit(unsigned d) {
    if (value < 1e18) {
      value = value * 10 + d;
      --scale;
    }
  }
};

// The exponent stops growing here: far past any double, far from overflow.
constexpr int64_t kExponentClamp = 100000;

// v * 10^e for an integral v >= 0, exact powers where they exist.
double scale10(double v, int64_t e) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (v == 0 || e == 0) return v;
  if (e > 0) {
    if (e <= 22) return v * kPow10[e];
    return v * std::pow(10.0, static_cast<double>(std::min<int64_t>(e, 400)));
  }
  int64_t k = -e;
  if (k <= 22) return v / kPow10[k];
  // Divide in two steps so that v / 10^k is not cut to zero (or NaN) early.
  if (k > 308) {
    v /= 1e300;
    k -= 300;
  }
  return v / std::pow(10.0, static_cast<double>(std::min<int64_t>(k, 400)));
}

// x truncated toward zero; the most negative value when outside the range.
int64_t truncate_int64(double x) {
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return INT64_MIN;
}

const char* read_number(reader_t& r, gux_json_t* node, const char* p) {
  const char* q = p;
  const char* end = r.end;
  const int sign = *q == '-' ? -1 : 1;
  if (sign < 0 && (++q >= end || !is_digit(*q))) {
    r.hooks->error = p;  // a sign with no digits
    return nullptr;
  }
  number_acc_t acc;
  bool plain = true;
  if (q < end && *q == '0') ++q;
  if (q < end && *q >= '1' && *q <= '9') {
    for (; q < end && is_digit(*q); ++q) acc.int_digit(*q - '0');
  }
  if (q + 1 < end && *q == '.' && is_digit(q[1])) {
    plain = false;
    for (++q; q < end && is_digit(*q); ++q) acc.frac_digit(*q - '0');
  }
  int64_t exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    plain = false;
    int esign = 1;
    if (++q < end && (*q == '+' || *q == '-')) esign = *q++ == '-' ? -1 : 1;
    for (; q < end && is_digit(*q); ++q) {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (*q - '0');
    }
    exponent *= esign;
  }
  node->type = kJsonNumber;
  const uint64_t limit = sign > 0 ? uint64_t{INT64_MAX} : uint64_t{INT64_MAX} + 1;
  if (plain && !acc.whole_overflow && acc.whole <= limit) {
    node->value_int = sign > 0 ? static_cast<int64_t>(acc.whole)
                               : static_cast<int64_t>(0 - acc.whole);  // two's complement
    node->value_double = sign * static_cast<double>(acc.whole);
  } else {
    node->value_double = sign * scale10(acc.value, acc.scale + exponent);
    node->value_int = truncate_int64(node->value_double);
  }
  return q;
}

// ---- containers

// Opens one more level of nesting; false (error at p) past the limit.
bool enter(reader_t& r, const char* p) {
  if (++r.depth <= kJsonMaxDepth) return true;
  r.hooks->error = p;
  return false;
}

// Makes a node and links it after `prev` (or as `parent`'s first child).
gux_json_t* append_item(reader_t& r, gux_json_t* parent, gux_json_t* prev) {
  gux_json_t* item = new_item(r.hooks);
  if (!item) return nullptr;
  if (prev) {
    prev->next = item;
    item->prev = prev;
  } else {
    parent->child = item;
  }
  return item;
}

// Reads a member's name and the ':' after it into `item`; returns the
// position after the colon.
const char* read_key(reader_t& r, gux_json_t* item, const char* p) {
  p = read_string(r, item, skip_space(r, p));
  if (!p) return nullptr;
  item->key = item->value_string;
  item->value_string = nullptr;
  item->value_len = 0;
  p = skip_space(r, p);
  if (!p) return nullptr;
  if (*p != ':') {
    r.hooks->error = p;
    return nullptr;
  }
  return p + 1;
}

// Reads an array or an object, `p` at its opening bracket.
const char* read_container(reader_t& r, gux_json_t* node, const char* p) {
  const bool object = *p == '{';
  const char close = object ? '}' : ']';
  if (!enter(r, p)) return nullptr;
  node->type = object ? kJsonObject : kJsonArray;
  p = skip_space(r, p + 1);
  if (!p) return nullptr;
  gux_json_t* item = nullptr;
  while (*p != close) {
    if (item) {
      if (*p != ',') {
        r.hooks->error = p;
        return nullptr;
      }
      ++p;
    }
    item = append_item(r, node, item);
    if (!item) return nullptr;
    if (object && !(p = read_key(r, item, p))) return nullptr;
    p = skip_space(r, read_value(r, item, skip_space(r, p)));
    if (!p) return nullptr;
  }
  --r.depth;
  return p + 1;
}

// True when the keyword `word` lies wholly within [p, end).
bool at_word(const reader_t& r, const char* p, const char* word, size_t len) {
  return static_cast<size_t>(r.end - p) >= len && std::memcmp(p, word, len) == 0;
}

const char* read_value(reader_t& r, gux_json_t* node, const char* p) {
  if (!p || p >= r.end) return nullptr;
  if (at_word(r, p, "null", 4)) {
    node->type = kJsonNull;
    return p + 4;
  }
  if (at_word(r, p, "false", 5)) {
    node->type = kJsonFalse;
    return p + 5;
  }
  if (at_word(r, p, "true", 4)) {
    node->type = kJsonTrue;
    node->value_int = 1;
    return p + 4;
  }
  if (*p == '"') return read_string(r, node, p);
  if (*p == '-' || is_digit(*p)) return read_number(r, node, p);
  if (*p == '[' || *p == '{') return read_container(r, node, p);
  r.hooks->error = p;
  return nullptr;
}

}  // namespace

// ---- allocators

namespace gux_json {

tls_json_ctxt_t* gux_json_tls() {
  tls_gux_t* tls = tls_gux_t::instance();
  if (!tls) {
    LOG_ERR("tls_gux_t::instance() return NULL");
    return nullptr;
  }
  return &tls->m_json;
}

void* node_malloc(size_t size) {
  if (size != sizeof(gux_json_t)) {
    LOG_ERR("[sz=%d, %d]size not match", static_cast<int>(size),
            static_cast<int>(sizeof(gux_json_t)));
    return nullptr;
  }
  tls_json_ctxt_t* ctxt = gux_json_tls();
  if (!ctxt) {
    LOG_ERR("gux_json_tls failed");
    return nullptr;
  }
  if (void* node = ctxt->nodes.pop()) return node;
  return std::malloc(size);
}

void node_free(void* node) {
  if (!node) return;
  tls_json_ctxt_t* ctxt = gux_json_tls();
  if (!ctxt) LOG_ERR("gux_json_tls failed");
  if (!ctxt || !ctxt->nodes.push(node)) std::free(node);
}

void* b32_malloc() {
  tls_json_ctxt_t* ctxt = gux_json_tls();
  if (!ctxt) {
    LOG_ERR("gux_json_tls failed");
    return nullptr;
  }
  if (void* block = ctxt->b32.pop()) return block;
  void* block = std::malloc(kB32Size);
  if (!block) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  set_header(block, kB32Header);
  return block;
}

void b32_free(void* block) {
  if (!block) return;
  const uint64_t h = header_of(block);
  if (h != kB32Header) {
    LOG_ERR("[sz=%d, %d]invalid", static_cast<int>(h), static_cast<int>(kB32Header));
    return;
  }
  tls_json_ctxt_t* ctxt = gux_json_tls();
  if (!ctxt) LOG_ERR("gux_json_tls failed");
  if (!ctxt || !ctxt->b32.push(block)) std::free(block);
}

}  // namespace gux_json

// ---- the interface

int json_hooks_init(gux_json_hooks_t* out, const gux_json_hooks_t* user) {
  if (!out) return KOVA_EINVAL;
  out->node_malloc = gux_json::node_malloc;
  out->node_free = gux_json::node_free;
  out->malloc = std::malloc;
  out->free = std::free;
  out->error = nullptr;
  if (user && user->node_malloc && user->node_free) {
    out->node_malloc = user->node_malloc;
    out->node_free = user->node_free;
  }
  if (user && user->malloc && user->free) {
    out->malloc = user->malloc;
    out->free = user->free;
  }
  return 0;
}

gux_json_t* json_parse(gux_json_hooks_t* hooks, const char* text, int len) {
  if (!hooks) return nullptr;
  if (!text) text = "";
  hooks->error = nullptr;
  const size_t n = len > 0 ? static_cast<size_t>(len) : std::strlen(text);
  reader_t r{hooks, text + n, 0};
  gux_json_t* root = new_item(hooks);
  if (!root) return nullptr;
  if (read_value(r, root, skip_space(r, text))) return root;
  json_free(hooks, root);
  return nullptr;
}

void json_free(gux_json_hooks_t* hooks, gux_json_t* node) {
  if (!hooks) return;
  while (node) {
    const bool owner = !(node->type & kJsonNotOwner);
    // Splice the children in front of the following siblings, so the walk
    // stays flat however deep the tree is.
    if (owner && node->child) {
      gux_json_t* last = node->child;
      while (last->next) last = last->next;
      last->next = node->next;
      node->next = node->child;
    }
    gux_json_t* next = node->next;
    if (owner) free_string(hooks, node->value_string);
    free_string(hooks, node->key);
    hooks->node_free(node);
    node = next;
  }
}
