// The keep-awake manager: counts the open windows that keep the display and the system awake
// (kitchen, bar and table-monitor screens) and holds one system keep-awake request for all of them.
#pragma once

#include <cstdint>
#include <memory>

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
// from the event-loop thread, which owns the system request and receives its answers.
//
// Taking the request is asynchronous: acquire counts the holder at once and starts one attempt when
// no request is held and none is under way; the answer is taken when it comes. A request that comes
// when no holder is left is dropped at once, and one that comes after the manager is gone likewise.
//
// Beside it, the display server's own hold is taken at once by the first holder and dropped with the
// last, whatever the system request's answer: where no desktop service answers (a kiosk session),
// that hold alone keeps the display on.
class KeepAwakeManager {
 public:
  // Takes real system requests and real display server holds.
  KeepAwakeManager();
  explicit KeepAwakeManager(uvanto::KeepAwakeRequester requester,
                            uvanto::DisplayServerHolder display = &uvanto::hold_display_server_awake);

  KeepAwakeManager(const KeepAwakeManager&) = delete;
  KeepAwakeManager& operator=(const KeepAwakeManager&) = delete;

  // Counts one more holder; starts taking the request when none is held or under way. A refusal is
  // logged when it comes, never reported: the holders stay counted and the next acquire tries again.
  void acquire();
  // Counts one holder less (never below 0); at 0 a held request and the display server's hold are
  // dropped.
  void release();

  std::uint32_t holders() const;
  bool request_held() const;
  bool display_server_held() const;
  bool request_pending() const;  // an attempt is under way, its answer not yet taken

 private:
  struct State;
  // Shared with the answers under way, which hold it weakly.
  std::shared_ptr<State> state_;
};

// Attached to every station window that holds the keep-awake request: its destruction releases the
// hold. Every other event is ignored; a close is never cancelled. The manager is looked up when it is
// needed (a fatal stop when none is registered).
void on_station_window_event(const uvanto::AppHandle& app, const uvanto::WindowEvent& event);

}  // namespace app_lib
