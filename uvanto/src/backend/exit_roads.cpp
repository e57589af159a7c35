/*
 * Ends the run by one of two ways. While the loop takes tasks, exit and restart requests are
 * posted to handle_exit_request, which quits the loop, and AppCore::run_return then calls
 * run_tail. When the post is refused, end_without_loop ends the process itself. Both ways meet in
 * exit_cleanup, under tail_mutex_.
 */
#include "backend/exit_roads.hpp"

#include <cstdio>
#include <cstdlib>

#include "backend/app_core.hpp"
#include "uvanto/log.hpp"

namespace uvanto::detail {

namespace {

constexpr std::string_view kLogTarget = "uvanto::app";

void log_error(std::uint32_t line, const std::string& message) {
  if (uvanto::log::enabled(uvanto::log::Level::Error)) {
    uvanto::log::record(uvanto::log::Level::Error, kLogTarget, kLogTarget, __FILE__, line, message);
  }
}

}  // namespace

ExitRoads::ExitRoads(AppCore& core) : core_(core), restart_spawner_(spawn_copy_of_self) {}

int ExitRoads::run_tail(int code) {
  std::lock_guard tail(tail_mutex_);
  loop_ended_ = true;
  core_.services().exiting();
  core_.notify_run_event(RunEventKind::Exit, code);
  exit_cleanup();
  // Taking the mark with exchange lets just one road start the new copy; the run then returns 0,
  // even if that start failed.
  if (restart_marked_.exchange(false)) {
    restart_now();
    return 0;
  }
  return code;
}

void ExitRoads::exit_cleanup() {
  std::lock_guard tail(tail_mutex_);
  if (cleaned_up_) return;
  // Set before the work: the mutex is recursive, so a clean-up that calls back in here passes the
  // lock and must be stopped by the flag.
  cleaned_up_ = true;
  core_.trays().remove_trays();
  std::vector<std::function<void()>> cleanups;
  {
    // Swapped out so that the clean-ups run without this lock; one that calls add_exit_cleanup
    // would otherwise lock it twice on one thread.
    std::lock_guard lock(cleanups_mutex_);
    cleanups.swap(exit_cleanups_);
  }
  for (auto& cleanup : cleanups) cleanup();
  if (core_.runtime().on_loop_thread()) {
    core_.windows().hide_windows();
    return;
  }
  // Windows belong to the loop: from another thread their hiding is handed to it.
  auto self = core_.shared_from_this();
  (void)core_.runtime().post([self] { self->windows().hide_windows(); });
}

void ExitRoads::restart_now() {
  if (auto error = restart_spawner_ ? restart_spawner_() : std::nullopt) {
    log_error(__LINE__, "failed to restart app: " + error->message);
  }
}

void ExitRoads::handle_exit_request(std::optional<int> code) {
  // A request that arrives after the tail began is dropped, so services hear no exit_requested
  // after exiting.
  if (loop_ended_) return;
  core_.services().exit_requested(code);
  core_.notify_run_event(RunEventKind::ExitRequested, code);
  // Whatever code was asked for, the loop ends with 0.
  core_.runtime().quit_loop(0);
}

void ExitRoads::exit_app(int code) {
  auto self = core_.shared_from_this();
  if (!core_.runtime().post([self, code] { self->exits().handle_exit_request(code); })) {
    log_error(__LINE__, "failed to exit: the event loop is no longer running");
    end_without_loop(code);
  }
}

void ExitRoads::request_restart() {
  // Marked before posting, so that the tail this request leads to finds it.
  restart_marked_ = true;
  auto self = core_.shared_from_this();
  if (!core_.runtime().post([self] { self->exits().handle_exit_request(kRestartExitCode); })) end_without_loop(0);
}

void ExitRoads::end_without_loop(int code) {
  // An exit tail under way on the loop thread finishes first; the clean-up and a marked restart then
  // happen once, whichever thread gets there.
  std::lock_guard tail(tail_mutex_);
  exit_cleanup();
  if (restart_marked_.exchange(false)) restart_now();
  // _Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
  // output is written first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void ExitRoads::add_exit_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(cleanups_mutex_);
  exit_cleanups_.push_back(std::move(cleanup));
}

std::shared_ptr<void> ExitRoads::release() {
  auto cleanups = std::make_shared<std::vector<std::function<void()>>>();
  std::lock_guard lock(cleanups_mutex_);
  cleanups->swap(exit_cleanups_);
  return cleanups;
}

}  // namespace uvanto::detail
