/*
 * Plays the window system in memory: each window is a record under its label, and operations
 * change that record instead of a screen. Operations such as set_title find the live record, write
 * a line into calls_ and then change the record, while the fire functions carry events the other
 * way, to host_. start has to come before anything that reports to the host, because it sets that
 * pointer. Records are marked destroyed and never erased, so a test can still read a window after
 * its end.
 */
#include "backend/headless/headless_runtime.hpp"

#include <cmath>

#include "base/entry_guard.hpp"

namespace uvanto::headless {

namespace {

// These words become the start of the lines in calls_, so tests that compare those lines depend on
// them. The switch has no default, which lets a compiler warn when an enumerator is added without
// a word.
const char* op_name(WindowOp op) {
  switch (op) {
    case WindowOp::Show: return "show";
    case WindowOp::Hide: return "hide";
    case WindowOp::Minimize: return "minimize";
    case WindowOp::Unminimize: return "unminimize";
    case WindowOp::Maximize: return "maximize";
    case WindowOp::Unmaximize: return "unmaximize";
    case WindowOp::Focus: return "focus";
  }
  return "?";
}

// Logical units are taken as pixels one to one and rounded to the nearest, halves away from zero:
// 600.4 gives 600 and 600.5 gives 601. The value must not be negative, as the result is unsigned.
std::uint32_t px(double logical) { return static_cast<std::uint32_t>(std::lround(logical)); }

}  // namespace

// ------------------------------------------------------------------------------------ test side

void HeadlessRuntime::fail_op(const std::string& label, WindowOp op, std::string error) {
  // Setting a fault again for the same label and operation replaces its message. The entry is not
  // used up by a failure, unlike the errors for the next window or environment.
  faults_[{label, op}] = std::move(error);
}

// What a user or the window system does reaches the host as from a real loop: an exception that
// escapes a handler is the fatal stop.
void HeadlessRuntime::fire_close_request(const std::string& label) {
  calls_.push_back("close-request " + label);
  detail::guarded([&] { host_->window_close_requested(label); });
}

void HeadlessRuntime::fire_moved(const std::string& label, PhysicalPosition position) {
  // The record changes before the host hears of it, so a handler that asks for window_status sees
  // the new position. A label without a live window changes no record, but the event still goes to
  // the host.
  if (WindowRecord* window = live(label)) window->status.outer_position = position;
  detail::guarded([&] { host_->window_moved(label, position); });
}

void HeadlessRuntime::fire_resized(const std::string& label, PhysicalSize size) {
  if (WindowRecord* window = live(label)) window->status.inner_size = size;
  detail::guarded([&] { host_->window_resized(label, size); });
}

// The choice is logged for every kind of item, but a submenu reports nothing to the host. The quit
// item has its own call and does not arrive as a chosen id. A check mark is turned over on the
// item's node, so it is already new when the handler reads it.
void HeadlessRuntime::choose_menu_item(const MenuItem& item) {
  calls_.push_back("menu " + item.id());
  detail::guarded([&] {
    if (item.kind() == MenuItemKind::Quit) {
      host_->quit_item_chosen();
    } else if (item.kind() != MenuItemKind::Submenu) {
      // A check item turns its mark over before its event, as the system's check items do.
      if (item.kind() == MenuItemKind::Check) item.node()->checked = !item.node()->checked;
      host_->menu_item_chosen(item.id());
    }
  });
}

void HeadlessRuntime::fire_system_quit() {
  calls_.push_back("system-quit");
  detail::guarded([&] { host_->system_quit_requested(); });
}

NewWindowResponse HeadlessRuntime::fire_new_window_request(const std::string& opener, std::string_view uri,
                                                           NewWindowFeatures features) {
  calls_.push_back("new-window-request " + opener + " " + std::string(uri));
  // The host's answer is passed back through the guard to the test. The features are moved, so
  // they are spent after this call.
  return detail::guarded([&] { return host_->new_window_requested(opener, uri, std::move(features)); });
}

void HeadlessRuntime::fire_page_committed(const std::string& label) {
  calls_.push_back("page-committed " + label);
  detail::guarded([&] { host_->page_committed(label); });
}

// Gives the focus to one window and takes it from the others, telling the host only of windows
// whose state changes; a second call with the same label reports nothing. A label that matches no
// live window leaves all of them without focus. The walk follows the sorted labels, so when the
// focus goes from "b" to "a", the gain of "a" is reported before the loss of "b". Handlers may
// create or destroy windows meanwhile, because inserting into a map keeps its iterators valid and
// records are not erased.
void HeadlessRuntime::set_foreground(const std::string& label) {
  for (auto& [name, window] : windows_) {
    if (window.destroyed) continue;
    bool now = name == label;
    if (window.status.focused != now) {
      window.status.focused = now;
      host_->window_focus_changed(name, now);
    }
  }
}

void HeadlessRuntime::fire_tray_event(const TrayIconEvent& event) {
  detail::guarded([&] { host_->tray_event(event); });
  // The icon's menu comes after the handler, and the record is looked up again by id, since the
  // handler may have removed the icon.
  trays_.event_reported(event);
}

void HeadlessRuntime::click_tray(const std::string& id, MouseButton button) {
  // The notification area's usual place for an icon: a 24-pixel square in the screen's top corner.
  const PhysicalRect rect{{1896, 0}, {24, 24}};
  // Half of the 24 pixels added to the corner: 1896 + 12 = 1908 and 0 + 12 = 12. The square ends
  // at 1896 + 24 = 1920, the right edge of the default monitor.
  const PhysicalPosition middle{1908, 12};
  // Each half of the click runs through fire_tray_event completely, so the handler and a possible
  // menu for the press are done before the release is sent.
  fire_tray_event(TrayIconEvent::click(id, button, MouseButtonState::Down, middle, rect));
  fire_tray_event(TrayIconEvent::click(id, button, MouseButtonState::Up, middle, rect));
}

// Finds destroyed windows too, so a test can look at their last state; null means that the label
// was never created. The pointer stays valid while other windows are added, as map entries do not
// move.
const WindowRecord* HeadlessRuntime::window(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

std::vector<std::string> HeadlessRuntime::live_labels() const {
  std::vector<std::string> out;
  // windows_ is sorted by label, so the creation order has to come from order_. Each label in it
  // has a record, which is why at() finds one.
  for (const auto& label : order_) {
    if (!windows_.at(label).destroyed) out.push_back(label);
  }
  return out;
}

// Treats a destroyed window like one that never existed. The operations rely on this to answer
// with an error after destroy_window, although the record is still there.
WindowRecord* HeadlessRuntime::live(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end() || found->second.destroyed) return nullptr;
  return &found->second;
}

// The fault is left in place, so the same operation on the same label fails each time it is tried.
std::optional<Error> HeadlessRuntime::check_fault(const std::string& label, WindowOp op) {
  auto found = faults_.find({label, op});
  if (found == faults_.end()) return std::nullopt;
  return Error{found->second};
}

// ---------------------------------------------------------------------------------------- loop

std::optional<Error> HeadlessRuntime::start(RuntimeHost& host) {
  // Only the address is kept, so the host must outlive every event fired through this runtime.
  host_ = &host;
  // Taken already here so that on_loop_thread answers correctly between start and run_loop; the
  // loop takes the thread again when it runs.
  loop_.take_thread();
  calls_.push_back("start");
  return std::nullopt;
}

int HeadlessRuntime::run_loop(std::function<void()> on_ready) { return loop_.run(on_ready, kStarvedLoopCode); }

// ------------------------------------------------------------------------------------- windows

Result<EngineEnvironment> HeadlessRuntime::create_environment(const std::optional<std::filesystem::path>& data_dir) {
  // The error is moved out and cleared first, so it hits one call and the next one succeeds. A
  // failed call adds no folder and so does not count in environments_created.
  if (fail_environment_) {
    std::string error = std::move(*fail_environment_);
    fail_environment_.reset();
    return Error{error};
  }
  // An empty path records that the caller gave no folder.
  environment_folders_.push_back(data_dir.value_or(std::filesystem::path()));
  calls_.push_back("environment " + data_dir.value_or(std::filesystem::path()).string());
  // The environment wraps its own number, counted after the folder was added: the first one holds
  // 1, the second 2.
  return EngineEnvironment(std::make_shared<int>(static_cast<int>(environment_folders_.size())));
}

std::optional<Error> HeadlessRuntime::create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                                   const std::string& page_script) {
  // A planned failure is used up by one call. It leaves a "create-failed" line but no record, so
  // the label stays unknown to the other operations.
  if (fail_window_) {
    std::string error = std::move(*fail_window_);
    fail_window_.reset();
    calls_.push_back("create-failed " + spec.label);
    return Error{error};
  }
  calls_.push_back("create " + spec.label);
  WindowRecord record;
  record.spec = spec;
  // The record drops the handler itself, so this flag is all that tells a test that one was given.
  record.has_new_window_handler = static_cast<bool>(spec.new_window_handler);
  record.spec.new_window_handler = nullptr;
  record.menu = menu;
  record.page_script = page_script;
  record.status.visible = spec.visible;
  record.status.decorated = spec.decorations;
  record.status.resizable = spec.resizable;
  record.status.title = spec.title;
  record.status.inner_size = {px(spec.inner_size.width), px(spec.inner_size.height)};
  // There is no frame, so the outer size starts equal to the inner one.
  record.status.outer_size = record.status.inner_size;
  // Without a position in the spec the status keeps its default place.
  if (spec.position) record.status.outer_position = {static_cast<std::int32_t>(std::lround(spec.position->x)),
                                                     static_cast<std::int32_t>(std::lround(spec.position->y))};
  // A label used again after its window was destroyed gets a fresh record: scripts, popups and
  // flags of the old window are gone.
  windows_[spec.label] = std::move(record);
  order_.push_back(spec.label);
  // This has to follow the insertion, because set_foreground looks for the window in windows_. A
  // window created hidden does not take the focus, even if the spec asks for it.
  if (spec.visible && spec.focused) set_foreground(spec.label);
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::destroy_window(const std::string& label) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("destroy " + label);
  // Marked before the host is told, so a handler that lists the live windows no longer finds this
  // one.
  window->destroyed = true;
  window->status.visible = false;
  window->status.focused = false;
  host_->window_destroyed(label);
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::window_op(const std::string& label, WindowOp op) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back(std::string(op_name(op)) + " " + label);
  // The call is already logged here, so a planned failure still shows in calls() while the status
  // stays as it was.
  if (auto error = check_fault(label, op)) return error;
  WindowStatus& s = window->status;
  switch (op) {
    case WindowOp::Show: s.visible = true; break;
    case WindowOp::Hide:
      s.visible = false;
      // The loss of focus is reported only if the window had it. No other window gains the focus
      // in its place.
      if (s.focused) {
        s.focused = false;
        host_->window_focus_changed(label, false);
      }
      break;
    case WindowOp::Minimize: s.minimized = true; s.focused = false; break;
    case WindowOp::Unminimize: s.minimized = false; break;
    case WindowOp::Maximize: s.maximized = true; break;
    case WindowOp::Unmaximize: s.maximized = false; break;
    // Goes through set_foreground so that the window which had the focus loses it and the host
    // hears of both changes.
    case WindowOp::Focus: set_foreground(label); break;
  }
  return std::nullopt;
}

