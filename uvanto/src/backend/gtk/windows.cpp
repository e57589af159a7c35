// Native windows of the GTK backend: building one around its web view, the operations on it, the
// reports of what the user and the window manager do to it, and the resize border of a frameless
// window.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "backend/gtk/gtk_runtime.hpp"
#include "backend/gtk/tray.hpp"
#include "base/entry_guard.hpp"
#include "uvanto/context.hpp"
#include "uvanto/local_origin.hpp"

namespace uvanto::gtk {

namespace {

int logical(double value) { return static_cast<int>(std::lround(value)); }

// Window managers refuse to move the focus on a request without a time stamp, as they would for a
// window stealing it. Outside a user event the X server's current time stands in.
guint32 focus_time(GtkWidget* window) {
  guint32 time = gtk_get_current_event_time();
  if (time != GDK_CURRENT_TIME) return time;
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

// A Wayland compositor neither tells a client where its windows are nor lets it place them: GTK
// answers 0, 0 for every window there.
bool positions_known(GtkWidget* window) { return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window)); }

// Until a Wayland compositor has a window's first frame it has not put the window on an output:
// weston then answers a maximize with the size 0 x 0, which GTK reads as "choose your own" and
// weston refuses as a protocol error that ends the connection. There a maximize asked for before
// the first frame waits for it (GTK commits the frame at the end of the cycle that drew it).
constexpr const char* kFrameShownKey = "uvanto-frame-shown";
constexpr const char* kMaximizeWaitingKey = "uvanto-maximize-waiting";

bool frame_shown(GtkWidget* window) {
  return positions_known(window) || g_object_get_data(G_OBJECT(window), kFrameShownKey) != nullptr;
}

void watch_first_frame(GtkWidget* window) {
  if (positions_known(window)) return;
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
                           g_signal_handlers_disconnect_by_data(widget, const_cast<char*>(kFrameShownKey));
                           g_object_set_data(G_OBJECT(widget), kFrameShownKey, GINT_TO_POINTER(1));
                           if (g_object_get_data(G_OBJECT(widget), kMaximizeWaitingKey) == nullptr) return FALSE;
                           g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
                             GObject* object = G_OBJECT(data);
                             if (g_object_steal_data(object, kMaximizeWaitingKey) != nullptr) {
                               gtk_window_maximize(GTK_WINDOW(data));
                             }
                             return G_SOURCE_REMOVE;
                           }, g_object_ref(widget), g_object_unref);
                           return FALSE;
                         }),
                         const_cast<char*>(kFrameShownKey));
}

void maximize(GtkWidget* window) {
  if (frame_shown(window)) {
    gtk_window_maximize(GTK_WINDOW(window));
  } else {
    g_object_set_data(G_OBJECT(window), kMaximizeWaitingKey, GINT_TO_POINTER(1));
  }
}

void unmaximize(GtkWidget* window) {
  g_object_set_data(G_OBJECT(window), kMaximizeWaitingKey, nullptr);
  gtk_window_unmaximize(GTK_WINDOW(window));
}

std::string app_page_uri(const std::string& page) {
  std::string path = page;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(kLocalOrigin) + "/" + path;
}

}  // namespace

std::string label_of(GtkWidget* widget) {
  auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
  return label != nullptr ? *label : std::string();
}

int menu_bar_height(const NativeWindow& native) {
  if (native.menubar == nullptr || !gtk_widget_get_visible(native.menubar)) return 0;
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(native.menubar, &minimum, &natural);
  return natural;
}

// ---------------------------------------------------------------------------------- the windows

