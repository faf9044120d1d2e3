/*
 * Tests the file helpers: path normalising, directory creation and classification, deleting files,
 * links and trees, copying, sizing and listing. Each case works inside a fresh temp_dir_t, and
 * many install a log_capture_t to check the logged reason for a refusal. Symlinks are used
 * throughout to tell which helpers follow links (is_file, is_dir, dir_open, copy_file's same-file
 * check) and which act on the link itself (file_delete, dir_delete, dir_read's entry kinds). A
 * forked child runs the case that needs a process-wide file size limit, so the limit never reaches
 * the test runner.
 */
#include "gux/gux_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <utility>

#include "test_util.h"

namespace {

// lstat does not follow links, so a dangling link still counts as existing; this checks that the
// link itself is gone.
bool exists_no_follow(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a forked child and returns its exit code (255 on abnormal end).
template <typename F>
int run_in_child(F body) {
  pid_t pid = fork();
  // _exit leaves the child without running exit handlers or flushing stdio buffers copied from the
  // parent; the exit code is truncated to 0..255.
  if (pid == 0) _exit(body());
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal all report 255.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST(PathNormalise, TurnsBackslashesIntoSlashes) {
  char path[] = "a\\b/c\\\\d";
  path_normalise(path);
  // Each backslash becomes one slash; doubled separators are not collapsed.
  EXPECT_STREQ("a/b/c//d", path);
  // A null path is accepted and does nothing.
  path_normalise(nullptr);
}

TEST(MakeDir, CreatesEveryMissingLevel) {
  temp_dir_t tmp;
  ASSERT_TRUE(make_dir(tmp.file("a/b/c").c_str()));
  EXPECT_TRUE(is_dir(tmp.file("a").c_str()));
  EXPECT_TRUE(is_dir(tmp.file("a/b/c").c_str()));
  EXPECT_TRUE(make_dir(tmp.file("a/b/c").c_str())) << "an existing directory is fine";
  // Backslashes are separators too.
  ASSERT_TRUE(make_dir((tmp.path() + "\\x\\y").c_str()));
  EXPECT_TRUE(is_dir(tmp.file("x/y").c_str()));
}

TEST(MakeDir, FailsOnFilesEmptyAndOverlongPaths) {
  temp_dir_t tmp;
  write_file(tmp.file("f"), "x");
  log_capture_t log;
  EXPECT_FALSE(make_dir(tmp.file("f").c_str()));
  // Creation fails when an existing level is a regular file.
  EXPECT_FALSE(make_dir(tmp.file("f/sub").c_str()));
  EXPECT_FALSE(make_dir(""));
  EXPECT_TRUE(log.contains("dir is empty"));
  // One component of kPathMax bytes puts the whole path over the limit.
  std::string deep = tmp.path() + "/" + std::string(kPathMax, 'd');
  EXPECT_FALSE(make_dir(deep.c_str()));
}

TEST(IsFileIsDir, ClassifyPaths) {
  temp_dir_t tmp;
  write_file(tmp.file("f"), "x");
  ASSERT_TRUE(make_dir(tmp.file("d").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("d").c_str(), tmp.file("ld").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()));
  // The link to a directory classifies as a directory, so both checks follow links; a dangling
  // link is neither.
  struct {
    std::string path;
    bool file, dir;
  } cases[] = {
      {tmp.file("f"), true, false},
      {tmp.file("d"), false, true},
      {tmp.file("ld"), false, true},
      {tmp.file("dangling"), false, false},
      {tmp.file("none"), false, false},
      {"", false, false},
      {tmp.path() + "/" + std::string(kPathMax, 'f'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file, is_file(c.path.c_str())) << c.path;
    EXPECT_EQ(c.dir, is_dir(c.path.c_str())) << c.path;
  }
  EXPECT_FALSE(is_file(nullptr));
  EXPECT_FALSE(is_dir(nullptr));
}

TEST(IsDirEmpty, TrueOnlyWithoutEntries) {
  temp_dir_t tmp;
  EXPECT_TRUE(is_dir_empty(tmp.path().c_str()));
  // A missing directory counts as empty, while the hidden file below makes the directory
  // non-empty.
  EXPECT_TRUE(is_dir_empty(tmp.file("missing").c_str()));
  write_file(tmp.file(".hidden"), "");
  EXPECT_FALSE(is_dir_empty(tmp.path().c_str()));
}

TEST(FileDelete, RemovesFilesAndLinksButNotDirectories) {
  temp_dir_t tmp;
  // Deleting something that does not exist counts as success.
  EXPECT_TRUE(file_delete(tmp.file("missing").c_str()));
  write_file(tmp.file("f"), "x");
  EXPECT_TRUE(file_delete(tmp.file("f").c_str()));
  EXPECT_FALSE(exists_no_follow(tmp.file("f")));
  // A link goes, its target stays (also a dangling one is removed).
  write_file(tmp.file("target"), "keep");
  ASSERT_EQ(0, symlink(tmp.file("target").c_str(), tmp.file("link").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()));
  EXPECT_TRUE(file_delete(tmp.file("link").c_str()));
  EXPECT_TRUE(file_delete(tmp.file("dangling").c_str()));
  EXPECT_FALSE(exists_no_follow(tmp.file("link")));
  EXPECT_FALSE(exists_no_follow(tmp.file("dangling")));
  EXPECT_EQ("keep", read_file(tmp.file("target")));

  log_capture_t log;
  ASSERT_TRUE(make_dir(tmp.file("d").c_str()));
  // A directory is refused and left in place.
  EXPECT_FALSE(file_delete(tmp.file("d").c_str()));
  EXPECT_TRUE(is_dir(tmp.file("d").c_str()));
  EXPECT_FALSE(file_delete(""));
  EXPECT_FALSE(file_delete((tmp.path() + "/" + std::string(kPathMax, 'f')).c_str()));
}

TEST(DirDelete, RemovesATreeWithoutFollowingLinks) {
  temp_dir_t tmp;
  ASSERT_TRUE(make_dir(tmp.file("tree/a/b").c_str()));
  write_file(tmp.file("tree/f1"), "1");
  write_file(tmp.file("tree/a/f2"), "2");
  write_file(tmp.file("tree/a/b/f3"), "3");
  // Links inside the tree to a directory and a file outside it.
  ASSERT_TRUE(make_dir(tmp.file("outside/sub").c_str()));
  write_file(tmp.file("outside/sub/keep"), "k");
  ASSERT_EQ(0, symlink(tmp.file("outside").c_str(), tmp.file("tree/a/to_dir").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("outside/sub/keep").c_str(), tmp.file("tree/to_file").c_str()));

  // Links inside the tree are removed as links, so the outside directory and file they point to
  // survive.
  EXPECT_TRUE(dir_delete(tmp.file("tree").c_str()));
  EXPECT_FALSE(exists_no_follow(tmp.file("tree")));
  EXPECT_EQ("k", read_file(tmp.file("outside/sub/keep")));
  EXPECT_TRUE(dir_delete(tmp.file("tree").c_str())) << "already gone";
}

TEST(DirDelete, RefusesLinksFilesAndOverlongPaths) {
  temp_dir_t tmp;
  ASSERT_TRUE(make_dir(tmp.file("real").c_str()));
  write_file(tmp.file("real/keep"), "k");
  ASSERT_EQ(0, symlink(tmp.file("real").c_str(), tmp.file("link").c_str()));
  write_file(tmp.file("f"), "x");
  log_capture_t log;
  // A link to a directory is refused, although is_dir follows it, and the target's content is
  // untouched.
  EXPECT_FALSE(dir_delete(tmp.file("link").c_str()));
  EXPECT_EQ("k", read_file(tmp.file("real/keep")));
  EXPECT_FALSE(dir_delete(tmp.file("f").c_str()));
  EXPECT_TRUE(is_file(tmp.file("f").c_str()));
  // 256 bytes is one too many for a tree walk.
  std::string long_dir = tmp.path() + "/";
  // The padding makes the whole path exactly 256 bytes, whatever the temp directory's length.
  long_dir += std::string(256 - long_dir.size(), 'd');
  EXPECT_FALSE(dir_delete(long_dir.c_str()));
  EXPECT_FALSE(dir_delete(nullptr));
}

TEST(DeleteWait, RefusesTheOtherKindAndWaitsForRemoval) {
  temp_dir_t tmp;
  write_file(tmp.file("f"), "x");
  ASSERT_TRUE(make_dir(tmp.file("d/e").c_str()));
  log_capture_t log;
  // Each wait variant refuses the other kind of entry and logs why.
  EXPECT_FALSE(del_file_wait(tmp.file("d").c_str(), 10));
  EXPECT_TRUE(log.contains("dir is a dir"));
  EXPECT_FALSE(del_dir_wait(tmp.file("f").c_str(), 10));
  EXPECT_TRUE(log.contains("dir is a file"));
  EXPECT_TRUE(del_file_wait(tmp.file("f").c_str(), 10));
  // The directory is removed even though it still holds the subdirectory e.
  EXPECT_TRUE(del_dir_wait(tmp.file("d").c_str(), 10));
  EXPECT_FALSE(exists_no_follow(tmp.file("f")));
  EXPECT_FALSE(exists_no_follow(tmp.file("d")));
}

TEST(CopyFile, CopiesIntoNewAndExistingFiles) {
  temp_dir_t tmp;
  std::string data(20000, '\0');
  // Multiplying by 7 cycles through every byte value, zeros included, so the copy must not stop at
  // a zero byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  write_file(tmp.file("src"), data);
  // New file in missing directories.
  ASSERT_EQ(0, copy_file(tmp.file("src").c_str(), tmp.file("x/y/dst").c_str()));
  EXPECT_EQ(data, read_file(tmp.file("x/y/dst")));
  // A longer existing destination loses its old tail.
  write_file(tmp.file("old"), std::string(50000, 'z'));
  // The old 50000-byte content is truncated to the 20000 copied bytes.
  ASSERT_EQ(0, copy_file(tmp.file("src").c_str(), tmp.file("old").c_str()));
  EXPECT_EQ(data, read_file(tmp.file("old")));
  // An empty source gives an empty destination.
  write_file(tmp.file("empty"), "");
  ASSERT_EQ(0, copy_file(tmp.file("empty").c_str(), tmp.file("old").c_str()));
  EXPECT_EQ("", read_file(tmp.file("old")));
}

TEST(CopyFile, RefusesTheSameFileUnderAnyName) {
  temp_dir_t tmp;
  write_file(tmp.file("src"), "data");
  ASSERT_EQ(0, link(tmp.file("src").c_str(), tmp.file("hard").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("src").c_str(), tmp.file("soft").c_str()));
  ASSERT_TRUE(make_dir(tmp.file("d").c_str()));
  // A hard link, a symlink, a path through ".." and a backslash path all name the source, and each
  // is refused with KOVA_EINVAL while the source keeps its data.
  const std::string same[] = {tmp.file("src"), tmp.file("hard"), tmp.file("soft"),
                              tmp.file("d/../src"), tmp.path() + "\\src"};
  for (const std::string& dst : same) {
    SCOPED_TRACE(dst);
    log_capture_t log;
    EXPECT_EQ(KOVA_EINVAL, copy_file(tmp.file("src").c_str(), dst.c_str()));
    EXPECT_TRUE(log.contains("both same path"));
    EXPECT_EQ("data", read_file(tmp.file("src")));
  }
}

TEST(CopyFile, ReportsBadSources) {
  temp_dir_t tmp;
  log_capture_t log;
  // A missing source gives KOVA_ENOENT and no destination is created.
  EXPECT_EQ(KOVA_ENOENT, copy_file(tmp.file("missing").c_str(), tmp.file("dst").c_str()));
  EXPECT_TRUE(log.contains("file_open_rb2 failed"));
  EXPECT_FALSE(exists_no_follow(tmp.file("dst")));
  EXPECT_EQ(KOVA_EIO, copy_file(tmp.path().c_str(), tmp.file("dst").c_str()));
  EXPECT_EQ(KOVA_EINVAL, copy_file("", tmp.file("dst").c_str()));
  std::string long_name = tmp.path() + "/" + std::string(256, 'n');
  // KOVA_EINVAL rather than KOVA_ENOENT shows the destination's length is checked before the
  // source is opened.
  EXPECT_EQ(KOVA_EINVAL, copy_file(tmp.file("missing").c_str(), long_name.c_str()));
}

TEST(CopyFile, FailedWriteDeletesOnlyADestinationItCreated) {
  temp_dir_t tmp;
  write_file(tmp.file("src"), std::string(100000, 's'));
  // A pre-existing destination (here a link to a full disk) is kept.
  ASSERT_EQ(0, symlink("/dev/full", tmp.file("full").c_str()));
  {
    log_capture_t log;
    // Writing to /dev/full fails, and because the link existed before the copy, it is kept.
    EXPECT_EQ(KOVA_EIO, copy_file(tmp.file("src").c_str(), tmp.file("full").c_str()));
    EXPECT_TRUE(log.contains("file_write failed"));
    EXPECT_TRUE(exists_no_follow(tmp.file("full")));
  }
  // A destination the copy created is removed: a file size limit makes the
  // write fail after creation (in a child, which may take the limit).
  std::string src = tmp.file("src");
  std::string dst = tmp.file("new");
  int code = run_in_child([&] {
    // With SIGXFSZ ignored, going past the limit makes the write fail instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // The 4096-byte limit is far below the 100000-byte source, so the write fails after the
    // destination is created.
    struct rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
    if (copy_file(src.c_str(), dst.c_str()) != KOVA_EIO) return 2;
    // Codes 1 to 3 tell which step went wrong; 0 means the created destination was removed.
    return exists_no_follow(dst) ? 3 : 0;
  });
  EXPECT_EQ(0, code);
}

TEST(GetFileSize2, SizeOrMinusOne) {
  temp_dir_t tmp;
  write_file(tmp.file("f"), std::string(12345, 'x'));
  EXPECT_EQ(12345, get_file_size2(tmp.file("f").c_str()));
  write_file(tmp.file("e"), "");
  EXPECT_EQ(0, get_file_size2(tmp.file("e").c_str()));
  EXPECT_EQ(-1, get_file_size2(tmp.file("missing").c_str()));
  EXPECT_EQ(-1, get_file_size2(""));
  EXPECT_EQ(-1, get_file_size2(nullptr));
}

TEST(DirListing, ListsEveryEntryWithItsKind) {
  temp_dir_t tmp;
  write_file(tmp.file("file"), "x");
  ASSERT_TRUE(make_dir(tmp.file("sub").c_str()));
  ASSERT_EQ(0, symlink(tmp.file("sub").c_str(), tmp.file("link").c_str()));
  dir_t* dir = dir_open(tmp.path().c_str());
  ASSERT_NE(nullptr, dir);
  std::set<std::pair<std::string, int>> seen;
  // A set of name and kind pairs makes the check independent of listing order.
  for (const dir_entry_t* e = dir_read(dir); e; e = dir_read(dir)) seen.emplace(e->name, e->type);
  EXPECT_EQ(nullptr, dir_read(dir)) << "stays at the end";
  dir_close(dir);
  // "." and ".." are listed, and the link to sub has the file kind, so entry kinds do not follow
  // links.
  std::set<std::pair<std::string, int>> expected = {{".", kDirEntryDir},
                                                    {"..", kDirEntryDir},
                                                    {"file", kDirEntryFile},
                                                    {"sub", kDirEntryDir},
                                                    {"link", kDirEntryFile}};
  EXPECT_EQ(expected, seen);
  dir_close(nullptr);
  // dir_close and dir_read both accept null.
  EXPECT_EQ(nullptr, dir_read(nullptr));
}

TEST(DirListing, OpenNeedsAnExistingDirectory) {
  temp_dir_t tmp;
  write_file(tmp.file("file"), "x");
  ASSERT_EQ(0, symlink(tmp.path().c_str(), tmp.file("link").c_str()));
  struct {
    std::string path;
    int err;
  } cases[] = {
      {"", KOVA_ENOTDIR}, {tmp.file("missing"), KOVA_ENOTDIR}, {tmp.file("file"), KOVA_ENOTDIR}};
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(nullptr, dir_open(c.path.c_str())) << c.path;
    EXPECT_EQ(c.err, errno) << c.path;
  }
  errno = 0;
  EXPECT_EQ(nullptr, dir_open(nullptr));
  // A null path sets KOVA_EFAULT instead.
  EXPECT_EQ(KOVA_EFAULT, errno);
  // An ordinary listing follows a link to a directory.
  dir_t* dir = dir_open(tmp.file("link").c_str());
  EXPECT_NE(nullptr, dir);
  dir_close(dir);
}

}  // namespace
