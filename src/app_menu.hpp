// The application menu: one submenu "Tavolix" holding the platform's predefined quit entry. The
// platform attaches it to every window without a menu of its own (drawn on the framed station
// windows; the frameless main window has no room for it).
#pragma once

#include <optional>
#include <vector>

#include "uvanto/app.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"

namespace app_lib {

inline constexpr const char* kAppSubmenuText = "Tavolix";

// The submenu "Tavolix", enabled, holding `items` in order.
uvanto::Result<uvanto::MenuItem> make_app_submenu(uvanto::AppHandle& app, const std::vector<uvanto::MenuItem>& items);

// Builds the application menu and installs it. The first failing call ends it with that call's error.
std::optional<uvanto::Error> install_application_menu(uvanto::AppHandle& app);

}  // namespace app_lib
