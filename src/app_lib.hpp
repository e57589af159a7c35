// The Tavolix desktop shell: start-up, the setup hook, the main window and its close-to-hide rule.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/app.hpp"
#include "uvanto/result.hpp"
#include "uvanto/window.hpp"
#include "uvanto/window_state.hpp"

namespace app_lib {

// Set only by the tray's quit entry, just before it asks the platform to exit; never set back.
// While it is false a close request of the main window only hides the window.
extern std::atomic<bool> quitting;

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr double kMainWidth = 1280;
inline constexpr double kMainHeight = 800;
inline constexpr double kMainMinWidth = 960;
inline constexpr double kMainMinHeight = 640;
inline constexpr const char* kStartLine = "Tavolix desktop 0.3.3 a arrancar";

// The start page and title of the main window, chosen by the package name.
struct MainPage {
  std::string page;   // "index.html" or "pos.html"
  std::string title;  // "Tavolix" or "Tavolix POS"
  bool operator==(const MainPage&) const = default;
};
MainPage choose_main_page(std::string_view package_name);

// Builds the main window (label "main", frameless, 1280 x 800, minimum 960 x 640, resizable, the
// station-window handler for its pages' new-window requests).
uvanto::Result<uvanto::Window> build_main_window(uvanto::AppHandle& app, const MainPage& page);

// The window-state service's label filter: only the main window's placement is remembered.
bool is_main_window(std::string_view label);

// The settings with which the window-state service is registered: all six flags, only the main
// window, no label mapping, nothing denied or left unrestored, the service's default file name.
uvanto::window_state::Settings window_state_settings();

// The main window's close-to-hide rule: a close request while `quitting` is false is cancelled and
// the window hidden.
void on_main_window_event(const uvanto::Window& main_window, const uvanto::WindowEvent& event);

// Shows, restores and focuses the window "main" when it exists; never fails.
void show_main_window(const uvanto::AppHandle& app);

// The single-instance guard's callback for a later launch: brings the main window forward and reads
// neither the launch's arguments nor its directory.
void on_second_instance(uvanto::AppHandle& app, std::vector<std::string> args, std::string directory);

inline constexpr const char* kAppReadyEvent = "app-ready";

// Sends "app-ready" with the payload null to the page listeners that exist now, and gives the send's
// result.
std::optional<uvanto::Error> emit_app_ready(uvanto::AppHandle& app);

// The application's setup hook: services, start line, shared state, main window, menus, tray, and the
// event "app-ready". The first failing step's error is returned unchanged.
std::optional<uvanto::Error> setup_desktop(uvanto::AppHandle& app);

// The application builder with the services registered before anything else exists, in order, and
// setup_desktop as its setup hook.
uvanto::Builder make_builder();

}  // namespace app_lib
