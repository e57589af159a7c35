// The roads that end the run: an exit or a restart asked for, the exit tail once the loop has ended,
// and the roads that end the process without the loop.
// Threads: any. Requests are handed to the loop; the tail and the clean-up run under the tail's
// lock, once, whichever thread gets there first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "uvanto/result.hpp"

namespace uvanto::detail {

class AppCore;

class ExitRoads {
 public:
  explicit ExitRoads(AppCore& core);

  void exit_app(int code);
  void request_restart();
  void add_exit_cleanup(std::function<void()> cleanup);
  // The roads that end the process without the loop: an exit or restart request the loop can no
  // longer take, a later launch handed to the running instance. Clean-up, a marked restart, exit.
  [[noreturn]] void end_without_loop(int code);
  // The exit clean-up: tray icons removed, the clean-ups run, the windows hidden (handed to the loop
  // from another thread). Once; any thread.
  void exit_cleanup();
  // The loop ends on an exit request (code given) or because the last window is gone (none); the
  // services and the run-event handler hear of it first. Loop thread.
  void handle_exit_request(std::optional<int> code);
  // The exit tail, once the loop has ended with `code`: the code the run returns.
  int run_tail(int code);
  bool loop_ended() const { return loop_ended_; }

  // Starts the new copy of the program on the restart road. Replaceable so tests observe the call
  // without starting a process.
  using RestartSpawner = std::function<std::optional<Error>()>;
  void set_restart_spawner(RestartSpawner spawner) { restart_spawner_ = std::move(spawner); }

  // Takes the clean-ups out; they go when the holder does.
  std::shared_ptr<void> release();

 private:
  void restart_now();

  AppCore& core_;
  // Clean-ups may be added from any thread; they run on the loop thread, or on the thread that ends
  // the process without the loop.
  std::mutex cleanups_mutex_;
  std::vector<std::function<void()>> exit_cleanups_;
  std::atomic<bool> restart_marked_{false};
  std::atomic<bool> loop_ended_{false};
  // Held while the exit tail runs, so that a road ending the process from another thread waits for
  // the tail instead of cutting it short (a half-written window-state file, a second restart).
  std::recursive_mutex tail_mutex_;
  bool cleaned_up_ = false;  // under tail_mutex_
  RestartSpawner restart_spawner_;
};

}  // namespace uvanto::detail
