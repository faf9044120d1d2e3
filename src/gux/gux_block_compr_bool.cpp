// The bool block compressor: one bit per value in the open last data line.
#include "gux/gux_block_compr_bool.h"

#include <cstring>

#include "block/gux_block_v2.h"
#include "gux/gux_log.h"
#include "gux/guxpc_writer.h"
#include "gux_bit.h"

#define KOVA_LOG_SRC "gux_block_compr_bool"

namespace {

// The bits of a line's last byte when it is full.
constexpr uint8_t kFullByteBits = 8;

// The compressor writes header and line bytes in place; any such change
// voids a CRC set earlier.

int64_t prev_key(const uint8_t* h) {
  return static_cast<int64_t>(coding_load_u64(h + kBlockBoolPrevKeyOffset));
}
uint32_t prev_bits_bytes(const uint8_t* h) {
  return coding_load_u32(h + kBlockBoolPrevBitsBytesOffset);
}

// Records the state before the newest value and the newest value itself.
void set_newest(uint8_t* h, int64_t prev, uint32_t prev_bytes, uint8_t prev_bits, int64_t key) {
  coding_store_u64(h + kBlockBoolPrevKeyOffset, static_cast<uint64_t>(prev));
  coding_store_u32(h + kBlockBoolPrevBitsBytesOffset, prev_bytes);
  h[kBlockBoolPrevLastBitsOffset] = prev_bits;
  block_hdr_set_last_key(h, key);
}

// Line 0 when it is this compressor's header line (39 bytes, no flags,
// datatype 1); null (logged) otherwise, also for a block without lines.
uint8_t* bool_header(void* block) {
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* h =
      block_line_count(block) > 0 ? block_get_line(block, 0, &len, &is_cmr, &is_freeze) : nullptr;
  if (!h || len != kBlockBoolHeaderBytes || is_cmr || is_freeze ||
      h[kBlockHdrDataTypeOffset] != kBlockBoolDataType) {
    LOG_ERR("[byte=%d / %d][is_cmr=%d][is_freeze=%d][datatype=%d]invalid header", len,
            kBlockBoolHeaderBytes, is_cmr, is_freeze, h ? h[kBlockHdrDataTypeOffset] : -1);
    return nullptr;
  }
  return h;
}

// The header line for an add: created (tag and datatype, the rest 0) in a
// block without lines, else checked.
int header_for_add(void* block, uint32_t tag, uint8_t** out, bool* created) {
  *created = false;
  if (block_line_count(block) > 0) {
    *out = bool_header(block);
    return *out ? 0 : KOVA_EPROTO;
  }
  uint8_t* h = block_alloc_line(block, kBlockBoolHeaderBytes, false, false, nullptr);
  if (!h) {
    LOG_ERR("block_alloc_line failed");
    return KOVA_ENODATA;
  }
  memset(h, 0, kBlockBoolHeaderBytes);
  block_hdr_set_tag(h, tag);
  block_hdr_set_datatype(h, kBlockBoolDataType);
  *created = true;
  *out = h;
  return 0;
}

// The data line that takes the next bit.
struct bool_line_t {
  uint8_t* line;
  int32_t len;
  bool fresh;  // allocated by this add: dropped again when the add fails
};

// The open last data line, or a new line of one byte (byte 0 = 0) after the
// header line or a frozen line.
int open_data_line(void* block, bool_line_t* t) {
  const int32_t count = block_line_count(block);
  if (count > 1) {
    int32_t len = 0;
    bool is_cmr = false, is_freeze = false;
    uint8_t* line = block_get_line(block, count - 1, &len, &is_cmr, &is_freeze);
    if (!line) {
      LOG_ERR("[line=%d]block_get_line failed", count - 1);
      return KOVA_EFAULT;
    }
    if (!is_cmr && !is_freeze) {
      // Byte 0 is 0 exactly while the line has no bit byte.
      if (len < 1 || line[0] > kFullByteBits || (len == 1) != (line[0] == 0)) {
        LOG_ERR("[last_line_bytes=%d][last_line_bit=%d]invalid last_line_bytes or last_byte_bit",
                len, len > 0 ? line[0] : -1);
        return KOVA_EFAULT;
      }
      *t = {line, len, false};
      return 0;
    }
  }
  uint8_t* line = block_alloc_line(block, 1, false, false, nullptr);
  if (!line) return KOVA_ENODATA;
  line[0] = 0;
  *t = {line, 1, true};
  return 0;
}

// Takes back a failed write: byte 0 and the touched byte as they were, the
// bytes the line grew by, and a line this add allocated.
void undo_write(void* block, const bool_line_t& t, uint8_t old_last_bits, uint8_t* byte,
                uint8_t old_byte, int32_t grown) {
  t.line[0] = old_last_bits;
  *byte = old_byte;
  if (grown > 0) block_minus_last_line_bytes(block, grown);
  if (t.fresh) block_del_last_line(block);
}

// Writes one bit at the end of the line and grows the line when the bit
// starts a new byte. *old_bytes / *old_last_bits get the state before.
int write_bit(void* block, const bool_line_t& t, int bit, uint32_t* old_bytes,
              uint8_t* old_last_bits) {
  int32_t room = 0;
  const uint8_t last_bits = t.line[0];
  const bool new_byte = last_bits == 0 || last_bits == kFullByteBits;
  if (!block_free_data_space(block, false, 0, &room) || (new_byte && room == 0)) {
    if (t.fresh) block_del_last_line(block);
    return KOVA_ENODATA;
  }
  const uint32_t bytes = static_cast<uint32_t>(t.len - 1);
  // The byte that takes the bit: a new one is cleared before its first bit,
  // so the line's bytes never depend on stale free space.
  uint8_t* byte = new_byte ? t.line + t.len : t.line + t.len - 1;
  if (new_byte) *byte = 0;
  const uint8_t old_byte = *byte;
  block_crc_clear(block);
  uint32_t counter = bytes;
  wilo_writer_t w;
  int r =
      wilo_writer_open_bit(&w, t.line + 1, bytes + static_cast<uint32_t>(room), &counter, t.line);
  if (r == 0) r = wilo_writer_write_bit(&w, bit);
  if (r != 0) {
    if (r != KOVA_ENODATA) LOG_ERR("[r=%d][v=%u]wilo_writer_write_bit failed", r, counter - bytes);
    undo_write(block, t, last_bits, byte, old_byte, 0);
    return r;
  }
  const int32_t grown = static_cast<int32_t>(counter - bytes);
  r = block_add_last_line_bytes(block, grown);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, grown);
    undo_write(block, t, last_bits, byte, old_byte, 0);
    return r;
  }
  int32_t len = 0;
  block_get_line(block, block_line_count(block) - 1, &len, nullptr, nullptr);
  if (len - 1 != static_cast<int32_t>(counter)) {
    LOG_ERR("[last_line_bytes-1=%u, %u][span=%d]", bytes, counter, grown);
    undo_write(block, t, last_bits, byte, old_byte, grown);
    return KOVA_EFAULT;
  }
  *old_bytes = bytes;
  *old_last_bits = last_bits;
  return 0;
}

}  // namespace

