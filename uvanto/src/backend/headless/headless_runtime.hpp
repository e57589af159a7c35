// A backend without a display, for unit tests of the shell's logic. It is deterministic: the loop
// runs posted tasks in order and, when it has nothing to do, the test's next scripted step. It
// records every window, menu and loop call and lets a test fire what a user or the window system
// would do (close commands, moves, menu choices, a page's new-window request).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/headless/headless_loop.hpp"
#include "backend/headless/headless_trays.hpp"
#include "backend/runtime.hpp"

namespace uvanto::headless {

// A menu opened over a window's page, at a point or (none) at the pointer.
struct PopupRecord {
  Menu menu;
  std::optional<LogicalPosition> at;
};

struct WindowRecord {
  WindowSpec spec;  // as built, without the new-window handler (it may hold the application)
  bool has_new_window_handler = false;
  WindowStatus status;
  std::optional<Menu> menu;
  std::string page_script;  // what every document of the window runs first
  std::vector<std::string> evaluated;  // scripts run in the window's page, in order
  bool destroyed = false;
  bool button_held = true;     // a mouse button is held on the web view
  bool devtools_open = false;  // the web inspector is open
  std::vector<PopupRecord> popups;  // "popup <label>" in calls()
};

class HeadlessRuntime : public Runtime {
 public:
  // The loop's code when it runs out of tasks and scripted steps without being told to end:
  // a test that forgot to end the loop gets this instead of hanging.
  static constexpr int kStarvedLoopCode = -999;

  // --- what a test sets up or fires ---

  // A step that the loop runs when it has nothing else to do, in the order given.
  void script(std::function<void()> step) { loop_.script(std::move(step)); }
  // The next create_window (or create_environment) fails with this error.
  void fail_next_window(std::string error) { fail_window_ = std::move(error); }
  void fail_next_environment(std::string error) { fail_environment_ = std::move(error); }
  // Makes one window operation fail for one label (e.g. "show" on "main").
  void fail_op(const std::string& label, WindowOp op, std::string error);
  // Every set_menu on window `label` fails with this error from now on.
  void fail_menu(const std::string& label, std::string error) { menu_faults_[label] = std::move(error); }
  // The loop refuses posted tasks from now on (as a loop that has already ended would).
  void refuse_posts() { loop_.refuse_posts(); }
  // With nothing to do, the loop waits for tasks posted from other threads instead of ending starved
  // (for tests whose work comes from threads of their own).
  void wait_for_posts() { loop_.wait_for_posts(); }

  // The user's close command (Alt+F4, the frame's close button).
  void fire_close_request(const std::string& label);
  void fire_moved(const std::string& label, PhysicalPosition position);
  void fire_resized(const std::string& label, PhysicalSize size);
  // The user chooses a menu item shown by window `label` (or the tray when label is empty).
  void choose_menu_item(const MenuItem& item);
  // The system asks the program to end (a termination signal).
  void fire_system_quit();
  // A page of window `opener` asks for a new window.
  NewWindowResponse fire_new_window_request(const std::string& opener, std::string_view uri,
                                            NewWindowFeatures features = {});
  // The window's web view committed a new top-level document (a load, a reload, a navigation).
  void fire_page_committed(const std::string& label);
  // Another window system event: the window becomes foreground or loses it, or is minimized.
  void set_foreground(const std::string& label);
  // The display's monitors from now on. Until a test sets them, one 1920 x 1080 monitor at 0, 0.
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  // Whether the window system tells where windows are (as X11 does; a Wayland compositor does not).
  void set_positions_known(bool known) { positions_known_ = known; }

  // The next create_tray fails with this error; every remove_tray from now on fails with that one.
  void fail_next_tray(std::string error) { trays_.fail_next(std::move(error)); }
  void fail_tray_removal(std::string error) { trays_.fail_removal(std::move(error)); }
  // The pointer does something on a tray icon: the event is reported, then the icon's menu opens
  // when opens_tray_menu says so ("tray-menu <id>" in calls()).
  void fire_tray_event(const TrayIconEvent& event);
  // A whole click as a user makes it: the button goes down, then up, at the icon's middle.
  void click_tray(const std::string& id, MouseButton button);

