// The application menu, the handlers of menu choices and the ids of new menu elements.
// Threads: the application menu is set and shown on the loop thread; handlers may be added from any
// thread (behind their lock) and run on the loop thread; ids are drawn on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uvanto/app.hpp"
#include "uvanto/menu.hpp"

namespace uvanto::detail {

class AppCore;

class MenuRegistry {
 public:
  explicit MenuRegistry(AppCore& core) : core_(core) {}

  Result<std::optional<Menu>> install_app_menu(Menu menu);
  std::optional<Menu> app_menu() const;
  // What windows without a menu of their own show. Loop thread.
  const std::optional<Menu>& current_app_menu() const { return app_menu_; }
  void add_menu_handler(MenuEventHandler handler);
  std::string next_menu_id();
  // Shows anew every window menu and tray menu that holds `changed`. Loop thread.
  void refresh_menus(const MenuNode& changed);
  std::optional<Error> popup_menu(const std::string& label, const Menu& menu, std::optional<LogicalPosition> at);
  // A Normal menu item was chosen: every handler hears of it. Loop thread.
  void menu_item_chosen(const std::string& id);

  // Takes the handlers and the application menu out; they go when the holder does.
  std::shared_ptr<void> release();

 private:
  AppCore& core_;
  std::optional<Menu> app_menu_;  // loop thread
  mutable std::mutex handlers_mutex_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::atomic<std::uint64_t> menu_ids_{0};
};

}  // namespace uvanto::detail