std::optional<Error> GtkRuntime::create_window(const WindowSpec& spec, const std::optional<Menu>& menu,
                                               const std::string& page_script) {
  if (windows_.count(spec.label) != 0) return Error{"a window with the label `" + spec.label + "` already exists"};
  if (!g_utf8_validate(page_script.data(), static_cast<gssize>(page_script.size()), nullptr)) {
    return Error{"the page script of the window `" + spec.label + "` is not UTF-8 text"};
  }
  if (auto refused = refuse_without_engine()) return *refused;
  auto* environment = static_cast<Environment*>(spec.environment.impl().get());
  if (environment == nullptr) return Error{"no engine environment for the window"};

  auto native = std::make_unique<NativeWindow>();
  native->label = spec.label;
  native->decorated = spec.decorations;

  bool from_request = false;
  native->view = take_or_make_view(*environment, from_request);
  give_page_script(*native, page_script);
  connect_view(native.get());

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  native->window = GTK_WIDGET(window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  apply_icon(window);

  native->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), native->box);
  gtk_box_pack_end(GTK_BOX(native->box), native->view, TRUE, TRUE, 0);
  g_object_unref(native->view);  // the box holds it now
  gtk_widget_show(native->view);
  gtk_widget_show(native->box);
  if (menu) attach_menu(*host_, *native, *menu);

  int extra = menu_bar_height(*native);
  gtk_window_set_default_size(window, logical(spec.inner_size.width), logical(spec.inner_size.height) + extra);
  if (spec.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = logical(spec.min_inner_size->width);
    geometry.min_height = logical(spec.min_inner_size->height) + extra;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.position) gtk_window_move(window, logical(spec.position->x), logical(spec.position->y));

  connect_window(native.get());
  watch_first_frame(native->window);
  NativeWindow* raw = native.get();
  windows_[spec.label] = std::move(native);

  if (from_request) {
    // The engine loads the page that asked for the window by itself; should its process go before
    // that page commits, the window still knows what to load again.
    remember_asked_page(raw->view, pending_->uri);
  } else {
    std::string uri = spec.url.kind == WindowUrl::Kind::App ? app_page_uri(spec.url.value) : spec.url.value;
    remember_asked_page(raw->view, uri);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(raw->view), uri.c_str());
  }
  if (spec.visible) {
    gtk_widget_show(raw->window);
    if (spec.focused) gtk_window_present(window);
  }
  return std::nullopt;
}

std::optional<Error> GtkRuntime::destroy_window(const std::string& label) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  gtk_widget_destroy(native->window);  // "destroy" reports to the host and forgets the window
  return std::nullopt;
}

std::optional<Error> GtkRuntime::window_op(const std::string& label, WindowOp op) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  GtkWindow* window = GTK_WINDOW(native->window);
  switch (op) {
    case WindowOp::Show: gtk_widget_show(native->window); break;
    case WindowOp::Hide:
      gtk_widget_hide(native->window);
      // After the loop has ended nothing else would send the request before the process ends.
      if (!running_) gdk_display_flush(gdk_display_get_default());
      break;
    // The window manager confirms later; the state is taken at once, so that the next operation in
    // the same turn (the focus rule reads it) sees the window as the caller left it.
    case WindowOp::Minimize:
      gtk_window_iconify(window);
      native->minimized = true;
      break;
    case WindowOp::Unminimize:
      gtk_window_deiconify(window);
      native->minimized = false;
      break;
    case WindowOp::Maximize: maximize(native->window); break;
    case WindowOp::Unmaximize: unmaximize(native->window); break;
    case WindowOp::Focus: gtk_window_present_with_time(window, focus_time(native->window)); break;
  }
  return std::nullopt;
}

Result<WindowStatus> GtkRuntime::window_status(const std::string& label) const {
  const NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  GtkWindow* window = GTK_WINDOW(native->window);
  WindowStatus status;
  status.visible = gtk_widget_get_visible(native->window) != FALSE;
  status.minimized = native->minimized;
  status.maximized = gtk_window_is_maximized(window) != FALSE;
  // Under Wayland GTK hears of a new state only after the size that came with it; the GDK window
  // already holds the state that the compositor configured with that size.
  if (GdkWindow* gdk = gtk_widget_get_window(native->window); gdk != nullptr && !positions_known(native->window)) {
    status.maximized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  status.focused = gtk_window_is_active(window) != FALSE;
  status.decorated = gtk_window_get_decorated(window) != FALSE;
  status.fullscreen = native->fullscreen;
  status.resizable = gtk_window_get_resizable(window) != FALSE;
  const char* title = gtk_window_get_title(window);
  status.title = title != nullptr ? title : "";
  int scale = gtk_widget_get_scale_factor(native->window);
  status.scale_factor = scale;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  height -= menu_bar_height(*native);
  status.inner_size = {static_cast<std::uint32_t>(std::max(0, width) * scale),
                       static_cast<std::uint32_t>(std::max(0, height) * scale)};
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  status.outer_position = {x * scale, y * scale};
  status.position_known = positions_known(native->window);
  status.outer_size = status.inner_size;
  if (GdkWindow* gdk = gtk_widget_get_window(native->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    status.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                         static_cast<std::uint32_t>(frame.height * scale)};
    status.outer_position = {frame.x * scale, frame.y * scale};
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    status.inner_position = {origin_x * scale, origin_y * scale};
  } else {
    status.inner_position = status.outer_position;
  }
  // The view's allocation is relative to the window's client area (the box has no window of its own).
  GtkAllocation view{};
  gtk_widget_get_allocation(native->view, &view);
  status.view_position = {view.x * scale, view.y * scale};
  status.view_size = {static_cast<std::uint32_t>(std::max(0, view.width) * scale),
                      static_cast<std::uint32_t>(std::max(0, view.height) * scale)};
  status.always_on_top = native->always_on_top;
  status.closable = gtk_window_get_deletable(window) != FALSE;
  status.enabled = gtk_widget_get_sensitive(native->window) != FALSE;
  // GTK has no setting of its own for either: window managers maximize only what can be resized, and
  // minimize any normal top-level window.
  status.maximizable = status.resizable;
  status.minimizable = true;
  return status;
}

std::optional<Error> GtkRuntime::set_title(const std::string& label, const std::string& title) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  gtk_window_set_title(GTK_WINDOW(native->window), title.c_str());
  return std::nullopt;
}

