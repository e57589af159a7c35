// The XEmbed tray icon: a GtkStatusIcon docked by the notification area's tray manager. GTK 3 marks
// GtkStatusIcon deprecated, yet it is the toolkit's only way to the XEmbed system tray, which the
// tray hosts without a StatusNotifierWatcher still offer; the deprecation warnings are silenced for
// this file's use of it alone.
#include <gdk/gdkx.h>

#include <cmath>
#include <optional>
#include <string>

#include "backend/gtk/tray.hpp"
#include "base/entry_guard.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace uvanto::gtk {

namespace {

// How soon after the last move the pointer is looked for outside the icon.
constexpr guint kLeaveCheckMs = 15;

int scale_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  return monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
}

PhysicalPosition physical(double x, double y, int scale) {
  return {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))};
}

// Where the pointer is on the screen, physical pixels.
std::optional<PhysicalPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
  return physical(x, y, scale_at(x, y));
}

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY: return MouseButton::Left;
    case GDK_BUTTON_MIDDLE: return MouseButton::Middle;
    case GDK_BUTTON_SECONDARY: return MouseButton::Right;
    default: return std::nullopt;
  }
}

class StatusIconTray final : public TrayForm {
 public:
  StatusIconTray(RuntimeHost& host, const TraySpec& spec) : host_(host), spec_(spec) {
    icon_ = gtk_status_icon_new();
    show_settings();
    if (spec_.menu) menu_ = make_tray_menu(host_, *spec_.menu);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIconTray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIconTray::on_button), this);
    g_signal_connect(icon_, "query-tooltip", G_CALLBACK(&StatusIconTray::on_hover), this);
    gtk_status_icon_set_visible(icon_, spec_.visible ? TRUE : FALSE);
  }

  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  ~StatusIconTray() override {
    undock();
    destroy_tray_menu(menu_);
  }

  void update(const TraySpec& spec) override {
    spec_ = spec;
    show_settings();
    // Built anew: its elements may have changed since it was made.
    destroy_tray_menu(menu_);
    menu_ = spec_.menu ? make_tray_menu(host_, *spec_.menu) : nullptr;
    gtk_status_icon_set_visible(icon_, spec_.visible ? TRUE : FALSE);
  }

  std::optional<Error> remove() override {
    undock();
    return std::nullopt;
  }

 private:
  // Hiding the icon destroys its window, which takes it out of the tray.
  void undock() {
    stop_leave_check();
    if (icon_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
  }

  void show_settings() {
    if (GdkPixbuf* pixbuf = tray_pixbuf(spec_.icon)) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    } else {
      gtk_status_icon_set_from_pixbuf(icon_, nullptr);
    }
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip ? spec_.tooltip->c_str() : nullptr);
    gtk_status_icon_set_title(icon_, spec_.title ? spec_.title->c_str() : "");
  }

  // The icon's place on the screen, physical pixels; nothing while it is not docked.
  std::optional<PhysicalRect> icon_rect() const {
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) return std::nullopt;
    const int scale = scale_at(area.x, area.y);
    return PhysicalRect{physical(area.x, area.y, scale),
                        {static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                         static_cast<std::uint32_t>(std::max(0, area.height) * scale)}};
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    return detail::guarded([&] {
      static_cast<StatusIconTray*>(data)->button(event);
      return TRUE;
    });
  }

  void button(GdkEventButton* event) {
    std::optional<MouseButton> which = button_of(event->button);
    std::optional<PhysicalRect> rect = icon_rect();
    if (!which || !rect) return;
    const PhysicalPosition at = physical(event->x_root, event->y_root, scale_at(static_cast<int>(event->x_root),
                                                                                 static_cast<int>(event->y_root)));
    std::optional<TrayIconEvent> reported;
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        reported = TrayIconEvent::click(spec_.id, *which, MouseButtonState::Down, at, *rect);
        break;
      case GDK_2BUTTON_PRESS: reported = TrayIconEvent::double_click(spec_.id, *which, at, *rect); break;
      case GDK_BUTTON_RELEASE:
        reported = TrayIconEvent::click(spec_.id, *which, MouseButtonState::Up, at, *rect);
        break;
      default: return;  // a third press in a row: the second already counted as the double click
    }
    // The event first, the menu after it. Nothing the handlers can do takes the icon away inside
    // the call: the exit clean-up runs only once the loop has ended.
    host_.tray_event(*reported);
    if (menu_ != nullptr && opens_tray_menu(spec_, *reported)) {
      popup_tray_menu(menu_, event->window, GdkPoint{static_cast<int>(event->x), static_cast<int>(event->y)},
                      reinterpret_cast<GdkEvent*>(event));
    }
  }

  // GtkStatusIcon lets nobody see the pointer move over it: its tooltip query, asked while the
  // pointer rests on the icon and at every move while the tooltip shows, is the one trace of it.
  static gboolean on_hover(GtkStatusIcon*, gint, gint, gboolean keyboard, GtkTooltip*, gpointer data) {
    detail::guarded([&] {
      if (!keyboard) static_cast<StatusIconTray*>(data)->hover();
    });
    return FALSE;  // GTK shows the tooltip text itself
  }

  // The query's own coordinates are relative to whichever widget under the pointer GTK picked (the
  // icon's image when the tray gives the icon more room than the image needs), so the pointer is
  // read from the seat instead.
  void hover() {
    std::optional<PhysicalRect> rect = icon_rect();
    std::optional<PhysicalPosition> at = pointer_position();
    if (!rect || !at) return;
    if (!entered_) {
      entered_ = true;
      host_.tray_event(TrayIconEvent::enter(spec_.id, *at, *rect));
    }
    if (last_ && *last_ == *at) return;
    last_ = *at;
    start_leave_check();
    host_.tray_event(TrayIconEvent::move(spec_.id, *at, *rect));
  }

  void start_leave_check() {
    stop_leave_check();
    leave_check_ = g_timeout_add(kLeaveCheckMs, &StatusIconTray::on_leave_check, this);
  }

  void stop_leave_check() {
    if (leave_check_ != 0) g_source_remove(leave_check_);
    leave_check_ = 0;
  }

  static gboolean on_leave_check(gpointer data) {
    return detail::guarded([&] { return static_cast<StatusIconTray*>(data)->leave_check(); });
  }

  // Looks every kLeaveCheckMs from the last move on for the pointer outside the icon: the icon then
  // counts as left, with the last position seen on it.
  gboolean leave_check() {
    if (!last_) {
      leave_check_ = 0;
      return G_SOURCE_REMOVE;
    }
    std::optional<PhysicalRect> rect = icon_rect();
    std::optional<PhysicalPosition> now = pointer_position();
    if (!rect || !now) return G_SOURCE_CONTINUE;
    const bool inside = now->x >= rect->position.x && now->y >= rect->position.y &&
                        now->x < rect->position.x + static_cast<std::int32_t>(rect->size.width) &&
                        now->y < rect->position.y + static_cast<std::int32_t>(rect->size.height);
    if (inside) return G_SOURCE_CONTINUE;
    const PhysicalPosition seen = *last_;
    last_.reset();
    leave_check_ = 0;
    entered_ = false;
    host_.tray_event(TrayIconEvent::leave(spec_.id, seen, *rect));
    return G_SOURCE_REMOVE;
  }

  RuntimeHost& host_;
  TraySpec spec_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool entered_ = false;
  std::optional<PhysicalPosition> last_;
  guint leave_check_ = 0;
};

}  // namespace

// XEmbed is an X11 protocol: on another display (Wayland) GtkStatusIcon has no window to dock and
// complains at every setting. An icon without a StatusNotifierWatcher has no notification area to
// go to there, and stays out of sight as an undocked icon does on X11 without a tray.
class NowhereTray final : public TrayForm {
 public:
  void update(const TraySpec&) override {}
  std::optional<Error> remove() override { return std::nullopt; }
};

std::unique_ptr<TrayForm> make_status_icon(RuntimeHost& host, const TraySpec& spec) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::make_unique<NowhereTray>();
  return std::make_unique<StatusIconTray>(host, spec);
}

}  // namespace uvanto::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
