#include "gux/gux_log_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>

#include <mutex>
#include <string>

#include "gux/gux_file.h"
#include "gux/gux_log.h"
#include "gux/gux_tool.h"

#define KOVA_LOG_SRC "kova_global"

namespace {

// Folders whose programs keep no files beside themselves (whole components).
const char* const kSystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt"};

// Interpreters, named as their executables are: the host is a script, and the
// interpreter's own folder (often an installation under the user's home) is
// no place for its files. "python3.N" is matched apart.
const char* const kInterpreters[] = {"java", "python", "python3", "node", "ruby",
                                     "perl", "php",    "Rscript", "julia"};

bool is_bin_name(const std::string& component) {
  return strcasecmp(component.c_str(), "bin") == 0 || strcasecmp(component.c_str(), "sbin") == 0 ||
         strcasecmp(component.c_str(), "lib") == 0;
}

std::string last_component(const std::string& dir) {
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

bool under_system_folder(const std::string& dir) {
  for (const char* folder : kSystemFolders) {
    size_t n = strlen(folder);
    if (dir.compare(0, n, folder) == 0 && (dir.size() == n || dir[n] == '/')) return true;
  }
  return false;
}

// The user's application-state folder, created when missing; "" when unknown.
std::string app_data_dir() {
  const char* xdg = getenv("XDG_STATE_HOME");
  std::string dir;
  if (xdg && xdg[0] == '/') {
    dir = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return "";
    dir = std::string(home) + "/.local/state";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.size() >= kPathMax || !make_dir(dir.c_str())) return "";
  return dir;
}

// Shared by the base and log variants; `tail` is "" or "LOG/".
bool calc_dir_inner(const char* exe_path, size_t exe_size, char* out, const char* tail) {
  out[0] = '\0';
  std::string exe(exe_path, strnlen(exe_path, exe_size));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    LOG_ERR("[init]path sep not found in: %s\n", exe.c_str());
    return false;
  }
  const std::string name = exe.substr(slash + 1);
  const std::string d = exe.substr(0, slash);
  bool use_d = true, use_p = true, use_g = false;
  if (is_bin_name(last_component(d))) use_d = false;

  size_t p_slash = d.rfind('/');
  if (p_slash == std::string::npos) {
    LOG_ERR("[init]path sep not found in: %s\n", d.c_str());
    return false;
  }
  const std::string p = d.substr(0, p_slash);
  if (is_bin_name(last_component(p))) {
    use_d = use_p = false;
    use_g = true;
  }
  if ((use_d || use_p) && under_system_folder(p)) use_d = use_p = use_g = false;
  if (is_interpreter_name(name.c_str())) use_d = use_p = use_g = false;

  std::string result;
  if (use_d) {
    result = d + "/" + tail;
  } else if (use_p) {
    result = p + "/MELO/" + tail;
  } else if (use_g) {
    size_t g_slash = p.rfind('/');
    if (g_slash == std::string::npos) {
      LOG_ERR("[init]path sep2 not found in: %s\n", p.c_str());
      return false;
    }
    result = p.substr(0, g_slash) + "/MELO/" + tail;
  } else {
    std::string app = app_data_dir();
    if (!app.empty()) result = app + "/MELO/" + tail;
  }
  if (result.size() >= static_cast<size_t>(kDirBufSize)) {
    LOG_ERR("[len=%d]dir too long", static_cast<int>(result.size()));
    return false;
  }
  memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace

bool is_interpreter_name(const char* name) {
  if (!name) return false;
  for (const char* known : kInterpreters) {
    if (strcmp(name, known) == 0) return true;
  }
  // python3.N: one or more digits after "python3.", nothing else.
  static const char kPython3Dot[] = "python3.";
  if (strncmp(name, kPython3Dot, sizeof kPython3Dot - 1) != 0) return false;
  const char* digits = name + sizeof kPython3Dot - 1;
  if (!*digits) return false;
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

bool calc_base_dir_inner(const char* exe_path, size_t exe_size, char* out, bool /*set_cwd*/) {
  if (!exe_path || !out) return false;
  return calc_dir_inner(exe_path, exe_size, out, "");
}

bool calc_log_dir_inner(const char* exe_path, size_t exe_size, char* out, bool /*set_cwd*/) {
  if (!exe_path || !out) return false;
  if (!calc_dir_inner(exe_path, exe_size, out, "LOG/")) return false;
  if (out[0]) {
    // KOVA_LOG_DIR, when set, moves or silences the log opened here.
    int r = log_open_chosen(out, nullptr);
    if (r != 0) {
      printf("[r=%d][dir=%s]log_open failed", r, out);
      return false;
    }
  }
  return true;
}

bool calc_log_dir(char* out, bool set_cwd) {
  if (!out) return false;
  out[0] = '\0';
  char exe[kDirBufSize];
  int n = get_exe_path(exe, sizeof exe);
  if (n <= 0 || n >= kDirBufSize - 1) {
    LOG_ERR("[init]get_exe_path failed\n");
    return false;
  }
  return calc_log_dir_inner(exe, sizeof exe, out, set_cwd);
}

int kova_svr_get_data_dir(char* out, int /*size*/, bool keep_separator) {
  if (!out) return 0;
  out[0] = '\0';
  char exe[kDirBufSize];
  int n = get_exe_path(exe, sizeof exe);
  if (n <= 0 || n >= kDirBufSize - 1) {
    LOG_ERR("[init]get_exe_path failed\n");
    return 0;
  }
  if (!calc_base_dir_inner(exe, sizeof exe, out, false)) {
    LOG_ERR("[init]calc_base_dir_inner failed\n");
    out[0] = '\0';
    return 0;
  }
  size_t len = strlen(out);
  if (!keep_separator && len > 1 && out[len - 1] == '/') out[--len] = '\0';
  return static_cast<int>(len);
}

void system_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Raise (never lower) the limit of open descriptors to 2048 or the hard limit.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 2048) {
      rlim_t want = rl.rlim_max < 2048 ? rl.rlim_max : 2048;
      rlim_t got = rl.rlim_cur;
      rl.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &rl) == 0) got = want;
      if (got != 2048) LOG_ERR("[r=%d]_setmaxstdio failed\n", static_cast<int>(got));
    }
    system_log_open();
  });
}

void system_log_open() {
  if (log_dir_env(nullptr) != log_dir_env_t::unset) {
    // The host chose: its folder is used, or no file at all; nothing of the
    // library's own choice (the state folder included) is made.
    const int r = log_open_chosen(nullptr, nullptr);
    if (r != 0) printf("[r=%d][dir=KOVA_LOG_DIR]log_open failed", r);
    return;
  }
  char dir[kDirBufSize];
  calc_log_dir(dir, true);  // opens the log in the folder it finds
}