int kova_block_compress_bool_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                       const void* value) {
  if (!block || !value || datatype != kBlockBoolDataType) {
    LOG_ERR("[datatype=%d].", datatype);
    return KOVA_EINVAL;
  }
  // Keys grow strictly from a last key of 0: a first key must be positive.
  if (key <= 0) return KOVA_ETIME;
  uint8_t* h = nullptr;
  bool created = false;
  int r = header_for_add(block, tag, &h, &created);
  if (r != 0) return r;
  if (key <= block_hdr_last_key(h)) return KOVA_ETIME;
  bool_line_t t;
  r = open_data_line(block, &t);
  uint32_t old_bytes = 0;
  uint8_t old_last_bits = 0;
  const int bit = *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
  if (r == 0) r = write_bit(block, t, bit, &old_bytes, &old_last_bits);
  if (r != 0) {
    if (created) block_del_last_line(block);
    return r;
  }
  const uint32_t count = block_hdr_count(h);
  if (count == 0) block_hdr_set_first_key(h, key);
  block_hdr_set_count(h, count + 1);
  set_newest(h, block_hdr_last_key(h), old_bytes, old_last_bits, key);
  h[kBlockBoolNoRollbackOffset] = 0;
  block_crc_clear(block);
  return 0;
}

int block_compress_bool_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                            const void* value) {
  if (!block) return KOVA_EINVAL;
  if (block_is_full(block)) return KOVA_ENODATA;
  int r = kova_block_compress_bool_add_inner(block, tag, datatype, key, value);
  if (r == 0 || r == KOVA_ETIME) return r;
  if (r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_bool_add_inner failed", r);
    return r;
  }
  r = block_compress_bool_end_of_last_line(block, true);
  if (r != 0) {
    LOG_ERR("[r=%d]block_compress_bool_end_of_last_line failed", r);
    return r;
  }
  r = kova_block_compress_bool_add_inner(block, tag, datatype, key, value);
  if (r != 0 && r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_bool_add_inner again failed", r);
  }
  return r;
}

