// The integer block compressor's writer and line readers, written once over
// the value width: T is int32_t for int and int64_t for int64 and datetime.
#include "gux/gux_block_compr_int.h"

#include <algorithm>
#include <cstring>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_int_core.h"
#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_block_compr_int"

namespace {

using namespace block_int;  // NOLINT: the compressor's own core

int freeze_last_line(void* block) {
  const int r = block_compress_last_line_and_freeze(block);
  if (r != 0) LOG_ERR("[r=%d]block_compress_last_line_and_freeze failed", r);
  return r;
}

// ---- End of line ----

// Writes the pending value absolutely into a new data line, folds it into
// the statistics and freezes the line.
template <typename T>
int flush_to_new_line(void* block, uint8_t* h) {
  using F = int_fmt<T>;
  const T v = hdr_value<T>(h, F::kPending);
  uint8_t buf[10];
  const int32_t n = static_cast<int32_t>(put_absolute(buf, v) - buf);
  uint8_t* free_ptr = block_free_data_space(block, true, n, nullptr);
  if (!free_ptr) return KOVA_ENODATA;
  uint8_t* line = block_alloc_line(block, 0, false, false, nullptr);
  if (!line) return KOVA_ENODATA;
  if (line != free_ptr) {
    LOG_ERR("[p=" KOVA_PTR_FMT ", " KOVA_PTR_FMT
            "]free_ptr must same with pointer return by block_alloc_line function",
            KOVA_PTR_ARG(free_ptr), KOVA_PTR_ARG(line));
    block_del_last_line(block);
    return KOVA_EFAULT;
  }
  memcpy(line, buf, static_cast<size_t>(n));
  const int r = block_add_last_line_bytes(block, n);
  if (r != 0) {
    block_del_last_line(block);
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, n);
    return r;
  }
  stats_fold<T>(h, v, block_hdr_count(h));
  h[F::kNoPending] = 1;
  block_touched(block);
  return freeze_last_line(block);
}

// Writes the pending value into the open last line of `len` bytes and
// freezes it; a step without an encoding freezes the line first and puts the
// value into a new line.
template <typename T>
int flush_to_open_line(void* block, uint8_t* h, int32_t len) {
  using F = int_fmt<T>;
  const T v = hdr_value<T>(h, F::kPending);
  int32_t rp = hdr_i32(h, F::kRulerPos), rn = hdr_i32(h, F::kRulerNeg);
  uint8_t buf[10];
  uint8_t* end = buf;
  if (len == 0) {
    end = put_absolute(buf, v);
  } else {
    const T prev = hdr_value<T>(h, F::kPrevValue);
    int64_t e = 0;
    const int r = ruler_encode<T>(&rp, &rn, step_of(prev, v), prev, v, &e);
    if (r == kRulerNoEncoding) {
      const int fr = freeze_last_line(block);
      return fr != 0 ? fr : flush_to_new_line<T>(block, h);
    }
    if (r != 0) return r;
    end = put_step(buf, e);
  }
  const int32_t n = static_cast<int32_t>(end - buf);
  uint8_t* free_ptr = block_free_data_space(block, false, n, nullptr);
  if (!free_ptr) return KOVA_ENODATA;
  memcpy(free_ptr, buf, static_cast<size_t>(n));
  const int r = block_add_last_line_bytes(block, n);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, n);
    return r;
  }
  hdr_set_i32(h, F::kRulerPos, rp);
  hdr_set_i32(h, F::kRulerNeg, rn);
  stats_fold<T>(h, v, block_hdr_count(h));
  h[F::kNoPending] = 1;
  hdr_set_value<T>(h, F::kPending, 0);
  hdr_set_value<T>(h, F::kPrevValue, 0);
  block_touched(block);
  return freeze_last_line(block);
}

