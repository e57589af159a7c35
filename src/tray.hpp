// The tray: its menu ("Mostrar Tavolix", "Sair") and icon, built once by setup_desktop, and the two
// handlers that bring the main window back or end the program.
#pragma once

#include <optional>
#include <string_view>

#include "uvanto/app.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"
#include "uvanto/tray.hpp"

namespace app_lib {

inline constexpr std::string_view kTrayShowId = "tray-show";
inline constexpr std::string_view kTrayShowText = "Mostrar Tavolix";
inline constexpr std::string_view kTrayQuitId = "tray-quit";
inline constexpr std::string_view kTrayQuitText = "Sair";
inline constexpr std::string_view kTrayTooltip = "Tavolix";

// Every menu event of the application comes here, whichever menu it came from; only the id counts,
// compared byte for byte: "tray-show" shows the main window, "tray-quit" sets `quitting` and then
// asks the platform to exit with code 0.
void on_tray_menu_event(uvanto::AppHandle& app, const uvanto::MenuEvent& event);

// Every click on the tray icon, any button, down or up, shows the main window; other events change
// nothing.
void on_tray_icon_click(const uvanto::TrayIcon& tray, const uvanto::TrayIconEvent& event);

// The tray steps of setup_desktop, in order: the two items, the menu, the icon. The first failing
// call ends them with its error. Without a default window icon in the context this is a fatal stop,
// before any tray icon exists.
std::optional<uvanto::Error> install_tray(uvanto::AppHandle& app);

}  // namespace app_lib
