/*
 * Provides file-descriptor I/O and a stdio write helper: opening for read, read-write or append,
 * positioning, size, truncation, complete writes and reads, and sync. The open functions set *fd
 * to kFileNone before any later check can fail, so the handle can always go to file_close. Writes
 * loop until every byte is out and retry on EINTR. On failure they set errno to a kova code, and
 * ENOSPC or EDQUOT is reported as disk full on both the log and stderr. Reads also retry on EINTR
 * and treat a zero-byte read as end of file.
 */
#include "gux/gux_fio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gux/gux_file.h"
#include "gux/gux_log.h"

// Streams and handles are the file unit's second half and log under its name.
#define KOVA_LOG_SRC "gux_file"

#define KOVA_DISK_FULL_FWRITE "[ERROR][DISK_FULL]fwrite_once failed"
#define KOVA_DISK_FULL_WRITE "[ERROR][DISK_FULL]os_file_write_once failed"

namespace {

// Running out of disk quota is treated the same as a full disk.
bool is_disk_full(int e) { return e == ENOSPC || e == EDQUOT; }

// Opens `path` with `flags` (O_CREAT implied mode 0666 less the umask).
int open_handle(file_handle_t* fd, const char* path, int flags) {
  if (!fd) {
    LOG_ERR("null handle");
    return KOVA_EINVAL;
  }
  *fd = kFileNone;
  if (!path || !*path) {
    LOG_ERR("empty path");
    return KOVA_EINVAL;
  }
  char buf[kPathMax];
  if (!path_copy(path, buf)) {
    LOG_ERR("[len=%d]path too long", static_cast<int>(strlen(path)));
    return KOVA_EINVAL;
  }
  // Mode 0666 matters only when O_CREAT creates the file; the process umask trims it.
  int h = open(buf, flags | O_CLOEXEC, 0666);
  if (h < 0) {
    // A missing file, or a non-directory in the path, returns quietly as KOVA_ENOENT; every other
    // failure is logged and reduced to KOVA_EIO.
    if (errno == ENOENT || errno == ENOTDIR) return KOVA_ENOENT;
    LOG_ERR("[path=%s]CreateFile failed", buf);
    return KOVA_EIO;
  }
  // A directory opens for reading on POSIX but is never a file to read.
  struct stat st;
  // A read-write open of a directory already fails in open with EISDIR, so this test matters for
  // file_open_rb2.
  if (fstat(h, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(h);
    LOG_ERR("[path=%s]CreateFile failed", buf);
    return KOVA_EIO;
  }
  *fd = h;
  return 0;
}

}  // namespace

bool fp_write(FILE* fp, const void* data, size_t len) {
  if (!fp) {
    LOG_ERR("invalid fp");
    return false;
  }
  // An empty write is refused here, whereas file_write returns true for len 0.
  if (!data || len == 0) {
    LOG_ERR("[data=" KOVA_PTR_FMT "][len=%zu]invalid data or len", KOVA_PTR_ARG(data), len);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = len;
  int e = 0;
  // fwrite may write only part of the buffer; the loop resumes where it stopped and leaves only
  // when a call writes nothing and errno is not EINTR.
  for (;;) {
    errno = 0;
    size_t n = fwrite(p, 1, left, fp);
    if (n == left) return true;
    if (n > 0) {
      p += n;
      left -= n;
      continue;
    }
    e = errno;
    if (e != EINTR) break;
  }
  if (is_disk_full(e)) {
    LOG_ERR(KOVA_DISK_FULL_FWRITE);
    fputs(KOVA_DISK_FULL_FWRITE "\n", stderr);
    // errno carries a kova_errno.h code here, not a platform value.
    errno = KOVA_ENOSPC;
    return false;
  }
  LOG_ERR("[len=%zu]fwrite failed", len);
  // A zero-byte fwrite with errno still 0 becomes KOVA_EIO.
  errno = e == 0 ? KOVA_EIO : file_errno_to_kova(e);
  return false;
}

int file_open_rb2(file_handle_t* fd, const char* path) { return open_handle(fd, path, O_RDONLY); }

int file_open_rw2(file_handle_t* fd, const char* path) {
  return open_handle(fd, path, O_RDWR | O_CREAT);
}

bool file_open_ab(file_handle_t* fd, const char* path) {
  if (!fd) {
    LOG_ERR("null handle");
    return false;
  }
  *fd = kFileNone;
  if (!path || !*path) {
    LOG_ERR("empty path");
    return false;
  }
  char buf[kPathMax];
  if (!path_copy(path, buf)) {
    LOG_ERR("[len=%d]path too long", static_cast<int>(strlen(path)));
    return false;
  }
  // O_APPEND puts every write at the end whatever the offset; the seek below only sets the offset
  // that file_tell reports.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  int h = open(buf, flags, 0666);
  if (h < 0) {
    // After any failed first open, the parent directories are created and the open is tried once
    // more.
    char* slash = strrchr(buf, '/');
    if (slash && slash != buf) {
      *slash = '\0';
      make_dir(buf);
      *slash = '/';
    }
    h = open(buf, flags, 0666);
  }
  if (h < 0) {
    // ENOENT after the retry returns false without a log line.
    if (errno != ENOENT) LOG_ERR("[path=%s][error=%d]CreateFile failed", buf, errno);
    return false;
  }
  if (lseek(h, 0, SEEK_END) < 0) {
    LOG_ERR("[path=%s]seek_end failed", buf);
    close(h);
    return false;
  }
  *fd = h;
  return true;
}

void file_close(file_handle_t* fd) {
  // Resets the handle to kFileNone, so a second call, or a call on an unopened handle, does
  // nothing.
  if (!fd || *fd == kFileNone) return;
  close(*fd);
  *fd = kFileNone;
}

bool file_tell(file_handle_t fd, uint64_t* pos) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) {
    LOG_ERR("GetFilePointerEx failed");
    if (pos) *pos = 0;
    return false;
  }
  if (pos) *pos = static_cast<uint64_t>(at);
  return true;
}

