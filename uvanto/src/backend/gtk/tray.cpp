#include "backend/gtk/tray.hpp"

#include <string>

#include "backend/gtk/native.hpp"
#include "base/entry_guard.hpp"

namespace uvanto::gtk {

// ------------------------------------------------------------------------------------------ Trays

bool Trays::watcher_present() {
  if (!watch_started_) {
    // One watch for the run, made with the first icon: the icons live on the loop, and so does this.
    watch_started_ = true;
    watch_ = watch_notifier_watcher([this](bool present) { watcher_changed(present); });
  }
  return watch_ && watch_->present();
}

void Trays::place(Icon& icon, bool watcher) {
  if (watcher && !icon.item) icon.item = make_notifier_item(host_, icon.spec);
  // A watcher that has gone again before the item could be made leaves the icon where it was.
  if (watcher && icon.item) {
    if (icon.docked) (void)icon.docked->remove();
    icon.docked.reset();
  } else if (!icon.docked) {
    icon.docked = make_status_icon(host_, icon.spec);
  }
}

void Trays::watcher_changed(bool present) {
  for (auto& [id, icon] : icons_) place(icon, present);
}

std::optional<Error> Trays::create(const TraySpec& spec) {
  if (icons_.count(spec.id) != 0) return Error{"a tray icon with the id `" + spec.id + "` already exists"};
  const bool watcher = watcher_present();
  Icon& icon = icons_[spec.id];
  icon.spec = spec;
  place(icon, watcher);
  return std::nullopt;
}

std::optional<Error> Trays::update(const TraySpec& spec) {
  auto found = icons_.find(spec.id);
  if (found == icons_.end()) return Error{"tray icon not found: " + spec.id};
  found->second.spec = spec;
  for (auto* form : {found->second.item.get(), found->second.docked.get()}) {
    if (form != nullptr) form->update(spec);
  }
  return std::nullopt;
}

std::optional<Error> Trays::remove(const std::string& id) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return Error{"tray icon not found: " + id};
  Icon icon = std::move(found->second);
  icons_.erase(found);
  std::optional<Error> error;
  for (auto* form : {icon.item.get(), icon.docked.get()}) {
    if (form == nullptr) continue;
    std::optional<Error> refused = form->remove();
    if (refused && !error) error = refused;
  }
  icon.item.reset();
  icon.docked.reset();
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
