/*
 * Checks the logger from the outside: the dated path of the log file, the exact bytes of each
 * line, level labels and the threshold, capture and echo, the switch to a new file when the date
 * changes, file modes and close-on-exec, refusal of symbolic links, dump files, the choice of base
 * directory and the KOVA_LOG_DIR setting. Most tests use the LogFile fixture, which closes any
 * earlier log and opens a log named "t" in a new scratch directory, so each test starts from an
 * empty file. Tests that need no log or a default name close it themselves. Tests that change the
 * environment run in a forked child through run_child, so the parent keeps its logger and
 * variables.
 */
#include "gux/gux_log.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gux/gux_datetime.h"
#include "gux/gux_file.h"
#include "gux/gux_log_dir.h"
#include "gux/gux_log_file.h"
#include "kova_compress.h"
#include "test_util.h"

namespace {

// Opens a fresh log named "t" in a scratch directory for each test.
class LogFile : public ::testing::Test {
 protected:
  // Closing first drops a log that an earlier test left open; level 0 lets every level through, so
  // the label checks see each line.
  void SetUp() override {
    log_close();
    log_set_level(0);
    ASSERT_EQ(log_open(m_dir.path().c_str(), "t"), 0);
    // log_get()->path changes at a daily switch, so the fixture keeps its own copy and contents()
    // keeps reading the file opened here.
    m_path = log_get()->path;
  }
  void TearDown() override { log_close(); }

  std::string contents() const { return read_file(m_path); }

