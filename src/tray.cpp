#include "tray.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "app_lib.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"

namespace app_lib {

void on_tray_menu_event(uvanto::AppHandle& app, const uvanto::MenuEvent& event) {
  const std::string_view id = event.id;
  if (id == kTrayShowId) {
    show_main_window(app);
  } else if (id == kTrayQuitId) {
    // Set before the exit is asked for: a close request that reaches the main window on the way out
    // must no longer be turned into hiding it.
    quitting.store(true, std::memory_order_seq_cst);
    app.exit_app(0);
  }
}

void on_tray_icon_click(const uvanto::TrayIcon& tray, const uvanto::TrayIconEvent& event) {
  if (event.kind() != uvanto::TrayIconEventKind::Click) return;
  show_main_window(tray.app());
}

std::optional<uvanto::Error> install_tray(uvanto::AppHandle& app) {
  uvanto::Result<uvanto::MenuItem> show = app.make_menu_item(std::string(kTrayShowId), std::string(kTrayShowText));
  if (!show) return show.error();
  uvanto::Result<uvanto::MenuItem> quit = app.make_menu_item(std::string(kTrayQuitId), std::string(kTrayQuitText));
  if (!quit) return quit.error();
  uvanto::Result<uvanto::Menu> menu = app.make_menu({show.value(), quit.value()});
  if (!menu) return menu.error();

  uvanto::TrayIconBuilder builder;
  const uvanto::Image& icon = app.context().default_window_icon;
  if (!icon.present()) uvanto::fatal("the application context has no default window icon for the tray icon");
  // The builder keeps a copy: the context's icon stays as it is for the windows the platform builds.
  builder.icon(icon)
      .tooltip(std::string(kTrayTooltip))
      .menu(std::move(menu).value())
      .menu_on_left_click(false)
      .on_menu_event(on_tray_menu_event)
      .on_tray_icon_event(on_tray_icon_click);
  uvanto::Result<uvanto::TrayIcon> tray = builder.build(app);
  if (!tray) return tray.error();
  // The platform keeps its own hold on the icon; this handle goes with the end of the call.
  return std::nullopt;
}

}  // namespace app_lib
