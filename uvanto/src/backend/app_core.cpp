#include "backend/app_core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "backend/page_services.hpp"
#include "ipc/resources.hpp"
#include "ipc/scripts.hpp"
#include "os/known_folders.hpp"
#include "services/page_path.hpp"
#include "services/page_ui.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"
#include "uvanto/log.hpp"

namespace uvanto::detail {

namespace {

Error no_window(const std::string& label) { return Error{"window not found: " + label}; }

// Enough for a few downloads, notifications and file writes at once.
constexpr std::size_t kWorkerThreads = 4;

}  // namespace

AppCore::AppCore(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime, std::string invoke_key)
    : context_(std::move(context)),
      runtime_(std::move(runtime)),
      invoke_key_(std::move(invoke_key)),
      workers_(kWorkerThreads) {
  pages_.add_core_services(services_);
  services_.add_core_service(make_window_service());
  services_.add_core_service(make_webview_service(devtools_in_build()));
  services_.add_core_service(services::make_image_service());
  services_.add_core_service(services::make_menu_service());
  services_.add_core_service(services::make_path_service());
  services_.add_core_service(services::make_tray_service());
}

AppCore::~AppCore() = default;

// ------------------------------------------------------------------------------------------- run

int AppCore::run_return() {
  auto self = shared_from_this();
  int code = runtime_->run_loop([self] {
    AppHandle app = self->handle();
    if (self->context_ && self->context_->pages) {
      self->context_->pages->prepare_pages(app);
    }
    // Taken out before the call: the hook can never run twice.
    SetupHook hook = std::move(self->setup_);
    self->setup_ = nullptr;
    if (hook) {
      if (auto error = hook(app)) {
        uvanto::fatal("Failed to setup app: error encountered during setup hook: " + error->message);
      }
    }
    if (self->run_event_) self->run_event_(app, RunEvent{RunEventKind::Ready, std::nullopt});
  });

  // Work under way on the workers finishes first; its answers find the loop gone and are dropped.
  // Not under the tail's lock: a worker may end the process itself, which waits for that lock.
  workers_.shutdown();

  // The exit tail, once, whichever road ended the loop.
  return exits_.run_tail(code);
}

void AppCore::notify_run_event(RunEventKind kind, std::optional<int> code) {
  AppHandle app = handle();
  if (run_event_) run_event_(app, RunEvent{kind, code});
}

void AppCore::release() {
  // No task may still use a service below.
  workers_.shutdown();
  // Moved out first: destroying a handler may run code that looks at the core.
  auto windows = std::move(windows_);
  auto services = services_.release();
  auto resources = pages_.release();
  auto menu_handlers = menus_.release();
  auto cleanups = exits_.release();
  SetupHook setup = std::move(setup_);
  RunEventHandler run_event = std::move(run_event_);
  std::map<std::type_index, std::shared_ptr<void>> states;
  {
    std::lock_guard lock(state_mutex_);
    states.swap(states_);
  }
  auto trays = trays_.release();
  windows_.clear();
  default_environment_.reset();
}

void AppCore::hide_windows() {
  for (const auto& window : windows_) (void)runtime_->window_op(window.label, WindowOp::Hide);
}

// --------------------------------------------------------------------------------------- windows

AppCore::WindowEntry* AppCore::entry(const std::string& label) {
  for (auto& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

const AppCore::WindowEntry* AppCore::entry(const std::string& label) const {
  for (const auto& window : windows_) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

bool AppCore::has_window(const std::string& label) const {
  if (runtime_->on_loop_thread()) return entry(label) != nullptr;
  auto found = ask_loop<bool>([this, label]() -> Result<bool> { return entry(label) != nullptr; });
  return found.ok() && found.value();
}

std::vector<std::string> AppCore::window_labels() const {
  auto labels = ask_loop<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& window : windows_) out.push_back(window.label);
    return out;
  });
  return labels.ok() ? std::move(labels).value() : std::vector<std::string>{};
}

Result<EngineEnvironment> AppCore::default_environment() {
  if (!runtime_->on_loop_thread()) {
    return ask_loop<EngineEnvironment>([this] { return default_environment(); });
  }
  if (default_environment_) return *default_environment_;
  std::optional<std::filesystem::path> folder;
  if (auto base = uvanto::os::local_data_dir(); base && context_) {
    folder = *base / context_->config.identifier;
  }
  auto created = runtime_->create_environment(folder);
  if (!created.ok()) return created.error();
  default_environment_ = created.value();
  return created.value();
}

Result<Window> AppCore::build_window(WindowSpec spec) {
  if (!runtime_->on_loop_thread()) {
    return Error{"windows are built on the event-loop thread"};
  }
  if (has_window(spec.label)) {
    return Error{"a window with the label `" + spec.label + "` already exists"};
  }
  // The run's default icon goes on every window; one that cannot become a native icon fails the build
  // rather than leaving windows without it.
  if (context_ && context_->default_window_icon.present()) {
    if (auto refused = icon_conversion_error(context_->default_window_icon)) return Error{*refused};
  }
  // Every web view's profile lives in the identifier's data folder; it is made (with its parents)
  // whenever it is missing, and a folder that cannot be made fails the build.
  if (auto base = uvanto::os::local_data_dir(); base && context_) {
    std::error_code ec;
    std::filesystem::create_directories(*base / context_->config.identifier, ec);
    if (ec) return Error{ec.message()};
  }
  if (!spec.environment) {
    auto environment = default_environment();
    if (!environment.ok()) return environment.error();
    spec.environment = environment.value();
  }
  std::optional<Menu> menu = spec.menu ? spec.menu : menus_.current_app_menu();
  if (auto error = runtime_->create_window(spec, menu, pages_.page_script(spec.label))) return *error;

  windows_.push_back(
      WindowEntry{spec.label, {}, spec.new_window_handler, spec.environment, spec.menu.has_value(), menu});
  pages_.window_built(spec.label);
  Window window(shared_from_this(), spec.label);
  services_.window_created(window);
  return window;
}

std::optional<Error> AppCore::on_loop(const std::function<std::optional<Error>()>& call) {
  if (runtime_->on_loop_thread()) return call();
  auto self = shared_from_this();
  if (!runtime_->post([call] { (void)call(); })) return Error{"the event loop is no longer running"};
  return std::nullopt;
}

std::optional<Error> AppCore::window_op(const std::string& label, WindowOp op) {
  if (op == WindowOp::Focus) return focus_window(label);
  auto self = shared_from_this();
  return on_loop([self, label, op]() -> std::optional<Error> {
    if (!self->has_window(label)) return no_window(label);
    return self->runtime_->window_op(label, op);
  });
}

std::optional<Error> AppCore::focus_window(const std::string& label) {
  auto self = shared_from_this();
  return on_loop([self, label]() -> std::optional<Error> {
    if (!self->has_window(label)) return no_window(label);
    auto status = self->runtime_->window_status(label);
    if (!status.ok()) return status.error();
    // Only a window the user can see, and that is not already in front, is brought forward.
    if (!status->visible || status->minimized || status->focused) return std::nullopt;
    return self->runtime_->window_op(label, WindowOp::Focus);
  });
}

std::optional<Error> AppCore::destroy(const std::string& label) {
  auto self = shared_from_this();
  return on_loop([self, label]() -> std::optional<Error> {
    if (!self->has_window(label)) return no_window(label);
    return self->runtime_->destroy_window(label);
  });
}

std::optional<Error> AppCore::request_close(const std::string& label) {
  auto self = shared_from_this();
  return on_loop([self, label]() -> std::optional<Error> {
    if (!self->has_window(label)) return no_window(label);
    self->window_close_requested(label);
    return std::nullopt;
  });
}

std::optional<Error> AppCore::set_menu(const std::string& label, const Menu& menu) {
  auto self = shared_from_this();
  return on_loop([self, label, menu]() -> std::optional<Error> {
    WindowEntry* window = self->entry(label);
    if (window == nullptr) return no_window(label);
    if (auto error = self->runtime_->set_menu(label, menu)) return error;
    window->has_own_menu = true;
    window->menu = menu;
    return std::nullopt;
  });
}

Result<WindowStatus> AppCore::status(const std::string& label) const {
  return ask_loop<WindowStatus>([this, label]() -> Result<WindowStatus> {
    if (entry(label) == nullptr) return no_window(label);
    return runtime_->window_status(label);
  });
}

Result<EngineEnvironment> AppCore::window_environment(const std::string& label) const {
  return ask_loop<EngineEnvironment>([this, label]() -> Result<EngineEnvironment> {
    const WindowEntry* window = entry(label);
    if (window == nullptr) return no_window(label);
    return window->environment;
  });
}

Result<std::vector<Monitor>> AppCore::monitors() const {
  return ask_loop<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> { return runtime_->monitors(); });
}

