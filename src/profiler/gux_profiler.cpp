#include "profiler/gux_profiler.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gux/gux_file.h"
#include "gux/gux_log.h"
#include "kova/kova_errno.h"

#define KOVA_LOG_SRC "gux_profiler"

namespace {

constexpr int kHeaderSize = static_cast<int>(sizeof(profiler_t));
constexpr int kItemSize = static_cast<int>(sizeof(profiler_item_t));
// The dump copies the path into a buffer of this size; longer paths are
// refused rather than cut, since a cut path names another file.
constexpr size_t kDumpPathMax = 256;

// Serialises every operation of every profiler in the process.
std::mutex g_lock;

alignas(8) unsigned char g_buffer[kProfilerDefaultSize];

profiler_item_t* item_at(profiler_t* p, int key) {
  return reinterpret_cast<profiler_item_t*>(reinterpret_cast<unsigned char*>(p) + kHeaderSize) +
         key;
}

bool key_valid(const profiler_t* p, int key) { return key >= 0 && key < p->count; }

void item_record(profiler_item_t* it, int value) {
  if (it->count == 0) {
    it->last = it->min = it->max = it->avg = value;
    it->sum = value;
    it->count = 1;
    return;
  }
  it->last = value;
  if (value < it->min) it->min = value;
  if (value > it->max) it->max = value;
  // At INT32_MAX values the sum (at most INT32_MAX squared) still fits in 64
  // bits; stopping the count there keeps sum and avg exact.
  if (it->count == INT32_MAX) return;
  ++it->count;
  it->sum += value;
  it->avg = static_cast<int32_t>(it->sum / it->count);
}

// Opens `path` for writing; when that fails and the path has a directory
// part, creates the directory and tries once more. 0 or 5.
int open_for_dump(const char* path, FILE** fp) {
  *fp = fopen(path, "wbe");
  if (*fp) return 0;
  const char* slash = strrchr(path, '/');
  if (!slash) {
    LOG_ERR("[path=%s]fopen for write failed", path);
    return KOVA_EIO;
  }
  const std::string dir = slash == path ? std::string("/") : std::string(path, slash);
  if (make_dir(dir.c_str())) *fp = fopen(path, "wbe");
  if (!*fp) {
    LOG_ERR("[path=%s]fopen for write again failed", path);
    return KOVA_EIO;
  }
  return 0;
}

// Writes the header line and the used items; the number of item rows, or -1
// on a write error.
int write_rows(profiler_t* p, FILE* fp) {
  if (fputs("ID, COUNT, AVG, LAST, MIN, MAX, SUM\r\n", fp) < 0) return -1;
  int rows = 0;
  for (int key = 0; key < p->count; ++key) {
    const profiler_item_t* it = item_at(p, key);
    if (it->count == 0) continue;
    if (fprintf(fp, "%d, %d, %d, %d, %d, %d, %" PRId64 "\r\n", key, it->count, it->avg, it->last,
                it->min, it->max, it->sum) < 0) {
      return -1;
    }
    ++rows;
  }
  return rows;
}

profiler_t* make_default() {
  profiler_t* p = profiler_init(g_buffer, kProfilerDefaultSize, false);
  if (!p) p = profiler_init(g_buffer, kProfilerDefaultSize, true);
  if (!p) LOG_ERR("invalid g_buffer");
  return p;
}

}  // namespace

profiler_t* profiler_init(void* buffer, int size, bool create) {
  if (!buffer || size <= 72) return nullptr;
  if (reinterpret_cast<uintptr_t>(buffer) % alignof(profiler_t) != 0) {
    LOG_ERR("[buffer=%p]buffer must be 8-byte aligned", buffer);
    return nullptr;
  }
  const int count = (size - kHeaderSize) / kItemSize;
  if (count <= 1) return nullptr;
  profiler_t* p = static_cast<profiler_t*>(buffer);
  if (create) {
    memset(buffer, 0, static_cast<size_t>(size));
    p->size = size;
    p->count = count;
    p->set = profiler_set;
    p->get = profiler_get;
    p->reset = profiler_reset;
    p->dump = profiler_dump;
    return p;
  }
  const bool found = p->size == size && p->count == count && p->set == profiler_set &&
                     p->get == profiler_get && p->reset == profiler_reset &&
                     p->dump == profiler_dump;
  return found ? p : nullptr;
}

int profiler_set(profiler_t* p, int key, int value) {
  if (!p) return KOVA_EINVAL;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!key_valid(p, key)) {
    LOG_ERR("[key=%d]invalid key", key);
    return KOVA_EINVAL;
  }
  item_record(item_at(p, key), value);
  return 0;
}

int profiler_get(profiler_t* p, int key, profiler_item_t* out) {
  if (!p || !out) return KOVA_EINVAL;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!key_valid(p, key)) {
    LOG_ERR("[key=%d]invalid key", key);
    return KOVA_EINVAL;
  }
  memcpy(out, item_at(p, key), sizeof *out);
  return 0;
}

int profiler_reset(profiler_t* p, int key) {
  if (!p) return KOVA_EINVAL;
  std::lock_guard<std::mutex> guard(g_lock);
  if (key == -1) {
    memset(item_at(p, 0), 0, static_cast<size_t>(p->count) * kItemSize);
    return 0;
  }
  if (!key_valid(p, key)) return KOVA_EINVAL;
  memset(item_at(p, key), 0, sizeof(profiler_item_t));
  return 0;
}

int profiler_dump(profiler_t* p, const char* path) {
  if (!p) return KOVA_EINVAL;
  if (!path || !*path || !strstr(path, ".csv")) {
    LOG_ERR("[path=%s][items=%p]path must be a .csv file, self must be a valid pointer",
            path ? path : "", static_cast<void*>(item_at(p, 0)));
    return KOVA_EINVAL;
  }
  char local[kDumpPathMax];
  if (strlen(path) >= sizeof local) {
    LOG_ERR("[path=%s]path too long", path);
    return KOVA_EINVAL;
  }
  strcpy(local, path);
  path_normalise(local);

  std::lock_guard<std::mutex> guard(g_lock);
  FILE* fp = nullptr;
  const int r = open_for_dump(local, &fp);
  if (r != 0) return r;
  const int rows = write_rows(p, fp);
  const bool closed = fclose(fp) == 0;
  if (rows < 0 || !closed) {
    LOG_ERR("[path=%s]write failed", local);
    return KOVA_EIO;
  }
  LOG_INFO("[count=%d / %d][path=%s]profiler file generated.", rows, p->count, local);
  return 0;
}

profiler_t* profiler_default() {
  // Initialised once, on first use, by whichever thread comes first.
  static profiler_t* const p = make_default();
  return p;
}