std::optional<Error> GtkRuntime::set_decorations(const std::string& label, bool decorations) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  native->decorated = decorations;
  gtk_window_set_decorated(GTK_WINDOW(native->window), decorations ? TRUE : FALSE);
  if (native->menubar != nullptr) gtk_widget_set_visible(native->menubar, decorations ? TRUE : FALSE);
  return std::nullopt;
}

std::optional<Error> GtkRuntime::set_fullscreen(const std::string& label, bool fullscreen) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(native->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(native->window));
  }
  return std::nullopt;
}

std::optional<Error> GtkRuntime::set_size(const std::string& label, PhysicalSize inner_size) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  int scale = gtk_widget_get_scale_factor(native->window);
  gtk_window_resize(GTK_WINDOW(native->window), static_cast<int>(inner_size.width) / scale,
                    static_cast<int>(inner_size.height) / scale + menu_bar_height(*native));
  // GTK sends a shown window's new size only in its next layout pass, after requests made later in
  // this turn (a maximize would reach the window manager first and keep the old size as the one to
  // restore to). Sent now, it keeps its place in the order of the calls.
  if (gtk_widget_get_mapped(native->window)) gtk_container_check_resize(GTK_CONTAINER(native->window));
  return std::nullopt;
}

std::optional<Error> GtkRuntime::set_position(const std::string& label, PhysicalPosition position) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  int scale = gtk_widget_get_scale_factor(native->window);
  gtk_window_move(GTK_WINDOW(native->window), position.x / scale, position.y / scale);
  return std::nullopt;
}

std::optional<Error> GtkRuntime::set_menu(const std::string& label, const std::optional<Menu>& menu) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  detach_menu(*native);
  if (menu) attach_menu(*host_, *native, *menu);
  return std::nullopt;
}

std::optional<Error> GtkRuntime::popup_menu(const std::string& label, const Menu& menu,
                                            std::optional<LogicalPosition> at) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  GdkWindow* over = gtk_widget_get_window(native->view);
  if (over == nullptr || !gtk_widget_get_mapped(native->view)) return Error{"window " + label + " is not shown"};
  GdkPoint point{0, 0};
  if (at) {
    point = GdkPoint{static_cast<int>(at->x), static_cast<int>(at->y)};
  } else {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(over)));
    gdk_window_get_device_position(over, pointer, &point.x, &point.y, nullptr);
  }
  GtkWidget* popup = make_tray_menu(*host_, menu);
  // The menu goes once it has closed; the chosen item's activation comes after the closing, so the
  // menu is let go on the loop's next turn.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(+[](gpointer closed) -> gboolean {
                       destroy_tray_menu(GTK_WIDGET(closed));
                       return G_SOURCE_REMOVE;
                     }, shell);
                   }),
                   nullptr);
  popup_tray_menu(popup, over, point, nullptr);
  return std::nullopt;
}

