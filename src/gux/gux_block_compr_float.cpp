// Writing float and double series into blocks: the header line, adds with
// the pending value, end of line and rollback, over the line format of
// gux_block_compr_float_format.h.
#include "gux/gux_block_compr_float.h"

#include <cstring>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_float_format.h"
#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_block_compr_float"

using block_fp::codec;
using block_fp::double_traits;
using block_fp::float_traits;
using block_fp::header_t;

namespace {

// ---- Header line ----

template <typename Tr>
int header_get(void* block, bool create, uint8_t** out) {
  *out = nullptr;
  if (block_line_count(block) <= 0) {
    if (!create) return KOVA_ENOENT;
    uint8_t* h = block_alloc_line(block, Tr::kHeaderBytes, false, false, nullptr);
    if (!h) {
      LOG_ERR(".");
      return KOVA_ENODATA;
    }
    memset(h, 0, Tr::kHeaderBytes);
    block_hdr_set_datatype(h, static_cast<uint8_t>(Tr::kType));
    *out = h;
    return 0;
  }
  int32_t len = -1;
  bool is_cmr = false, is_freeze = false;
  uint8_t* h = block_get_line(block, 0, &len, &is_cmr, &is_freeze);
  if (!h || len != Tr::kHeaderBytes || is_cmr || is_freeze) {
    LOG_ERR("[byte=%d / %d][is_cmr=%d][is_freeze=%d]invalid header", len, Tr::kHeaderBytes, is_cmr,
            is_freeze);
    return KOVA_EPROTO;
  }
  if (block_hdr_datatype(h) != Tr::kType || h[Tr::kNoPending] > 1) {
    LOG_ERR("[datatype=%d / %d][no_pending=%d]invalid %s header", block_hdr_datatype(h), Tr::kType,
            h[Tr::kNoPending], Tr::kName);
    return KOVA_EPROTO;
  }
  *out = h;
  return 0;
}

// ---- Writing the pending value ----

// Starts a line with the pending value: in a new line, or in the empty open
// last line that the block already has. `reserve` bytes stay free after it.
template <typename Tr>
int start_line(void* block, header_t<Tr>* hd, bool new_line, int32_t reserve) {
  using C = codec<Tr>;
  // In unsigned arithmetic: keys from a damaged header may lie far apart.
  const uint64_t span = static_cast<uint64_t>(hd->last_key) - static_cast<uint64_t>(hd->first_key);
  uint8_t* p = nullptr;
  if (hd->last_key >= hd->first_key && span <= UINT32_MAX) {
    // A new line also needs the spare byte that block_alloc_line keeps.
    p = block_free_data_space(block, new_line, C::kRawBytes + reserve + (new_line ? 1 : 0),
                              nullptr);
  } else {
    LOG_WARN("[first=%lld][key=%lld]key span beyond line_first_key_offset",
             static_cast<long long>(hd->first_key), static_cast<long long>(hd->last_key));
  }
  if (!p) {
    // An empty line must not stay behind for readers to refuse.
    if (!new_line) block_del_last_line(block);
    return KOVA_ENODATA;
  }
  // The bytes are in place before the line that holds them is published.
  C::store_value(p, hd->last_value);
  if (new_line) {
    uint8_t* line = block_alloc_line(block, C::kRawBytes, false, false, nullptr);
    if (!line) return KOVA_ENODATA;
    if (line != p) {
      LOG_ERR("[p=%p, %p]free_ptr must same with pointer return by block_alloc_line function",
              static_cast<void*>(p), static_cast<void*>(line));
      block_del_last_line(block);
      return KOVA_EFAULT;
    }
  } else {
    const int r = block_add_last_line_bytes(block, C::kRawBytes);
    if (r != 0) {
      if (r != KOVA_ENODATA) {
        LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, C::kRawBytes);
      }
      block_del_last_line(block);
      return r;
    }
  }
  hd->line_first_key_offset = static_cast<uint32_t>(span);
  return 0;
}

