// The column stream frame shared by every column codec: the header layout and
// its constants, the compression context (a stream under construction) and
// the decompression context (a holder of decoded values plus a reader), the
// calling thread's own pair of contexts, and the begin / grow / finish / CRC /
// validation steps that the per-type codecs (kova_data_compr_int, _float,
// _bool, _string) build on.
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
// saved_length when there is nothing to roll back.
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

// A stream under construction (the opaque type of kova_codec.h).
struct kova_data_compr_buf_t {
  // The stream. Writer-based codecs keep its size equal to its capacity so
  // that the writer may use all of it; float and double keep exactly the
  // stream so far.
  compr_bytes_t data;
  // Used bytes of the stream (the writer's counter); bool: bytes of bits.
  uint32_t length = 0;
  wilo_writer_t writer = {};
  // The header's last value before the most recent add (int, int64, datetime).
  uint8_t saved_value[8] = {};
  // length (float, double: the size of data) before the most recent add.
  uint32_t saved_length = kComprNoRollback;
  // bool: last_byte_bits before the most recent add.
  uint8_t saved_last_bits = 0;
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
// "get_global_data failed") when the thread's contexts cannot be had.
kova_data_compr_buf_t* kova_data_compr_buf(kova_data_compr_buf_t* ctx);
// kova_data_compr_buf for an operation `func` of a codec: null is also
// logged as "kova_data_compr_buf failed" under func's name.
kova_data_compr_buf_t* compr_context(kova_data_compr_buf_t* ctx, const char* func);
// The calling thread's decompression context; null (logged) as above.
kova_data_uncompr_buf_t* kova_data_uncompr_buf();

// What the frame helpers need to know about one type.
struct compr_format_t {
  int32_t type;         // id in the header word
  uint32_t header;      // H
  int32_t crc_offset;   // offset of the CRC field; -1: none
  uint32_t after_name;  // bytes the body must hold at least (bool: 1)
};

extern const compr_format_t kComprFormatBool;
extern const compr_format_t kComprFormatInt;
extern const compr_format_t kComprFormatInt64;
extern const compr_format_t kComprFormatDatetime;
extern const compr_format_t kComprFormatFloat;
extern const compr_format_t kComprFormatDouble;
extern const compr_format_t kComprFormatString;

// Little-endian field access at any alignment.
inline uint32_t compr_get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void compr_put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void compr_put_u64(uint8_t* p, uint64_t v) {
  compr_put_u32(p, static_cast<uint32_t>(v));
  compr_put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Bytes of the LEB128 encoding of v.
inline uint32_t compr_varint_len(uint64_t v) {
  uint32_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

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

// Final end: writes all_len and the type id into the header word and the
// CRC over all_len bytes. `refinish` false (bool, int, int64, datetime)
// refuses a stream whose CRC field is already set with 14 ("memory
// overflow"); true (string) recomputes it.
int32_t compr_finish(kova_data_compr_buf_t* ctx, const compr_format_t& fmt, uint32_t all_len,
                     bool refinish, const char* func);

// Checks a whole received stream in the documented order (source, all_len,
// type, CRC, size, name) and gives the name and the body. 22 for a null or
// too short source ("invalid source"), 134 for everything else.
int32_t uncompr_check_stream(const uint8_t* src, uint32_t src_len, const compr_format_t& fmt,
                             const char** name, const uint8_t** body, uint32_t* body_len,
                             const char* func);

// Checks a bare body given with the raw flag: 22 ("invalid source") for a
// null source with a non-zero length and for a body longer than any stream
// can carry (decoded outputs could not be sized in 32 bits otherwise).
int32_t uncompr_check_raw(const uint8_t* src, uint32_t src_len, const char* func);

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
