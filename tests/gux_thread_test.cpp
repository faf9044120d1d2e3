/*
 * Tests the threading helpers: thread_start and thread_join with a priority scale, the
 * auto-resetting event, the thread2_t base class, atomic_add and the recursive lock. probe_proc
 * runs on the new thread and stores there its thread id, its nice value and a run count, which the
 * creating thread reads only after joining. The priority scale -3..3 maps to nice offsets checked
 * against the creating thread's own value. One death test runs in a separate process so it can
 * drop root and limit raising priority without touching the host.
 */
#include "gux_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "test_util.h"

namespace {

// ---- thread_start / thread_join ----------------------------------------------

struct probe_t {
  // runs counts executions of probe_proc; tid -1 and nice 1000 start outside the real ranges so a
  // probe that never ran is obvious.
  std::atomic<int> runs{0};
  std::atomic<int32_t> tid{-1};
  std::atomic<int> nice{1000};
};

void probe_proc(void* arg) {
  probe_t* p = static_cast<probe_t*>(arg);
  p->tid.store(thread_self_id());
  // On Linux, PRIO_PROCESS with a thread id reads that single thread's nice value, so this is the
  // new thread's priority, not the process's.
  p->nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(thread_self_id())));
  p->runs.fetch_add(1);
}

// Nice values lie in -20..19; e.g. a base of 10 with offset 19 gives 29, clamped to 19.
int clamp_nice(int v) { return v < -20 ? -20 : v > 19 ? 19 : v; }

TEST(ThreadStart, RunsProcOnNewThreadAndJoinClearsHandle) {
  log_capture_t log;
  probe_t probe;
  thread_handle_t* h = nullptr;
  ASSERT_TRUE(thread_start(&h, probe_proc, &probe, 0));
  ASSERT_NE(h, nullptr);
  // Read before joining, because thread_join frees the handle and sets the pointer to null.
  int32_t reported_tid = h->tid;
  thread_join(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.tid.load(), reported_tid);
  // The procedure ran on a thread other than the test's own.
  EXPECT_NE(probe.tid.load(), thread_self_id());
  // The log line carries the new thread's id in its prefix.
  EXPECT_TRUE(log.contains("[THREAD][tid=" + std::to_string(reported_tid) + "]"));
  EXPECT_TRUE(log.contains("CreateThread OK"));
}

TEST(ThreadStart, JoinIgnoresNullHandles) {
  thread_join(nullptr);
  thread_handle_t* h = nullptr;
  thread_join(&h);
  EXPECT_EQ(h, nullptr);
}

TEST(ThreadStart, EachPriorityOfTheScaleSetsTheThreadsNiceValue) {
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_self_id()));
  const bool privileged = geteuid() == 0;
  struct {
    int priority;
    int offset;
  } cases[] = {{-3, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {3, -20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    probe_t probe;
    thread_handle_t* h = nullptr;
    ASSERT_TRUE(thread_start(&h, probe_proc, &probe, c.priority));
    thread_join(&h);
    ASSERT_EQ(probe.runs.load(), 1);
    int want = clamp_nice(base + c.offset);
    // Lowering the priority (a positive offset) is always allowed; raising it is checked exactly
    // only when running as root.
    if (c.offset >= 0 || privileged) {
      EXPECT_EQ(probe.nice.load(), want);
    } else {
      // Without privilege a raise may be refused; the thread keeps its value.
      EXPECT_TRUE(probe.nice.load() == want || probe.nice.load() == base);
    }
  }
  // The creating thread's own priority is never touched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread_self_id())), base);
}

TEST(ThreadStart, RefusesPriorityOutsideTheScaleWithoutCreatingAThread) {
  for (int priority : {4, -4, 15, -15}) {
    SCOPED_TRACE(priority);
    log_capture_t log;
    probe_t probe;
    // A non-null value that must be overwritten with null on failure; it is never dereferenced.
    thread_handle_t* h = reinterpret_cast<thread_handle_t*>(&probe);  // must be cleared
    EXPECT_FALSE(thread_start(&h, probe_proc, &probe, priority));
    EXPECT_EQ(h, nullptr);
    // Out-of-scale values fail before any thread is created, so probe_proc never runs.
    EXPECT_TRUE(log.contains("invalid priority: " + std::to_string(priority)));
    EXPECT_EQ(probe.runs.load(), 0);
  }
}

// Drops root (which may always raise), takes away RLIMIT_NICE, then asks for
// a raise; exits 0 when the thread ran and a warning was logged.
void raise_without_privilege() {
  // The group is changed before the user, since once root is given up setgid would be refused; any
  // failure exits with 3.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
  struct rlimit none = {0, 0};
  // A nice limit of 0 forbids any raise for this process.
  setrlimit(RLIMIT_NICE, &none);
  log_capture_t log;
  probe_t probe;
  thread_handle_t* h = nullptr;
  bool ok = thread_start(&h, probe_proc, &probe, 3);
  thread_join(&h);
  bool warned = log.contains("no privilege to raise the priority");
  // _Exit ends the child at once, without exit handlers or test teardown, and reports success only
  // if the thread ran once and the warning was logged.
  std::_Exit(ok && probe.runs.load() == 1 && warned ? 0 : 1);
}

TEST(ThreadStartDeathTest, RaiseWithoutPrivilegeWarnsAndSucceeds) {
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process, so the privilege change happens in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raise_without_privilege(), ::testing::ExitedWithCode(0), "");
}

