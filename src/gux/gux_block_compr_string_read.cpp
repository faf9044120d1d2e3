// Reading string and binary blocks: the string_line_view of a data line
// (Snappy lines decompressed straight into the caller's buffer) and the
// values of a view.
#include "gux/gux_block_compr_string_read.h"

#include <cstring>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr_string.h"
#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_block_compr_string_read"

namespace {

// The longest entry: the longest value and its 0 byte.
constexpr uint32_t kMaxEntryBytes = kBlockStringMaxValueBytes + 1;

}  // namespace

// ---- Line views ----

namespace {

// Walks the entries of raw line bytes and calls fn(d, c) for each: c bytes
// (the value and its 0 byte) starting at raw + d. 0 at a clean end (the last
// entry ends exactly at raw_len); 134 for a value cut off at the end, an
// over-long length or an entry above 255 bytes; 14 for an empty entry or one
// whose last byte is not 0.
template <typename F>
int walk_entries(const uint8_t* raw, uint32_t raw_len, F fn) {
  const uint8_t* p = raw;
  const uint8_t* const end = raw + raw_len;
  while (p != end) {
    uint32_t c = 0;
    const int k = coding_get_varint(p, end, &c);
    if (k <= 0 || c > kMaxEntryBytes || c > static_cast<size_t>(end - p - k)) {
      LOG_ERR("[r=%d][pos=%u][len=%u][entry=%u]value cut off or too long",
              k == kCodingVarintOverflow ? KOVA_EINVAL : KOVA_ENODATA,
              static_cast<uint32_t>(p - raw), raw_len, c);
      return KOVA_EPROTO;
    }
    p += k;
    if (c == 0 || p[c - 1] != 0) {
      LOG_WARN("[pos=%u][entry=%u]string length illegal!!!", static_cast<uint32_t>(p - raw), c);
      return KOVA_EFAULT;
    }
    fn(static_cast<uint32_t>(p - raw), c);
    p += c;
  }
  return 0;
}

// The size of the view of raw line bytes, or an error of the walk.
int view_bytes_needed(const uint8_t* raw, int32_t raw_len, int64_t* need) {
  uint32_t count = 0;
  const int r =
      walk_entries(raw, static_cast<uint32_t>(raw_len), [&](uint32_t, uint32_t) { ++count; });
  if (r != 0) return r;
  *need = kStringViewHeadBytes + static_cast<int64_t>(raw_len) +
          static_cast<int64_t>(kStringViewEntryBytes) * count;
  return 0;
}

// 115 with the view size the raw bytes need (or an error of their walk).
int too_small(const uint8_t* raw, int32_t raw_len, int64_t size, int64_t* view_size) {
  int64_t need = 0;
  const int r = view_bytes_needed(raw, raw_len, &need);
  if (r != 0) return r;
  LOG_ERR("buffer %lld too small at least : %lld", static_cast<long long>(size),
          static_cast<long long>(need));
  *view_size = need;
  return KOVA_EMSGSIZE;
}

// The view of an uncompressed line.
int view_of_raw(const uint8_t* line, int32_t len, uint8_t* buf, int64_t size, int64_t* view_size) {
  if (size < kStringViewHeadBytes + static_cast<int64_t>(len)) {
    return too_small(line, len, size, view_size);
  }
  memcpy(buf + kStringViewHeadBytes, line, static_cast<size_t>(len));
  return block_compress_string_write_line_data_to_user(buf + kStringViewHeadBytes, len, buf, size,
                                                       view_size);
}

// The view of a line frozen with Snappy, decompressed straight into buf.
int view_of_snappy(const uint8_t* line, int32_t len, uint8_t* buf, int64_t size,
                   int64_t* view_size) {
  int32_t n = 0;
  int r = block_uncompress_content(line, len, nullptr, &n);
  if (r == 0 && n == 0) r = KOVA_EPROTO;
  if (r == 0 && size < kStringViewHeadBytes + static_cast<int64_t>(n)) {
    // Too small even for the line: a per-thread copy tells the size needed.
    gux_block_compr_ctxt_t* ctxt = block_compr_ctxt(block_ctxt_kind_t::shared);
    const uint8_t* raw = nullptr;
    r = ctxt ? block_uncompress_specific_line(ctxt, line, len, &raw, &n) : KOVA_ENOMEM;
    if (r == 0) return too_small(raw, n, size, view_size);
  }
  if (r == 0) {
    const int64_t room = size - kStringViewHeadBytes;
    n = room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
    r = block_uncompress_content_into(line, len, buf + kStringViewHeadBytes, &n);
  }
  if (r != 0) {
    LOG_ERR("[r=%d]block compress int specific line failed", r);
    return r;
  }
  return block_compress_string_write_line_data_to_user(buf + kStringViewHeadBytes, n, buf, size,
                                                       view_size);
}

}  // namespace

