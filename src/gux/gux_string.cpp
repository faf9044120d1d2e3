/*
 * Helpers over byte ranges given as a pointer and a length, where a negative length means "up to
 * the terminator" (see length_of). They cover trimming, searching, splitting text into items at a
 * separator, reading command-line option values, writing a double as short text and a 32-bit hash.
 * The splitters share a count-then-fill protocol: `*result_count` is the capacity on entry and the
 * item count on success, and an array that is too small gets the negated count and false.
 * to_array, to_int_array and split_to_array also take a null array as a request for the count
 * alone. to_array writes terminators into its text, while the other splitters return views into
 * the caller's data that live only as long as that data. Matching is ASCII-only.
 */
#include "gux/gux_string.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gux/gux_log.h"
#include "gux_coding.h"

#define KOVA_LOG_SRC "gux_string"

namespace {

// The item a null text splits into; never written (trimming an empty text
// writes nothing).
char s_empty_text[1] = {'\0'};

// NUL counts as blank, as do bytes 9 to 13 and the space. Trimming an explicit-length range
// therefore also strips NULs at its ends.
inline bool is_blank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == 0 || (u >= 9 && u <= 13) || u == 32;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII only: the host's locale must not change how options or markers match.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A negative length means "up to the terminator"; texts longer than INT_MAX
// are seen as INT_MAX bytes long, so nothing is read past them.
int length_of(const char* text, int len) {
  // Example: text "ab" with len 5 uses 5 bytes, and len -1 uses strlen, which is 2.
  if (len >= 0) return len;
  size_t n = strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// [*b, *e) is text[0, n) without leading and trailing blanks; both are 0 when
// every byte is blank.
void trim_bounds(const char* text, int n, int* b, int* e) {
  // Example: "  ab \n" with n 6 gives lo 2 and hi 4, so the trimmed range is "ab".
  int lo = 0;
  while (lo < n && is_blank(text[lo])) ++lo;
  if (lo == n) {
    *b = *e = 0;
    return;
  }
  int hi = n;
  while (is_blank(text[hi - 1])) --hi;
  *b = lo;
  *e = hi;
}

// Decimal integer in [lo, hi]: an optional '-' (or '+' when allowed), at
// least one digit; conversion stops at the first non-digit or after len bytes.
bool parse_decimal(const char* p, size_t len, bool allow_plus, int64_t lo, int64_t hi,
                   int64_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < len && (p[i] == '-' || (allow_plus && p[i] == '+'))) {
    neg = p[i] == '-';
    ++i;
  }
  if (i >= len || !is_digit(p[i])) return false;
  // limit is the largest magnitude allowed. For the negative side, -(lo + 1) + 1 gives |lo|
  // without overflowing: for INT64_MIN that is 2^63, and for INT32_MIN it is 2147483648.
  uint64_t limit = neg ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
  uint64_t v = 0;
  for (; i < len && is_digit(p[i]); ++i) {
    unsigned d = static_cast<unsigned>(p[i] - '0');
    // This tests v * 10 + d > limit without overflow. With limit 2147483647 and v 214748364, d 8
    // fails because (limit - 8) / 10 is 214748363, while d 7 passes and gives 2147483647.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!neg) {
    *out = static_cast<int64_t>(v);
  } else {
    *out = v == 0 ? 0 : -static_cast<int64_t>(v - 1) - 1;
  }
  return true;
}

// Detects a fixed-form result that shows only zeros, such as 1e-20 printed with %.15f.
bool has_significant_digit(const char* s) {
  for (; *s; ++s) {
    if (*s >= '1' && *s <= '9') return true;
  }
  return false;
}

}  // namespace

