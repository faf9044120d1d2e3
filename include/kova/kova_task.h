/* The task queue that the tools table's task_fifo_new creates: one worker
 * thread runs the pushed tasks one at a time, in push order.
 *
 * A task is a record the host makes whose first two members are `free`
 * (cancel and release) and `run` (do the work; releasing the task is run's
 * business); the host's own members follow. The queue calls exactly one of
 * them for every task it accepted: run on the worker, or, for tasks still
 * queued when the queue stops, run on the stopping thread.
 *
 * Threads: push and count may be called from any thread while the queue
 * exists. start, stop and free are serialised against each other; stop and
 * free must not be called from inside a task of the same queue (they answer
 * 22), and nothing may be called after free.
 */
#ifndef KOVA_KOVA_TASK_H_
#define KOVA_KOVA_TASK_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kova_task_t kova_task_t;
struct kova_task_t {
  void (*free)(kova_task_t* self); /* cancel and release */
  void (*run)(kova_task_t* self);  /* do the work, then release */
  /* The host's own members follow. */
};

typedef struct task_fifo_ops_t task_fifo_ops_t;
/* What task_fifo_new returns. Every operation takes the record first and
 * answers 22 (KOVA_EINVAL) for a null record. */
struct task_fifo_ops_t {
  /* Stops the queue (queued tasks are run on the calling thread), then
   * releases everything. Returns 0, or 22 from inside one of its tasks. */
  int (*free)(task_fifo_ops_t* self);
  /* Starts the worker. 0, or 14 (KOVA_EFAULT) when it cannot be started or
   * is already started. */
  int (*start)(task_fifo_ops_t* self);
  /* Stops the worker after its current task and runs the tasks still queued
   * on the calling thread. 0, or 22 from inside one of its tasks. The queue
   * may be started again. */
  int (*stop)(task_fifo_ops_t* self);
  /* Queues a task (the queue need not be started). 0, or 14 when refused
   * (null task; on lack of memory the task's free has been called). */
  int (*push)(task_fifo_ops_t* self, kova_task_t* task);
  /* Tasks queued and not yet taken by the worker. */
  int (*count)(task_fifo_ops_t* self);
};

#ifdef __cplusplus
}
#endif

#endif /* KOVA_KOVA_TASK_H_ */
