// Tray icon events, the tray icon handle and its builder over the core.
#include "backend/app_core.hpp"
#include "backend/tray_spec.hpp"
#include "uvanto/tray.hpp"

namespace uvanto {

namespace {

// A copy the system can take, or nothing: pixels that do not make the image are dropped here.
Image convertible_copy(const Image& image) {
  // icon_conversion_error returns text when the image is wrong, so a set value here means the
  // image is refused.
  if (!image.present() || icon_conversion_error(image)) return {};
  // The result is kept in a builder or a TraySpec after the caller's image may be gone, so it
  // needs pixels of its own.
  return image.to_owned();
}

}  // namespace

// Moves the alpha byte of each pixel from last to first and keeps the order of the colours: the
// RGBA bytes 11 22 33 80 become 80 11 22 33. The check at the top guarantees a whole number of
// pixels, so reading up to i + 3 stays inside the buffer.
std::string argb32_pixels(const Image& image) {
  if (!image.present() || icon_conversion_error(image)) return {};
  auto rgba = image.rgba();
  std::string argb(rgba.size(), '\0');
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    argb[i] = static_cast<char>(rgba[i + 3]);
    argb[i + 1] = static_cast<char>(rgba[i]);
    argb[i + 2] = static_cast<char>(rgba[i + 1]);
    argb[i + 3] = static_cast<char>(rgba[i + 2]);
  }
  return argb;
}

// --------------------------------------------------------------------------------- TrayIconEvent

TrayIconEvent TrayIconEvent::click(std::string id, MouseButton button, MouseButtonState state,
                                   PhysicalPosition position, PhysicalRect icon_rect) {
  TrayIconEvent event(TrayIconEventKind::Click, std::move(id), position, icon_rect);
  event.button_ = button;
  event.state_ = state;
  return event;
}

TrayIconEvent TrayIconEvent::double_click(std::string id, MouseButton button, PhysicalPosition position,
                                          PhysicalRect icon_rect) {
  TrayIconEvent event(TrayIconEventKind::DoubleClick, std::move(id), position, icon_rect);
  // No button state is set for a double click. opens_tray_menu asks for the Click kind, so this
  // event does not open the menu.
  event.button_ = button;
  return event;
}

TrayIconEvent TrayIconEvent::enter(std::string id, PhysicalPosition position, PhysicalRect icon_rect) {
  return TrayIconEvent(TrayIconEventKind::Enter, std::move(id), position, icon_rect);
}

TrayIconEvent TrayIconEvent::move(std::string id, PhysicalPosition position, PhysicalRect icon_rect) {
  return TrayIconEvent(TrayIconEventKind::Move, std::move(id), position, icon_rect);
}

TrayIconEvent TrayIconEvent::leave(std::string id, PhysicalPosition position, PhysicalRect icon_rect) {
  return TrayIconEvent(TrayIconEventKind::Leave, std::move(id), position, icon_rect);
}

// -------------------------------------------------------------------------------------- TrayIcon

TrayIcon::TrayIcon(std::shared_ptr<detail::AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

AppHandle TrayIcon::app() const { return AppHandle(core_); }

std::optional<Error> TrayIcon::set_icon(const Image& image) const {
  // The image is checked and copied on the calling thread, before the change is handed over. One
  // that fails the check arrives as an absent icon, and its error text is not passed on to the
  // caller.
  return core_->trays().update_tray(id_, [icon = convertible_copy(image)](TraySpec& spec) { spec.icon = icon; });
}

std::optional<Error> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  // The lambda owns its value, because update_tray may run it later on the loop thread. An empty
  // optional clears the tooltip; menu and title work the same way.
  return core_->trays().update_tray(id_, [tooltip = std::move(tooltip)](TraySpec& spec) { spec.tooltip = tooltip; });
}

std::optional<Error> TrayIcon::set_menu(std::optional<Menu> menu) const {
  // Without a menu, opens_tray_menu answers false for every event, whatever the two button
  // switches say.
  return core_->trays().update_tray(id_, [menu = std::move(menu)](TraySpec& spec) { spec.menu = menu; });
}

std::optional<Error> TrayIcon::set_visible(bool visible) const {
  // Hiding changes a flag in the stored spec and nothing more in the registry: the entry, its
  // handler and its id stay, so the icon can be shown again and the id remains taken.
  return core_->trays().update_tray(id_, [visible](TraySpec& spec) { spec.visible = visible; });
}

std::optional<Error> TrayIcon::set_title(std::optional<std::string> title) const {
  return core_->trays().update_tray(id_, [title = std::move(title)](TraySpec& spec) { spec.title = title; });
}

std::optional<Error> TrayIcon::set_menu_on_left_click(bool on) const {
  return core_->trays().update_tray(id_, [on](TraySpec& spec) { spec.menu_on_left_click = on; });
}

// ------------------------------------------------------------------------------- TrayIconBuilder

TrayIconBuilder& TrayIconBuilder::icon(const Image& image) {
  // As with TrayIcon::set_icon, an image that does not make its size leaves the icon absent, and
  // build does not report it.
  icon_ = convertible_copy(image);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu_on_left_click(bool on) {
  menu_on_left_click_ = on;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu_on_right_click(bool on) {
  menu_on_right_click_ = on;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  // build_tray gives this handler to the core's menus, not to the icon's own entry, so removing
  // the entry does not take it out. The pointer event handler below does live in the entry.
  menu_handler_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
  icon_handler_ = std::move(handler);
  return *this;
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  // An empty id is the core's sign to generate one; given, it would not name the icon.
  if (id_ && id_->empty()) return Error{"a tray icon's id must not be empty"};
  // The fields are copied, not moved, so the builder keeps its settings and can build again. With
  // an id set, a second build is refused while the first icon is registered. Visibility and title
  // cannot be set here and keep the TraySpec defaults: visible, with no title.
  TraySpec spec;
  spec.id = id_.value_or(std::string());
  spec.icon = icon_;
  spec.tooltip = tooltip_;
  spec.menu = menu_;
  spec.menu_on_left_click = menu_on_left_click_;
  spec.menu_on_right_click = menu_on_right_click_;
  return app.core()->trays().build_tray(std::move(spec), menu_handler_, icon_handler_);
}

}  // namespace uvanto
