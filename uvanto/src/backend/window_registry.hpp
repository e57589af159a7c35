// The application's windows: their entries (event handlers, new-window handler, engine environment,
// the menu each shows), how they are built, what is asked of them, and what the backend reports
// about them.
// Thread: the loop thread owns the entries; the queries and operations may be called from any
// thread and are handed to the loop (see AppCore::on_loop and AppCore::ask_loop).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/runtime.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"
#include "uvanto/window.hpp"

namespace uvanto::detail {

class AppCore;

// The error of an operation on a window that does not exist (or no longer does).
Error window_not_found(const std::string& label);

class WindowRegistry {
 public:
  explicit WindowRegistry(AppCore& core) : core_(core) {}

  Result<Window> build_window(WindowSpec spec);
  // The engine environment of windows built without one of their own, made with the first of them.
  Result<EngineEnvironment> default_environment();

  // Queries: answered at once on the loop thread; from another thread they are handed to the loop and
  // waited for (not found / empty once the loop can no longer answer).
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Result<WindowStatus> status(const std::string& label) const;
  Result<EngineEnvironment> window_environment(const std::string& label) const;
  Result<std::vector<Monitor>> monitors() const;
  // The menu window `label` shows (its own, else the application menu). Any thread.
  Result<std::optional<Menu>> window_menu(const std::string& label) const;
  // Whether window `label` exists, read directly. Loop thread.
  bool knows_window(const std::string& label) const { return entry(label) != nullptr; }

  // Operations: at once on the loop thread, handed to the loop from another thread.
  std::optional<Error> window_op(const std::string& label, WindowOp op);
  std::optional<Error> focus_window(const std::string& label);
  void watch(const std::string& label, WindowEventHandler handler);
  std::optional<Error> destroy(const std::string& label);
  std::optional<Error> request_close(const std::string& label);
  std::optional<Error> set_menu(const std::string& label, const Menu& menu);

  // Shows `menu` on every window without a menu of its own, or, when a window refuses it, on none
  // (those already switched show their earlier menu again). Loop thread.
  std::optional<Error> show_app_menu(const Menu& menu);
  // Shows anew every window menu that holds `changed`. Loop thread.
  void refresh_window_menus(const MenuNode& changed);
  // The last step of the exit clean-up: every window is hidden. Loop thread.
  void hide_windows();

  // What the backend reports about a window (window_events.cpp). Loop thread.
  void deliver(const std::string& label, const WindowEvent& event);
  void window_close_requested(const std::string& label);
  void window_destroyed(const std::string& label);
  bool accepts_new_windows(const std::string& opener) const;
  NewWindowResponse new_window_requested(const std::string& opener, std::string_view uri, NewWindowFeatures features);

  // Takes the entries (and their handlers) and the default environment out; they go when the holder
  // does.
  std::shared_ptr<void> release();

 private:
  struct WindowEntry {
    std::string label;
    std::vector<WindowEventHandler> handlers;
    NewWindowHandler new_window;
    EngineEnvironment environment;
    bool has_own_menu = false;
    std::optional<Menu> menu;  // what the window shows: its own menu or the application menu
  };

  WindowEntry* entry(const std::string& label);
  const WindowEntry* entry(const std::string& label) const;

  AppCore& core_;
  std::vector<WindowEntry> windows_;
  std::optional<EngineEnvironment> default_environment_;
};

}  // namespace uvanto::detail