template <typename T>
int end_of_last_line(void* block) {
  if (!block) return KOVA_EINVAL;
  const int32_t count = block_line_count(block);
  if (count <= 0) return KOVA_ENODATA;
  uint8_t* h = nullptr;
  if (hdr_get<T>(block, &h) != 0) {
    LOG_ERR("get compress header failed");
    return KOVA_EPROTO;
  }
  const bool pending = hdr_pending<T>(h);
  if (count == 1) {
    const uint32_t vc = block_hdr_count(h);
    if (vc != (pending ? 1u : 0u)) {
      LOG_ERR("[val_count=%u]invalid val_count", vc);
      return KOVA_EFAULT;
    }
    return pending ? flush_to_new_line<T>(block, h) : 0;
  }
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  if (!block_get_line(block, count - 1, &len, &is_cmr, &is_freeze)) {
    LOG_ERR("[line_index=%d]block_get_line failed", count - 1);
    return KOVA_EFAULT;
  }
  const bool closed = is_cmr || is_freeze;
  if (!pending) {
    if (closed) return 0;
    if (len == 0) {
      LOG_ERR("empty line!!!!");
      return KOVA_EFAULT;
    }
    return freeze_last_line(block);
  }
  if (!closed) return flush_to_open_line<T>(block, h, len);
  if (len == 0) {
    LOG_ERR("wrong logic");
    return KOVA_EFAULT;
  }
  return flush_to_new_line<T>(block, h);
}

// ---- Add ----

// The line the pending value goes to: the open last data line (*len its
// length), or a new empty one (*allocated) when there is none. 0, 120 when
// no line fits, 14 for an unreadable last line.
int add_target_line(void* block, int32_t* len, bool* allocated) {
  *len = 0;
  *allocated = false;
  const int32_t count = block_line_count(block);
  if (count > 1) {
    bool is_cmr = false, is_freeze = false;
    if (!block_get_line(block, count - 1, len, &is_cmr, &is_freeze)) {
      LOG_ERR("[line=%d]block_get_line failed", count - 1);
      return KOVA_EFAULT;
    }
    if (!is_cmr && !is_freeze) return 0;
    *len = 0;
  }
  if (!block_alloc_line(block, 0, false, false, nullptr)) return KOVA_ENODATA;
  *allocated = true;
  return 0;
}

// The first value of the block waits in the header.
template <typename T>
void add_first(void* block, uint8_t* h, int64_t key, T value) {
  using F = int_fmt<T>;
  block_hdr_set_count(h, 1);
  block_hdr_set_first_key(h, key);
  block_hdr_set_last_key(h, key);
  hdr_set_value<T>(h, F::kPending, value);
  h[F::kNoPending] = 0;
  hdr_set_i32(h, F::kRulerPos, 0);
  hdr_set_i32(h, F::kRulerNeg, 0);
  hdr_set_i64(h, F::kPrevKey, 0);
  hdr_set_value<T>(h, F::kFirstValue, 0);
  block_touched(block);
}

// The new value becomes the pending one; the key it follows is kept for a
// rollback.
template <typename T>
void add_pending(void* block, uint8_t* h, int64_t key, T value) {
  using F = int_fmt<T>;
  hdr_set_i64(h, F::kPrevKey, block_hdr_last_key(h));
  block_hdr_set_last_key(h, key);
  hdr_set_value<T>(h, F::kPending, value);
  h[F::kNoPending] = 0;
  block_touched(block);
}

// Writes the pending value into the target line (absolute in an empty line,
// else as a step) at free_ptr. 0; 120 when its step has no encoding; 14 for
// a damaged ruler. The rulers go to *rp / *rn, the bytes written to *n.
template <typename T>
int add_write_pending(uint8_t* h, uint8_t* free_ptr, int32_t line_len, int32_t* rp, int32_t* rn,
                      int32_t* n) {
  using F = int_fmt<T>;
  const T v = hdr_value<T>(h, F::kPending);
  if (line_len == 0) {
    *n = static_cast<int32_t>(put_absolute(free_ptr, v) - free_ptr);
    return 0;
  }
  const T prev = hdr_value<T>(h, F::kPrevValue);
  int64_t e = 0;
  const int r = ruler_encode<T>(rp, rn, step_of(prev, v), prev, v, &e);
  if (r == kRulerNoEncoding) return KOVA_ENODATA;
  if (r != 0) return r;
  *n = static_cast<int32_t>(put_step(free_ptr, e) - free_ptr);
  return 0;
}

