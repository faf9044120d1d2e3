#include "client/kova_cli_blob.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gux/gux_string.h"
#include "gux/guxpc_reader.h"
#include "gux/guxpc_writer.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_compress.h"

#define KOVA_LOG_SRC "kova_cli_blob"
#include "gux/gux_log.h"

namespace {

constexpr char kCompress[] = "tpcxiot_blob_compress";
constexpr char kUncompress[] = "tpcxiot_blob_uncompress";

// The title, the value and the time texts are shorter than this.
constexpr int32_t kShortText = 64;
constexpr int32_t kMaxGroups = 254;
constexpr int32_t kGroupFields = 5;
// Fields of a record with the most groups and up to four trailing fields:
// more give more groups than a count byte may hold.
constexpr int32_t kMaxFields = 1 + kGroupFields * kMaxGroups + kGroupFields - 1;
constexpr uint32_t kHeadSize = 4;
constexpr uint32_t kMaxBody = 65535;
// A tail is Snappy-compressed only when Snappy's worst case for it fits this
// room, so a compressed tail never restores to more.
constexpr size_t kTailRoom = 1024;
// A broken record may be shorter than the fixed fields it starts; this room
// lets it be refused for its shape rather than for the writer's lack of room.
// A record with a stored group always has a body shorter than its text.
constexpr uint32_t kSlack = 32;
constexpr double kValueTolerance = 1e-06;
constexpr char kTimestampWord[] = "timestamp";
constexpr int32_t kTimestampLen = sizeof kTimestampWord - 1;
// Group number texts are at most "-2147483648".
constexpr int32_t kNumberMax = 11;
// Returned by check_group for a group that goes into the tail.
constexpr int32_t kToTail = -1;

// Snappy's worst-case output for n input bytes.
size_t snappy_bound(size_t n) { return 32 + n + n / 6; }

bool same(const str_pair_t& a, const char* b, int32_t n) {
  return a.len == n && (n == 0 || memcmp(a.ptr, b, static_cast<size_t>(n)) == 0);
}

// The value text as the blob restores it: "%.4f" in the C locale, whatever
// the host's locale. Returns its length, 0 when it does not fit.
int32_t format_value(float v, char* out, size_t size) {
  const auto r =
      std::to_chars(out, out + size, static_cast<double>(v), std::chars_format::fixed, 4);
  return r.ec == std::errc() ? static_cast<int32_t>(r.ptr - out) : 0;
}

template <typename T>
int32_t format_int(T v, char* out, size_t size) {
  const auto r = std::to_chars(out, out + size, v);
  return r.ec == std::errc() ? static_cast<int32_t>(r.ptr - out) : 0;
}

// The number at the start of t as atof reads it (a leading '+' allowed,
// stops at the first byte that does not belong), 0 when there is none.
double parse_double(const str_pair_t& t) {
  const char* p = t.ptr;
  const char* end = t.ptr + t.len;
  if (p < end && *p == '+') ++p;
  double v = 0;
  std::from_chars(p, end, v);
  return v;
}

// True when t is exactly the plain decimal text of an int32 (which goes to
// *out): what "%d" gives back.
bool parse_number(const str_pair_t& t, int32_t* out) {
  if (t.len < 1 || t.len > kNumberMax) return false;
  int32_t v = 0;
  const auto r = std::from_chars(t.ptr, t.ptr + t.len, v);
  if (r.ec != std::errc() || r.ptr != t.ptr + t.len) return false;
  char text[kNumberMax + 1];
  if (!same(t, text, format_int(v, text, sizeof text))) return false;
  *out = v;
  return true;
}

// A record split at ':'.
struct record_t {
  int32_t count = 0;                 // fields in the text
  std::vector<str_pair_t> fields;    // trimmed, the first min(count, kMaxFields)
  std::vector<int32_t> raw_len;      // each field's bytes before trimming
  double value = 0;                  // field 2 as written
  char value_text[kShortText] = {};  // the value as it is restored
  int32_t value_len = 0;
  char time_text[kShortText] = {};
  int32_t time_len = 0;
  std::string group_name;  // the title followed by "_value"
};

// Splits the text; the raw lengths say where each field starts, whatever
// trimming took from it.
void split_record(const char* text, int32_t len, record_t* rec) {
  split_to_array(text, len, ":", 1, nullptr, &rec->count);
  int32_t n = std::min(rec->count, kMaxFields);
  rec->fields.resize(static_cast<size_t>(n));
  rec->raw_len.resize(static_cast<size_t>(n));
  split_to_array(text, len, ":", 1, rec->fields.data(), &n);
  const char* p = text;
  const char* end = text + len;
  for (int32_t& raw : rec->raw_len) {
    const void* colon = memchr(p, ':', static_cast<size_t>(end - p));
    const char* stop = colon ? static_cast<const char*>(colon) : end;
    raw = static_cast<int32_t>(stop - p);
    p = stop + 1;
  }
}

// Field i has no blanks around it.
bool bare(const record_t& rec, int32_t i) { return rec.fields[i].len == rec.raw_len[i]; }

int32_t write_title(record_t* rec, wilo_writer_t* w) {
  const str_pair_t& title = rec->fields[0];
  if (title.len >= kShortText) {
    LOG_ERR_AT(kCompress, "[arr[0].len = %d] bigger than buf length", title.len);
    return KOVA_EINVAL;
  }
  if (rec->count < 6) {
    LOG_ERR_AT(kCompress, "[src_count=%d] parament number error.", rec->count);
    return KOVA_EINVAL;
  }
  if (!bare(*rec, 0)) {
    LOG_ERR_AT(kCompress, "[arr[0].len = %d]title with blanks around it.", rec->raw_len[0]);
    return KOVA_EINVAL;
  }
  const int32_t r = wilo_writer_write_bytes(w, title.ptr, static_cast<uint32_t>(title.len));
  if (r != 0) {
    LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_bytes failed", r);
    return r;
  }
  rec->group_name.assign(title.ptr, static_cast<size_t>(title.len)).append("_value");
  return 0;
}

// The value and the time: each must restore to its exact text.
int32_t write_value_and_time(record_t* rec, wilo_writer_t* w) {
  const str_pair_t& value = rec->fields[2];
  if (value.len >= kShortText) {
    LOG_ERR_AT(kCompress, "[arr[2].len=%d] bigger than buf length", value.len);
    return KOVA_EINVAL;
  }
  rec->value = parse_double(value);
  const float narrow = static_cast<float>(rec->value);
  rec->value_len = format_value(narrow, rec->value_text, sizeof rec->value_text);
  if (!std::isfinite(narrow) || !bare(*rec, 2) || !same(value, rec->value_text, rec->value_len)) {
    LOG_ERR_AT(kCompress, "[arr[2]=%.*s]value does not restore to its text.", rec->raw_len[2],
               value.ptr);
    return KOVA_EINVAL;
  }
  int32_t r = wilo_writer_write_float(w, narrow);
  if (r != 0) {
    LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_bytes failed", r);
    return r;
  }
  const str_pair_t& time = rec->fields[4];
  if (time.len >= kShortText) {
    LOG_ERR_AT(kCompress, "[arr[4].len=%d] bigger than buf length", time.len);
    return KOVA_EINVAL;
  }
  int64_t t = 0;
  std::from_chars(time.ptr, time.ptr + time.len, t);
  rec->time_len = format_int(t, rec->time_text, sizeof rec->time_text);
  if (t <= 0 || !bare(*rec, 4) || !same(time, rec->time_text, rec->time_len)) {
    LOG_ERR_AT(kCompress, "[arr[4]=%.*s]time is not a decimal above 0.", time.len, time.ptr);
    return KOVA_EINVAL;
  }
  r = wilo_writer_write_int64(w, t);
  if (r != 0) LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_bytes failed", r);
  return r;
}

// Group whose name is field k: 0 and its number when it is stored, kToTail
// when it goes into the tail, or an error number for a record of the wrong
// shape.
int32_t check_group(const record_t& rec, int32_t k, int32_t* number) {
  const str_pair_t* f = &rec.fields[k];
  if (!same(f[0], rec.group_name.data(), static_cast<int32_t>(rec.group_name.size()))) {
    LOG_ERR_AT(kCompress, "title error.");
    return KOVA_EINVAL;
  }
  if (!same(f[2], kTimestampWord, kTimestampLen)) {
    LOG_ERR_AT(kCompress, "timestamp error.");
    return KOVA_EINVAL;
  }
  const str_pair_t& v = f[1];
  const char* dot = static_cast<const char*>(memchr(v.ptr, '.', static_cast<size_t>(v.len)));
  if (!dot) {
    LOG_ERR_AT(kCompress, "invalid .");
    return KOVA_EINVAL;
  }
  if (v.ptr + v.len - dot - 1 != 4) {
    LOG_ERR_AT(kCompress, "invalid value.");
    return KOVA_EINVAL;
  }
  if (std::fabs(parse_double(v) - rec.value) > kValueTolerance) {
    LOG_ERR_AT(kCompress, "parament error.");
    return KOVA_EINVAL;
  }
  for (int32_t j = 0; j < kGroupFields; ++j) {
    if (!bare(rec, k + j)) return kToTail;
  }
  if (!same(v, rec.value_text, rec.value_len) || !same(f[3], rec.time_text, rec.time_len) ||
      !parse_number(f[4], number)) {
    return kToTail;
  }
  return 0;
}

// The count byte and the number of each group stored, up to the first group
// that goes into the tail. *pos becomes the length of the text they cover.
int32_t write_groups(const record_t& rec, wilo_writer_t* w, int32_t* stored, uint32_t* pos) {
  const int32_t n = (rec.count - 1) / kGroupFields;
  if (n > kMaxGroups) {
    LOG_ERR_AT(kCompress, "[count=%d]", n);
    return KOVA_EINVAL;
  }
  const uint32_t count_at = *w->length;
  int32_t r = wilo_writer_write_byte(w, static_cast<uint8_t>(n));
  if (r != 0) {
    LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_bytes failed", r);
    return r;
  }
  *pos = static_cast<uint32_t>(rec.raw_len[0]);
  *stored = n;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = kGroupFields * i + 1;
    int32_t number = 0;
    r = check_group(rec, k, &number);
    if (r == kToTail) {
      w->buffer[count_at] = static_cast<uint8_t>(i);
      *stored = i;
      return 0;
    }
    if (r != 0) return r;
    r = wilo_writer_write_int32(w, number);
    if (r != 0) {
      LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_int32 failed", r);
      return r;
    }
    for (int32_t j = 0; j < kGroupFields; ++j)
      *pos += static_cast<uint32_t>(rec.raw_len[k + j]) + 1;
  }
  return 0;
}

