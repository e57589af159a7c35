#include "keep_awake.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "uvanto/fatal.hpp"
#include "uvanto/log.hpp"

namespace app_lib {

namespace {

[[noreturn]] void broken_lock() {
  uvanto::fatal("app_lib::KeepAwakeManager: lock poisoned by an earlier failure while it was held");
}

}  // namespace

struct KeepAwakeManager::State {
  State(uvanto::KeepAwakeRequester r, uvanto::DisplayServerHolder d)
      : requester(std::move(r)), display_holder(std::move(d)) {}

  void take_answer(uvanto::Result<uvanto::KeepAwakeHandle> answer);

  // Recursive: a requester may answer inside the call that acquire makes while it holds the lock.
  mutable std::recursive_mutex mutex;
  // Set when an operation was interrupted while it held the lock; every later operation stops the
  // program, since the count may no longer match the windows.
  bool broken = false;
  std::uint32_t holders = 0;
  uvanto::KeepAwakeHandle request;
  bool pending = false;
  uvanto::KeepAwakeRequester requester;
  // Taken by the first holder and kept until the last one goes, apart from the request's fate.
  uvanto::KeepAwakeHandle display_hold;
  uvanto::DisplayServerHolder display_holder;
};

uvanto::KeepAwakeOptions keep_awake_options() {
  uvanto::KeepAwakeOptions options;
  options.display_required = true;
  options.system_required = true;
  options.away_mode = false;
  options.reason = kKeepAwakeReason;
  options.app_name = kKeepAwakeAppName;
  return options;
}

KeepAwakeManager::KeepAwakeManager() : KeepAwakeManager(uvanto::KeepAwakeRequester(&uvanto::request_keep_awake)) {}

KeepAwakeManager::KeepAwakeManager(uvanto::KeepAwakeRequester requester, uvanto::DisplayServerHolder display)
    : state_(std::make_shared<State>(std::move(requester), std::move(display))) {}

void KeepAwakeManager::acquire() {
  State& s = *state_;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.broken) broken_lock();
  try {
    ++s.holders;  // unsigned: wraps modulo 2^32
    if (s.holders == 1 && !s.display_hold && s.display_holder) s.display_hold = s.display_holder();
    if (s.request || s.pending) return;
    s.pending = true;
    std::weak_ptr<State> weak = state_;
    s.requester(keep_awake_options(), [weak](uvanto::Result<uvanto::KeepAwakeHandle> answer) {
      // With the manager gone, a request that still comes is dropped here, with `answer`.
      if (std::shared_ptr<State> state = weak.lock()) state->take_answer(std::move(answer));
    });
  } catch (...) {
    s.broken = true;
    throw;
  }
}

void KeepAwakeManager::State::take_answer(uvanto::Result<uvanto::KeepAwakeHandle> answer) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (broken) broken_lock();
  try {
    const bool awaited = pending;
    pending = false;
    if (!answer) {
      UVANTO_LOG(uvanto::log::Level::Error, "app_lib", "app_lib", "src/keep_awake.cpp",
                 static_cast<std::uint32_t>(__LINE__), "failed to acquire keep-awake: " + answer.error().message);
      return;
    }
    if (awaited && holders > 0 && !request) {
      request = std::move(answer).value();
    } else {
      // Every holder went while the request was under way: it is dropped at once, nothing stays held.
      std::move(answer).value().reset();
    }
  } catch (...) {
    broken = true;
    throw;
  }
}

void KeepAwakeManager::release() {
  State& s = *state_;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.broken) broken_lock();
  try {
    if (s.holders > 0) {
      --s.holders;
      if (s.holders > 0) return;
    }
    s.request.reset();  // restores what was in force before the request
    s.display_hold.reset();
  } catch (...) {
    s.broken = true;
    throw;
  }
}

std::uint32_t KeepAwakeManager::holders() const {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->holders;
}

bool KeepAwakeManager::request_held() const {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->request != nullptr;
}

bool KeepAwakeManager::display_server_held() const {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->display_hold != nullptr;
}

bool KeepAwakeManager::request_pending() const {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->pending;
}

void on_station_window_event(const uvanto::AppHandle& app, const uvanto::WindowEvent& event) {
  if (event.kind() != uvanto::WindowEventKind::Destroyed) return;
  app.state<KeepAwakeManager>().release();
}

}  // namespace app_lib
