/*
 * Exercises fp_write on stdio streams and the handle functions that open, position, size, read,
 * write, truncate, append and flush files. Each test checks return values, errno where it is set,
 * and the messages caught by log_capture_t. Failures are driven with kFileNone, directories,
 * missing paths, /dev/full and a pipe. handle_closer_t closes each handle when its scope ends,
 * even after a failed ASSERT returns early.
 */
#include "gux/gux_fio.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "gux/gux_file.h"
#include "test_util.h"

namespace {

// Closes the handle at the end of a test.
struct handle_closer_t {
  file_handle_t fd = kFileNone;
  ~handle_closer_t() { file_close(&fd); }
};

// Null stream, null data and zero length each give false, and the two data checks share one
// message.
TEST(FpWrite, RejectsBadArguments) {
  log_capture_t log;
  EXPECT_FALSE(fp_write(nullptr, "x", 1));
  EXPECT_TRUE(log.contains("invalid fp"));
  EXPECT_FALSE(fp_write(stderr, nullptr, 1));
  EXPECT_FALSE(fp_write(stderr, "x", 0));
  EXPECT_TRUE(log.contains("invalid data or len"));
}

TEST(FpWrite, WritesEveryByte) {
  temp_dir_t tmp;
  FILE* fp = fopen(tmp.file("out").c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  std::string data(100000, 'a');
  data[777] = '\0';
  EXPECT_TRUE(fp_write(fp, data.data(), data.size()));
  fclose(fp);
  EXPECT_EQ(data, read_file(tmp.file("out")));
}

TEST(FpWrite, FullDiskLogsTheDiskFullLine) {
  FILE* fp = fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, fp);
  // Without this the bytes would sit in the stdio buffer, and the error would only surface at
  // fclose.
  setvbuf(fp, nullptr, _IONBF, 0);  // the failure must show at the write itself
  log_capture_t log;
  // The disk-full line goes to stderr as well as to the log, so capture has to start before the
  // call.
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_FALSE(fp_write(fp, "data", 4));
  EXPECT_EQ(KOVA_ENOSPC, errno);
  std::string err = testing::internal::GetCapturedStderr();
  fclose(fp);
  EXPECT_TRUE(log.contains("[ERROR][DISK_FULL]fwrite_once failed"));
  EXPECT_NE(std::string::npos, err.find("[ERROR][DISK_FULL]fwrite_once failed\n"));
}

// Expected codes: 0 for a file, with a backslash accepted as a separator; KOVA_ENOENT for a
// missing file or a path under a file; KOVA_EIO for a directory; KOVA_EINVAL for an empty or
// over-long path.
TEST(FileOpen, ResultsOfOpeningForReading) {
  temp_dir_t tmp;
  write_file(tmp.file("f"), "x");
  struct {
    std::string path;
    int result;
  } cases[] = {
      {tmp.file("f"), 0},
      {tmp.path() + "\\f", 0},
      {tmp.file("missing"), KOVA_ENOENT},
      {tmp.file("f/below_a_file"), KOVA_ENOENT},
      {tmp.path(), KOVA_EIO},
      {"", KOVA_EINVAL},
      {tmp.path() + "/" + std::string(kPathMax, 'n'), KOVA_EINVAL},
  };
  for (const auto& c : cases) {
    handle_closer_t h;
    // Preset away from kFileNone so the next check proves the handle is written both on success
    // and on failure.
    h.fd = 12345;
    EXPECT_EQ(c.result, file_open_rb2(&h.fd, c.path.c_str())) << c.path;
    EXPECT_EQ(c.result == 0, h.fd != kFileNone) << c.path;
  }
  EXPECT_EQ(KOVA_EINVAL, file_open_rb2(nullptr, tmp.file("f").c_str()));
  // Not-found is an answer, not an error.
  log_capture_t log;
  handle_closer_t h;
  EXPECT_EQ(KOVA_ENOENT, file_open_rb2(&h.fd, tmp.file("missing").c_str()));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(KOVA_EIO, file_open_rw2(&h.fd, tmp.path().c_str()));
  EXPECT_TRUE(log.contains("CreateFile failed"));
  // file_open_rw2 returns KOVA_ENOENT rather than creating the missing parent directory, unlike
  // file_open_ab.
  EXPECT_EQ(KOVA_ENOENT, file_open_rw2(&h.fd, tmp.file("no_dir/f").c_str()));
}

TEST(FileHandle, SeekTellSizeTruncateAndRead) {
  temp_dir_t tmp;
  handle_closer_t h;
  ASSERT_EQ(0, file_open_rw2(&h.fd, tmp.file("f").c_str()));
  ASSERT_TRUE(file_write(h.fd, "0123456789", 10));
  uint64_t pos = 99;
  ASSERT_TRUE(file_tell(h.fd, &pos));
  EXPECT_EQ(10u, pos);
  ASSERT_TRUE(file_seek(h.fd, 3));
  EXPECT_EQ(10, file_get_size(h.fd));
  ASSERT_TRUE(file_tell(h.fd, &pos));
  EXPECT_EQ(3u, pos) << "file_get_size keeps the position";
  // 3 + 2 - 1 leaves the position at 4, so the read returns the six bytes from '4' to the end.
  ASSERT_TRUE(file_move(h.fd, 2));
  ASSERT_TRUE(file_move(h.fd, -1));
  char buf[16] = {};
  EXPECT_EQ(6, file_read2(h.fd, buf, sizeof buf)) << "stops at the end of the file";
  EXPECT_STREQ("456789", buf);
  // At the end of the file a read returns 0, which is kept apart from the -1 of a failure.
  EXPECT_EQ(0, file_read2(h.fd, buf, sizeof buf));
  ASSERT_TRUE(file_seek_end(h.fd, &pos));
  EXPECT_EQ(10u, pos);

  ASSERT_TRUE(file_truncate(h.fd, 4));
  EXPECT_EQ(4, file_get_size(h.fd));
  // The bytes go at the new end, offset 4, not at the position 10 left by file_seek_end.
  ASSERT_TRUE(file_append(h.fd, "ab", 2));
  EXPECT_TRUE(file_flush(h.fd));
  EXPECT_EQ("0123ab", read_file(tmp.file("f")));
  ASSERT_TRUE(file_truncate(h.fd, 8));
  EXPECT_EQ(std::string("0123ab\0\0", 8), read_file(tmp.file("f")));
}

// Four 3-byte writes arrive separately, so file_read2 must loop over several reads to reach 9.
// Closing the write end then lets the call that asks for 16 return the 3 bytes left instead of
// waiting.
TEST(FileHandle, Read2CollectsPiecesUntilTheLengthIsReached) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::thread writer([&] {
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(3, write(fds[1], "abc", 3));
      usleep(2000);
    }
    close(fds[1]);
  });
  char buf[16] = {};
  EXPECT_EQ(9, file_read2(fds[0], buf, 9));
  EXPECT_STREQ("abcabcabc", buf);
  EXPECT_EQ(3, file_read2(fds[0], buf, sizeof buf));
  writer.join();
  close(fds[0]);
}