// The tail flag and the tail: Snappy's form when it is shorter.
int32_t write_tail(const uint8_t* tail, uint32_t n, wilo_writer_t* w) {
  uint8_t packed[kTailRoom];
  uint8_t flag = 0;
  const uint8_t* data = tail;
  uint32_t data_len = n;
  if (snappy_bound(n) <= kTailRoom) {
    size_t packed_len = sizeof packed;
    if (coding_snappy_compress(tail, n, packed, &packed_len) == 0 && packed_len < n) {
      flag = 1;
      data = packed;
      data_len = static_cast<uint32_t>(packed_len);
    }
  }
  int32_t r = wilo_writer_write_byte(w, flag);
  if (r != 0) {
    LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_bytes failed", r);
    return r;
  }
  r = wilo_writer_write_bytes(w, data, data_len);
  if (r != 0) LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_write_int32 failed", r);
  return r;
}

int32_t compress_record(const char* text, int32_t len, std::string* out) {
  record_t rec;
  split_record(text, len, &rec);
  out->resize(static_cast<size_t>(len) + kHeadSize + kSlack);
  uint8_t* blob = reinterpret_cast<uint8_t*>(&(*out)[0]);
  uint32_t length = kHeadSize;
  wilo_writer_t w;
  int32_t r = wilo_writer_open_raw(&w, blob, static_cast<uint32_t>(out->size()), &length);
  if (r != 0) {
    LOG_ERR_AT(kCompress, "[r=%d]wilo_writer_open_raw failed", r);
    return r;
  }
  if ((r = write_title(&rec, &w)) != 0 || (r = write_value_and_time(&rec, &w)) != 0) return r;
  int32_t stored = 0;
  uint32_t pos = 0;
  if ((r = write_groups(rec, &w, &stored, &pos)) != 0) return r;
  if (stored == 0) {
    LOG_ERR_AT(kCompress, "[count=0]no group stored.");
    return KOVA_EINVAL;
  }
  const uint32_t text_len = static_cast<uint32_t>(len);
  if (pos < text_len) {
    r = write_tail(reinterpret_cast<const uint8_t*>(text) + pos, text_len - pos, &w);
    if (r != 0) return r;
  }
  const uint32_t body = length - kHeadSize;
  if (body > kMaxBody) {
    LOG_ERR_AT(kCompress, "[body=%u]longer than 65535 bytes.", body);
    return KOVA_EINVAL;
  }
  coding_store_u16(blob, static_cast<uint16_t>(body));
  coding_store_u16(blob + 2, static_cast<uint16_t>(melo_crc32(0, blob + kHeadSize, body)));
  out->resize(length);
  return 0;
}

