// Window handles, the window builder, window events and the parsed URL of a page's request.
#include "backend/app_core.hpp"
#include "base/url.hpp"
#include "uvanto/image.hpp"

namespace uvanto {

// Returns the reason an image cannot be an icon, or nothing when it can, so a caller that tests
// the result as a condition is testing for failure.
std::optional<std::string> icon_conversion_error(const Image& image) {
  // Zero sizes need their own check: an image of 0 x 0 with no bytes would pass the pixel count
  // below, as 0 equals 0.
  if (image.width() == 0 || image.height() == 0) {
    return "invalid icon: its width and height must not be 0 (" + std::to_string(image.width()) + " x " +
           std::to_string(image.height()) + ")";
  }
  const std::size_t bytes = image.rgba().size();
  // Checked before the division, which would otherwise round the remainder away: for a 2 x 2
  // image, 17 bytes would count as 4 pixels and pass.
  if (bytes % 4 != 0) return "invalid icon: " + std::to_string(bytes) + " bytes are not a whole number of RGBA pixels";
  // A 2 x 2 image needs 16 bytes; with 12 it is refused, since 3 pixels do not make 2 x 2. The
  // cast makes the multiplication run in size_t.
  if (bytes / 4 != static_cast<std::size_t>(image.width()) * image.height()) {
    return "invalid icon: " + std::to_string(bytes / 4) + " pixels do not make " + std::to_string(image.width()) +
           " x " + std::to_string(image.height());
  }
  return std::nullopt;
}

// ----------------------------------------------------------------------------------- WindowEvent

WindowEvent WindowEvent::close_requested() {
  WindowEvent event(WindowEventKind::CloseRequested);
  // The flag is shared, not held by value, so copies of the event refer to the same one. A handler
  // that cancels through its copy is therefore seen by whoever asks the original.
  event.cancelled_ = std::make_shared<bool>(false);
  return event;
}

WindowEvent WindowEvent::destroyed() { return WindowEvent(WindowEventKind::Destroyed); }

WindowEvent WindowEvent::moved(PhysicalPosition position) {
  WindowEvent event(WindowEventKind::Moved);
  event.position_ = position;
  return event;
}

WindowEvent WindowEvent::resized(PhysicalSize size) {
  WindowEvent event(WindowEventKind::Resized);
  event.size_ = size;
  return event;
}

WindowEvent WindowEvent::focused(bool focused) {
  return WindowEvent(focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
}

void WindowEvent::cancel_close() const {
  // Only close requests are made with a flag; on other kinds the pointer is null and the call does
  // nothing. The method can be const because it changes the shared flag and not the event.
  if (cancelled_) *cancelled_ = true;
}

// False also for events that have no flag.
bool WindowEvent::close_cancelled() const { return cancelled_ && *cancelled_; }

// ---------------------------------------------------------------------------------------- WebUrl

std::optional<WebUrl> WebUrl::parse(std::string_view input) {
  auto url = uvanto::url::parse(input);
  // Input the parser refuses gives nothing. Otherwise both strings come from the parsed URL, not
  // from the input text.
  if (!url) return std::nullopt;
  return WebUrl(url->href(), url->pathname());
}

// ---------------------------------------------------------------------------------------- Window

Window::Window(std::shared_ptr<detail::AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

AppHandle Window::app() const { return AppHandle(core_); }

// A Window holds the core and a label, not the native window, so these calls name their target by
// label each time. A handle can thus outlive the window it names.
std::optional<Error> Window::show() const { return core_->windows().window_op(label_, WindowOp::Show); }
std::optional<Error> Window::hide() const { return core_->windows().window_op(label_, WindowOp::Hide); }
std::optional<Error> Window::minimize() const { return core_->windows().window_op(label_, WindowOp::Minimize); }
std::optional<Error> Window::unminimize() const { return core_->windows().window_op(label_, WindowOp::Unminimize); }
std::optional<Error> Window::maximize() const { return core_->windows().window_op(label_, WindowOp::Maximize); }
std::optional<Error> Window::unmaximize() const { return core_->windows().window_op(label_, WindowOp::Unmaximize); }
std::optional<Error> Window::focus() const { return core_->windows().focus_window(label_); }
std::optional<Error> Window::close() const { return core_->windows().request_close(label_); }
std::optional<Error> Window::destroy() const { return core_->windows().destroy(label_); }

namespace {
// Runs a runtime call for a window that must exist. The check and the call sit in one loop task,
// so no other loop task can remove the window between them. An unknown label gives the
// window_not_found error and the runtime is not called. The label and the callable are copied into
// the task.
template <class F>
std::optional<Error> checked(detail::AppCore& core, const std::string& label, F call) {
  return core.on_loop([&core, label, call]() -> std::optional<Error> {
    if (!core.windows().has_window(label)) return detail::window_not_found(label);
    return call(core.runtime());
  });
}
}  // namespace

std::optional<Error> Window::set_title(const std::string& title) const {
  // checked passes the callable nothing but the runtime, so the lambda carries its own copies of
  // the label and the value. The setters below follow the same pattern.
  return checked(*core_, label_, [label = label_, title](Runtime& r) { return r.set_title(label, title); });
}
std::optional<Error> Window::set_decorations(bool decorations) const {
  return checked(*core_, label_, [label = label_, decorations](Runtime& r) { return r.set_decorations(label, decorations); });
}
std::optional<Error> Window::set_fullscreen(bool fullscreen) const {
  return checked(*core_, label_, [label = label_, fullscreen](Runtime& r) { return r.set_fullscreen(label, fullscreen); });
}
std::optional<Error> Window::set_size(PhysicalSize inner_size) const {
  // The size is that of the inner area in physical pixels, whereas WindowBuilder takes logical
  // units. Position, below, refers to the outer frame.
  return checked(*core_, label_, [label = label_, inner_size](Runtime& r) { return r.set_size(label, inner_size); });
}
std::optional<Error> Window::set_position(PhysicalPosition outer_position) const {
  return checked(*core_, label_,
                 [label = label_, outer_position](Runtime& r) { return r.set_position(label, outer_position); });
}
// Goes to the window registry instead of through checked, so the existence check above does not
// apply on this path.
std::optional<Error> Window::set_menu(const Menu& menu) const { return core_->windows().set_menu(label_, menu); }

namespace {
// Fetches the window's whole status and picks one field from it; an error from the status call is
// returned as it is. T has to be named by the caller, because it appears only in the return type
// and cannot be deduced.
template <class T, class F>
Result<T> read(const detail::AppCore& core, const std::string& label, F field) {
  auto status = core.windows().status(label);
  if (!status.ok()) return status.error();
  return field(status.value());
}
}  // namespace

// Each getter asks for a status of its own, so two calls in a row, such as is_visible and then
// is_focused, may describe different moments.
Result<bool> Window::is_visible() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.visible; }); }
Result<bool> Window::is_minimized() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.minimized; }); }
Result<bool> Window::is_maximized() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.maximized; }); }
Result<bool> Window::is_focused() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.focused; }); }
Result<bool> Window::is_decorated() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.decorated; }); }
Result<bool> Window::is_fullscreen() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.fullscreen; }); }
Result<bool> Window::is_resizable() const { return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.resizable; }); }
Result<std::string> Window::title() const { return read<std::string>(*core_, label_, [](const WindowStatus& s) { return s.title; }); }
Result<PhysicalSize> Window::inner_size() const { return read<PhysicalSize>(*core_, label_, [](const WindowStatus& s) { return s.inner_size; }); }
Result<PhysicalSize> Window::outer_size() const { return read<PhysicalSize>(*core_, label_, [](const WindowStatus& s) { return s.outer_size; }); }
Result<PhysicalPosition> Window::outer_position() const {
  return read<PhysicalPosition>(*core_, label_, [](const WindowStatus& s) { return s.outer_position; });
}
Result<bool> Window::position_known() const {
  // A flag of its own in the status: outer_position returns its value without looking at it, so a
  // caller that depends on the position has to ask here too.
  return read<bool>(*core_, label_, [](const WindowStatus& s) { return s.position_known; });
}
Result<double> Window::scale_factor() const { return read<double>(*core_, label_, [](const WindowStatus& s) { return s.scale_factor; }); }
// The environment is asked of the registry directly and does not come from the status that the
// other getters read.
Result<EngineEnvironment> Window::environment() const { return core_->windows().window_environment(label_); }

