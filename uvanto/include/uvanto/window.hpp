// Windows with their web views: the builder, the window handle and the pages' new-window requests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "uvanto/event.hpp"
#include "uvanto/geometry.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"

namespace uvanto {

class AppHandle;
class Window;

namespace detail {
class AppCore;
}

// What a window loads: a page of the application (a path under the local page origin, served from
// the embedded pages) or an external address.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;

  static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  bool operator==(const WindowUrl&) const = default;
};

// The browser engine environment (profile, cookies, storage) that web views share. One per run; a
// window that a page opens shares its opener's.
class EngineEnvironment {
 public:
  EngineEnvironment() = default;
  explicit EngineEnvironment(std::shared_ptr<void> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<void>& impl() const { return impl_; }
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const EngineEnvironment& other) const { return impl_ == other.impl_; }

 private:
  std::shared_ptr<void> impl_;
};

// An absolute URL as the platform parsed it.
class WebUrl {
 public:
  // Nothing when `input` is not an absolute URL.
  static std::optional<WebUrl> parse(std::string_view input);

  const std::string& href() const { return href_; }  // the whole URL as text
  const std::string& path() const { return path_; }  // percent-escapes as they stand, no query/fragment

 private:
  WebUrl(std::string href, std::string path) : href_(std::move(href)), path_(std::move(path)) {}
  std::string href_;
  std::string path_;
};

// The window features a page gave with its new-window request (logical pixels).
struct NewWindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  EngineEnvironment opener_environment;
};

class NewWindowResponse;
using NewWindowHandler = std::function<NewWindowResponse(const WebUrl& url, NewWindowFeatures features)>;
using WindowEventHandler = std::function<void(const WindowEvent& event)>;

// Everything a window is built from. Defaults are the platform's defaults for a new window.
struct WindowSpec {
  std::string label;
  WindowUrl url;
  std::string title;
  bool decorations = true;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  std::optional<Menu> menu;             // a menu of its own; without one the application menu is attached
  NewWindowHandler new_window_handler;  // empty: pages of this window open nothing
  EngineEnvironment environment;        // empty: the run's environment
};

// A handle to a built window, found by its label. Copies refer to the same window. Operations on a
// window that no longer exists give an error. Called on the event-loop thread they take effect at once
// and in the order called; called from another thread they are handed to the loop (and succeed).
class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  AppHandle app() const;

  std::optional<Error> show() const;
  std::optional<Error> hide() const;
  std::optional<Error> minimize() const;
  std::optional<Error> unminimize() const;
  std::optional<Error> maximize() const;
  std::optional<Error> unmaximize() const;
  // Brings the window to the foreground with the keyboard focus, only when it is visible, not
  // minimized and not already focused; otherwise does nothing.
  std::optional<Error> focus() const;
  // Asks to close, as the user's close command does: the handlers run and may cancel.
  std::optional<Error> close() const;
  // Destroys the window without a close request.
  std::optional<Error> destroy() const;

  std::optional<Error> set_title(const std::string& title) const;
  std::optional<Error> set_decorations(bool decorations) const;
  std::optional<Error> set_fullscreen(bool fullscreen) const;
  std::optional<Error> set_size(PhysicalSize inner_size) const;
  std::optional<Error> set_position(PhysicalPosition outer_position) const;
  std::optional<Error> set_menu(const Menu& menu) const;

  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_focused() const;
  Result<bool> is_decorated() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_resizable() const;
  Result<std::string> title() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalPosition> outer_position() const;
  // Whether the window system tells clients where their windows are and lets them place them. A
  // Wayland compositor does neither: there outer_position answers 0, 0 and set_position does nothing.
  Result<bool> position_known() const;
  Result<double> scale_factor() const;
  Result<EngineEnvironment> environment() const;

  // Attaches a handler; every handler of the window receives every event of the window. A close goes
  // ahead only when no handler cancelled it.
  void watch_events(WindowEventHandler handler) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

// The answer to a page's new-window request.
class NewWindowResponse {
 public:
  enum class Kind { Create, Deny, Allow };
  static NewWindowResponse create(Window window) { return NewWindowResponse(Kind::Create, std::move(window)); }
  static NewWindowResponse deny() { return NewWindowResponse(Kind::Deny, std::nullopt); }
  // Leaves the request to the engine's default handling.
  static NewWindowResponse allow() { return NewWindowResponse(Kind::Allow, std::nullopt); }

  Kind kind() const { return kind_; }
  const std::optional<Window>& window() const { return window_; }

 private:
  NewWindowResponse(Kind kind, std::optional<Window> window) : kind_(kind), window_(std::move(window)) {}
  Kind kind_;
  std::optional<Window> window_;
};

class WindowBuilder {
 public:
  WindowBuilder(const AppHandle& app, std::string label, WindowUrl url);

  WindowBuilder& title(std::string title);
  WindowBuilder& decorations(bool decorations);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& position(double x, double y);
  WindowBuilder& resizable(bool resizable);
  WindowBuilder& visible(bool visible);
  WindowBuilder& focused(bool focused);
  WindowBuilder& menu(Menu menu);
  WindowBuilder& set_new_window_handler(NewWindowHandler handler);
  // Shares an existing engine environment (a page's opener's) instead of the run's default.
  WindowBuilder& environment(EngineEnvironment environment);

  const WindowSpec& spec() const { return spec_; }

  // build_window: the window with its web view, or an error (label in use, profile folder that cannot
  // be created, engine failure).
  Result<Window> build();

 private:
  std::shared_ptr<detail::AppCore> core_;
  WindowSpec spec_;
};

}  // namespace uvanto
