/*
 * Checks a stored block and turns it into text for kova-block. Error-level library log lines are
 * captured into a list so that a failure can name both its step and the first message.
 * block_examine validates the block, fills the summary and reads the header line.
 * block_value_texts must follow it, since it uses the summary's type, line count and value count
 * to pick a decoder. Each decoder reads value lines from 1 upward, and every failure goes through
 * fail, which fills block_failure_t.
 */
#include "kova_block_read.h"

#include <cstdarg>
#include <cstdio>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr.h"
#include "gux/gux_block_compr_bool.h"
#include "gux/gux_block_compr_float_read.h"
#include "gux/gux_block_compr_int.h"
#include "gux/gux_block_compr_string.h"
#include "gux/gux_log.h"
#include "kova/kova_table.h"
#include "kova_block_text.h"

namespace {

// Filled by catch_line and emptied by block_log_clear. block_log_explain reads only its first
// entry.
std::vector<std::string> g_log_lines;

// Log callback: messages below level 4 are dropped. The rest are formatted into 1024 bytes, so
// longer text is cut, and a null format gives an empty line.
void catch_line(const char*, int, const char*, int level, va_list args, const char** fmt) {
  if (level < 4) return;  // errors only
  char buf[1024];
  vsnprintf(buf, sizeof(buf), *fmt != nullptr ? *fmt : "", args);
  g_log_lines.emplace_back(buf);
}

// Records the code and the step plus the first captured message, then returns the code so a caller
// can write return fail(...).
int fail(block_failure_t* f, int code, const std::string& step) {
  f->code = code;
  f->what = block_log_explain(step);
  return code;
}

// Reads logical lines 1 .. count - 1 of an int, int64, float or double
// block, growing the buffer when a line says it needs more room.
template <typename T, typename CountFn, typename LineFn>
int read_pending_kind(void* block, CountFn count_fn, LineFn line_fn, std::vector<T>* values,
                      block_failure_t* f) {
  uint16_t lines = 0;
  int r = count_fn(block, &lines);
  if (r != 0) return fail(f, r, "reading the line count");
  // Starts at 4096 elements, and only a line that reports 115 makes it grow.
  std::vector<T> buf(4096);
  for (int32_t i = 1; i < lines; ++i) {
    int32_t n = 0;
    r = line_fn(block, i, buf.data(), static_cast<int32_t>(buf.size()), &n);
    // 115 is taken to mean the buffer was too small, with n holding the needed count. The line is
    // read once more after resizing to n.
    if (r == 115) {
      buf.resize(static_cast<size_t>(n));
      r = line_fn(block, i, buf.data(), static_cast<int32_t>(buf.size()), &n);
    }
    if (r != 0) return fail(f, r, "reading line " + std::to_string(i));
    // Only the first n elements belong to this line, so only those are appended.
    values->insert(values->end(), buf.begin(), buf.begin() + n);
  }
  return 0;
}

template <typename T, typename Fmt>
void to_texts(const std::vector<T>& values, Fmt fmt, std::vector<std::string>* out) {
  for (const T& v : values) out->push_back(fmt(v));
}

// INT lines decode as int32_t. INT64 and DATETIME share the int64 decoder.
int read_ints(void* block, int32_t type, std::vector<std::string>* out, block_failure_t* f) {
  if (type == KOVA_DT_INT) {
    std::vector<int32_t> v;
    const int r = read_pending_kind(block, block_compress_int_line_count,
                                    block_compress_int_get_line2, &v, f);
    to_texts(
        v, [](int32_t x) { return std::to_string(x); }, out);
    return r;
  }
  std::vector<int64_t> v;
  const int r = read_pending_kind(block, block_compress_int64_line_count,
                                  block_compress_int64_get_line, &v, f);
  to_texts(
      v, [](int64_t x) { return std::to_string(x); }, out);
  return r;
}

int read_floats(void* block, int32_t type, std::vector<std::string>* out, block_failure_t* f) {
  if (type == KOVA_DT_FLOAT) {
    std::vector<float> v;
    const int r = read_pending_kind(block, block_compress_float_line_count_inner_v1,
                                    block_compress_float_get_line_v1, &v, f);
    // Uses block_text_float and block_text_double, the kova_block_text formatters that write reads
    // back.
    to_texts(v, block_text_float, out);
    return r;
  }
  std::vector<double> v;
  const int r = read_pending_kind(block, block_compress_double_line_count_inner_v1,
                                  block_compress_double_get_line_v1, &v, f);
  to_texts(v, block_text_double, out);
  return r;
}

// Copies line i of a bool or string block into buf with `get`, growing buf
// once when the line needs more room; *n gets its size.
template <typename GetFn>
int get_line_grown(void* block, int32_t i, GetFn get, std::vector<uint8_t>* buf, int64_t* n) {
  // Takes the same grow-once path as read_pending_kind, but with byte buffers and int64_t sizes.
  int r = get(block, i, buf->data(), static_cast<int64_t>(buf->size()), n);
  if (r == 115) {
    buf->resize(static_cast<size_t>(*n));
    r = get(block, i, buf->data(), static_cast<int64_t>(buf->size()), n);
  }
  return r;
}

int read_bools(void* block, int32_t lines, std::vector<std::string>* out, block_failure_t* f) {
  uint32_t count = 0;
  // The header line is checked through the bool statistics call before any value line is read.
  int r = block_compress_bool_statistics(block, &count);
  if (r != 0) return fail(f, r, "reading the header line");
  std::vector<uint8_t> buf(kBlockMaxLineContent + 1);
  for (int32_t i = 1; i < lines; ++i) {
    int64_t n = 0, values = 0;
    r = get_line_grown(block, i, block_compress_bool_get_line, &buf, &n);
    // Each line is first counted, then read value by value. The loop stops at the first error, and
    // fail reports that line.
    if (r == 0) r = block_compress_bool_get_line_value_count(buf.data(), n, &values);
    for (int64_t k = 0; r == 0 && k < values; ++k) {
      uint8_t v = 0;
      r = block_compress_bool_get_line_value(buf.data(), n, static_cast<uint32_t>(k), &v);
      if (r == 0) out->push_back(v != 0 ? "1" : "0");
    }
    if (r != 0) return fail(f, r, "reading line " + std::to_string(i));
  }
  return 0;
}

int read_strings(void* block, int32_t type, int32_t lines, std::vector<std::string>* out,
                 block_failure_t* f) {
  uint8_t longest = 0, shortest = 0;
  int r = block_compress_string_statistics(block, &longest, &shortest);
  if (r != 0) return fail(f, r, "reading the header line");
  // Starts at twice kBlockMaxLineContent, and get_line_grown enlarges it if a line needs more.
  std::vector<uint8_t> view(2 * kBlockMaxLineContent);
  for (int32_t i = 1; i < lines; ++i) {
    int64_t n = 0, values = 0;
    r = get_line_grown(block, i, block_compress_string_get_line, &view, &n);
    if (r == 0) r = block_compress_string_get_line_value_count(view.data(), n, &values);
    for (int64_t k = 0; r == 0 && k < values; ++k) {
      string_value_ref ref{};
      r = block_compress_string_get_line_value(view.data(), n, static_cast<uint32_t>(k), &ref);
      if (r == 0) {
        out->push_back(
            block_text_json(ref.data, static_cast<size_t>(ref.len), type == KOVA_DT_BINARY));
      }
    }
    if (r != 0) return fail(f, r, "reading line " + std::to_string(i));
  }
  return 0;
}

}  // namespace