// ---- events --------------------------------------------------------------------

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(event_create(&m_ev)); }
  void TearDown() override {
    // Destroyed only if created, so a failed SetUp does not destroy an event that was never set
    // up.
    if (m_ev.is_inited) event_destroy(&m_ev);
  }
  event_t m_ev;
};

TEST_F(EventTest, AlarmIsConsumedByExactlyOneWait) {
  // A timeout of 0 polls: 0 means not signaled, 1 signaled. One wait consumes the signal, and two
  // alarms still leave only one.
  EXPECT_EQ(event_wait(&m_ev, 0), 0);
  EXPECT_TRUE(event_alarm(&m_ev));
  EXPECT_TRUE(event_alarm(&m_ev));  // signals do not add up
  EXPECT_EQ(event_wait(&m_ev, 0), 1);
  EXPECT_EQ(event_wait(&m_ev, 0), 0);
  EXPECT_EQ(event_wait(&m_ev, 10), 0);
}

TEST_F(EventTest, UnlimitedWaitEndsOnAlarmFromAnotherThread) {
  thread_handle_t* h = nullptr;
  ASSERT_TRUE(thread_start(
      &h, [](void* ev) { event_alarm(static_cast<event_t*>(ev)); }, &m_ev, 0));
  // -1 waits without a time limit, returning once the other thread signals.
  EXPECT_EQ(event_wait(&m_ev, -1), 1);
  thread_join(&h);
}

TEST_F(EventTest, CreatingTwiceKeepsTheEvent) {
  ASSERT_TRUE(event_alarm(&m_ev));
  // A second create on a live event succeeds and keeps its pending signal.
  EXPECT_TRUE(event_create(&m_ev));
  EXPECT_EQ(event_wait(&m_ev, 0), 1);
}

TEST(Event, OperationsOnAnEventNotCreatedFailAndLog) {
  log_capture_t log;
  event_t ev;
  // An event never passed to event_create fails each call with its own log message; null events
  // fail the same way.
  EXPECT_EQ(event_wait(&ev, 0), -1);
  EXPECT_TRUE(log.contains("thread2_t::event_wait is_inited is false"));
  EXPECT_FALSE(event_alarm(&ev));
  EXPECT_TRUE(log.contains("thread2_t::event_alarm is_inited is false"));
  event_destroy(&ev);
  EXPECT_TRUE(log.contains("thread2_t::event_destroy invalid params"));
  EXPECT_EQ(event_wait(nullptr, 0), -1);
  EXPECT_FALSE(event_alarm(nullptr));
}

// ---- thread2_t -------------------------------------------------------------------

// Runs until asked to stop; counts its runs and may stop itself.
class worker_t : public thread2_t {
 public:
  // Stops in the destructor so the thread has ended before the members it uses are destroyed.
  ~worker_t() override { stop(); }
  std::atomic<int> runs{0};
  std::atomic<int32_t> run_tid{-1};
  std::atomic<bool> stop_self{false};
  std::atomic<bool> saw_own_request{false};

 protected:
  void run() override {
    runs.fetch_add(1);
    run_tid.store(thread_self_id());
    if (stop_self.load()) {
      // Calling stop from the thread's own body only sets the request; saw_own_request records
      // that the request is visible.
      stop();
      saw_own_request.store(stop_requested());
    }
    // A private event that is never signaled serves as a 1 ms sleep, so the loop checks for a stop
    // request about once per millisecond.
    event_t idle;
    event_create(&idle);
    while (!stop_requested()) event_wait(&idle, 1);
    event_destroy(&idle);
  }
};

