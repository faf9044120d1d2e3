// The string block compressor: length-prefixed entries in the open last data
// line, and the string_line_view that readers build from a line.
#include "gux/gux_block_compr_string.h"

#include <cstring>

#include "block/gux_block_v2.h"
#include "gux/gux_log.h"
#include "gux/guxpc_reader.h"
#include "gux/guxpc_writer.h"

#define KOVA_LOG_SRC "gux_block_compr_string"

namespace {

// The longest entry: the longest value and its 0 byte.
constexpr uint32_t kMaxEntryBytes = kBlockStringMaxValueBytes + 1;

// The compressor writes header and line bytes in place; any such change
// voids a CRC set earlier.

bool is_string_type(uint8_t datatype) {
  return datatype == kBlockStringDataType || datatype == kBlockBinaryDataType;
}

uint16_t prev_line_bytes(const uint8_t* h) {
  return coding_load_u16(h + kBlockStringPrevLineBytesOffset);
}

// Line 0 when it is this compressor's header line (40 bytes, no flags,
// datatype 6 or 7); null (logged) otherwise, also for a block without lines.
uint8_t* string_header(void* block) {
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* h =
      block_line_count(block) > 0 ? block_get_line(block, 0, &len, &is_cmr, &is_freeze) : nullptr;
  if (!h || len != kBlockStringHeaderBytes || is_cmr || is_freeze ||
      !is_string_type(h[kBlockHdrDataTypeOffset])) {
    LOG_ERR("[byte=%d / %d][is_cmr=%d][is_freeze=%d][datatype=%d]invalid header", len,
            kBlockStringHeaderBytes, is_cmr, is_freeze, h ? h[kBlockHdrDataTypeOffset] : -1);
    return nullptr;
  }
  return h;
}

// The header line for an add: created (tag, datatype, no_rollback 1, the
// rest 0) in a block without lines, else checked against the datatype.
int header_for_add(void* block, uint32_t tag, uint8_t datatype, uint8_t** out, bool* created) {
  *created = false;
  if (block_line_count(block) > 0) {
    *out = string_header(block);
    if (!*out) return KOVA_EPROTO;
    if ((*out)[kBlockHdrDataTypeOffset] != datatype) {
      LOG_ERR("[datatype=%d][block=%d]datatype mismatch", datatype,
              (*out)[kBlockHdrDataTypeOffset]);
      return KOVA_EINVAL;
    }
    return 0;
  }
  uint8_t* h = block_alloc_line(block, kBlockStringHeaderBytes, false, false, nullptr);
  if (!h) {
    LOG_ERR(".");
    return KOVA_ENODATA;
  }
  memset(h, 0, kBlockStringHeaderBytes);
  block_hdr_set_tag(h, tag);
  block_hdr_set_datatype(h, datatype);
  h[kBlockStringNoRollbackOffset] = 1;
  *created = true;
  *out = h;
  return 0;
}

// The line that takes the entry: the open last data line, or a new empty
// line after the header line or a frozen line (*fresh).
int open_data_line(void* block, int32_t* old_bytes, bool* fresh) {
  *fresh = false;
  const int32_t count = block_line_count(block);
  if (count > 1) {
    int32_t len = 0;
    bool is_cmr = false, is_freeze = false;
    if (!block_get_line(block, count - 1, &len, &is_cmr, &is_freeze)) {
      LOG_ERR("[line=%d]block_get_line failed", count - 1);
      return KOVA_EFAULT;
    }
    if (!is_cmr && !is_freeze) {
      *old_bytes = len;
      return 0;
    }
  }
  if (!block_alloc_line(block, 0, false, false, nullptr)) return KOVA_ENODATA;
  *old_bytes = 0;
  *fresh = true;
  return 0;
}

// Appends the entry (the value and its 0 byte) to the last line.
int write_entry(void* block, const void* value, int32_t len) {
  int32_t room = 0;
  uint8_t* free = block_free_data_space(block, false, 0, &room);
  // Checked before writing, so that a value that does not fit leaves even the
  // free space untouched.
  const uint32_t entry = static_cast<uint32_t>(len) + 1;
  if (!free || coding_varint_length(entry) + entry > static_cast<uint32_t>(room)) {
    return KOVA_ENODATA;
  }
  uint32_t written = 0;
  wilo_writer_t w;
  int r = wilo_writer_open_raw(&w, free, static_cast<uint32_t>(room), &written);
  if (r != 0) {
    LOG_ERR("[r=%d]wilo_writer_open_raw failed", r);
    return r;
  }
  r = wilo_writer_write_bytes(&w, value, entry);
  if (r != 0) {
    if (r != KOVA_ENODATA) LOG_ERR("[r=%d][len=%d]write_bytes failed", r, len + 1);
    return r;
  }
  r = block_add_last_line_bytes(block, static_cast<int32_t>(written));
  if (r != 0) LOG_ERR("[r=%d][written=%u]block_add_last_line_bytes failed", r, written);
  return r;
}

// Records the newest value of `len` bytes with `key` in the header.
void header_add(uint8_t* h, int64_t key, int32_t len, int32_t old_bytes) {
  const uint8_t n = static_cast<uint8_t>(len);
  const uint32_t count = block_hdr_count(h);
  h[kBlockStringNoRollbackOffset] = 0;
  if (count == 0) {
    block_hdr_set_count(h, 1);
    h[kBlockStringValMaxOffset] = h[kBlockStringValMinOffset] = n;
    block_hdr_set_first_key(h, key);
    block_hdr_set_last_key(h, key);
    coding_store_u64(h + kBlockStringPrevKeyOffset, 0);
    coding_store_u16(h + kBlockStringPrevLineBytesOffset, 0);
    return;
  }
  block_hdr_set_count(h, count + 1);
  coding_store_u64(h + kBlockStringPrevKeyOffset, static_cast<uint64_t>(block_hdr_last_key(h)));
  block_hdr_set_last_key(h, key);
  coding_store_u16(h + kBlockStringPrevLineBytesOffset, static_cast<uint16_t>(old_bytes));
  h[kBlockStringPrevValMaxOffset] = h[kBlockStringValMaxOffset];
  h[kBlockStringPrevValMinOffset] = h[kBlockStringValMinOffset];
  if (n > h[kBlockStringValMaxOffset]) h[kBlockStringValMaxOffset] = n;
  if (n < h[kBlockStringValMinOffset]) h[kBlockStringValMinOffset] = n;
}

int check_value(const void* value, int32_t len, uint8_t datatype) {
  if (!value) {
    LOG_ERR("does not support NULL");
    return KOVA_EINVAL;
  }
  // The 8-bit length fields and view entries hold values of up to 254 bytes.
  if (len < 0 || len > kBlockStringMaxValueBytes) {
    LOG_ERR("[len=%d][max=%d]invalid value length", len, kBlockStringMaxValueBytes);
    return KOVA_EINVAL;
  }
  if (static_cast<const uint8_t*>(value)[len] != 0) {
    LOG_ERR("string must \\0 terminated");
    return KOVA_EINVAL;
  }
  if (!is_string_type(datatype)) {
    LOG_ERR("[datatype=%d]invalid datatype", datatype);
    return KOVA_EINVAL;
  }
  return 0;
}

}  // namespace

