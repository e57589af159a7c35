/*
 * Answers pages' calls about the application, its windows and their web views, and keeps the
 * pages' listeners of application events. A service's `invoke` returns false, without answering,
 * for an operation it does not know, and true once it has answered. The shared helpers check the
 * arguments, find the target window and turn a result or an error into the call's answer.
 * Registered listeners sit in one locked list, which `AppListeners::send` copies before it
 * delivers. The monitor functions near the end pick a display by area, by point or by its primary
 * flag.
 */
#include "backend/page_services.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "backend/app_core.hpp"
#include "ipc/channels.hpp"
#include "ipc/events.hpp"
#include "ipc/scripts.hpp"
#include "services/updater/build_facts.hpp"
#include "uvanto/context.hpp"
#include "uvanto/version.hpp"
#include "window_drag_js.hpp"

#ifndef UVANTO_DEVTOOLS
// A build that does not define the macro gets 0, so `devtools_in_build` returns false.
#define UVANTO_DEVTOOLS 0
#endif

namespace uvanto::detail {

namespace {

using nlohmann::json;

// Titles longer than this are refused: no window manager shows more, and a page's runaway text must
// not reach the window system.
constexpr std::size_t kMaxTitleBytes = 4096;

json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
// No monitor becomes JSON null, so a page can tell "none" from a monitor with empty fields.
json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", position_json(monitor->position)},
          {"size", size_json(monitor->size)},
          {"scaleFactor", monitor->scale_factor}};
}

// For `title` of `set_title` with "a string" expected, the text reads: invalid argument `title` of
// `set_title`: expected a string.
Error bad_argument(const Invocation& call, std::string_view name, std::string_view expected) {
  return Error{"invalid argument `" + std::string(name) + "` of `" + call.operation + "`: expected " +
               std::string(expected)};
}

// The call's arguments: a JSON object (what a page's invoke sends without arguments, too).
Result<const json*> arguments(const Invocation& call) {
  // `get_if` gives null when the call carries something other than JSON. The pointer handed back
  // leads into `call.args`, so it must not outlive the call or be used after those arguments
  // change.
  const auto* body = std::get_if<json>(&call.args);
  if (body == nullptr || !body->is_object()) {
    return Error{"invalid arguments of `" + call.operation + "`: expected a JSON object"};
  }
  return body;
}

// The window an operation acts on: `label` when given, else the calling page's own.
Result<std::string> target_window(const AppCore& core, const Invocation& call, const json& args) {
  // A `label` of null counts as absent. The check for existence covers the calling window's own
  // label too, so a call whose window has gone meanwhile ends in the not-found error.
  std::string label = call.window_label;
  if (auto found = args.find("label"); found != args.end() && !found->is_null()) {
    if (!found->is_string()) return bad_argument(call, "label", "a window label (a string)");
    label = found->get<std::string>();
  }
  if (!core.windows().has_window(label)) return window_not_found(label);
  return label;
}

Result<double> coordinate(const Invocation& call, const json& args, std::string_view name) {
  auto found = args.find(name);
  // A page's NaN and infinities travel as null: JSON has no such numbers.
  if (found == args.end() || !found->is_number()) return bad_argument(call, name, "a finite number");
  double value = found->get<double>();
  if (!std::isfinite(value)) return bad_argument(call, name, "a finite number");
  return value;
}

Result<std::string> title_argument(const Invocation& call, const json& args) {
  auto found = args.find("title");
  if (found == args.end() || !found->is_string()) return bad_argument(call, "title", "a string");
  std::string title = found->get<std::string>();
  // `size()` counts bytes, not characters: 1024 characters of four UTF-8 bytes each just fit into
  // 4096, and one more byte is refused. An empty title passes.
  if (title.size() > kMaxTitleBytes) {
    return bad_argument(call, "title", "at most " + std::to_string(kMaxTitleBytes) + " bytes, not " +
                                           std::to_string(title.size()));
  }
  // The window system takes C strings: a NUL would cut the title short without a word.
  if (title.find('\0') != std::string::npos) return bad_argument(call, "title", "a text without NUL characters");
  return title;
}

// Runs `operation` and answers with its result or its error. Every operation here answers at once.
void answer(Invocation& call, const std::function<Result<json>()>& operation) {
  // The operation runs before this function returns, so callers may hand in lambdas that capture
  // their locals by reference. One that were kept for later would be left with dangling
  // references.
  auto result = operation();
  if (result.ok()) {
    call.respond.ok(std::move(result).value());
  } else {
    call.respond.error(result.error().message);
  }
}

