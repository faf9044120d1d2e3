#include "gux/gux_charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gux/gux_charset_big5.h"
#include "gux/gux_log.h"
#include "gux/tls_gux.h"
#include "gux_coding.h"

#define KOVA_LOG_SRC "gux_charset"

namespace {

struct charset_names_t {
  const char* name;
  const char* iconv_name;   // the encoding iconv converts the set with
  const char* aliases[12];  // null-terminated
};

// Indexed by id - 1; the first alias of each set is its name.
const charset_names_t kCharsets[kCharsetMax] = {
    {"gbk",
     "GBK",
     {"gbk", "gb", "gb2312", "gb13000", "gb18030", "euc_cn", "euc-cn", "cn_gb", "iso-2022-cn",
      "cp936", "cp20936", nullptr}},
    {"utf-8", "UTF-8", {"utf-8", "utf8", "iso-10646", nullptr}},
    {"ucs-2le", "UTF-16LE", {"ucs-2le", "utf-16le", nullptr}},
    {"ucs-2be", "UTF-16BE", {"ucs-2be", "utf-16be", nullptr}},
    {"big-5",
     "BIG5",
     {"big-5", "big5", "big5-hkscs", "big5hkscs", "bigfive", "big-five", "cn-big5", nullptr}},
    {"euc-jp", "EUC-JP", {"euc-jp", "euc_jp", "eucjp", nullptr}},
    {"shift-jis",
     "SHIFT_JIS",
     {"shift-jis", "shift_jis", "sjis", "windows-31j", "win-31j", nullptr}},
    {"euc-kr", "EUC-KR", {"euc-kr", "euc_kr", "euckr", "ms949", "ks_c_5601-1987", nullptr}},
    {"iso-8859-1",
     "ISO-8859-1",
     {"iso-8859-1", "iso_8859_1", "windows-8859-1", "win-8859-1", nullptr}},
    {"windows-1251", "CP1251", {"windows-1251", "win-1251", nullptr}},
    {"windows-1252", "CP1252", {"windows-1252", "win-1252", nullptr}},
};

// Pointer values up to this one are small numbers standing in for a name.
constexpr uintptr_t kMaxNumberAsName = 1024;

bool is_known(int32_t id) { return id >= 1 && id <= kCharsetMax; }
bool is_utf16(int32_t id) { return id == kCharsetUcs2Le || id == kCharsetUcs2Be; }

// ---------------------------------------------------------------------------
// Guessing the set. Every score walks the text from the start, looks only at
// bytes with the high bit set and stops after a fixed number of them. Ratios
// are integer quotients compared with kRatio.

constexpr int kRatio = 8;
constexpr int kUtf8Window = 524288;  // bytes the UTF-8 score looks at
constexpr int kScoreWindow = 20480;  // bytes the other scores look at
constexpr int kUtf8MaxLeads = 256;
constexpr int kMaxHighBytes = 512;

inline bool is_high(uint8_t b) { return b >= 0x80; }
inline bool is_continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
inline bool is_gbk_pair(uint8_t lead, uint8_t trail) {
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE;
}

// Positive: the count of valid sequences of text that reads as UTF-8.
int utf8_score(const uint8_t* p, int n) {
  int three = 0, two = 0, invalid = 0, leads = 0;
  for (int i = 0; i < n && leads <= kUtf8MaxLeads;) {
    const uint8_t b = p[i];
    if (!is_high(b)) {
      ++i;
      continue;
    }
    ++leads;
    if (b >= 0xE0 && b <= 0xEF && n - i >= 3 && is_continuation(p[i + 1]) &&
        is_continuation(p[i + 2])) {
      ++three;
      i += 3;
    } else if (b >= 0xC0 && b <= 0xDF && n - i >= 2 && is_continuation(p[i + 1])) {
      ++two;
      i += 2;
    } else {
      ++invalid;
      ++i;
    }
  }
  const int valid = three + two;
  if (invalid == 0 || valid / invalid >= kRatio) return valid;
  if (three * 5 < leads) return 0;
  return -three;
}

// GBK and Big5: every high byte starts a candidate pair; a pair that
// `matches` counts and its second byte is passed over.
template <typename match_t>
int pair_score(const uint8_t* p, int n, match_t matches) {
  int candidates = 0, hits = 0;
  for (int i = 0; i < n && candidates <= kMaxHighBytes; ++i) {
    if (!is_high(p[i])) continue;
    ++candidates;
    if (i + 1 < n && matches(p[i], p[i + 1])) {
      ++hits;
      ++i;
    }
  }
  return (hits > 0 && candidates / hits <= kRatio) ? hits : 0;
}

int gbk_score(const uint8_t* p, int n) { return pair_score(p, n, is_gbk_pair); }
int big5_score(const uint8_t* p, int n) { return pair_score(p, n, big5_is_member); }

// Bytes 0xA0 and above are candidates; the kana rows 0xA4 and 0xA5 match.
int euc_jp_score(const uint8_t* p, int n) {
  int high = 0, candidates = 0, hits = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (!is_high(b)) continue;
    if (high == kMaxHighBytes) break;
    ++high;
    if (b < 0xA0) continue;
    ++candidates;
    if (b == 0xA4 || b == 0xA5) ++hits;
  }
  return (candidates >= kRatio && hits > 0 && candidates / hits <= kRatio) ? hits : 0;
}