template <typename T>
int add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key, const T* value) {
  using F = int_fmt<T>;
  if (!value || !block) {
    LOG_ERR("does not support NULL");
    return KOVA_EINVAL;
  }
  uint8_t* h = nullptr;
  if (block_line_count(block) == 0) {
    if (key <= 0) return KOVA_ETIME;
    h = hdr_create<T>(block, tag, datatype);
    if (!h) {
      LOG_ERR(".");
      return KOVA_ENODATA;
    }
  } else {
    const int r = hdr_get<T>(block, &h);
    if (r != 0) return r;
  }
  if (key <= block_hdr_last_key(h)) return KOVA_ETIME;
  const uint32_t vc = block_hdr_count(h);
  if (vc == 0) {
    add_first<T>(block, h, key, *value);
    return 0;
  }
  const bool pending = hdr_pending<T>(h);
  int32_t line_len = 0;
  bool allocated = false;
  if (pending) {
    const int r = add_target_line(block, &line_len, &allocated);
    if (r != 0) return r;
  }
  // Room for this value's bytes plus what end of line needs to flush the
  // new pending value: a step in the open line, or (when that step has no
  // encoding) the value in a line of its own.
  int32_t rp = hdr_i32(h, F::kRulerPos), rn = hdr_i32(h, F::kRulerNeg);
  const T base = hdr_value<T>(h, pending ? F::kPending : F::kPrevValue);
  const int32_t reserve =
      kBlockIntFlushReserve + (step_encodable<T>(rp, rn, base, *value) ? 0 : kBlockItemBytes);
  uint8_t* free_ptr = block_free_data_space(block, false, F::kMaxEncoding + reserve, nullptr);
  if (!free_ptr) {
    if (allocated) block_del_last_line(block);
    return KOVA_ENODATA;
  }
  if (!pending) {
    block_hdr_set_count(h, vc + 1);
    add_pending<T>(block, h, key, *value);
    return 0;
  }
  int32_t n = 0;
  int r = add_write_pending<T>(h, free_ptr, line_len, &rp, &rn, &n);
  if (r == 0) r = block_add_last_line_bytes(block, n);
  if (r != 0) {
    if (allocated) block_del_last_line(block);
    if (r != KOVA_ENODATA) LOG_ERR("[r=%d][written=%d]write pending value failed", r, n);
    return r;
  }
  // The line holds the value; now the header.
  const T written = hdr_value<T>(h, F::kPending);
  hdr_set_i32(h, F::kRulerPos, rp);
  hdr_set_i32(h, F::kRulerNeg, rn);
  hdr_set_value<T>(h, F::kPrevValue, written);
  block_hdr_set_count(h, vc + 1);
  stats_fold<T>(h, written, vc);
  add_pending<T>(block, h, key, *value);
  return 0;
}

template <typename T>
int add(void* block, uint32_t tag, uint8_t datatype, int64_t key, const T* value) {
  if (!block) return KOVA_EINVAL;
  if (block_is_full(block)) return KOVA_ENODATA;
  int r = add_inner<T>(block, tag, datatype, key, value);
  if (r == 0 || r == KOVA_ETIME) return r;
  if (r != KOVA_ENODATA) {
    LOG_ERR("[r=%d]kova_block_compress_int_add_inner failed", r);
    return r;
  }
  r = end_of_last_line<T>(block);
  if (r != 0) {
    LOG_ERR("[r=%d]block_compress_int_end_of_last_line failed", r);
    return r;
  }
  r = add_inner<T>(block, tag, datatype, key, value);
  if (r != 0 && r != KOVA_ENODATA)
    LOG_ERR("[r=%d]kova_block_compress_int_add_inner again failed", r);
  return r;
}

// ---- Batched add ----

// The open last data line as a run of adds sees it: each value flushes the
// pending one as a step into the line, kept in locals until the run ends,
// when the line length and the header are written once.
template <typename T>
struct int_run_t {
  uint8_t* h;
  uint8_t* out;   // the line's end: where the next step goes
  int32_t free;   // free bytes from out on
  int32_t grown;  // bytes this run wrote
  int32_t rp, rn;
  T pending, prev_value;  // the newest value, the last one written
  T mx, mn;
  int64_t sum;
  uint32_t vc;
  int64_t last_key, prev_key;
};

