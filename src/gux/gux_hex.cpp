/*
 * Converts byte blocks to and from hexadecimal and Base64 text in buffers the caller supplies,
 * keeping no state between calls. hex_to_str and hex_to_bytes decode digit pairs through
 * hex_to_byte, and hex_to_int32 and hex_to_int64 do the same through hex_to_uint. base64_encode
 * runs base64_emit twice: once only counting, to size and check the buffer, then writing.
 * base64_decode sizes its output from a bound on the input length, then packs 6-bit values into
 * 24-bit groups.
 */
#include "gux/gux_hex.h"

#include <climits>
#include <cstring>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_hex"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A negative len means measure up to the terminator; the count is clamped to INT_MAX so it cannot
// wrap when it becomes an int. For example, -1 with "ABCD" gives 4.
int length_of(const char* text, int len) {
  if (len >= 0) return len;
  size_t n = strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Counts NUL, tab through carriage return (9 to 13) and space as blank; base64_decode skips these
// bytes.
inline bool is_blank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == 0 || (u >= 9 && u <= 13) || u == 32;
}

// -1 for a byte outside the alphabet.
inline int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads an even count of digits left-aligned into max_pairs bytes.
bool hex_to_uint(const char* text, int len, int max_pairs, uint64_t* out) {
  *out = 0;
  // *out is already 0 here, so every failure below leaves it 0.
  if (!text) {
    LOG_ERR("invalid params");
    return false;
  }
  len = length_of(text, len);
  // The prefix is removed before the length check, so "0x" alone leaves len 0 and fails.
  if (len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    len -= 2;
  }
  if (len == 0 || len % 2 != 0 || len / 2 > max_pairs) {
    LOG_ERR("[len=%d]invalid hex length", len);
    return false;
  }
  uint64_t v = 0;
  for (int i = 0; i < len / 2; ++i) {
    bool err_hi = false, err_lo = false;
    unsigned hi = hex_to_byte(text[2 * i], &err_hi);
    unsigned lo = hex_to_byte(text[2 * i + 1], &err_lo);
    if (err_hi || err_lo) {
      LOG_ERR("call hex_to_byte failed");
      return false;
    }
    // Pair i goes into byte max_pairs - 1 - i, counted from the low end. With 4 pairs, "ABCD"
    // gives 0xAB << 24 | 0xCD << 16 = 0xABCD0000.
    v |= static_cast<uint64_t>((hi << 4) | lo) << (8 * (max_pairs - 1 - i));
  }
  *out = v;
  return true;
}