int kova_block_compress_string_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                         const void* value, int32_t len) {
  if (!block) {
    LOG_ERR("does not support NULL");
    return KOVA_EINVAL;
  }
  int r = check_value(value, len, datatype);
  if (r != 0) return r;
  // Keys grow strictly from a last key of 0: a first key must be positive.
  if (key <= 0) return KOVA_ETIME;
  uint8_t* h = nullptr;
  bool created = false;
  r = header_for_add(block, tag, datatype, &h, &created);
  if (r != 0) return r;
  if (key <= block_hdr_last_key(h)) return KOVA_ETIME;
  int32_t old_bytes = 0;
  bool fresh = false;
  r = open_data_line(block, &old_bytes, &fresh);
  if (r == 0) {
    r = write_entry(block, value, len);
    if (r != 0 && fresh) block_del_last_line(block);
  }
  if (r != 0) {
    if (created) block_del_last_line(block);
    return r;
  }
  header_add(h, key, len, old_bytes);
  block_crc_clear(block);
  return 0;
}

int block_compress_string_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                              const void* value, int32_t len) {
  if (!block) return KOVA_EINVAL;
  if (block_is_full(block)) return KOVA_ENODATA;
  int r = kova_block_compress_string_add_inner(block, tag, datatype, key, value, len);
  if (r == 0 || r == KOVA_ETIME) return r;
  if (r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_string_add_inner failed", r);
    return r;
  }
  // The freeze leaves no_rollback as it is: the newest value stays in the
  // frozen line, where a rollback refuses it.
  r = block_compress_last_line_and_freeze(block);
  if (r != 0) {
    LOG_ERR("[r=%d]block_compress_last_line failed", r);
    return r;
  }
  r = kova_block_compress_string_add_inner(block, tag, datatype, key, value, len);
  if (r != 0 && r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_string_add_inner again failed", r);
  }
  return r;
}

