// The compact value stream reader: takes values back out of a byte buffer in
// the order the writer put them in (see guxpc_writer.h for the encodings),
// in byte mode (pos and length in bytes) or bit mode (in bits).
//
// Every read is bounds-checked without overflow before it touches the buffer:
// no count from the input can make it read past `length`.
//
// Results: 0, 22 (null or zero arguments, an over-long varint), 120 (too few
// bytes or bits left: the normal end of a stream), 40 (random access in bit
// mode). Out-values are written only on success unless stated.
//
// Thread-safety: a reader is a plain caller-owned record; never shared.
#ifndef KOVA_GUXPC_READER_H_
#define KOVA_GUXPC_READER_H_

#include <cstdint>

struct wilo_reader_t {
  const uint8_t* buffer;  // start of the input
  uint32_t pos;           // bytes (byte mode) or bits (bit mode) consumed
  uint32_t length;        // size of the input in the same unit
  uint8_t is_bit;         // 1 in bit mode
};

// 22 when r or buffer is null or length is 0.
int32_t wilo_reader_open_raw(wilo_reader_t* r, const uint8_t* buffer, uint32_t length);
// Bit length: 0 bytes and 0 bits -> refused; last_byte_bits 0 -> bytes*8-8;
// else (bytes-1)*8 + last_byte_bits. 22 when last_byte_bits is above 8, set
// with 0 bytes, or the bit length comes out 0 or above 2^32 - 1, or buffer is
// null.
int32_t wilo_reader_open_bit(wilo_reader_t* r, const uint8_t* buffer, uint32_t bytes,
                             uint8_t last_byte_bits);

int32_t wilo_reader_read(wilo_reader_t* r, void* dst, uint32_t n);
int32_t wilo_reader_read_byte(wilo_reader_t* r, uint8_t* out);
// Bit mode only (22 in byte mode); 120 at the end of the bits.
int32_t wilo_reader_read_bit(wilo_reader_t* r, uint8_t* out);
int32_t wilo_reader_read_uint16(wilo_reader_t* r, uint16_t* out);
int32_t wilo_reader_read_uint32(wilo_reader_t* r, uint32_t* out);
int32_t wilo_reader_read_uint64(wilo_reader_t* r, uint64_t* out);
int32_t wilo_reader_read_uint16v(wilo_reader_t* r, uint16_t* out);
int32_t wilo_reader_read_uint32v(wilo_reader_t* r, uint32_t* out);
int32_t wilo_reader_read_uint64v(wilo_reader_t* r, uint64_t* out);
// On failure *out is set to 0.
int32_t wilo_reader_read_int16v(wilo_reader_t* r, int16_t* out);
int32_t wilo_reader_read_int32v(wilo_reader_t* r, int32_t* out);
int32_t wilo_reader_read_int64v(wilo_reader_t* r, int64_t* out);
int32_t wilo_reader_read_float(wilo_reader_t* r, float* out);
int32_t wilo_reader_read_double(wilo_reader_t* r, double* out);
// A uint32v count n, then n bytes returned in place (no copy): *data points
// into the buffer. 120 when fewer than n bytes remain; in bit mode 40 when
// the bytes do not start on a byte boundary. On failure pos is where it was.
// Outs may be null.
int32_t wilo_reader_read_bytes(wilo_reader_t* r, const uint8_t** data, uint32_t* n);

// Random access in byte mode; pos is untouched. 22 for null arguments, n 0
// or a negative offset; 40 in bit mode; 120 when offset + n > length.
int32_t wilo_reader_read_at(wilo_reader_t* r, int32_t offset, void* dst, uint32_t n);
int32_t wilo_reader_read_byte_at(wilo_reader_t* r, int32_t offset, uint8_t* out);
int32_t wilo_reader_read_uint32v_at(wilo_reader_t* r, int32_t offset, uint32_t* out);
int32_t wilo_reader_read_int32v_at(wilo_reader_t* r, int32_t offset, int32_t* out);
int32_t wilo_reader_read_uint64v_at(wilo_reader_t* r, int32_t offset, uint64_t* out);
int32_t wilo_reader_read_int64v_at(wilo_reader_t* r, int32_t offset, int64_t* out);

uint32_t wilo_reader_get_length(const wilo_reader_t* r);
// buffer + pos and, in *remaining, length - pos. Null and 0 for a null or
// bit-mode reader or pos past length.
const uint8_t* wilo_reader_get_ptr(const wilo_reader_t* r, uint32_t* remaining);
// pos += n; refused with 22 (nothing moves) when that would pass length.
int32_t wilo_reader_skip(wilo_reader_t* r, uint32_t n);
// pos = value / pos += delta; refused with 22 beyond [0, length].
int32_t wilo_reader_set_pos(wilo_reader_t* r, uint32_t value);
int32_t wilo_reader_add_pos(wilo_reader_t* r, int32_t delta);

#endif  // KOVA_GUXPC_READER_H_
