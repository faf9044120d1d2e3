// Loading shared libraries at run time: open one by path or by a short name,
// look up its symbols, close it. The PostgreSQL table reaches the PostgreSQL
// client library this way, so kova runs on machines that lack it.
//
// Thread-safety: no state of its own; the platform loader serialises loading
// and unloading. A handle may be used from any thread until it is closed.
#ifndef KOVA_GUX_DLL_H_
#define KOVA_GUX_DLL_H_

// Loads the library at exactly `path` (a path without '/' is searched for by
// the platform loader). Symbols are resolved at once and stay private to the
// library (they never satisfy another library's references). Null on failure,
// with one log line naming the path, the size of the file there (-1 when it
// cannot be opened) and the loader's reason. A null or empty path is refused
// (logged, null).
void* dll_open_inner(const char* path);

// The same as dll_open_inner; the entry point for callers that hold a path.
void* dll_open_path(const char* path);

// Builds a shared-object file name from a short name, then opens it:
// "dir/libpq,5" opens "dir/libpq.so.5", "libpq" opens "libpq.so". Nothing is
// appended to a name that already ends in ".so" or holds ".so."
// ("libpq.so.5.15"). Only the file name after the last '/' is rewritten. Null,
// with nothing logged, for a null or empty name or one whose composed form
// would reach kPathMax bytes; otherwise as dll_open_inner.
void* dll_open_name(const char* name);

// The address of `symbol` in the library, looked up in that library alone;
// null when the handle is null, the name null or empty, or the symbol missing
// (nothing logged: the caller decides what a missing symbol means).
void* dll_symbol(void* handle, const char* symbol);

// Unloads a library. 1 on success, 0 on failure (logged) or for a null handle.
int dll_close(void* handle);

#endif  // KOVA_GUX_DLL_H_
