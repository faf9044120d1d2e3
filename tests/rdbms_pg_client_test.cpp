/*
 * Tests pg_client_init, which loads a libpq client library from a path and hands out its function
 * table through pg_client_acquire and pg_client_release, counting holders. A null or empty path
 * unloads. A refused path returns KOVA_EINVAL, reports version 0, logs a reason and keeps whatever
 * was loaded. While any holder remains, only the path already loaded is accepted. Tests that need
 * a real libpq read its path from KOVA_TEST_LIBPQ and skip without it.
 */
#include "rdbms/rdbms_pg_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "kova/kova_errno.h"
#include "test_util.h"

namespace {

// Paths pg_client_init must refuse, and the words of the line it logs.
struct refusal_t {
  std::string path;
  const char* message;
};

// text.so exists but is not a library. The last path is PATH_MAX bytes long, one more than a
// buffer of PATH_MAX can hold with its NUL.
std::vector<refusal_t> refusals(const temp_dir_t& tmp) {
  write_file(tmp.file("text.so"), "not a library");
  return {
      {"/nonexistent/libpq.so.5", "file not found"},
      {tmp.path(), "file not found"},  // a directory
      {tmp.file("text.so"), "dll_open failed"},
      {KOVA_FAKE_LIBPQ_EMPTY, "PQlibVersion not found"},
      {KOVA_FAKE_LIBPQ_VERSION, "functions not found"},
      {"/" + std::string(PATH_MAX - 1, 'p'), "path too long"},
  };
}

// Every test starts and ends with nothing loaded and nothing held.
class PgClient : public ::testing::Test {
 protected:
  // Each test must start with no holder left, and a null path unloads anything still loaded.
  void SetUp() override {
    ASSERT_EQ(pg_client_holders(), 0);
    ASSERT_EQ(pg_client_init(nullptr, nullptr), 0);
  }
  // The empty path unloads what a test loaded; it is refused while any holder remains.
  void TearDown() override { EXPECT_EQ(pg_client_init("", nullptr), 0); }

