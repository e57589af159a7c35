/*
 * Builds the application menu from the inside out: the quit entry goes into the submenu, the
 * submenu into the menu, and the menu is then installed. Each step needs the value of the one
 * before, so an error returns at once and nothing is installed.
 */
#include "app_menu.hpp"

#include <utility>

namespace app_lib {

uvanto::Result<uvanto::MenuItem> make_app_submenu(uvanto::AppHandle& app, const std::vector<uvanto::MenuItem>& items) {
  uvanto::Result<uvanto::MenuItem> submenu = app.make_submenu(kAppSubmenuText, true);
  if (!submenu) return submenu.error();
  for (const uvanto::MenuItem& item : items) {
    // A set optional means failure: the remaining items are skipped and the partly filled submenu
    // is not returned.
    if (std::optional<uvanto::Error> error = submenu->append(item)) return *error;
  }
  return submenu;
}

std::optional<uvanto::Error> install_application_menu(uvanto::AppHandle& app) {
  // No text: the quit entry keeps the platform's own text and its action is the platform's.
  uvanto::Result<uvanto::MenuItem> quit = app.make_quit_item();
  if (!quit) return quit.error();
  uvanto::Result<uvanto::MenuItem> submenu = make_app_submenu(app, {quit.value()});
  if (!submenu) return submenu.error();
  uvanto::Result<uvanto::Menu> menu = app.make_menu({submenu.value()});
  if (!menu) return menu.error();
  // A success may carry a menu, which is ignored here; only an error is passed on.
  uvanto::Result<std::optional<uvanto::Menu>> installed = app.install_app_menu(std::move(menu).value());
  if (!installed) return installed.error();
  return std::nullopt;
}

}  // namespace app_lib
