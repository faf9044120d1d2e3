#include "gux/gux_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gux/gux_datetime.h"
#include "gux/gux_log_dir.h"
#include "test_util.h"

namespace {

// Opens a fresh log named "t" in a scratch directory for each test.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    log_close();
    log_set_level(0);
    ASSERT_EQ(log_open(m_dir.path().c_str(), "t"), 0);
    m_path = log_get()->path;
  }
  void TearDown() override { log_close(); }

  std::string contents() const { return read_file(m_path); }

  temp_dir_t m_dir;
  std::string m_path;
};

std::string today() {
  int y, m, d;
  get_current_time(&y, &m, &d, nullptr, nullptr, nullptr, nullptr);
  char buf[16];
  snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

TEST_F(LogFile, PathHasYearAndDateDirectoriesAndName) {
  const std::string day = today();
  EXPECT_EQ(m_path, m_dir.path() + "/" + day.substr(0, 4) + "/" + day + "/t_" + day + ".txt");
  log_t* log = log_get();
  EXPECT_EQ(log->path_ext_offset, log->path_filetime_offset + 8);
  EXPECT_EQ(std::string(log->path + log->path_ext_offset), ".txt");
}

TEST_F(LogFile, LineFormatIsExact) {
  errno = 7;
  log_write("dir/gux_unit", 12, "fn", 4, true, "[r=%d]x failed\n", 5);
  EXPECT_EQ(errno, 7);  // the logger restores errno
  const std::string line = contents();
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

TEST_F(LogFile, LongMessageIsCutToExactly1023Bytes) {
  const std::string text(2000, 'x');
  log_write("unit", 1, "f", 4, true, "%s", text.c_str());
  const std::string line = contents();
  ASSERT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(24, 7), "error*|");
  EXPECT_EQ(line.substr(31, 988), std::string(988, 'x'));
  EXPECT_EQ(line.substr(1019), "  \r\n");  // no trailer room: the tail ends the line
}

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

TEST_F(LogFile, StderrEchoStopsBeforeTheTrailer) {
  log_to_stderr(true);
  testing::internal::CaptureStderr();
  log_write("unit", 1, "f", 4, true, "echoed");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(23), " error*|echoed" + std::string(28, ' ') + "\n");
  EXPECT_NE(contents().find("[unit:1:f]"), std::string::npos);
}

TEST_F(LogFile, OpenAppendsToTheDaysFile) {
  log_write(nullptr, 1, "f", 2, false, "first");
  log_close();
  ASSERT_EQ(log_open(m_dir.path().c_str(), "t"), 0);
  log_write(nullptr, 1, "f", 2, false, "second");
  const std::string all = contents();
  EXPECT_NE(all.find("first"), std::string::npos);
  EXPECT_NE(all.find("second"), std::string::npos);
}

TEST_F(LogFile, NewDateSwitchesToNewDirectories) {
  log_time_t next{2031, 1, 2, 0, 0, 1, 0};
  const char chunk[] = "line\r\n";
  EXPECT_EQ(log_file_write(log_get(), next, chunk, sizeof chunk - 1, true), 0);
  const std::string moved = m_dir.path() + "/2031/20310102/t_20310102.txt";
  EXPECT_EQ(std::string(log_get()->path), moved);
  EXPECT_EQ(read_file(moved), "line\r\n");
}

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

TEST(LogOpen, RejectsNamesWithSeparatorsAndOverlongDirectories) {
  log_close();
  temp_dir_t dir;
  EXPECT_EQ(log_open(dir.path().c_str(), "a/b"), -22);
  EXPECT_EQ(log_open(dir.path().c_str(), "a\\b"), -22);
  EXPECT_EQ(log_open(std::string(300, 'd').c_str(), "t"), -22);
  EXPECT_FALSE(log_get()->is_open);
}

TEST(LogOpen, DefaultNameIsTheExecutable) {
  log_close();
  temp_dir_t dir;
  ASSERT_EQ(log_open((dir.path() + "/logs/").c_str(), nullptr), 0);
  const std::string day = today();
  EXPECT_EQ(std::string(log_get()->path), dir.path() + "/logs/" + day.substr(0, 4) + "/" + day +
                                              "/gux_log_test_" + day + ".txt");
  log_close();
}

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
  };
  for (const dir_case_t& c : cases) {
    char out[kDirBufSize];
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
  ASSERT_TRUE(calc_log_dir_inner("/srv/app/bin/prog", 18, out, true));
  EXPECT_STREQ(out, "/srv/app/MELO/LOG/");
  char data[kDirBufSize];
  int n = kova_svr_get_data_dir(data, sizeof data, false);
  ASSERT_GT(n, 0);
  EXPECT_NE(data[n - 1], '/');
  EXPECT_EQ(static_cast<int>(strlen(data)), n);
}

}  // namespace
