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

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace uvanto::ipc