std::vector<Monitor> GtkRuntime::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    // GDK gives the geometry in the monitor's logical pixels.
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(Monitor{{area.x * scale, area.y * scale},
                          {static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                           static_cast<std::uint32_t>(std::max(0, area.height) * scale)},
                          static_cast<double>(scale),
                          model != nullptr ? model : "",
                          gdk_monitor_is_primary(monitor) != FALSE});
  }
  return out;
}

Result<PhysicalPosition> GtkRuntime::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return Error{"the display has no pointer"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK gives the place in the logical pixels of the monitor under it.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

bool GtkRuntime::prefers_dark_theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme != nullptr ? theme : "";
  g_free(theme);
  // A dark theme is chosen either by the preference or by the theme's dark variant, by name
  // ("Adwaita-dark") or through GTK_THEME ("Adwaita:dark"), which GTK applies over the setting.
  auto ends_dark = [](std::string text) {
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text.size() >= 5 && (text.ends_with("-dark") || text.ends_with(":dark"));
  };
  const char* forced = g_getenv("GTK_THEME");
  return prefer_dark != FALSE || ends_dark(name) || (forced != nullptr && ends_dark(forced));
}

std::optional<Error> GtkRuntime::start_dragging(const std::string& label) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
  // A move asked for after the button went up would leave the window manager moving the window with
  // no button to end it.
  if (!native->press.held) return Error{"no mouse button is held on the window"};
  native->press.held = false;
  gtk_window_begin_move_drag(GTK_WINDOW(native->window), static_cast<gint>(native->press.button),
                             static_cast<gint>(std::lround(native->press.x_root)),
                             static_cast<gint>(std::lround(native->press.y_root)), native->press.time);
  return std::nullopt;
}

std::optional<Error> GtkRuntime::toggle_devtools(const std::string& label) {
  NativeWindow* native = find(label);
  if (native == nullptr) return Error{"window not found: " + label};
#if UVANTO_DEVTOOLS
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(native->view));
  // The inspector has a view of its own only while it is open.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return std::nullopt;
#else
  return Error{"the developer tools are not part of this build"};
#endif
}

NativeWindow* GtkRuntime::find(const std::string& label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

const NativeWindow* GtkRuntime::find(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void GtkRuntime::apply_icon(GtkWindow* window) {
  const Image& icon = host_->context().default_window_icon;
  // The core has checked that the pixels make the image (icon_conversion_error) before the build.
  if (!icon.present() || icon_conversion_error(icon)) return;
  auto pixels = icon.rgba();
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width()),
                                static_cast<int>(icon.height()), static_cast<int>(icon.width() * 4));
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------------- the reports

void GtkRuntime::connect_window(NativeWindow* native) {
  g_object_set_data(G_OBJECT(native->window), kLabelKey, new std::string(native->label));
  // The close command goes through the handlers; the core destroys the window when none cancelled.
  g_signal_connect(native->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     detail::guarded([&] { as<GtkRuntime>(data)->host_->window_close_requested(label_of(widget)); });
                     return TRUE;
                   }),
                   this);
  g_signal_connect(native->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* self = as<GtkRuntime>(data);
                     std::string label = label_of(widget);
                     auto found = self->windows_.find(label);
                     if (found == self->windows_.end() || found->second->window != widget) return;
                     // The window's own handlers run before it destroys what it holds.
                     release_engine_widgets(found->second->view);
                     self->page_scripts_.erase(found->second->page_id);
                     self->windows_.erase(found);
                     delete static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
                     g_object_set_data(G_OBJECT(widget), kLabelKey, nullptr);
                     detail::guarded([&] { self->host_->window_destroyed(label); });
                   }),
                   this);
  g_signal_connect(native->window, "configure-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer data) -> gboolean {
                     detail::guarded([&] { as<GtkRuntime>(data)->report_geometry(label_of(widget), *event); });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(native->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = as<GtkRuntime>(data);
                     if (NativeWindow* found = self->find(label_of(widget))) {
                       found->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       found->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       found->always_on_top = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(native->window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
                     detail::guarded([&] { as<GtkRuntime>(data)->host_->window_focus_changed(label_of(widget), true); });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(native->window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventFocus*, gpointer data) -> gboolean {
                     detail::guarded([&] { as<GtkRuntime>(data)->host_->window_focus_changed(label_of(widget), false); });
                     return FALSE;
                   }),
                   this);
}

// Each configure event reports the geometry it carries. Read when the loop gets to the event, the
// window may already be elsewhere: a move followed at once by a maximize would pass as one move.
void GtkRuntime::report_geometry(const std::string& label, const GdkEventConfigure& event) {
  NativeWindow* native = find(label);
  if (native == nullptr) return;
  int scale = gtk_widget_get_scale_factor(native->window);
  // The event places the client area on the screen; the outer position is the frame's, which
  // stands off it by the frame's left and top borders.
  int left = 0;
  int top = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(native->window)) {
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    left = origin_x - frame.x;
    top = origin_y - frame.y;
  }
  PhysicalPosition position{(event.x - left) * scale, (event.y - top) * scale};
  PhysicalSize size{static_cast<std::uint32_t>(std::max(0, event.width) * scale),
                    static_cast<std::uint32_t>(std::max(0, event.height - menu_bar_height(*native)) * scale)};
  int x = position.x;
  int y = position.y;
  int width = static_cast<int>(size.width);
  int height = static_cast<int>(size.height);
  if ((x != native->last_x || y != native->last_y) && positions_known(native->window)) {
    native->last_x = x;
    native->last_y = y;
    host_->window_moved(label, position);
  }
  if (find(label) == nullptr) return;  // a handler may have destroyed it
  if (width != native->last_width || height != native->last_height) {
    native->last_width = width;
    native->last_height = height;
    host_->window_resized(label, size);
  }
}

