// Push-to-run throughput of the task queue: one producer pushes a batch of
// tasks, one worker runs them, the batch ends when the last task has run.
// The baseline is a plain std::mutex + std::deque + std::condition_variable
// queue with one worker, running the same tasks. task_queue_ratio runs both
// in each iteration and reports kova's time over the baseline's as a counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "task_thread.h"

namespace {

constexpr int kBatch = 10000;

// Signals the producer once the batch's last task has run.
struct latch_t {
  std::mutex mutex;
  std::condition_variable cv;
  int left = 0;

  void arm(int n) {
    std::lock_guard<std::mutex> g(mutex);
    left = n;
  }
  void count_down() {
    std::lock_guard<std::mutex> g(mutex);
    if (--left == 0) cv.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> g(mutex);
    cv.wait(g, [this] { return left == 0; });
  }
};

// The same task record for both queues; run does a token of work.
struct bench_task_t {
  kova_task_t base;
  latch_t* latch;
  uint64_t* sink;
};

void task_run(kova_task_t* t) {
  bench_task_t* self = reinterpret_cast<bench_task_t*>(t);
  *self->sink += 1;
  self->latch->count_down();
}
void task_free(kova_task_t*) {}

struct batch_t {
  latch_t latch;
  uint64_t sink = 0;
  std::vector<bench_task_t> tasks;
  batch_t() : tasks(kBatch) {
    for (bench_task_t& t : tasks) t = {{task_free, task_run}, &latch, &sink};
  }
};

class plain_queue_t {
 public:
  plain_queue_t() : m_worker([this] { loop(); }) {}
  ~plain_queue_t() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_stop = true;
    }
    m_cv.notify_one();
    m_worker.join();
  }
  void push(kova_task_t* t) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_queue.push_back(t);
    }
    m_cv.notify_one();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
      m_cv.wait(g, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      kova_task_t* t = m_queue.front();
      m_queue.pop_front();
      g.unlock();
      t->run(t);
      g.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<kova_task_t*> m_queue;
  bool m_stop = false;
  std::thread m_worker;
};

double run_plain(plain_queue_t& q, batch_t& b) {
  auto t0 = std::chrono::steady_clock::now();
  b.latch.arm(kBatch);
  for (bench_task_t& t : b.tasks) q.push(&t.base);
  b.latch.wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_kova(task_fifo_ops_t* q, batch_t& b) {
  auto t0 = std::chrono::steady_clock::now();
  b.latch.arm(kBatch);
  for (bench_task_t& t : b.tasks) q->push(q, &t.base);
  b.latch.wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

task_fifo_ops_t* started_queue() {
  task_fifo_ops_t* q = task_fifo_new();
  if (q && q->start(q) != 0) {
    q->free(q);
    q = nullptr;
  }
  return q;
}

void BM_task_queue_baseline(benchmark::State& state) {
  plain_queue_t q;
  batch_t b;
  for (auto _ : state) run_plain(q, b);
  benchmark::DoNotOptimize(b.sink);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_task_queue_kova(benchmark::State& state) {
  task_fifo_ops_t* q = started_queue();
  if (!q) {
    state.SkipWithError("task queue did not start");
    return;
  }
  batch_t b;
  for (auto _ : state) run_kova(q, b);
  benchmark::DoNotOptimize(b.sink);
  state.SetItemsProcessed(state.iterations() * kBatch);
  q->free(q);
}

void BM_task_queue_ratio(benchmark::State& state) {
  task_fifo_ops_t* kq = started_queue();
  if (!kq) {
    state.SkipWithError("task queue did not start");
    return;
  }
  plain_queue_t pq;
  batch_t b;
  double plain_s = 0, kova_s = 0;
  for (auto _ : state) {
    plain_s += run_plain(pq, b);
    kova_s += run_kova(kq, b);
  }
  benchmark::DoNotOptimize(b.sink);
  state.counters["kova_over_baseline"] = plain_s > 0 ? kova_s / plain_s : 0;
  kq->free(kq);
}

BENCHMARK(BM_task_queue_baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_task_queue_kova)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_task_queue_ratio)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
