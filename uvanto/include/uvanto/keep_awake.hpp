// The system keep-awake request: while a request object lives, the display and/or the system are
// kept from idling. Destroying it drops the request and restores what was in force before.
//
// Taking a request talks to system services that may be slow or never answer, so it is asynchronous:
// the call returns at once and the answer comes later. The request belongs to the thread that takes
// it: ask, receive the answer and drop the request on the event-loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "uvanto/result.hpp"

namespace uvanto {

struct KeepAwakeOptions {
  bool display_required = false;  // the display stays on
  bool system_required = false;   // no sleep for idleness
  bool away_mode = false;         // keep running when sleep is asked for (Windows only)
  std::string reason;             // shown by the system to the user where it lists inhibitors
  std::string app_name;
};

class KeepAwakeRequest {
 public:
  KeepAwakeRequest() = default;
  KeepAwakeRequest(const KeepAwakeRequest&) = delete;
  KeepAwakeRequest& operator=(const KeepAwakeRequest&) = delete;
  virtual ~KeepAwakeRequest() = default;  // drops the request; never waits for the system
};

using KeepAwakeHandle = std::unique_ptr<KeepAwakeRequest>;

// The outcome of one request: the request, now in force, or a refusal with a text.
using KeepAwakeAnswer = std::function<void(Result<KeepAwakeHandle>)>;

// Starts taking a keep-awake request and returns without waiting for the system. `answer` runs once,
// never inside this call, on the calling thread through its GLib main context (the event loop's):
// with the request, or with a refusal "system: " + the system's message. A system that does not answer
// within a few seconds is a refusal too, so an answer always comes while the loop runs.
// On Linux: org.freedesktop.ScreenSaver.Inhibit on the session bus for the display and logind's
// Inhibit("idle", ..., "block") on the system bus for the system; both or neither are held.
void request_keep_awake(const KeepAwakeOptions& options, KeepAwakeAnswer answer);

// What takes the request; the app's manager holds one so tests can put a fake in its place. A fake may
// answer inside the call, later, or never.
using KeepAwakeRequester = std::function<void(const KeepAwakeOptions&, KeepAwakeAnswer)>;

// Keeps the display server itself from blanking the display or powering it down while the returned
// hold lives, whatever the desktop's services answer to request_keep_awake: a kiosk session (a
// display server and a window manager, no desktop) runs none of them. Taken and dropped at once, on
// the event-loop thread. On X11 the server's screen saver and its power saving timers are suspended
// for this program's display connection, so they come back by themselves if the program dies.
// No hold (null) where the display server offers no such means or no display is open.
KeepAwakeHandle hold_display_server_awake();

// What takes that hold; the app's manager holds one so tests can put a fake in its place.
using DisplayServerHolder = std::function<KeepAwakeHandle()>;

}  // namespace uvanto
