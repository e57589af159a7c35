// The D-Bus form of the keep-awake request, with the buses and the time limit named explicitly so
// tests can point it at private buses and wait less.
#pragma once

#include <string>

#include "uvanto/keep_awake.hpp"

namespace uvanto::os {

inline constexpr int kKeepAwakeTimeoutMs = 5000;

struct KeepAwakeBuses {
  // D-Bus addresses; empty means the user's session bus and the system bus.
  std::string session_address;
  std::string system_address;
  // The whole request (connecting and both calls) is refused when it has not been answered by then;
  // dropping a request waits no longer than this for the screen saver before it hangs up.
  int timeout_ms = kKeepAwakeTimeoutMs;
};

void request_keep_awake_on(const KeepAwakeBuses& buses, const KeepAwakeOptions& options, KeepAwakeAnswer answer);

// The display server's hold comes from the backend that owns the display connection; it names its
// way of taking one when it starts, before the loop runs. Until then (and in a run without a display)
// hold_display_server_awake holds nothing.
void set_display_server_holder(DisplayServerHolder holder);

}  // namespace uvanto::os