// Fits the runtime's "error or nothing" results to `answer`: success becomes a JSON null.
Result<json> done(const std::optional<Error>& error) {
  if (error) return *error;
  return json(nullptr);
}

// Length shared by two stretches, each given as start and length. With 100 and 800 against 0 and
// 1920 it is min(900, 1920) - max(100, 0) = 800. Stretches that merely touch or lie apart give 0,
// never a negative length, which matters because two of these are multiplied into an area.
std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
  return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// ------------------------------------------------------------------------------------------- app

class AppService final : public Service {
 public:
  // Shared with `PageGlue`, which sends application events through the same object; a separate one
  // here would collect listeners that no event reaches.
  explicit AppService(std::shared_ptr<AppListeners> listeners) : listeners_(std::move(listeners)) {}

  std::string name() const override { return "app"; }

  bool invoke(AppHandle& app, Invocation& call) override {
    const AppContext& context = app.context();
    const std::string& op = call.operation;
    if (op == "version") {
      call.respond.ok(context.package.version.to_string());
    } else if (op == "name") {
      call.respond.ok(context.package.name);
    } else if (op == "identifier") {
      call.respond.ok(context.config.identifier);
    } else if (op == "uvanto_version") {
      call.respond.ok(std::string(kUvantoVersion));
    } else if (op == "bundle_type") {
      // Without a known installer kind the page gets null, not an error.
      auto kind = updater::BuildFacts::current().installer_kind;
      call.respond.ok(kind ? json(*kind) : json(nullptr));
    } else if (op == "supports_multiple_windows") {
      call.respond.ok(true);
    } else if (op == "register_listener" || op == "remove_listener") {
      answer(call, [&]() -> Result<json> { return listener_call(app, call); });
    } else {
      return false;
    }
    return true;
  }

 private:
  // Everything about the call is checked before the list is touched, so a refused call leaves the
  // listeners as they were.
  Result<json> listener_call(AppHandle& app, const Invocation& call) {
    auto args = arguments(call);
    if (!args.ok()) return args.error();
    const json& object = *args.value();
    auto event = object.find("event");
    if (event == object.end() || !event->is_string()) return bad_argument(call, "event", "a string");
    // The same check that `PageGlue::emit_app_event` makes, so a page cannot wait for a name that
    // could not be sent.
    if (auto illegal = ipc::check_event_name(event->get_ref<const std::string&>())) return *illegal;
    auto handler = object.find("handler");
    if (handler == object.end()) return bad_argument(call, "handler", "a channel, \"__CHANNEL__:<callback id>\"");
    // Parsed ahead of both branches, so that a malformed handler gets the same error either way
    // and the remove branch may take `value()` without asking again.
    if (!ipc::parse_channel_argument(*handler).ok()) {
      return bad_argument(call, "handler", "a channel, \"__CHANNEL__:<callback id>\"");
    }
    if (call.operation == "register_listener") {
      auto channel = Channel::from_argument(app, call, *handler);
      if (!channel.ok()) return channel.error();
      auto full = listeners_->add(call.window_label, event->get<std::string>(), channel.value());
      if (full) return *full;
    } else {
      // Nothing reports whether a listener matched: removing one that is not there also answers
      // null.
      listeners_->remove(call.window_label, event->get<std::string>(), ipc::parse_channel_argument(*handler).value());
    }
    return json(nullptr);
  }

  std::shared_ptr<AppListeners> listeners_;
};

// ---------------------------------------------------------------------------------------- window

using StatusRead = json (*)(const WindowStatus&);