Result<WindowStatus> HeadlessRuntime::window_status(const std::string& label) const {
  auto found = windows_.find(label);
  if (found == windows_.end() || found->second.destroyed) return Error{"no such window"};
  // No frame and no menu bar here: the client area is the window, and the view fills it.
  WindowStatus status = found->second.status;
  // A Wayland client learns nothing of where its window is: GTK answers 0, 0 there.
  status.position_known = positions_known_;
  // Only the copy is set to zero. The record keeps the real place, which shows again after
  // set_positions_known(true). The inner position is copied afterwards and so follows either way.
  if (!positions_known_) status.outer_position = {0, 0};
  status.inner_position = status.outer_position;
  status.view_position = {0, 0};
  status.view_size = status.inner_size;
  return status;
}

std::optional<Error> HeadlessRuntime::set_title(const std::string& label, const std::string& title) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("title " + label + " " + title);
  window->status.title = title;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::set_decorations(const std::string& label, bool decorations) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("decorations " + label + (decorations ? " on" : " off"));
  window->status.decorated = decorations;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::set_fullscreen(const std::string& label, bool fullscreen) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("fullscreen " + label + (fullscreen ? " on" : " off"));
  window->status.fullscreen = fullscreen;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::set_size(const std::string& label, PhysicalSize inner_size) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("size " + label + " " + std::to_string(inner_size.width) + "x" + std::to_string(inner_size.height));
  window->status.inner_size = inner_size;
  // Kept equal to the inner size, as at creation, because there is no frame to add.
  window->status.outer_size = inner_size;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::set_position(const std::string& label, PhysicalPosition position) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("position " + label + " " + std::to_string(position.x) + "," + std::to_string(position.y));
  window->status.outer_position = position;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::set_menu(const std::string& label, const std::optional<Menu>& menu) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("menu-attach " + label);
  // The attempt is logged, but the window keeps the menu it had. This fault stays for later calls
  // as well.
  if (auto fault = menu_faults_.find(label); fault != menu_faults_.end()) return Error{fault->second};
  // An empty optional takes the window's menu away.
  window->menu = menu;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::eval_script(const std::string& label, const std::string& script) {
  WindowRecord* record = live(label);
  if (record == nullptr) return Error{"no window " + label};
  calls_.push_back("eval " + label);
  // The script is not run, only kept in order for the test to read.
  record->evaluated.push_back(script);
  return std::nullopt;
}