// Sends library log messages to catch_line. The second callback is left null.
void block_log_catch() { log_set_callbacks(catch_line, nullptr); }

void block_log_clear() { g_log_lines.clear(); }

// Without captured messages the step alone is returned. Otherwise the step is joined with the
// earliest message.
std::string block_log_explain(const std::string& step) {
  if (g_log_lines.empty()) return step;
  return step + ": " + g_log_lines.front();
}

// block_check runs first, and the summary is filled only after it passes. A stored CRC of 0 reads
// as "none", and any other value is checked to give "ok" or "bad".
int block_examine(const void* block, int64_t buffer_bytes, block_summary_t* s, block_failure_t* f) {
  block_log_clear();
  int r = block_check(block, buffer_bytes);
  if (r != 0) return fail(f, r, "block_check");
  s->block_bytes = block_bytes(block);
  s->lines = block_line_count(block);
  s->full = block_is_full(block);
  if (static_cast<const block_header_t*>(block)->block_crc == 0) {
    s->crc = "none";
  } else {
    s->crc = block_crc_check(block) == 0 ? "ok" : "bad";
  }
  block_log_clear();  // a bad CRC is shown, not failed
  // A block with no lines has no header line, so has_header is left unset and there are no values.
  if (s->lines == 0) return 0;
  const uint8_t* h = block_compress_header_get(const_cast<void*>(block));
  if (h == nullptr) return fail(f, KOVA_EPROTO, "the header line");
  s->has_header = true;
  s->type = block_hdr_datatype(h);
  s->tag = block_hdr_tag(h);
  s->count = block_hdr_count(h);
  s->first_key = block_hdr_first_key(h);
  s->last_key = block_hdr_last_key(h);
  // A datatype outside the range from BOOL to DATETIME is a damaged header, and no decoder is
  // chosen for it.
  if (s->type < KOVA_DT_BOOL || s->type > KOVA_DT_DATETIME) {
    return fail(f, KOVA_EPROTO, "the header line names data type " + std::to_string(s->type));
  }
  return 0;
}

int block_value_texts(void* block, const block_summary_t& s, std::vector<std::string>* out,
                      block_failure_t* f) {
  block_log_clear();
  // With no header line there is nothing to decode, and out stays empty.
  if (!s.has_header) return 0;
  int r = 0;
  switch (s.type) {
    case KOVA_DT_BOOL:
      r = read_bools(block, s.lines, out, f);
      break;
    case KOVA_DT_INT:
    case KOVA_DT_INT64:
    case KOVA_DT_DATETIME:
      r = read_ints(block, s.type, out, f);
      break;
    case KOVA_DT_FLOAT:
    case KOVA_DT_DOUBLE:
      r = read_floats(block, s.type, out, f);
      break;
    // Every other type in range, string and binary included, is read as strings.
    default:
      r = read_strings(block, s.type, s.lines, out, f);
  }
  if (r != 0) return r;
  // The decoded total must equal the header line's count. A mismatch is reported with both
  // numbers.
  if (out->size() != s.count) {
    return fail(f, KOVA_EPROTO,
                "the lines hold " + std::to_string(out->size()) + " values, the header line says " +
                    std::to_string(s.count));
  }
  return 0;
}
