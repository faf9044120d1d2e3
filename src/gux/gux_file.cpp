/*
 * Implements path tests, directory creation and removal, file copying and directory listings on
 * top of POSIX calls. Each function first copies its path into a fixed buffer through path_copy or
 * path_copy_max, which also turns '\' into '/', so a path that is too long is refused rather than
 * cut. A listing is a dir_t that wraps a DIR stream opened from a directory descriptor and keeps
 * one dir_entry_t, which each dir_read overwrites. dir_delete opens without following links and
 * recurses on entries typed as directories. copy_file uses the handle functions of gux_fio.h, and
 * system errors become kova codes through file_errno_to_kova.
 */
#include "gux/gux_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "gux/gux_fio.h"
#include "gux/gux_log.h"
#include "gux/gux_tool.h"

#define KOVA_LOG_SRC "gux_file"

namespace {

// dir_delete refuses paths this long or longer.
constexpr size_t kDirDeleteMax = 256;
// copy_file refuses a source or destination of 256 bytes or more, and moves data through a stack
// buffer of kCopyChunk bytes.
constexpr size_t kCopyPathMax = 256;
constexpr size_t kCopyChunk = 8192;
// How often the *_wait helpers look again.
constexpr uint32_t kWaitStepMs = 10;

// cap counts the terminator: with cap 256 the path may have at most 255 bytes. Null, empty or
// longer paths give false, and out is left untouched.
bool path_copy_max(const char* path, char* out, size_t cap) {
  if (!path || !*path) return false;
  size_t len = strlen(path);
  if (len >= cap) return false;
  memcpy(out, path, len + 1);
  path_normalise(out);
  return true;
}

// Joins dir + '/' + name into out (kPathMax bytes); false when too long.
bool path_join(const char* dir, const char* name, char* out) {
  size_t dl = strlen(dir);
  size_t nl = strlen(name);
  // A '/' is added only after a nonempty dir that lacks one: ("a/", "b") gives "a/b", ("", "b")
  // gives "b". The length test also leaves room for the terminator.
  bool sep = dl > 0 && dir[dl - 1] != '/';
  if (dl + (sep ? 1 : 0) + nl >= static_cast<size_t>(kPathMax)) return false;
  memcpy(out, dir, dl);
  if (sep) out[dl++] = '/';
  memcpy(out + dl, name, nl + 1);
  return true;
}

// Matches exactly "." and ".."; a name such as "..x" is an ordinary entry.
bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// True when nothing exists at the path (a dangling link counts as existing).
bool path_gone(const char* path) {
  struct stat st;
  // lstat does not follow a final link, so a dangling link still exists here. ENOTDIR covers a
  // path whose parent is a file. Any other error, such as EACCES, reports the path as still
  // present.
  return lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

// path is kept for log lines; pos counts the entries read; entry is the single record that
// dir_read hands out.
struct dir_t {
  char path[kPathMax];
  DIR* handle;
  int pos;  // 0 before the first entry, > 0 while reading, -1 at the end
  dir_entry_t entry;
};

namespace {

// Opens a listing; `follow` false refuses a path that is itself a link, so
// that a tree walk never leaves the tree.
dir_t* dir_open_impl(const char* path, bool follow) {
  if (!path) {
    LOG_ERR_AT("dir_open", "null path");
    errno = KOVA_EFAULT;
    return nullptr;
  }
  char buf[kPathMax];
  if (!path_copy(path, buf)) {
    LOG_ERR_AT("dir_open", "[path=%s]invalid path", path);
    errno = KOVA_ENOTDIR;
    return nullptr;
  }
  // O_DIRECTORY makes open fail on a non-directory. With follow false, O_NOFOLLOW makes a final
  // link fail (ELOOP), so the link's target is never listed.
  int fd = open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    int e = errno;
    // Not a directory (or a link when not following) is the caller's case.
    int r = (e == ENOTDIR || e == ELOOP || e == ENOENT) ? KOVA_ENOTDIR : file_errno_to_kova(e);
    // Only unexpected errors are logged; the missing, non-directory and link cases return quietly
    // as KOVA_ENOTDIR.
    if (r != KOVA_ENOTDIR) LOG_ERR_AT("dir_open", "[path=%s][errno=%d]open dir failed", buf, e);
    errno = r;
    return nullptr;
  }
  dir_t* dir = new (std::nothrow) dir_t;
  if (!dir) {
    close(fd);
    LOG_ERR_AT("dir_open", "bad_alloc");
    errno = KOVA_ENOMEM;
    return nullptr;
  }
  // On success fdopendir takes over fd, which closedir in dir_close later closes; only this
  // failure path closes fd itself.
  dir->handle = fdopendir(fd);
  if (!dir->handle) {
    int e = errno;
    close(fd);
    delete dir;
    LOG_ERR_AT("dir_open", "[path=%s][errno=%d]fdopendir failed", buf, e);
    errno = file_errno_to_kova(e);
    return nullptr;
  }
  // buf is a whole kPathMax array, so the terminated path is copied along with its unused tail.
  memcpy(dir->path, buf, sizeof buf);
  dir->pos = 0;
  dir->entry.name[0] = '\0';
  dir->entry.type = 0;
  return dir;
}

}  // namespace

// EACCES and EPERM both become KOVA_EACCES, EINVAL and ENAMETOOLONG become KOVA_EINVAL, and ENOSPC
// and EDQUOT become KOVA_ENOSPC; anything unlisted becomes KOVA_EIO.
int file_errno_to_kova(int sys_errno) {
  switch (sys_errno) {
    case ENOENT:
      return KOVA_ENOENT;
    case EINTR:
      return KOVA_EINTR;
    case EIO:
      return KOVA_EIO;
    case E2BIG:
      return KOVA_E2BIG;
    case EAGAIN:
      return KOVA_EAGAIN;
    case ENOMEM:
      return KOVA_ENOMEM;
    case EACCES:
    case EPERM:
      return KOVA_EACCES;
    case EFAULT:
      return KOVA_EFAULT;
    case EEXIST:
      return KOVA_EEXIST;
    case ENOTDIR:
      return KOVA_ENOTDIR;
    case EINVAL:
    case ENAMETOOLONG:
      return KOVA_EINVAL;
    case ENOSPC:
    case EDQUOT:
      return KOVA_ENOSPC;
    case ENOSYS:
      return KOVA_ENOSYS;
    case ETIMEDOUT:
      return KOVA_ETIMEDOUT;
    default:
      return KOVA_EIO;
  }
}

void path_normalise(char* path) {
  if (!path) return;
  for (; *path; ++path) {
    if (*path == '\\') *path = '/';
  }
}

bool path_copy(const char* path, char* out) {
  return path_copy_max(path, out, static_cast<size_t>(kPathMax));
}

bool is_file(const char* path) {
  char buf[kPathMax];
  struct stat st;
  // stat follows links, so a link to a file counts as a file and a dangling link counts as
  // neither; devices, sockets and fifos count as files.
  return path_copy(path, buf) && stat(buf, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_dir(const char* path) {
  char buf[kPathMax];
  struct stat st;
  return path_copy(path, buf) && stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dir_empty(const char* path) {
  dir_t* dir = dir_open(path);
  // A path that cannot be listed, whether missing or not a directory, reports empty. The loop
  // stops at the first name other than "." or "..".
  if (!dir) return true;
  bool empty = true;
  for (const dir_entry_t* e = dir_read(dir); e; e = dir_read(dir)) {
    if (!is_dot_entry(e->name)) {
      empty = false;
      break;
    }
  }
  dir_close(dir);
  return empty;
}

bool make_dir(const char* path) {
  if (!path || !*path) {
    LOG_ERR("dir is empty");
    return false;
  }
  size_t len = strlen(path);
  if (len >= static_cast<size_t>(kPathMax)) {
    LOG_ERR("[len=%d]path too long", static_cast<int>(len));
    return false;
  }
  char buf[kPathMax];
  memcpy(buf, path, len + 1);
  path_normalise(buf);
  // Starting at 1 keeps a leading '/' from truncating to an empty string. Each prefix up to a '/'
  // is made in turn: "a/b/c" makes "a" and "a/b", then the last mkdir makes "a/b/c".
  for (size_t i = 1; i < len; ++i) {
    if (buf[i] != '/') continue;
    buf[i] = '\0';
    mkdir(buf, 0755);  // "exists" and the like are judged by the final test
    buf[i] = '/';
  }
  mkdir(buf, 0755);
  // mkdir results are ignored; the outcome is whether the full path is now a directory, so an
  // existing directory gives true.
  return is_dir(buf);
}

bool file_delete(const char* path) {
  if (!path || !*path) {
    LOG_ERR("empty path");
    return false;
  }
  char buf[kPathMax];
  if (!path_copy(path, buf)) {
    LOG_ERR("[len=%d]path too long", static_cast<int>(strlen(path)));
    return false;
  }
  // Deleting on POSIX depends on the directory's permissions, not on the
  // file's mode, so there are no attributes to clear first.
  if (unlink(buf) != 0 && errno != ENOENT && errno != ENOTDIR) {
    // Missing paths are not logged. unlink refuses a directory (EISDIR or EPERM), and path_gone
    // then gives false.
    LOG_ERR("[path=%s][errno=%d]unlink failed", buf, errno);
  }
  // Success is judged by lstat afterwards, not by unlink's result, so a file removed by someone
  // else still gives true.
  return path_gone(buf);
}

bool dir_delete(const char* path) {
  char buf[kDirDeleteMax];
  // Each recursive call checks its own path against kDirDeleteMax again. A subdirectory whose path
  // reaches 256 bytes therefore fails the whole call, while files are deleted through kPathMax
  // buffers.
  if (!path_copy_max(path, buf, sizeof buf)) {
    LOG_ERR("[path=%s]invalid path", path ? path : "");
    return false;
  }
  // If the open fails for any reason, the code goes straight to rmdir, which removes an empty
  // directory or reports why it cannot.
  dir_t* dir = dir_open_impl(buf, false);
  if (dir) {
    bool ok = true;
    // Stops at the first child that cannot be removed and leaves the rest in place. Entries typed
    // as directories recurse; everything else, links included, goes to file_delete.
    for (const dir_entry_t* e = dir_read(dir); e && ok; e = dir_read(dir)) {
      if (is_dot_entry(e->name)) continue;
      char child[kPathMax];
      if (!path_join(buf, e->name, child)) {
        LOG_ERR("[dir=%s][name=%s]path too long", buf, e->name);
        ok = false;
      } else if (e->type == kDirEntryDir) {
        ok = dir_delete(child);
      } else {
        ok = file_delete(child);
      }
    }
    dir_close(dir);
    if (!ok) return false;
  }
  if (rmdir(buf) != 0) {
    // A directory that is already gone counts as removed.
    if (errno == ENOENT) return true;
    LOG_ERR("[path=%s][errno=%d]rmdir failed", buf, errno);
    return false;
  }
  return true;
}

bool del_file_wait(const char* path, uint32_t ms) {
  if (!path || !*path) {
    LOG_ERR("empty path");
    return false;
  }
  // is_file is false for a directory, so without this test a directory would be reported as
  // deleted.
  if (is_dir(path)) {
    LOG_ERR("[path=%s]dir is a dir", path);
    return false;
  }
  file_delete(path);
  // Polls every kWaitStepMs: with ms 25 it sleeps at 0, 10 and 20 waited, stops at 30, then checks
  // a final time. The wait can exceed ms by up to one step.
  for (uint32_t waited = 0; is_file(path) && waited < ms; waited += kWaitStepMs) {
    sleep_ms(kWaitStepMs);
  }
  return !is_file(path);
}

bool del_dir_wait(const char* path, uint32_t ms) {
  if (!path || !*path) {
    LOG_ERR("empty path");
    return false;
  }
  // is_dir is false for a file, so without this test a file would be reported as deleted.
  if (is_file(path)) {
    LOG_ERR("[path=%s]dir is a file", path);
    return false;
  }
  dir_delete(path);
  for (uint32_t waited = 0; is_dir(path) && waited < ms; waited += kWaitStepMs) {
    sleep_ms(kWaitStepMs);
  }
  return !is_dir(path);
}

namespace {

// Makes the parent directory of `path` (a normalised copy).
void make_parent_dir(const char* path) {
  char parent[kPathMax];
  if (!path_copy(path, parent)) return;
  char* slash = strrchr(parent, '/');
  // No slash, or only a root slash, leaves no parent to create.
  if (!slash || slash == parent) return;
  *slash = '\0';
  make_dir(parent);
}

}  // namespace

int copy_file(const char* src, const char* dst) {
  char from[kCopyPathMax];
  char to[kCopyPathMax];
  if (!path_copy_max(src, from, sizeof from) || !path_copy_max(dst, to, sizeof to)) {
    LOG_ERR("[src=%s][dst=%s]invalid path", src ? src : "", dst ? dst : "");
    return KOVA_EINVAL;
  }
  struct stat st_from;
  struct stat st_to;
  // Recorded before file_open_rw2 can create the file, so that only a destination made by this
  // call is deleted on failure. lstat counts a dangling link as existing.
  bool dst_existed = lstat(to, &st_to) == 0;
  // Same text, or the same device and inode under another name, is refused. When either stat fails
  // (for example, no destination yet), only the texts are compared.
  if (strcmp(from, to) == 0 || (stat(from, &st_from) == 0 && stat(to, &st_to) == 0 &&
                                st_from.st_dev == st_to.st_dev && st_from.st_ino == st_to.st_ino)) {
    LOG_ERR("[src=%s][dst=%s]both same path", from, to);
    return KOVA_EINVAL;
  }
  file_handle_t in = kFileNone;
  int r = file_open_rb2(&in, from);
  if (r != 0) {
    LOG_ERR("[r=%d][path=%s]file_open_rb2 failed", r, from);
    return r;
  }
  // The size is read once; the loop copies exactly that many bytes.
  int64_t size = file_get_size(in);
  if (size < 0) {
    LOG_ERR("[path=%s]file_get_size failed", from);
    file_close(&in);
    return KOVA_EIO;
  }
  file_handle_t out = kFileNone;
  r = file_open_rw2(&out, to);
  if (r != 0) {
    // A failed first open is retried once after the parent directories are created; only the
    // retry's error is returned.
    make_parent_dir(to);
    int r2 = file_open_rw2(&out, to);
    if (r2 != 0) {
      LOG_ERR("[r=%d, %d][path=%s]file_open_rw again, failed", r, r2, to);
      file_close(&in);
      if (!dst_existed) file_delete(to);
      return r2;
    }
  }
  char buf[kCopyChunk];
  int64_t left = size;
  r = 0;
  while (left > 0 && r == 0) {
    // Each chunk is the smaller of what is left and the buffer: 20000 bytes go as 8192, 8192 and
    // 3616.
    size_t n = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
    // A source that shrank under us reads short: the copy would be torn.
    if (file_read2(in, buf, n) != static_cast<int64_t>(n)) {
      LOG_ERR("[bytes=%d]file_read failed", static_cast<int>(n));
      r = KOVA_EIO;
    } else if (!file_write(out, buf, n)) {
      LOG_ERR("[bytes=%d]file_write failed", static_cast<int>(n));
      r = KOVA_EIO;
    }
    // left shrinks even after a failure, but r != 0 then ends the loop.
    left -= static_cast<int64_t>(n);
  }
  // An older, longer destination must not keep its tail.
  if (r == 0 && !file_truncate(out, static_cast<uint64_t>(size))) r = KOVA_EIO;
  file_close(&in);
  file_close(&out);
  // An existing destination keeps whatever was written before the failure.
  if (r != 0 && !dst_existed) file_delete(to);
  return r;
}

int64_t get_file_size2(const char* path) {
  char buf[kPathMax];
  if (!path_copy(path, buf)) return -1;
  // Opens rather than stats, so an unreadable file also gives -1; the size is the offset of the
  // end.
  int fd = open(buf, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) LOG_ERR("[path=%s][errno=%d]ftello failed", buf, errno);
  close(fd);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

dir_t* dir_open(const char* path) { return dir_open_impl(path, true); }

const dir_entry_t* dir_read(dir_t* dir) {
  // pos -1 marks the end, so later calls return null without touching the stream.
  if (!dir || dir->pos < 0) return nullptr;
  // readdir returns null both at the end and on error; clearing errno first means a nonzero value
  // afterwards signals an error.
  errno = 0;
  struct dirent* d = readdir(dir->handle);
  if (!d) {
    if (errno != 0) LOG_ERR("[path=%s][errno=%d]readdir failed", dir->path, errno);
    dir->pos = -1;
    return nullptr;
  }
  size_t nl = strlen(d->d_name);
  // Names of 256 bytes or more are cut to fit entry.name.
  if (nl >= sizeof dir->entry.name) nl = sizeof dir->entry.name - 1;
  memcpy(dir->entry.name, d->d_name, nl);
  dir->entry.name[nl] = '\0';
  bool is_directory = d->d_type == DT_DIR;
  // Some file systems leave d_type unset. fstatat without following links then decides, so a link
  // to a directory is still a file, and a failed fstatat gives kDirEntryFile.
  if (d->d_type == DT_UNKNOWN) {
    struct stat st;
    is_directory = fstatat(dirfd(dir->handle), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode);
  }
  dir->entry.type = is_directory ? kDirEntryDir : kDirEntryFile;
  ++dir->pos;
  return &dir->entry;
}

void dir_close(dir_t* dir) {
  if (!dir) return;
  closedir(dir->handle);
  delete dir;
}