int block_compress_string_end_of_last_line(void* block, bool compress) {
  if (!block) return KOVA_EINVAL;
  const int32_t count = block_line_count(block);
  if (count <= 0) return KOVA_ENODATA;
  uint8_t* h = string_header(block);
  if (!h) {
    LOG_ERR("get compress header failed");
    return KOVA_EPROTO;
  }
  if (count == 1) {
    if (block_hdr_count(h) != 0) {
      LOG_ERR("[val_count=%u]invalid val_count", block_hdr_count(h));
      return KOVA_EFAULT;
    }
  } else {
    int32_t len = 0;
    bool is_cmr = false, is_freeze = false;
    if (!block_get_line(block, count - 1, &len, &is_cmr, &is_freeze)) {
      LOG_ERR("[line_index=%d]block_get_line failed", count - 1);
      return KOVA_EFAULT;
    }
    if (is_cmr || is_freeze) return 0;
    if (len == 0) {
      LOG_ERR("empty line!!!!");
      return KOVA_EFAULT;
    }
    const int r = compress ? block_compress_last_line_and_freeze(block)
                           : block_set_line_params(block, count - 1, false, true);
    if (r != 0) {
      LOG_ERR(compress ? "[r=%d]block_compress_last_line_and_freeze failed"
                       : "[r=%d]block_set_line_params failed",
              r);
      return r;
    }
  }
  h[kBlockStringNoRollbackOffset] = 1;
  block_crc_clear(block);
  return 0;
}

namespace {

// The newest entry of the last line: its value and length. The entry must
// start at prev_line_bytes and end exactly at the line's end with a 0 byte.
int newest_entry(const uint8_t* h, const uint8_t* line, int32_t len, int32_t count,
                 const uint8_t** data, uint32_t* n) {
  const uint32_t p = prev_line_bytes(h);
  wilo_reader_t rd;
  const int r = p < static_cast<uint32_t>(len)
                    ? wilo_reader_open_raw(&rd, line + p, static_cast<uint32_t>(len) - p)
                    : KOVA_EFAULT;
  if (r != 0) {
    LOG_ERR(
        "[r=%d][line_count=%d][last_line_bytes=%d <- %u][is_cmr=0][is_freeze=0]reader_open "
        "failed",
        r, count, len, p);
    return r;
  }
  const int rr = wilo_reader_read_bytes(&rd, data, n);
  if (rr != 0 || !*data || *n == 0 || rd.pos != rd.length || (*data)[*n - 1] != 0) {
    LOG_ERR(
        "[r=%d][line_count=%d][last_line_bytes=%d <- %u][is_cmr=0][is_freeze=0]read_bytes "
        "failed",
        rr, count, len, p);
    // Whatever the reader said, the line contradicts the header.
    return KOVA_EFAULT;
  }
  return 0;
}

// Cuts the newest entry off the last line (starting at p) and drops the line
// when it was the line's first entry.
int cut_entry(void* block, int32_t len, uint32_t p) {
  const int32_t count = block_line_count(block);
  int r = block_minus_last_line_bytes(block, len - static_cast<int32_t>(p));
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_minus_last_line_bytes failed", r, len - static_cast<int>(p));
    return r;
  }
  int32_t now = -1;
  bool is_cmr = false, is_freeze = false;
  block_get_line(block, count - 1, &now, &is_cmr, &is_freeze);
  if (now != static_cast<int32_t>(p)) {
    LOG_ERR("[line_count=%d][last_line_bytes=%d, %u]invalid last_line_bytes", count - 1, now, p);
    return KOVA_EFAULT;
  }
  if (now > 0) return 0;
  r = block_del_last_line(block);
  if (r != 0) {
    LOG_ERR(
        "[r=%d][line_count=%d][last_line_bytes=%d][is_cmr=%d][is_freeze=%d]del last line "
        "failed",
        r, count - 1, now, is_cmr, is_freeze);
  }
  return r;
}