  // Changes what window_status reports for a live window (states the core cannot set itself).
  void change_status(const std::string& label, const std::function<void(WindowStatus&)>& change);
  // The pointer's place on the screen and the desktop's theme preference from now on.
  void set_cursor(PhysicalPosition position) { cursor_ = position; }
  void set_dark_theme(bool dark) { dark_theme_ = dark; }
  // Whether a mouse button is held on the window's web view (start_dragging needs one). Until a test
  // says otherwise a button is held on every window.
  void set_button_held(const std::string& label, bool held);
  // The developer tools are part of this build unless a test says otherwise.
  void set_devtools_available(bool available) { devtools_available_ = available; }

  // --- what a test reads ---

  // Every call in order, e.g. "create main", "show main", "focus main", "hide main", "quit 0",
  // "eval main" (a script evaluated in the window's page; the script is in its WindowRecord).
  const std::vector<std::string>& calls() const { return calls_; }
  const WindowRecord* window(const std::string& label) const;
  std::vector<std::string> live_labels() const;
  const std::vector<std::filesystem::path>& environment_folders() const { return environment_folders_; }
  int environments_created() const { return static_cast<int>(environment_folders_.size()); }
  bool started() const { return host_ != nullptr; }
  const TrayRecord* tray(const std::string& id) const { return trays_.record(id); }
  // The ids of the icons in the notification area, in creation order.
  std::vector<std::string> tray_ids() const { return trays_.ids(); }

  // --- Runtime ---
  std::optional<Error> start(RuntimeHost& host) override;
  int run_loop(std::function<void()> on_ready) override;
  void quit_loop(int code) override { loop_.quit(code); }
  bool post(std::function<void()> task) override { return loop_.post(std::move(task)); }
  bool on_loop_thread() const override { return loop_.on_loop_thread(); }
  Result<EngineEnvironment> create_environment(const std::optional<std::filesystem::path>& data_dir) override;
  std::optional<Error> create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                     const std::string& page_script) override;
  std::optional<Error> destroy_window(const std::string& label) override;
  std::optional<Error> window_op(const std::string& label, WindowOp op) override;
  Result<WindowStatus> window_status(const std::string& label) const override;
  std::optional<Error> set_title(const std::string& label, const std::string& title) override;
  std::optional<Error> set_decorations(const std::string& label, bool decorations) override;
  std::optional<Error> set_fullscreen(const std::string& label, bool fullscreen) override;
  std::optional<Error> set_size(const std::string& label, PhysicalSize inner_size) override;
  std::optional<Error> set_position(const std::string& label, PhysicalPosition position) override;
  std::optional<Error> set_menu(const std::string& label, const std::optional<Menu>& menu) override;
  std::optional<Error> create_tray(const TraySpec& spec) override { return trays_.create(spec); }
  std::optional<Error> update_tray(const TraySpec& spec) override { return trays_.update(spec); }
  std::optional<Error> remove_tray(const std::string& id) override { return trays_.remove(id); }
  std::optional<Error> eval_script(const std::string& label, const std::string& script) override;
  std::vector<Monitor> monitors() const override { return monitors_; }
  Result<PhysicalPosition> cursor_position() const override { return cursor_; }
  bool prefers_dark_theme() const override { return dark_theme_; }
  // "drag <label>"; the held button is used up, as a real move takes it.
  std::optional<Error> start_dragging(const std::string& label) override;
  // "devtools <label>"; the record's devtools_open flips.
  std::optional<Error> toggle_devtools(const std::string& label) override;
  std::optional<Error> popup_menu(const std::string& label, const Menu& menu,
                                  std::optional<LogicalPosition> at) override;

 private:
  WindowRecord* live(const std::string& label);
  std::optional<Error> check_fault(const std::string& label, WindowOp op);

  RuntimeHost* host_ = nullptr;
  std::vector<std::string> calls_;
  HeadlessLoop loop_{calls_};
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> order_;
  std::vector<std::filesystem::path> environment_folders_;
  std::optional<std::string> fail_window_;
  std::optional<std::string> fail_environment_;
  std::map<std::pair<std::string, WindowOp>, std::string> faults_;
  std::map<std::string, std::string> menu_faults_;
  std::vector<Monitor> monitors_{Monitor{{0, 0}, {1920, 1080}, 1.0, "headless", true}};
  bool positions_known_ = true;
  HeadlessTrays trays_{calls_};
  PhysicalPosition cursor_{};
  bool dark_theme_ = false;
  bool devtools_available_ = true;
};

}  // namespace uvanto::headless
