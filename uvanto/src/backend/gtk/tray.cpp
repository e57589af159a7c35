#include "backend/gtk/tray.hpp"

#include <string>

#include "backend/gtk/native.hpp"
#include "base/entry_guard.hpp"

namespace uvanto::gtk {

// ------------------------------------------------------------------------------------------ Trays

std::optional<Error> Trays::create(const TraySpec& spec) {
  if (icons_.count(spec.id) != 0) return Error{"a tray icon with the id `" + spec.id + "` already exists"};
  std::unique_ptr<TrayForm> form = make_notifier_item(host_, spec);
  if (!form) form = make_status_icon(host_, spec);
  icons_[spec.id] = std::move(form);
  return std::nullopt;
}

std::optional<Error> Trays::update(const TraySpec& spec) {
  auto found = icons_.find(spec.id);
  if (found == icons_.end()) return Error{"tray icon not found: " + spec.id};
  found->second->update(spec);
  return std::nullopt;
}

std::optional<Error> Trays::remove(const std::string& id) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return Error{"tray icon not found: " + id};
  std::unique_ptr<TrayForm> form = std::move(found->second);
  icons_.erase(found);
  std::optional<Error> error = form->remove();
  form.reset();
  // The exit clean-up runs after the loop, just before the process ends: what the removal asked of
  // the display must leave now.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return error;
}

// ---------------------------------------------------------------------------------------- shared

GdkPixbuf* tray_pixbuf(const Image& image) {
  // The core hands over only images that make their width and height (icon_conversion_error).
  if (!image.present() || icon_conversion_error(image)) return nullptr;
  auto pixels = image.rgba();
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
                                                static_cast<int>(image.height()), static_cast<int>(image.width() * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

GtkWidget* make_tray_menu(RuntimeHost& host, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  for (const auto& item : menu.items()) gtk_menu_shell_append(GTK_MENU_SHELL(widget), menu_item_widget(host, item, nullptr));
  gtk_widget_show_all(widget);
  return widget;
}

void destroy_tray_menu(GtkWidget* menu) {
  if (menu == nullptr) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

void popup_tray_menu(GtkWidget* menu, GdkWindow* window, GdkPoint point, const GdkEvent* trigger) {
  GdkEvent* made = nullptr;
  if (trigger == nullptr) {
    // GTK takes the pointer grab from the event that opens a menu; a request from the bus comes
    // without one, so the pointer itself stands in for it.
    GdkDisplay* display = gdk_window_get_display(window);
    made = gdk_event_new(GDK_BUTTON_RELEASE);
    made->button.window = GDK_WINDOW(g_object_ref(window));
    made->button.time = GDK_CURRENT_TIME;
    made->button.x = point.x;
    made->button.y = point.y;
    made->button.x_root = point.x;
    made->button.y_root = point.y;
    made->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(made, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    trigger = made;
  }
  const GdkRectangle at{point.x, point.y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST, trigger);
  if (made != nullptr) gdk_event_free(made);
}

}  // namespace uvanto::gtk
