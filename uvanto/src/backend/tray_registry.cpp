/*
 * Holds one entry per tray icon, its spec and its pointer event handler, and keeps the list in
 * step with what the runtime shows. Updates and removals run as loop tasks that find the entry by
 * id, change the list under the lock, then call the runtime with the lock released. Pointer events
 * and menu refreshes likewise copy what they need before calling out. At exit the list is swapped
 * away whole, either to remove the icons or to hand the entries to a holder.
 */
#include "backend/tray_registry.hpp"

#include <algorithm>
#include <cstdio>

#include "backend/app_core.hpp"

namespace uvanto::detail {

Result<TrayIcon> TrayRegistry::build_tray(TraySpec spec, MenuEventHandler menu_handler,
                                          TrayIconEventHandler icon_handler) {
  Runtime& runtime = core_.runtime();
  if (!runtime.on_loop_thread()) return Error{"tray icons are built on the event-loop thread"};
  if (spec.id.empty()) {
    // Never one that native code has given an icon of its own.
    do {
      // The counter starts at 0, so the first candidate is uvanto-tray-0; if an application icon
      // already has that id, the loop goes on to uvanto-tray-1. has_tray takes the lock itself, so
      // it must not be held here.
      spec.id = "uvanto-tray-" + std::to_string(tray_ids_++);
    } while (has_tray(spec.id));
  } else {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
      if (tray.spec.id == spec.id) return Error{"a tray icon with the id `" + spec.id + "` already exists"};
    }
  }
  // The entry is added after the runtime has accepted the icon, so a refusal leaves nothing to
  // undo.
  if (auto error = runtime.create_tray(spec)) return *error;
  // Copied now because the spec is moved into the entry below, and the returned handle still needs
  // the id.
  std::string id = spec.id;
  {
    std::lock_guard lock(trays_mutex_);
    trays_.push_back(TrayEntry{std::move(spec), std::move(icon_handler)});
  }
  if (menu_handler) core_.menus().add_menu_handler(std::move(menu_handler));
  return TrayIcon(core_.shared_from_this(), id);
}

std::optional<Error> TrayRegistry::update_tray(const std::string& id, std::function<void(TraySpec&)> change) {
  // The task holds shared ownership, so the core is still there when the loop runs it.
  auto self = core_.shared_from_this();
  return core_.on_loop([self, id, change]() -> std::optional<Error> {
    TrayRegistry& trays = self->trays();
    TraySpec spec;
    {
      std::lock_guard lock(trays.trays_mutex_);
      auto found = std::find_if(trays.trays_.begin(), trays.trays_.end(),
                                [&](const TrayEntry& tray) { return tray.spec.id == id; });
      if (found == trays.trays_.end()) return Error{"tray icon not found: " + id};
      change(found->spec);
      // A copy lets the runtime be called after the lock is released.
      spec = found->spec;
    }
    return self->runtime().update_tray(spec);
  });
}

bool TrayRegistry::has_tray(const std::string& id) const {
  std::lock_guard lock(trays_mutex_);
  return std::any_of(trays_.begin(), trays_.end(), [&](const TrayEntry& tray) { return tray.spec.id == id; });
}

std::optional<Error> TrayRegistry::remove_tray(const std::string& id) {
  auto self = core_.shared_from_this();
  return core_.on_loop([self, id]() -> std::optional<Error> {
    TrayRegistry& trays = self->trays();
    {
      std::lock_guard lock(trays.trays_mutex_);
      auto found = std::find_if(trays.trays_.begin(), trays.trays_.end(),
                                [&](const TrayEntry& tray) { return tray.spec.id == id; });
      if (found == trays.trays_.end()) return Error{"tray icon not found: " + id};
      trays.trays_.erase(found);
    }
    return self->runtime().remove_tray(id);
  });
}

void TrayRegistry::tray_event(const TrayIconEvent& event) {
  // The handler is copied out and called without the lock, so it may update or remove its own
  // icon, which takes the same lock.
  TrayIconEventHandler handler;
  {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
      if (tray.spec.id == event.id()) handler = tray.handler;
    }
  }
  if (handler) handler(TrayIcon(core_.shared_from_this(), event.id()), event);
}

void TrayRegistry::refresh_menus(const MenuNode& changed) {
  std::vector<TraySpec> trays;
  {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
      if (tray.spec.menu && menu_contains(*tray.spec.menu->node(), changed)) trays.push_back(tray.spec);
    }
  }
  for (const auto& spec : trays) (void)core_.runtime().update_tray(spec);
}

void TrayRegistry::remove_trays() {
  std::vector<TrayEntry> trays;
  {
    std::lock_guard lock(trays_mutex_);
    // The list is empty before the first icon is removed, so an update that comes later finds no
    // entry and returns an error.
    trays.swap(trays_);
  }
  for (const auto& tray : trays) {
    // A refusal leaves the icon to the system; the rest of the clean-up goes on.
    if (core_.runtime().remove_tray(tray.spec.id)) std::fputs("Error removing system tray icon\n", stderr);
  }
}

// Unlike remove_trays, this does not call the runtime; it just moves the entries into the holder.
std::shared_ptr<void> TrayRegistry::release() {
  auto trays = std::make_shared<std::vector<TrayEntry>>();
  std::lock_guard lock(trays_mutex_);
  trays->swap(trays_);
  return trays;
}

}  // namespace uvanto::detail