// Counts the kana pairs 0x82/0x83 + 0x40-0x7E or 0x80-0xFC.
int shift_jis_score(const uint8_t* p, int n) {
  int high = 0, valid = 0, invalid = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (!is_high(b)) continue;
    if (high == kMaxHighBytes) break;
    ++high;
    if (b != 0x82 && b != 0x83) continue;
    const int trail = i + 1 < n ? p[i + 1] : -1;
    if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
      ++valid;
      ++i;
    } else {
      ++invalid;
    }
  }
  return (valid >= kRatio && (invalid == 0 || valid / invalid >= kRatio)) ? valid : 0;
}

// 1 (ISO-8859-1), 2 (windows-1251: many of the Cyrillic a, e and o at 0xE0,
// 0xE5, 0xEE), 3 (windows-1252: many e-acute at 0xE9) or 0 (none fits).
int latin_kind(const uint8_t* p, int n) {
  int high = 0, invalid = 0, letters = 0, e_acute = 0, aeo = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (!is_high(b)) continue;
    if (high == kMaxHighBytes) break;
    ++high;
    if (b <= 0x9F) ++invalid;
    if (b >= 0xC0) ++letters;
    if (b == 0xE9) ++e_acute;
    if (b == 0xE0 || b == 0xE5 || b == 0xEE) ++aeo;
  }
  if (invalid > 0 && high / invalid < kRatio) return 0;
  if (e_acute > 0 && letters / e_acute <= kRatio) return 3;
  if (aeo > 0 && letters / aeo <= kRatio) return 2;
  return letters < 16 ? 1 : 0;
}

// Bytes 0xA0 and above are candidates; 0xB8, 0xBC, 0xBF and 0xC0 match.
int euc_kr_score(const uint8_t* p, int n) {
  int high = 0, candidates = 0, hits = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (!is_high(b)) continue;
    if (high == kMaxHighBytes + 1) break;
    ++high;
    if (b < 0xA0) continue;
    ++candidates;
    if (b == 0xB8 || b == 0xBC || b == 0xBF || b == 0xC0) ++hits;
  }
  return (candidates >= kRatio && hits > 0 && candidates / hits <= kRatio) ? candidates : 0;
}

bool all_below_0x80(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (is_high(p[i])) return false;
  }
  return true;
}

}  // namespace

const char* name_of(int32_t id) {
  if (!is_known(id)) return "";
  return kCharsets[id - 1].name;
}

int32_t charset_from_name(const char* name) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(name);
  if (value <= kMaxNumberAsName) {
    return (value >= 1 && value <= static_cast<uintptr_t>(kCharsetMax))
               ? static_cast<int32_t>(value)
               : 0;
  }
  for (int32_t i = 0; i < kCharsetMax; ++i) {
    for (const char* const* alias = kCharsets[i].aliases; *alias; ++alias) {
      if (strcasecmp(name, *alias) == 0) return i + 1;
    }
  }
  return 0;
}