namespace {

// The state before the newest value is the line holding one bit fewer.
void state_before(uint64_t bits, uint32_t* bytes, uint8_t* last_bits);

// The open last data line as a run of adds sees it: set up once, then bits
// go in without touching the offset table or the header until the run ends.
struct bool_run_t {
  uint8_t* h;
  uint8_t* line;
  int32_t len;     // the line's length when the run started
  uint8_t tail;    // its last byte then, restored when the run fails
  uint64_t bits;   // values in the line
  int32_t room;    // free bytes after the line
  int64_t last;    // key of the newest value
  int64_t prev;    // key of the value before it
  uint32_t added;  // values this run wrote
};

// Sets up a run when the next value can go straight into the open last line
// of a block with values (the steady state); false for anything else (no
// header or data line yet, a frozen or inconsistent last line, a full
// block), which the single add handles.
bool run_open(void* block, uint8_t datatype, bool_run_t* run) {
  const int32_t count = block_line_count(block);
  if (datatype != kBlockBoolDataType || count < 2 || block_is_full(block)) return false;
  uint8_t* h = bool_header(block);
  if (!h || block_hdr_count(h) == 0) return false;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* line = block_get_line(block, count - 1, &len, &is_cmr, &is_freeze);
  if (!line || is_cmr || is_freeze || len < 2 || line[0] < 1 || line[0] > kFullByteBits) {
    return false;
  }
  int32_t room = 0;
  if (!block_free_data_space(block, false, 0, &room)) return false;
  *run = {h,
          line,
          len,
          line[len - 1],
          static_cast<uint64_t>(len - 2) * 8 + line[0],
          room,
          block_hdr_last_key(h),
          prev_key(h),
          0};
  return true;
}

// Writes the run's line length, byte 0 and header fields as the last single
// add would have left them.
int run_close(void* block, bool_run_t* run) {
  if (run->added == 0) return 0;
  const int32_t len = static_cast<int32_t>(1 + (run->bits + 7) / 8);
  const int r = block_add_last_line_bytes(block, len - run->len);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, len - run->len);
    run->line[run->len - 1] = run->tail;
    return r;
  }
  run->line[0] = static_cast<uint8_t>((run->bits - 1) % 8 + 1);
  uint32_t before_bytes = 0;
  uint8_t before_bits = 0;
  state_before(run->bits, &before_bytes, &before_bits);
  block_hdr_set_count(run->h, block_hdr_count(run->h) + run->added);
  set_newest(run->h, run->prev, before_bytes, before_bits, run->last);
  run->h[kBlockBoolNoRollbackOffset] = 0;
  block_crc_clear(block);
  return 0;
}

// Eight values into a new byte at once when their keys grow; false (nothing
// written) otherwise.
bool run_put_byte(bool_run_t* run, const int64_t* keys, const uint8_t* values) {
  bool grows = keys[0] > run->last;
  for (int j = 1; j < 8; ++j) grows &= keys[j] > keys[j - 1];
  if (!grows) return false;
  uint8_t byte = 0;
  for (int j = 0; j < 8; ++j) byte = static_cast<uint8_t>(byte | ((values[j] != 0) << (7 - j)));
  run->line[1 + run->bits / 8] = byte;
  --run->room;
  run->bits += 8;
  run->prev = keys[6];
  run->last = keys[7];
  run->added += 8;
  return true;
}

