#include "task_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "test_util.h"

namespace {

// What happened to the tasks, in the order it happened.
struct journal_t {
  struct entry_t {
    int id;
    bool ran;  // run (true) or free (false)
    int32_t tid;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<entry_t> entries;

  void add(int id, bool ran) {
    std::lock_guard<std::mutex> g(mutex);
    entries.push_back({id, ran, thread_self_id()});
    cv.notify_all();
  }
  // Waits until n entries exist; false after a minute (a hung queue).
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> g(mutex);
    return cv.wait_for(g, std::chrono::minutes(1), [&] { return entries.size() >= n; });
  }
  std::vector<entry_t> snapshot() {
    std::lock_guard<std::mutex> g(mutex);
    return entries;
  }
};

// A task that records itself and may act on its queue from inside run.
struct test_task_t {
  kova_task_t base;
  int id;
  journal_t* journal;
  task_fifo_ops_t* queue = nullptr;
  int (*action)(task_fifo_ops_t*) = nullptr;  // called from run when set
  int* action_result = nullptr;
  event_t* gate = nullptr;  // run waits for it when set

  static void run(kova_task_t* t) {
    test_task_t* self = reinterpret_cast<test_task_t*>(t);
    if (self->gate) event_wait(self->gate, -1);
    if (self->action) *self->action_result = self->action(self->queue);
    self->journal->add(self->id, true);
    delete self;
  }
  static void free(kova_task_t* t) {
    test_task_t* self = reinterpret_cast<test_task_t*>(t);
    self->journal->add(self->id, false);
    delete self;
  }
};

kova_task_t* make_task(int id, journal_t* journal) {
  test_task_t* t = new test_task_t;
  t->base.run = test_task_t::run;
  t->base.free = test_task_t::free;
  t->id = id;
  t->journal = journal;
  return &t->base;
}

class TaskFifo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(m_q, nullptr); }
  void TearDown() override {
    if (m_q) {
      EXPECT_EQ(m_q->free(m_q), 0);
    }
  }
  // Ids of the entries, checking that each has the expected kind.
  std::vector<int> ids(bool ran) {
    std::vector<int> out;
    for (const auto& e : m_journal.snapshot()) {
      EXPECT_EQ(e.ran, ran) << "task " << e.id;
      out.push_back(e.id);
    }
    return out;
  }
  static std::vector<int> seq(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  task_fifo_ops_t* m_q = task_fifo_new();
  journal_t m_journal;
};

TEST(TaskFifoOps, NullRecordIsRejectedWith22) {
  log_capture_t log;
  task_fifo_ops_t* q = task_fifo_new();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->count(nullptr), KOVA_EINVAL);
  EXPECT_EQ(q->start(nullptr), KOVA_EINVAL);
  EXPECT_EQ(q->stop(nullptr), KOVA_EINVAL);
  EXPECT_EQ(q->push(nullptr, nullptr), KOVA_EINVAL);
  EXPECT_EQ(q->free(nullptr), KOVA_EINVAL);
  EXPECT_TRUE(log.contains("invalid self parameter"));
  EXPECT_EQ(q->free(q), 0);
}

TEST_F(TaskFifo, NullTaskIsRefused) {
  log_capture_t log;
  EXPECT_EQ(m_q->push(m_q, nullptr), KOVA_EFAULT);
  EXPECT_TRUE(log.contains("task is NULL"));
  EXPECT_EQ(m_q->count(m_q), 0);
}

TEST_F(TaskFifo, TasksPushedBeforeStartRunAfterStartInOrderOnTheWorker) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(m_q->push(m_q, make_task(i, &m_journal)), 0);
  EXPECT_EQ(m_q->count(m_q), 5);
  EXPECT_TRUE(m_journal.snapshot().empty());
  ASSERT_EQ(m_q->start(m_q), 0);
  ASSERT_TRUE(m_journal.wait_for(5));
  EXPECT_EQ(ids(true), seq(1, 5));
  for (const auto& e : m_journal.snapshot()) EXPECT_NE(e.tid, thread_self_id());
  EXPECT_EQ(m_q->count(m_q), 0);
}