int32_t charset_detect(const void* data, int len) {
  if (!data || len <= 0) return kCharsetUnknown;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (len == 1) return is_high(p[0]) ? kCharsetUnknown : kCharsetLatin1;
  if (p[0] == 0xFF && p[1] == 0xFE) return kCharsetUcs2Le;
  if (p[0] == 0xFE && p[1] == 0xFF) return kCharsetUcs2Be;
  if (len == 2) {
    if (all_below_0x80(p, 2)) return kCharsetLatin1;
    return is_gbk_pair(p[0], p[1]) ? kCharsetGbk : kCharsetUnknown;
  }
  if (len == 4) {
    if (all_below_0x80(p, 4)) return kCharsetLatin1;
    if (is_gbk_pair(p[0], p[1]) && is_gbk_pair(p[2], p[3])) return kCharsetGbk;
  }
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return kCharsetUtf8;
  if (utf8_score(p, len < kUtf8Window ? len : kUtf8Window) > 0) return kCharsetUtf8;

  const int n = len < kScoreWindow ? len : kScoreWindow;
  if (gbk_score(p, n) > 0) return kCharsetGbk;
  if (big5_score(p, n) > 0) return kCharsetBig5;
  if (euc_jp_score(p, n) > 0) return kCharsetEucJp;
  if (shift_jis_score(p, n) > 0) return kCharsetShiftJis;
  switch (latin_kind(p, n)) {
    case 1:
      return kCharsetLatin1;
    case 2:
      return kCharsetWin1251;
    case 3:
      return kCharsetWin1252;
    default:
      break;
  }
  if (euc_kr_score(p, n) > 0) return kCharsetEucKr;
  return kCharsetUnknown;
}

int utf8_char_len(uint8_t lead) {
  if (lead >= 0x01 && lead <= 0x7F) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead >= 0xFC && lead <= 0xFD) return 6;
  return 0;
}

size_t utf8_next(const char* s, size_t n, uint32_t* cp) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  if (b[0] < 0x80) {
    *cp = b[0];
    return 1;
  }
  size_t len = 0;
  uint32_t value = 0;
  uint32_t lowest = 0;
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    len = 2, value = b[0] & 0x1F, lowest = 0x80;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    len = 3, value = b[0] & 0x0F, lowest = 0x800;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    len = 4, value = b[0] & 0x07, lowest = 0x10000;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5-FF
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b[i] & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

// ---------------------------------------------------------------------------
// Conversion.

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The calling thread's iconv descriptors, one per (from, to) pair, opened on
// first use and closed when the thread ends.
class iconv_cache_t {
 public:
  iconv_cache_t() {
    for (auto& row : m_cd) {
      for (iconv_t& cd : row) cd = kNoDescriptor;
    }
  }
  ~iconv_cache_t() {
    for (auto& row : m_cd) {
      for (iconv_t cd : row) {
        if (cd != kNoDescriptor) iconv_close(cd);
      }
    }
  }
  iconv_cache_t(const iconv_cache_t&) = delete;
  iconv_cache_t& operator=(const iconv_cache_t&) = delete;

  // The descriptor from set `from` to set `to` (both known), or kNoDescriptor
  // (logged) when iconv cannot open it.
  iconv_t get(int32_t from, int32_t to) {
    iconv_t& cd = m_cd[from - 1][to - 1];
    if (cd == kNoDescriptor) {
      cd = iconv_open(kCharsets[to - 1].iconv_name, kCharsets[from - 1].iconv_name);
      if (cd == kNoDescriptor) {
        LOG_ERR("[from=%s, to=%s, errno=%d]iconv_open failed", kCharsets[from - 1].iconv_name,
                kCharsets[to - 1].iconv_name, errno);
      }
    }
    return cd;
  }

 private:
  iconv_t m_cd[kCharsetMax][kCharsetMax];
};

thread_local iconv_cache_t t_iconv;

enum class step_t { kOk, kBadInput, kNoRoom };