int block_compress_string_get_line(void* block, int32_t index, uint8_t* buf, int64_t size,
                                   int64_t* view_size) {
  if (view_size) *view_size = 0;
  if (!block || index <= 0 || !buf || !view_size) {
    LOG_ERR("[block=" KOVA_PTR_FMT "][line_index=%d][value=" KOVA_PTR_FMT
            "][value_cont=" KOVA_PTR_FMT "]do not support",
            KOVA_PTR_ARG(block), index, KOVA_PTR_ARG(buf), KOVA_PTR_ARG(view_size));
    return KOVA_EINVAL;
  }
  block_data_line_t dl;
  const int found = block_compress_data_line(block, index, block_compress_string_header, 1, &dl);
  if (found != 0) return found;
  const int r = dl.is_cmr ? view_of_snappy(dl.bytes, dl.len, buf, size, view_size)
                          : view_of_raw(dl.bytes, dl.len, buf, size, view_size);
  if (r != 0 && r != KOVA_EMSGSIZE) *view_size = 0;
  return r;
}

int block_compress_string_write_line_data_to_user(const uint8_t* raw, int64_t raw_len,
                                                  uint8_t* view, int64_t size, int64_t* view_size) {
  if (!view_size) {
    LOG_ERR("value_cont is  NULL do not support");
    return KOVA_EINVAL;
  }
  *view_size = 0;
  // Entry offsets count from the view's start, so the raw bytes must lie at
  // offset 4; 16-bit offsets cover every line of a block.
  if (!raw || !view || raw != view + kStringViewHeadBytes || raw_len <= 0 ||
      raw_len > kBlockMaxLineContent) {
    LOG_ERR("[raw=" KOVA_PTR_FMT "][raw_len=%lld][view=" KOVA_PTR_FMT "]invalid line",
            KOVA_PTR_ARG(raw), static_cast<long long>(raw_len), KOVA_PTR_ARG(view));
    return KOVA_EINVAL;
  }
  const int64_t table = kStringViewHeadBytes + raw_len;
  uint32_t count = 0;
  const int r = walk_entries(raw, static_cast<uint32_t>(raw_len), [&](uint32_t d, uint32_t c) {
    const int64_t at = table + static_cast<int64_t>(kStringViewEntryBytes) * count;
    if (at + kStringViewEntryBytes <= size) {
      view[at] = static_cast<uint8_t>(c);
      coding_store_u16(view + at + 1, static_cast<uint16_t>(d + kStringViewHeadBytes));
    }
    ++count;
  });
  if (r != 0) return r;
  const int64_t need = table + static_cast<int64_t>(kStringViewEntryBytes) * count;
  *view_size = need;
  if (size < need) {
    LOG_ERR("buffer %lld too small at least : %lld", static_cast<long long>(size),
            static_cast<long long>(need));
    return KOVA_EMSGSIZE;
  }
  coding_store_u16(view, static_cast<uint16_t>(count));
  coding_store_u16(view + 2, static_cast<uint16_t>(table));
  return 0;
}

int block_compress_string_get_line_value_count(const uint8_t* view, int64_t size, int64_t* count) {
  if (!view) {
    LOG_ERR("value is NULL do not support");
    return KOVA_EINVAL;
  }
  if (size <= kStringViewHeadBytes) {
    LOG_ERR("value_size less than or equal %d do not support", kStringViewHeadBytes);
    return KOVA_EMSGSIZE;
  }
  if (!count) {
    LOG_ERR("value_cont is  NULL do not support");
    return KOVA_EINVAL;
  }
  const uint16_t n = coding_load_u16(view);
  if (n == 0) {
    LOG_ERR("block compress string get line value count illegal value.");
    return KOVA_EFAULT;
  }
  *count = n;
  return 0;
}