// -------------------------------------------------------------------------------- resize border

namespace {

// A resizable window without a frame keeps a thin border along its edges that resizes it, as a
// frame would: presses there start the window manager's resize instead of reaching the page.
constexpr int kResizeBorder = 4;
constexpr const char* kOnBorderKey = "uvanto-on-border";

std::optional<GdkWindowEdge> resize_edge(GtkWidget* view, double x, double y) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(top)) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(top);
  if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) || gtk_window_is_maximized(window)) {
    return std::nullopt;
  }
  int wx = 0;
  int wy = 0;
  if (!gtk_widget_translate_coordinates(view, top, static_cast<int>(x), static_cast<int>(y), &wx, &wy)) {
    return std::nullopt;
  }
  int width = gtk_widget_get_allocated_width(top);
  int height = gtk_widget_get_allocated_height(top);
  bool left = wx < kResizeBorder;
  bool right = wx >= width - kResizeBorder;
  bool up = wy < kResizeBorder;
  bool down = wy >= height - kResizeBorder;
  if (up && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (up && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (down && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (down && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (up) return GDK_WINDOW_EDGE_NORTH;
  if (down) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* edge_cursor(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

gboolean on_view_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = resize_edge(view, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(view)), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
  auto edge = resize_edge(view, event->x, event->y);
  bool* on_border = static_cast<bool*>(g_object_get_data(G_OBJECT(view), kOnBorderKey));
  GdkWindow* gdk = gtk_widget_get_window(view);
  if (edge && gdk != nullptr) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), edge_cursor(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    if (on_border != nullptr) *on_border = true;
    return TRUE;  // the page keeps its own cursor away from the border
  }
  if (on_border != nullptr && *on_border && gdk != nullptr) {
    *on_border = false;
    gdk_window_set_cursor(gdk, nullptr);
  }
  return FALSE;
}

}  // namespace

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  NativeWindow::Press press;
  press.button = event->button;
  press.time = event->time;
  press.x_root = event->x_root;
  press.y_root = event->y_root;
  press.held = true;
  as<NativeWindow>(data)->press = press;
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& press = as<NativeWindow>(data)->press;
  if (event->button == press.button) press.held = false;
  return FALSE;
}

}  // namespace

void watch_presses(NativeWindow& native) {
  // Connected before the view's own handling and the resize border: every press is seen, and the
  // page's mousedown for it comes later, through the web process.
  g_signal_connect(native.view, "button-press-event", G_CALLBACK(&on_press), &native);
  g_signal_connect(native.view, "button-release-event", G_CALLBACK(&on_release), &native);
}

void watch_resize_border(GtkWidget* view) {
  g_object_set_data_full(G_OBJECT(view), kOnBorderKey, new bool(false), [](gpointer data) { delete as<bool>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_view_press), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(&on_view_motion), nullptr);
}

}  // namespace uvanto::gtk
