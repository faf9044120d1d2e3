// Thread-local slot wrappers: a slot is a 32-bit index into the platform's
// thread-local storage (a pthread key here), -1 while not allocated. Each
// thread sees its own value in an allocated slot, null until it sets one.
//
// Thread-safety: tls_get and tls_set act on the calling thread's value and
// may be called from any thread once the slot is open. tls_open, tls_free and
// tls_init change the slot index itself; callers allocate a shared slot once
// under their own lock (see tls_gux_t::instance()).
#ifndef KOVA_GUX_TLS_H_
#define KOVA_GUX_TLS_H_

#include <cstdint>

// Marks *slot as not allocated (-1).
void tls_init(int32_t* slot);

// Allocates a slot into *slot. When `on_thread_exit` is given, it is called
// with a thread's non-null value when that thread ends, so per-thread objects
// can be released. A slot that is already open is left as it is (true).
// Returns false (and leaves *slot at -1) when the platform has no slot left.
bool tls_open(int32_t* slot, void (*on_thread_exit)(void*) = nullptr);

// True when *slot holds an allocated index.
bool tls_is_open(const int32_t* slot);

// Releases the slot and sets it to -1; a slot of -1 is left alone. Values
// still set in it are not passed to the thread-exit function.
void tls_free(int32_t* slot);

// The calling thread's value in `slot`; null when none was set or the slot
// is not open.
void* tls_get(int32_t slot);

// Sets the calling thread's value; false (logged) when the slot is not open
// or the platform refuses.
bool tls_set(int32_t slot, void* value);

#endif  // KOVA_GUX_TLS_H_
