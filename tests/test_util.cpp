/*
 * Backs the shared test helpers. Every log_capture_t shares one process-wide message list behind a
 * mutex, and a log callback installed by the constructor fills that list. temp_dir_t creates its
 * folder with mkdtemp and deletes it with rm -rf. run_program forks a child whose standard input,
 * output and error are files in a temporary directory, and it reads those files back once waitpid
 * has returned.
 */
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "gux/gux_log.h"
#include "gux/gux_log_file.h"
#include "gux_thread.h"

namespace {

// g_messages is shared by every capture, and each constructor empties it. messages() returns it
// without taking g_mutex.
std::mutex g_mutex;
std::vector<std::string> g_messages;

// Formats into a fixed buffer, so vsnprintf cuts any message over 2047 characters. A null format
// is recorded as an empty message; the location arguments are ignored.
void capture(const char*, int, const char*, int, va_list args, const char** fmt) {
  char buf[2048];
  vsnprintf(buf, sizeof buf, *fmt ? *fmt : "", args);
  std::lock_guard<std::mutex> guard(g_mutex);
  g_messages.emplace_back(buf);
}

// A failed removal is only reported on stderr; the test goes on.
void remove_tree(const std::string& path) {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

}  // namespace

// Uses TMPDIR when it is set and not empty, otherwise /tmp. mkdtemp replaces the XXXXXX in place.
// When it fails, m_path stays empty and the destructor removes nothing.
temp_dir_t::temp_dir_t() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kova_test_XXXXXX";
  char* made = mkdtemp(&templ[0]);
  if (made) m_path = made;
}

temp_dir_t::~temp_dir_t() {
  if (!m_path.empty()) remove_tree(m_path);
}

std::string temp_dir_t::file(const std::string& name) const { return m_path + "/" + name; }

// The list is emptied before the callback goes in, so a capture sees only messages logged after it
// was created.
log_capture_t::log_capture_t() {
  clear();
  log_set_callbacks(capture, nullptr);
}

// Only removes the callback; the messages stay until the next clear().
log_capture_t::~log_capture_t() { log_set_callbacks(nullptr, nullptr); }

const std::vector<std::string>& log_capture_t::messages() const { return g_messages; }

bool log_capture_t::contains(const std::string& text) const {
  std::lock_guard<std::mutex> guard(g_mutex);
  for (const std::string& m : g_messages) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

void log_capture_t::clear() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_messages.clear();
}

bool log_open_scratch(const std::string& dir) {
  log_close();
  return log_open(dir.c_str(), "t") == 0;
}

std::string dump_file(const std::string& name) {
  char path[4096];
  return log_dump_path(name.c_str(), path, sizeof path) ? path : "";
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The predicate is asked once more after the deadline, so a condition reached during the last
// sleep still counts. With timeout_ms 0, the predicate is asked twice with no sleep in between.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The strings are copied because execv takes char* rather than const char*. The unset and env
// changes happen after fork, so they touch only the child. Unsetting comes first, so a name in
// both lists ends up set.
run_result_t run_program(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::vector<const char*>& unset) {
  temp_dir_t dir;
  const std::string in_path = dir.file("in"), out_path = dir.file("out"),
                    err_path = dir.file("err");
  write_file(in_path, input);
  std::string program = path;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{&program[0]};
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  run_result_t res;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When a file cannot be opened, the child exits 127, the same status as a failed execv.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const char* var : unset) unsetenv(var);
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  // status stays -1 when fork or waitpid fails or the child is ended by a signal.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  }
  // The files are read only after the child has been reaped, so they hold all of its output.
  res.out = read_file(out_path);
  res.err = read_file(err_path);
  return res;
}

// fn is copied onto this stack frame and its address is handed to the thread. That address stays
// valid because the thread is joined before the function returns.
bool on_new_thread(const std::function<void()>& fn) {
  std::function<void()> run = fn;
  thread_handle_t* h = nullptr;
  if (!thread_start(
          &h, [](void* f) { (*static_cast<std::function<void()>*>(f))(); }, &run, 0)) {
    ADD_FAILURE() << "thread_start failed";
    return false;
  }
  thread_join(&h);
  return true;
}