void Window::watch_events(WindowEventHandler handler) const { core_->windows().watch(label_, std::move(handler)); }

// --------------------------------------------------------------------------------- WindowBuilder

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, WindowUrl url) : core_(app.core()) {
  // The label is stored unchecked here; like the setters below, the constructor only fills the
  // spec, and nothing reaches the registry before build.
  spec_.label = std::move(label);
  spec_.url = std::move(url);
}

// Each setter overwrites its field, so the last call wins, and returns the builder so that calls
// can be chained.
WindowBuilder& WindowBuilder::title(std::string title) { spec_.title = std::move(title); return *this; }
WindowBuilder& WindowBuilder::decorations(bool decorations) { spec_.decorations = decorations; return *this; }
// Sizes and positions here are logical: at a scale factor of 2, a logical width of 400 corresponds
// to 800 physical pixels, the unit Window::inner_size reports.
WindowBuilder& WindowBuilder::inner_size(double width, double height) { spec_.inner_size = {width, height}; return *this; }
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  spec_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) { spec_.position = LogicalPosition{x, y}; return *this; }
WindowBuilder& WindowBuilder::resizable(bool resizable) { spec_.resizable = resizable; return *this; }
WindowBuilder& WindowBuilder::visible(bool visible) { spec_.visible = visible; return *this; }
WindowBuilder& WindowBuilder::focused(bool focused) { spec_.focused = focused; return *this; }
WindowBuilder& WindowBuilder::menu(Menu menu) { spec_.menu = std::move(menu); return *this; }
WindowBuilder& WindowBuilder::set_new_window_handler(NewWindowHandler handler) {
  // The spec has room for one handler, so a second call replaces the first.
  spec_.new_window_handler = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::environment(EngineEnvironment environment) {
  spec_.environment = std::move(environment);
  return *this;
}

// The spec is passed without a move, so the builder does not give up its settings. Failures come
// back in the Result, since the setters have no way to report one.
Result<Window> WindowBuilder::build() { return core_->windows().build_window(spec_); }

}  // namespace uvanto
