/*
 * Holds the application menu and the handlers of menu choices, and passes menu work on to the
 * windows, the trays and the runtime. Installing and popping up answer with an error off the loop
 * thread, and refreshing does nothing there. The handler list is locked just long enough to be
 * changed, copied or swapped.
 */
#include "backend/menu_registry.hpp"

#include "backend/app_core.hpp"

namespace uvanto::detail {

std::string MenuRegistry::next_menu_id() { return "uvanto-menu-" + std::to_string(menu_ids_++); }

std::optional<Menu> MenuRegistry::app_menu() const {
  // Read through the loop because `app_menu_` has no lock. A failed ask looks the same to the
  // caller as having no menu.
  auto menu = core_.ask_loop<std::optional<Menu>>([this]() -> Result<std::optional<Menu>> { return app_menu_; });
  return menu.ok() ? menu.value() : std::nullopt;
}

void MenuRegistry::add_menu_handler(MenuEventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  menu_handlers_.push_back(std::move(handler));
}

Result<std::optional<Menu>> MenuRegistry::install_app_menu(Menu menu) {
  if (!core_.runtime().on_loop_thread()) return Error{"menus are installed on the event-loop thread"};
  Result<std::optional<Menu>> previous = app_menu_;
  app_menu_ = menu;
  if (auto error = core_.windows().show_app_menu(menu)) {
    // The windows refused the new menu, so the stored one goes back.
    app_menu_ = previous.value();
    return *error;
  }
  return previous;
}

void MenuRegistry::refresh_menus(const MenuNode& changed) {
  if (!core_.runtime().on_loop_thread()) return;
  core_.windows().refresh_window_menus(changed);
  core_.trays().refresh_menus(changed);
}

std::optional<Error> MenuRegistry::popup_menu(const std::string& label, const Menu& menu,
                                              std::optional<LogicalPosition> at) {
  if (!core_.runtime().on_loop_thread()) return Error{"menus pop up on the event-loop thread"};
  if (!core_.windows().knows_window(label)) return window_not_found(label);
  return core_.runtime().popup_menu(label, menu, at);
}

void MenuRegistry::menu_item_chosen(const std::string& id) {
  AppHandle app = core_.handle();
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    // Handlers run on a copy, without the lock, so one may call `add_menu_handler` without
    // deadlock.
    handlers = menu_handlers_;
  }
  for (auto& handler : handlers) handler(app, MenuEvent{id});
}

std::shared_ptr<void> MenuRegistry::release() {
  auto handlers = std::make_shared<std::vector<MenuEventHandler>>();
  {
    std::lock_guard lock(handlers_mutex_);
    handlers->swap(menu_handlers_);
  }
  app_menu_.reset();
  return handlers;
}

}  // namespace uvanto::detail
