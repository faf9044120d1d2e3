#include "client/kova_global.h"

#include <new>

#include "gux/gux_charset.h"
#include "gux/gux_log_dir.h"

kova_global_t::kova_global_t() : m_charset(kCharsetLatin1) { system_init(); }

kova_global_t& kova_global_t::get() {
  // Placement-new into static storage: constructed once, never destroyed.
  alignas(kova_global_t) static unsigned char storage[sizeof(kova_global_t)];
  static kova_global_t* instance = new (storage) kova_global_t();
  return *instance;
}
