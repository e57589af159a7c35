// The keep-awake manager: counts the open windows that keep the display and the system awake
// (kitchen, bar and table-monitor screens) and holds one system keep-awake request for all of them.
#pragma once

#include <cstdint>
#include <mutex>

#include "uvanto/app.hpp"
#include "uvanto/event.hpp"
#include "uvanto/keep_awake.hpp"

namespace app_lib {

// "Ecrã de cozinha/monitor aberto"
inline constexpr const char* kKeepAwakeReason = "Ecr\xC3\xA3 de cozinha/monitor aberto";
inline constexpr const char* kKeepAwakeAppName = "Tavolix";

// Display and system required, no away mode, the reason and application name above.
uvanto::KeepAwakeOptions keep_awake_options();

// Shared state of the application, registered once at start-up and found by type. All calls come
// from the event-loop thread, which owns the system request.
class KeepAwakeManager {
 public:
  // Takes real system requests.
  KeepAwakeManager();
  explicit KeepAwakeManager(uvanto::KeepAwakeRequester requester);

  KeepAwakeManager(const KeepAwakeManager&) = delete;
  KeepAwakeManager& operator=(const KeepAwakeManager&) = delete;

  // Counts one more holder; takes the request when none is held. A refusal is logged, never
  // reported: the holder stays counted and the next acquire tries again.
  void acquire();
  // Counts one holder less (never below 0); at 0 a held request is dropped.
  void release();

  std::uint32_t holders() const;
  bool request_held() const;

 private:
  mutable std::mutex mutex_;
  // Set when an operation was interrupted while it held the lock; every later operation stops the
  // program, since the count may no longer match the windows.
  bool broken_ = false;
  std::uint32_t holders_ = 0;
  uvanto::KeepAwakeHandle request_;
  uvanto::KeepAwakeRequester requester_;
};

// Attached to every station window that holds the keep-awake request: its destruction releases the
// hold. Every other event is ignored; a close is never cancelled. The manager is looked up when it is
// needed (a fatal stop when none is registered).
void on_station_window_event(const uvanto::AppHandle& app, const uvanto::WindowEvent& event);

}  // namespace app_lib
