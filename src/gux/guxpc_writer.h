// The compact value stream writer: appends values to a caller's byte buffer
// in byte mode (whole bytes) or bit mode (bits packed most significant first).
// Fixed-width values are little-endian; uint*v are unsigned LEB128 (at most
// 3 / 5 / 10 bytes); int*v are zigzag then LEB128; bytes are a uint32v count
// then the bytes. There is no header and no framing.
//
// The writer owns nothing: the used-byte count (and in bit mode the used bits
// of the last byte) live in the caller's counters, typically fields of the
// caller's own header, so they are always current. Opening does not reset
// them: writing continues at *length.
//
// Results: 0, 22 (null or zero arguments, not opened), 120 (no room), 14
// (inconsistent counters: *length past capacity, bits without bytes, more
// than 8 bits in a byte). A failed write of any kind leaves the counters as
// they were. In bit mode every write, whole bytes included, keeps
// *last_byte_bits in 1..8, and the unused bits of the last byte are zero.
//
// Thread-safety: a writer is a plain caller-owned record; never shared.
#ifndef KOVA_GUXPC_WRITER_H_
#define KOVA_GUXPC_WRITER_H_

#include <cstdint>

struct wilo_writer_t {
  uint8_t* buffer;          // start of the caller's output area
  uint32_t* length;         // the caller's count of used bytes
  uint8_t* last_byte_bits;  // bit mode: used bits of the last byte (1..8); null: byte mode
  uint32_t capacity;        // bytes available at buffer
  uint8_t opened;           // set by the open calls
};

int32_t wilo_writer_open_raw(wilo_writer_t* w, uint8_t* buffer, uint32_t capacity,
                             uint32_t* length);
int32_t wilo_writer_open_bit(wilo_writer_t* w, uint8_t* buffer, uint32_t capacity, uint32_t* length,
                             uint8_t* last_byte_bits);

int32_t wilo_writer_write(wilo_writer_t* w, const void* src, uint32_t n);
// Bit mode only. A value other than 0 or 1 fails with 14 and writes nothing.
int32_t wilo_writer_write_bit(wilo_writer_t* w, int32_t value);
int32_t wilo_writer_write_byte(wilo_writer_t* w, uint8_t value);
int32_t wilo_writer_write_int16(wilo_writer_t* w, int16_t value);
int32_t wilo_writer_write_int32(wilo_writer_t* w, int32_t value);
int32_t wilo_writer_write_int64(wilo_writer_t* w, int64_t value);
int32_t wilo_writer_write_uint16v(wilo_writer_t* w, uint16_t value);
int32_t wilo_writer_write_uint32v(wilo_writer_t* w, uint32_t value);
int32_t wilo_writer_write_uint64v(wilo_writer_t* w, uint64_t value);
int32_t wilo_writer_write_int16v(wilo_writer_t* w, int16_t value);
int32_t wilo_writer_write_int32v(wilo_writer_t* w, int32_t value);
int32_t wilo_writer_write_int64v(wilo_writer_t* w, int64_t value);
int32_t wilo_writer_write_float(wilo_writer_t* w, float value);
int32_t wilo_writer_write_double(wilo_writer_t* w, double value);
// A uint32v count, then the bytes. 22 for null data with n > 0.
int32_t wilo_writer_write_bytes(wilo_writer_t* w, const void* data, uint32_t n);

// Byte mode: the free space (buffer + *length) and its size in *free; bit
// mode, a null writer or buffer: null and 0.
uint8_t* wilo_writer_get_free(wilo_writer_t* w, uint32_t* free);
// For callers that wrote into the free space: *length += delta. 22 (nothing
// changes) in bit mode or when the result leaves [0, capacity].
int32_t wilo_writer_add_length(wilo_writer_t* w, int32_t delta);

#endif  // KOVA_GUXPC_WRITER_H_
