// The headless backend's loop: posted tasks in order and, when it has nothing to do, the test's next
// scripted step.
// Threads: runs on the loop thread; tasks may be posted and the loop told to end from any thread
// (behind the tasks' lock). Scripted steps are added by the test before the loop runs, or by steps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace uvanto::headless {

class HeadlessLoop {
 public:
  // `calls` is the backend's record of calls, which the loop writes on the loop thread.
  explicit HeadlessLoop(std::vector<std::string>& calls) : calls_(calls) {}

  void script(std::function<void()> step) { script_.push_back(std::move(step)); }
  void refuse_posts();
  void wait_for_posts() { wait_for_posts_ = true; }
  // The calling thread is the loop's from now on.
  void take_thread() { loop_thread_ = std::this_thread::get_id(); }

  // Runs `on_ready`, then tasks and steps until told to end, or `starved_code` when it runs out of
  // both without being told.
  int run(const std::function<void()>& on_ready, int starved_code);
  void quit(int code);
  bool post(std::function<void()> task);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

 private:
  std::vector<std::string>& calls_;
  std::atomic<std::thread::id> loop_thread_;
  bool wait_for_posts_ = false;
  mutable std::mutex tasks_mutex_;  // guards the four below
  std::condition_variable tasks_posted_;
  bool running_ = false;
  std::optional<int> quit_code_;
  bool refuse_posts_ = false;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> script_;
};

}  // namespace uvanto::headless
