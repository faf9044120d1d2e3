// Paths, directories and file names: existence tests, creating and deleting
// directories and files, copying, sizes and directory listings. Paths are byte
// strings of at most kPathMax - 1 bytes ('/' separated; path_normalise turns
// '\' into '/'); longer paths are refused, never cut and used. Symbolic links
// are never followed when deleting. Failures are logged and returned as
// false, -1 or an error number of kova_errno.h. File handles and streams live
// in gux_fio.h.
//
// Thread-safety: re-entrant; a dir_t is used by one thread at a time.
#ifndef KOVA_GUX_FILE_H_
#define KOVA_GUX_FILE_H_

#include <cstdint>

#include "gux_stdinc.h"

// Kinds of a listed directory entry.
constexpr int kDirEntryDir = 4;   // a directory (not a link to one)
constexpr int kDirEntryFile = 8;  // anything else, symbolic links included

// Turns every '\' of a path into '/', in place.
void path_normalise(char* path);

// Copies `path` into `out` (kPathMax bytes) and normalises it; false when the
// path is null, empty or kPathMax bytes or longer. Logs nothing.
bool path_copy(const char* path, char* out);

// Exists (links followed) and is not a directory.
bool is_file(const char* path);
// An existing directory (links followed).
bool is_dir(const char* path);
// True when the directory cannot be opened or holds only "." and "..".
bool is_dir_empty(const char* path);
// Creates every missing level; true when the path is then a directory.
bool make_dir(const char* path);

// Removes a file (a symbolic link itself, never its target); true when the
// path no longer exists afterwards, so a missing file gives true. Directories
// are not removed (false).
bool file_delete(const char* path);
// Removes a directory tree; symbolic links inside are unlinked, not followed.
// Paths of 256 bytes or more give false. A missing directory gives true.
bool dir_delete(const char* path);
// file_delete, then waits up to `ms` milliseconds for the file to disappear.
// False for a directory or when the file is still there after the wait.
bool del_file_wait(const char* path, uint32_t ms);
// dir_delete, then waits up to `ms` milliseconds for the directory to
// disappear. False for a file or when the directory is still there.
bool del_dir_wait(const char* path, uint32_t ms);

// Copies the file `src` to `dst` (created with its parent directories when
// missing, else overwritten and truncated to the copied size). Returns 0, 22
// for bad paths or when both name the same file (device and inode), the
// error of opening the source or destination, or 5 for a failed read or
// write. A destination created by the call is deleted on failure; an existing
// one is kept.
int copy_file(const char* src, const char* dst);

// Size of the file at `path`, or -1 when the path is empty or the file
// cannot be opened.
int64_t get_file_size2(const char* path);

// One listed entry.
struct dir_entry_t {
  char name[256];
  int type;  // kDirEntryDir or kDirEntryFile
};

// A directory being listed; see dir_open.
struct dir_t;

// Starts listing a directory (links followed). Null with errno 14 (null
// path), 20 (not a directory), 12 (no memory) or another kova_errno.h value
// when the directory cannot be read.
dir_t* dir_open(const char* path);
// The next entry, "." and ".." included, or null at the end. The entry lives
// until the next dir_read or dir_close.
const dir_entry_t* dir_read(dir_t* dir);
// Ends the listing and frees the record; null is ignored.
void dir_close(dir_t* dir);

// Translates a platform errno value to kova_errno.h (unknown values: 5).
int file_errno_to_kova(int sys_errno);

#endif  // KOVA_GUX_FILE_H_
