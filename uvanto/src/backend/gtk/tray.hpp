// Tray icons of the GTK backend. Two forms: a StatusNotifierItem on the session bus when a
// StatusNotifierWatcher is there to show it, else an XEmbed icon (GtkStatusIcon) docked in the
// notification area. Both report the pointer to the host and open the icon's menu, a GTK menu of
// our own, when opens_tray_menu says so. Everything here runs on the loop thread.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "backend/runtime.hpp"

namespace uvanto::gtk {

// One icon in the notification area, in one of the forms.
class TrayForm {
 public:
  virtual ~TrayForm() = default;
  // New settings (image, tooltip) to show.
  virtual void update(const TraySpec& spec) = 0;
  // Takes the icon out of the notification area; an error when the system refuses.
  virtual std::optional<Error> remove() = 0;
};

// The icons of the run, by id.
class Trays {
 public:
  explicit Trays(RuntimeHost& host) : host_(host) {}
  Trays(const Trays&) = delete;
  Trays& operator=(const Trays&) = delete;

  std::optional<Error> create(const TraySpec& spec);
  std::optional<Error> update(const TraySpec& spec);
  std::optional<Error> remove(const std::string& id);

 private:
  RuntimeHost& host_;
  std::map<std::string, std::unique_ptr<TrayForm>> icons_;
};

// The XEmbed form.
std::unique_ptr<TrayForm> make_status_icon(RuntimeHost& host, const TraySpec& spec);

// The StatusNotifierItem form on its own connection to the session bus, or nothing when no session
// bus is advertised or no StatusNotifierWatcher owns its name there.
std::unique_ptr<TrayForm> make_notifier_item(RuntimeHost& host, const TraySpec& spec);

// ---- shared by the forms

// The icon's pixels as a pixbuf (a new reference), or nothing for an absent image.
GdkPixbuf* tray_pixbuf(const Image& image);

// The icon's menu as a GTK menu that we own (its floating reference taken): a Normal item reports
// menu_item_chosen, the quit entry quit_item_chosen.
GtkWidget* make_tray_menu(RuntimeHost& host, const Menu& menu);
void destroy_tray_menu(GtkWidget* menu);

// Opens `menu` with its bottom-left corner at `point` (logical pixels of `window`), moved or flipped
// by GTK where the screen's edge is in the way. `trigger` is the pointer event that opens it, or
// nothing when it opens on a request without one.
void popup_tray_menu(GtkWidget* menu, GdkWindow* window, GdkPoint point, const GdkEvent* trigger);

}  // namespace uvanto::gtk
