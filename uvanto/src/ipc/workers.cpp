#include "ipc/workers.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/entry_guard.hpp"

namespace uvanto::ipc {

// Shared with the threads, so that a worker left to end by itself never outlives what it reads.
struct WorkerPool::State {
  std::size_t size = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;  // under mutex
  std::vector<std::thread> threads;         // under mutex
  bool stopped = false;                     // under mutex
  std::atomic<bool> cancelled{false};
};

namespace {
// The cancel mark of the pool whose worker this thread is.
thread_local const std::atomic<bool>* current_cancel = nullptr;
}  // namespace

bool worker_cancelled() { return current_cancel != nullptr && current_cancel->load(); }

void WorkerPool::work(const std::shared_ptr<State>& state) {
  current_cancel = &state->cancelled;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
      if (state->tasks.empty()) return;  // stopped, and nothing left to do
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    detail::guarded(task);
    task = nullptr;  // what the task captured goes here, on the worker
  }
}

WorkerPool::WorkerPool(std::size_t size) : state_(std::make_shared<State>()) { state_->size = size == 0 ? 1 : size; }

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    if (state_->threads.empty()) {
      for (std::size_t i = 0; i < state_->size; ++i) state_->threads.emplace_back(work, state_);
    }
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void WorkerPool::cancel() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->cancelled = true;
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
  // What the dropped tasks captured (responders among them) goes here, unanswered.
  dropped.clear();
}

}  // namespace uvanto::ipc
