// The column stream frame shared by every column codec: the header layout and
// its constants, the compression context (a stream under construction) and
// the decompression context (a holder of decoded values plus a reader), the
// calling thread's own pair of contexts, and the steps that the per-type
// codecs (kova_data_compr_int, _float, _bool, _string) build on: begin, grow,
// the rollback guard of an add, the end entry, the CRC, and the decode
// prologue that checks a received stream before its body is decoded.
//
// Column stream layout (little-endian; H = bytes before the name):
//
//   offset  width     field
//   0       1         name_len: field name length + 1 (its NUL); 1..255
//   1       1         value width (bool 1, int 4, int64 / datetime 8, float 4,
//                     double 8; string: the declared max_length 1..255)
//   2       4         bits 0..27 all_len (whole stream), bits 28..31 type id
//   6       H-6       per type:  bool     H=10  6..9 CRC-32
//                                int      H=14  6..9 CRC-32, 10..13 last value
//                                int64,
//                                datetime H=18  6..9 CRC-32, 10..17 last value
//                                float,
//                                double   H=6   nothing (no CRC)
//                                string   H=12  6..7 zero, 8..11 CRC-32
//   H       name_len  the field name and its NUL
//   H+name_len ...    the body (per type)
//
// The CRC-32 is zlib's crc32 (initial value 0) over all all_len bytes taken
// with the 4 CRC bytes as zero. all_len has 28 bits, so a stream never grows
// past kComprMaxStreamLen bytes.
//
// Thread-safety: a context is used by one thread at a time. Each thread has
// its own pair (kova_data_compr_buf(nullptr), kova_data_uncompr_buf()),
// released when the thread ends; callers that need more streams at once on
// one thread bring their own context (kova_data_compr_buf_new).
#ifndef KOVA_KOVA_DATA_COMPR_H_
#define KOVA_KOVA_DATA_COMPR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gux/guxpc_reader.h"
#include "gux/guxpc_writer.h"
#include "gux_coding.h"
#include "kova/kova_codec.h"
#include "kova/kova_table.h"

// Header fields.
constexpr uint32_t kComprOffNameLen = 0;
constexpr uint32_t kComprOffWidth = 1;
constexpr uint32_t kComprOffLenType = 2;
constexpr uint32_t kComprOffCrc = 6;         // bool, int, int64, datetime
constexpr uint32_t kComprOffCrcString = 8;   // string (bytes 6..7 are zero)
constexpr uint32_t kComprOffLastValue = 10;  // int (4 bytes), int64 / datetime (8)

// Bytes before the name, per type.
constexpr uint32_t kComprHeaderBool = 10;
constexpr uint32_t kComprHeaderInt = 14;
constexpr uint32_t kComprHeaderInt64 = 18;
constexpr uint32_t kComprHeaderFloat = 6;  // float and double
constexpr uint32_t kComprHeaderString = 12;

constexpr uint32_t kComprLenMask = 0x0FFFFFFFu;
constexpr uint32_t kComprTypeShift = 28;
// Longest stream: all_len has 28 bits.
constexpr uint32_t kComprMaxStreamLen = kComprLenMask;
// Longest field name in characters (name_len is one more and fits a byte).
constexpr uint32_t kComprMaxNameChars = 254;
// Buffers start at this many bytes and grow by half when full.
constexpr uint32_t kComprInitialCapacity = 102400;
// compr_mark_t::length when there is nothing to roll back.
constexpr uint32_t kComprNoRollback = 0xFFFFFFFFu;