// Appends the pending value's entry to the open last line.
template <typename Tr>
int append_entry(void* block, const header_t<Tr>& hd, bool is_add) {
  using C = codec<Tr>;
  uint8_t entry[coding_varint_max_bytes<uint64_t>()];
  const int32_t n = static_cast<int32_t>(
      coding_put_varint(entry, C::entry(hd.last_value, hd.prev_value)) - entry);
  // An add asks for the longest entry plus the same again for the flush.
  const int32_t need = is_add ? 2 * C::kMaxEntryBytes : n;
  uint8_t* p = block_free_data_space(block, false, need, nullptr);
  if (!p) return KOVA_ENODATA;
  memcpy(p, entry, static_cast<size_t>(n));
  const int r = block_add_last_line_bytes(block, n);
  if (r != 0 && r != KOVA_ENODATA) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, n);
  }
  return r;
}

// Writes the pending value (hd->last_value) to the data lines: as an entry of
// the open last line, or as the first value of a new line (or of an empty
// open last line). An add keeps room for the flush of its own value.
template <typename Tr>
int write_pending(void* block, header_t<Tr>* hd, bool is_add) {
  const int32_t count = block_line_count(block);
  enum { kNew, kEmpty, kAppend } place = kNew;
  if (count > 1) {
    int32_t len = 0;
    bool is_cmr = false, is_freeze = false;
    if (!block_get_line(block, count - 1, &len, &is_cmr, &is_freeze)) {
      LOG_ERR("[line=%d]block_get_line failed", count - 1);
      return KOVA_EFAULT;
    }
    if (!is_cmr && !is_freeze) place = len > 0 ? kAppend : kEmpty;
  }
  if (hd->val_count == 1 && place == kAppend) {
    LOG_ERR("block first %s is not in new line : error code : %d", Tr::kName, KOVA_EFAULT);
    return KOVA_EFAULT;
  }
  if (place == kAppend) return append_entry<Tr>(block, *hd, is_add);
  return start_line<Tr>(block, hd, place == kNew, is_add ? codec<Tr>::kMaxEntryBytes : 0);
}

// Whether end of line can write a value that becomes pending with `key`
// while nothing is pending: as an entry of the open last line, whose room
// the add of that line's last value kept, or else as the raw value starting
// a line, which needs its bytes (and an offset item for a new line) and a
// key span that line_first_key_offset can hold.
template <typename Tr>
bool flush_fits(void* block, const header_t<Tr>& hd, int64_t key) {
  const int32_t count = block_line_count(block);
  bool new_line = true;
  if (count > 1) {
    int32_t len = 0;
    bool is_cmr = false, is_freeze = false;
    if (!block_get_line(block, count - 1, &len, &is_cmr, &is_freeze)) return false;
    if (!is_cmr && !is_freeze) {
      if (len > 0) return true;
      new_line = false;
    }
  }
  const uint64_t span = static_cast<uint64_t>(key) - static_cast<uint64_t>(hd.first_key);
  if (key < hd.first_key || span > UINT32_MAX) return false;
  // block_alloc_line wants more free bytes than the line and its item.
  const int32_t need = codec<Tr>::kRawBytes + (new_line ? 1 : 0);
  return block_free_data_space(block, new_line, need, nullptr) != nullptr;
}

// ---- Add ----

// Whether the first value (also after a rollback of the only value) will
// find room at its flush, which starts a new line: the raw value, an offset
// item and the spare byte block_alloc_line keeps. Without it a closed block
// could keep its last value pending for ever.
template <typename Tr>
bool first_flush_fits(void* block) {
  return block_free_data_space(block, true, codec<Tr>::kRawBytes + 1, nullptr) != nullptr;
}

// The first value (also after a rollback of the only value): header only.
template <typename Tr>
void add_first(header_t<Tr>* hd, uint32_t tag, int64_t key, typename Tr::value_t v) {
  hd->tag = tag;
  hd->val_count = 1;
  hd->first_key = hd->last_key = hd->prev_key = key;
  hd->datatype = static_cast<uint8_t>(Tr::kType);
  hd->first_value = hd->prev_value = hd->last_value = v;
  hd->max_value = hd->min_value = hd->avg_value = 0;
  hd->sum_value = 0;
  hd->stat_count = 0;
  hd->last_xor = 0;
  hd->line_first_key_offset = 0;
  hd->no_pending = 0;
}