// Adds values from `i` on while they go into the open line: keys growing
// and, for a value that starts a byte, a free byte. Returns the index of
// the first value not added.
int32_t run_add(bool_run_t* run, const int64_t* keys, const uint8_t* values, int32_t i,
                int32_t count) {
  while (i < count) {
    const uint32_t s = static_cast<uint32_t>(run->bits % 8);
    if (s == 0) {
      if (run->room == 0) break;
      if (count - i >= 8 && run_put_byte(run, keys + i, values + i)) {
        i += 8;
        continue;
      }
    }
    if (keys[i] <= run->last) break;
    uint8_t* byte = run->line + 1 + run->bits / 8;
    if (s == 0) --run->room;
    // The bits after the new one are cleared (all of a new byte's), so the
    // line never depends on stale free space.
    *byte = bit_set(static_cast<uint8_t>(*byte & static_cast<uint8_t>(0xFF00u >> s)), s,
                    values[i] != 0);
    ++run->bits;
    run->prev = run->last;
    run->last = keys[i];
    ++run->added;
    ++i;
  }
  return i;
}

}  // namespace

int block_compress_bool_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                 const uint8_t* values, int32_t count, int32_t* added) {
  if (added) *added = 0;
  if (!block || !keys || !values || !added || count < 0) {
    LOG_ERR("[count=%d]null argument or negative count", count);
    return KOVA_EINVAL;
  }
  return block_add_many(
      count, added,
      [&](int32_t i, int32_t* n) {
        bool_run_t run;
        if (!run_open(block, datatype, &run)) return 0;
        const int32_t next = run_add(&run, keys, values, i, count);
        const int r = run_close(block, &run);
        if (r == 0) *n = next - i;
        return r;
      },
      [&](int32_t i) {
        return block_compress_bool_add(block, tag, datatype, keys[i], &values[i]);
      });
}

