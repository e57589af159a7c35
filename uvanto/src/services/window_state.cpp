#include "services/window_state.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include "os/known_folders.hpp"
#include "uvanto/context.hpp"
#include "uvanto/window.hpp"

namespace uvanto {

namespace window_state {

namespace {

// A query that fails counts as "no".
bool yes(const Result<bool>& answer) { return answer.ok() && answer.value(); }

bool listed(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Where the window system keeps windows' places to itself, the position is neither applied nor
// taken: the place saved in an earlier session stays in the record for the next one that has it.
Result<StateFlags> usable_flags(const Window& window, StateFlags flags) {
  if ((flags & kPosition) == 0) return flags;
  auto known = window.position_known();
  if (!known.ok()) return known.error();
  return known.value() ? flags : static_cast<StateFlags>(flags & ~kPosition);
}

// Held for the whole restore; raises the flag that the tracker tests without waiting.
class RestoreGuard {
 public:
  RestoreGuard(std::mutex& mutex, std::atomic<bool>& restoring) : lock_(mutex), restoring_(restoring) {
    restoring_ = true;
  }
  ~RestoreGuard() { restoring_ = false; }
  RestoreGuard(const RestoreGuard&) = delete;
  RestoreGuard& operator=(const RestoreGuard&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  std::atomic<bool>& restoring_;
};

}  // namespace

std::optional<std::filesystem::path> Store::file_path(const AppHandle& app) const {
  auto base = os::config_dir();
  if (!base) return std::nullopt;
  return *base / app.context().config.identifier / settings_.file_name.value_or(kDefaultFileName);
}

void Store::load(const AppHandle& app) {
  std::optional<Table> read;
  if (auto path = file_path(app)) read = read_table_file(*path);
  std::lock_guard lock(table_mutex_);
  table_ = read ? std::move(*read) : Table{};
}

std::string Store::key_for(std::string_view label) const {
  return settings_.map_label ? settings_.map_label(label) : std::string(label);
}

void Store::window_built(const Window& window) {
  const std::string& label = window.label();
  if (settings_.filter && !settings_.filter(label)) return;
  if (listed(settings_.denylist, label)) return;
  if (!listed(settings_.skip_initial_state, label)) (void)restore(window, settings_.flags);
  {
    std::lock_guard lock(table_mutex_);
    table_.try_emplace(key_for(label));
  }
  std::weak_ptr<Store> self = weak_from_this();
  window.watch_events([self, window](const WindowEvent& event) {
    if (auto store = self.lock()) store->on_event(window, event);
  });
}

std::optional<Error> Store::restore(const Window& window, StateFlags asked) {
  RestoreGuard restoring(restore_mutex_, restoring_);
  std::lock_guard lock(table_mutex_);
  const std::string key = key_for(window.label());
  auto usable = usable_flags(window, asked);
  if (!usable.ok()) return usable.error();
  const StateFlags flags = usable.value();

  auto found = table_.find(key);
  if (found != table_.end() && !found->second.is_default()) {
    const Record saved = found->second;
    if ((flags & kDecorations) != 0) {
      if (auto error = window.set_decorations(saved.decorated)) return error;
    }
    // A position read before the window manager placed the window is not a place to go back to.
    if ((flags & kPosition) != 0 && unplaced_.count(key) == 0) {
      auto monitors = window.app().available_monitors();
      if (!monitors.ok()) return monitors.error();
      // A rectangle on no monitor that is attached now stays where the system placed the window.
      if (on_any_monitor(saved, monitors.value())) {
        PhysicalPosition target = saved.maximized ? PhysicalPosition{saved.prev_x, saved.prev_y}
                                                  : PhysicalPosition{saved.x, saved.y};
        if (auto error = window.set_position(target)) return error;
      }
    }
    if ((flags & kSize) != 0) {
      if (auto error = window.set_size({saved.width, saved.height})) return error;
    }
    if ((flags & kMaximized) != 0 && saved.maximized) {
      if (auto error = window.maximize()) return error;
    }
    if ((flags & kFullscreen) != 0) {
      if (auto error = window.set_fullscreen(saved.fullscreen)) return error;
    }
    // The restore never hides a window.
    if ((flags & kVisible) != 0 && saved.visible) {
      if (auto error = window.show()) return error;
      if (auto error = window.focus()) return error;
    }
    return std::nullopt;
  }

  // Nothing saved: what the window is now becomes its record.
  Record current;
  if ((flags & kSize) != 0) {
    auto size = window.inner_size();
    if (!size.ok()) return size.error();
    current.width = size->width;
    current.height = size->height;
  }
  if ((flags & kPosition) != 0) {
    auto position = window.outer_position();
    if (!position.ok()) return position.error();
    current.x = position->x;
    current.y = position->y;
  }
  if ((flags & kMaximized) != 0) {
    auto maximized = window.is_maximized();
    if (!maximized.ok()) return maximized.error();
    current.maximized = maximized.value();
  }
  if ((flags & kVisible) != 0) {
    auto visible = window.is_visible();
    if (!visible.ok()) return visible.error();
    current.visible = visible.value();
  }
  if ((flags & kDecorations) != 0) {
    auto decorated = window.is_decorated();
    if (!decorated.ok()) return decorated.error();
    current.decorated = decorated.value();
  }
  if ((flags & kFullscreen) != 0) {
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen.ok()) return fullscreen.error();
    current.fullscreen = fullscreen.value();
  }
  table_.insert_or_assign(key, current);
  // Built now, on the window's first start, the window manager has not placed it yet: the position
  // read is not where it will be. The first move it reports (the placement) sets it.
  if ((flags & kPosition) != 0) unplaced_.insert(key);
  if ((flags & kVisible) != 0) {
    if (auto error = window.show()) return error;
    if (auto error = window.focus()) return error;
  }
  return std::nullopt;
}

void Store::on_event(const Window& window, const WindowEvent& event) {
  const StateFlags flags = settings_.flags;
  switch (event.kind()) {
    case WindowEventKind::Moved: {
      if ((flags & kPosition) == 0 || !event.position() || restoring_) return;
      if (yes(window.is_minimized()) || !yes(window.position_known())) return;
      std::lock_guard lock(table_mutex_);
      auto found = table_.find(key_for(window.label()));
      if (found == table_.end()) return;
      Record& record = found->second;
      unplaced_.erase(found->first);
      record.prev_x = record.x;
      record.prev_y = record.y;
      record.x = event.position()->x;
      record.y = event.position()->y;
      return;
    }
    case WindowEventKind::Resized: {
      if ((flags & kSize) == 0 || !event.size() || restoring_) return;
      // A size while minimized or maximized is not the one to come back to.
      if (yes(window.is_minimized()) || yes(window.is_maximized())) return;
      std::lock_guard lock(table_mutex_);
      auto found = table_.find(key_for(window.label()));
      if (found == table_.end()) return;
      found->second.width = event.size()->width;
      found->second.height = event.size()->height;
      return;
    }
    case WindowEventKind::CloseRequested: {
      std::lock_guard lock(table_mutex_);
      auto found = table_.find(key_for(window.label()));
      if (found != table_.end()) (void)refresh(window, found->second);
      return;
    }
    case WindowEventKind::Destroyed:
    case WindowEventKind::Focused:
    case WindowEventKind::Unfocused:
      return;
  }
}

std::optional<Error> Store::refresh(const Window& window, Record& record) const {
  auto usable = usable_flags(window, settings_.flags);
  if (!usable.ok()) return usable.error();
  const StateFlags flags = usable.value();
  auto maximized = window.is_maximized();
  if (!maximized.ok()) return maximized.error();
  auto minimized = window.is_minimized();
  if (!minimized.ok()) return minimized.error();
  if ((flags & kMaximized) != 0) record.maximized = maximized.value();
  if ((flags & kFullscreen) != 0) {
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen.ok()) return fullscreen.error();
    record.fullscreen = fullscreen.value();
  }
  if ((flags & kDecorations) != 0) {
    auto decorated = window.is_decorated();
    if (!decorated.ok()) return decorated.error();
    record.decorated = decorated.value();
  }
  if ((flags & kVisible) != 0) {
    auto visible = window.is_visible();
    if (!visible.ok()) return visible.error();
    record.visible = visible.value();
  }
  // Maximized or minimized, the window's size and position are not the ones to come back to.
  if (maximized.value() || minimized.value()) return std::nullopt;
  if ((flags & kSize) != 0) {
    auto size = window.inner_size();
    if (!size.ok()) return size.error();
    if (size->width > 0 && size->height > 0) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if ((flags & kPosition) != 0) {
    auto position = window.outer_position();
    if (!position.ok()) return position.error();
    record.x = position->x;
    record.y = position->y;
  }
  return std::nullopt;
}

void Store::write(const AppHandle& app) {
  auto path = file_path(app);
  if (!path) return;
  std::string text;
  {
    std::lock_guard lock(table_mutex_);
    for (const auto& window : app.windows()) {
      auto found = table_.find(key_for(window.label()));
      if (found == table_.end()) continue;
      // A window that cannot tell its state would leave a record that is neither old nor new.
      if (refresh(window, found->second)) return;
    }
    text = serialize_table(table_);
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return;
  (void)replace_file(*path, text);
}

// ----------------------------------------------------------------------------------- the service

std::optional<Error> WindowStateService::initialize(AppHandle& app) {
  store_->load(app);
  if (!app.register_state(store_)) return Error{"a window-state service is already registered"};
  return std::nullopt;
}

void WindowStateService::on_window_created(AppHandle&, const Window& window) { store_->window_built(window); }

void WindowStateService::on_exit(AppHandle& app) { store_->write(app); }

}  // namespace window_state

std::unique_ptr<Service> make_window_state_service(window_state::Settings settings) {
  return std::make_unique<window_state::WindowStateService>(std::move(settings));
}

std::optional<Error> restore_saved_window_state(const Window& window, window_state::StateFlags flags) {
  AppHandle app = window.app();
  auto* store = app.lookup_state<window_state::Store>();
  if (store == nullptr) return Error{"the window-state service is not registered"};
  if (app.on_loop_thread()) return store->restore(window, flags);
  // The restore belongs to the loop: from another thread it would hold the table while waiting for
  // the loop to answer its queries, and the loop may be waiting for the table.
  auto answer = std::make_shared<std::promise<std::optional<Error>>>();
  std::future<std::optional<Error>> future = answer->get_future();
  app.run_on_loop([answer, store = store->shared_from_this(), window, flags] {
    answer->set_value(store->restore(window, flags));
  });
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error{"the event loop is no longer running"};
  }
}

}  // namespace uvanto