// A value while another one is pending: the pending one goes to a line.
template <typename Tr>
int add_push(void* block, header_t<Tr>* hd, int64_t key, typename Tr::value_t v) {
  const int r = write_pending<Tr>(block, hd, true);
  if (r != 0) {
    if (r != KOVA_ENODATA) {
      LOG_ERR("get free space for compress %s and write v1 wrapper failed  error code : %d",
              Tr::kName, r);
    }
    return r;
  }
  hd->push(key, v);
  return 0;
}

template <typename Tr>
int add_inner(void* block, uint32_t tag, int32_t datatype, int64_t key,
              const typename Tr::value_t* value) {
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (!value) {
    LOG_ERR("data does not support NULL");
    return KOVA_EINVAL;
  }
  if (datatype != Tr::kType) {
    LOG_ERR("[datatype=%d / %d]invalid datatype", datatype, Tr::kType);
    return KOVA_EINVAL;
  }
  if (key < 1) return KOVA_ETIME;
  uint8_t* h = nullptr;
  int r = header_get<Tr>(block, true, &h);
  if (r != 0) {
    LOG_ERR("[r=%d] get_or_create_kova_block_compress_%s_header_v1 failed", r, Tr::kName);
    return r;
  }
  header_t<Tr> hd;
  hd.load(h);
  if (hd.val_count > 0 && key <= hd.last_key) return KOVA_ETIME;
  if (hd.val_count == 0) {
    if (!first_flush_fits<Tr>(block)) return KOVA_ENODATA;
    add_first<Tr>(&hd, tag, key, *value);
  } else if (hd.no_pending == 0) {
    r = add_push<Tr>(block, &hd, key, *value);
    if (r != 0) return r;
  } else {
    // After a rollback or an end of line nothing waits: the value only
    // becomes the pending one, once end of line is sure to have room for it.
    if (!flush_fits<Tr>(block, hd, key)) return KOVA_ENODATA;
    ++hd.val_count;
    hd.prev_key = hd.last_key;
    hd.last_key = key;
    hd.last_value = *value;
    hd.last_xor = codec<Tr>::entry(hd.last_value, hd.prev_value);
    hd.no_pending = 0;
  }
  hd.store(h);
  block_crc_clear(block);
  return 0;
}

// ---- End of line ----

template <typename Tr>
int freeze_last(void* block) {
  const int32_t count = block_line_count(block);
  if (count <= 1) return 0;
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, count - 1, nullptr, &is_cmr, &is_freeze)) {
    LOG_ERR("block_get_line : %d failed", count - 1);
    return KOVA_EFAULT;
  }
  if (is_cmr || is_freeze) return 0;
  const int r = block_compress_last_line_and_freeze(block);
  if (r != 0) LOG_ERR("[r:%d] call block_compress_last_line_and_freeze failed", r);
  return r;
}

template <typename Tr>
int end_of_last_line(void* block, bool compr_last_line) {
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (!compr_last_line) {
    LOG_ERR("[compr_last_line:FALSE] not support!!!");
    return KOVA_ENOSYS;
  }
  if (block_is_full(block)) return KOVA_ENODATA;
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  int r = block_fp::header_load<Tr>(block, &h, &hd);
  if (r == KOVA_ENOENT) return 0;
  if (r != 0) {
    LOG_ERR("get %s head failed error code : %d or header is NULL", Tr::kName, r);
    return r;
  }
  if (hd.val_count == 0) {
    LOG_WARN("block val_count is 0");
    return 0;
  }
  if (hd.no_pending == 0) {
    r = write_pending<Tr>(block, &hd, false);
    if (r != 0) return r;
    hd.fold(hd.last_value);
    hd.prev_value = hd.last_value;
    hd.prev_key = hd.last_key;
    hd.last_xor = 0;
    if (Tr::kFlushClearsLastValue) hd.last_value = 0;
    hd.no_pending = 1;
    hd.store(h);
    block_crc_clear(block);
  }
  return freeze_last<Tr>(block);
}