void header_rollback(uint8_t* h) {
  if (block_hdr_count(h) == 1) {
    memset(h + kBlockHdrCountOffset, 0, kBlockHdrDataTypeOffset - kBlockHdrCountOffset);
    memset(h + kBlockStringPrevKeyOffset, 0, kBlockStringHeaderBytes - kBlockStringPrevKeyOffset);
  } else {
    block_hdr_set_last_key(h, static_cast<int64_t>(coding_load_u64(h + kBlockStringPrevKeyOffset)));
    h[kBlockStringValMaxOffset] = h[kBlockStringPrevValMaxOffset];
    h[kBlockStringValMinOffset] = h[kBlockStringPrevValMinOffset];
    block_hdr_set_count(h, block_hdr_count(h) - 1);
    coding_store_u64(h + kBlockStringPrevKeyOffset, 0);
    coding_store_u16(h + kBlockStringPrevLineBytesOffset, 0);
  }
  h[kBlockStringNoRollbackOffset] = 1;
}

// The open last data line that holds the newest value.
uint8_t* rollback_line(void* block, int32_t* len) {
  const int32_t count = block_line_count(block);
  bool is_cmr = false, is_freeze = false;
  *len = 0;
  uint8_t* line = count > 1 ? block_get_line(block, count - 1, len, &is_cmr, &is_freeze) : nullptr;
  if (!line || *len == 0 || is_cmr || is_freeze) {
    LOG_ERR("[line_count=%d][last_line_bytes=%d][is_cmr=%d][is_freeze=%d]invalid last line", count,
            *len, is_cmr, is_freeze);
    return nullptr;
  }
  return line;
}

}  // namespace

int block_compress_string_rollback(void* block, int64_t* key, void* buf, int32_t* len) {
  if (!block || !key) return KOVA_EINVAL;
  if (buf && (!len || *len <= 0)) {
    if (len) *len = 0;
    return KOVA_EINVAL;
  }
  const int64_t cap = buf ? *len : 0;
  *key = 0;
  if (buf) static_cast<uint8_t*>(buf)[0] = 0;
  if (len) *len = 0;
  if (block_line_count(block) == 0) {
    LOG_ERR("no data");
    return KOVA_ENODATA;
  }
  uint8_t* h = string_header(block);
  if (!h) return KOVA_EPROTO;
  if (block_hdr_count(h) == 0 || h[kBlockStringNoRollbackOffset] == 1) return KOVA_EINVAL;
  int32_t line_len = 0;
  const uint8_t* line = rollback_line(block, &line_len);
  if (!line) return KOVA_EFAULT;
  const uint8_t* data = nullptr;
  uint32_t count = 0;
  int r = newest_entry(h, line, line_len, block_line_count(block), &data, &count);
  if (r != 0) return r;
  *key = block_hdr_last_key(h);
  const int32_t n = static_cast<int32_t>(count - 1);
  if (buf && n >= cap) return KOVA_EMSGSIZE;
  if (!buf && len) {
    *len = n;
    return KOVA_EMSGSIZE;
  }
  if (buf) memcpy(buf, data, static_cast<size_t>(n) + 1);
  r = cut_entry(block, line_len, prev_line_bytes(h));
  if (r != 0) return r;
  if (len) *len = n;
  header_rollback(h);
  block_crc_clear(block);
  return 0;
}

