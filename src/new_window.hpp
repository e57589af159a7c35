// Station windows: every window that a page of the main window opens becomes a titled native window,
// numbered "window-0", "window-1", ... in the order of the requests.
#pragma once

#include <atomic>
#include <cstdint>

#include "uvanto/app.hpp"
#include "uvanto/window.hpp"

namespace app_lib {

// Numbers the station windows' labels; the value before the increment is the window's number. Never
// reset, so a number is never given twice (until it wraps after 2^32 requests).
extern std::atomic<std::uint32_t> window_counter;

inline constexpr double kStationWidth = 1280;
inline constexpr double kStationHeight = 800;
inline constexpr double kStationMinWidth = 960;
inline constexpr double kStationMinHeight = 640;

// Builds the station window for one request of a page: create with the new window, or deny when the
// window cannot be built (logged). Runs on the event-loop thread.
uvanto::NewWindowResponse on_new_window(const uvanto::AppHandle& app, const uvanto::WebUrl& url,
                                        uvanto::NewWindowFeatures features);

// The handler to install on the main window only (station windows get none, so their pages open
// nothing); it keeps its own copy of `app`.
uvanto::NewWindowHandler new_window_handler(uvanto::AppHandle app);

}  // namespace app_lib
