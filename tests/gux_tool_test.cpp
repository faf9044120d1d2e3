/*
 * Tests the process and environment helpers: executable path and directory, current directory and
 * its parent, temporary directory, user name, random UUIDs, clocks, shell commands, a
 * mobile-number check and the CPU count. Expected values come from the same POSIX sources queried
 * directly (getcwd, getpwuid, getenv, sysconf). Size checks follow one rule: the text, any added
 * separator and the terminator must all fit, and otherwise 0 is returned with an empty string and
 * a log line. Checks that change the current directory run in a forked child so the host's
 * directory stays put.
 */
#include "gux/gux_tool.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "gux/gux_file.h"
#include "test_util.h"

namespace {

std::string real_cwd() {
  char buf[PATH_MAX];
  // An empty string if getcwd fails.
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Runs `body` in a forked child (which may change its own current directory)
// and returns its exit code (255 on abnormal end).
template <typename F>
int run_in_child(F body) {
  pid_t pid = fork();
  // The child leaves through _exit with body's return value, skipping exit handlers and buffered
  // output inherited from the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  // A failed fork, a failed wait or a child that did not exit normally, e.g. killed by a signal,
  // all give 255.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST(ExePath, PathAndDirectoryAgree) {
  char exe[PATH_MAX];
  int n = get_exe_path(exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), strlen(exe));
  EXPECT_TRUE(is_file(exe));
  std::string path(exe);
  // The directory is everything before the last '/'.
  std::string dir = path.substr(0, path.rfind('/'));

  char out[PATH_MAX];
  EXPECT_EQ(static_cast<int>(dir.size()), get_exe_dir(out, sizeof out, false));
  EXPECT_EQ(dir, out);
  // With the flag true a '/' is appended and the returned length grows by 1.
  EXPECT_EQ(static_cast<int>(dir.size() + 1), get_exe_dir(out, sizeof out, true));
  EXPECT_EQ(dir + "/", out);
  // Exactly enough room, then one byte short.
  EXPECT_EQ(static_cast<int>(dir.size()),
            get_exe_dir(out, static_cast<int>(dir.size() + 1), false));
  log_capture_t log;
  EXPECT_EQ(0, get_exe_dir(out, static_cast<int>(dir.size() + 1), true));
  EXPECT_STREQ("", out);
  EXPECT_TRUE(log.contains("buffer too small"));
  EXPECT_EQ(0, get_exe_dir(out, 1, false));
  EXPECT_EQ(0, get_exe_dir(nullptr, 100, false));
}

TEST(ExePath, BadBuffersFailWithoutEndingTheHost) {
  log_capture_t log;
  EXPECT_EQ(0, get_exe_path(nullptr, 10));
  char out[4] = "abc";
  EXPECT_EQ(0, get_exe_path(out, 0));
  EXPECT_TRUE(log.contains("path && path_len"));
  // Four bytes cannot hold any executable path, so the call returns 0 with an empty string and
  // logs the failure.
  EXPECT_EQ(0, get_exe_path(out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_TRUE(log.contains("GetModuleFileNameA failed"));
}

TEST(CurDir, MatchesTheProcessDirectoryAndChecksRoom) {
  const std::string cwd = real_cwd();
  ASSERT_FALSE(cwd.empty());
  // At "/" the separator is not doubled, so the length arithmetic below would not hold there.
  ASSERT_NE("/", cwd) << "the test expects to run below the root";
  const int n = static_cast<int>(cwd.size());
  char out[PATH_MAX];
  EXPECT_EQ(n, get_cur_dir(out, sizeof out, false));
  EXPECT_EQ(cwd, out);
  EXPECT_EQ(n + 1, get_cur_dir(out, sizeof out, true));
  EXPECT_EQ(cwd + "/", out);

  struct {
    int len;
    bool keep;
    int result;
  } cases[] = {
      {n + 1, false, n},
      {n, false, 0},  // the terminator must fit
      {n + 2, true, n + 1},
      {n + 1, true, 0},  // so must the added separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "len " << c.len << " keep " << c.keep);
    log_capture_t log;
    EXPECT_EQ(c.result, get_cur_dir(out, c.len, c.keep));
    // The message is logged exactly in the failing cases, and each failure leaves an empty string.
    EXPECT_EQ(c.result == 0, log.contains("buffer too small"));
    if (c.result == 0) {
      EXPECT_STREQ("", out);
    }
  }
  log_capture_t log;
  EXPECT_EQ(0, get_cur_dir(nullptr, 10, false));
  EXPECT_EQ(0, get_cur_dir(out, 0, false));
  EXPECT_TRUE(log.contains("invalid dir or dir_len"));
  // None of the calls above changed the process's current directory.
  EXPECT_EQ(cwd, real_cwd()) << "the library never moves the host's current directory";
}

TEST(CurDir, ParentOfTheCurrentDirectory) {
  const std::string cwd = real_cwd();
  // The parent is the path before the last '/', which is empty for a directory directly under the
  // root.
  const std::string parent = cwd.substr(0, cwd.rfind('/'));
  char out[PATH_MAX];
  if (parent.empty()) GTEST_SKIP() << "running in a child of the root";
  EXPECT_EQ(static_cast<int>(parent.size()), get_cur_dir_parent(out, sizeof out, false));
  EXPECT_EQ(parent, out);
  EXPECT_EQ(static_cast<int>(parent.size() + 1), get_cur_dir_parent(out, sizeof out, true));
  EXPECT_EQ(parent + "/", out);
}

TEST(CurDir, RootAndItsChildren) {
  int code = run_in_child([&] {
    char out[16];
    // At "/" both forms give "/" with length 1; the root has no parent, so that call gives 0 and
    // an empty string.
    if (chdir("/") != 0) return 1;
    if (get_cur_dir(out, sizeof out, false) != 1 || strcmp(out, "/") != 0) return 2;
    if (get_cur_dir(out, sizeof out, true) != 1 || strcmp(out, "/") != 0) return 3;
    if (get_cur_dir_parent(out, sizeof out, true) != 0 || out[0] != '\0') return 4;
    if (chdir("/tmp") != 0) return 5;
    // The parent of "/tmp" is "/" with or without the separator flag.
    if (get_cur_dir_parent(out, sizeof out, false) != 1 || strcmp(out, "/") != 0) return 6;
    if (get_cur_dir_parent(out, sizeof out, true) != 1 || strcmp(out, "/") != 0) return 7;
    return 0;
  });
  EXPECT_EQ(0, code);
}

TEST(TempDir, ComputedOnceWithoutTrailingSeparator) {
  const char* dir = get_temp_dir();
  ASSERT_NE(nullptr, dir);
  size_t n = strlen(dir);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(n == 1 || dir[n - 1] != '/') << dir;
  EXPECT_TRUE(is_dir(dir)) << dir;
  // The same pointer comes back on a second call.
  EXPECT_EQ(dir, get_temp_dir());
  const char* env = getenv("TMPDIR");
  // TMPDIR when set and non-empty, otherwise "/tmp"; trailing slashes are removed unless the path
  // is just "/".
  std::string expected = env && *env ? env : "/tmp";
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(expected, dir);
}

TEST(UserName, TheEffectiveUsersName) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(nullptr, pw);
  const std::string name = pw->pw_name;
  char out[256];
  // len is the capacity on entry and, on success, the name's length plus the terminator.
  int len = sizeof out;
  ASSERT_TRUE(get_user_name(out, &len));
  EXPECT_EQ(name, out);
  EXPECT_EQ(static_cast<int>(name.size() + 1), len);
  // Room for the name but not its terminator.
  log_capture_t log;
  len = static_cast<int>(name.size());
  // Only tried for names longer than one byte, since a capacity of 1 is tested just below.
  if (len > 1) {
    EXPECT_FALSE(get_user_name(out, &len));
    EXPECT_EQ(0, len);
    EXPECT_TRUE(log.contains("GetUserNameA failed"));
  }
  len = 1;
  EXPECT_FALSE(get_user_name(out, &len));
  EXPECT_FALSE(get_user_name(out, nullptr));
  EXPECT_TRUE(log.contains("invalid user_name or user_name_len"));
}

TEST(Uuid, RandomVersion4WithRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    uint8_t id[16];
    ASSERT_TRUE(uuid_create(id));
    // The high nibble of byte 6 must be 4 and the top two bits of byte 8 must be 10; the 100
    // identifiers must all differ.
    EXPECT_EQ(0x40, id[6] & 0xF0);
    EXPECT_EQ(0x80, id[8] & 0xC0);
    seen.emplace(reinterpret_cast<char*>(id), sizeof id);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(Clock, CountersAdvanceAcrossASleep) {
  // A test binary is not a GUI process.
  EXPECT_FALSE(is_gui_process());
  uint64_t us0 = perf_count_us();
  uint32_t ms0 = tick_count_ms();
  sleep_ms(30);
  uint64_t us1 = perf_count_us();
  uint32_t ms1 = tick_count_ms();
  EXPECT_GE(us1 - us0, 30000u);
  // The cast keeps the difference correct across a wrap of the 32-bit millisecond counter.
  EXPECT_GE(static_cast<uint32_t>(ms1 - ms0), 29u);  // each clock read rounds down
}

TEST(ShellExec, ReturnsTheCommandsStatus) {
  temp_dir_t tmp;
  struct {
    std::string cmd;
    int result;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"printf hi > '" + tmp.file("out") + "'", 0},
      {"kill -9 $$", 128 + 9},
      {"/no/such/program 2>/dev/null", 127},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, shell_exec(c.cmd.c_str())) << c.cmd;
  EXPECT_EQ("hi", read_file(tmp.file("out")));
  log_capture_t log;
  // An empty or null command returns -1 and logs.
  EXPECT_EQ(-1, shell_exec(""));
  EXPECT_EQ(-1, shell_exec(nullptr));
  EXPECT_TRUE(log.contains("empty command"));
}

TEST(MobileNumber, ElevenDigitsStartingOneThreeToNine) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"13812345678", true},   {"19912345678", true},
      {"12812345678", false},  {"10812345678", false},
      {"23812345678", false},  {"1381234567", false},
      {"138123456789", false}, {"1381234567a", false},
      {"138 2345678", false},  {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ok, is_mobile_number(c.text, static_cast<int>(strlen(c.text)))) << c.text;
  }
  // Only the counted bytes are checked, so 10 of the 11 digits are too few.
  EXPECT_FALSE(is_mobile_number("13812345678", 10)) << "the length counts, not the terminator";
  EXPECT_FALSE(is_mobile_number(nullptr, 11));
}

TEST(CpuCount, OnlineProcessors) {
  EXPECT_GE(cpu_count(), 1);
  // The count must equal the number of online processors reported by sysconf.
  EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), cpu_count());
}

}  // namespace
