// The system keep-awake request: while a request object lives, the display and/or the system are
// kept from idling. Destroying it drops the request and restores what was in force before.
//
// The request belongs to the thread that takes it: take it and drop it on the event-loop thread.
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
  virtual ~KeepAwakeRequest() = default;  // drops the request
};

using KeepAwakeHandle = std::unique_ptr<KeepAwakeRequest>;

// Takes a keep-awake request from the system. On Linux: org.freedesktop.ScreenSaver.Inhibit on the
// session bus for the display and logind's Inhibit("idle", ..., "block") on the system bus for the
// system; both or neither are held. A refusal gives an error text "system: " + the system's message.
Result<KeepAwakeHandle> request_keep_awake(const KeepAwakeOptions& options);

// What takes the request; the app's manager holds one so tests can put a fake in its place.
using KeepAwakeRequester = std::function<Result<KeepAwakeHandle>(const KeepAwakeOptions&)>;

}  // namespace uvanto