// Writes (kWrite) or only counts the encoding of n bytes; returns the
// characters produced without the terminator. Counting runs the very loop
// that writes, so the size asked for always equals what is written.
//
// Line feeds count towards the multiple of line_len: the first comes after
// line_len characters, every later one after line_len - 1 (after 1 when
// line_len is 1), which the countdown `left` tracks without a division.
template <bool kWrite>
int64_t base64_emit(const uint8_t* p, size_t n, int line_len, char* out) {
  int64_t w = 0;
  int64_t left = line_len;
  const int64_t reload = line_len > 1 ? line_len - 1 : 1;
  auto put = [&](char c) {
    if (kWrite) out[w] = c;
    ++w;
    if (line_len > 0 && --left == 0) {
      if (kWrite) out[w] = '\n';
      ++w;
      left = reload;
    }
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = 0;
    // In counting mode v stays 0 and p may be null, so the input bytes are never read; only the
    // characters are counted.
    if (kWrite) {
      v = (static_cast<uint32_t>(p[i]) << 16) | (static_cast<uint32_t>(p[i + 1]) << 8) | p[i + 2];
    }
    put(kBase64Alphabet[(v >> 18) & 63]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put(kBase64Alphabet[v & 63]);
  }
  // rest is 1 or 2 here. One byte gives two characters plus "==", two bytes give three characters
  // plus "=".
  size_t rest = n - i;
  if (rest > 0) {
    uint32_t v = 0;
    if (kWrite) {
      v = static_cast<uint32_t>(p[i]) << 16;
      if (rest == 2) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    }
    put(kBase64Alphabet[(v >> 18) & 63]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  // The closing line feed is added only when lines are wanted and there was input, so an empty
  // input encodes to an empty string.
  if (line_len > 0 && n > 0) {
    if (kWrite) out[w] = '\n';
    ++w;
  }
  return w;
}

}  // namespace

bool bytes_to_hex(const void* data, int n, char* out, int out_size, bool terminate) {
  if (!data || n <= 0 || !out) {
    LOG_ERR("invalid params");
    return false;
  }
  // Computed in 64 bits so that 2n + 1 cannot overflow an int when n is near INT_MAX.
  int64_t need = 2 * static_cast<int64_t>(n) + (terminate ? 1 : 0);
  if (out_size < need) {
    LOG_ERR("invalid result_length");
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int i = 0; i < n; ++i) {
    // The high nibble comes first: byte 0x3C becomes "3C".
    out[2 * i] = kHexDigits[p[i] >> 4];
    out[2 * i + 1] = kHexDigits[p[i] & 15];
  }
  if (terminate) out[2 * static_cast<int64_t>(n)] = '\0';
  return true;
}

uint8_t hex_to_byte(char c, bool* is_err) {
  if (!is_err) {
    LOG_ERR("is_err");
    return 0;
  }
  *is_err = false;
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  unsigned char u = static_cast<unsigned char>(c);
  // NUL and bytes with the high bit set are logged with their numeric value; other bad bytes are
  // logged without it.
  if (u == 0 || u >= 0x80) {
    LOG_ERR("invalid hex code: %d", u);
  } else {
    LOG_ERR("invalid hex code");
  }
  *is_err = true;
  return 0;
}

bool hex_to_bytes(const char* text, int len, uint8_t* out, int out_size) {
  if (text) len = length_of(text, len);
  // Rejects null pointers, an empty or odd digit count, and an out buffer smaller than len / 2.
  if (!text || !out || len == 0 || len % 2 != 0 || out_size < len / 2) {
    LOG_ERR("invalid params");
    return false;
  }
  for (int i = 0; i < len / 2; ++i) {
    bool err_hi = false, err_lo = false;
    unsigned hi = hex_to_byte(text[2 * i], &err_hi);
    unsigned lo = hex_to_byte(text[2 * i + 1], &err_lo);
    if (err_hi || err_lo) {
      LOG_ERR("call hex_to_byte failed");
      return false;
    }
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return true;
}

bool hex_to_str(const char* text, int len, uint8_t* out, int out_size, bool terminate) {
  if (text) len = length_of(text, len);
  // This check must come first, because hex_to_bytes only asks for len / 2 bytes and leaves no
  // room for the terminator. For example, "4142" with terminate needs out_size 3.
  if (terminate && text && out_size < len / 2 + 1) {
    LOG_ERR("result_length too small");
    return false;
  }
  if (!hex_to_bytes(text, len, out, out_size)) {
    LOG_ERR("call hex_to_bytes failed");
    return false;
  }
  if (terminate) out[len / 2] = 0;
  return true;
}

bool hex_to_int32(const char* text, int len, int32_t* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  uint64_t v;
  bool ok = hex_to_uint(text, len, 4, &v);
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return ok;
}

bool hex_to_int64(const char* text, int len, int64_t* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  uint64_t v;
  bool ok = hex_to_uint(text, len, 8, &v);
  *out = static_cast<int64_t>(v);
  return ok;
}

bool base64_encode(const void* data, int n, int line_len, char* out, int* out_len) {
  if (!out_len) {
    LOG_ERR("out_len is NULL");
    return false;
  }
  if (n < 0 || (!data && n > 0)) {
    LOG_ERR("[n=%d]invalid params", n);
    *out_len = 0;
    return false;
  }
  // A negative line length is treated as 0, meaning no line feeds.
  if (line_len < 0) line_len = 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Line feeds only add to the plain size, so an input whose plain encoding
  // is already too large is refused before counting.
  int64_t plain = 4 * ((static_cast<int64_t>(n) + 2) / 3) + 1;
  // For n = 6 the plain size is 4 * ((6 + 2) / 3) + 1 = 9: eight characters plus the terminator.
  int64_t need = plain > INT_MAX
                     ? plain
                     : base64_emit<false>(p, static_cast<size_t>(n), line_len, nullptr) + 1;
  if (need > INT_MAX) {
    LOG_ERR("[n=%d][need=%" PRId64 "]encoded size too large", n, need);
    *out_len = 0;
    return false;
  }
  if (!out) {
    *out_len = static_cast<int>(need);
    return true;
  }
  // On a buffer that is too small, the caller gets back the needed size and can retry with it.
  if (*out_len < need) {
    LOG_ERR("[out_len=%d][need=%" PRId64 "]out too small", *out_len, need);
    *out_len = static_cast<int>(need);
    return false;
  }
  int64_t w = base64_emit<true>(p, static_cast<size_t>(n), line_len, out);
  // w is at most need - 1, because the counting pass ran the same loop and need adds one byte for
  // the terminator.
  out[w] = '\0';
  *out_len = static_cast<int>(w);
  return true;
}

bool base64_decode(const char* text, int n, char* out, int* out_len) {
  if (!out_len) {
    LOG_ERR("out_len is NULL");
    return false;
  }
  // Null text with n <= 0 is treated as empty input and decodes to zero bytes.
  if (!text && n > 0) {
    LOG_ERR("[n=%d]invalid params", n);
    *out_len = 0;
    return false;
  }
  n = text ? length_of(text, n) : 0;
  // For n = 8, need = 75 * 8 / 100 + 1 = 7: at most 6 bytes plus the terminator.
  int64_t need = 75 * static_cast<int64_t>(n) / 100 + 1;
  if (!out) {
    *out_len = static_cast<int>(need);
    return true;
  }
  if (*out_len < need) {
    LOG_ERR("[out_len=%d][need=%" PRId64 "]out too small", *out_len, need);
    *out_len = static_cast<int>(need);
    return false;
  }
  // Each full group of 4 characters gives 3 bytes, and 4 characters take at
  // least 4 input bytes, so w never passes 3n/4 <= need - 1.
  int w = 0;
  uint32_t acc = 0;
  int k = 0;  // characters in the current group
  for (int i = 0; i < n; ++i) {
    char c = text[i];
    if (is_blank(c)) continue;
    // '=' ends decoding only after 2 or 3 characters of a group; anything after it is ignored. '='
    // at the start of a group also fails, since k is then 0.
    if (c == '=') {
      if (k < 2) {
        LOG_ERR("[pos=%d]misplaced padding", i);
        *out_len = 0;
        return false;
      }
      break;
    }
    int v = base64_value(c);
    // Bytes outside the alphabet are skipped and do not count towards the group.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++k == 4) {
      // The 24 bits of the group go out as three bytes, highest first.
      out[w++] = static_cast<char>(acc >> 16);
      out[w++] = static_cast<char>(acc >> 8);
      out[w++] = static_cast<char>(acc);
      acc = 0;
      k = 0;
    }
  }
  if (k == 1) {
    LOG_ERR("truncated group");
    *out_len = 0;
    return false;
  }
  // Two characters hold 12 bits, of which the top 8 are the byte. For "QQ", acc = 16 << 6 | 16 =
  // 1040, and 1040 >> 4 = 65. Three characters hold 18 bits, giving two bytes with the low 2 bits
  // dropped.
  if (k == 2) {
    out[w++] = static_cast<char>(acc >> 4);
  } else if (k == 3) {
    out[w++] = static_cast<char>(acc >> 10);
    out[w++] = static_cast<char>(acc >> 2);
  }
  out[w] = '\0';
  *out_len = w;
  return true;
}