  temp_dir_t m_dir;
  std::string m_path;
};

// Each field is zero-padded by %04d%02d%02d into eight digits, so month 3 and day 5 end in "0305";
// callers take the first four characters as the year folder.
std::string today() {
  int y, m, d;
  get_current_time(&y, &m, &d, nullptr, nullptr, nullptr, nullptr);
  char buf[16];
  snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// "<dir>/YYYY/YYYYMMDD/" of today.
std::string day_dir(const std::string& dir) {
  const std::string day = today();
  return dir + "/" + day.substr(0, 4) + "/" + day + "/";
}

// Permission bits of the path itself (a link is not followed); 0 when missing.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// True only for an open stream whose descriptor has FD_CLOEXEC set: a null stream gives flags -1,
// as does a failed fcntl, and both read as false rather than crashing.
bool closed_on_exec(FILE* fp) {
  const int flags = fp ? fcntl(fileno(fp), F_GETFD) : -1;
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Clears the umask for its lifetime, so that modes show what the logger asks.
class umask_zero_t {
 public:
  // umask returns the previous mask, which the destructor puts back, so later tests create files
  // under the usual umask again.
  umask_zero_t() : m_old(umask(0)) {}
  ~umask_zero_t() { umask(m_old); }

 private:
  mode_t m_old;
};

// The name ends in "_YYYYMMDD.txt": path_filetime_offset points at those eight date digits, so the
// extension must start exactly eight bytes later and read ".txt".
TEST_F(LogFile, PathHasYearAndDateDirectoriesAndName) {
  const std::string day = today();
  EXPECT_EQ(m_path, m_dir.path() + "/" + day.substr(0, 4) + "/" + day + "/t_" + day + ".txt");
  log_t* log = log_get();
  EXPECT_EQ(log->path_ext_offset, log->path_filetime_offset + 8);
  EXPECT_EQ(std::string(log->path + log->path_ext_offset), ".txt");
}

TEST_F(LogFile, LineFormatIsExact) {
  // errno is set before the call so that the trailer must show it as err=7.
  errno = 7;
  log_write("dir/gux_unit", 12, "fn", 4, true, "[r=%d]x failed\n", 5);
  EXPECT_EQ(errno, 7);  // the logger restores errno
  const std::string line = contents();
  // A 23-character time stamp and a space, then "error*" for level 4 with the flag set, then the
  // message with its final newline dropped and padded to 33 columns: "[r=5]x failed" is 13 bytes,
  // so 20 spaces fill it and one more separates it from "| ". The trailer names only the base of
  // "dir/gux_unit", and the line ends with two spaces and CRLF.
  const std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} error\\*\\|\\[r=5\\]x failed {21}"
      "\\| \\[pid=\\d+\\]\\[tid=\\d+\\]\\[err=7\\]\\[gux_unit:12:fn\\]  \r\n");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

struct message_case_t {
  const char* message;
  const char* file;
  std::string body;  // expected bytes after the 24-byte time stamp
};

// Without a file name no trailer is written: the body is padded to 33 columns and closed by two
// spaces and CRLF. Only one final CRLF, LF or lone CR is removed, so "abc\n\n" keeps a newline
// that takes a column and 29 spaces follow it. Each case opens a new log in a new directory, so
// its line is the file's only content.
TEST_F(LogFile, MessageEndingsPaddingAndTrailer) {
  const std::string pad33(33, ' ');
  const message_case_t cases[] = {
      {"", nullptr, "info  |" + pad33 + "  \r\n"},
      {"abc\r\n", nullptr, "info  |abc" + std::string(30, ' ') + "  \r\n"},
      {"abc\n\n", nullptr, "info  |abc\n" + std::string(29, ' ') + "  \r\n"},
      {"abc\r", nullptr, "info  |abc" + std::string(30, ' ') + "  \r\n"},
  };
  for (const message_case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "message: \"" << c.message << "\"");
    log_close();
    temp_dir_t dir;
    ASSERT_EQ(log_open(dir.path().c_str(), "t"), 0);
    log_write(c.file, 1, "f", 2, false, "%s", c.message);
    const std::string line = read_file(log_get()->path);
    ASSERT_GE(line.size(), 24u);
    EXPECT_EQ(line.substr(24), c.body);
  }
}

// The line is capped at 1023 bytes: 24 of time stamp, 7 of "error*|", 988 of message and the
// 4-byte "  \r\n" make 24 + 7 + 988 + 4 = 1023, and the rest of the 2000 bytes is lost.
TEST_F(LogFile, LongMessageIsCutToExactly1023Bytes) {
  const std::string text(2000, 'x');
  log_write("unit", 1, "f", 4, true, "%s", text.c_str());
  const std::string line = contents();
  ASSERT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(24, 7), "error*|");
  EXPECT_EQ(line.substr(31, 988), std::string(988, 'x'));
  EXPECT_EQ(line.substr(1019), "  \r\n");  // no trailer room: the tail ends the line
}

// Levels 9 and 4 both print as "error", level 6 as "?", level 0 as "all" and level 3 as "warn",
// each label six columns wide with a '*' in the last column when the flag is true. After
// log_set_level(3) a level-2 line is dropped while level 3 still passes, so the threshold is
// inclusive.
TEST_F(LogFile, LabelsAndThreshold) {
  log_write(nullptr, 1, "f", 9, false, "a");
  log_write(nullptr, 1, "f", 9, true, "b");
  log_write(nullptr, 1, "f", 6, true, "c");
  log_write(nullptr, 1, "f", 0, false, "d");
  log_set_level(3);
  log_write(nullptr, 1, "f", 2, true, "dropped");
  log_write(nullptr, 1, "f", 3, true, "e");
  const std::string all = contents();
  EXPECT_NE(all.find("error |a"), std::string::npos);
  EXPECT_NE(all.find("error*|b"), std::string::npos);
  EXPECT_NE(all.find("?     |c"), std::string::npos);
  EXPECT_NE(all.find("all   |d"), std::string::npos);
  EXPECT_NE(all.find("warn *|e"), std::string::npos);
  EXPECT_EQ(all.find("dropped"), std::string::npos);
}

