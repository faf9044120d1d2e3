/*
 * Tests the thread-local slot calls (tls_init, tls_open, tls_set, tls_get, tls_free), the
 * per-thread tls_gux_t holder with its free FIFO, and the per-thread buffer getters built on it. A
 * slot is used in a fixed order: init marks it -1, open gives it an index, set and get work on
 * that index, and free puts it back to -1. Many tests run their body through on_new_thread, so
 * per-thread state starts empty and the holder's release at thread end shows in live_count. A
 * log_capture_t checks the text that failing calls log.
 */
#include "gux/tls_gux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gux/gux_tls.h"
#include "gux_thread.h"
#include "test_util.h"

namespace {

// ---- thread-local slots ------------------------------------------------------------

std::atomic<int> g_exit_calls{0};
// Holds the pointer last passed to on_exit_count, as an integer. It is written on the ending
// thread and read on the test thread, which is why it is atomic.
std::atomic<intptr_t> g_exit_value{0};

// The exit function given to tls_open. It counts each call and keeps the value so the test can
// compare it with 42.
void on_exit_count(void* value) {
  g_exit_calls.fetch_add(1);
  g_exit_value.store(reinterpret_cast<intptr_t>(value));
}

// Walks one slot through its states. A fresh slot is -1 until opened, and tls_is_open is false
// both for it and for a null pointer.
TEST(GuxTls, SlotLifecycle) {
  int32_t slot = 12345;
  tls_init(&slot);
  EXPECT_EQ(slot, -1);
  EXPECT_FALSE(tls_is_open(&slot));
  EXPECT_FALSE(tls_is_open(nullptr));
  ASSERT_TRUE(tls_open(&slot));
  EXPECT_TRUE(tls_is_open(&slot));
  const int32_t opened = slot;
  EXPECT_TRUE(tls_open(&slot));  // an open slot is kept
  EXPECT_EQ(slot, opened);
  tls_free(&slot);
  EXPECT_EQ(slot, -1);
  tls_free(&slot);  // -1 is left alone
  EXPECT_EQ(slot, -1);
}

// A value set on one thread is not seen by another. The new thread starts at nullptr and its own
// set leaves the main thread's &mine in place.
TEST(GuxTls, ValuesArePerThread) {
  int32_t slot;
  tls_init(&slot);
  ASSERT_TRUE(tls_open(&slot));
  EXPECT_EQ(tls_get(slot), nullptr);
  int mine = 0, theirs = 0;
  ASSERT_TRUE(tls_set(slot, &mine));
  on_new_thread([&] {
    EXPECT_EQ(tls_get(slot), nullptr);
    EXPECT_TRUE(tls_set(slot, &theirs));
    EXPECT_EQ(tls_get(slot), &theirs);
  });
  EXPECT_EQ(tls_get(slot), &mine);
  tls_free(&slot);
}

// The exit function runs once for the thread that set a value and receives that thread's value. A
// thread that set nothing does not trigger it.
TEST(GuxTls, ExitFunctionGetsTheEndingThreadsValue) {
  int32_t slot;
  tls_init(&slot);
  ASSERT_TRUE(tls_open(&slot, on_exit_count));
  g_exit_calls = 0;
  // 42 is only a recognisable pointer value and is never dereferenced.
  on_new_thread([&] { tls_set(slot, reinterpret_cast<void*>(intptr_t{42})); });
  EXPECT_EQ(g_exit_calls.load(), 1);
  EXPECT_EQ(g_exit_value.load(), 42);
  on_new_thread([] {});  // no value set: not called
  EXPECT_EQ(g_exit_calls.load(), 1);
  tls_free(&slot);
}

// Slot -1 makes get return nullptr and set fail with a logged "TlsSetValue failed". Opening
// through a null pointer fails.
TEST(GuxTls, UnopenedSlotFailsAndLogs) {
  log_capture_t log;
  EXPECT_EQ(tls_get(-1), nullptr);
  EXPECT_FALSE(tls_set(-1, &log));
  EXPECT_TRUE(log.contains("TlsSetValue failed"));
  EXPECT_FALSE(tls_open(nullptr));
}

// ---- tls_gux_t ----------------------------------------------------------------------

TEST(TlsGux, InstanceIsOnePerThreadAndStartsZeroed) {
  // Repeated calls on one thread return the same holder.
  tls_gux_t* mine = tls_gux_t::instance();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(tls_gux_t::instance(), mine);
  // mine is captured by value so the new thread compares its own holder with the main thread's.
  // The new holder's pairs, buffers and JSON lists must all start empty.
  on_new_thread([mine] {
    tls_gux_t* theirs = tls_gux_t::instance();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->m_reserved, 0);
    for (const auto& p : theirs->m_pairs_a) EXPECT_TRUE(p.ptr == nullptr && p.len == 0);
    for (const auto& p : theirs->m_pairs_b) EXPECT_TRUE(p.ptr == nullptr && p.len == 0);
    EXPECT_TRUE(theirs->m_charset_buf.empty());
    EXPECT_EQ(theirs->m_json.nodes.size(), 0u);
  });
}

