// The window-state service and what it shares with restore_saved_window_state: the settings, the
// table of records by label with its lock, and the restore lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "services/window_state_file.hpp"
#include "uvanto/app.hpp"
#include "uvanto/window_state.hpp"

namespace uvanto::window_state {

// Everything runs on the event-loop thread; the locks keep each step whole all the same. Lock order:
// the restore lock before the table lock, never the other way round.
class Store : public std::enable_shared_from_this<Store> {
 public:
  explicit Store(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // `$XDG_CONFIG_HOME/<identifier>/<file name>`, or nothing when there is no configuration folder.
  std::optional<std::filesystem::path> file_path(const AppHandle& app) const;

  // Reads the file once, at start; a file that cannot be read or is not a table gives an empty one.
  void load(const AppHandle& app);

  // A window was built: restore it (unless its label says not to), make sure it has a record, and
  // follow its events.
  void window_built(const Window& window);

  // See restore_saved_window_state. Runs on the event-loop thread.
  std::optional<Error> restore(const Window& window, StateFlags flags);

  // The exit event: refreshes the records of the open windows and writes the whole table, once.
  void write(const AppHandle& app);

  Table table() const {
    std::lock_guard lock(table_mutex_);
    return table_;
  }

 private:
  std::string key_for(std::string_view label) const;
  void on_event(const Window& window, const WindowEvent& event);
  // Updates `record` from the window's current state; the first failing query ends it, what was set
  // before stays set.
  std::optional<Error> refresh(const Window& window, Record& record) const;

  Settings settings_;
  mutable std::mutex table_mutex_;
  Table table_;
  // Keys whose record was taken from a window that the window manager had not placed yet (its first
  // start): their position is not applied until the window has reported where it was placed.
  std::set<std::string> unplaced_;  // under table_mutex_
  std::mutex restore_mutex_;
  // Raised while the restore lock is held: the tracker tests it without waiting, and a restore's own
  // moves and resizes (delivered on the same thread while it runs) are not recorded.
  std::atomic<bool> restoring_{false};
};

class WindowStateService final : public Service {
 public:
  explicit WindowStateService(Settings settings) : store_(std::make_shared<Store>(std::move(settings))) {}

  std::string name() const override { return "window-state"; }
  std::optional<Error> initialize(AppHandle& app) override;
  void on_window_created(AppHandle& app, const Window& window) override;
  void on_exit(AppHandle& app) override;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace uvanto::window_state
