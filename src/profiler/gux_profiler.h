// A fixed-size table of running statistics (count, last, minimum, maximum,
// average and sum of 32-bit values) under small integer keys, laid over a
// caller's byte buffer: a 40-byte header followed by 32-byte items, one per
// key 0 ... count - 1. It allocates nothing, and a buffer that already holds
// a profiler is found again by profiler_init without create. Callers reach
// the operations through the header's pointers (p->set(p, key, value)), so a
// host that only knows the layout can use a profiler handed to it.
//
// The library keeps one process-wide profiler (profiler_default); the local
// table commit records there, under key kProfilerKeyTimeKeyRefused, every
// row refused because its time key does not increase. Log lines use the
// source name "gux_profiler".
//
// Thread-safety: set, get, reset and dump of every profiler run under one
// process-wide mutex, so concurrent recording into one item loses nothing
// and a dump sees a consistent table (dump keeps the lock while it writes
// the file). profiler_default creates the process-wide profiler once, on
// first use from any thread. profiler_init on a buffer that others are
// using is not synchronised.
#ifndef KOVA_GUX_PROFILER_H_
#define KOVA_GUX_PROFILER_H_

#include <cstddef>
#include <cstdint>

// One key's statistics. A count of 0 means nothing was recorded yet. The
// count stops at INT32_MAX: later values still update last, min and max,
// while count, sum and avg stay as they were (so sum cannot overflow).
struct profiler_item_t {
  int32_t last;
  int32_t min;
  int32_t max;
  int32_t avg;  // sum / count, truncated toward zero
  int32_t count;
  int32_t zero;  // always 0
  int64_t sum;
};

struct profiler_t;
typedef int (*profiler_set_fn)(profiler_t* p, int key, int value);
typedef int (*profiler_get_fn)(profiler_t* p, int key, profiler_item_t* out);
typedef int (*profiler_reset_fn)(profiler_t* p, int key);
typedef int (*profiler_dump_fn)(profiler_t* p, const char* path);

// The header at the start of the buffer; `count` items follow it.
struct profiler_t {
  int32_t size;   // bytes of the whole buffer
  int32_t count;  // items, (size - 40) / 32
  profiler_set_fn set;
  profiler_get_fn get;
  profiler_reset_fn reset;
  profiler_dump_fn dump;
};

static_assert(sizeof(profiler_item_t) == 32, "profiler item is 32 bytes");
static_assert(offsetof(profiler_item_t, last) == 0, "item layout");
static_assert(offsetof(profiler_item_t, min) == 4, "item layout");
static_assert(offsetof(profiler_item_t, max) == 8, "item layout");
static_assert(offsetof(profiler_item_t, avg) == 12, "item layout");
static_assert(offsetof(profiler_item_t, count) == 16, "item layout");
static_assert(offsetof(profiler_item_t, zero) == 20, "item layout");
static_assert(offsetof(profiler_item_t, sum) == 24, "item layout");
static_assert(sizeof(profiler_t) == 40, "profiler header is 40 bytes");
static_assert(offsetof(profiler_t, size) == 0, "header layout");
static_assert(offsetof(profiler_t, count) == 4, "header layout");
static_assert(offsetof(profiler_t, set) == 8, "header layout");
static_assert(offsetof(profiler_t, get) == 16, "header layout");
static_assert(offsetof(profiler_t, reset) == 24, "header layout");
static_assert(offsetof(profiler_t, dump) == 32, "header layout");

// Bytes of the process-wide profiler's buffer (126 items, keys 0 ... 125).
constexpr int kProfilerDefaultSize = 4096;
// Key of the default profiler counting rows refused by a local table commit
// because their time key does not increase (each recorded with the value 1).
constexpr int kProfilerKeyTimeKeyRefused = 1;

// Lays a new profiler into `buffer` (create: the whole buffer is zeroed) or
// finds the one already there (not create: its size, count and the four
// operation pointers must be exactly what this size and this library give).
// Null for a null or not 8-byte aligned buffer, size <= 72, fewer than 2
// items (the smallest buffer is 104 bytes) or, without create, no matching
// profiler. The buffer must outlive every use of the returned pointer.
profiler_t* profiler_init(void* buffer, int size, bool create);

// Records one value under `key`. 0, or 22 for a null p or a key outside
// 0 ... count - 1 (logged "[key=%d]invalid key").
int profiler_set(profiler_t* p, int key, int value);
// Copies the item of `key` to *out. 0, or 22 (null p or out, invalid key).
int profiler_get(profiler_t* p, int key, profiler_item_t* out);
// Zeroes the item of `key`, or every item for key -1. 0, or 22 for a null p
// or another key (nothing logged).
int profiler_reset(profiler_t* p, int key);
// Writes the used items (count != 0) in key order to the CSV file `path`,
// replacing it: the line "ID, COUNT, AVG, LAST, MIN, MAX, SUM" and one line
// per item, each ended by "\r\n". The caller names the file: the path is
// used as given ('\' read as '/'), and a missing directory part is created.
// Returns 0; 22 for a null p, a null or empty path, one without ".csv" or
// one of 256 bytes or more; 5 when the file cannot be written. A failed dump
// leaves the statistics unchanged.
int profiler_dump(profiler_t* p, const char* path);

// The process-wide profiler over a static buffer of kProfilerDefaultSize
// bytes, created on first use. Null (logged "invalid g_buffer") only if it
// cannot be laid out.
profiler_t* profiler_default();

#endif  // KOVA_GUX_PROFILER_H_