// A growable byte string that does not zero what it adds (the decoders fill
// every byte they hand out). Grows by at least half its capacity.
class compr_bytes_t {
 public:
  compr_bytes_t() = default;
  ~compr_bytes_t();
  compr_bytes_t(const compr_bytes_t&) = delete;
  compr_bytes_t& operator=(const compr_bytes_t&) = delete;

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  // REQUIRES: n <= capacity().
  void set_size(size_t n) { m_size = n; }
  // Makes the capacity at least n, growing by at least half when it grows
  // (but not past `limit` unless n is larger). False on lack of memory, with
  // nothing changed.
  bool reserve(size_t n, size_t limit = SIZE_MAX);
  void swap(compr_bytes_t& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
  }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// What one add changes in a stream besides the bytes past its old end: the
// used length (float, double: the size of `data`), an int stream's last
// value, a bool stream's last_byte_bits byte. Taken before an add, it undoes
// the add when it fails and becomes the rollback point when it succeeds.
struct compr_mark_t {
  uint32_t length = kComprNoRollback;  // kComprNoRollback: nothing to roll back
  uint8_t last_bits = 0;
  // The header's last value as its bytes lie in the stream (int: the first
  // 4 bytes, the rest zero); a plain word so that a mark is cheap to take.
  uint64_t last_value = 0;
};

// A stream under construction (the opaque type of kova_codec.h).
struct kova_data_compr_buf_t {
  // The stream. Writer-based codecs keep its size equal to its capacity so
  // that the writer may use all of it; float and double keep exactly the
  // stream so far.
  compr_bytes_t data;
  // Used bytes of the stream (the writer's counter); bool: bytes of bits.
  uint32_t length = 0;
  wilo_writer_t writer = {};
  // The state before the most recent add, which a rollback restores.
  compr_mark_t rollback;
  // The type id whose begin built the stream (0: none), so that an operation
  // of another codec never works on a layout it does not know.
  int32_t type = 0;
};

// A holder of decoded values (the opaque type of kova_codec.h).
struct kova_data_uncompr_buf_t {
  compr_bytes_t values;
  wilo_reader_t reader = {};
};

// ctx when it is non-null, else the calling thread's context. Null (logged
// by the per-thread slot) when the thread's contexts cannot be had.
kova_data_compr_buf_t* kova_data_compr_buf(kova_data_compr_buf_t* ctx);
// kova_data_compr_buf for an operation `func` of a codec: null is also
// logged as "kova_data_compr_buf failed" under func's name.
kova_data_compr_buf_t* compr_context(kova_data_compr_buf_t* ctx, const char* func);
// The calling thread's decompression context; null (logged) as above.
kova_data_uncompr_buf_t* kova_data_uncompr_buf();

// Where a codec keeps the used bytes of a stream under construction.
enum compr_used_t {
  kComprUsedLength,  // `length` counts the whole stream (int, int64, datetime, string)
  kComprUsedBits,    // `length` counts the bit bytes after the last_byte_bits byte (bool)
  kComprUsedData,    // the stream is exactly `data` (float, double)
};

// What the frame helpers need to know about one type.
struct compr_format_t {
  int32_t type;          // id in the header word
  uint32_t header;       // H
  int32_t crc_offset;    // offset of the CRC field; -1: none
  uint32_t after_name;   // bytes the body must hold at least (bool: 1)
  compr_used_t used;     // where the used bytes are counted
  uint32_t last_width;   // bytes of the header's last value (int 4, int64 8); 0: none
  bool end_repeats;      // a final end may be repeated (string, float, double)
  const char* end_name;  // the end entry named when an add's body length fails
};

constexpr int32_t kComprCrc = static_cast<int32_t>(kComprOffCrc);
constexpr int32_t kComprCrcString = static_cast<int32_t>(kComprOffCrcString);

// The format of each type, constant where it is used, so that the per-add
// steps of a codec fold to what its own format needs. Datetime streams end
// through the int64 entry, so they name it too.
// clang-format off
//                                                      type              header              crc at           after used             last repeats
inline constexpr compr_format_t kComprFormatBool     = {KOVA_DT_BOOL,     kComprHeaderBool,   kComprCrc,       1, kComprUsedBits,   0, false,
                                                        "kova_data_compress_bool_end"};
inline constexpr compr_format_t kComprFormatInt      = {KOVA_DT_INT,      kComprHeaderInt,    kComprCrc,       0, kComprUsedLength, 4, false,
                                                        "kova_data_compress_int_end"};
inline constexpr compr_format_t kComprFormatInt64    = {KOVA_DT_INT64,    kComprHeaderInt64,  kComprCrc,       0, kComprUsedLength, 8, false,
                                                        "kova_data_compress_int64_end"};
inline constexpr compr_format_t kComprFormatDatetime = {KOVA_DT_DATETIME, kComprHeaderInt64,  kComprCrc,       0, kComprUsedLength, 8, false,
                                                        "kova_data_compress_int64_end"};
inline constexpr compr_format_t kComprFormatFloat    = {KOVA_DT_FLOAT,    kComprHeaderFloat,  -1,              0, kComprUsedData,   0, true,
                                                        "kova_data_compress_float_end"};
inline constexpr compr_format_t kComprFormatDouble   = {KOVA_DT_DOUBLE,   kComprHeaderFloat,  -1,              0, kComprUsedData,   0, true,
                                                        "kova_data_compress_double_end"};
inline constexpr compr_format_t kComprFormatString   = {KOVA_DT_STRING,   kComprHeaderString, kComprCrcString, 0, kComprUsedLength, 0, true,
                                                        "kova_data_compress_string_end"};
// clang-format on

// CRC-32 of len bytes with the 4 bytes at crc_offset taken as zero; the
// bytes themselves are not touched. REQUIRES: crc_offset + 4 <= len.
uint32_t compr_crc(const uint8_t* p, uint32_t len, uint32_t crc_offset);

// Checks a field name for begin: null or "" is the empty name. Sets
// *name_len to its length + 1. 22 (logged "[len=%d]invalid field_name_len")
// when it is longer than 254 characters.
int32_t compr_check_name(const char* name, uint32_t* name_len, const char* func);

// Starts a stream in the context chosen by kova_data_compr_buf(ctx_in): reset,
// at least kComprInitialCapacity zero bytes, the header (name_len, width,
// all_len 0 with header_type, zero CRC and last value) and the name. When
// `fill` is true the data's size is its capacity (writer-based codecs), else
// exactly the header and name. Does not set `length` nor open the writer.
// 12 ("kova_data_compr_buf failed" or "bad_alloc").
int32_t compr_begin(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const char* name,
                    uint32_t name_len, uint8_t width, int32_t header_type, bool fill,
                    kova_data_compr_buf_t** out, const char* func);

// The context for an add of a codec whose stream begins with `type` (the
// int64 codec also accepts a datetime stream), or null with *rc set: 12
// without a context, 14 ("[sz=%d][header=%d]size too small") when no stream
// of that kind was begun in it.
kova_data_compr_buf_t* compr_add_context(kova_data_compr_buf_t* ctx_in, int32_t type,
                                         uint32_t header, int32_t* rc, const char* func);

// True when the context holds a stream begun by `type` (int64: or datetime).
inline bool compr_is_type(const kova_data_compr_buf_t* ctx, int32_t type) {
  return ctx->type == type || (type == KOVA_DT_INT64 && ctx->type == KOVA_DT_DATETIME);
}

// Name length of the context's stream (byte 0).
inline uint32_t compr_name_len(const kova_data_compr_buf_t* ctx) {
  return ctx->data.data()[kComprOffNameLen];
}

// Opens the context's writer over its data: byte mode over the whole
// stream, or for bool bit mode over the bit area with the last_byte_bits
// byte as the bit counter. The capacity stops at kComprMaxStreamLen bytes of
// stream. Logs "[r=%d]wilo_writer_open failed" on failure.
int32_t compr_open_writer(kova_data_compr_buf_t* ctx, const char* func);

// The growth step for a writer that reported 120: grows data by at least
// half (and enough for `need` more bytes past `length`), zeroes the new
// bytes and reopens the writer. 12 ("bad_alloc"), 120 when the stream has
// reached kComprMaxStreamLen ("[len=%u][max=%u]stream full"), or the
// reopen's error.
int32_t compr_grow(kova_data_compr_buf_t* ctx, uint32_t need, const char* func);

// The state an add of a `fmt` stream may change (see compr_mark_t).
// REQUIRES: ctx holds a begun stream of fmt's type.
// Inline: every add of every value takes one.
inline compr_mark_t compr_mark(const kova_data_compr_buf_t* ctx, const compr_format_t& fmt) {
  compr_mark_t m;
  const uint8_t* d = ctx->data.data();
  m.length = fmt.used == kComprUsedData ? static_cast<uint32_t>(ctx->data.size()) : ctx->length;
  if (fmt.last_width > 0) memcpy(&m.last_value, d + kComprOffLastValue, fmt.last_width);
  if (fmt.used == kComprUsedBits) m.last_bits = d[fmt.header + compr_name_len(ctx)];
  return m;
}

// Puts back what compr_mark took.
inline void compr_restore(kova_data_compr_buf_t* ctx, const compr_format_t& fmt,
                          const compr_mark_t& m) {
  uint8_t* d = ctx->data.data();
  if (fmt.used == kComprUsedData) {
    ctx->data.set_size(m.length);
  } else {
    ctx->length = m.length;
  }
  if (fmt.last_width > 0) memcpy(d + kComprOffLastValue, &m.last_value, fmt.last_width);
  if (fmt.used == kComprUsedBits) d[fmt.header + compr_name_len(ctx)] = m.last_bits;
}

// The rollback guard of one add: takes the mark on construction; commit()
// makes it the context's rollback point; without commit() the destructor
// restores it, so a failed add leaves the stream as it was and keeps the
// previous rollback point. REQUIRES: as compr_mark.
class compr_add_guard_t {
 public:
  compr_add_guard_t(kova_data_compr_buf_t* ctx, const compr_format_t& fmt)
      : m_ctx(ctx), m_fmt(fmt), m_mark(compr_mark(ctx, fmt)) {}
  ~compr_add_guard_t() {
    if (m_ctx) compr_restore(m_ctx, m_fmt, m_mark);
  }
  compr_add_guard_t(const compr_add_guard_t&) = delete;
  compr_add_guard_t& operator=(const compr_add_guard_t&) = delete;