// Sets up a run when the next value only flushes the pending value into the
// open last line (the steady state); false for anything else (no header,
// nothing pending, no open line, a full block, a block of one value), which
// the single add handles.
template <typename T>
bool int_run_open(void* block, int_run_t<T>* run) {
  using F = int_fmt<T>;
  const int32_t count = block_line_count(block);
  if (count < 2 || block_is_full(block)) return false;
  uint8_t* h = nullptr;
  if (hdr_get<T>(block, &h) != 0 || !hdr_pending<T>(h) || block_hdr_count(h) < 2) return false;
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  uint8_t* line = block_get_line(block, count - 1, &len, &is_cmr, &is_freeze);
  if (!line || is_cmr || is_freeze || len == 0) return false;
  uint16_t free_bytes = 0;
  uint8_t* out = block_free_space_ptr(block, &free_bytes, nullptr);
  if (out != line + len) return false;
  *run = {h,
          out,
          free_bytes,
          0,
          hdr_i32(h, F::kRulerPos),
          hdr_i32(h, F::kRulerNeg),
          hdr_value<T>(h, F::kPending),
          hdr_value<T>(h, F::kPrevValue),
          hdr_value<T>(h, F::kMax),
          hdr_value<T>(h, F::kMin),
          hdr_i64(h, F::kSum),
          block_hdr_count(h),
          block_hdr_last_key(h),
          hdr_i64(h, F::kPrevKey)};
  return true;
}

// Adds values from `i` on while each one's add is the steady state: its key
// grows, the line keeps room for its longest encoding and the flush
// reserve, and the pending value's step has an encoding. Returns the index
// of the first value not added.
template <typename T>
int32_t int_run_add(int_run_t<T>* run, const int64_t* keys, const T* values, int32_t i,
                    int32_t count) {
  using F = int_fmt<T>;
  while (i < count && keys[i] > run->last_key) {
    const T v = values[i];
    int32_t rp = run->rp, rn = run->rn;
    const int32_t reserve =
        kBlockIntFlushReserve + (step_encodable<T>(rp, rn, run->pending, v) ? 0 : kBlockItemBytes);
    if (run->free < F::kMaxEncoding + reserve) break;
    int64_t e = 0;
    const T p = run->pending;
    if (ruler_encode<T>(&rp, &rn, step_of(run->prev_value, p), run->prev_value, p, &e) != 0) break;
    const int32_t n = static_cast<int32_t>(put_step(run->out, e) - run->out);
    run->out += n;
    run->free -= n;
    run->grown += n;
    run->rp = rp;
    run->rn = rn;
    run->prev_value = p;
    run->mx = std::max(run->mx, p);
    run->mn = std::min(run->mn, p);
    run->sum = wrap_add(run->sum, static_cast<int64_t>(p));
    ++run->vc;
    run->prev_key = run->last_key;
    run->last_key = keys[i];
    run->pending = v;
    ++i;
  }
  return i;
}

// Writes the run's line length and header fields as the last single add
// would have left them (the statistics as folded over the written values).
template <typename T>
int int_run_close(void* block, const int_run_t<T>& run) {
  using F = int_fmt<T>;
  if (run.grown == 0) return 0;
  const int r = block_add_last_line_bytes(block, run.grown);
  if (r != 0) {
    LOG_ERR("[r=%d][written=%d]block_add_last_line_bytes failed", r, run.grown);
    return r;
  }
  uint8_t* h = run.h;
  hdr_set_i32(h, F::kRulerPos, run.rp);
  hdr_set_i32(h, F::kRulerNeg, run.rn);
  hdr_set_value<T>(h, F::kPrevValue, run.prev_value);
  block_hdr_set_count(h, run.vc);
  hdr_set_value<T>(h, F::kMax, run.mx);
  hdr_set_value<T>(h, F::kMin, run.mn);
  hdr_set_i64(h, F::kSum, run.sum);
  hdr_set_value<T>(h, F::kAvg, static_cast<T>(run.sum / static_cast<int64_t>(run.vc - 1)));
  hdr_set_i64(h, F::kPrevKey, run.prev_key);
  block_hdr_set_last_key(h, run.last_key);
  hdr_set_value<T>(h, F::kPending, run.pending);
  block_touched(block);
  return 0;
}