// This table both makes an operation known to `invoke` and answers it in `run`, so a new plain
// status read needs just an entry here. The keys are views of string literals, which live as long
// as the program.
const std::map<std::string_view, StatusRead>& status_reads() {
  static const std::map<std::string_view, StatusRead> reads = {
      {"inner_position", [](const WindowStatus& s) { return position_json(s.inner_position); }},
      {"outer_position", [](const WindowStatus& s) { return position_json(s.outer_position); }},
      {"inner_size", [](const WindowStatus& s) { return size_json(s.inner_size); }},
      {"outer_size", [](const WindowStatus& s) { return size_json(s.outer_size); }},
      {"scale_factor", [](const WindowStatus& s) { return json(s.scale_factor); }},
      {"title", [](const WindowStatus& s) { return json(s.title); }},
      {"is_always_on_top", [](const WindowStatus& s) { return json(s.always_on_top); }},
      {"is_closable", [](const WindowStatus& s) { return json(s.closable); }},
      {"is_decorated", [](const WindowStatus& s) { return json(s.decorated); }},
      {"is_enabled", [](const WindowStatus& s) { return json(s.enabled); }},
      {"is_focused", [](const WindowStatus& s) { return json(s.focused); }},
      {"is_fullscreen", [](const WindowStatus& s) { return json(s.fullscreen); }},
      {"is_maximizable", [](const WindowStatus& s) { return json(s.maximizable); }},
      {"is_maximized", [](const WindowStatus& s) { return json(s.maximized); }},
      {"is_minimizable", [](const WindowStatus& s) { return json(s.minimizable); }},
      {"is_minimized", [](const WindowStatus& s) { return json(s.minimized); }},
      {"is_resizable", [](const WindowStatus& s) { return json(s.resizable); }},
      {"is_visible", [](const WindowStatus& s) { return json(s.visible); }},
  };
  return reads;
}

// Operations of windows on other systems: a window here has neither.
const std::map<std::string_view, const char*>& foreign_operations() {
  // Listed so that `invoke` claims these names and the page reads the reason, instead of the call
  // being turned away as unknown.
  static const std::map<std::string_view, const char*> operations = {
      {"activity_name", "`activity_name` is not available on this platform: windows have no Android activity"},
      {"scene_identifier", "`scene_identifier` is not available on this platform: windows have no iOS scene"},
  };
  return operations;
}

class WindowService final : public Service {
 public:
  std::string name() const override { return "window"; }

  bool invoke(AppHandle& app, Invocation& call) override {
    // Must keep step with the branches of `run`, apart from `close`, which `invoke` answers
    // itself. A branch whose name is missing here is never reached; a name without a branch falls
    // through to the "not found" error at the end of `run`.
    static const char* const kKnown[] = {
        "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
        "internal_toggle_maximize", "minimize", "monitor_from_point", "primary_monitor", "set_title",
        "start_dragging", "theme", "toggle_maximize"};
    const std::string& op = call.operation;
    bool known = status_reads().count(op) != 0 || foreign_operations().count(op) != 0 ||
                 std::find(std::begin(kKnown), std::end(kKnown), op) != std::end(kKnown);
    if (!known) return false;
    AppCore& core = *app.core();
    if (op == "close") {
      // Answered before the close: a window that goes takes its pages' pending calls with it.
      auto label = checked_target(core, call);
      if (!label.ok()) {
        call.respond.error(label.error().message);
        return true;
      }
      // The answer is already out by the time the close is requested, so the result of
      // `request_close` has nowhere to go and is dropped.
      call.respond.ok(nullptr);
      (void)core.windows().request_close(label.value());
      return true;
    }
    answer(call, [&]() { return run(core, call); });
    return true;
  }

 private:
  static Result<std::string> checked_target(const AppCore& core, const Invocation& call) {
    auto args = arguments(call);
    if (!args.ok()) return args.error();
    return target_window(core, call, *args.value());
  }