  void commit() {
    m_ctx->rollback = m_mark;
    m_ctx = nullptr;
  }

 private:
  kova_data_compr_buf_t* m_ctx;
  const compr_format_t& m_fmt;
  compr_mark_t m_mark;
};

// The rollback entry of every codec: takes back the most recent add of a
// `fmt` stream in the context chosen by ctx_in. 12 without a context; 22
// ("rollback failed") when the context holds no stream of that kind or no
// add to take back (only the most recent add can be, once).
int32_t compr_rollback(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const char* func);

// The end entry of every codec, in the context chosen by ctx_in (12 without
// one). Peek (peek non-zero): the body (from H + name_len) and its length.
// Final: all_len and the type id into the header word and the CRC (types
// that have one) over all_len bytes, then the whole stream. 120 ("[sz=%d,
// %d]empty data") when the context holds no stream of fmt's kind; 14
// ("memory overflow") for a second final end of a type whose end does not
// repeat. `data` and `len` may be null.
int32_t compr_end(kova_data_compr_buf_t* ctx_in, const compr_format_t& fmt, const uint8_t** data,
                  uint32_t* len, int32_t peek, const char* func);

// After a successful add with a body-length out: *body_len = the body length
// so far, or the peek's error, logged "[r=%d]<end_name> failed" under func.
// REQUIRES: ctx is the context the add worked on.
int32_t compr_add_body_len(kova_data_compr_buf_t* ctx, const compr_format_t& fmt,
                           uint32_t* body_len, const char* func);

// One call of a codec's uncompress entry: the arguments as the catalogue
// slot passes them, and the entry's name for log lines.
struct uncompr_call_t {
  const uint8_t* src;
  uint32_t src_len;
  const void** values;
  uint32_t* values_size;
  const char** name;  // may be null
  kova_data_uncompr_buf_t* holder;
  int32_t raw;
  const char* func;
};

// The decode prologue of every uncompress entry: clears the outs (values,
// size, name), then checks the source. A whole stream is checked in the
// documented order (source, all_len, type, CRC, size, name) and its name
// handed out: 22 for a null or too short source ("invalid source"), 134 for
// everything else. A bare body (raw flag) is refused with 22 ("invalid
// source") when the source is null with a non-zero length or longer than any
// stream can carry (decoded outputs could not be sized in 32 bits
// otherwise). On success *body / *body_len is the body to decode, which may
// be empty.
int32_t uncompr_prologue(const uncompr_call_t& call, const compr_format_t& fmt,
                         const uint8_t** body, uint32_t* body_len);

// Hands decoded values to the call's outs.
inline void uncompr_deliver(const uncompr_call_t& call, const void* values, uint32_t size) {
  if (call.values) *call.values = values;
  if (call.values_size) *call.values_size = size;
}

// The holder to decode into (the caller's, else the thread's), with at least
// max(kComprInitialCapacity, bytes) bytes of room, and the thread's context
// whose reader the decoders use. 12 ("kova_data_uncompr_buf failed" or
// "bad_alloc").
int32_t uncompr_prepare(kova_data_uncompr_buf_t* holder_in, size_t bytes,
                        kova_data_uncompr_buf_t** holder, kova_data_uncompr_buf_t** tls,
                        const char* func);

// Appends n bytes to the holder's values, growing it by half when full.
// False on lack of memory (logged "bad_alloc").
bool uncompr_append(kova_data_uncompr_buf_t* holder, const void* p, size_t n, const char* func);

#endif  // KOVA_KOVA_DATA_COMPR_H_