// The title, value and time of a blob; *group becomes the text every group
// repeats before its number.
int32_t read_head(wilo_reader_t* r, std::string* out, std::string* group) {
  const uint8_t* title = nullptr;
  uint32_t title_len = 0;
  int32_t rc = wilo_reader_read_bytes(r, &title, &title_len);
  if (rc != 0) {
    LOG_ERR_AT(kUncompress, "wilo_reader_read_bytes failed.");
    return rc;
  }
  if (title_len >= static_cast<uint32_t>(kShortText)) {
    LOG_ERR_AT(kUncompress, "[len=%u]title longer than 63 bytes.", title_len);
    return KOVA_EINVAL;
  }
  out->assign(reinterpret_cast<const char*>(title), title_len).append(":");
  float value = 0;
  if ((rc = wilo_reader_read_float(r, &value)) != 0) {
    LOG_ERR_AT(kUncompress, "wilo_reader_read_float failed.");
    return rc;
  }
  char value_text[kShortText];
  const int32_t value_len = format_value(value, value_text, sizeof value_text);
  if (!std::isfinite(value) || value_len == 0) {
    LOG_ERR_AT(kUncompress, "value is not finite.");
    return KOVA_EINVAL;
  }
  uint64_t time = 0;
  rc = wilo_reader_read_uint64(r, &time);
  if (rc != 0 || static_cast<int64_t>(time) <= 0) {
    LOG_ERR_AT(kUncompress, "[r=%d]wilo_reader_read_uint64 failed.", rc);
    return rc != 0 ? rc : KOVA_EINVAL;
  }
  char time_text[kShortText];
  const int32_t time_len = format_int(static_cast<int64_t>(time), time_text, sizeof time_text);
  group->assign(reinterpret_cast<const char*>(title), title_len).append("_value:");
  group->append(value_text, static_cast<size_t>(value_len)).append(":timestamp:");
  group->append(time_text, static_cast<size_t>(time_len)).append(":");
  return 0;
}