template <typename T>
int add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys, const T* values,
             int32_t count, int32_t* added) {
  if (added) *added = 0;
  if (!block || !keys || !values || !added || count < 0) {
    LOG_ERR("[count=%d]null argument or negative count", count);
    return KOVA_EINVAL;
  }
  return block_add_many(
      count, added,
      [&](int32_t i, int32_t* n) {
        int_run_t<T> run;
        if (!int_run_open<T>(block, &run)) return 0;
        const int32_t next = int_run_add<T>(&run, keys, values, i, count);
        const int r = int_run_close<T>(block, run);
        if (r == 0) *n = next - i;
        return r;
      },
      [&](int32_t i) { return add<T>(block, tag, datatype, keys[i], &values[i]); });
}

// ---- Rollback ----

template <typename T>
int rollback(void* block, int64_t* key, T* value) {
  using F = int_fmt<T>;
  if (key) *key = 0;
  if (value) *value = 0;
  if (block_line_count(block) <= 0) {
    LOG_ERR("no data");
    return KOVA_ENODATA;
  }
  uint8_t* h = nullptr;
  const int r = hdr_get<T>(block, &h);
  if (r != 0) return r;
  const uint32_t vc = block_hdr_count(h);
  if (vc == 0 || !hdr_pending<T>(h)) return KOVA_EINVAL;
  if (key) *key = block_hdr_last_key(h);
  if (value) *value = hdr_value<T>(h, F::kPending);
  if (vc == 1) {
    block_hdr_set_first_key(h, 0);
    block_hdr_set_last_key(h, 0);
    hdr_set_value<T>(h, F::kFirstValue, 0);
    hdr_set_i32(h, F::kRulerPos, 0);
    hdr_set_i32(h, F::kRulerNeg, 0);
  } else {
    block_hdr_set_last_key(h, hdr_i64(h, F::kPrevKey));
    if (block_hdr_last_key(h) == 0) {
      block_hdr_set_first_key(h, 0);
      hdr_set_value<T>(h, F::kFirstValue, 0);
    }
  }
  hdr_set_i64(h, F::kPrevKey, 0);
  hdr_set_value<T>(h, F::kPending, 0);
  h[F::kNoPending] = 1;
  block_hdr_set_count(h, vc - 1);
  block_touched(block);
  return 0;
}

// ---- Reading ----

template <typename T>
int line_count(void* block, uint16_t* out) {
  if (!out) {
    LOG_ERR("result is NULL");
    return KOVA_EINVAL;
  }
  *out = 0;
  const int32_t n = block_line_count(block);
  if (n <= 0) return 0;
  uint8_t* h = nullptr;
  if (hdr_get<T>(block, &h) != 0) {
    LOG_ERR("[line_count=%d]block_compress_header_get failed", n);
    return KOVA_EPROTO;
  }
  int32_t logical = n;
  if (block_hdr_count(h) != 0 && hdr_pending<T>(h)) {
    bool is_cmr = false, is_freeze = true;
    if (n > 1 && !block_get_line(block, n - 1, nullptr, &is_cmr, &is_freeze)) {
      LOG_ERR("[line=%d]block_get_line failed", n - 1);
      return KOVA_EFAULT;
    }
    if (is_cmr || is_freeze) ++logical;
  }
  *out = static_cast<uint16_t>(logical);
  return 0;
}

