/*
 * Keeps a list of window entries in step with the windows the runtime holds: an entry is added
 * only once the runtime has created its window, and most later requests look the entry up by label
 * first. Requests from other threads go to the loop thread and do that lookup there, because the
 * window may have gone before the work runs. Entries sit in a vector, so a pointer to one lasts
 * only until a window is built or removed. The default environment is made on first need and then
 * reused.
 */
#include "backend/window_registry.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "backend/app_core.hpp"
#include "os/known_folders.hpp"
#include "uvanto/context.hpp"

namespace uvanto::detail {

Error window_not_found(const std::string& label) { return Error{"window not found: " + label}; }

// The first match is the only one, since build_window refuses a label already in use. Don't keep
// the pointer across code that may build or remove windows.
WindowRegistry::WindowEntry* WindowRegistry::entry(const std::string& label) {
  for (auto& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

const WindowRegistry::WindowEntry* WindowRegistry::entry(const std::string& label) const {
  for (const auto& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

bool WindowRegistry::has_window(const std::string& label) const {
  if (core_.runtime().on_loop_thread()) return entry(label) != nullptr;
  auto found = core_.ask_loop<bool>([this, label]() -> Result<bool> { return entry(label) != nullptr; });
  // A loop that could not answer also reads as false, so off the loop thread false does not prove
  // that the window is absent.
  return found.ok() && found.value();
}

// Labels come in the order the windows were built; a failed ask gives an empty list.
std::vector<std::string> WindowRegistry::window_labels() const {
  auto labels = core_.ask_loop<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& window : windows_) out.push_back(window.label);
    return out;
  });
  return labels.ok() ? std::move(labels).value() : std::vector<std::string>{};
}

Result<EngineEnvironment> WindowRegistry::default_environment() {
  if (!core_.runtime().on_loop_thread()) {
    // Runs this same method again on the loop thread, so the cached environment is only touched
    // there.
    return core_.ask_loop<EngineEnvironment>([this] { return default_environment(); });
  }
  if (default_environment_) return *default_environment_;
  // Stays empty when there is no local data folder or no context; the environment is then
  // requested without a folder.
  std::optional<std::filesystem::path> folder;
  if (auto base = uvanto::os::local_data_dir(); base && core_.context_ptr()) {
    folder = *base / core_.context_ptr()->config.identifier;
  }
  auto created = core_.runtime().create_environment(folder);
  // A failure is not cached, so the next call tries again.
  if (!created.ok()) return created.error();
  default_environment_ = created.value();
  return created.value();
}

// Every check that can refuse the build comes before the entry is added, so a failed build leaves
// no entry. The data folder and the default environment may remain from it.
Result<Window> WindowRegistry::build_window(WindowSpec spec) {
  if (!core_.runtime().on_loop_thread()) {
    return Error{"windows are built on the event-loop thread"};
  }
  if (has_window(spec.label)) {
    return Error{"a window with the label `" + spec.label + "` already exists"};
  }
  // The run's default icon goes on every window; one that cannot become a native icon fails the build
  // rather than leaving windows without it.
  if (core_.context_ptr() && core_.context_ptr()->default_window_icon.present()) {
    if (auto refused = icon_conversion_error(core_.context_ptr()->default_window_icon)) return Error{*refused};
  }
  // Every web view's profile lives in the identifier's data folder; it is made (with its parents)
  // whenever it is missing, and a folder that cannot be made fails the build.
  if (auto base = uvanto::os::local_data_dir(); base && core_.context_ptr()) {
    std::error_code ec;
    std::filesystem::create_directories(*base / core_.context_ptr()->config.identifier, ec);
    if (ec) return Error{ec.message()};
  }
  if (!spec.environment) {
    auto environment = default_environment();
    if (!environment.ok()) return environment.error();
    spec.environment = environment.value();
  }
  std::optional<Menu> menu = spec.menu ? spec.menu : core_.menus().current_app_menu();
  if (auto error = core_.runtime().create_window(spec, menu, core_.pages().page_script(spec.label))) return *error;

  // has_own_menu follows the spec, not the menu shown: a window built without a menu while an
  // application menu is set stores that menu with has_own_menu false, so show_app_menu can still
  // replace it.
  windows_.push_back(
      WindowEntry{spec.label, {}, spec.new_window_handler, spec.environment, spec.menu.has_value(), menu});
  // The entry is in place before anyone hears of the window, so lookups by its label already
  // succeed.
  core_.pages().window_built(spec.label);
  Window window(core_.shared_from_this(), spec.label);
  core_.services().window_created(window);
  return window;
}

std::optional<Error> WindowRegistry::window_op(const std::string& label, WindowOp op) {
  // Focus takes its own path because it depends on the window's current state.
  if (op == WindowOp::Focus) return focus_window(label);
  // The shared pointer keeps the core alive until the queued work has run.
  auto self = core_.shared_from_this();
  return core_.on_loop([self, label, op]() -> std::optional<Error> {
    if (!self->windows().has_window(label)) return window_not_found(label);
    return self->runtime().window_op(label, op);
  });
}

std::optional<Error> WindowRegistry::focus_window(const std::string& label) {
  auto self = core_.shared_from_this();
  return core_.on_loop([self, label]() -> std::optional<Error> {
    if (!self->windows().has_window(label)) return window_not_found(label);
    auto status = self->runtime().window_status(label);
    if (!status.ok()) return status.error();
    // Only a window the user can see, and that is not already in front, is brought forward.
    if (!status->visible || status->minimized || status->focused) return std::nullopt;
    // Goes straight to the runtime: this class's window_op would lead back here without end.
    return self->runtime().window_op(label, WindowOp::Focus);
  });
}

// Asks no handler for consent, unlike request_close. The entry stays until window_destroyed
// removes it.
std::optional<Error> WindowRegistry::destroy(const std::string& label) {
  auto self = core_.shared_from_this();
  return core_.on_loop([self, label]() -> std::optional<Error> {
    if (!self->windows().has_window(label)) return window_not_found(label);
    return self->runtime().destroy_window(label);
  });
}

std::optional<Error> WindowRegistry::request_close(const std::string& label) {
  auto self = core_.shared_from_this();
  return core_.on_loop([self, label]() -> std::optional<Error> {
    if (!self->windows().has_window(label)) return window_not_found(label);
    self->windows().window_close_requested(label);
    // Success means the request was delivered, not that the window closed: a handler may cancel
    // it.
    return std::nullopt;
  });
}

std::optional<Error> WindowRegistry::set_menu(const std::string& label, const Menu& menu) {
  auto self = core_.shared_from_this();
  return core_.on_loop([self, label, menu]() -> std::optional<Error> {
    WindowEntry* window = self->windows().entry(label);
    if (window == nullptr) return window_not_found(label);
    // The entry changes only after the runtime accepts the menu, so it keeps describing what is
    // shown.
    if (auto error = self->runtime().set_menu(label, menu)) return error;
    window->has_own_menu = true;
    window->menu = menu;
    return std::nullopt;
  });
}

Result<WindowStatus> WindowRegistry::status(const std::string& label) const {
  return core_.ask_loop<WindowStatus>([this, label]() -> Result<WindowStatus> {
    if (entry(label) == nullptr) return window_not_found(label);
    return core_.runtime().window_status(label);
  });
}

Result<EngineEnvironment> WindowRegistry::window_environment(const std::string& label) const {
  return core_.ask_loop<EngineEnvironment>([this, label]() -> Result<EngineEnvironment> {
    const WindowEntry* window = entry(label);
    if (window == nullptr) return window_not_found(label);
    return window->environment;
  });
}

Result<std::vector<Monitor>> WindowRegistry::monitors() const {
  return core_.ask_loop<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> { return core_.runtime().monitors(); });
}

void WindowRegistry::watch(const std::string& label, WindowEventHandler handler) {
  auto self = core_.shared_from_this();
  (void)core_.on_loop([self, label, handler]() -> std::optional<Error> {
    // An unknown label is ignored silently. A handler added during a delivery first hears the next
    // event, since deliver runs a copy of the list.
    if (WindowEntry* window = self->windows().entry(label)) window->handlers.push_back(handler);
    return std::nullopt;
  });
}

std::optional<Error> WindowRegistry::show_app_menu(const Menu& menu) {
  // Holds pointers into windows_, so no entry may be added or removed until the loop ends.
  std::vector<std::pair<WindowEntry*, std::optional<Menu>>> switched;
  for (auto& window : windows_) {
    if (window.has_own_menu) continue;
    if (auto error = core_.runtime().set_menu(window.label, menu)) {
      // All or nothing: the windows switched so far go back to what they showed, so that every
      // window agrees with the application menu that stays.
      for (auto& [entry, previous] : switched) {
        (void)core_.runtime().set_menu(entry->label, previous);
        entry->menu = std::move(previous);
      }
      return *error;
    }
    // The earlier menu must be saved before the next line overwrites it. With windows A, B and C,
    // where B has its own menu and C refuses, only A is in this list and is put back.
    switched.emplace_back(&window, window.menu);
    window.menu = menu;
  }
  return std::nullopt;
}

Result<std::optional<Menu>> WindowRegistry::window_menu(const std::string& label) const {
  return core_.ask_loop<std::optional<Menu>>([this, label]() -> Result<std::optional<Menu>> {
    const WindowEntry* window = entry(label);
    // An unknown window is an error, while a window without a menu is a success holding an empty
    // optional.
    if (window == nullptr) return window_not_found(label);
    return window->menu;
  });
}

void WindowRegistry::refresh_window_menus(const MenuNode& changed) {
  for (const auto& window : windows_) {
    // Entries record own and application menus alike, so both kinds are refreshed.
    if (window.menu && menu_contains(*window.menu->node(), changed)) (void)core_.runtime().set_menu(window.label, window.menu);
  }
}

void WindowRegistry::hide_windows() {
  // Failures are ignored so that one window cannot keep the rest from being hidden.
  for (const auto& window : windows_) (void)core_.runtime().window_op(window.label, WindowOp::Hide);
}

std::shared_ptr<void> WindowRegistry::release() {
  // Moving the entries out lets the caller decide when the handlers, and whatever they captured,
  // are destroyed.
  auto windows = std::make_shared<std::vector<WindowEntry>>(std::move(windows_));
  windows_.clear();
  default_environment_.reset();
  return windows;
}

}  // namespace uvanto::detail
