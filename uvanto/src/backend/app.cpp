// AppHandle, Builder, App and start_event_loop over the core.
#include <cstdio>
#include <cstdlib>

#include "backend/app_core.hpp"
#include "uvanto/channel.hpp"
#include "ipc/invoke_key.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"

namespace uvanto {

// Turns the public application API into calls on one shared AppCore. AppHandle methods pass the
// work to the core's parts (windows, menus, trays, pages, exits, services), while the menu item
// makers build MenuNode records here and refuse to do so off the event-loop thread. Builder only
// collects services and hooks until build creates the core, starts the runtime on it and then adds
// the services in registration order. The resulting App runs the loop and, through a shared owner,
// releases the core when its last holder goes. start_event_loop chains these steps and ends the
// process with the loop's code.
std::string plugin_init_error(const std::string& name, const std::string& error) {
  return "failed to initialize plugin `" + name + "`: " + error;
}

// ------------------------------------------------------------------------------------- AppHandle

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

const AppContext& AppHandle::context() const { return core_->context(); }

std::optional<Error> AppHandle::add_plugin(std::unique_ptr<Service> service) {
  return core_->services().add_service(std::move(service));
}

std::vector<std::string> AppHandle::plugin_names() const { return core_->services().service_names(); }

// Existence is checked only at this moment. The returned Window holds the core and the label, not
// the window itself, so it does not keep the window open and its later calls can still fail.
std::optional<Window> AppHandle::find_window(std::string_view label) const {
  std::string key(label);
  if (!core_->windows().has_window(key)) return std::nullopt;
  return Window(core_, key);
}

// Handles are made from the labels known at the time of the call; windows built later are missing
// from the list, and ones closed later leave handles whose operations give an error.
std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (auto& label : core_->windows().window_labels()) out.emplace_back(core_, label);
  return out;
}

Result<std::vector<Monitor>> AppHandle::available_monitors() const { return core_->windows().monitors(); }

bool AppHandle::register_state_erased(std::type_index type, std::shared_ptr<void> value) {
  return core_->register_state(type, std::move(value));
}

std::shared_ptr<void> AppHandle::lookup_state_erased(std::type_index type) const {
  return core_->lookup_state(type);
}

// Ends in the fatal handler instead of returning an error, so asking for state before registering
// it counts as a programming mistake; the text names the type to register.
void AppHandle::state_missing(const std::string& type_name) {
  uvanto::fatal("state not managed for the type `" + type_name + "`; register it with register_state first");
}

Result<MenuItem> AppHandle::make_menu_item(std::string id, std::string text, bool enabled,
                                           std::optional<std::string> accelerator) {
  // Tested before the accelerator is looked at, so a call from another thread gets this error even
  // when its accelerator is malformed too.
  if (!core_->runtime().on_loop_thread()) return Error{"menu items are made on the event-loop thread"};
  if (accelerator) {
    // Parsed only as a check: a bad accelerator is refused before a node exists, and the node
    // below keeps the text as it was given, not the parsed form.
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed.ok()) return parsed.error();
  }
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Normal;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return MenuItem(node);
}

Result<MenuItem> AppHandle::make_quit_item(std::optional<std::string> text) {
  if (!core_->runtime().on_loop_thread()) return Error{"menu items are made on the event-loop thread"};
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Quit;
  // The caller gives no id for this item, so one is drawn from the menu part of the core, the same
  // source that submenus and menus use.
  node->id = core_->menus().next_menu_id();
  // Only an absent text selects the default. An empty string counts as given, so the item then has
  // an empty label.
  node->text = text ? *text : std::string(kDefaultQuitText);
  return MenuItem(node);
}

Result<MenuItem> AppHandle::make_submenu(std::string text, bool enabled) {
  if (!core_->runtime().on_loop_thread()) return Error{"submenus are made on the event-loop thread"};
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = MenuItemKind::Submenu;
  node->id = core_->menus().next_menu_id();
  node->text = std::move(text);
  node->enabled = enabled;
  return MenuItem(node);
}

