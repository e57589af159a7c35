// The application: builder (services, setup hook), the running application and its handle, shared
// state by type, menus, page events and the roads that end the event loop.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/menu.hpp"
#include "uvanto/resources.hpp"
#include "uvanto/result.hpp"
#include "uvanto/service.hpp"
#include "uvanto/tray.hpp"
#include "uvanto/window.hpp"

namespace uvanto {

struct AppContext;  // uvanto/context.hpp
class Runtime;      // a backend: GTK (uvanto/gtk.hpp) or the headless one of the tests

namespace detail {
class AppCore;
class AppOwner;
std::string demangle(const char* name);
}  // namespace detail

// The exit code that a restart request carries to the loop; it never becomes the process's code.
inline constexpr int kRestartExitCode = 2147483647;

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // ExitRequested: the requested code, none when the last window went
};

using SetupHook = std::function<std::optional<Error>(AppHandle& app)>;
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;

// The platform's handle to the running application. Cheap to copy; a handler that needs the
// application later captures a copy.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  const AppContext& context() const;

  // Adds a service to the running application; its initialization runs inside the call. Error text:
  // "failed to initialize plugin `<name>`: <the service's error>"; the service is then not added.
  std::optional<Error> add_plugin(std::unique_ptr<Service> service);
  // The names of the services in force, in registration order.
  std::vector<std::string> plugin_names() const;

  std::optional<Window> find_window(std::string_view label) const;
  std::vector<Window> windows() const;  // in build order
  // The display's monitors as the window system reports them now (position and size in physical
  // pixels). An error when the loop can no longer answer.
  Result<std::vector<Monitor>> available_monitors() const;

  // Shared state, one object per type. register_state keeps the first object of a type and answers
  // false (dropping the new one) when one is already registered.
  template <class T>
  bool register_state(std::shared_ptr<T> value) {
    return register_state_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  bool register_state(T value) {
    return register_state<T>(std::make_shared<T>(std::move(value)));
  }
  // Nothing when no object of the type is registered.
  template <class T>
  T* lookup_state() const {
    return static_cast<T*>(lookup_state_erased(typeid(T)).get());
  }
  // A fatal stop when no object of the type is registered.
  template <class T>
  T& state() const {
    T* found = lookup_state<T>();
    if (found == nullptr) {
      state_missing(detail::demangle(typeid(T).name()));
    }
    return *found;
  }

  // Menus. Made on the event-loop thread.
  Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled = true,
                                  std::optional<std::string> accelerator = std::nullopt);
  // The predefined quit entry; without a text it keeps the platform's default text.
  Result<MenuItem> make_quit_item(std::optional<std::string> text = std::nullopt);
  Result<MenuItem> make_submenu(std::string text, bool enabled = true);
  Result<Menu> make_menu(const std::vector<MenuItem>& items);
  // Makes `menu` the application menu, attaches it to every open window without a menu of its own
  // (and to every window built later without one), and gives back the previous application menu.
  Result<std::optional<Menu>> install_app_menu(Menu menu);
  std::optional<Menu> app_menu() const;
  // Joins the application-wide list of menu handlers: every Normal item of every menu reaches it.
  void on_menu_event(MenuEventHandler handler);
  // A check item (its mark shown when `checked`; choosing it turns the mark over, then raises the
  // menu event) and an item with a picture beside its text. Errors: an accelerator that
  // parse_accelerator refuses; off the event-loop thread.
  Result<MenuItem> make_check_item(std::string id, std::string text, bool enabled, bool checked,
                                   std::optional<std::string> accelerator = std::nullopt);
  Result<MenuItem> make_icon_item(std::string id, std::string text, bool enabled, Image icon,
                                  std::optional<std::string> accelerator = std::nullopt);
  // The menu that window `label` shows: its own, else the application menu; nothing when none.
  // Error: no such window.
  Result<std::optional<Menu>> window_menu(const std::string& label) const;
  // After a change to `changed` (its text, its items, ...): every window and tray icon whose menu
  // holds it shows the menu anew. On the event-loop thread.
  void refresh_menus(const detail::MenuNode& changed);
  // Opens `menu` as a context menu over window `label`'s page, at `at` (logical pixels from the
  // page's top-left corner) or, without a position, at the pointer. On the event-loop thread.
  std::optional<Error> popup_menu(const std::string& label, const Menu& menu, std::optional<LogicalPosition> at);

  // Tray icons by id: the icon while it is in the notification area, else nothing; and its removal
  // (an error for an id that names no icon).
  std::optional<TrayIcon> tray_by_id(const std::string& id) const;
  std::optional<Error> remove_tray(const std::string& id);

  // Sends an event with a JSON payload to the page listeners that exist at this moment, from any
  // thread. An event name that is not allowed (letters, digits, "-", "/", ":" and "_" only) is an
  // error that carries the name; nothing is sent then.
  std::optional<Error> emit(const std::string& event, const nlohmann::json& payload);
  // Sends an application event (from any thread) to the pages that listen for it through the app
  // service's register_listener: each listener's channel gets {event, payload}. The same name rule as
  // emit. The platform sends none of its own on this system.
  std::optional<Error> emit_app_event(const std::string& event, const nlohmann::json& payload);

  // The resource table of window `window_label` (from any thread); nothing when there is no such
  // window. What the table holds goes when another document comes into the window; the table and
  // everything in it go when the window goes.
  std::shared_ptr<ResourceTable> resources(const std::string& window_label) const;

  // Posts an exit request; the loop ends with code 0 whatever the code (see kRestartExitCode).
  void exit_app(int code);
  // Marks a restart and posts an exit request: after the exit tail a new copy of the program starts
  // with the same arguments.
  void request_restart();

  // Runs `task` on the event-loop thread (at once when called there).
  void run_on_loop(std::function<void()> task) const;
  bool on_loop_thread() const;
  // Runs `task` on one of the platform's worker threads, for service work that blocks (network,
  // disk, the desktop's notification daemon). False once the event loop has ended: the task is
  // dropped unrun. An answer given there reaches the page through the loop. When the loop ends,
  // tasks not yet started are dropped and running ones are told to give up, not waited for.
  bool run_on_worker(std::function<void()> task) const;

  // The run's engine environment (made on first use).
  Result<EngineEnvironment> default_environment() const;

  // Work of the exit clean-up that runs before the windows are hidden (tray icons).
  void add_exit_cleanup(std::function<void()> cleanup);
  // Ends the process at once with `code`, outside the event loop and without the exit event: runs
  // the exit clean-up, then exits. For the roads that end the program before its loop (a later
  // launch that handed itself to the running instance).
  [[noreturn]] void end_process(int code) const;
  // Runs the exit clean-up now, from any thread, without ending the loop or the process: the tray
  // icons leave the notification area and the windows are asked to hide. Once per process. For a road
  // that ends the process itself right after (an update handing over to its installer).
  void run_exit_cleanup() const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  bool register_state_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> lookup_state_erased(std::type_index type) const;
  [[noreturn]] static void state_missing(const std::string& type_name);

  std::shared_ptr<detail::AppCore> core_;
};

