// Thread-local slot wrappers: a slot is a 32-bit index into the platform's
// thread-local storage (a pthread key here), -1 while not allocated. Each
// thread sees its own value in an allocated slot, null until it sets one.
//
// On top of them, tls_object_slot_t gives each thread one object of a kind,
// made on the thread's first request and released when the thread ends: the
// per-thread handle, the per-thread client data, the scratch holder and the
// codecs' contexts each have one.
//
// Thread-safety: tls_get and tls_set act on the calling thread's value and
// may be called from any thread once the slot is open. tls_open, tls_free and
// tls_init change the slot index itself; callers allocate a shared slot once
// under their own lock. tls_object_get may be called from any thread: it
// opens its slot once per process under a process-wide lock.
#ifndef KOVA_GUX_TLS_H_
#define KOVA_GUX_TLS_H_

#include <atomic>
#include <cstdint>
#include <new>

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

// One kind of per-thread object. Define it at namespace scope (it is
// constant-initialised and never destroyed, so threads that end while the
// process exits still find it):
//   tls_object_slot_t g_ctx_slot{"compr_thread_ctx_t", make_ctx, release_ctx};
struct tls_object_slot_t {
  constexpr tls_object_slot_t(const char* name_in, void* (*create_in)(), void (*release_in)(void*))
      : name(name_in), create(create_in), release(release_in) {}

  const char* name;        // the object's type, for log lines
  void* (*create)();       // a new object; null on lack of memory
  void (*release)(void*);  // called with a thread's object when it ends
  std::atomic<int32_t> slot{-1};
};

// The calling thread's object of `kind`, made with kind->create on the
// thread's first call. Null (logged) when no thread-local slot is left, the
// object cannot be made or the platform refuses to keep it.
void* tls_object_get(tls_object_slot_t* kind);

// tls_object_slot_t for a default-constructible T, made with new and
// released with delete. get() remembers the thread's object in a
// thread_local after the first slot look-up, as hot paths ask on every value.
// One per T.
template <typename T>
class tls_object_t {
 public:
  constexpr explicit tls_object_t(const char* name) : m_kind(name, &create, &release) {}
  // See tls_object_get.
  T* get() {
    if (!t_object) t_object = static_cast<T*>(tls_object_get(&m_kind));
    return t_object;
  }

 private:
  static void* create() { return new (std::nothrow) T; }
  // Runs on the ending thread, whose cache goes with its object.
  static void release(void* p) {
    t_object = nullptr;
    delete static_cast<T*>(p);
  }
  static thread_local T* t_object;
  tls_object_slot_t m_kind;
};

template <typename T>
thread_local T* tls_object_t<T>::t_object = nullptr;

#endif  // KOVA_GUX_TLS_H_