Result<Menu> AppHandle::make_menu(const std::vector<MenuItem>& items) {
  if (!core_->runtime().on_loop_thread()) return Error{"menus are made on the event-loop thread"};
  auto node = std::make_shared<detail::MenuNode>();
  node->is_menu = true;
  node->id = core_->menus().next_menu_id();
  Menu menu(node);
  for (const auto& item : items) {
    // The first refused item ends the build and its error is returned in place of the menu. With
    // three items and the second refused, the third is never tried.
    if (auto error = menu.append(item)) return *error;
  }
  return menu;
}

Result<std::optional<Menu>> AppHandle::install_app_menu(Menu menu) { return core_->menus().install_app_menu(std::move(menu)); }

std::optional<Menu> AppHandle::app_menu() const { return core_->menus().app_menu(); }

void AppHandle::on_menu_event(MenuEventHandler handler) { core_->menus().add_menu_handler(std::move(handler)); }

namespace {

// Shared by the check and icon makers. It does not test the thread, so callers must do that first;
// it sets only the common fields, and the caller adds the one special to its kind.
Result<std::shared_ptr<detail::MenuNode>> entry_node(MenuItemKind kind, std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator) {
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed.ok()) return parsed.error();
  }
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = kind;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return node;
}

}  // namespace

Result<MenuItem> AppHandle::make_check_item(std::string id, std::string text, bool enabled, bool checked,
                                            std::optional<std::string> accelerator) {
  if (!core_->runtime().on_loop_thread()) return Error{"menu items are made on the event-loop thread"};
  auto node = entry_node(MenuItemKind::Check, std::move(id), std::move(text), enabled, std::move(accelerator));
  if (!node.ok()) return node.error();
  node.value()->checked = checked;
  return MenuItem(node.value());
}

Result<MenuItem> AppHandle::make_icon_item(std::string id, std::string text, bool enabled, Image icon,
                                           std::optional<std::string> accelerator) {
  if (!core_->runtime().on_loop_thread()) return Error{"menu items are made on the event-loop thread"};
  auto node = entry_node(MenuItemKind::Icon, std::move(id), std::move(text), enabled, std::move(accelerator));
  if (!node.ok()) return node.error();
  node.value()->icon = icon.to_owned();
  return MenuItem(node.value());
}

Result<std::optional<Menu>> AppHandle::window_menu(const std::string& label) const { return core_->windows().window_menu(label); }

void AppHandle::refresh_menus(const detail::MenuNode& changed) { core_->menus().refresh_menus(changed); }

std::optional<Error> AppHandle::popup_menu(const std::string& label, const Menu& menu,
                                           std::optional<LogicalPosition> at) {
  return core_->menus().popup_menu(label, menu, at);
}

// The handle carries just the id, so it does not keep the icon alive; an icon removed after this
// check leaves a handle to an id no longer in use.
std::optional<TrayIcon> AppHandle::tray_by_id(const std::string& id) const {
  if (!core_->trays().has_tray(id)) return std::nullopt;
  return TrayIcon(core_, id);
}

std::optional<Error> AppHandle::remove_tray(const std::string& id) { return core_->trays().remove_tray(id); }

std::optional<Error> AppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  return core_->pages().emit(event, payload);
}

std::optional<Error> AppHandle::emit_app_event(const std::string& event, const nlohmann::json& payload) {
  return core_->pages().emit_app_event(event, payload);
}

std::shared_ptr<ResourceTable> AppHandle::resources(const std::string& window_label) const {
  return core_->pages().resources(window_label);
}

// --------------------------------------------------------------------------------------- Channel

Result<Channel> Channel::from_argument(const AppHandle& app, const Invocation& call, const nlohmann::json& argument) {
  // A malformed argument is refused before a channel is opened. A valid id is opened under the
  // label of the calling window, so the channel is tied to the page that made the call.
  auto id = ipc::parse_channel_argument(argument);
  if (!id.ok()) return id.error();
  return app.core()->pages().channels()->open(call.window_label, id.value());
}

