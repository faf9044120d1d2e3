// The client handle: creation of kova_v3_t records (kova_v3_new, and one per
// thread with kova_v3_tls), the checks every slot makes, and the slot
// functions that forward to the session, tables, character sets and self
// tests; kova_version, the library's own version, and kova_v3_error_text,
// why the last call on a handle failed.
//
// Thread-safety: a handle is used by one thread at a time. kova_v3_tls keeps
// one handle per thread in a thread-local slot allocated once per process; a
// thread's handle is released when the thread ends. The slots without a handle
// act on the calling thread's handle or on process-wide state.
#ifndef KOVA_KOVA_CLIENT_H_
#define KOVA_KOVA_CLIENT_H_

#include "kova/kova.h"

// The build text in field 1 of every handle.
extern const char kKovaBuildTime[];

// True when `handle` is non-null, carries the version stamp and owns its
// client object: the check of every slot that takes a handle.
bool kova_v3_handle_ok(const kova_v3_t* handle);

#endif  // KOVA_KOVA_CLIENT_H_