template <typename Tr>
int add(void* block, uint32_t tag, int32_t datatype, int64_t key,
        const typename Tr::value_t* value) {
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  if (block_is_full(block)) return KOVA_ENODATA;
  int r = add_inner<Tr>(block, tag, datatype, key, value);
  if (r == 0 || r == KOVA_ETIME) return r;
  if (r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_%s_add_inner_v1 failed", r, Tr::kName);
    return r;
  }
  r = end_of_last_line<Tr>(block, true);
  if (r != 0) {
    // No room even for the flush: the block is done (the value stays pending).
    if (r != KOVA_ENODATA) {
      LOG_ERR("[r=%d]block_compress_%s_end_of_last_line failed", r, Tr::kName);
    }
    return r;
  }
  r = add_inner<Tr>(block, tag, datatype, key, value);
  if (r != 0 && r != KOVA_ENODATA && r != KOVA_ETIME) {
    LOG_ERR("[r=%d]kova_block_compress_%s_add_inner_v1 again failed", r, Tr::kName);
  }
  return r;
}

// ---- Batched add ----

// Adds values[0 ..) the steady way, as long as each goes that way: a value
// is pending (not the block's first), the open last line has bytes, the
// pending value's entry joins that line with the add's room to spare, and
// the key grows. The line length and the header are written once for the
// run. *n = the values that went in; the caller hands the next value to the
// single add, which handles every other case. An error only when the line
// cannot grow by what was written (then nothing went in).
template <typename Tr>
int add_run(void* block, int32_t datatype, const int64_t* keys, const typename Tr::value_t* values,
            int32_t count, int32_t* n) {
  using C = codec<Tr>;
  *n = 0;
  const int32_t lines = block_line_count(block);
  if (datatype != Tr::kType || lines <= 1 || block_is_full(block)) return 0;
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  if (block_fp::header_load<Tr>(block, &h, &hd) != 0) return 0;
  if (hd.no_pending != 0 || hd.val_count < 2 || hd.stat_count == 0) return 0;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, lines - 1, &len, &is_cmr, &is_freeze) || len == 0 || is_cmr ||
      is_freeze) {
    return 0;
  }
  int32_t room = 0;
  uint8_t* const start = block_free_data_space(block, false, 0, &room);
  if (!start) return 0;
  uint8_t* w = start;
  // An add asks for the longest entry plus the same again for the flush.
  const uint8_t* const end = start + room;
  int32_t i = 0;
  for (; i < count && end - w >= 2 * C::kMaxEntryBytes; ++i) {
    const int64_t key = keys[i];
    if (key < 1 || key <= hd.last_key) break;
    w = coding_put_varint(w, C::entry(hd.last_value, hd.prev_value));
    hd.push_in_run(key, values[i]);
  }
  if (i == 0) return 0;
  hd.end_run();
  const int32_t written = static_cast<int32_t>(w - start);
  const int r = block_add_last_line_bytes(block, written);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, written);
    return r;
  }
  hd.store(h);
  block_crc_clear(block);
  *n = i;
  return 0;
}

template <typename Tr>
int add_many(void* block, uint32_t tag, int32_t datatype, const int64_t* keys,
             const typename Tr::value_t* values, int32_t count, int32_t* added) {
  if (added) *added = 0;
  if (!block || !keys || !values || !added || count < 0) {
    LOG_ERR("[block=" KOVA_PTR_FMT "][keys=" KOVA_PTR_FMT "][values=" KOVA_PTR_FMT
            "][count=%d]invalid argument",
            KOVA_PTR_ARG(block), KOVA_PTR_ARG(keys), KOVA_PTR_ARG(values), count);
    return KOVA_EINVAL;
  }
  return block_add_many(
      count, added,
      [&](int32_t i, int32_t* n) {
        return add_run<Tr>(block, datatype, keys + i, values + i, count - i, n);
      },
      [&](int32_t i) { return add<Tr>(block, tag, datatype, keys[i], values + i); });
}

