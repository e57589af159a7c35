// The seam between the platform's core (windows, handlers, services, exit roads) and a backend that
// owns the event loop and the native windows. The core calls the backend on the event-loop thread
// only (except post); the backend reports what the user and the window system do through the host.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/tray_spec.hpp"
#include "ipc/page_request.hpp"
#include "uvanto/geometry.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"
#include "uvanto/window.hpp"

namespace uvanto {

struct AppContext;

// Called by the backend on the event-loop thread.
class RuntimeHost {
 public:
  virtual ~RuntimeHost() = default;

  virtual const AppContext& context() const = 0;

  // The user or the system asked to close the window. The core runs the handlers and, when none
  // cancelled, calls Runtime::destroy_window.
  virtual void window_close_requested(const std::string& label) = 0;
  // The native window is gone (whatever destroyed it).
  virtual void window_destroyed(const std::string& label) = 0;
  virtual void window_moved(const std::string& label, PhysicalPosition position) = 0;
  virtual void window_resized(const std::string& label, PhysicalSize size) = 0;
  virtual void window_focus_changed(const std::string& label, bool focused) = 0;

  // A Normal menu item was chosen.
  virtual void menu_item_chosen(const std::string& id) = 0;
  // The predefined quit entry was chosen: the loop ends at once with code 0.
  virtual void quit_item_chosen() = 0;
  // The system asks the program to end (SIGTERM, SIGINT or SIGHUP; the system's quit message on
  // Windows): the same road as the quit entry.
  virtual void system_quit_requested() { quit_item_chosen(); }

  // The pointer did something on tray icon `event.id()`. Reported before the backend opens the
  // icon's menu (when opens_tray_menu says so); choosing an item of it is a menu_item_chosen.
  virtual void tray_event(const TrayIconEvent& event) = 0;

  // Whether pages of window `opener` may ask for new windows at all (it has a handler). A backend
  // that must answer the engine before the request's details are known asks this first.
  virtual bool accepts_new_windows(const std::string& opener) const = 0;

  // A page of window `opener` asked for a new window. The core parses the URI (a URI that is not an
  // absolute URL is denied without calling any handler) and asks the opener's handler. A window
  // without a handler gets deny at once.
  virtual NewWindowResponse new_window_requested(const std::string& opener, std::string_view uri,
                                                 NewWindowFeatures features) = 0;
  // A new top-level document was committed in window `label`'s web view (a load, a reload or a
  // navigation): whatever the document before it registered with the host is gone with it.
  virtual void page_committed(const std::string& label) = 0;
  // A page of window `label` sent a request to the call scheme. `answer` is called at most once, on
  // the loop thread; a request that must stay unanswered is dropped without calling it, and the
  // backend then lets the request go without an answer when the page goes. An empty label: the
  // backend found no window for the request.
  virtual void page_request(const std::string& label, ipc::PageRequest request,
                            std::function<void(ipc::PageAnswer)> answer) = 0;
  // A page of window `label`, whose address is `page_url`, posted `message` to the fallback channel.
  virtual void page_message(const std::string& label, const std::string& page_url, std::string message) = 0;
};

enum class WindowOp { Show, Hide, Minimize, Unminimize, Maximize, Unmaximize, Focus };

struct WindowStatus {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool fullscreen = false;
  bool resizable = true;
  std::string title;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition outer_position;
  // False where the window system keeps windows' places from their clients (Wayland): the positions
  // above are then not where the window is.
  bool position_known = true;
  double scale_factor = 1.0;
  // Where the client area starts on the screen; where the web view sits in it and its size.
  PhysicalPosition inner_position;
  PhysicalPosition view_position;
  PhysicalSize view_size;
  bool always_on_top = false;
  bool closable = true;
  bool enabled = true;
  bool maximizable = true;
  bool minimizable = true;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Prepares the backend (display connection, URI schemes). Called once, on the thread that will run
  // the loop, before anything else.
  virtual std::optional<Error> start(RuntimeHost& host) = 0;
  // Runs the loop on the calling thread: `on_ready` once the loop runs, then events until quit_loop.
  // Returns the loop's code.
  virtual int run_loop(std::function<void()> on_ready) = 0;
  // Ends the loop with `code` once the events in hand are done.
  virtual void quit_loop(int code) = 0;
  // Hands `task` to the loop from any thread. False when the loop can no longer take it.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;

  // An engine environment whose profile lives in `data_dir` (the engine's default place when none).
  virtual Result<EngineEnvironment> create_environment(const std::optional<std::filesystem::path>& data_dir) = 0;

  // Builds the native window and its web view from `spec` (with spec.environment set), showing
  // `menu` when given. When called while a page's new-window request is being answered, the new web
  // view is made related to the opener's.
  // `page_script` runs in every top-level document of the window's web view before the page's own
  // scripts (the bridge's scripts with this window's label written in).
  virtual std::optional<Error> create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                             const std::string& page_script) = 0;
  virtual std::optional<Error> destroy_window(const std::string& label) = 0;
  virtual std::optional<Error> window_op(const std::string& label, WindowOp op) = 0;
  virtual Result<WindowStatus> window_status(const std::string& label) const = 0;
  virtual std::optional<Error> set_title(const std::string& label, const std::string& title) = 0;
  virtual std::optional<Error> set_decorations(const std::string& label, bool decorations) = 0;
  virtual std::optional<Error> set_fullscreen(const std::string& label, bool fullscreen) = 0;
  virtual std::optional<Error> set_size(const std::string& label, PhysicalSize inner_size) = 0;
  virtual std::optional<Error> set_position(const std::string& label, PhysicalPosition position) = 0;
  // Attaches `menu` (or removes the window's menu when none).
  virtual std::optional<Error> set_menu(const std::string& label, const std::optional<Menu>& menu) = 0;

  // The monitors of the display as they are now, in the window system's order.
  virtual std::vector<Monitor> monitors() const = 0;

  // Tray icons, by their id. remove_tray is also called by the exit clean-up when it runs on a thread
  // that ends the process without the loop; off the loop thread a backend takes the icon away at
  // once where the system allows it, else hands the removal to the loop.
  virtual std::optional<Error> create_tray(const TraySpec& spec) = 0;
  virtual std::optional<Error> update_tray(const TraySpec& spec) = 0;
  virtual std::optional<Error> remove_tray(const std::string& id) = 0;

  // Runs `script` in the current top-level document of window `label`'s web view; its result and
  // its exceptions are the page's affair.
  virtual std::optional<Error> eval_script(const std::string& label, const std::string& script) = 0;

  // ---- what the pages' window operations ask of the window system
  // Where the pointer is on the virtual screen (physical pixels).
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // Whether the desktop asks applications for dark windows.
  virtual bool prefers_dark_theme() const = 0;
  // The window manager's move of window `label`, as a press on its title bar would start it: with the
  // button and time of the press on the window's web view that is still held. An error when no
  // button is held there (the press has been released, or has started a move already).
  virtual std::optional<Error> start_dragging(const std::string& label) = 0;
  // Opens the web inspector of the window's view, or closes it when it is open. An error in a build
  // without the developer tools.
  virtual std::optional<Error> toggle_devtools(const std::string& label) = 0;
  // Opens `menu` as a context menu over window `label`'s web view, at `at` (logical pixels from the
  // view's top-left corner) or at the pointer; choosing an item is a menu_item_chosen.
  virtual std::optional<Error> popup_menu(const std::string& label, const Menu& menu,
                                          std::optional<LogicalPosition> at) = 0;
};

}  // namespace uvanto