class App;

// The application builder with the platform's defaults: no services, an empty setup hook.
class Builder {
 public:
  Builder();

  // add_plugin: appended after the services added before; set up in this order at build.
  Builder& plugin(std::unique_ptr<Service> service);
  // Replaces the current setup hook (the default one is dropped without being called).
  Builder& setup(SetupHook hook);
  Builder& on_run_event(RunEventHandler handler);

  // Builds the application on `runtime`: sets up the services in order. Errors: a service that
  // refuses to start, a runtime that cannot start.
  Result<App> build(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime) &&;

 private:
  friend class App;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  RunEventHandler run_event_;
  std::string invoke_key_;  // drawn when the builder is made, before any window exists
};

class App {
 public:
  AppHandle handle() const;

  // Runs the event loop on the calling thread: the setup hook once the loop is ready (a failed hook is
  // a fatal stop), then events until a road ends the loop, then the exit tail (exit event to the
  // services in registration order, to the run-event handler, clean-up, a marked restart). Returns the
  // process's exit code.
  int run_return();

  // The application owns what its handlers capture (handles to itself among them); when the last
  // copy of the App goes, the handlers, services and shared state are let go.
  explicit App(std::shared_ptr<detail::AppCore> core);

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::shared_ptr<detail::AppOwner> owner_;
};

// Builds the application and runs it; every ordinary end ends the process inside this call with the
// loop's exit code. Returns only the error of a failed build.
Error start_event_loop(Builder builder, std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime);

namespace detail {
inline std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = (status == 0 && out != nullptr) ? std::string(out) : std::string(name);
  std::free(out);  // NOLINT: allocated by the demangler with malloc
  return text;
}
}  // namespace detail

}  // namespace uvanto
