// The platform's worker threads, for service operations that block (HTTP, file writes of an
// install, desktop notifications) and so must not run on the event-loop thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace uvanto::ipc {

class WorkerPool {
 public:
  // `size` threads, started with the first task: a program whose pages never ask for blocking work
  // starts none (and a process that forks early has no threads to lose in the child).
  explicit WorkerPool(std::size_t size);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` for a worker thread. False once the pool is shut down: the task is dropped unrun.
  // An exception escaping a task is a fatal stop, as on the event loop.
  bool submit(std::function<void()> task);

  // Refuses tasks from now on, lets the workers finish every task already queued, and joins them.
  // From one of the pool's own tasks (the last handle to the application let go there) that worker
  // is left to end by itself after its task.
  void shutdown();

  // The end of the application: refuses tasks from now on, drops the queued ones unrun (on the
  // calling thread) and tells the running ones to give up (worker_cancelled() turns true on their
  // threads). Returns at once: a task stalled on a slow line must not hold up the exit.
  void cancel();

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

// True on a worker thread whose pool has been cancelled: blocking work there (a transfer, a wait)
// should stop as soon as it can, and its caller is not answered any more. False on any other thread.
bool worker_cancelled();

}  // namespace uvanto::ipc