namespace {

// The checks every view reader makes before it trusts the table: a view of
// more than the head, a table offset inside it and a table of `count`
// entries within `size`. 115 for a size below 5; 22 for a table beyond the
// size.
int check_view_table(int64_t size, uint32_t count, int64_t table) {
  if (size <= kStringViewHeadBytes) {
    LOG_ERR("value_size less than or equal %d do not support", kStringViewHeadBytes);
    return KOVA_EMSGSIZE;
  }
  const int64_t need = table + static_cast<int64_t>(kStringViewEntryBytes) * count;
  if (table < kStringViewHeadBytes || size < need) {
    LOG_ERR("buffer %lld too small at least : %lld", static_cast<long long>(size),
            static_cast<long long>(need));
    return KOVA_EINVAL;
  }
  return 0;
}

// Entry `index` of a view whose table check_view_table passed: the value and
// its 0 byte must lie among the raw line bytes (below table), else 14.
int entry_ref(const uint8_t* view, int64_t table, uint32_t index, string_value_ref* ref) {
  const uint8_t* e = view + table + static_cast<int64_t>(kStringViewEntryBytes) * index;
  const int32_t len = static_cast<int32_t>(e[0]) - 1;
  const int64_t offset = coding_load_u16(e + 1);
  if (len < 0) {
    LOG_ERR("read bad string length");
    return KOVA_EFAULT;
  }
  if (offset < kStringViewHeadBytes || offset + len + 1 > table) {
    LOG_ERR("[offset=%lld][len=%d]bad offset or string length", static_cast<long long>(offset),
            len);
    return KOVA_EFAULT;
  }
  if (view[offset + len] != 0) {
    LOG_ERR("string value maybe is illegal value.");
    return KOVA_EFAULT;
  }
  ref->data = view + offset;
  ref->len = len;
  return 0;
}

}  // namespace

int block_compress_string_get_line_value(const uint8_t* view, int64_t size, uint32_t index,
                                         string_value_ref* ref) {
  if (!view || !ref) {
    LOG_ERR("[value=" KOVA_PTR_FMT "][result=" KOVA_PTR_FMT "]do not support NULL",
            KOVA_PTR_ARG(view), KOVA_PTR_ARG(ref));
    return KOVA_EINVAL;
  }
  if (size <= kStringViewHeadBytes) return check_view_table(size, 0, 0);
  const uint32_t count = coding_load_u16(view);
  const int64_t table = coding_load_u16(view + 2);
  if (index >= count) {
    LOG_ERR("line_index(%u) >  line_count(%u)  do not support", index, count);
    return KOVA_EINVAL;
  }
  const int r = check_view_table(size, count, table);
  return r != 0 ? r : entry_ref(view, table, index, ref);
}

int block_compress_string_get_line_values(const uint8_t* view, int64_t size, string_value_ref* refs,
                                          int32_t cap, int32_t* count) {
  if (count) *count = 0;
  if (!view || !refs || !count) {
    LOG_ERR("[value=" KOVA_PTR_FMT "][refs=" KOVA_PTR_FMT "][count=" KOVA_PTR_FMT
            "]do not support NULL",
            KOVA_PTR_ARG(view), KOVA_PTR_ARG(refs), KOVA_PTR_ARG(count));
    return KOVA_EINVAL;
  }
  if (size <= kStringViewHeadBytes) return check_view_table(size, 0, 0);
  const uint32_t n = coding_load_u16(view);
  const int64_t table = coding_load_u16(view + 2);
  if (n == 0) {
    LOG_ERR("block compress string get line value count illegal value.");
    return KOVA_EFAULT;
  }
  int r = check_view_table(size, n, table);
  if (r != 0) return r;
  if (static_cast<int64_t>(cap) < n) {
    LOG_ERR("value array %d too small at least : %u", cap, n);
    *count = static_cast<int32_t>(n);
    return KOVA_EMSGSIZE;
  }
  for (uint32_t i = 0; i < n; ++i) {
    r = entry_ref(view, table, i, &refs[i]);
    if (r != 0) return r;
  }
  *count = static_cast<int32_t>(n);
  return 0;
}