// Decodes a data line's raw bytes; see the header for the results.
template <typename T>
int decode_line(const uint8_t* h, const uint8_t* line, int32_t len, T* values, int32_t size,
                int32_t* count) {
  using F = int_fmt<T>;
  *count = 0;
  const int32_t rp = hdr_i32(h, F::kRulerPos), rn = hdr_i32(h, F::kRulerNeg);
  const uint8_t* p = line;
  const uint8_t* const end = line + len;
  T v = 0;
  int k = get_absolute(p, end, &v);
  if (k <= 0) {
    LOG_ERR("[r=%d][len=%d]read first failed", k, len);
    return KOVA_EPROTO;
  }
  p += k;
  int32_t n = 0;
  values[n++] = v;
  while (p < end) {
    uint64_t u = 0;
    k = coding_get_varint64(p, end, &u);
    if (k <= 0) {
      LOG_ERR("[r=%d][pos=%d][len=%d]read_int64v failed", k, static_cast<int>(p - line), len);
      return KOVA_EPROTO;
    }
    p += k;
    const int r = ruler_decode<T>(rp, rn, v, coding_zigzag_decode64(u), &v);
    if (r != 0) {
      LOG_ERR("[r=%d]duration_ruler_uncompress_int failed", r);
      return r;
    }
    if (n < size) values[n] = v;
    ++n;
  }
  *count = n;
  if (n > size) {
    LOG_ERR("value array %d too small at least : %d", size, n);
    return KOVA_EMSGSIZE;
  }
  return 0;
}

template <typename T>
int write_line_data_to_user(const uint8_t* h, const uint8_t* line, int32_t len, T* values,
                            int32_t size, int32_t* count) {
  if (count) *count = 0;
  if (!h || !line || !values || !count || len <= 0 || size <= 0) {
    LOG_ERR("[len=%d][size=%d]buffer, values or value_cont NULL or empty do not support", len,
            size);
    return KOVA_EINVAL;
  }
  return decode_line<T>(h, line, len, values, size, count);
}

template <typename T>
int get_line(void* block, int32_t index, T* values, int32_t size, int32_t* count) {
  using F = int_fmt<T>;
  if (!count) {
    LOG_ERR("value_cont is  NULL do not support");
    return KOVA_EINVAL;
  }
  *count = 0;
  if (!block || index <= 0 || !values || size <= 0) {
    LOG_ERR("[index=%d][size=%d]block, line_index or values do not support", index, size);
    return KOVA_EINVAL;
  }
  uint16_t logical = 0;
  int r = line_count<T>(block, &logical);
  if (r != 0) {
    LOG_ERR("[r=%d]block_compress_int_line_count failed", r);
    return r;
  }
  uint8_t* h = nullptr;
  if (logical == 0) return KOVA_ENODATA;
  if ((r = hdr_get<T>(block, &h)) != 0) return r;
  if (block_hdr_count(h) == 0) return KOVA_ENODATA;
  const int32_t n = block_line_count(block);
  const bool pending = hdr_pending<T>(h);
  if (index >= logical) {
    LOG_ERR("line_index(%d) >  line_count(%d)  do not support", index, logical);
    return KOVA_EINVAL;
  }
  if (index == n) {  // the extra logical line: the pending value alone
    values[0] = hdr_value<T>(h, F::kPending);
    *count = 1;
    return 0;
  }
  int32_t len = 0;
  bool is_cmr = false;
  const uint8_t* line = block_get_line(block, index, &len, &is_cmr, nullptr);
  if (!line || len == 0) {
    LOG_ERR("[line=%d / %d][len=%d]get line failed or empty line", index, n, len);
    return KOVA_EPROTO;
  }
  if (is_cmr) {
    r = block_uncompress_specific_line(block_compr_ctxt(), line, len, &line, &len);
    if (r != 0) {
      LOG_ERR("block compress int specific line failed error code : %d", r);
      return r;
    }
  }
  r = decode_line<T>(h, line, len, values, size, count);
  if (r != 0 && r != KOVA_EMSGSIZE) return r;
  // A pending value with no extra logical line belongs to the open last line.
  if (pending && logical == n && index == n - 1) {
    if (*count < size) values[*count] = hdr_value<T>(h, F::kPending);
    ++*count;
    if (*count > size) r = KOVA_EMSGSIZE;
  }
  return r;
}