char* double_to_str(double x, char* out, int out_size) {
  // Buffers of 17 bytes or fewer are refused, and are emptied when they have any room.
  if (!out || out_size <= 17) {
    LOG_ERR("[result=" KOVA_PTR_FMT "][result_max=%d]result too small", KOVA_PTR_ARG(out),
            out_size);
    if (out && out_size > 0) *out = '\0';
    return out;
  }
  // NaN and the infinities give an empty text.
  if (!std::isfinite(x)) {
    *out = '\0';
    return out;
  }
  // Example: 2.5 prints as "2.500000000000000", and the trimming below turns it into "2.5".
  int n = snprintf(out, static_cast<size_t>(out_size), "%.15f", x);
  // Also taken for 0.0, whose fixed form has no significant digit, so %.15g gives "0". Large
  // values such as 1e300 also come here, because their fixed form does not fit.
  if (n <= 0 || n >= out_size || !has_significant_digit(out)) {
    // A cut fixed form would be a wrong number; fall back to the exponent
    // form, with fewer digits while it still does not fit (17 bytes always
    // hold "-d.ddddddddde-308").
    for (int prec = 15; prec >= 1; --prec) {
      n = snprintf(out, static_cast<size_t>(out_size), "%.*g", prec, x);
      if (n > 0 && n < out_size) return out;
    }
    *out = '\0';
    return out;
  }
  // Example: "3.000000000000000" loses its zeros and then the point, giving "3".
  if (strchr(out, '.')) {
    while (n > 0 && out[n - 1] == '0') --n;
    if (n > 0 && out[n - 1] == '.') --n;
    out[n] = '\0';
  }
  return out;
}