// While the capture object lives, lines reach it instead of the file, yet the level check still
// runs first, so "below 1" never arrives; the empty file after the scope shows that nothing went
// to it.
TEST_F(LogFile, CallbackReplacesWritingButNotTheThreshold) {
  {
    log_capture_t capture;
    log_set_level(3);
    log_write("unit", 1, "f", 2, true, "below %d", 1);
    log_write("unit", 1, "f", 4, true, "seen %d", 2);
    EXPECT_FALSE(capture.contains("below"));
    EXPECT_TRUE(capture.contains("seen 2"));
  }
  EXPECT_EQ(contents(), "");
}

// Data lines keep their bytes as given, newline included, with no padding: the 5 bytes follow
// "info  |" directly, then " | " and the trailer end in CRLF without the two spaces text lines put
// before it. Offset 23 is the space after the time stamp.
TEST_F(LogFile, DataCallsWriteHeadDataAndTrailer) {
  log_write_data("unit", 3, "f", 2, false, "AB\nCD", 5);
  const std::string all = contents();
  ASSERT_GE(all.size(), 31u);
  EXPECT_EQ(all.substr(23, 8), " info  |");
  EXPECT_EQ(all.substr(31, 5), "AB\nCD");
  EXPECT_TRUE(std::regex_match(all.substr(36),
                               std::regex(" \\| \\[pid=\\d+\\]\\[tid=\\d+\\]\\[err=\\d+\\]"
                                          "\\[unit:3:f\\]\r\n")));
}

// The echo is the file line cut before "| ": padding to 33 columns plus the separating space gives
// "echoed" and 28 spaces, then LF in place of the trailer and CRLF; the trailer still reaches the
// file.
TEST_F(LogFile, StderrEchoStopsBeforeTheTrailer) {
  log_to_stderr(true);
  testing::internal::CaptureStderr();
  log_write("unit", 1, "f", 4, true, "echoed");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(23), " error*|echoed" + std::string(28, ' ') + "\n");
  EXPECT_NE(contents().find("[unit:1:f]"), std::string::npos);
}

// Reopening on the same day appends to the day's file instead of truncating it.
TEST_F(LogFile, OpenAppendsToTheDaysFile) {
  log_write(nullptr, 1, "f", 2, false, "first");
  log_close();
  ASSERT_EQ(log_open(m_dir.path().c_str(), "t"), 0);
  log_write(nullptr, 1, "f", 2, false, "second");
  const std::string all = contents();
  EXPECT_NE(all.find("first"), std::string::npos);
  EXPECT_NE(all.find("second"), std::string::npos);
}

// A time on another day makes log_file_write open that day's year folder, date folder and file
// before writing; the new file holds only the chunk, and the path in the log record follows the
// switch.
TEST_F(LogFile, NewDateSwitchesToNewDirectories) {
  log_time_t next{2031, 1, 2, 0, 0, 1, 0};
  const char chunk[] = "line\r\n";
  EXPECT_EQ(log_file_write(log_get(), next, chunk, sizeof chunk - 1, true), 0);
  const std::string moved = m_dir.path() + "/2031/20310102/t_20310102.txt";
  EXPECT_EQ(std::string(log_get()->path), moved);
  EXPECT_EQ(read_file(moved), "line\r\n");
}

// With the umask cleared, the mode shows exactly what the logger asks for: 0640 at open and again
// after the switch. The stream is close-on-exec both times, so a program started by exec does not
// inherit it.
TEST_F(LogFile, FilesAre0640AndNotInheritedAtOpenAndAtTheDailySwitch) {
  log_close();
  umask_zero_t no_umask;
  ASSERT_EQ(log_open(m_dir.path().c_str(), "t"), 0);
  EXPECT_EQ(mode_of(log_get()->path), 0640u);
  EXPECT_TRUE(closed_on_exec(log_get()->fp));
  const log_time_t next{2031, 1, 2, 0, 0, 1, 0};
  ASSERT_EQ(log_file_write(log_get(), next, "x\r\n", 3, true), 0);
  const std::string moved = m_dir.path() + "/2031/20310102/t_20310102.txt";
  ASSERT_EQ(std::string(log_get()->path), moved);
  EXPECT_EQ(mode_of(moved), 0640u);
  EXPECT_TRUE(closed_on_exec(log_get()->fp));
}