TEST_F(TaskFifo, TasksFromSeveralProducersRunOnceEachInTheirPushOrder) {
  ASSERT_EQ(m_q->start(m_q), 0);
  constexpr int kPerProducer = 2000;
  struct producer_t {
    task_fifo_ops_t* q;
    journal_t* journal;
    int first_id;
    int failures = 0;
  };
  producer_t a{m_q, &m_journal, 0}, b{m_q, &m_journal, kPerProducer};
  auto body = [](void* p) {
    producer_t* pr = static_cast<producer_t*>(p);
    for (int i = 0; i < kPerProducer; ++i) {
      if (pr->q->push(pr->q, make_task(pr->first_id + i, pr->journal)) != 0) ++pr->failures;
    }
  };
  thread_handle_t* ha = nullptr;
  thread_handle_t* hb = nullptr;
  ASSERT_TRUE(thread_start(&ha, body, &a, 0));
  ASSERT_TRUE(thread_start(&hb, body, &b, 0));
  thread_join(&ha);
  thread_join(&hb);
  EXPECT_EQ(a.failures + b.failures, 0);
  ASSERT_TRUE(m_journal.wait_for(2 * kPerProducer));
  int next_a = 0, next_b = kPerProducer;
  for (const auto& e : m_journal.snapshot()) {
    ASSERT_TRUE(e.ran);
    if (e.id < kPerProducer) {
      ASSERT_EQ(e.id, next_a++);
    } else {
      ASSERT_EQ(e.id, next_b++);
    }
  }
  EXPECT_EQ(next_a, kPerProducer);
  EXPECT_EQ(next_b, 2 * kPerProducer);
}

TEST_F(TaskFifo, FreeRunsEveryPendingTaskInOrderBeforeReleasing) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(m_q->push(m_q, make_task(i, &m_journal)), 0);
  EXPECT_EQ(m_q->free(m_q), 0);
  m_q = nullptr;
  EXPECT_EQ(ids(true), seq(1, 4));
  for (const auto& e : m_journal.snapshot()) EXPECT_EQ(e.tid, thread_self_id());
}

// The worker is held inside task 1 while more tasks queue up; stop then runs
// every task exactly once, in push order, partly on the worker and partly on
// the stopping thread.
TEST_F(TaskFifo, StopWhileBusyRunsEveryTaskOnceInOrder) {
  event_t gate;
  ASSERT_TRUE(event_create(&gate));
  ASSERT_EQ(m_q->start(m_q), 0);
  kova_task_t* first = make_task(1, &m_journal);
  reinterpret_cast<test_task_t*>(first)->gate = &gate;
  ASSERT_EQ(m_q->push(m_q, first), 0);
  for (int i = 2; i <= 6; ++i) ASSERT_EQ(m_q->push(m_q, make_task(i, &m_journal)), 0);
  ASSERT_TRUE(event_alarm(&gate));
  EXPECT_EQ(m_q->stop(m_q), 0);
  EXPECT_EQ(ids(true), seq(1, 6));
  EXPECT_EQ(m_q->count(m_q), 0);
  event_destroy(&gate);
}

TEST_F(TaskFifo, SecondStartIsRefusedAndTheQueueKeepsWorking) {
  log_capture_t log;
  ASSERT_EQ(m_q->start(m_q), 0);
  EXPECT_EQ(m_q->start(m_q), KOVA_EFAULT);
  EXPECT_TRUE(log.contains("thread already started"));
  ASSERT_EQ(m_q->push(m_q, make_task(1, &m_journal)), 0);
  ASSERT_TRUE(m_journal.wait_for(1));
  // Stopped, it can be started again.
  EXPECT_EQ(m_q->stop(m_q), 0);
  ASSERT_EQ(m_q->start(m_q), 0);
  ASSERT_EQ(m_q->push(m_q, make_task(2, &m_journal)), 0);
  ASSERT_TRUE(m_journal.wait_for(2));
  EXPECT_EQ(ids(true), seq(1, 2));
}