int block_compress_bool_end_of_last_line(void* block, bool compress) {
  if (!block) return KOVA_EINVAL;
  const int32_t count = block_line_count(block);
  if (count <= 0) return KOVA_ENODATA;
  uint8_t* h = bool_header(block);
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
    if (len < 2) {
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
  h[kBlockBoolNoRollbackOffset] = 1;
  block_crc_clear(block);
  return 0;
}

namespace {

// The line state (bit bytes, byte 0) that holds one bit fewer than `bits`.
void state_before(uint64_t bits, uint32_t* bytes, uint8_t* last_bits) {
  const uint64_t n = bits - 1;
  *bytes = static_cast<uint32_t>((n + 7) / 8);
  *last_bits = n == 0 ? 0 : static_cast<uint8_t>((n - 1) % 8 + 1);
}

// Takes back the only value of the block: its line is dropped.
int rollback_only(void* block, uint8_t* h, const uint8_t* line, int32_t len, int64_t* key,
                  uint8_t* value) {
  if (len != 2 || line[0] != 1) {
    LOG_ERR("[data_bytes=%d][last_byte_bit=%d]invalid data_bytes or last byte_bit", len, line[0]);
    return KOVA_EFAULT;
  }
  const int32_t count = block_line_count(block);
  if (count != 2) {
    LOG_ERR("[line_count=%d / 2]invalid line_count", count);
    return KOVA_EFAULT;
  }
  const uint8_t bit = static_cast<uint8_t>(bit_get(line[1], 0));
  const int r = block_del_last_line(block);
  if (r != 0) {
    LOG_ERR("[r=%d][line_count=%d]del_last_line failed", r, count);
    return r;
  }
  if (key) *key = block_hdr_last_key(h);
  if (value) *value = bit;
  memset(h + kBlockHdrCountOffset, 0, kBlockBoolHeaderBytes - kBlockHdrCountOffset);
  block_hdr_set_datatype(h, kBlockBoolDataType);
  h[kBlockBoolNoRollbackOffset] = 1;
  return 0;
}

// Takes back the newest bit of a line that holds more than one value of the
// block: the line first, the header last.
int rollback_bit(void* block, uint8_t* h, uint8_t* line, int32_t len, int64_t* key,
                 uint8_t* value) {
  const uint8_t b = line[0];
  if (b < 1 || b > kFullByteBits) {
    LOG_ERR("[data_bytes=%d][last_byte_bit=%d]invalid last_byte_bit", len - 1, b);
    return KOVA_EFAULT;
  }
  const uint64_t bits = static_cast<uint64_t>(len - 2) * 8 + b;
  uint32_t bytes = 0;
  uint8_t last_bits = 0;
  state_before(bits, &bytes, &last_bits);
  // The header's record of the line before the newest bit must be exactly
  // one bit shorter than the line; anything else would cut the line wrong.
  if (prev_bits_bytes(h) != bytes || h[kBlockBoolPrevLastBitsOffset] != last_bits) {
    LOG_ERR("[last_line_data_bytes=%d][last_line_data_bytes_pre=%u][prev_last_bits=%d]invalid",
            len - 1, prev_bits_bytes(h), h[kBlockBoolPrevLastBitsOffset]);
    return KOVA_EFAULT;
  }
  const uint64_t n = bits - 1;
  uint8_t* byte = line + 1 + n / 8;
  const uint8_t old_byte = *byte;
  const int32_t minus = len - 1 - static_cast<int32_t>(bytes);
  block_crc_clear(block);
  *byte = bit_set(old_byte, static_cast<uint32_t>(n % 8), 0);
  line[0] = last_bits;
  int r = block_minus_last_line_bytes(block, minus);
  if (r != 0) {
    LOG_ERR("[r=%d][minus_bytes=%d]block_minus_last_line_bytes failed", r, minus);
    *byte = old_byte;
    line[0] = b;
    return r;
  }
  // The bit was the first of its line: the line goes with it.
  if (bytes == 0) {
    r = block_del_last_line(block);
    if (r != 0) {
      LOG_ERR(
          "[r=%d][line_count=%d][last_line_bytes=%d][is_cmr=%d][is_freeze=%d]del last line "
          "failed",
          r, block_line_count(block) - 1, 1, 0, 0);
      return r;
    }
  }
  if (key) *key = block_hdr_last_key(h);
  if (value) *value = static_cast<uint8_t>(bit_get(old_byte, static_cast<uint32_t>(n % 8)));
  const int64_t prev = prev_key(h);
  if (prev == 0) block_hdr_set_first_key(h, 0);
  set_newest(h, 0, 0, 0, prev);
  block_hdr_set_count(h, block_hdr_count(h) - 1);
  h[kBlockBoolNoRollbackOffset] = 1;
  return 0;
}

}  // namespace

int block_compress_bool_rollback(void* block, int64_t* key, uint8_t* value) {
  if (key) *key = 0;
  if (value) *value = 0;
  const int32_t count = block ? block_line_count(block) : 0;
  if (count < 2) {
    LOG_ERR("[line_count=%d]no data", count);
    return KOVA_EINVAL;
  }
  uint8_t* h = bool_header(block);
  if (!h) return KOVA_EPROTO;
  if (block_hdr_count(h) == 0 || h[kBlockBoolNoRollbackOffset] == 1) return KOVA_EINVAL;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* line = block_get_line(block, count - 1, &len, &is_cmr, &is_freeze);
  if (!line || len < 2 || is_cmr || is_freeze) {
    LOG_ERR("[line_count=%d][last_line_bytes=%d][is_cmr=%d][is_freeze=%d]invalid last line",
            count - 1, len, is_cmr, is_freeze);
    return KOVA_EFAULT;
  }
  const int r = block_hdr_count(h) == 1 ? rollback_only(block, h, line, len, key, value)
                                        : rollback_bit(block, h, line, len, key, value);
  if (r == 0) block_crc_clear(block);
  return r;
}

int block_compress_bool_statistics(void* block, uint32_t* val_count) {
  if (val_count) *val_count = 0;
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (!val_count) {
    LOG_ERR("val_count is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (block_line_count(block) == 0) {
    LOG_ERR(" 0 == line_count");
    return KOVA_EINVAL;
  }
  const uint8_t* h = bool_header(block);
  if (!h) return KOVA_EPROTO;
  *val_count = block_hdr_count(h);
  return 0;
}

namespace {

// Raw line bytes are usable when byte 0 gives the used bits of the last
// byte, 1 to 8. REQUIRES: len >= 2.
int check_line_bits(const uint8_t* line, int64_t len) {
  if (line[0] < 1 || line[0] > kFullByteBits) {
    LOG_ERR("[value_bytes=%lld][last_byte_bits=%d]invalid last_byte_bits",
            static_cast<long long>(len), line[0]);
    return KOVA_EPROTO;
  }
  return 0;
}

int64_t line_value_count(const uint8_t* line, int64_t len) {
  return (len - 1) * 8 - (kFullByteBits - line[0]);
}

// Copies a frozen line's bytes into buf, decompressing a Snappy form.
int copy_line(const uint8_t* line, int32_t len, bool is_cmr, uint8_t* buf, int64_t size,
              int64_t* out_bytes) {
  if (!is_cmr) {
    *out_bytes = len;
    if (size < len) {
      LOG_ERR("value array %lld too small at least : %d", static_cast<long long>(size), len);
      return KOVA_EMSGSIZE;
    }
    memcpy(buf, line, static_cast<size_t>(len));
    return 0;
  }
  int32_t n = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  const int r = block_uncompress_content_into(line, len, buf, &n);
  if (r == KOVA_EMSGSIZE) {
    LOG_ERR("value array %lld too small at least : %d", static_cast<long long>(size), n);
    *out_bytes = n;
    return r;
  }
  if (r != 0) {
    LOG_ERR("block compress int specific line failed error code : %d", r);
    return r;
  }
  *out_bytes = n;
  return 0;
}

}  // namespace

int block_compress_bool_get_line(void* block, int32_t index, uint8_t* buf, int64_t size,
                                 int64_t* out_bytes) {
  if (out_bytes) *out_bytes = 0;
  if (!block || index <= 0 || !buf || !out_bytes) {
    LOG_ERR("[block=" KOVA_PTR_FMT "][line_index=%d][values=" KOVA_PTR_FMT
            "][value_cont=" KOVA_PTR_FMT "]do not support",
            KOVA_PTR_ARG(block), index, KOVA_PTR_ARG(buf), KOVA_PTR_ARG(out_bytes));
    return KOVA_EINVAL;
  }
  block_data_line_t dl;
  const int found = block_compress_data_line(block, index, bool_header, 2, &dl);
  if (found != 0) return found;
  const int r = copy_line(dl.bytes, dl.len, dl.is_cmr, buf, size, out_bytes);
  if (r != 0) {
    if (r != KOVA_EMSGSIZE) *out_bytes = 0;
    return r;
  }
  const int c = *out_bytes < 2 ? KOVA_EPROTO : check_line_bits(buf, *out_bytes);
  if (c != 0) {
    LOG_ERR("[line=%d][bytes=%lld]damaged line", index, static_cast<long long>(*out_bytes));
    *out_bytes = 0;
  }
  return c;
}

int block_compress_bool_get_line_value_count(const uint8_t* line, int64_t len, int64_t* count) {
  if (!line) {
    LOG_ERR("values is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (len < 2) {
    LOG_ERR("[value_bytes=%lld, %d]invalid value_bytes", static_cast<long long>(len), 1);
    return KOVA_EMSGSIZE;
  }
  if (!count) {
    LOG_ERR("value_cont is  NULL do not support");
    return KOVA_EINVAL;
  }
  const int r = check_line_bits(line, len);
  if (r != 0) return r;
  *count = line_value_count(line, len);
  return 0;
}

int block_compress_bool_get_line_value(const uint8_t* line, int64_t len, uint32_t index,
                                       uint8_t* value) {
  if (!line) {
    LOG_ERR("values is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (len < 2) {
    LOG_ERR("[value_bytes=%lld, %d]invalid value_bytes", static_cast<long long>(len), 1);
    return KOVA_EMSGSIZE;
  }
  if (!value) return KOVA_EINVAL;
  const int r = check_line_bits(line, len);
  if (r != 0) return r;
  if (index >= line_value_count(line, len)) return KOVA_EINVAL;
  *value = static_cast<uint8_t>(bit_get(line[1 + index / 8], index % 8));
  return 0;
}