int block_compress_string_statistics(void* block, uint8_t* val_max, uint8_t* val_min) {
  if (!block || !val_max || !val_min) {
    LOG_ERR("[block=" KOVA_PTR_FMT "][val_max=" KOVA_PTR_FMT "][val_min=" KOVA_PTR_FMT
            "]do not support NULL",
            KOVA_PTR_ARG(block), KOVA_PTR_ARG(val_max), KOVA_PTR_ARG(val_min));
    return KOVA_EINVAL;
  }
  const uint8_t* h = string_header(block);
  if (!h) return KOVA_EPROTO;
  *val_max = h[kBlockStringValMaxOffset];
  *val_min = h[kBlockStringValMinOffset];
  return 0;
}

// ---- Line views ----

namespace {

// Walks the entries of raw line bytes and calls fn(d, c) for each: c bytes
// (the value and its 0 byte) starting at raw + d. 0 at a clean end (the last
// entry ends exactly at raw_len); 134 for a value cut off at the end, an
// over-long length or an entry above 255 bytes; 14 for an empty entry or one
// whose last byte is not 0.
template <typename F>
int walk_entries(const uint8_t* raw, uint32_t raw_len, F fn) {
  wilo_reader_t rd;
  int r = wilo_reader_open_raw(&rd, raw, raw_len);
  if (r != 0) {
    LOG_ERR("[r=%d]", r);
    return r;
  }
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t c = 0;
    r = wilo_reader_read_bytes(&rd, &p, &c);
    if (r == KOVA_ENODATA && rd.pos == raw_len) return 0;
    if (r != 0 || c > kMaxEntryBytes) {
      LOG_ERR("[r=%d][pos=%u][len=%u][entry=%u]value cut off or too long", r, rd.pos, raw_len, c);
      return KOVA_EPROTO;
    }
    if (c == 0 || p[c - 1] != 0) {
      LOG_WARN("[pos=%u][entry=%u]string length illegal!!!", rd.pos, c);
      return KOVA_EFAULT;
    }
    fn(static_cast<uint32_t>(p - raw), c);
  }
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
  const int found = block_compress_data_line(block, index, string_header, 1, &dl);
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

int block_compress_string_get_line_value(const uint8_t* view, int64_t size, uint32_t index,
                                         string_value_ref* ref) {
  if (!view || !ref) {
    LOG_ERR("[value=" KOVA_PTR_FMT "][result=" KOVA_PTR_FMT "]do not support NULL",
            KOVA_PTR_ARG(view), KOVA_PTR_ARG(ref));
    return KOVA_EINVAL;
  }
  if (size <= kStringViewHeadBytes) {
    LOG_ERR("value_size less than or equal %d do not support", kStringViewHeadBytes);
    return KOVA_EMSGSIZE;
  }
  const uint32_t count = coding_load_u16(view);
  const int64_t table = coding_load_u16(view + 2);
  if (index >= count) {
    LOG_ERR("line_index(%u) >  line_count(%u)  do not support", index, count);
    return KOVA_EINVAL;
  }
  const int64_t need = table + static_cast<int64_t>(kStringViewEntryBytes) * count;
  if (table < kStringViewHeadBytes || size < need) {
    LOG_ERR("buffer %lld too small at least : %lld", static_cast<long long>(size),
            static_cast<long long>(need));
    return KOVA_EINVAL;
  }
  const uint8_t* e = view + table + static_cast<int64_t>(kStringViewEntryBytes) * index;
  const int32_t len = static_cast<int32_t>(e[0]) - 1;
  const int64_t offset = coding_load_u16(e + 1);
  if (len < 0) {
    LOG_ERR("read bad string length");
    return KOVA_EFAULT;
  }
  // The value and its 0 byte lie among the raw line bytes.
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