TEST(Thread2, StartWaitsForTheBodyAndStopEndsIt) {
  worker_t w;
  // Before any start the object reports exited and thread id -1.
  EXPECT_TRUE(w.exited());
  EXPECT_EQ(w.thread_id(), -1);
  testing::internal::CaptureStdout();
  // Passing true makes start wait until the body has begun; the library prints its progress to
  // standard output with "\r\n" line ends.
  ASSERT_TRUE(w.start(true, 0));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("begin wait for thread ok...\r\n"), std::string::npos);
  EXPECT_NE(out.find("CreateThread OK\r\n"), std::string::npos);
  EXPECT_TRUE(w.started());
  EXPECT_FALSE(w.exited());
  EXPECT_NE(w.thread_id(), -1);
  EXPECT_NE(w.thread_id(), thread_self_id());
  // stop joins the thread and resets the state: not started, exited, id -1 and the stop request
  // cleared.
  w.stop();
  EXPECT_FALSE(w.started());
  EXPECT_TRUE(w.exited());
  EXPECT_EQ(w.thread_id(), -1);
  EXPECT_FALSE(w.stop_requested());
  EXPECT_EQ(w.runs.load(), 1);
}

TEST(Thread2, StartingAStartedThreadFailsWithTheMessage) {
  worker_t w;
  ASSERT_TRUE(w.start(true, 0));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w.start(true, 0));
  // A second start on a running object fails and prints exactly this line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread already started\r\n");
  EXPECT_TRUE(w.started());
  w.stop();
  // Stopped, it may be started anew.
  ASSERT_TRUE(w.start(false, 0));
  w.stop();
  EXPECT_GE(w.runs.load(), 1);
  EXPECT_LE(w.runs.load(), 2);  // start(false) may be stopped before run()
}

TEST(Thread2, InvalidPriorityFailsAndLeavesTheObjectStartable) {
  worker_t w;
  testing::internal::CaptureStdout();
  // Priority 4 is outside the scale: start fails, prints both lines and leaves the object able to
  // start again with a valid priority.
  EXPECT_FALSE(w.start(true, 4));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("invalid priority: 4\r\n"), std::string::npos);
  EXPECT_NE(out.find("thread_create failed\r\n"), std::string::npos);
  EXPECT_FALSE(w.started());
  EXPECT_EQ(w.runs.load(), 0);
  ASSERT_TRUE(w.start(true, -1));
  w.stop();
  EXPECT_EQ(w.runs.load(), 1);
}

TEST(Thread2, StopFromTheBodyOnlyRequestsTheStop) {
  worker_t w;
  w.stop_self = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(w.start(true, 0));
  // The body requested its own stop and returned; this outer stop joins it and prints that only a
  // request was made.
  w.stop();  // joins the body, which returned on its own request
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stop requested only\r\n"), std::string::npos);
  EXPECT_TRUE(w.saw_own_request.load());
  EXPECT_FALSE(w.started());
  EXPECT_EQ(w.runs.load(), 1);
  EXPECT_NE(w.run_tid.load(), thread_self_id());
}

TEST(Thread2, StopOfANeverStartedObjectDoesNothing) {
  worker_t w;
  // Stopping an object that never started leaves it not started and exited.
  w.stop();
  EXPECT_FALSE(w.started());
  EXPECT_TRUE(w.exited());
}

TEST(AtomicAdd, ReturnsPreviousValueUnderContention) {
  volatile int32_t counter = 0;
  constexpr int kPerThread = 20000;
  // kPerThread is a constant expression, so the capture-free lambda can use it and still convert
  // to a function pointer.
  auto body = [](void* c) {
    for (int i = 0; i < kPerThread; ++i) atomic_add(1, static_cast<volatile int32_t*>(c));
  };
  thread_handle_t* a = nullptr;
  thread_handle_t* b = nullptr;
  // Both threads get the same counter; the const_cast drops volatile to pass the address as void*.
  ASSERT_TRUE(thread_start(&a, body, const_cast<int32_t*>(&counter), 0));
  ASSERT_TRUE(thread_start(&b, body, const_cast<int32_t*>(&counter), 0));
  thread_join(&a);
  thread_join(&b);
  // atomic_add returns the value before adding, so after 2 × 20000 increments adding 5 returns
  // 40000.
  EXPECT_EQ(atomic_add(5, &counter), 2 * kPerThread);
  EXPECT_EQ(counter, 2 * kPerThread + 5);
}

TEST(Lock, IsRecursive) {
  lock_t lock;
  lock_guard_t outer(lock);
  // The guard already holds the lock, and try_lock from the same thread still succeeds; unlock
  // balances the try_lock, and the guard releases the outer hold at scope end.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