TEST(TlsGux, FreeFifoIsFirstInFirstOutUpToItsCap) {
  // Links live at offset 8, so the first word of each block must survive.
  tls_free_fifo_t fifo(8, 3);
  // Trace with a cap of 3: push b0, b1, b2, and b3 is refused. Pop gives b0 and then b3 fits,
  // leaving b1 b2 b3. Popping b1 and pushing it back gives b2 b3 b1, so the pops that follow
  // return b2, b3 and then b1.
  void* b[4];
  for (int i = 0; i < 4; ++i) {
    b[i] = std::malloc(32);
    // The first 8 bytes are marked so that the check on byte 7 shows the FIFO wrote no link into
    // them.
    std::memset(b[i], 0x5a, 8);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fifo.push(b[i]));
  EXPECT_FALSE(fifo.push(b[3])) << "a full list refuses the block";
  EXPECT_EQ(fifo.size(), 3u);
  EXPECT_EQ(fifo.pop(), b[0]);
  EXPECT_TRUE(fifo.push(b[3]));
  for (int i = 1; i < 4; ++i) {
    void* got = fifo.pop();
    ASSERT_EQ(got, b[i]);
    EXPECT_EQ(static_cast<unsigned char*>(got)[7], 0x5a);
    if (i == 1) {
      EXPECT_TRUE(fifo.push(got));  // the list stays whole across reuse
    }
  }
  EXPECT_EQ(fifo.pop(), b[1]);
  EXPECT_EQ(fifo.pop(), nullptr);
  EXPECT_EQ(fifo.size(), 0u);
  // b0 left the list at the first pop and is freed by hand. b2 and b3 are freed below because they
  // were popped for good.
  std::free(b[0]);
  EXPECT_TRUE(fifo.push(b[1]));  // the list frees what it still holds
  for (int i = 2; i < 4; ++i) std::free(b[i]);
}

// live_count rises by one only while a thread that called instance() is running. It falls back
// after that thread ends, and three rounds show that nothing piles up.
TEST(TlsGux, HolderIsReleasedWhenItsThreadEnds) {
  ASSERT_NE(tls_gux_t::instance(), nullptr);  // this thread's stays
  const int64_t before = tls_gux_t::live_count();
  for (int round = 0; round < 3; ++round) {
    int64_t during = 0;
    on_new_thread([&] {
      tls_gux_t* t = tls_gux_t::instance();
      ASSERT_NE(t, nullptr);
      during = tls_gux_t::live_count();
      // Blocks parked in the JSON free lists go with the holder (the leak
      // checker of sanitizer builds watches this).
      ASSERT_TRUE(t->m_json.nodes.push(std::malloc(72)));
      ASSERT_TRUE(t->m_json.b32.push(std::malloc(32)));
      ASSERT_NE(charset_get_buf(64), nullptr);
    });
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(tls_gux_t::live_count(), before);
  }
  // A thread that never asked for one costs nothing.
  on_new_thread([] {});
  EXPECT_EQ(tls_gux_t::live_count(), before);
}

// Eight threads run at once, and each stores its holder pointer in its own seen entry. After the
// joins, every holder has been released.
TEST(TlsGux, ManyThreadsEachGetAndReleaseAHolder) {
  const int64_t before = tls_gux_t::live_count();
  constexpr int kThreads = 8;
  tls_gux_t* seen[kThreads] = {};
  thread_handle_t* h[kThreads] = {};
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(thread_start(
        &h[i], [](void* out) { *static_cast<tls_gux_t**>(out) = tls_gux_t::instance(); }, &seen[i],
        0));
  }
  for (auto& handle : h) thread_join(&handle);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(seen[i], nullptr);
  }
  EXPECT_EQ(tls_gux_t::live_count(), before);
}