TEST(FileHandle, FailuresOnABadHandleAreLogged) {
  log_capture_t log;
  const file_handle_t bad = kFileNone;
  uint64_t pos = 7;
  EXPECT_FALSE(file_tell(bad, &pos));
  // file_tell zeroes its output on failure.
  EXPECT_EQ(0u, pos);
  EXPECT_TRUE(log.contains("GetFilePointerEx failed"));
  EXPECT_EQ(-1, file_get_size(bad));
  EXPECT_TRUE(log.contains("of_file_tell failed"));
  EXPECT_FALSE(file_seek(bad, UINT64_MAX));
  // The offset is logged as an unsigned decimal.
  EXPECT_TRUE(log.contains("[off=18446744073709551615]SetFilePointerEx failed"));
  EXPECT_FALSE(file_move(bad, 1));
  EXPECT_FALSE(file_seek_end(bad, &pos));
  EXPECT_FALSE(file_truncate(bad, 1));
  EXPECT_TRUE(log.contains("SetFileValidData failed"));
  char buf[4];
  EXPECT_EQ(-1, file_read2(bad, buf, sizeof buf));
  EXPECT_TRUE(log.contains("ReadFile failed"));
  EXPECT_TRUE(log.contains("fle_read_once failed"));
  EXPECT_FALSE(file_flush(bad));
  EXPECT_TRUE(log.contains("FlushFileBuffers failed"));
  // file_append fails at its file_seek_end step, before anything is written.
  EXPECT_FALSE(file_append(bad, "x", 1));
  EXPECT_TRUE(log.contains("file_seek_end failed"));
  errno = 0;
  EXPECT_FALSE(file_write(bad, "x", 1));
  // An ordinary write failure sets KOVA_EIO, which is kept apart from the KOVA_ENOSPC of a full
  // disk.
  EXPECT_EQ(KOVA_EIO, errno);
  EXPECT_TRUE(log.contains("os_file_write_once failed"));
}

