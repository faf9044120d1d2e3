// The kova-sql shell as a user runs it: the built binary on its embedded
// development server (or on a kova-server given by -c / KOVA_CONN), its
// aligned and CSV output, statement splitting, and failures with exit
// status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "server_process.h"
#include "test_util.h"

namespace {

struct run_result_t {
  int status = -1;  // exit status, or -1 when the shell did not exit normally
  std::string out;
  std::string err;
};

// Runs kova-sql with `args`, standard input from `input` and KOVA_CONN set
// to `conn` (unset when empty).
run_result_t run_shell(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& conn = "") {
  temp_dir_t dir;
  const std::string in_path = dir.file("in"), out_path = dir.file("out"),
                    err_path = dir.file("err");
  write_file(in_path, input);
  std::vector<char*> argv;
  std::string path = KOVA_SQL_PATH;
  argv.push_back(&path[0]);
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  run_result_t res;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (conn.empty()) {
      unsetenv("KOVA_CONN");
    } else {
      setenv("KOVA_CONN", conn.c_str(), 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  }
  res.out = read_file(out_path);
  res.err = read_file(err_path);
  return res;
}

// "N rows (T ms)" with any elapsed time.
std::string rows_line(int rows) { return std::to_string(rows) + " rows \\([0-9]+\\.[0-9] ms\\)\n"; }

TEST(KovaSql, PrintsAnAlignedTableFromTheEmbeddedServer) {
  const run_result_t r = run_shell({"-e", "select 1 as x, 'ab' as s"});
  ASSERT_EQ(r.status, 0) << r.err;
  // x is an int64 (20 wide), s a string as wide as its longest value.
  const std::string table =
      "x                    \\| s\n"
      "---------------------\\+---\n"
      "1                    \\| ab\n";
  EXPECT_TRUE(std::regex_match(r.out, std::regex(table + rows_line(1)))) << r.out;
}

TEST(KovaSql, EmbeddedServerHoldsTheDemoReadings) {
  const run_result_t r =
      run_shell({"-e", "select count(*) as n, count(distinct sensor) as sensors from readings"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("100000               | 16\n"), std::string::npos) << r.out;
}

TEST(KovaSql, FailedStatementPrintsTheErrorAndStops) {
  const run_result_t r = run_shell({"-e", "select nope from nowhere", "-e", "select 5 as five"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^error [0-9]+ \\([A-Z0-9]+\\): .+\n"))) << r.err;
  EXPECT_EQ(r.out.find("five"), std::string::npos) << r.out;
}

TEST(KovaSql, SplitsStatementsOutsideQuotesAndComments) {
  const run_result_t r =
      run_shell({"-e",
                 "create table t(a int, b varchar(8)); -- a comment; still a comment\n"
                 "insert into t values (1, 'x;y'), (2, '/*z*/');;"
                 "select a, b from t /* ; */ order by a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // a is an int (11 wide), b as wide as its longest value.
  const std::string expected =
      "OK \\([0-9.]+ ms\\)\n\nOK \\([0-9.]+ ms\\)\n\n"
      "a           \\| b\n"
      "------------\\+------\n"
      "1           \\| x;y\n"
      "2           \\| /\\*z\\*/\n" +
      rows_line(2);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
}

TEST(KovaSql, CsvQuotesOnlyWhatNeedsIt) {
  const run_result_t r = run_shell({"--csv", "-e", "select 'a,b' as s, 'say \"hi\"' as q, 2 as n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s,q,n\n\"a,b\",\"say \"\"hi\"\"\",2\n");
}

TEST(KovaSql, ReadsStatementsFromStdinAndFiles) {
  // A statement over two lines, and a last one without ";".
  run_result_t r = run_shell({"--csv"}, "select 1\n  as a;\nselect 2 as b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\n1\nb\n2\n");

  // Piped input stops at the first failure.
  r = run_shell({"--csv"}, "select 1 as a;\nselect nope;\nselect 2 as b;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a\n1\n");

  temp_dir_t dir;
  write_file(dir.file("q.sql"), "select 3 as c;\n");
  r = run_shell({"--csv", "-f", dir.file("q.sql"), "-e", "select 4 as d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c\n3\nd\n4\n");

  r = run_shell({"-f", dir.file("missing.sql")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST(KovaSql, ConnectsToTheServerThatTheConnectionTextNames) {
  server_process_t server;
  ASSERT_TRUE(server.start()) << server.error();
  const std::string conn = "user=u;passwd=p;server=" + server.address();

  run_result_t r = run_shell({"--csv", "-e", "select 7 as seven"}, "", conn);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "seven\n7\n");

  // -c wins over KOVA_CONN; the demo table exists on the embedded server only.
  r = run_shell({"-c", conn, "-e", "select count(*) from readings"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error "), std::string::npos) << r.err;
}

TEST(KovaSql, UnreachableServerAndBadOptionsFail) {
  server_process_t server;
  ASSERT_TRUE(server.start()) << server.error();
  const std::string addr = server.address();
  server.stop();
  run_result_t r = run_shell({"-c", "user=u;passwd=p;server=" + addr, "-e", "select 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("error [0-9]+ \\([A-Z0-9]+\\)"))) << r.err;

  r = run_shell({"--nope"});
  EXPECT_EQ(r.status, 2);
  r = run_shell({"-e"});
  EXPECT_EQ(r.status, 2);
}

TEST(KovaSql, VersionPrintsTheLibraryVersionWithoutConnecting) {
  // No server is named, and none is started for --version.
  const run_result_t r = run_shell({"--version"}, "", "user=u;passwd=p;server=127.0.0.1:1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("kova-sql ") + KOVA_EXPECTED_VERSION + "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