// stop and free from inside one of the queue's own tasks would wait for, or
// release, the queue under the running task: both are refused with 22,
// whether the task runs on the worker or on a thread that is stopping. start
// from a task of the running queue is refused as a second start.
TEST_F(TaskFifo, StopAndFreeFromInsideATaskReturn22) {
  log_capture_t log;
  int (*stop_op)(task_fifo_ops_t*) = [](task_fifo_ops_t* q) { return q->stop(q); };
  int (*free_op)(task_fifo_ops_t*) = [](task_fifo_ops_t* q) { return q->free(q); };
  int (*start_op)(task_fifo_ops_t*) = [](task_fifo_ops_t* q) { return q->start(q); };
  int results[5] = {-1, -1, -1, -1, -1};
  auto push_acting = [&](int id, int (*action)(task_fifo_ops_t*)) {
    kova_task_t* t = make_task(id, &m_journal);
    test_task_t* tt = reinterpret_cast<test_task_t*>(t);
    tt->queue = m_q;
    tt->action = action;
    tt->action_result = &results[id - 1];
    ASSERT_EQ(m_q->push(m_q, t), 0);
  };
  // On the worker.
  ASSERT_EQ(m_q->start(m_q), 0);
  push_acting(1, stop_op);
  push_acting(2, free_op);
  push_acting(3, start_op);
  ASSERT_TRUE(m_journal.wait_for(3));
  ASSERT_EQ(m_q->stop(m_q), 0);
  // On the thread that stops the queue and runs what is left.
  push_acting(4, stop_op);
  push_acting(5, free_op);
  ASSERT_EQ(m_q->stop(m_q), 0);
  EXPECT_EQ(results[0], KOVA_EINVAL);
  EXPECT_EQ(results[1], KOVA_EINVAL);
  EXPECT_EQ(results[2], KOVA_EFAULT);
  EXPECT_EQ(results[3], KOVA_EINVAL);
  EXPECT_EQ(results[4], KOVA_EINVAL);
  EXPECT_TRUE(log.contains("called from a task of this queue, refused"));
  EXPECT_EQ(ids(true), seq(1, 5));
}

TEST_F(TaskFifo, TasksMayPushFurtherTasks) {
  struct pusher_t {
    kova_task_t base;
    task_fifo_ops_t* q;
    journal_t* journal;
  };
  pusher_t* p = new pusher_t;
  p->base.free = [](kova_task_t* t) { delete reinterpret_cast<pusher_t*>(t); };
  p->base.run = [](kova_task_t* t) {
    pusher_t* self = reinterpret_cast<pusher_t*>(t);
    self->q->push(self->q, make_task(7, self->journal));
    delete self;
  };
  p->q = m_q;
  p->journal = &m_journal;
  ASSERT_EQ(m_q->start(m_q), 0);
  ASSERT_EQ(m_q->push(m_q, &p->base), 0);
  ASSERT_TRUE(m_journal.wait_for(1));
  EXPECT_EQ(ids(true), std::vector<int>{7});
}

TEST(TaskFifoClass, DestroyingFreesQueuedTasksWithoutRunningThem) {
  journal_t journal;
  {
    task::fifo_t<kova_task_t> q;
    ASSERT_TRUE(q.push(make_task(1, &journal)));
    ASSERT_TRUE(q.push(make_task(2, &journal)));
    EXPECT_EQ(q.count(), 2);
  }
  auto entries = journal.snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 1);
  EXPECT_FALSE(entries[0].ran);
  EXPECT_EQ(entries[1].id, 2);
  EXPECT_FALSE(entries[1].ran);
}

}  // namespace