// One iconv pass over [in, in + in_len) into [out, out + room). *written gets
// the output bytes, *consumed the input bytes converted before a failure.
step_t run_iconv(iconv_t cd, const char* in, size_t in_len, char* out, size_t room, size_t* written,
                 size_t* consumed) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char* in_at = const_cast<char*>(in);
  size_t in_left = in_len;
  char* out_at = out;
  size_t out_left = room;
  step_t result = step_t::kOk;
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
    // EILSEQ: an invalid or unconvertible sequence; EINVAL: one cut short.
    result = errno == E2BIG ? step_t::kNoRoom : step_t::kBadInput;
  } else if (iconv(cd, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1)) {
    result = step_t::kNoRoom;
  }
  *written = static_cast<size_t>(out_at - out);
  *consumed = in_len - in_left;
  return result;
}

// Bytes of the terminator that closes an output in set `id`.
int terminator_size(int32_t id) { return is_utf16(id) ? 2 : 1; }

// Writes the terminator after `len` bytes of output, as far as `cap` allows.
void terminate(char* dst, int cap, int32_t id, int len) {
  for (int i = 0; i < terminator_size(id) && len + i < cap; ++i) dst[len + i] = 0;
}

// The length of a terminated text in set `id` (a 16-bit zero ends sets 3 and
// 4), or -1 when it exceeds INT_MAX.
int terminated_length(const char* text, int32_t id) {
  size_t n = 0;
  if (is_utf16(id)) {
    while (text[n] != 0 || text[n + 1] != 0) n += 2;
  } else {
    n = strlen(text);
  }
  return n > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(n);
}

