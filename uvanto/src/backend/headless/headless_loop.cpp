/*
 * Drains a queue of posted tasks and turns to the scripted steps, one at a time, only when that
 * queue is empty. Every task or step may add more of either, so the queues are looked at afresh on
 * each turn. The quit code stays set after run returns, which is what makes post refuse later
 * tasks.
 */
#include "backend/headless/headless_loop.hpp"

#include "base/entry_guard.hpp"

namespace uvanto::headless {

void HeadlessLoop::refuse_posts() {
  std::lock_guard lock(tasks_mutex_);
  refuse_posts_ = true;
}

int HeadlessLoop::run(const std::function<void()>& on_ready, int starved_code) {
  take_thread();
  {
    std::lock_guard lock(tasks_mutex_);
    running_ = true;
  }
  calls_.push_back("loop-start");
  detail::guarded(on_ready);
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(tasks_mutex_);
      // The code is looked at before the queue, so tasks still waiting when quit is called are
      // dropped, not run.
      if (quit_code_) break;
      if (tasks_.empty() && script_.empty() && wait_for_posts_) {
        tasks_posted_.wait(lock, [this] { return !tasks_.empty() || quit_code_; });
        if (quit_code_) break;
      }
      if (!tasks_.empty()) {
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (next) {
      // The lock is released by now, so a task may itself call post or quit, which take it.
      detail::guarded(next);
      continue;
    }
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
      next();
      continue;
    }
    calls_.push_back("loop-starved");
    std::lock_guard lock(tasks_mutex_);
    quit_code_ = starved_code;
    break;
  }
  // An ended loop runs nothing more; what is left may hold handles to the application, and a caller
  // waiting for a dropped task learns that the loop has ended.
  std::deque<std::function<void()>> dropped_tasks;
  int code = 0;
  {
    std::lock_guard lock(tasks_mutex_);
    running_ = false;
    code = *quit_code_;
    // Swapped out under the lock but destroyed after it, since a task's destructor may call back
    // into post.
    dropped_tasks.swap(tasks_);
  }
  calls_.push_back("loop-end " + std::to_string(code));
  dropped_tasks.clear();
  std::deque<std::function<void()>> dropped_steps;
  dropped_steps.swap(script_);
  return code;
}

void HeadlessLoop::quit(int code) {
  calls_.push_back("quit " + std::to_string(code));
  std::lock_guard lock(tasks_mutex_);
  // The first code wins: quit(3) followed by quit(0) ends the loop with 3.
  if (!quit_code_) quit_code_ = code;
  tasks_posted_.notify_all();
}

bool HeadlessLoop::post(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  // Tasks posted before run are kept, as no quit code is set yet.
  if (refuse_posts_ || (quit_code_ && !running_)) return false;
  tasks_.push_back(std::move(task));
  tasks_posted_.notify_all();
  return true;
}

}  // namespace uvanto::headless