void AppCore::watch(const std::string& label, WindowEventHandler handler) {
  auto self = shared_from_this();
  (void)on_loop([self, label, handler]() -> std::optional<Error> {
    if (WindowEntry* window = self->entry(label)) window->handlers.push_back(handler);
    return std::nullopt;
  });
}

void AppCore::deliver(const std::string& label, const WindowEvent& event) {
  WindowEntry* window = entry(label);
  if (window == nullptr) return;
  // A copy: a handler may attach further handlers (or build windows) while it runs.
  auto handlers = window->handlers;
  for (auto& handler : handlers) handler(event);
}

void AppCore::window_close_requested(const std::string& label) {
  if (!has_window(label)) return;
  WindowEvent event = WindowEvent::close_requested();
  deliver(label, event);
  if (!event.close_cancelled()) (void)runtime_->destroy_window(label);
}

void AppCore::window_destroyed(const std::string& label) {
  if (!has_window(label)) return;
  deliver(label, WindowEvent::destroyed());
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const WindowEntry& window) { return window.label == label; }),
                 windows_.end());
  // Whatever the window's pages left with the host goes with it.
  pages_.window_gone(label);
  // The last window is gone: the loop ends as on an exit request, without a code.
  if (windows_.empty() && !exits_.loop_ended()) exits_.handle_exit_request(std::nullopt);
}

