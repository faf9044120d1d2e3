// Helpers shared by the unit tests: scratch directories, a log capture that
// records every log call made while it is alive, a log of the test's own and
// where its dump files land, whole-file reads and writes, and a bounded wait
// for a condition that another thread or process brings about.
#ifndef KOVA_TESTS_TEST_UTIL_H_
#define KOVA_TESTS_TEST_UTIL_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A fresh empty directory under the system's temporary folder, removed with
// everything in it on destruction.
class temp_dir_t {
 public:
  temp_dir_t();
  ~temp_dir_t();
  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string m_path;
};

// Installs a log callback for its lifetime and keeps each formatted message.
// Not for use from several threads at once.
class log_capture_t {
 public:
  log_capture_t();
  ~log_capture_t();
  const std::vector<std::string>& messages() const;
  // True when some captured message contains `text`.
  bool contains(const std::string& text) const;
  void clear();
};

// Moves the process's log into `dir` for one test: the log that was open is
// closed and a new one named "t" is opened there, so that the test's dump
// files land in that folder's day directory, which no other test program
// shares. False when it cannot be opened. log_close() ends it.
bool log_open_scratch(const std::string& dir);
// Where the open log puts the dump file `name` today; "" when no log file is
// open.
std::string dump_file(const std::string& name);

// Writes `data` to the file at `path`, replacing it.
void write_file(const std::string& path, const std::string& data);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Asks `predicate` again and again, a millisecond apart, until it answers
// true or timeout_ms have passed; returns its last answer. For a test that
// waits on another thread or process, in place of fixed sleeps.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 5000);

// Runs fn on a new library thread (thread_start) and waits for that thread
// to end, its thread-exit destructors included. A thread that cannot start
// fails the test (and gives false).
bool on_new_thread(const std::function<void()>& fn);

// What a program run by run_program did.
struct run_result_t {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the program at `path` with `args`, its standard input read from
// `input` (a file, so never a terminal), and waits for it. In the child only,
// the variables named in `unset` are removed and those in `env` set.
run_result_t run_program(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input = "",
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         const std::vector<const char*>& unset = {});

#endif  // KOVA_TESTS_TEST_UTIL_H_