int32_t read_groups(wilo_reader_t* r, const std::string& group, std::string* out) {
  uint8_t count = 0;
  int32_t rc = wilo_reader_read_byte(r, &count);
  if (rc != 0 || count == 0 || count > kMaxGroups) {
    LOG_ERR_AT(kUncompress, "[r=%d][count=%d]wilo_reader_read failed.", rc, count);
    return KOVA_EINVAL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t number = 0;
    if ((rc = wilo_reader_read_uint32(r, &number)) != 0) {
      LOG_ERR_AT(kUncompress, "wilo_reader_read failed.");
      return rc;
    }
    char text[kNumberMax + 1];
    const int32_t text_len = format_int(static_cast<int32_t>(number), text, sizeof text);
    if (i > 0) out->append(":");
    out->append(group).append(text, static_cast<size_t>(text_len));
  }
  return 0;
}

// A Snappy tail into room (kTailRoom bytes); *n becomes its restored length.
int32_t unpack_tail(const uint8_t* data, uint32_t data_len, uint8_t* room, uint32_t* n) {
  coding_snappy_t info;
  coding_snappy_result_t cr = coding_snappy_claim(data, data_len, kTailRoom, &info);
  if (cr != kCodingSnappyOk || info.claim == 0) {
    LOG_ERR_AT(kUncompress, "[r=%d][cl=%d]snappy_uncompressed_length failed", info.status,
               static_cast<int>(std::min<size_t>(info.claim, INT_MAX)));
    return KOVA_EFAULT;
  }
  cr = coding_snappy_uncompress(
      data, data_len, kTailRoom, [room](size_t) { return room; }, &info);
  if (cr != kCodingSnappyOk || info.produced != info.claim) {
    LOG_ERR_AT(kUncompress, "[status=%d]snappy_uncompress error", info.status);
    return KOVA_EFAULT;
  }
  *n = static_cast<uint32_t>(info.produced);
  return 0;
}

