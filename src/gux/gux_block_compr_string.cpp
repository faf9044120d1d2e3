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

// The compressor writes header and line bytes in place; any such change
// voids a CRC set earlier.

bool is_string_type(uint8_t datatype) {
  return datatype == kBlockStringDataType || datatype == kBlockBinaryDataType;
}

uint16_t prev_line_bytes(const uint8_t* h) {
  return coding_load_u16(h + kBlockStringPrevLineBytesOffset);
}

// The header line for an add: created (tag, datatype, no_rollback 1, the
// rest 0) in a block without lines, else checked against the datatype.
int header_for_add(void* block, uint32_t tag, uint8_t datatype, uint8_t** out, bool* created) {
  *created = false;
  if (block_line_count(block) > 0) {
    *out = block_compress_string_header(block);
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

uint8_t* block_compress_string_header(void* block) {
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

// ---- Batched add ----

namespace {

// Copies n bytes (1 to 255), writing no byte beyond dst + n: the free space
// after an entry must stay as the single add leaves it. Short values are
// copied in two overlapping words, as a compiler's inline memcpy of a
// variable length can be a slow string instruction.
inline void copy_value(uint8_t* dst, const char* src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &b, 4);
  } else {
    memcpy(dst, src, n);
  }
}

// The bytes of the entry of a value of len bytes.
uint32_t entry_bytes(int32_t len) {
  const uint32_t entry = static_cast<uint32_t>(len) + 1;
  return coding_varint_length(entry) + entry;
}

// Adds values the steady way while each goes that way: the block holds values
// of this datatype, the open last line has bytes, the value is sound, its key
// grows and its entry fits the free space. The entries and header changes are
// the single add's; the line length is written once for the run. *n = the
// values that went in; the caller hands the next value to the single add,
// which handles every other case (and reports its refusal). An error only
// when the line cannot grow by what was written (then nothing went in).
int add_run(void* block, uint8_t datatype, const int64_t* keys, const char* const* values,
            const int32_t* lens, int32_t count, int32_t* n) {
  *n = 0;
  const int32_t lines = block_line_count(block);
  if (lines <= 1 || block_is_full(block)) return 0;
  uint8_t* h = block_compress_string_header(block);
  if (!h || h[kBlockHdrDataTypeOffset] != datatype || block_hdr_count(h) == 0) return 0;
  int32_t line_bytes = 0;
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, lines - 1, &line_bytes, &is_cmr, &is_freeze) || line_bytes == 0 ||
      is_cmr || is_freeze) {
    return 0;
  }
  int32_t room = 0;
  uint8_t* const start = block_free_data_space(block, false, 0, &room);
  if (!start) return 0;
  const uint8_t* const end = start + room;
  uint8_t* w = start;
  int64_t last_key = block_hdr_last_key(h);
  int32_t i = 0;
  for (; i < count; ++i) {
    const char* v = values[i];
    const int32_t len = lens[i];
    if (!v || len < 0 || len > kBlockStringMaxValueBytes || v[len] != 0) break;
    if (keys[i] <= 0 || keys[i] <= last_key) break;
    if (entry_bytes(len) > static_cast<size_t>(end - w)) break;
    w = coding_put_varint(w, static_cast<uint32_t>(len) + 1);
    copy_value(w, v, static_cast<size_t>(len) + 1);
    w += len + 1;
    last_key = keys[i];
  }
  if (i == 0) return 0;
  const int32_t written = static_cast<int32_t>(w - start);
  const int r = block_add_last_line_bytes(block, written);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, written);
    return r;
  }
  // The header goes through the values again, as the single adds change it.
  for (int32_t j = 0; j < i; ++j) {
    header_add(h, keys[j], lens[j], line_bytes);
    line_bytes += static_cast<int32_t>(entry_bytes(lens[j]));
  }
  block_crc_clear(block);
  *n = i;
  return 0;
}

}  // namespace

int block_compress_string_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                   const char* const* values, const int32_t* lens, int32_t count,
                                   int32_t* added) {
  if (added) *added = 0;
  if (!block || !keys || !values || !lens || !added || count < 0) {
    LOG_ERR("[block=" KOVA_PTR_FMT "][keys=" KOVA_PTR_FMT "][values=" KOVA_PTR_FMT
            "][lens=" KOVA_PTR_FMT "][count=%d]invalid argument",
            KOVA_PTR_ARG(block), KOVA_PTR_ARG(keys), KOVA_PTR_ARG(values), KOVA_PTR_ARG(lens),
            count);
    return KOVA_EINVAL;
  }
  return block_add_many(
      count, added,
      [&](int32_t i, int32_t* n) {
        return add_run(block, datatype, keys + i, values + i, lens + i, count - i, n);
      },
      [&](int32_t i) {
        return block_compress_string_add(block, tag, datatype, keys[i], values[i], lens[i]);
      });
}

int block_compress_string_end_of_last_line(void* block, bool compress) {
  if (!block) return KOVA_EINVAL;
  const int32_t count = block_line_count(block);
  if (count <= 0) return KOVA_ENODATA;
  uint8_t* h = block_compress_string_header(block);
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
  uint8_t* h = block_compress_string_header(block);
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
  const uint8_t* h = block_compress_string_header(block);
  if (!h) return KOVA_EPROTO;
  *val_max = h[kBlockStringValMaxOffset];
  *val_min = h[kBlockStringValMinOffset];
  return 0;
}