// The code point of the UTF-16LE unit (or surrogate pair) at `at`, of which
// `left` bytes are present.
uint32_t utf16le_code_point(const uint8_t* at, size_t left) {
  if (left < 2) return 0;
  const uint32_t unit = coding_load_u16(at);
  if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
    const uint32_t low = coding_load_u16(at + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

// Decodes `len` bytes of set `from` into UTF-16 set `to` at `out` (room for
// `room` bytes). Returns 0 or a negated error; *out_len gets the bytes.
int decode_to_utf16(int32_t from, const char* src, int len, int32_t to, char* out, int room,
                    int cap, int* out_len) {
  const iconv_t cd = t_iconv.get(from, to);
  if (cd == kNoDescriptor) return -KOVA_EFAULT;
  size_t written = 0, consumed = 0;
  switch (
      run_iconv(cd, src, static_cast<size_t>(len), out, room > 0 ? room : 0, &written, &consumed)) {
    case step_t::kBadInput:
      LOG_ERR("[charset=%s, offset=%zu]invalid byte sequence", name_of(from), consumed);
      return -KOVA_EFAULT;
    case step_t::kNoRoom:
      LOG_ERR("[src_len=%d, dst_len=%d]output buffer too small", len, cap);
      return -KOVA_E2BIG;
    case step_t::kOk:
      break;
  }
  if (written == 0) {
    LOG_ERR("[charset=%s, src_len=%d]conversion gave no output", name_of(from), len);
    return -KOVA_EFAULT;
  }
  *out_len = static_cast<int>(written);
  return 0;
}

// Encodes `len` bytes of UTF-16LE at `units` into set `to` at `dst` (room for
// `room` bytes). Returns 0 or a negated error; *out_len gets the bytes.
int encode_from_utf16le(const char* units, int len, int32_t to, char* dst, int room, int cap,
                        int* out_len) {
  const iconv_t cd = t_iconv.get(kCharsetUcs2Le, to);
  if (cd == kNoDescriptor) return -KOVA_EFAULT;
  size_t written = 0, consumed = 0;
  switch (run_iconv(cd, units, static_cast<size_t>(len), dst, room > 0 ? room : 0, &written,
                    &consumed)) {
    case step_t::kBadInput: {
      const uint32_t cp = utf16le_code_point(reinterpret_cast<const uint8_t*>(units) + consumed,
                                             static_cast<size_t>(len) - consumed);
      LOG_ERR("[charset=%s, char=U+%04X]character not representable", name_of(to),
              static_cast<unsigned>(cp));
      return -KOVA_EFAULT;
    }
    case step_t::kNoRoom:
      LOG_ERR("[dst_len=%d]output buffer too small", cap);
      return -KOVA_E2BIG;
    case step_t::kOk:
      break;
  }
  if (written == 0) {
    LOG_ERR("[charset=%s, len=%d]conversion gave no output", name_of(to), len);
    return -KOVA_EFAULT;
  }
  *out_len = static_cast<int>(written);
  return 0;
}

// Converts a non-empty source into `dst` (capacity `cap` >= 1) without
// writing the terminator; the output leaves room for it.
int convert_text(int32_t src_charset, const char* src, int src_len, int32_t dst_charset, char* dst,
                 int cap, int* out_len) {
  if (src_charset == kCharsetUnknown) {
    src_charset = charset_detect(src, src_len);
    if (src_charset == kCharsetUnknown) {
      LOG_ERR("can not eval the src charset");
      return -KOVA_EINVAL;
    }
  }
  if (!is_known(src_charset) || !is_known(dst_charset)) {
    LOG_ERR("[src_charset=%d, dst_charset=%d]unknown charset", src_charset, dst_charset);
    return -KOVA_EINVAL;
  }
  const int room = cap - terminator_size(dst_charset);
  if (src_charset == dst_charset) {
    if (src_len > room) {
      LOG_ERR("[src_len=%d, dst_len=%d]output buffer too small", src_len, cap);
      return -KOVA_E2BIG;
    }
    memcpy(dst, src, static_cast<size_t>(src_len));
    *out_len = src_len;
    return 0;
  }
  if (is_utf16(src_charset) && is_utf16(dst_charset)) {
    LOG_ERR("[src_charset=%d, dst_charset=%d]ucs-2 to ucs-2 not supported", src_charset,
            dst_charset);
    return -KOVA_EINVAL;
  }
  if (is_utf16(dst_charset)) {
    return decode_to_utf16(src_charset, src, src_len, dst_charset, dst, room, cap, out_len);
  }
  // Through UTF-16LE in the thread's scratch buffer, so that a failure tells
  // a bad source from a character the target set lacks. Each source byte
  // yields at most one UTF-16 unit.
  if (src_len > INT_MAX / 2 - 1) {
    LOG_ERR("[src_len=%d]text too long", src_len);
    return -KOVA_E2BIG;
  }
  const int scratch_len = 2 * (src_len + 1);
  char* scratch = static_cast<char*>(charset_get_buf(scratch_len));
  if (!scratch) return -KOVA_E2BIG;
  int units_len = 0;
  const int r = decode_to_utf16(src_charset, src, src_len, kCharsetUcs2Le, scratch, scratch_len,
                                scratch_len, &units_len);
  if (r != 0) return r;
  return encode_from_utf16le(scratch, units_len, dst_charset, dst, room, cap, out_len);
}

}  // namespace

int charset_convert(int32_t src_charset, const char* src, int src_len, int32_t dst_charset,
                    char* dst, int* dst_len) {
  if (!src) {
    src = "";
    src_len = 0;
  } else if (src_len < 0) {
    src_len = terminated_length(src, src_charset);
    if (src_len < 0) {
      LOG_ERR("source text too long");
      if (dst && dst_len && *dst_len >= 1) terminate(dst, *dst_len, dst_charset, 0);
      if (dst_len) *dst_len = 0;
      return -KOVA_EINVAL;
    }
  }
  if (src_len == 0) {
    if (dst && dst_len && *dst_len >= 1) terminate(dst, *dst_len, dst_charset, 0);
    if (dst_len) *dst_len = 0;
    return 0;
  }
  if (!dst || !dst_len || *dst_len < 1) {
    LOG_ERR("[dst=" KOVA_PTR_FMT ", dst_len=%d]invalid output buffer", KOVA_PTR_ARG(dst),
            dst_len ? *dst_len : 0);
    if (dst_len) *dst_len = 0;
    return -KOVA_EINVAL;
  }
  const int cap = *dst_len;
  *dst_len = 0;
  terminate(dst, cap, dst_charset, 0);
  int out_len = 0;
  const int r = convert_text(src_charset, src, src_len, dst_charset, dst, cap, &out_len);
  if (r != 0) {
    terminate(dst, cap, dst_charset, 0);
    return r;
  }
  terminate(dst, cap, dst_charset, out_len);
  *dst_len = out_len;
  return 0;
}