void AppHandle::exit_app(int code) { core_->exits().exit_app(code); }

void AppHandle::request_restart() { core_->exits().request_restart(); }

// On the loop thread the task has finished when this returns; from another thread it is handed to
// the runtime. Callers must not count on it having run, and the task should own what it captures
// instead of referring to the caller's locals.
void AppHandle::run_on_loop(std::function<void()> task) const {
  if (core_->runtime().on_loop_thread()) {
    task();
    return;
  }
  (void)core_->runtime().post(std::move(task));
}

bool AppHandle::on_loop_thread() const { return core_->runtime().on_loop_thread(); }

bool AppHandle::run_on_worker(std::function<void()> task) const { return core_->run_on_worker(std::move(task)); }

Result<EngineEnvironment> AppHandle::default_environment() const { return core_->windows().default_environment(); }

void AppHandle::add_exit_cleanup(std::function<void()> cleanup) { core_->exits().add_exit_cleanup(std::move(cleanup)); }

void AppHandle::end_process(int code) const { core_->exits().end_without_loop(code); }

void AppHandle::run_exit_cleanup() const { core_->exits().exit_cleanup(); }

// --------------------------------------------------------------------------------------- Builder

Builder::Builder() : invoke_key_(ipc::draw_invoke_key()) {}

// Only queues the service; its initialize runs during build, in the order of these calls.
Builder& Builder::plugin(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

// Holds a single hook: a second call replaces the first.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_run_event(RunEventHandler handler) {
  run_event_ = std::move(handler);
  return *this;
}

// Callable only on an rvalue, because it moves the key, hooks and services out of the builder,
// which is used up afterwards.
Result<App> Builder::build(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime) && {
  auto core = std::make_shared<detail::AppCore>(std::move(context), runtime, std::move(invoke_key_));
  // Must come before the services are added, since their initialize receives a handle whose calls
  // rely on the runtime. A failed start returns before any service is touched.
  if (auto error = runtime->start(core->host())) return *error;
  core->set_setup(std::move(setup_));
  core->set_run_event(std::move(run_event_));
  for (auto& service : services_) {
    // The first service that fails ends the build with its error: those before it have been
    // initialized, those after it never are, and no App results.
    if (auto error = core->services().add_service(std::move(service))) return *error;
  }
  services_.clear();
  return App(core);
}

// ------------------------------------------------------------------------------------------- App

namespace detail {
// Ties the core's release to the lifetime of App, not of AppHandle: handles share the core itself
// but hold no owner, so keeping one does not delay the release.
class AppOwner {
 public:
  explicit AppOwner(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  // A copied owner would call release a second time for the same core; sharing goes through the
  // shared_ptr in App instead.
  AppOwner(const AppOwner&) = delete;
  AppOwner& operator=(const AppOwner&) = delete;
  ~AppOwner() { core_->release(); }

 private:
  std::shared_ptr<AppCore> core_;
};
}  // namespace detail

// The first initializer copies the pointer and the second moves it away, so core_ has to be
// declared before owner_ in the class: members are initialized in declaration order, whatever the
// order written here.
App::App(std::shared_ptr<detail::AppCore> core)
    : core_(core), owner_(std::make_shared<detail::AppOwner>(std::move(core))) {}

AppHandle App::handle() const { return AppHandle(core_); }

int App::run_return() { return core_->run_return(); }

// Returns only when the build fails. Once the loop has run, the process ends here, so code after a
// successful call is never reached.
Error start_event_loop(Builder builder, std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime) {
  auto app = std::move(builder).build(std::move(context), std::move(runtime));
  if (!app.ok()) return app.error();
  int code = app->run_return();
  // _Exit does not flush stdio buffers, so pending output of all open streams is written here or
  // it would be lost.
  std::fflush(nullptr);
  // Skips atexit handlers and the destructors of statics and of `app`, so the owner's release does
  // not run on this path. Clean-up that must happen has to be done before run_return comes back.
  std::_Exit(code);
}

}  // namespace uvanto