TEST(FileHandle, WriteToAFullDiskSetsEnospc) {
  handle_closer_t h;
  ASSERT_EQ(0, file_open_rw2(&h.fd, "/dev/full"));
  log_capture_t log;
  testing::internal::CaptureStderr();
  errno = 0;
  // No setvbuf is needed here because the handle write reports the failure at the call itself.
  EXPECT_FALSE(file_write(h.fd, "data", 4));
  EXPECT_EQ(KOVA_ENOSPC, errno);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.contains("[ERROR][DISK_FULL]os_file_write_once failed"));
  EXPECT_NE(std::string::npos, err.find("[ERROR][DISK_FULL]os_file_write_once failed\n"));
}

TEST(FileOpenAb, CreatesTheDirectoryAndAlwaysAppends) {
  temp_dir_t tmp;
  std::string path = tmp.file("new/dir/log.txt");
  {
    handle_closer_t h;
    ASSERT_TRUE(file_open_ab(&h.fd, path.c_str()));
    ASSERT_TRUE(file_write(h.fd, "one,", 4));
  }
  {
    handle_closer_t h;
    ASSERT_TRUE(file_open_ab(&h.fd, path.c_str()));
    uint64_t pos = 0;
    ASSERT_TRUE(file_tell(h.fd, &pos));
    EXPECT_EQ(4u, pos) << "opens at the end";
    // Even after seeking to 0 the write lands at the end, which gives one,two.
    ASSERT_TRUE(file_seek(h.fd, 0));
    ASSERT_TRUE(file_write(h.fd, "two", 3));
  }
  EXPECT_EQ("one,two", read_file(path));

  log_capture_t log;
  handle_closer_t h;
  EXPECT_FALSE(file_open_ab(&h.fd, ""));
  EXPECT_TRUE(log.contains("empty path"));
  EXPECT_FALSE(file_open_ab(&h.fd, tmp.path().c_str()));
  EXPECT_TRUE(log.contains("CreateFile failed"));
  EXPECT_EQ(kFileNone, h.fd);
}

// A host's files are opened where its path leads, links included, and no
// handle passes to a child program the host starts.
TEST(FileOpen, HandlesFollowLinksAndAreClosedOnExec) {
  temp_dir_t tmp;
  write_file(tmp.file("r"), "x");
  ASSERT_EQ(0, symlink(tmp.file("r").c_str(), tmp.file("link").c_str()));
  handle_closer_t rb, link, rw, ab;
  ASSERT_EQ(0, file_open_rb2(&rb.fd, tmp.file("r").c_str()));
  ASSERT_EQ(0, file_open_rb2(&link.fd, tmp.file("link").c_str()));
  ASSERT_EQ(0, file_open_rw2(&rw.fd, tmp.file("w").c_str()));
  ASSERT_TRUE(file_open_ab(&ab.fd, tmp.file("a/b").c_str()));
  // Each of the four open functions marks its descriptor FD_CLOEXEC.
  for (int fd : {rb.fd, link.fd, rw.fd, ab.fd}) {
    const int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(0, flags & FD_CLOEXEC) << fd;
  }
}

}  // namespace
