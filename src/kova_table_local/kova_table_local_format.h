// In-memory layout of a local table's rows and row blocks, in one place.
//
// Row (offsets in bytes, no padding anywhere):
//   0..3   reference count, 32-bit, changed only atomically
//   4..5   16-bit word: bit 15 deleted flag, bits 0..14 the field count the
//          row was built for
//   6      not-null bitmap byte of fields 0..7 (field i under 0x80 >> (i % 8))
//   7..    field areas in field order; before the area of every field whose
//          index is a multiple of 8 sits the bitmap byte of that group
// A set bit means the field holds a value, so a zeroed row is all-null.
//
// Field areas: fixed-size types hold the value (little-endian); a string
// holds a length byte, the bytes and a NUL (declared length + 2); a
// by-reference field holds the caller's 8-byte pointer. Fields are read and
// written only through the row codec (sql/kova_row_codec.h, included here):
// it sits in the table base below the local tables because the table
// handle's in-place read path needs it too.
//
// Row block: a 32-bit count of free bytes followed by the space rows are
// carved from, top down. Rows are carved at a stride rounded up to a multiple
// of 4 so that every reference count is aligned for atomic access; blocks are
// sized in multiples of 4 for the same reason.
//
// Thread-safety: the helpers touch only the row given; the reference count
// helpers are atomic.
#ifndef KOVA_KOVA_TABLE_LOCAL_FORMAT_H_
#define KOVA_KOVA_TABLE_LOCAL_FORMAT_H_

#include <cstdint>
#include <cstring>

#include "sql/kova_row_codec.h"

namespace kova_table_local {

constexpr uint32_t kRowHeaderBytes = 6;      // size of row_header_t
constexpr uint32_t kBitmapBytes = 1;         // size of row_not_null_bitmap_t
constexpr uint32_t kFieldsPerGroup = 8;      // FIELD_COUNT_PER_GROUP
constexpr uint32_t kBlockHeaderBytes = 4;    // size of row_block_header_t
constexpr uint32_t kMinBlockBytes = 4096;
constexpr uint32_t kMaxNameLen = 254;
constexpr uint32_t kMaxStringLen = 254;      // stored string fields
constexpr uint32_t kMaxRefStringLen = 255;   // by-reference string fields
constexpr uint32_t kMaxFieldCount = 32767;   // fits the row header's 15 bits
constexpr uint32_t kMaxRowBytes = 65535;
constexpr uint16_t kDeletedFlag = 0x8000;
constexpr uint16_t kFieldCountMask = 0x7FFF;
constexpr uint32_t kSentinelRefs = 1000000;

typedef uint8_t row_t;

inline uint32_t row_stride(uint32_t row_bytes) { return (row_bytes + 3u) & ~3u; }

inline uint32_t* row_refs(row_t* row) { return reinterpret_cast<uint32_t*>(row); }

inline uint32_t row_ref_count(row_t* row) {
  return __atomic_load_n(row_refs(row), __ATOMIC_ACQUIRE);
}
inline void row_ref_set(row_t* row, uint32_t n) {
  __atomic_store_n(row_refs(row), n, __ATOMIC_RELEASE);
}
// Adds n (may be negative); returns the count before the change.
inline uint32_t row_ref_add(row_t* row, int32_t n) {
  return __atomic_fetch_add(row_refs(row), static_cast<uint32_t>(n), __ATOMIC_ACQ_REL);
}

inline uint16_t row_word(const row_t* row) {
  uint16_t w;
  memcpy(&w, row + 4, 2);
  return w;
}
inline void row_word_set(row_t* row, uint16_t w) { memcpy(row + 4, &w, 2); }
inline bool row_deleted(const row_t* row) { return (row_word(row) & kDeletedFlag) != 0; }
inline uint32_t row_field_count(const row_t* row) { return row_word(row) & kFieldCountMask; }
inline void row_mark_deleted(row_t* row) {
  row_word_set(row, static_cast<uint16_t>(row_word(row) | kDeletedFlag));
}

}  // namespace kova_table_local

#endif  // KOVA_KOVA_TABLE_LOCAL_FORMAT_H_