// The tail flag and the tail, which must end the blob.
int32_t read_tail(wilo_reader_t* r, std::string* out) {
  uint8_t flag = 0;
  int32_t rc = wilo_reader_read_byte(r, &flag);
  if (rc != 0) {
    LOG_ERR_AT(kUncompress, "[r=%d]wilo_reader_read_byte failed.", rc);
    return rc;
  }
  if (flag > 1) {
    LOG_ERR_AT(kUncompress, "[flag=%d]invalid tail flag.", flag);
    return KOVA_EINVAL;
  }
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  rc = wilo_reader_read_bytes(r, &data, &n);
  if (rc != 0 || n == 0) {
    LOG_ERR_AT(kUncompress, "[r=%d]wilo_reader_read_bytes failed.", rc);
    return KOVA_EINVAL;
  }
  uint32_t left = 0;
  wilo_reader_get_ptr(r, &left);
  if (left != 0) {
    LOG_ERR_AT(kUncompress, "[left=%u]bytes after the tail.", left);
    return KOVA_EINVAL;
  }
  uint8_t room[kTailRoom];
  if (flag == 1) {
    if ((rc = unpack_tail(data, n, room, &n)) != 0) return rc;
    data = room;
  }
  if (data[0] != ':') {
    LOG_ERR_AT(kUncompress, "s must leadding by :");
    return KOVA_EINVAL;
  }
  out->append(reinterpret_cast<const char*>(data), n);
  return 0;
}

int32_t restore_record(const uint8_t* blob, int32_t len, std::string* out) {
  out->reserve(kTailRoom);
  const uint32_t body = static_cast<uint32_t>(len) - kHeadSize;
  if (coding_load_u16(blob) != body) {
    LOG_ERR_AT(kUncompress, "parament length error.");
    return KOVA_EINVAL;
  }
  if (coding_load_u16(blob + 2) != static_cast<uint16_t>(melo_crc32(0, blob + kHeadSize, body))) {
    LOG_ERR_AT(kUncompress, "data Inconsistent ");
    return KOVA_EINVAL;
  }
  wilo_reader_t r;
  int32_t rc = wilo_reader_open_raw(&r, blob + kHeadSize, body);
  if (rc != 0) {
    LOG_ERR_AT(kUncompress, "wilo_reader_open_raw failed.");
    return rc;
  }
  std::string group;
  if ((rc = read_head(&r, out, &group)) != 0 || (rc = read_groups(&r, group, out)) != 0) return rc;
  uint32_t left = 0;
  wilo_reader_get_ptr(&r, &left);
  return left == 0 ? 0 : read_tail(&r, out);
}

}  // namespace

int32_t tpcxiot_blob_compress(const char* text, int32_t len, std::string* out) {
  if (!out) {
    LOG_ERR_AT(kCompress, "out is NULL");
    return KOVA_EINVAL;
  }
  out->clear();
  if (!text || len < 1) {
    LOG_ERR_AT(kCompress, "[data_len = %d] parament error.", len);
    return KOVA_EINVAL;
  }
  int32_t rc = 0;
  try {
    rc = compress_record(text, len, out);
  } catch (const std::bad_alloc&) {
    LOG_ERR_AT(kCompress, " bad_alloc ");
    rc = KOVA_ENOMEM;
  }
  if (rc != 0) out->clear();
  return rc;
}

int32_t tpcxiot_blob_uncompress(const uint8_t* blob, int32_t len, std::string* out) {
  if (!out) {
    LOG_ERR_AT(kUncompress, "out is NULL");
    return KOVA_EINVAL;
  }
  out->clear();
  if (!blob || len < 5) {
    LOG_ERR_AT(kUncompress, "parament error");
    return KOVA_EINVAL;
  }
  int32_t rc = 0;
  try {
    rc = restore_record(blob, len, out);
  } catch (const std::bad_alloc&) {
    LOG_ERR_AT(kUncompress, " bad_alloc ");
    rc = KOVA_ENOMEM;
  }
  if (rc != 0) out->clear();
  return rc;
}