bool is_digits(const char* text, int len) {
  // An empty range is not a digit string.
  if (!text || len < 1) return false;
  for (int i = 0; i < len; ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

const char* str_trim_const(const char* text, int* len) {
  if (!text) {
    if (len) *len = 0;
    return nullptr;
  }
  int b, e;
  // `*len` is both input (a length, or negative for the terminator) and output (the trimmed
  // length).
  trim_bounds(text, length_of(text, len ? *len : -1), &b, &e);
  if (len) *len = e - b;
  return text + b;
}

char* text_trim(char* text, int* len) {
  if (!text) {
    if (len) *len = 0;
    return nullptr;
  }
  int n = length_of(text, len ? *len : -1);
  int b, e;
  trim_bounds(text, n, &b, &e);
  // The text is changed in place. A NUL is written only when trailing blanks were cut, and an
  // all-blank text becomes empty. A zero-length text is never written to.
  if (e < n) text[e] = '\0';
  if (len) *len = e - b;
  return text + b;
}

const char* text_rchr_n(const char* text, char c, int n) {
  if (!text) return nullptr;
  n = length_of(text, n);
  // memrchr searches only the first n bytes, so a match past an explicit length is not seen.
  return static_cast<const char*>(memrchr(text, c, static_cast<size_t>(n)));
}

const char* text_find_nocase(const char* haystack, int len, const char* needle, int needle_len) {
  if (!haystack || !needle) return nullptr;
  len = length_of(haystack, len);
  needle_len = length_of(needle, needle_len);
  // An empty needle gives null rather than the start of the haystack.
  if (needle_len == 0 || needle_len > len) return nullptr;
  char first = lower(needle[0]);
  // Example: finding "B>" in "a<b>" tests 'b' at index 2 against lower('B'), then compares the
  // remaining byte case-insensitively, and returns haystack + 2.
  for (int i = 0; i <= len - needle_len; ++i) {
    if (lower(haystack[i]) == first &&
        equal_nocase(haystack + i + 1, needle + 1, static_cast<size_t>(needle_len - 1))) {
      return haystack + i;
    }
  }
  return nullptr;
}

const char* mem_find(const char* haystack, int len, const char* needle, int needle_len) {
  if (!haystack || !needle) return nullptr;
  len = length_of(haystack, len);
  needle_len = length_of(needle, needle_len);
  if (needle_len == 0) return nullptr;
  // A one-byte needle goes to memchr.
  if (needle_len == 1)
    return static_cast<const char*>(memchr(haystack, *needle, static_cast<size_t>(len)));
  return static_cast<const char*>(
      memmem(haystack, static_cast<size_t>(len), needle, static_cast<size_t>(needle_len)));
}

bool to_array(char* text, const char* sep, char** out, int* result_count) {
  if (!result_count) {
    LOG_ERR("result_count is NULL");
    return false;
  }
  // When an array is given, its capacity must be at least 1.
  if (out && *result_count < 1) {
    LOG_ERR("result_count invalid");
    *result_count = 0;
    return false;
  }
  int cap = out ? *result_count : 0;
  *result_count = 0;
  if (!sep || !*sep) {
    LOG_ERR("sep invalid");
    return false;
  }
  // A null text is treated as empty and yields one empty item.
  if (!text) text = s_empty_text;
  size_t sep_len = strlen(sep);
  int64_t n = 1;
  // Items are separators + 1, found without overlap from the left. Example: "a,,b" with "," gives
  // 3 items, the middle one empty.
  for (const char* p = strstr(text, sep); p; p = strstr(p + sep_len, sep)) ++n;
  if (n > INT_MAX) {
    LOG_ERR("[count=%" PRId64 "]too many items", n);
    return false;
  }
  int count = static_cast<int>(n);
  if (!out) {
    *result_count = count;
    return true;
  }
  if (cap < count) {
    LOG_ERR("result_max=%d, count=%d, too large", cap, count);
    *result_count = -count;
    return false;
  }
  char* piece = text;
  for (int i = 0; i < count; ++i) {
    // The last item runs to the terminator, so no search is made for it.
    char* next = i + 1 < count ? strstr(piece, sep) : nullptr;
    // The first byte of each separator is overwritten with NUL, and each item is trimmed in place
    // inside `text`.
    if (next) *next = '\0';
    out[i] = text_trim(piece, nullptr);
    if (next) piece = next + sep_len;
  }
  *result_count = count;
  return true;
}

bool to_int_array(const char* text, int text_len, const char* sep, int sep_len, int* values,
                  int* result_count) {
  if (!result_count) {
    LOG_ERR("result_count is NULL");
    return false;
  }
  if (values && *result_count < 1) {
    LOG_ERR("result_count invalid");
    *result_count = 0;
    return false;
  }
  int cap = values ? *result_count : 0;
  *result_count = 0;
  // A separator length below 1 means "measure up to the terminator".
  if (sep && sep_len < 1) sep_len = length_of(sep, -1);
  if (!sep || sep_len < 1) {
    LOG_ERR("sep invalid");
    return false;
  }
  if (!text) {
    text = "";
    text_len = 0;
  }
  // Unlike length_of, a length of 0 here also means "up to the terminator".
  int n = text_len < 1 ? length_of(text, -1) : text_len;
  const char* end = text + n;
  int count = 1;
  for (const char* p = mem_find(text, n, sep, sep_len); p;
       p = mem_find(p + sep_len, static_cast<int>(end - p - sep_len), sep, sep_len)) {
    // Counting runs over [text, end) only, so separators past an explicit length are ignored.
    ++count;  // at most n + 1 pieces, so no overflow before INT_MAX bytes
  }
  if (!values) {
    *result_count = count;
    return true;
  }
  if (cap < count) {
    LOG_ERR("result_max=%d, count=%d, too large", cap, count);
    *result_count = -count;
    return false;
  }
  const char* piece = text;
  for (int i = 0; i < count; ++i) {
    int rest = static_cast<int>(end - piece);
    const char* next = mem_find(piece, rest, sep, sep_len);
    int len = next ? static_cast<int>(next - piece) : rest;
    const char* t = str_trim_const(piece, &len);
    // Each trimmed item must be 1 to 31 bytes long. An empty item fails the whole call with
    // `*result_count` left at 0, though values already written stay in place.
    if (len < 1 || len > 31) {
      LOG_ERR("[n=%d]str_trim_const failed, or len too long", i);
      return false;
    }
    int64_t v;
    // A leading '+' is accepted, and parsing stops at the first non-digit. Example: " -7 " gives
    // -7, and "12x" gives 12.
    if (!parse_decimal(t, static_cast<size_t>(len), true, INT32_MIN, INT32_MAX, &v)) {
      LOG_ERR("[n=%d][%.*s]not a 32-bit integer", i, len, t);
      return false;
    }
    values[i] = static_cast<int>(v);
    if (next) piece = next + sep_len;
  }
  *result_count = count;
  return true;
}

namespace {

// Calls fn(item_ptr, item_len) for every stretch of data between occurrences
// of sep (non-overlapping, from the left). fn returns false to stop early.
template <typename Fn>
void for_each_item(const char* data, int n, const char* sep, int sep_len, Fn fn) {
  // Empty data still yields one empty item, and a trailing separator yields a final empty item.
  const char* p = data;
  const char* end = data + n;
  for (;;) {
    const char* hit = mem_find(p, static_cast<int>(end - p), sep, sep_len);
    const char* stop = hit ? hit : end;
    if (!fn(p, static_cast<int>(stop - p))) return;
    if (!hit) return;
    p = hit + sep_len;
  }
}

str_pair_t trimmed(const char* p, int len) {
  str_pair_t r;
  r.ptr = str_trim_const(p, &len);
  r.len = len;
  return r;
}

}  // namespace

bool split_to_array(const char* data, int data_len, const char* sep, int sep_len, str_pair_t* out,
                    int* result_count) {
  // A zero separator length, or a negative one with an empty separator, is refused before
  // `result_count` is looked at.
  if (!sep || sep_len == 0 || (sep_len < 0 && !*sep)) {
    if (result_count) *result_count = 0;
    return false;
  }
  if (!result_count) return false;
  // With no array, or a capacity of 0 or less, items are only counted.
  int cap = out && *result_count > 0 ? *result_count : 0;
  if (!data) {
    data = "";
    data_len = 0;
  }
  int n = length_of(data, data_len);
  sep_len = length_of(sep, sep_len);
  int count = 0;
  for_each_item(data, n, sep, sep_len, [&](const char* p, int len) {
    // Items past the capacity are still counted, so the caller learns the size needed.
    if (count < cap) out[count] = trimmed(p, len);
    ++count;
    return true;
  });
  if (out && count > cap) {
    *result_count = -count;
    return false;
  }
  *result_count = count;
  return true;
}

namespace {

// The argument checks of the splitters that take two separators: the result
// array and its capacity (*cap), both separators (their lengths resolved) and
// the data (null counts as empty; *n its length). Logs and returns false on a
// bad argument, with *result_count 0 where given.
bool two_sep_args(bool has_out, int* result_count, int* cap, const char** data, int* data_len,
                  const char* sep, int* sep_len, const char* sep2, int* sep2_len, int* n) {
  // An array is required here. A capacity of 0 is accepted but always ends with the negated count,
  // because the data yields at least one item.
  if (!has_out || !result_count || *result_count < 0) {
    LOG_ERR("result or result_count invalid");
    if (result_count) *result_count = 0;
    return false;
  }
  *cap = *result_count;
  *result_count = 0;
  if (sep) *sep_len = length_of(sep, *sep_len);
  if (sep2) *sep2_len = length_of(sep2, *sep2_len);
  // Separator lengths are resolved before being checked, so a negative length with an empty
  // separator is also refused.
  if (!sep || !sep2 || *sep_len == 0 || *sep2_len == 0) {
    LOG_ERR("sep invalid");
    return false;
  }
  if (!*data) {
    *data = "";
    *data_len = 0;
  }
  *n = length_of(*data, *data_len);
  return true;
}

}  // namespace

bool to_pair_array(const char* data, int data_len, const char* sep, int sep_len, const char* kv_sep,
                   int kv_sep_len, str_kv_t* out, int* result_count) {
  int cap = 0;
  int n = 0;
  if (!two_sep_args(out != nullptr, result_count, &cap, &data, &data_len, sep, &sep_len, kv_sep,
                    &kv_sep_len, &n)) {
    return false;
  }
  int count = 0;
  for_each_item(data, n, sep, sep_len, [&](const char* p, int len) {
    if (count < cap) {
      // Only the first key separator splits the item. Example: "a = b=c" with "=" gives key "a"
      // and value "b=c".
      const char* kv = mem_find(p, len, kv_sep, kv_sep_len);
      if (kv) {
        out[count].key = trimmed(p, static_cast<int>(kv - p));
        const char* v = kv + kv_sep_len;
        out[count].value = trimmed(v, static_cast<int>(p + len - v));
      } else {
        // An item with no key separator gets a null key, and the whole item becomes its value.
        out[count].key.ptr = nullptr;
        out[count].key.len = 0;
        out[count].value = trimmed(p, len);
      }
    }
    ++count;
    return true;
  });
  if (count > cap) {
    LOG_ERR("result_max=%d, count=%d, too large", cap, count);
    *result_count = -count;
    return false;
  }
  *result_count = count;
  return true;
}

bool to_three_array(const char* data, int data_len, const char* sep, int sep_len,
                    const char* part_sep, int part_sep_len, str_triple_t* out, int* result_count) {
  int cap = 0;
  int n = 0;
  if (!two_sep_args(out != nullptr, result_count, &cap, &data, &data_len, sep, &sep_len, part_sep,
                    &part_sep_len, &n)) {
    return false;
  }
  int count = 0;
  int item = 0;
  bool bad = false;
  for_each_item(data, n, sep, sep_len, [&](const char* p, int len) {
    str_pair_t parts[3];
    int parts_count = 3;
    // Parts are counted into a capacity of 3, so an item with more than three parts gets a
    // negative count. Example: "a|b|c;d" with ";" and "|" gives one triple, and "d" is skipped as
    // a single part.
    split_to_array(p, len, part_sep, part_sep_len, parts, &parts_count);
    if (parts_count == 3) {
      if (count < cap) {
        for (int k = 0; k < 3; ++k) out[count].part[k] = parts[k];
      }
      ++count;
    } else if (parts_count != 1) {  // one part: not a triple, skipped
      // A negative count from split_to_array means too many parts, and its magnitude is the real
      // number of parts.
      int found = parts_count < 0 ? -parts_count : parts_count;
      LOG_ERR("[n=%d][parts=%d]item is not three parts", item, found);
      bad = true;
      return false;
    }
    ++item;
    return true;
  });
  // On a bad item `*result_count` stays at the 0 set by two_sep_args, though triples already
  // written remain in `out`.
  if (bad) return false;
  if (count > cap) {
    LOG_ERR("result_max=%d, count=%d, too large", cap, count);
    *result_count = -count;
    return false;
  }
  *result_count = count;
  return true;
}

bool str_find_scope(const char* text, int len, const char* begin, int begin_len, const char* end,
                    int end_len, const char* stop, int stop_len, bool include_markers,
                    str_pair_t* out) {
  // `out` is emptied first, so each failure leaves an empty view.
  if (out) {
    out->ptr = "";
    out->len = 0;
  }
  if (!text || !begin || !end || !out) {
    LOG_ERR("invalid params");
    return false;
  }
  len = length_of(text, len);
  if (len == 0) {
    LOG_ERR("empty source string");
    return false;
  }
  begin_len = length_of(begin, begin_len);
  if (begin_len == 0) {
    LOG_ERR("invalid begin_len");
    return false;
  }
  end_len = length_of(end, end_len);
  if (end_len == 0) {
    LOG_ERR("invalid end_len");
    return false;
  }
  // The begin and stop markers match case-insensitively, while the end marker must match exactly.
  // Example: "<A>x</a>" with begin "<a>" and end "</a>" gives "x", or "<A>x</a>" with the markers
  // included.
  const char* b = text_find_nocase(text, len, begin, begin_len);
  if (!b) {
    LOG_ERR("[len=%d]begin not found", begin_len);
    return false;
  }
  const char* after = b + begin_len;
  const char* limit = text + len;
  // The stop marker narrows the search for the end marker to the text before it. A missing stop
  // fails, and an empty stop is ignored.
  if (stop) {
    stop_len = length_of(stop, stop_len);
    if (stop_len > 0) {
      const char* s = text_find_nocase(after, static_cast<int>(limit - after), stop, stop_len);
      if (!s) {
        LOG_ERR("[len=%d]stop not found", stop_len);
        return false;
      }
      limit = s;
    }
  }
  const char* e = mem_find(after, static_cast<int>(limit - after), end, end_len);
  // A missing end marker fails without a log line.
  if (!e) return false;
  if (include_markers) {
    out->ptr = b;
    out->len = static_cast<int32_t>(e + end_len - b);
  } else {
    out->ptr = after;
    out->len = static_cast<int32_t>(e - after);
  }
  return true;
}

namespace {

// A trimmed value that is itself an option: "-x", "--x", "/x" (a '/' text
// with a further '/' is a path, "-5" is a negative number).
bool looks_like_option(const char* t, size_t len) {
  // Examples: "-x", "--" and "/v" look like options, while "-5", "x" and "/usr/bin" do not.
  if (len < 2) return false;
  if (t[0] != '-' && !(t[0] == '/' && !memchr(t + 1, '/', len - 1))) return false;
  return t[1] == '-' || is_alpha(t[1]);
}

inline bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

bool arg_get_str(int argc, const char* const* argv, const char* name, const char** value,
                 size_t* len) {
  if (!value || !len) {
    LOG_ERR("invalid params");
    if (value) *value = nullptr;
    if (len) *len = 0;
    return false;
  }
  // The name is given bare, without a leading '-' or '/'.
  if (!name || !*name || *name == '-' || *name == '/') {
    LOG_ERR("invalid option name");
    *value = "";
    *len = 0;
    return false;
  }
  size_t name_len = strlen(name);
  // argv[0] is skipped, and the first matching argument wins.
  for (int i = 1; argv && i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    const char* opt;
    // The forms "--name", "-name" and "/name" are all recognised.
    if (a[0] == '-' && a[1] == '-') {
      opt = a + 2;
    } else if (a[0] == '-' || a[0] == '/') {
      opt = a + 1;
    } else {
      continue;
    }
    // A separate-argument name must match exactly, including case, while the "name=value" form
    // below ignores case.
    if (strcmp(opt, name) == 0) {
      const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
      // A missing or empty next argument still counts as found, with an empty value.
      if (!v || !*v) {
        *value = "";
        *len = 0;
        return true;
      }
      size_t vl = strlen(v);
      // Outer quotes are removed only when the last byte repeats the opening quote. A quoted value
      // is not trimmed, and an unclosed quote is kept whole.
      if (is_quote(v[0])) {
        bool closed = vl >= 2 && v[vl - 1] == v[0];
        *value = closed ? v + 1 : v;
        *len = closed ? vl - 2 : vl;
        return true;
      }
      int tl = vl > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(vl);
      const char* t = str_trim_const(v, &tl);
      // Example: "-v -x" gives v an empty value because "-x" is itself an option, whereas "-n -5"
      // gives n the value "-5".
      if (looks_like_option(t, static_cast<size_t>(tl))) {
        *value = "";
        *len = 0;
      } else {
        *value = t;
        *len = static_cast<size_t>(tl);
      }
      return true;
    }
    // Example: "--Port= 80" matches "port" and gives " 80". In this form the value is unquoted but
    // not trimmed.
    if (strlen(opt) > name_len && opt[name_len] == '=' && equal_nocase(opt, name, name_len)) {
      const char* v = opt + name_len + 1;
      size_t vl = strlen(v);
      bool closed = vl >= 2 && is_quote(v[0]) && v[vl - 1] == v[0];
      *value = closed ? v + 1 : v;
      *len = closed ? vl - 2 : vl;
      return true;
    }
  }
  *value = nullptr;
  *len = 0;
  return false;
}

namespace {

bool arg_get_integer(int argc, const char* const* argv, const char* name, int64_t lo, int64_t hi,
                     int64_t* out) {
  *out = 0;
  const char* v;
  size_t len;
  if (!arg_get_str(argc, argv, name, &v, &len)) return false;
  // No '+' is accepted here, and trailing non-digits are ignored, so "80abc" gives 80. An empty
  // value fails and is logged.
  if (!parse_decimal(v, len, false, lo, hi, out)) {
    LOG_ERR("[name=%s][value=%.*s]invalid integer value", name,
            len > 64 ? 64 : static_cast<int>(len), v);
    *out = 0;
    return false;
  }
  return true;
}

}  // namespace

bool arg_get_int(int argc, const char* const* argv, const char* name, int32_t* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  int64_t v;
  bool ok = arg_get_integer(argc, argv, name, INT32_MIN, INT32_MAX, &v);
  *out = static_cast<int32_t>(v);
  return ok;
}

bool arg_get_int64(int argc, const char* const* argv, const char* name, int64_t* out) {
  if (!out) {
    LOG_ERR("invalid params");
    return false;
  }
  return arg_get_integer(argc, argv, name, INT64_MIN, INT64_MAX, out);
}

bool arg_get_bool(int argc, const char* const* argv, const char* name, bool dflt) {
  const char* v;
  size_t len;
  if (!arg_get_str(argc, argv, name, &v, &len)) return dflt;
  // Matching ignores case, and any other value, or an absent option, gives `dflt`.
  if ((len == 4 && equal_nocase(v, "true", 4)) || (len == 3 && equal_nocase(v, "yes", 3))) {
    return true;
  }
  if ((len == 5 && equal_nocase(v, "false", 5)) || (len == 2 && equal_nocase(v, "no", 2))) {
    return false;
  }
  return dflt;
}

// Only the low 32 bits of n enter the starting value. Null data with n > 0 returns that starting
// value after logging.
uint32_t hash32(const void* data, size_t n, uint32_t seed) {
  const uint32_t m = 0xc6a4a793u;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ (static_cast<uint32_t>(n) * m);
  if (!p && n > 0) {
    LOG_ERR("[n=%zu]data is NULL", n);
    return h;
  }
  size_t words = n / 4;
  for (size_t i = 0; i < words; ++i, p += 4) {
    h += coding_load_u32(p);
    h *= m;
    h ^= h >> 16;
  }
  // Example: n 7 mixes in one 4-byte word, then adds p[2], p[1] and p[0] of the last 3 bytes
  // before one final mix.
  switch (n % 4) {
    case 3:
      h += static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h += static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h += p[0];
      h *= m;
      h ^= h >> 24;
      break;
    default:
      break;
  }
  return h;
}
