// The window-state service, named "window-state": it remembers each window's size, position and
// state by label, reads them from the window-state file once at start, applies them when a window is
// built, follows the window's moves and resizes, and writes the file once, on the exit event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto {

class Window;

namespace window_state {

// What is saved and restored: a six-bit mask.
using StateFlags = std::uint32_t;
inline constexpr StateFlags kSize = 1;         // "width", "height"
inline constexpr StateFlags kPosition = 2;     // "x", "y" ("prev_x", "prev_y" on restore)
inline constexpr StateFlags kMaximized = 4;    // "maximized"
inline constexpr StateFlags kVisible = 8;      // "visible"
inline constexpr StateFlags kDecorations = 16; // "decorated"
inline constexpr StateFlags kFullscreen = 32;  // "fullscreen"
inline constexpr StateFlags kAll = 63;

inline constexpr const char* kDefaultFileName = ".window-state.json";

struct Settings {
  StateFlags flags = kAll;
  // Which windows the service restores and tracks; empty: every window.
  std::function<bool(std::string_view label)> filter;
  // The key of a window in the table; empty: its label.
  std::function<std::string(std::string_view label)> map_label;
  // Labels never restored nor tracked.
  std::vector<std::string> denylist;
  // Labels whose saved state is not applied when their window is built (they are still tracked).
  std::vector<std::string> skip_initial_state;
  // The file's name inside `$XDG_CONFIG_HOME/<identifier>/`; none: kDefaultFileName.
  std::optional<std::string> file_name;
};

}  // namespace window_state

std::unique_ptr<Service> make_window_state_service(window_state::Settings settings);

// Applies the window's saved state for the given flags, or, without a saved state, records the
// window's current one; with the visible flag the window is then shown and focused. Gives the first
// failing command's error (what was applied before it stays applied), or an error when the
// window-state service is not registered.
std::optional<Error> restore_saved_window_state(const Window& window, window_state::StateFlags flags);

}  // namespace uvanto