template <typename T>
int statistics(void* block, uint32_t* val_count, T* max_value, T* min_value, T* avg_value,
               int64_t* sum_value) {
  using F = int_fmt<T>;
  if (!block || block_line_count(block) <= 0) {
    LOG_ERR("block is  NULL or 0 == line_count");
    return KOVA_EINVAL;
  }
  uint8_t* h = nullptr;
  const int r = hdr_get<T>(block, &h);
  if (r != 0) return r;
  const uint32_t vc = block_hdr_count(h);
  if (vc == 0) return KOVA_ENODATA;
  T mx = hdr_value<T>(h, F::kMax), mn = hdr_value<T>(h, F::kMin), avg = hdr_value<T>(h, F::kAvg);
  int64_t sum = hdr_i64(h, F::kSum);
  if (hdr_pending<T>(h)) {
    const T v = hdr_value<T>(h, F::kPending);
    if (vc == 1) {
      mx = mn = avg = v;
      sum = static_cast<int64_t>(v);
    } else {
      mx = std::max(mx, v);
      mn = std::min(mn, v);
      sum = wrap_add(sum, static_cast<int64_t>(v));
      avg = static_cast<T>(sum / static_cast<int64_t>(vc));
    }
  }
  if (val_count) *val_count = vc;
  if (max_value) *max_value = mx;
  if (min_value) *min_value = mn;
  if (avg_value) *avg_value = avg;
  if (sum_value) *sum_value = sum;
  return 0;
}

}  // namespace

// ---- int ----

int block_compress_int_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                           const int32_t* value) {
  return add<int32_t>(block, tag, datatype, key, value);
}
int block_compress_int_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                const int32_t* values, int32_t count, int32_t* added) {
  return add_many<int32_t>(block, tag, datatype, keys, values, count, added);
}
int kova_block_compress_int_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                      const int32_t* value) {
  return add_inner<int32_t>(block, tag, datatype, key, value);
}
int block_compress_int_end_of_last_line(void* block) { return end_of_last_line<int32_t>(block); }
int block_compress_int_rollback(void* block, int64_t* key, int32_t* value) {
  return rollback<int32_t>(block, key, value);
}
int block_compress_int_line_count(void* block, uint16_t* count) {
  return line_count<int32_t>(block, count);
}
int block_compress_int_get_line2(void* block, int32_t line_index, int32_t* values, int32_t size,
                                 int32_t* count) {
  return get_line<int32_t>(block, line_index, values, size, count);
}
int block_compress_int_write_line_data_to_user(const uint8_t* header, const uint8_t* line,
                                               int32_t len, int32_t* values, int32_t size,
                                               int32_t* count) {
  return write_line_data_to_user<int32_t>(header, line, len, values, size, count);
}
int block_compress_int_statistics(void* block, uint32_t* val_count, int32_t* max_value,
                                  int32_t* min_value, int32_t* avg_value, int64_t* sum_value) {
  return statistics<int32_t>(block, val_count, max_value, min_value, avg_value, sum_value);
}

// ---- int64 and datetime ----

int block_compress_int64_add(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                             const int64_t* value) {
  return add<int64_t>(block, tag, datatype, key, value);
}
int block_compress_int64_add_many(void* block, uint32_t tag, uint8_t datatype, const int64_t* keys,
                                  const int64_t* values, int32_t count, int32_t* added) {
  return add_many<int64_t>(block, tag, datatype, keys, values, count, added);
}
int kova_block_compress_int64_add_inner(void* block, uint32_t tag, uint8_t datatype, int64_t key,
                                        const int64_t* value) {
  return add_inner<int64_t>(block, tag, datatype, key, value);
}
int block_compress_int64_end_of_last_line(void* block) { return end_of_last_line<int64_t>(block); }
int block_compress_int64_rollback(void* block, int64_t* key, int64_t* value) {
  return rollback<int64_t>(block, key, value);
}
int block_compress_int64_line_count(void* block, uint16_t* count) {
  return line_count<int64_t>(block, count);
}
int block_compress_int64_get_line(void* block, int32_t line_index, int64_t* values, int32_t size,
                                  int32_t* count) {
  return get_line<int64_t>(block, line_index, values, size, count);
}
int block_compress_int64_write_line_data_to_user(const uint8_t* header, const uint8_t* line,
                                                 int32_t len, int64_t* values, int32_t size,
                                                 int32_t* count) {
  return write_line_data_to_user<int64_t>(header, line, len, values, size, count);
}
int block_compress_int64_statistics(void* block, uint32_t* val_count, int64_t* max_value,
                                    int64_t* min_value, int64_t* avg_value, int64_t* sum_value) {
  return statistics<int64_t>(block, val_count, max_value, min_value, avg_value, sum_value);
}
