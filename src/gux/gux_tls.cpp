#include "gux/gux_tls.h"

#include <pthread.h>

#include "gux/gux_log.h"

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
