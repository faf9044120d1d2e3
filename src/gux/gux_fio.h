// Buffered streams and file handles. A file handle is a POSIX descriptor;
// kFileNone (-1) stands for "no file". Paths follow gux_file.h (normalised,
// refused when kPathMax bytes or longer). A write that meets a full disk logs
// "[ERROR][DISK_FULL]..." and also prints it on standard error, so that a host
// without a readable log still learns why its data is missing; errno is then
// 28 (ENOSPC).
//
// Thread-safety: re-entrant; one handle or stream is used by one thread at a
// time.
#ifndef KOVA_GUX_FIO_H_
#define KOVA_GUX_FIO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gux_stdinc.h"

typedef int file_handle_t;
constexpr file_handle_t kFileNone = -1;

// Writes all `len` bytes to `fp`, retrying interrupted writes. False (logged)
// for a null stream, null data, len 0 or a failed write; errno is 28 when the
// disk is full. Data may still sit in the stream's buffer on success.
bool fp_write(FILE* fp, const void* data, size_t len);

// Opens an existing file for reading. Returns 0; 2 when it does not exist
// (nothing logged); 22 for a null handle pointer or a bad path; 5 otherwise
// (a directory included). *fd is kFileNone on failure.
int file_open_rb2(file_handle_t* fd, const char* path);
// Opens or creates a file for reading and writing; results as file_open_rb2.
int file_open_rw2(file_handle_t* fd, const char* path);
// Opens or creates a file for appending, creating its parent directory when
// needed, and places the position at its end.
bool file_open_ab(file_handle_t* fd, const char* path);
// Closes a handle other than kFileNone and sets it to kFileNone.
void file_close(file_handle_t* fd);

// Current position; *pos = 0 on failure.
bool file_tell(file_handle_t fd, uint64_t* pos);
// Moves to `offset` from the start.
bool file_seek(file_handle_t fd, uint64_t offset);
// Moves by `delta` from the current position.
bool file_move(file_handle_t fd, int64_t delta);
// Moves to the end; the new position goes to *pos when pos is not null.
bool file_seek_end(file_handle_t fd, uint64_t* pos);
// Size of the open file, keeping the position; -1 on failure.
int64_t file_get_size(file_handle_t fd);
// Sets the file's length to `length` (cuts or extends with zeros).
bool file_truncate(file_handle_t fd, uint64_t length);
// Writes all `len` bytes at the current position. On failure errno holds a
// kova_errno.h value (28 disk full, 5 when nothing better is known).
bool file_write(file_handle_t fd, const void* data, size_t len);
// Moves to the end, then file_write.
bool file_append(file_handle_t fd, const void* data, size_t len);
// One read of at most `len` bytes; *got receives the count (0 at the end).
bool file_read_once(file_handle_t fd, void* buf, size_t len, uint64_t* got);
// Reads until `len` bytes or the end of the file; the count, or -1.
int64_t file_read2(file_handle_t fd, void* buf, size_t len);
// Pushes the file's data to the storage device.
bool file_flush(file_handle_t fd);

#endif  // KOVA_GUX_FIO_H_