  static Result<json> run(AppCore& core, const Invocation& call) {
    const std::string& op = call.operation;
    // Looked up before the arguments are read, so the page learns of the platform even when its
    // arguments are malformed.
    if (auto foreign = foreign_operations().find(op); foreign != foreign_operations().end()) {
      return Error{foreign->second};
    }
    auto args = arguments(call);
    if (!args.ok()) return args.error();
    Runtime& runtime = core.runtime();

    // Operations about the display and the application rather than one window.
    if (op == "available_monitors") {
      json out = json::array();
      for (const auto& monitor : runtime.monitors()) out.push_back(monitor_json(monitor));
      return out;
    }
    if (op == "primary_monitor") return monitor_json(primary_monitor(runtime.monitors()));
    if (op == "monitor_from_point") {
      auto x = coordinate(call, *args.value(), "x");
      if (!x.ok()) return x.error();
      auto y = coordinate(call, *args.value(), "y");
      if (!y.ok()) return y.error();
      // The point is compared directly with the monitors' physical positions and sizes; no scale
      // factor is applied.
      return monitor_json(monitor_at(runtime.monitors(), x.value(), y.value()));
    }
    if (op == "cursor_position") {
      auto position = runtime.cursor_position();
      if (!position.ok()) return position.error();
      return position_json(position.value());
    }
    if (op == "get_all_windows") return json(core.windows().window_labels());

    // From here on an operation needs an existing window and a readable status, even those that
    // use nothing of the status, such as `theme` and `set_title`. The one status read serves the
    // table, `current_monitor` and both toggles.
    auto label = target_window(core, call, *args.value());
    if (!label.ok()) return label.error();
    auto status = runtime.window_status(label.value());
    if (!status.ok()) return status.error();

    if (auto read = status_reads().find(op); read != status_reads().end()) return read->second(status.value());
    if (op == "current_monitor") {
      return monitor_json(monitor_of_area(runtime.monitors(), status->outer_position, status->outer_size));
    }
    // The runtime is asked without a label, so the answer does not depend on which window was
    // named.
    if (op == "theme") return json(runtime.prefers_dark_theme() ? "dark" : "light");
    if (op == "set_title") {
      auto title = title_argument(call, *args.value());
      if (!title.ok()) return title.error();
      return done(runtime.set_title(label.value(), title.value()));
    }
    if (op == "minimize") return done(runtime.window_op(label.value(), WindowOp::Minimize));
    if (op == "toggle_maximize") {
      return done(runtime.window_op(label.value(), status->maximized ? WindowOp::Unmaximize : WindowOp::Maximize));
    }
    if (op == "internal_toggle_maximize") {
      // A window whose size is fixed keeps it, as a double press on its title bar would.
      if (!status->resizable) return json(nullptr);
      // Asked before `maximizable`, so a window that is maximized can still be restored when it
      // may not be maximized again. In the opposite case, neither maximized nor maximizable, the
      // call succeeds and changes nothing.
      if (status->maximized) return done(runtime.window_op(label.value(), WindowOp::Unmaximize));
      if (!status->maximizable) return json(nullptr);
      return done(runtime.window_op(label.value(), WindowOp::Maximize));
    }
    if (op == "start_dragging") return done(runtime.start_dragging(label.value()));
    return Error{"Command " + op + " not found"};
  }

  // The drag-region script, given the attribute's name.
  std::string page_script() const override {
    // The constant must be a JavaScript expression that yields a function, since the text appended
    // here calls it. `js_literal` turns the attribute's name into the argument.
    return std::string(kWindowDragPageScript) + "(" + ipc::js_literal(kDragRegionAttribute) + ");";
  }
};

// --------------------------------------------------------------------------------------- webview

class WebviewService final : public Service {
 public:
  // The flag comes from whoever creates the service; the service does not consult
  // `devtools_in_build` itself.
  explicit WebviewService(bool devtools) : devtools_(devtools) {}

  std::string name() const override { return "webview"; }

  bool invoke(AppHandle& app, Invocation& call) override {
    const std::string& op = call.operation;
    // A name added here needs its own branch below, ahead of the last line of the lambda: whatever
    // is not caught earlier is answered as `webview_size`.
    if (op != "get_all_webviews" && op != "webview_position" && op != "webview_size" &&
        op != "internal_toggle_devtools") {
      return false;
    }
    AppCore& core = *app.core();
    answer(call, [&]() -> Result<json> {
      auto args = arguments(call);
      if (!args.ok()) return args.error();
      if (op == "get_all_webviews") {
        // One web view per window, under the window's label.
        json out = json::array();
        for (const auto& label : core.windows().window_labels()) out.push_back({{"label", label}, {"windowLabel", label}});
        return out;
      }
      auto label = target_window(core, call, *args.value());
      if (!label.ok()) return label.error();
      if (op == "internal_toggle_devtools") {
        // Refused after the window check, so an unknown label is reported first even in a build
        // without the tools.
        if (!devtools_) return Error{"the developer tools are not part of this build"};
        return done(core.runtime().toggle_devtools(label.value()));
      }
      auto status = core.runtime().window_status(label.value());
      if (!status.ok()) return status.error();
      if (op == "webview_position") return position_json(status->view_position);
      return size_json(status->view_size);
    });
    return true;
  }

 private:
  bool devtools_;
};

}  // namespace

bool devtools_in_build() { return UVANTO_DEVTOOLS != 0; }

// ------------------------------------------------------------------------------- app listeners

