// The application's tray icons by their id, with the handlers of their pointer events.
// Threads: built and changed on the loop thread (changes from elsewhere are handed to it); the exit
// clean-up may take them away from another thread, so the list sits behind its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/tray_spec.hpp"
#include "uvanto/app.hpp"
#include "uvanto/tray.hpp"

namespace uvanto::detail {

class AppCore;
struct MenuNode;

class TrayRegistry {
 public:
  explicit TrayRegistry(AppCore& core) : core_(core) {}

  // Shows the icon (with a generated id when it has none) and registers its handlers; on the loop
  // thread only.
  Result<TrayIcon> build_tray(TraySpec spec, MenuEventHandler menu_handler, TrayIconEventHandler icon_handler);
  // Changes the icon's settings and shows the change (handed to the loop from another thread).
  std::optional<Error> update_tray(const std::string& id, std::function<void(TraySpec&)> change);
  bool has_tray(const std::string& id) const;
  // Takes the icon out of the notification area and forgets it (its handlers with it).
  std::optional<Error> remove_tray(const std::string& id);
  // The pointer did something on an icon: its handler hears of it. Loop thread.
  void tray_event(const TrayIconEvent& event);
  // Shows anew every icon whose menu holds `changed`. Loop thread.
  void refresh_menus(const MenuNode& changed);
  // The first step of the exit clean-up: every tray icon leaves the notification area.
  void remove_trays();

  // Takes every icon's entry out; they go when the holder does.
  std::shared_ptr<void> release();

 private:
  struct TrayEntry {
    TraySpec spec;
    TrayIconEventHandler handler;
  };

  AppCore& core_;
  mutable std::mutex trays_mutex_;
  std::vector<TrayEntry> trays_;
  std::atomic<std::uint64_t> tray_ids_{0};
};

}  // namespace uvanto::detail