// Stderr is captured for the whole test because both refusals are reported there with the path,
// while the calls return -KOVA_EFAULT and the target keeps "keep". The second half opens the name
// "u" because the day's "t" file is now the link and opening it again would be refused.
TEST_F(LogFile, SymbolicLinksAtTheLogPathAreRefusedNotFollowed) {
  const std::string target = m_dir.file("target");
  write_file(target, "keep");
  testing::internal::CaptureStderr();
  // At open: the day's file is a link.
  log_close();
  ASSERT_EQ(unlink(m_path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0);
  EXPECT_EQ(log_open(m_dir.path().c_str(), "t"), -KOVA_EFAULT);
  EXPECT_FALSE(log_get()->is_open);
  // At the daily switch: the next day's file is a link.
  ASSERT_EQ(log_open(m_dir.path().c_str(), "u"), 0);
  ASSERT_TRUE(make_dir((m_dir.path() + "/2031/20310102").c_str()));
  ASSERT_EQ(symlink(target.c_str(), (m_dir.path() + "/2031/20310102/u_20310102.txt").c_str()), 0);
  const log_time_t next{2031, 1, 2, 0, 0, 1, 0};
  EXPECT_EQ(log_file_write(log_get(), next, "line\r\n", 6, true), -KOVA_EFAULT);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(m_path + "]is a symbolic link: refused"), std::string::npos) << err;
  EXPECT_NE(err.find("u_20310102.txt]is a symbolic link: refused"), std::string::npos) << err;
  EXPECT_EQ(read_file(target), "keep");
}

// The 5000-byte dump is cut to kLogHexMaxBytes, lands in the folder of the day's log file and gets
// mode 0600 with the umask cleared; the later 2-byte dump leaves exactly "ab", so the file is
// truncated, not appended.
TEST_F(LogFile, DumpsLandInTheDaysFolderPrivateAndCapped) {
  umask_zero_t no_umask;
  const std::string big(5000, 'd');
  ASSERT_TRUE(log_dump_write("d.bin", big.data(), big.size()));
  const std::string path = day_dir(m_dir.path()) + "d.bin";
  EXPECT_EQ(dump_file("d.bin"), path);
  EXPECT_EQ(read_file(path), big.substr(0, kLogHexMaxBytes));
  EXPECT_EQ(mode_of(path), 0600u);
  ASSERT_TRUE(log_dump_write("d.bin", "ab", 2));  // a later dump replaces it whole
  EXPECT_EQ(read_file(path), "ab");
}

// A link at the dump path is refused and reported through the log, and the target keeps its bytes.
// Names that are empty, "." or "..", or that hold '/' or '\', are refused too, as is a null name.
TEST_F(LogFile, DumpsRefuseLinksAndNamesThatAreNotPlain) {
  const std::string target = m_dir.file("target");
  write_file(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dump_file("d.bin").c_str()), 0);
  log_capture_t capture;
  EXPECT_FALSE(log_dump_write("d.bin", "xyz", 3));
  EXPECT_TRUE(capture.contains("d.bin]is a symbolic link: refused, not followed"));
  EXPECT_EQ(read_file(target), "keep");
  for (const char* name : {"", ".", "..", "a/b", "../d.bin", "a\\b"}) {
    EXPECT_FALSE(log_dump_write(name, "x", 1)) << name;
    EXPECT_EQ(dump_file(name), "") << name;
  }
  EXPECT_FALSE(log_dump_write(nullptr, "x", 1));
  EXPECT_TRUE(capture.contains("not a plain file name"));
}