// ---- Rollback ----

template <typename Tr>
int rollback(void* block, int64_t* key, typename Tr::value_t* value) {
  if (key) *key = 0;
  if (value) *value = 0;
  if (!block) {
    LOG_ERR("block is  NULL do not support");
    return KOVA_EINVAL;
  }
  uint8_t* h = nullptr;
  header_t<Tr> hd;
  const int r = block_fp::header_load_filled<Tr>(block, &h, &hd);
  if (r != 0) return r;
  if (hd.no_pending == 1) {
    LOG_ERR("%s compress v1 block is already rollback can not rollback again", Tr::kName);
    return KOVA_EINVAL;
  }
  if (hd.val_count == 0) {
    LOG_ERR("%s compress v1 block is empty no data to rollback", Tr::kName);
    return KOVA_EINVAL;
  }
  if (key) *key = hd.last_key;
  if (value) *value = hd.last_value;
  if (hd.val_count == 1) {
    hd.first_key = hd.last_key = 0;
    hd.last_value = 0;
    hd.stat_count = 0;
    hd.last_xor = 0;
    hd.val_count = 0;
  } else {
    hd.last_key = hd.prev_key;
    hd.last_value = hd.prev_value;
    hd.last_xor = 0;
    --hd.val_count;
  }
  hd.no_pending = 1;
  hd.store(h);
  block_crc_clear(block);
  return 0;
}

}  // namespace

// ---- float ----

int block_compress_float_add_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                const float* value) {
  return add<float_traits>(block, tag, datatype, key, value);
}
int block_compress_float_add_many_v1(void* block, uint32_t tag, int32_t datatype,
                                     const int64_t* keys, const float* values, int32_t count,
                                     int32_t* added) {
  return add_many<float_traits>(block, tag, datatype, keys, values, count, added);
}
int kova_block_compress_float_add_inner_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                           const float* value) {
  return add_inner<float_traits>(block, tag, datatype, key, value);
}
int get_or_create_kova_block_compress_float_header_v1(void* block, uint8_t** header) {
  if (!block || !header) return KOVA_EINVAL;
  return header_get<float_traits>(block, true, header);
}
int get_kova_block_compress_float_header_v1(void* block, uint8_t** header) {
  if (!block || !header) return KOVA_EINVAL;
  return header_get<float_traits>(block, false, header);
}
int block_compress_float_rollback_inner_v1(void* block, int64_t* key, float* value) {
  return rollback<float_traits>(block, key, value);
}
int block_compress_float_end_of_last_line_inner_v1(void* block, bool compr_last_line) {
  return end_of_last_line<float_traits>(block, compr_last_line);
}
// ---- double ----

int block_compress_double_add_v1(void* block, uint32_t tag, int32_t datatype, int64_t key,
                                 const double* value) {
  return add<double_traits>(block, tag, datatype, key, value);
}
int block_compress_double_add_many_v1(void* block, uint32_t tag, int32_t datatype,
                                      const int64_t* keys, const double* values, int32_t count,
                                      int32_t* added) {
  return add_many<double_traits>(block, tag, datatype, keys, values, count, added);
}
int kova_block_compress_double_add_inner_v1(void* block, uint32_t tag, int32_t datatype,
                                            int64_t key, const double* value) {
  return add_inner<double_traits>(block, tag, datatype, key, value);
}
int get_or_create_kova_block_compress_double_header_v1(void* block, uint8_t** header) {
  if (!block || !header) return KOVA_EINVAL;
  return header_get<double_traits>(block, true, header);
}
int get_kova_block_compress_double_header_v1(void* block, uint8_t** header) {
  if (!block || !header) return KOVA_EINVAL;
  return header_get<double_traits>(block, false, header);
}
int block_compress_double_rollback_inner_v1(void* block, int64_t* key, double* value) {
  return rollback<double_traits>(block, key, value);
}
int block_compress_double_end_of_last_line_inner_v1(void* block, bool compr_last_line) {
  return end_of_last_line<double_traits>(block, compr_last_line);
}
