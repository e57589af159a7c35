#include "keep_awake.hpp"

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

KeepAwakeManager::KeepAwakeManager(uvanto::KeepAwakeRequester requester) : requester_(std::move(requester)) {}

void KeepAwakeManager::acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) broken_lock();
  try {
    ++holders_;  // unsigned: wraps modulo 2^32
    if (request_) return;
    uvanto::Result<uvanto::KeepAwakeHandle> taken = requester_(keep_awake_options());
    if (taken) {
      request_ = std::move(taken).value();
    } else {
      UVANTO_LOG(uvanto::log::Level::Error, "app_lib", "app_lib", "src/keep_awake.cpp",
                 static_cast<std::uint32_t>(__LINE__), "failed to acquire keep-awake: " + taken.error().message);
    }
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void KeepAwakeManager::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) broken_lock();
  try {
    if (holders_ > 0) {
      --holders_;
      if (holders_ > 0) return;
    }
    request_.reset();  // restores what was in force before the request
  } catch (...) {
    broken_ = true;
    throw;
  }
}

std::uint32_t KeepAwakeManager::holders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holders_;
}

bool KeepAwakeManager::request_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_ != nullptr;
}

void on_station_window_event(const uvanto::AppHandle& app, const uvanto::WindowEvent& event) {
  if (event.kind() != uvanto::WindowEventKind::Destroyed) return;
  app.state<KeepAwakeManager>().release();
}

}  // namespace app_lib
