// The kova-sql shell as a user runs it: the built binary with psql's
// options (-c, -f, -d, -h/-p/-U, --conn, --csv, --json, --timing,
// -v ON_ERROR_STOP=1) on its embedded development server or on a
// kova-server, its meta-commands through a pipe, where its notices, timing
// lines and errors go, and its exit statuses; and with --pg on the
// PostgreSQL server of KOVA_TEST_PG and KOVA_TEST_LIBPQ (skipped without
// them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server_process.h"
#include "test_util.h"

namespace {

using env_t = std::vector<std::pair<std::string, std::string>>;

// The shell's environment variables; each test sets the ones it needs.
constexpr const char* kShellVars[] = {"KOVA_CONN", "KOVA_DATABASE", "KOVA_PASSWORD", "KOVA_PG"};

// Runs kova-sql with `args`, standard input from `input` (a file, so never a
// terminal) and the shell's variables unset except those in `env`.
run_result_t run_shell(const std::vector<std::string>& args, const std::string& input = "",
                       const env_t& env = {}) {
  // The whole kShellVars array is handed to run_program as the list of names the environment is
  // cleared of, so variables set for the test run itself cannot steer the shell.
  return run_program(KOVA_SQL_PATH, args, input, env,
                     std::vector<const char*>(std::begin(kShellVars), std::end(kShellVars)));
}

// An error line pair as the shell prints it, for error number `err`.
std::regex error_lines(int err, const char* name) {
  // Matches one ERROR line of any text followed by the exact number and name. For example,
  // error_lines(2, "ENOENT") matches "ERROR: ...\n(error 2 ENOENT)\n". The name goes into the
  // pattern unescaped, so it must hold no regex metacharacters.
  return std::regex("ERROR: [^\n]+\n\\(error " + std::to_string(err) + " " + name + "\\)\n");
}

// The address of a kova-server that was started and stopped again.
std::string dead_address() {
  // Stopping the server frees its port, so connecting to the returned address is refused unless
  // something else takes the port in between. If no server starts, port 1 on loopback is used
  // instead.
  server_process_t server;
  if (!server.start()) return "127.0.0.1:1";
  const std::string addr = server.address();
  server.stop();
  return addr;
}

// Runs kova-sql on a new pseudo-terminal with HOME set to `home` and types
// each of `lines` once a prompt ("=> ") is shown: input typed earlier could
// be dropped when the line editor sets the terminal up. Returns everything
// the terminal showed until the shell exited (at most 30 s in all).
run_result_t run_on_terminal(const std::vector<std::string>& lines, const std::string& home) {
  run_result_t res;
  // O_NOCTTY keeps the pseudo-terminal from becoming this test process's controlling terminal.
  // grantpt and unlockpt must succeed before the slave side can be opened; if any step fails, the
  // default-constructed result is returned.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return res;
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  // In the child, setsid leaves it without a controlling terminal. Opening the slave then makes
  // the pseudo-terminal its controlling terminal, and standard input, output and error all point
  // at it, as in an interactive session.
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // The environment is changed only in the child, after fork, so the test process keeps its own.
    // HOME sends the history file to the given directory, and TERM=dumb asks for a plain terminal.
    for (const char* var : kShellVars) unsetenv(var);
    setenv("HOME", home.c_str(), 1);
    setenv("TERM", "dumb", 1);
    // _exit, not exit, so a failed exec does not run the parent's exit handlers inside the child.
    execl(KOVA_SQL_PATH, KOVA_SQL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t typed = 0;
  size_t seen = 0;  // output up to here was shown before the last line was typed
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    // A line is typed only when a prompt appears in output that arrived after the previous line
    // was typed. The first line waits for the first prompt, the second for the prompt after the
    // first result, and a repeated prompt never sends a line twice.
    if (typed < lines.size() && res.out.find("=> ", seen) != std::string::npos) {
      const std::string line = lines[typed++] + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      seen = res.out.size();
    }
    // poll waits at most 100 ms, so the deadline and the prompt check come round again even while
    // the shell prints nothing.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the shell closed the terminal
    res.out.append(buf, static_cast<size_t>(n));
  }
  // The terminal closes before the shell has ended (it still saves its
  // history and stops its server).
  int wstatus = 0;
  // Polling with WNOHANG every 10 ms keeps to the same 30 s deadline as the reading loop. A shell
  // still running at the deadline is killed and reaped. The status is set only for a normal exit,
  // so a shell ended by a signal leaves it as constructed.
  pid_t done = 0;
  while ((done = waitpid(pid, &wstatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10 * 1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  } else if (done == pid && WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  }
  close(master);
  return res;
}

TEST(KovaSql, TerminalSessionPromptsAndKeepsAPrivateHistory) {
  temp_dir_t home;
  const run_result_t r = run_on_terminal({"select 41 + 1 as answer;", "\\q"}, home.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Type \"\\?\" for help."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1 row)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("demo=> "), std::string::npos) << "the prompt names the database\n" << r.out;

  const std::string history = home.file(".kova_sql_history");
  struct stat st {};
  ASSERT_EQ(stat(history.c_str(), &st), 0) << "no history file";
  // Only the permission bits are compared; 0600 means the owner alone may read and write the
  // history.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // libedit writes a blank as "\040".
  EXPECT_TRUE(std::regex_search(read_file(history), std::regex("select(\\s|\\\\040)41")))
      << read_file(history);
}

TEST(KovaSql, SelectOneRunsAsInPsql) {
  // No connection option and no shell variable is given, so the shell runs on its embedded server.
  const run_result_t r = run_shell({"-c", "select 1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A table, its footer and a blank line; nothing on standard error.
  EXPECT_EQ(r.out, " 1\n---\n 1\n(1 row)\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Time:"), std::string::npos) << "timing only when asked for";
}

TEST(KovaSql, CommandsAndFilesRunInTheirOrder) {
  temp_dir_t dir;
  write_file(dir.file("q.sql"),
             "create table t(a int, b varchar(8)); -- a comment; still a comment\n"
             "insert into t values (1, 'x;y'), (2, '/*z*/');;\n"
             "select a, b from t /* ; */\n"
             "  order by a");  // the last statement needs no ";"
  const run_result_t r = run_shell(
      {"--csv", "-c", "select 1 as first", "-f", dir.file("q.sql"), "-c", "select 3 as last"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first\n1\na,b\n1,x;y\n2,/*z*/\nlast\n3\n");
  EXPECT_EQ(r.err, "CREATE TABLE\nINSERT\n");  // notices leave the CSV alone
}

// In --csv and --json, the CREATE TABLE notice and one Time: line per statement go to standard
// error, and standard output holds only data. In aligned mode both go to standard output, and
// standard error stays empty.
TEST(KovaSql, NoticesAndTimingGoToStdoutOnlyInAlignedMode) {
  const std::vector<std::string> sql = {"-c", "create table t(a int)", "-c", "select 2 as b"};
  const std::regex time_line("Time: [0-9]+\\.[0-9]{3} ms\n");

  for (const char* mode : {"--csv", "--json"}) {
    std::vector<std::string> args = {mode, "--timing"};
    args.insert(args.end(), sql.begin(), sql.end());
    const run_result_t r = run_shell(args);
    ASSERT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(r.out, mode == std::string("--csv") ? "b\n2\n" : "{\"b\":2}\n") << mode;
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("CREATE TABLE\nTime: [0-9.]+ ms\nTime: [0-9.]+ ms\n")))
        << mode << r.err;
  }

  std::vector<std::string> args = {"--timing"};
  args.insert(args.end(), sql.begin(), sql.end());
  const run_result_t r = run_shell(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^CREATE TABLE\nTime: [0-9.]+ ms\n"))) << r.out;
  // In aligned mode a result's timing line comes after its footer and the blank line that follows
  // it.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\\(1 row\\)\n\nTime: [0-9.]+ ms\n$"))) << r.out;
  EXPECT_EQ(r.err, "");
}

// Exit status 1 means a statement failed and the run went on; 3 means ON_ERROR_STOP ended the run
// early. Statements after an error inside the same -c text never run, with or without the
// variable. A single -c whose error comes last still exits with 1 under ON_ERROR_STOP.
// --set=ON_ERROR_STOP=on works like -v. Every case prints the one error pair, so the failing
// statement runs exactly once.
TEST(KovaSql, ErrorsSayWhatFailedAndSetTheExitStatus) {
  temp_dir_t dir;
  const std::string script = dir.file("s.sql");
  write_file(script, "select 1 as a;\nselect nope from nowhere;\nselect 2 as b;\n");
  const std::string stop = "ON_ERROR_STOP=1";
  const std::string bad = "select nope from nowhere";
  struct case_t {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  } cases[] = {
      // One -c ends at its first error; the next -c still runs.
      {{"--csv", "-c", "select 1 as a; " + bad + "; select 5 as x"}, "", 1, "a\n1\n"},
      {{"--csv", "-c", bad, "-c", "select 2 as b"}, "", 1, "b\n2\n"},
      {{"--csv", "-v", stop, "-c", bad, "-c", "select 2 as b"}, "", 3, ""},
      {{"--csv", "-v", stop, "-c", "select 1 as a; " + bad}, "", 1, "a\n1\n"},
      // A script goes on after an error, unless ON_ERROR_STOP says otherwise.
      {{"--csv", "-f", script}, "", 1, "a\n1\nb\n2\n"},
      {{"--csv", "-v", stop, "-f", script}, "", 3, "a\n1\n"},
      {{"--csv"}, read_file(script), 1, "a\n1\nb\n2\n"},
      {{"--csv", "--set=ON_ERROR_STOP=on"}, read_file(script), 3, "a\n1\n"},
  };
  for (const case_t& c : cases) {
    const run_result_t r = run_shell(c.args, c.input);
    // The last argument labels each case in failure messages; for the piped cases it is the mode
    // or the --set option.
    const std::string what = c.args.back();
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    // The server's own reason, then the number.
    EXPECT_EQ(r.err, "ERROR: no such table: nowhere\n(error 22 EINVAL)\n") << what;
  }
}

// Exit status 2 means no connection could be made. This covers the stopped server's address given
// by --conn or by -h/-p/-U, and a port text that does not parse. Standard output stays empty even
// though later -c texts follow.
TEST(KovaSql, UnreachableServerExitsWithTwo) {
  const std::string addr = dead_address();
  // The port is everything after the last colon of host:port.
  const std::string port = addr.substr(addr.rfind(':') + 1);
  const std::vector<std::vector<std::string>> runs = {
      {"--conn", "user=u;passwd=p;server=" + addr, "-c", "select 1", "-c", "select 2"},
      {"-h", "127.0.0.1", "-p", port, "-U", "u", "-f", "/dev/null", "-c", "select 1"},
      {"--conn", "user=u;passwd=p;server=127.0.0.1:5junk", "-c", "select 1"},
  };
  for (const std::vector<std::string>& args : runs) {
    const run_result_t r = run_shell(args);
    // args[1] holds the connection text or the host, which tells the runs apart.
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    // Only the first statement is tried.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR: [^\n]+\n\\(error [0-9]+ [A-Z]+\\)\n")))
        << args[1] << "\n"
        << r.err;
  }
  // KOVA_CONN names the server when no option does.
  const run_result_t r =
      run_shell({"-c", "select 1"}, "", {{"KOVA_CONN", "user=u;passwd=p;server=" + addr}});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(KovaSql, DatabaseOptionChoosesAmongTheServersDatabases) {
  server_process_t server;
  // The server serves two in-memory databases, named one and two, in that order.
  ASSERT_TRUE(server.start({"--db", "one=:memory:", "--db", "two=:memory:"})) << server.error();
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> at = {"-h", server.host(), "-p", port, "-U", "u", "--csv"};
  // Puts the server options in front, so each call lists only what it tests. args is taken by
  // value, so the caller's vector is left unchanged.
  const auto shell = [&](std::vector<std::string> args, const env_t& env = {}) {
    args.insert(args.begin(), at.begin(), at.end());
    return run_shell(args, "", env);
  };

  run_result_t r = shell({"-d", "two", "-c", "create table t2(x int); insert into t2 values (5)"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each spelling of the database option must reach t2 in two: -d with a separate word, --dbname=,
  // -d joined to its value, and a bare word given as the only positional argument.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-d", "two"}, {"--dbname=two"}, {"-dtwo"}, {"two"}}) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-c", "select x from t2"});
    r = shell(full);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, "x\n5\n") << args[0];
  }
  // KOVA_DATABASE chooses the database when no option does; KOVA_PASSWORD is set alongside it.
  r = shell({"-c", "select x from t2"}, {{"KOVA_DATABASE", "two"}, {"KOVA_PASSWORD", "secret"}});
  EXPECT_EQ(r.out, "x\n5\n") << r.err;

  // The first database is the default, and it does not hold t2.
  r = shell({"-c", "select x from t2"});
  EXPECT_EQ(r.status, 1);
  // An unknown database fails with exit 1 and error 2 ENOENT.
  r = shell({"-d", "nope", "-c", "select 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, error_lines(2, "ENOENT"))) << r.err;
}

// Piped input runs meta-commands as well as SQL. \timing on is confirmed and adds a Time: line, \c
// to an existing database reports the new connection, and a failed \c keeps the old one. A bad
// \timing value and an unknown command each print an error, and so does the failed \c. A backslash
// inside a quoted string stays text. \? prints help to standard output, and \q stops reading
// input.
TEST(KovaSql, MetaCommandsWorkThroughAPipe) {
  const std::string input =
      "\\timing on\n"
      "select 1 as a;\n"
      "\\timing off\n"
      "\\c demo\n"
      "\\c nope\n"
      "\\timing maybe\n"
      "\\frobnicate\n"
      "select 'x\n"
      "\\q is text here' as t;\n"
      "\\?\n"
      "\\q\n"
      "select 2 as b;\n";
  const run_result_t r = run_shell({"--csv"}, input);
  EXPECT_EQ(r.status, 1) << "the bad meta-commands failed";
  // Standard output holds the two CSV results, then the help text, which starts with General and
  // mentions \timing.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("a\n1\nt\n\"x\n\\\\q is text here\"\nGeneral\n(.|\n)*\\\\timing(.|\n)*")))
      << r.out;
  EXPECT_EQ(r.out.find("b\n2"), std::string::npos) << "\\q ends the input";
  const std::string expected_err =
      "Timing is on\\.\nTime: [0-9.]+ ms\nTiming is off\\.\n"
      "You are now connected to database \"demo\" as user \"demo\"\\.\n"
      "ERROR: [^\n]+\n\\(error 2 ENOENT\\)\nPrevious database kept\n"
      "unrecognized value \"maybe\" for \\\\timing: on or off expected\n"
      "invalid command \\\\frobnicate\nTry \\\\\\? for help\\.\n";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(expected_err))) << r.err;
}

// Each malformed command line exits with 1 before anything runs, with a "kova-sql:" message and a
// hint to --help. The cases are an unknown option, a missing argument, ports 0 and 70000, an
// unknown -v variable and a bad ON_ERROR_STOP value, a value on --csv, and --conn together with
// -h. Then three positional words, --load with -c or -h, a non-numeric --rows, and --rows without
// --load.
TEST(KovaSql, BadOptionsFailWithOne) {
  const std::vector<std::vector<std::string>> runs = {
      {"--nope"},
      {"-c"},
      {"-p", "0"},
      {"-p", "70000"},
      {"-v", "FOO=1"},
      {"-v", "ON_ERROR_STOP=maybe"},
      {"--csv=yes"},
      {"--conn", "user=u;passwd=p;server=127.0.0.1:1", "-h", "x"},
      {"a", "b", "c"},
      {"--load", "x.csv", "-c", "select 1"},
      {"--load=x.csv", "-h", "127.0.0.1"},
      {"--load=x.csv", "--rows=ten"},
      {"--rows=5"},
  };
  for (const std::vector<std::string>& args : runs) {
    const run_result_t r = run_shell(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^kova-sql: .+\nTry \"kova-sql --help\"")))
        << args[0] << "\n"
        << r.err;
  }
}

TEST(KovaSql, HelpAndVersionNeedNoServer) {
  // A server is named, and none is reached for --help or --version.
  const env_t env = {{"KOVA_CONN", "user=u;passwd=p;server=127.0.0.1:1"}};
  for (const char* opt : {"--version", "-V"}) {
    const run_result_t r = run_shell({opt}, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("kova-sql ") + KOVA_EXPECTED_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
  for (const char* opt : {"--help", "-?"}) {
    const run_result_t r = run_shell({opt}, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    // The help must start with its summary and name every option, the shell variables,
    // ON_ERROR_STOP and the exit statuses.
    EXPECT_EQ(r.out.rfind("kova-sql runs SQL", 0), 0u) << r.out;
    for (const char* word : {"--command", "--file", "--dbname", "--host", "--port", "--username",
                             "--conn", "--pg", "--libpq", "KOVA_PG", "--csv", "--json", "--timing",
                             "ON_ERROR_STOP", "--load", "--rows", "Exit"}) {
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
  }
}

// --load prints a file of blank-separated values with no server. Double quotes group blanks into
// one value, '' gives an empty value, CRLF line ends are read, and blank lines give no row, so
// four lines make 3 rows. Columns are named column_0, column_1 and so on. In CSV and JSON the
// footer goes to standard error, leaving standard output as pure data. The empty value shows as ""
// in CSV and as a blank cell when aligned.
TEST(KovaSql, LoadPrintsAFileInEveryFormatWithoutAServer) {
  temp_dir_t dir;
  const std::string path = dir.file("in.csv");
  write_file(path, "a \"b c\"\r\n\nd ''\n\xe5\x90\x8d 1\n");
  // A server is named and none is reached.
  const env_t env = {{"KOVA_CONN", "user=u;passwd=p;server=127.0.0.1:1"}};
  const struct {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  } kRuns[] = {
      {{"--load", path},
       " column_0 | column_1\n"
       "----------+----------\n"
       " a        | b c\n"
       " d        |\n"
       " \xe5\x90\x8d       | 1\n"
       "(3 rows)\n",
       ""},
      {{"--load=" + path, "--rows=2"},
       " column_0 | column_1\n"
       "----------+----------\n"
       " a        | b c\n"
       " d        |\n"
       "(3 rows, the first 2 shown)\n",
       ""},
      {{"--csv", "--load", path},
       "column_0,column_1\na,b c\nd,\"\"\n\xe5\x90\x8d,1\n",
       "(3 rows)\n"},
      {{"--json", "--load", path, "--rows", "1"},
       "{\"column_0\":\"a\",\"column_1\":\"b c\"}\n",
       "(3 rows, the first 1 shown)\n"},
  };
  for (const auto& run : kRuns) {
    const run_result_t r = run_shell(run.args, "", env);
    EXPECT_EQ(r.status, 0) << run.args[0] << "\n" << r.err;
    EXPECT_EQ(r.out, run.out) << run.args[0];
    EXPECT_EQ(r.err, run.err) << run.args[0];
  }
}

// Without --rows, --load shows only the first 100 rows while the footer counts all 250, so 99 is
// the last row shown. --rows=all prints every row, so the CSV equals the input with each blank
// turned into a comma.
TEST(KovaSql, LoadPrintsTheFirstHundredRowsOfALongFile) {
  temp_dir_t dir;
  const std::string path = dir.file("long.csv");
  std::string content;
  for (int i = 0; i < 250; ++i) content += std::to_string(i) + " x\n";
  write_file(path, content);
  run_result_t r = run_shell({"--load", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n 99       | x\n(250 rows, the first 100 shown)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\n 100 "), std::string::npos);
  r = run_shell({"--load", path, "--rows=all", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "column_0,column_1\n" + std::regex_replace(content, std::regex(" "), ","));
  EXPECT_EQ(r.err, "(250 rows)\n");
}

// A bad file exits with 1 and prints nothing on standard output. A line whose value count differs
// from the first line's names the line and both counts. An unclosed quote names the line and the
// byte, under EPROTO. A file that does not exist fails with EINVAL.
TEST(KovaSql, LoadFailureNamesTheLineAndExitsWithOne) {
  temp_dir_t dir;
  const std::string bad = dir.file("bad.csv");
  write_file(bad, "a b c\nd e f\ng h\n");
  const std::string quote = dir.file("quote.csv");
  write_file(quote, "a b\n\"c d\n");
  const struct {
    std::string path;
    const char* err;
  } kRuns[] = {
      {bad, ": line 3: 2 values where the first line has 3\n\\(error 22 EINVAL\\)\n"},
      {quote, ": line 2: a quote that is not closed at byte 1\n\\(error 134 EPROTO\\)\n"},
      {dir.file("none.csv"), ": no such file\n\\(error 22 EINVAL\\)\n"},
  };
  for (const auto& run : kRuns) {
    const run_result_t r = run_shell({"--load", run.path});
    EXPECT_EQ(r.status, 1) << run.path;
    EXPECT_EQ(r.out, "") << run.path;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR: .+" + std::string(run.err))))
        << run.path << "\n"
        << r.err;
  }
}

TEST(KovaSql, EmbeddedServerHoldsTheDemoReadings) {
  const run_result_t r = run_shell(
      {"--csv", "-c", "select count(*) as n, count(distinct sensor) as sensors from readings"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The embedded server's readings table holds 100000 rows from 16 distinct sensors.
  EXPECT_EQ(r.out, "n,sensors\n100000,16\n");
}

// The PostgreSQL server that scripts/test starts and the libpq to load;
// empty when KOVA_TEST_PG or KOVA_TEST_LIBPQ is unset.
struct pg_target_t {
  std::string conn, libpq;
};

// Both variables must be set and non-empty. Otherwise the target is empty, and its empty conn
// makes the PostgreSQL tests skip.
pg_target_t pg_target() {
  const char* conn = getenv("KOVA_TEST_PG");
  const char* libpq = getenv("KOVA_TEST_LIBPQ");
  if (conn == nullptr || libpq == nullptr || *conn == '\0' || *libpq == '\0') return {};
  return {conn, libpq};
}

// Every value type the PostgreSQL table reads, a null and a non-ASCII text;
// timestamps print in the shell's zone (TZ below).
constexpr char kPgValues[] =
    "select * from (values (1, 'alpha'::text, 2.5::float8, true, "
    "timestamptz '2024-01-02 03:04:05.5+00', 9223372036854775807::int8), "
    "(2, 'Z\u00fcrich', -0.1, false, null, -1)) as v(id, name, x, ok, ts, big) order by id";

TEST(KovaSql, PgResultsPrintAsKovaResultsDo) {
  const pg_target_t pg = pg_target();
  if (pg.conn.empty()) GTEST_SKIP() << "KOVA_TEST_PG / KOVA_TEST_LIBPQ not set";
  // TZ is set for the shell alone and decides the zone timestamps print in: 03:04:05.5 at +00
  // becomes 08:34:05.5+05:30.
  const env_t zone = {{"TZ", "Asia/Kolkata"}};
  // The null timestamp is a blank cell, the int8 maximum prints intact, and numbers stay
  // right-aligned as in kova results.
  const std::string aligned =
      " id |  name  |  x   | ok |             ts              |         big\n"
      "----+--------+------+----+-----------------------------+---------------------\n"
      "  1 | alpha  |  2.5 | t  | 2024-01-02 08:34:05.5+05:30 | 9223372036854775807\n"
      "  2 | Z\u00fcrich | -0.1 | f  |                             |                  -1\n"
      "(2 rows)\n\n";
  struct run_t {
    std::vector<std::string> args;
    env_t env;
    std::string out;
  } runs[] = {
      {{"--pg", pg.conn, "--libpq", pg.libpq, "-c", kPgValues}, zone, aligned},
      {{"--pg", pg.conn, "--libpq", pg.libpq, "--csv", "-c", kPgValues},
       zone,
       "id,name,x,ok,ts,big\n"
       "1,alpha,2.5,t,2024-01-02 08:34:05.5+05:30,9223372036854775807\n"
       "2,Z\u00fcrich,-0.1,f,,-1\n"},
      {{"--pg", pg.conn, "--libpq", pg.libpq, "--json", "-c", kPgValues},
       zone,
       "{\"id\":1,\"name\":\"alpha\",\"x\":2.5,\"ok\":true,"
       "\"ts\":\"2024-01-02 08:34:05.5+05:30\",\"big\":9223372036854775807}\n"
       "{\"id\":2,\"name\":\"Z\u00fcrich\",\"x\":-0.1,\"ok\":false,\"ts\":null,\"big\":-1}\n"},
      // KOVA_PG instead of --pg, and libpq.so.5 found by the loader.
      {{"-c", kPgValues},
       {{"TZ", "Asia/Kolkata"},
        {"KOVA_PG", pg.conn},
        {"LD_LIBRARY_PATH", std::filesystem::path(pg.libpq).parent_path().string()}},
       aligned},
      // Statements without rows give their command; a session's -c texts
      // share one connection.
      {{"--pg", pg.conn, "--libpq", pg.libpq, "-c", "create temp table t (a int4, b text)", "-c",
        "insert into t values (7, 'seven'), (8, null)", "-c", "select * from t order by a"},
       {},
       "CREATE TABLE\nINSERT\n a |   b\n---+-------\n 7 | seven\n 8 |\n(2 rows)\n\n"},
  };
  for (const run_t& run : runs) {
    const run_result_t r = run_shell(run.args, "", run.env);
    EXPECT_EQ(r.status, 0) << run.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, run.out) << run.args.back();
    EXPECT_EQ(r.err, "") << run.args.back();
  }
}

// A server error prints in psql's form, with its LINE and caret. Types and values the table cannot
// read fail the whole statement with a hint to cast. ON_ERROR_STOP ends piped input with 3 after
// the first result. \c is refused under --pg, but the input goes on and the run exits with 1.
TEST(KovaSql, PgFailuresSayWhyAndSetTheExitStatus) {
  const pg_target_t pg = pg_target();
  if (pg.conn.empty()) GTEST_SKIP() << "KOVA_TEST_PG / KOVA_TEST_LIBPQ not set";
  const std::vector<std::string> base = {"--pg", pg.conn, "--libpq", pg.libpq};
  struct run_t {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // a regular expression for all of standard error
  } runs[] = {
      // The server's message as psql prints it.
      {{"-c", "select * from nowhere"},
       "",
       1,
       "",
       "ERROR:  relation \"nowhere\" does not exist\nLINE 1: select \\* from nowhere\n +\\^\n"},
      // Types and values the table cannot read fail the statement, naming
      // the column and a cast, and print nothing of the result.
      {{"-c", "select 1 as n, 1.5::numeric as amount"},
       "",
       1,
       "",
       "ERROR: column \"amount\" has a type kova cannot read exactly \\(numeric\\); cast it, "
       "e\\.g\\. amount::float8 or amount::text\n"},
      {{"-c", "select 1.5"},
       "",
       1,
       "",
       "ERROR: column \"\\?column\\?\" has a type kova cannot read exactly \\(numeric\\);.*\n"},
      {{"-c", "select ts from (values (timestamp '2024-01-01'), ('infinity')) v(ts)"},
       "",
       1,
       "",
       "ERROR: column \"ts\", row 2: a timestamp without time zone value kova cannot read; cast "
       "it, e\\.g\\. ts::text\n"},
      {{"-v", "ON_ERROR_STOP=1"},
       "select 1 as a;\nselect * from nowhere;\nselect 2 as b;\n",
       3,
       " a\n---\n 1\n(1 row)\n\n",
       "ERROR:  relation \"nowhere\" does not exist\n(.*\n)+"},
      {{},
       "\\c postgres\nselect 3 as c;\n",
       1,
       " c\n---\n 3\n(1 row)\n\n",
       "\\\\c is not available with --pg.*\n"},
  };
  for (const run_t& run : runs) {
    std::vector<std::string> args = base;
    args.insert(args.end(), run.args.begin(), run.args.end());
    const run_result_t r = run_shell(args, run.input);
    // Runs with no extra arguments are told apart by their input.
    const std::string what = run.args.empty() ? run.input : run.args.back();
    EXPECT_EQ(r.status, run.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, run.out) << what;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(run.err))) << what << "\n" << r.err;
  }
}

// The connection text carries a marker password. Neither output stream nor any file under
// KOVA_LOG_DIR may contain it, both for a session mixing success and failure and for a refused
// connection. The log directory must hold at least one file, so the search of the logs cannot pass
// on an empty directory.
TEST(KovaSql, PgConnectionTextIsNeverShownNorLogged) {
  const pg_target_t pg = pg_target();
  if (pg.conn.empty()) GTEST_SKIP() << "KOVA_TEST_PG / KOVA_TEST_LIBPQ not set";
  temp_dir_t logs;
  const env_t env = {{"KOVA_LOG_DIR", logs.path()}};
  const std::string secret = "S3cretX";
  const std::vector<std::vector<std::string>> runs = {
      {"--pg", pg.conn + " password=" + secret, "--libpq", pg.libpq, "-c", "select 1", "-c",
       "select 1.5", "-c", "select * from nowhere"},
      // Refused: the reason comes from libpq and exits with 2.
      {"--pg", "host=127.0.0.1 port=1 password=" + secret, "--libpq", pg.libpq, "-c", "select 1"},
  };
  for (const std::vector<std::string>& args : runs) {
    const run_result_t r = run_shell(args, "", env);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
  // A refused connection exits with 2, like an unreachable kova-server.
  EXPECT_EQ(run_shell(runs[1], "", env).status, 2);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(read_file(entry.path().string()).find(secret), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0) << "the runs wrote no log";

  // libpq's complaints about a malformed text quote pieces of it: a piece
  // that is not a key is shown as "...".
  const std::pair<std::string, std::string> malformed[] = {
      {"host=127.0.0.1 port=1 password=abc " + secret,
       "kova-sql: missing \"=\" after \"...\" in connection info string\n"},
      {"host=127.0.0.1 port=1 passwrd=" + secret,
       "kova-sql: invalid connection option \"passwrd\"\n"},
  };
  // Each malformed text fails with exit 2, and standard error is exactly the message expected for
  // it, naming no part of the marker password.
  for (const auto& m : malformed) {
    const run_result_t r = run_shell({"--pg", m.first, "--libpq", pg.libpq, "-c", "select 1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, m.second);
  }
}

// Each unusable combination exits with 2 before connecting. The cases are a libpq path that does
// not load, --pg with --conn, -h or -d, and --libpq without --pg or KOVA_PG. The password marker
// in the connection text must never appear on standard error.
TEST(KovaSql, PgOptionsThatCannotWorkExitWithTwo) {
  const std::string pg = "host=127.0.0.1 port=1 password=S3cretX";
  struct run_t {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
  } runs[] = {
      {{"--pg", pg, "--libpq", "/nonexistent", "-c", "select 1"},
       "kova-sql: cannot load libpq from /nonexistent: No such file or directory\n"},
      {{"--pg", pg, "--conn", "user=u;passwd=p;server=127.0.0.1:1", "-c", "select 1"},
       "kova-sql: --pg names a PostgreSQL server; leave out --conn, -h, -p and -U\n"},
      {{"--pg", pg, "-h", "127.0.0.1", "-c", "select 1"}, "kova-sql: --pg names"},
      {{"--pg", pg, "-d", "db", "-c", "select 1"},
       "kova-sql: with --pg the connection text names the database"},
      {{"--libpq", "/usr/lib/libpq.so.5", "-c", "select 1"},
       "kova-sql: --libpq applies only with --pg or $KOVA_PG\n"},
  };
  for (const run_t& run : runs) {
    const run_result_t r = run_shell(run.args);
    // args[2] differs from run to run, so it labels failures.
    EXPECT_EQ(r.status, 2) << run.args[2];
    EXPECT_EQ(r.out, "") << run.args[2];
    // rfind from position 0 checks only that standard error starts with the expected text.
    EXPECT_EQ(r.err.rfind(run.err, 0), 0u) << run.args[2] << "\n" << r.err;
    EXPECT_EQ(r.err.find("S3cretX"), std::string::npos) << r.err;
  }
}

}  // namespace