// The working directory is moved to an empty scratch folder so that a dump written to a relative
// path with no log open would show up there; the folder must stay empty, and the old directory is
// restored at the end.
TEST(LogDump, NothingIsWrittenWithoutALogFile) {
  log_close();
  temp_dir_t cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  EXPECT_FALSE(log_dump_write("d.bin", "x", 1));
  EXPECT_EQ(dump_file("d.bin"), "");
  EXPECT_TRUE(is_dir_empty(cwd.path().c_str()));
  ASSERT_EQ(chdir(old), 0);
}

// Each thread alternates between day 4 and day 5 as (i + t) % 2 flips, so threads keep switching
// files at the same time; 4 threads of 300 lines must leave 1200 newlines across the two files.
TEST_F(LogFile, WritersNeverUseAStreamTheSwitchIsClosing) {
  // Threads alternate between two dates so that nearly every chunk switches
  // files; every line must still land whole in one of the two files.
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        log_time_t when{2031, 3, (i + t) % 2 ? 4 : 5, 0, 0, 0, 0};
        char line[32];
        int n = snprintf(line, sizeof line, "t%d-%d\n", t, i);
        log_file_write(log_get(), when, line, static_cast<size_t>(n), false);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  log_close();
  const std::string all = read_file(m_dir.path() + "/2031/20310304/t_20310304.txt") +
                          read_file(m_dir.path() + "/2031/20310305/t_20310305.txt");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), kThreads * kLines);
}

// A '/' or '\' in the name, or a 300-character directory, makes log_open return -22 and leaves the
// log closed.
TEST(LogOpen, RejectsNamesWithSeparatorsAndOverlongDirectories) {
  log_close();
  temp_dir_t dir;
  EXPECT_EQ(log_open(dir.path().c_str(), "a/b"), -22);
  EXPECT_EQ(log_open(dir.path().c_str(), "a\\b"), -22);
  EXPECT_EQ(log_open(std::string(300, 'd').c_str(), "t"), -22);
  EXPECT_FALSE(log_get()->is_open);
}

// A null name takes the executable's name, "gux_log_test" here, and a directory given with a
// trailing '/' gets no second one before the year folder.
TEST(LogOpen, DefaultNameIsTheExecutable) {
  log_close();
  temp_dir_t dir;
  ASSERT_EQ(log_open((dir.path() + "/logs/").c_str(), nullptr), 0);
  const std::string day = today();
  EXPECT_EQ(std::string(log_get()->path), dir.path() + "/logs/" + day.substr(0, 4) + "/" + day +
                                              "/gux_log_test_" + day + ".txt");
  log_close();
}

// With fp cleared after close, the first write to an unopened log is not printed; the second
// reaches stderr in full, trailer and CRLF included. fp is cleared again at the end so later tests
// do not start with that stderr fallback.
TEST(LogBeforeOpen, FirstCallRedirectsToStderrSecondIsWritten) {
  log_close();
  log_get()->fp = nullptr;
  testing::internal::CaptureStderr();
  log_write("unit", 1, "f", 4, true, "first");
  log_write("unit", 1, "f", 4, true, "second");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("first"), std::string::npos);
  EXPECT_NE(err.find("error*|second"), std::string::npos);
  EXPECT_NE(err.find("[unit:1:f]  \r\n"), std::string::npos);
  log_get()->fp = nullptr;
}

struct dir_case_t {
  const char* exe;
  const char* base;  // "@" stands for the state folder + "/MELO/"
};