bool file_seek(file_handle_t fd, uint64_t offset) {
  // Offsets above INT64_MAX would turn negative as off_t, so they are refused before lseek.
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    LOG_ERR("[off=%" PRIu64 "]SetFilePointerEx failed", offset);
    return false;
  }
  return true;
}

bool file_move(file_handle_t fd, int64_t delta) {
  if (lseek(fd, static_cast<off_t>(delta), SEEK_CUR) < 0) {
    LOG_ERR("SetFilePointerEx failed");
    return false;
  }
  return true;
}

bool file_seek_end(file_handle_t fd, uint64_t* pos) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    LOG_ERR("SetFilePointerEx failed");
    return false;
  }
  if (pos) *pos = static_cast<uint64_t>(end);
  return true;
}

// Seeks to the end and then back to the saved position, so on success the offset is unchanged.
int64_t file_get_size(file_handle_t fd) {
  uint64_t orig = 0;
  if (!file_tell(fd, &orig)) {
    LOG_ERR("of_file_tell failed");
    return -1;
  }
  uint64_t end = 0;
  if (!file_seek_end(fd, &end)) {
    LOG_ERR("seek_end failed");
    return -1;
  }
  if (!file_seek(fd, orig)) {
    LOG_ERR("of_file_seek orig failed");
    return -1;
  }
  return static_cast<int64_t>(end);
}

bool file_truncate(file_handle_t fd, uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX) || ftruncate(fd, static_cast<off_t>(length)) != 0) {
    LOG_ERR("SetFileValidData failed");
    return false;
  }
  return true;
}

bool file_write(file_handle_t fd, const void* data, size_t len) {
  // Zero bytes succeed without a system call, even with null data.
  if (len == 0) return true;
  if (!data) {
    LOG_ERR("[data=" KOVA_PTR_FMT "][len=%zu]invalid data or len", KOVA_PTR_ARG(data), len);
    errno = KOVA_EINVAL;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = len;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    // A signal interruption retries; a zero return falls through with e 0 and is reported as
    // KOVA_EIO.
    if (n < 0 && errno == EINTR) continue;
    int e = n < 0 ? errno : 0;
    if (is_disk_full(e)) {
      LOG_ERR(KOVA_DISK_FULL_WRITE);
      fputs(KOVA_DISK_FULL_WRITE "\n", stderr);
      errno = KOVA_ENOSPC;
    } else {
      LOG_ERR("[GetLastError=%d]os_file_write_once failed", e);
      errno = e == 0 ? KOVA_EIO : file_errno_to_kova(e);
    }
    return false;
  }
  return true;
}

bool file_append(file_handle_t fd, const void* data, size_t len) {
  // The seek and the write are separate calls, not one atomic append.
  if (!file_seek_end(fd, nullptr)) {
    LOG_ERR("file_seek_end failed");
    return false;
  }
  return file_write(fd, data, len);
}

bool file_read_once(file_handle_t fd, void* buf, size_t len, uint64_t* got) {
  // *got is zeroed first, so it reads 0 on every failure path; both buf and got are required.
  if (got) *got = 0;
  if (!buf || !got) {
    LOG_ERR("[data_len=%zu][readded=0]ReadFile failed", len);
    return false;
  }
  ssize_t n;
  do {
    n = read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    LOG_ERR("[data_len=%zu][readded=0]ReadFile failed", len);
    return false;
  }
  *got = static_cast<uint64_t>(n);
  return true;
}

int64_t file_read2(file_handle_t fd, void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  size_t total = 0;
  // Repeats short reads until len bytes arrive or the file ends. The result is below len only at
  // end of file, and is -1 on an error even after some bytes were read.
  while (total < len) {
    uint64_t got = 0;
    if (!file_read_once(fd, p + total, len - total, &got)) {
      LOG_ERR("fle_read_once failed");
      return -1;
    }
    if (got == 0) break;  // end of file
    total += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(total);
}

bool file_flush(file_handle_t fd) {
  // fsync waits until the file's data and metadata reach the storage device, not just the kernel.
  if (fsync(fd) != 0) {
    LOG_ERR("FlushFileBuffers failed");
    return false;
  }
  return true;
}