  // The real libpq's path, or "" (the test skips) when none was given.
  static std::string libpq() {
    const char* path = getenv("KOVA_TEST_LIBPQ");
    return path != nullptr ? path : "";
  }
};

TEST_F(PgClient, EmptyPathWithNothingLoadedAnswersZeroSilently) {
  log_capture_t log;
  // version starts at 5 to show that the call writes 0 when nothing is loaded.
  int32_t version = 5;
  EXPECT_EQ(pg_client_init("", &version), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(pg_client_init(nullptr, nullptr), 0);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(pg_client_acquire(), nullptr);
  pg_client_release(nullptr);
  EXPECT_EQ(pg_client_holders(), 0);
}

TEST_F(PgClient, RefusedPathsLeaveNothingLoaded) {
  temp_dir_t tmp;
  for (const refusal_t& r : refusals(tmp)) {
    log_capture_t log;
    int32_t version = 5;
    EXPECT_EQ(pg_client_init(r.path.c_str(), &version), KOVA_EINVAL) << r.message;
    EXPECT_EQ(version, 0) << r.message;
    EXPECT_TRUE(log.contains(r.message)) << r.message;
    EXPECT_EQ(pg_client_acquire(), nullptr) << r.message;
  }
}

// A path without '/' names a file of the current directory, the file that is
// checked; the loader's search never picks another one.
TEST_F(PgClient, BareFileNameIsTakenFromTheCurrentDirectory) {
  temp_dir_t tmp;
  // The fake library is reachable only under a bare name in the temporary directory.
  ASSERT_EQ(symlink(KOVA_FAKE_LIBPQ_VERSION, tmp.file("libfake.so").c_str()), 0);
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // After chdir, bare names resolve against the temporary directory, and the log shows them with a
  // "./" prefix.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  log_capture_t log;
  EXPECT_EQ(pg_client_init("libpq.so.5", nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("[path=./libpq.so.5]file not found"));
  EXPECT_EQ(pg_client_init("libfake.so", nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("[path=./libfake.so]functions not found"));
  ASSERT_EQ(chdir(here), 0);
}

TEST_F(PgClient, RealLibraryLoadsAndFailedChangesKeepIt) {
  const std::string path = libpq();
  if (path.empty()) GTEST_SKIP() << "KOVA_TEST_LIBPQ is not set";
  log_capture_t log;
  int32_t version = 0;
  ASSERT_EQ(pg_client_init(path.c_str(), &version), 0);
  // The loaded library must report a version of at least 150000.
  EXPECT_GE(version, 150000);
  EXPECT_TRUE(log.contains("PostgresqlDB client Enabled"));
  const pg_api_t* api = pg_client_acquire();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->version, version);
  EXPECT_EQ(api->path, path);
  EXPECT_NE(api->finish, nullptr);
  EXPECT_NE(api->getlength, nullptr);
  EXPECT_NE(api->error_message, nullptr);
  EXPECT_NE(api->fmod, nullptr);
  pg_client_release(api);

  log.clear();
  int32_t again = 0;
  // Loading the same path again returns the loaded version and logs nothing.
  EXPECT_EQ(pg_client_init(path.c_str(), &again), 0);
  EXPECT_EQ(again, version);
  EXPECT_TRUE(log.messages().empty()) << "the same path is already loaded";

  temp_dir_t tmp;
  for (const refusal_t& r : refusals(tmp)) {
    int32_t v = 5;
    EXPECT_EQ(pg_client_init(r.path.c_str(), &v), KOVA_EINVAL) << r.message;
    EXPECT_EQ(v, 0) << r.message;
    const pg_api_t* still = pg_client_acquire();
    // Each refused change keeps the same table, not a reloaded one.
    EXPECT_EQ(still, api) << r.message;
    pg_client_release(still);
  }

  log.clear();
  int32_t unloaded = 0;
  // Unloading reports the version that was loaded, and acquire then gives null.
  EXPECT_EQ(pg_client_init("", &unloaded), 0);
  EXPECT_EQ(unloaded, version);
  EXPECT_TRUE(log.contains("PostgresqlDB client Disabled"));
  EXPECT_EQ(pg_client_acquire(), nullptr);
}

TEST_F(PgClient, HoldersBlockChangingAndUnloading) {
  const std::string path = libpq();
  if (path.empty()) GTEST_SKIP() << "KOVA_TEST_LIBPQ is not set";
  temp_dir_t tmp;
  // A symlink gives a second path string to the same file, so the checks go by path, not by file.
  const std::string other = tmp.file("libpq.so.5");  // another path to the same file
  ASSERT_EQ(symlink(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(pg_client_init(path.c_str(), nullptr), 0);
  const pg_api_t* held = pg_client_acquire();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(pg_client_holders(), 1);

  log_capture_t log;
  // While a holder remains, a different path, the empty path and null are all refused, and each
  // logs "in use".
  EXPECT_EQ(pg_client_init(other.c_str(), nullptr), KOVA_EINVAL);
  EXPECT_EQ(pg_client_init("", nullptr), KOVA_EINVAL);
  EXPECT_EQ(pg_client_init(nullptr, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("in use"));
  int32_t version = 0;
  // The loaded path is still accepted while held, and each acquire raises the holder count.
  EXPECT_EQ(pg_client_init(path.c_str(), &version), 0) << "the same path changes nothing";
  EXPECT_EQ(version, held->version);
  const pg_api_t* second = pg_client_acquire();
  EXPECT_EQ(second, held);
  EXPECT_EQ(pg_client_holders(), 2);
  pg_client_release(second);
  pg_client_release(held);
  EXPECT_EQ(pg_client_holders(), 0);

  // Once every holder has released, the other path loads and the table records that path.
  EXPECT_EQ(pg_client_init(other.c_str(), nullptr), 0);
  const pg_api_t* changed = pg_client_acquire();
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->path, other);
  pg_client_release(changed);
  EXPECT_EQ(pg_client_init("", nullptr), 0);
  EXPECT_EQ(pg_client_acquire(), nullptr);
}

}  // namespace