std::optional<Error> AppListeners::add(const std::string& window, std::string event, Channel channel) {
  // Counting and adding share one hold of the lock; otherwise two calls could both see the last
  // free place and take it. The limit counts a window's listeners over all events together. Equal
  // entries are not merged, so a channel registered twice for one event gets each message twice.
  std::lock_guard lock(mutex_);
  auto held = std::count_if(listeners_.begin(), listeners_.end(),
                            [&](const Listener& listener) { return listener.window == window; });
  if (static_cast<std::size_t>(held) >= ipc::kMaxListenersPerWindow) return Error{ipc::too_many_listeners_text()};
  listeners_.push_back(Listener{window, std::move(event), std::move(channel)});
  return std::nullopt;
}

// `PageGlue` calls this when a window goes and also when a new document is committed in it, so the
// next document starts with its full allowance of listeners.
void AppListeners::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.window == window; });
}

void AppListeners::remove(const std::string& window, const std::string& event, std::uint32_t channel_id) {
  std::lock_guard lock(mutex_);
  // Window, event and channel id must all match. Duplicates of the same registration go together
  // in one call.
  std::erase_if(listeners_, [&](const Listener& listener) {
    return listener.window == window && listener.event == event && listener.channel.id() == channel_id;
  });
}

std::size_t AppListeners::send(const std::string& event, const nlohmann::json& payload) {
  // The matching listeners are copied out, so one removed by another thread while the event is
  // being sent may still get this message.
  std::vector<Listener> reached;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event == event) reached.push_back(listener);
    }
  }
  // Sent without the lock: a channel hands its message to the loop.
  std::size_t delivered = 0;
  // Collected first and removed after the loop. `remove` takes the lock itself, so it must not be
  // called from the block above, where the lock is already held.
  std::vector<Listener> gone;
  json message = {{"event", event}, {"payload", payload}};
  for (auto& listener : reached) {
    // A true result means failure: that listener is set aside for removal, and the others are
    // counted as delivered.
    if (listener.channel.send(message)) {
      gone.push_back(std::move(listener));
    } else {
      ++delivered;
    }
  }
  // A channel that could not deliver belongs to a page that is gone; it never delivers again.
  for (const auto& dead : gone) remove(dead.window, dead.event, dead.channel.id());
  return delivered;
}

// ------------------------------------------------------------------------------------- monitors

std::optional<Monitor> monitor_of_area(const std::vector<Monitor>& monitors, PhysicalPosition position,
                                       PhysicalSize size) {
  // An empty area overlaps nothing, so the search below would find no monitor; its position is
  // looked up as a point instead.
  if (size.width == 0 || size.height == 0) return monitor_at(monitors, position.x, position.y);
  std::optional<Monitor> best;
  std::int64_t best_area = 0;
  for (const auto& monitor : monitors) {
    // A window at x 1800, 400 wide, over monitors covering 0 to 1920 and 1920 to 3840, shares 120
    // with the first and 280 with the second. With equal shared heights the second wins.
    std::int64_t area = overlap(position.x, size.width, monitor.position.x, monitor.size.width) *
                        overlap(position.y, size.height, monitor.position.y, monitor.size.height);
    // Strictly greater, so on a tie the monitor listed first stays, and one with no overlap is
    // never chosen. A window outside every monitor gets nothing.
    if (area > best_area) {
      best_area = area;
      best = monitor;
    }
  }
  return best;
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const auto& monitor : monitors) {
    double left = monitor.position.x;
    double top = monitor.position.y;
    // Left and top edges belong to the monitor, right and bottom ones do not: x = 1920 falls on
    // the monitor that starts there, not on the one that ends there. If monitors overlap, the
    // first listed wins.
    if (x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height) return monitor;
  }
  return std::nullopt;
}

std::optional<Monitor> primary_monitor(const std::vector<Monitor>& monitors) {
  for (const auto& monitor : monitors) {
    if (monitor.primary) return monitor;
  }
  // With no monitor marked primary the first listed stands in. The empty case has to leave before
  // `front()`, which is undefined on an empty vector.
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

// The caller owns the service, while the listeners stay shared: they live until the last holder
// lets go.
std::unique_ptr<Service> make_app_service(std::shared_ptr<AppListeners> listeners) {
  return std::make_unique<AppService>(std::move(listeners));
}
std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }
std::unique_ptr<Service> make_webview_service(bool devtools) { return std::make_unique<WebviewService>(devtools); }

}  // namespace uvanto::detail
