#include "gux/gux_tls.h"

#include <pthread.h>

#include "gux/gux_log.h"
#include "gux_thread.h"

#define KOVA_LOG_SRC "gux_tls"

void tls_init(int32_t* slot) {
  if (slot) *slot = -1;
}

bool tls_open(int32_t* slot, void (*on_thread_exit)(void*)) {
  if (!slot) {
    LOG_ERR("slot is NULL");
    return false;
  }
  if (*slot != -1) return true;
  pthread_key_t key;
  int rc = pthread_key_create(&key, on_thread_exit);
  // A key that does not fit the slot's range could not be told from -1.
  if (rc != 0 || key > static_cast<pthread_key_t>(INT32_MAX)) {
    if (rc == 0) pthread_key_delete(key);
    LOG_ERR("[rc=%d]pthread_key_create failed", rc);
    return false;
  }
  *slot = static_cast<int32_t>(key);
  return true;
}

bool tls_is_open(const int32_t* slot) { return slot && *slot != -1; }

void tls_free(int32_t* slot) {
  if (!slot || *slot == -1) return;
  pthread_key_delete(static_cast<pthread_key_t>(*slot));
  *slot = -1;
}

void* tls_get(int32_t slot) {
  if (slot < 0) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool tls_set(int32_t slot, void* value) {
  int rc = slot < 0 ? -1 : pthread_setspecific(static_cast<pthread_key_t>(slot), value);
  if (rc != 0) {
    LOG_ERR("[slot=%d, rc=%d]TlsSetValue failed", static_cast<int>(slot), rc);
    return false;
  }
  return true;
}

namespace {

// Opens every object slot; allocated once and never destroyed, so a thread
// still running while the process exits never meets a destroyed lock.
lock_t& object_slot_lock() {
  static lock_t* lock = new lock_t;
  return *lock;
}

// kind's slot, opened on the first call of the process; -1 (logged) when
// the platform has none left.
int32_t object_slot(tls_object_slot_t* kind) {
  int32_t slot = kind->slot.load(std::memory_order_acquire);
  if (slot >= 0) return slot;
  lock_guard_t guard(object_slot_lock());
  slot = kind->slot.load(std::memory_order_relaxed);
  if (slot >= 0) return slot;
  if (!tls_open(&slot, kind->release)) {
    LOG_ERR_AT("tls_object_get", "[type=%s]tls_open failed", kind->name);
    return -1;
  }
  kind->slot.store(slot, std::memory_order_release);
  return slot;
}

}  // namespace

void* tls_object_get(tls_object_slot_t* kind) {
  const int32_t slot = object_slot(kind);
  if (slot < 0) return nullptr;
  if (void* object = tls_get(slot)) return object;
  void* object = kind->create();
  if (!object) {
    LOG_ERR_AT("tls_object_get", "[type=%s]bad_alloc", kind->name);
    return nullptr;
  }
  if (!tls_set(slot, object)) {
    LOG_ERR_AT("tls_object_get", "[type=%s]tls_set failed", kind->name);
    kind->release(object);
    return nullptr;
  }
  return object;
}