void AppCore::window_moved(const std::string& label, PhysicalPosition position) {
  deliver(label, WindowEvent::moved(position));
}

void AppCore::window_resized(const std::string& label, PhysicalSize size) {
  deliver(label, WindowEvent::resized(size));
}

void AppCore::window_focus_changed(const std::string& label, bool focused) {
  deliver(label, WindowEvent::focused(focused));
}

bool AppCore::accepts_new_windows(const std::string& opener) const {
  const WindowEntry* window = entry(opener);
  return window != nullptr && static_cast<bool>(window->new_window);
}

NewWindowResponse AppCore::new_window_requested(const std::string& opener, std::string_view uri,
                                                NewWindowFeatures features) {
  WindowEntry* window = entry(opener);
  if (window == nullptr || !window->new_window) return NewWindowResponse::deny();
  auto url = WebUrl::parse(uri);
  if (!url) return NewWindowResponse::deny();
  if (!features.opener_environment) features.opener_environment = window->environment;
  NewWindowHandler handler = window->new_window;  // the entry may move while the handler builds
  return handler(*url, std::move(features));
}

// ------------------------------------------------------------------------------------------ state

bool AppCore::register_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::lookup_state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second;
}

// ------------------------------------------------------------------------------------------ menus

std::optional<Error> AppCore::show_app_menu(const Menu& menu) {
  for (auto& window : windows_) {
    if (window.has_own_menu) continue;
    if (auto error = runtime_->set_menu(window.label, menu)) return *error;
    window.menu = menu;
  }
  return std::nullopt;
}

Result<std::optional<Menu>> AppCore::window_menu(const std::string& label) const {
  return ask_loop<std::optional<Menu>>([this, label]() -> Result<std::optional<Menu>> {
    const WindowEntry* window = entry(label);
    if (window == nullptr) return no_window(label);
    return window->menu;
  });
}

void AppCore::refresh_window_menus(const MenuNode& changed) {
  for (const auto& window : windows_) {
    if (window.menu && menu_contains(*window.menu->node(), changed)) (void)runtime_->set_menu(window.label, window.menu);
  }
}

void AppCore::menu_item_chosen(const std::string& id) { menus_.menu_item_chosen(id); }

void AppCore::quit_item_chosen() {
  // Ends the loop at once: no exit-requested notice.
  runtime_->quit_loop(0);
}

void AppCore::tray_event(const TrayIconEvent& event) { trays_.tray_event(event); }

// ------------------------------------------------------------------------------------------ pages

void AppCore::page_committed(const std::string& label) { pages_.page_committed(label); }

void AppCore::page_request(const std::string& label, ipc::PageRequest request,
                           std::function<void(ipc::PageAnswer)> answer) {
  pages_.page_request(label, std::move(request), std::move(answer));
}

void AppCore::page_message(const std::string& label, const std::string& page_url, std::string message) {
  pages_.page_message(label, page_url, std::move(message));
}

}  // namespace uvanto::detail
