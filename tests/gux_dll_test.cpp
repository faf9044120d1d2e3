/*
 * Tests the dynamic-library wrapper: opening by full path and by composed name, looking up symbols
 * and closing. Each case installs a log_capture_t and checks how many log lines the wrapper wrote
 * and their "[path=...][file_size=...]" text, because a failed open is only visible through that
 * line. The real-library case takes libm's path from the loader's list of mapped objects, so it
 * does not depend on where libm is installed.
 */
#include "gux/gux_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>

#include "gux_stdinc.h"
#include "test_util.h"

namespace {

// The path of the C math library the test links, as the loader mapped it.
std::string loaded_libm() {
  std::string found;
  // dl_iterate_phdr calls the lambda once per loaded object; returning 1 stops the walk at the
  // first match, and found stays empty when nothing matches, which the caller asserts against.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The main program's entry can have no useful name, hence the null check; the substring
        // also matches versioned names such as libm.so.6.
        if (info->dlpi_name != nullptr && strstr(info->dlpi_name, "/libm.so") != nullptr) {
          *static_cast<std::string*>(out) = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

TEST(DllOpen, MissingFileIsLoggedOnceWithSizeMinusOne) {
  log_capture_t log;
  EXPECT_EQ(dll_open_path("/nonexistent/libkova_missing.so"), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  // file_size=-1 is logged when the file cannot be sized at all.
  EXPECT_TRUE(log.contains("[path=/nonexistent/libkova_missing.so][file_size=-1]"));
}

TEST(DllOpen, FileThatIsNoLibraryIsLoggedWithItsSize) {
  temp_dir_t tmp;
  write_file(tmp.file("fake.so"), "hello");
  log_capture_t log;
  EXPECT_EQ(dll_open_inner(tmp.file("fake.so").c_str()), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  // "hello" is 5 bytes, so the logged size is the real size of a file the loader rejected.
  EXPECT_TRUE(log.contains("[path=" + tmp.file("fake.so") + "][file_size=5]"));
}

TEST(DllOpen, NullAndEmptyPathsAreRefused) {
  log_capture_t log;
  EXPECT_EQ(dll_open_inner(nullptr), nullptr);
  EXPECT_EQ(dll_open_path(""), nullptr);
  // Both refusals log, one line each: a null path to dll_open_inner and an empty one to
  // dll_open_path.
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST(DllOpen, RealLibraryResolvesItsSymbolsOnly) {
  const std::string libm = loaded_libm();
  ASSERT_FALSE(libm.empty()) << "libm is not mapped into the test";
  log_capture_t log;
  void* lib = dll_open_path(libm.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(dll_symbol(lib, "cos"), nullptr);
  EXPECT_EQ(dll_symbol(lib, "kova_no_such_symbol"), nullptr);
  // Empty and null symbol names, and a null handle, all yield null.
  EXPECT_EQ(dll_symbol(lib, ""), nullptr);
  EXPECT_EQ(dll_symbol(lib, nullptr), nullptr);
  EXPECT_EQ(dll_symbol(nullptr, "cos"), nullptr);
  // Looked up in libm and what it depends on alone: the C++ library is loaded
  // in this process but libm does not need it.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "_ZSt4cout"), nullptr);
  EXPECT_EQ(dll_symbol(lib, "_ZSt4cout"), nullptr);
  // dll_close reports 1 for a closed handle and 0 for a null one.
  EXPECT_EQ(dll_close(lib), 1);
  EXPECT_EQ(dll_close(nullptr), 0);
  // gtest evaluates the streamed message only on failure, so front() is only reached when the log
  // is not empty.
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

// dll_open_name under a directory that does not exist: the log line of the
// failing open shows the composed name.
TEST(DllOpenName, ComposesTheSharedObjectName) {
  // A comma in the last path component becomes ".so." (the last comma when there are several), a
  // name with no ".so" or comma in its last component gets ".so" appended, and commas or ".so" in
  // directory parts do not count.
  const struct {
    const char* name;
    const char* path;
  } kCases[] = {
      {"/nonexistent/libfoo,7", "/nonexistent/libfoo.so.7"},
      {"/nonexistent/libfoo", "/nonexistent/libfoo.so"},
      {"/nonexistent/x.so", "/nonexistent/x.so"},
      {"/nonexistent/x.so.5.1", "/nonexistent/x.so.5.1"},
      {"/nonexistent/x.so,5", "/nonexistent/x.so.5"},
      {"/nonexistent/x.sox", "/nonexistent/x.sox.so"},
      {"/nonexistent/a,b/c", "/nonexistent/a,b/c.so"},
      {"/nonexistent/a,b/c,2", "/nonexistent/a,b/c.so.2"},
      {"/nonexistent/d.so.1/libfoo", "/nonexistent/d.so.1/libfoo.so"},
      {"/nonexistent/libfoo,", "/nonexistent/libfoo.so."},
      {"/nonexistent/a,b,c", "/nonexistent/a,b.so.c"},
      {"libkova_missing,3", "libkova_missing.so.3"},
  };
  for (const auto& c : kCases) {
    log_capture_t log;
    EXPECT_EQ(dll_open_name(c.name), nullptr) << c.name;
    ASSERT_EQ(log.messages().size(), 1u) << c.name;
    EXPECT_TRUE(log.contains(std::string("[path=") + c.path + "][file_size=-1]"))
        << c.name << ": " << log.messages().front();
  }
}

TEST(DllOpenName, LengthsAtThePathLimit) {
  const std::string dir = "/nonexistent/";
  // A name of `total` bytes under dir ending in `tail`.
  auto name_of = [&](size_t total, const std::string& tail) {
    return dir + std::string(total - dir.size() - tail.size(), 'n') + tail;
  };
  const struct {
    std::string name;
    bool tried;
  } kCases[] = {
      {name_of(kPathMax - 1, ".so"), true},  // 259 bytes, nothing appended
      {name_of(kPathMax, ".so"), false},     // 260 bytes
      {name_of(kPathMax + 40, ".so"), false},
      {name_of(kPathMax - 4, ""), true},     // ".so" makes it 259
      {name_of(kPathMax - 3, ""), false},    // ".so" would make it 260
      {name_of(kPathMax - 4, ",7"), true},   // ",7" becomes ".so.7": 259
      {name_of(kPathMax - 3, ",7"), false},  // ... 260
  };
  for (const auto& c : kCases) {
    log_capture_t log;
    EXPECT_EQ(dll_open_name(c.name.c_str()), nullptr) << c.name.size();
    // Zero log lines means dll_open_name refused the overlong name before any open was tried.
    EXPECT_EQ(log.messages().size(), c.tried ? 1u : 0u) << c.name.size();
  }
  log_capture_t log;
  EXPECT_EQ(dll_open_name(nullptr), nullptr);
  EXPECT_EQ(dll_open_name(""), nullptr);
  // Unlike dll_open_path(""), which logs, dll_open_name refuses null and empty names without a log
  // line.
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