// The cases show the rules: a program directly in its folder logs beside itself; one under bin,
// bin/x64 or LIB logs in a MELO folder beside that folder; programs under /usr/bin, /usr/local/bin
// or /opt, and the listed interpreters, log under XDG_STATE_HOME. "/optional" is not taken for
// "/opt", so the prefix is matched as a whole folder name. A relative name like "prog" fails.
TEST(LogDirectory, ChoiceFollowsTheExecutableLocation) {
  temp_dir_t state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  const dir_case_t cases[] = {
      {"/srv/app/prog", "/srv/app/"},
      {"/srv/app/bin/prog", "/srv/app/MELO/"},
      {"/srv/app/bin/x64/prog", "/srv/app/MELO/"},
      {"/srv/app/LIB/prog", "/srv/app/MELO/"},
      {"/usr/bin/prog", "@"},
      {"/usr/local/bin/prog", "@"},
      {"/opt/app/prog", "@"},
      {"/optional/app/prog", "/optional/app/"},
      {"/srv/jdk/bin/java", "@"},
      {"/srv/jdk/java", "@"},
      {"/srv/jdk/bin/x64/java", "@"},
      // An interpreter installed under a home folder keeps nothing beside itself.
      {"/home/u/.pyenv/versions/3.11.7/bin/python3.11", "@"},
      {"/home/u/.pyenv/versions/3.11.7/bin/python3x", "/home/u/.pyenv/versions/3.11.7/MELO/"},
      {"/home/u/.nvm/versions/node/v20.1.0/bin/node", "@"},
      {"/home/u/julia-1.9/bin/julia", "@"},
  };
  for (const dir_case_t& c : cases) {
    char out[kDirBufSize];
    // The size passed is strlen + 1, the name with its terminator.
    ASSERT_TRUE(calc_base_dir_inner(c.exe, strlen(c.exe) + 1, out, false)) << c.exe;
    std::string want = c.base[0] == '@' ? state.path() + "/MELO/" : c.base;
    EXPECT_EQ(std::string(out), want) << c.exe;
  }
  char out[kDirBufSize];
  EXPECT_FALSE(calc_base_dir_inner("prog", 5, out, false));
  unsetenv("XDG_STATE_HOME");
}

TEST(LogDirectory, LogVariantAddsLogFolderAndDataDirDropsSeparator) {
  char out[kDirBufSize];
  // 18 is strlen("/srv/app/bin/prog") + 1; the log variant adds "LOG/" to the base folder the
  // previous test would choose.
  ASSERT_TRUE(calc_log_dir_inner("/srv/app/bin/prog", 18, out, true));
  EXPECT_STREQ(out, "/srv/app/MELO/LOG/");
  char data[kDirBufSize];
  // The return value is the length written, which must equal strlen and must not end in '/'.
  int n = kova_svr_get_data_dir(data, sizeof data, false);
  ASSERT_GT(n, 0);
  EXPECT_NE(data[n - 1], '/');
  EXPECT_EQ(static_cast<int>(strlen(data)), n);
}