// ----------------------------------------------------------------------- the pages' operations

void HeadlessRuntime::change_status(const std::string& label, const std::function<void(WindowStatus&)>& change) {
  // Changes the record silently: nothing is logged and the host gets no event. A missing or
  // destroyed window is passed over.
  if (WindowRecord* window = live(label)) change(window->status);
}

void HeadlessRuntime::set_button_held(const std::string& label, bool held) {
  if (WindowRecord* window = live(label)) window->button_held = held;
}

std::optional<Error> HeadlessRuntime::start_dragging(const std::string& label) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  if (!window->button_held) return Error{"no mouse button is held on the window"};
  calls_.push_back("drag " + label);
  // One press allows one drag: a second call fails until set_button_held sets the button again.
  window->button_held = false;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::toggle_devtools(const std::string& label) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  // Refused before the log line, so calls() shows only the toggles that took place.
  if (!devtools_available_) return Error{"the developer tools are not part of this build"};
  calls_.push_back("devtools " + label);
  window->devtools_open = !window->devtools_open;
  return std::nullopt;
}

std::optional<Error> HeadlessRuntime::popup_menu(const std::string& label, const Menu& menu,
                                                 std::optional<LogicalPosition> at) {
  WindowRecord* window = live(label);
  if (window == nullptr) return Error{"no such window"};
  calls_.push_back("popup " + label);
  // Popups add up in the record, each with its own menu and point, and nothing here closes them.
  window->popups.push_back(PopupRecord{menu, at});
  return std::nullopt;
}

}  // namespace uvanto::headless