// ---- buffer getters --------------------------------------------------------------------

TEST(CharsetGetBuf, SameStorageZeroFilledOnEachCall) {
  // The buffer is the holder's m_charset_buf. Each call zero-fills it again and sizes it to the
  // requested length.
  char* a = static_cast<char*>(charset_get_buf(8));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::memcmp(a, "\0\0\0\0\0\0\0\0", 8), 0);
  std::memset(a, 'x', 8);
  char* b = static_cast<char*>(charset_get_buf(8));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(tls_gux_t::instance()->m_charset_buf.size(), 8u);
}

// Both 0 and -1 are refused, and the log line names the rejected max_len.
TEST(CharsetGetBuf, NonPositiveLengthLogsAndReturnsNull) {
  for (int len : {0, -1}) {
    log_capture_t log;
    EXPECT_EQ(charset_get_buf(len), nullptr);
    EXPECT_TRUE(log.contains("[max_len=" + std::to_string(len) +
                             "]tls_gux_t::instance() return NULL or invalid max_len"));
  }
}

// Index 0 picks m_pipe_buf0 and any other index picks m_pipe_buf1. Each call resizes the chosen
// buffer to max_len and zero-fills it. Length 0 still returns a pointer whose first byte is 0, and
// a negative length returns nullptr and is logged.
TEST(PipeGetBuf, SelectsBufferOneOrZeroAndZeroFills) {
  char* one = pipe_get_buf(1, 16);
  ASSERT_NE(one, nullptr);
  std::memset(one, 'a', 16);
  char* zero = pipe_get_buf(0, 4);
  ASSERT_NE(zero, nullptr);
  EXPECT_NE(zero, one);
  EXPECT_EQ(tls_gux_t::instance()->m_pipe_buf0.size(), 4u);
  char* again = pipe_get_buf(5, 16);  // any non-zero picks buffer 1
  EXPECT_EQ(again, tls_gux_t::instance()->m_pipe_buf1.data());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0);
  char* empty = pipe_get_buf(0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);

  log_capture_t log;
  EXPECT_EQ(pipe_get_buf(1, -5), nullptr);
  EXPECT_TRUE(log.contains("[max_len=-5]invalid max_len"));
}

// The request buffer's size is fixed for the thread's lifetime, so each case
// runs on a fresh thread.
TEST(HttpBuildReqGetBuf, FirstSizeIsKeptAndContentPersists) {
  // The first call with 100 creates the buffer zeroed and sets *created to 1. The next call with
  // the same size returns the same storage with its content kept.
  on_new_thread([] {
    int created = -1;
    char* a = http_build_req_get_buf(100, &created);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(created, 1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0);
    std::memcpy(a, "GET /", 5);
    created = 7;
    char* b = http_build_req_get_buf(100, &created);
    EXPECT_EQ(b, a);
    EXPECT_EQ(created, 7);  // untouched
    EXPECT_EQ(std::memcmp(b, "GET /", 5), 0);
  });
}

// Once the buffer exists at 100 bytes, asking for 200 returns nullptr, sets *created to 0 and logs
// both sizes.
TEST(HttpBuildReqGetBuf, OtherSizeFailsWithBytesNotMatch) {
  on_new_thread([] {
    log_capture_t log;
    int created = -1;
    ASSERT_NE(http_build_req_get_buf(100, &created), nullptr);
    created = 5;
    EXPECT_EQ(http_build_req_get_buf(200, &created), nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(log.contains("[bytes=200, 100]bytes not match"));
  });
}

// A refused 0 or negative size does not fix the buffer's size, so a later request for 10 bytes
// still creates it.
TEST(HttpBuildReqGetBuf, ZeroOrNegativeBeforeCreationFails) {
  on_new_thread([] {
    log_capture_t log;
    for (int bytes : {0, -3}) {
      int created = 5;
      EXPECT_EQ(http_build_req_get_buf(bytes, &created), nullptr);
      EXPECT_EQ(created, 0);
      EXPECT_TRUE(log.contains("[bytes=" + std::to_string(bytes) + "]0 bytes"));
    }
    // Still creatable afterwards.
    int created = 0;
    EXPECT_NE(http_build_req_get_buf(10, &created), nullptr);
    EXPECT_EQ(created, 1);
  });
}

}  // namespace