// Names match exactly and by case; after "python3." only one or two digits may follow, so
// "python3.9" and "python3.11" count while "python3.", "python3.11a" and "python3.1.2" do not.
TEST(LogDirectory, InterpreterNamesAreExact) {
  const struct {
    const char* name;
    bool interpreter;
  } cases[] = {
      {"java", true},       {"python", true},       {"python3", true},
      {"python3.11", true}, {"python3.9", true},    {"node", true},
      {"ruby", true},       {"perl", true},         {"php", true},
      {"Rscript", true},    {"julia", true},        {"python3x", false},
      {"python3.", false},  {"python3.11a", false}, {"python3.1.2", false},
      {"pythonw", false},   {"python2", false},     {"Python", false},
      {"rscript", false},   {"javaw", false},       {"nodejs", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_interpreter_name(c.name), c.interpreter) << c.name;
  EXPECT_FALSE(is_interpreter_name(nullptr));
}

// Runs `body` in a child process whose logger starts afresh (closed, nothing
// decided, no echo) with KOVA_LOG_DIR set to `env_value` (null: unset). The
// child's standard output and error go to `out_path`. Returns the body's exit
// value (0 when its checks passed; the number of the failed check otherwise).
int run_child(const char* env_value, const std::string& out_path,
              const std::function<int()>& body) {
  // Both streams are flushed before fork so text buffered in the parent is not written a second
  // time by the child.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 100 marks a failed redirection, apart from the small numbers a body returns.
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(100);
    // The child resets the logger state it inherited, so the body sees a process that has not yet
    // chosen where to log.
    log_close();
    log_get()->fp = nullptr;  // forget a fallback to stderr
    log_set_level(0);
    if (env_value) {
      setenv("KOVA_LOG_DIR", env_value, 1);
    } else {
      unsetenv("KOVA_LOG_DIR");
    }
    const int r = body();
    // _exit does no stdio flushing and runs none of the test framework's exit work in the child,
    // so stdout is flushed by hand first.
    fflush(stdout);
    _exit(r);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A failed fork, a failed wait or a child ended by a signal all give -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each failed step returns its own number, and the parent prints the child's output with it. The
// folder in KOVA_LOG_DIR replaces the one the library would choose: system_log_open writes the
// log, and the dump follows, into the usual year and date folders under it.
TEST(LogDirEnv, AFolderTakesThePlaceOfTheChosenOne) {
  temp_dir_t tmp;
  const std::string moved = tmp.path() + "/moved";
  const std::string out = tmp.file("out");
  const std::string day = today();
  const std::string file = day_dir(moved) + "gux_log_test_" + day + ".txt";
  const int r = run_child(moved.c_str(), out, [&] {
    system_log_open();
    if (std::string(log_get()->path) != file) return 1;
    log_write("unit", 1, "f", 4, true, "moved here");
    if (!log_dump_write("d.bin", "x", 1)) return 2;
    // The folder the library finds for an executable gives way too.
    log_close();
    char dir[kDirBufSize];
    if (!calc_log_dir_inner("/srv/app/prog", 14, dir, false)) return 3;
    if (std::string(log_get()->path) != file) return 4;
    return 0;
  });
  EXPECT_EQ(r, 0) << read_file(out);
  EXPECT_NE(read_file(file).find("error*|moved here"), std::string::npos);
  EXPECT_EQ(read_file(day_dir(moved) + "d.bin"), "x");
}

// "off" in either case turns file logging off: lines written before any open without echo are
// dropped, not sent to a stderr fallback; system_log_open leaves no file and no stream; an echo
// asked afterwards still prints; dumps fail; log_open with defaults returns 0 yet stays closed.
// The working folder must stay empty.
TEST(LogDirEnv, OffWritesNoFileAndLinesStillEcho) {
  for (const char* off : {"off", "OFF"}) {
    SCOPED_TRACE(off);
    temp_dir_t tmp;
    temp_dir_t cwd;
    const std::string out = tmp.file("out");
    const int r = run_child(off, out, [&] {
      if (chdir(cwd.path().c_str()) != 0) return 1;
      // No echo asked: these lines go nowhere, not to a fallback on stderr.
      log_write("unit", 1, "f", 4, true, "first line, no echo asked");
      log_write("unit", 1, "f", 4, true, "second line, no echo asked");
      system_log_open();
      if (log_get()->is_open || log_get()->fp) return 2;
      log_to_stdout(true);
      log_write("unit", 1, "f", 4, true, "echoed while off");
      if (log_dump_write("d.bin", "x", 1)) return 3;
      // Neither the library's own choices nor a later open make a file.
      char dir[kDirBufSize];
      if (!calc_log_dir_inner((cwd.path() + "/prog").c_str(), 256, dir, false)) return 4;
      if (log_open(nullptr, nullptr) != 0 || log_get()->is_open) return 5;
      return 0;
    });
    EXPECT_EQ(r, 0) << read_file(out);
    const std::string echoed = read_file(out);
    EXPECT_NE(echoed.find("error*|echoed while off"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("no echo asked"), std::string::npos) << echoed;
    EXPECT_TRUE(is_dir_empty(cwd.path().c_str()));
  }
}

}  // namespace
