// Tray icons in the system's notification area: the builder, the handle to a built icon, and the
// events that the pointer raises on an icon.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uvanto/geometry.hpp"
#include "uvanto/image.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/result.hpp"

namespace uvanto {

class AppHandle;

namespace detail {
class AppCore;
}

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// A rectangle on the screen, physical pixels.
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

// One event of one tray icon: the icon's id, the pointer position and the icon's rectangle on the
// screen, and for clicks the button (and for a plain click whether it went down or up).
class TrayIconEvent {
 public:
  static TrayIconEvent click(std::string id, MouseButton button, MouseButtonState state, PhysicalPosition position,
                             PhysicalRect icon_rect);
  static TrayIconEvent double_click(std::string id, MouseButton button, PhysicalPosition position,
                                    PhysicalRect icon_rect);
  static TrayIconEvent enter(std::string id, PhysicalPosition position, PhysicalRect icon_rect);
  static TrayIconEvent move(std::string id, PhysicalPosition position, PhysicalRect icon_rect);
  static TrayIconEvent leave(std::string id, PhysicalPosition position, PhysicalRect icon_rect);

  TrayIconEventKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  PhysicalPosition position() const { return position_; }
  const PhysicalRect& icon_rect() const { return icon_rect_; }
  // Click and DoubleClick only.
  const std::optional<MouseButton>& button() const { return button_; }
  // Click only.
  const std::optional<MouseButtonState>& button_state() const { return state_; }

 private:
  TrayIconEvent(TrayIconEventKind kind, std::string id, PhysicalPosition position, PhysicalRect icon_rect)
      : kind_(kind), id_(std::move(id)), position_(position), icon_rect_(icon_rect) {}

  TrayIconEventKind kind_;
  std::string id_;
  PhysicalPosition position_;
  PhysicalRect icon_rect_;
  std::optional<MouseButton> button_;
  std::optional<MouseButtonState> state_;
};

// A handle to a built tray icon, found by its id. The platform keeps the icon in the notification
// area until the exit clean-up, whether or not any handle is kept. Changes made from another thread
// are handed to the event loop.
class TrayIcon {
 public:
  TrayIcon(std::shared_ptr<detail::AppCore> core, std::string id);

  const std::string& id() const { return id_; }
  AppHandle app() const;

  // A new image (copied); one that cannot become a system icon leaves the icon without an image.
  std::optional<Error> set_icon(const Image& image) const;
  // A new tooltip, or none.
  std::optional<Error> set_tooltip(std::optional<std::string> tooltip) const;
  // A new menu, or none (the icon then opens nothing).
  std::optional<Error> set_menu(std::optional<Menu> menu) const;
  // Shown in the notification area or taken out of it; the icon keeps its id and settings.
  std::optional<Error> set_visible(bool visible) const;
  // The title that notification areas show beside or instead of the image, or none.
  std::optional<Error> set_title(std::optional<std::string> title) const;
  // Whether releasing the left button over the icon opens its menu.
  std::optional<Error> set_menu_on_left_click(bool on) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string id_;
};

using TrayIconEventHandler = std::function<void(const TrayIcon& tray, const TrayIconEvent& event)>;

class TrayIconBuilder {
 public:
  // Without an id the platform generates one.
  TrayIconBuilder() = default;
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}

  // Copies the image. One that cannot become a system icon (see icon_conversion_error) is dropped
  // without an error and the builder stays without an image.
  TrayIconBuilder& icon(const Image& image);
  TrayIconBuilder& tooltip(std::string tooltip);
  TrayIconBuilder& menu(Menu menu);
  // Whether releasing the left (default: on) or the right (default: on) button over the icon opens
  // its menu, after the click event.
  TrayIconBuilder& menu_on_left_click(bool on);
  TrayIconBuilder& menu_on_right_click(bool on);
  // Joins the application-wide list of menu handlers: it receives the menu events of every menu of
  // the application, not only those of this icon's menu.
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  // Receives the events of this icon only.
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);

  const std::optional<std::string>& id() const { return id_; }
  const Image& image() const { return icon_; }

  // build_tray: shows the icon and registers both handlers. On the event-loop thread only. Errors: an
  // id already in use, the system refusing the icon.
  Result<TrayIcon> build(const AppHandle& app);

 private:
  std::optional<std::string> id_;
  Image icon_;
  std::optional<std::string> tooltip_;
  std::optional<Menu> menu_;
  bool menu_on_left_click_ = true;
  bool menu_on_right_click_ = true;
  MenuEventHandler menu_handler_;
  TrayIconEventHandler icon_handler_;
};

}  // namespace uvanto
