// Tray icons of the GTK backend. Two forms: a StatusNotifierItem on the session bus while a
// StatusNotifierWatcher is there to show it, else an XEmbed icon (GtkStatusIcon) docked in the
// notification area. Both report the pointer to the host and open the icon's menu, a GTK menu of
// our own, when opens_tray_menu says so. Everything here runs on the loop thread.
//
// Notification areas start late (an autostart after ours, a panel that restarts), so the form is not
// chosen once: the watcher's name is followed for the whole run. While it is owned every icon is a
// StatusNotifierItem; while it is not, an XEmbed icon, which docks whenever an XEmbed tray manager
// is there (GTK follows the manager's selection and docks again in a tray that comes back). An item,
// once made, stays on the bus and registers again whenever a watcher comes; only its XEmbed stand-in
// comes and goes, so an area that hosts both kinds never shows the icon twice.
#pragma once

#include <gtk/gtk.h>

#include <functional>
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

// Follows the StatusNotifierWatcher's name on a session-bus connection of its own.
class WatcherWatch {
 public:
  virtual ~WatcherWatch() = default;
  // Whether the name has an owner, as last seen.
  virtual bool present() const = 0;
};

// Nothing when no session bus is advertised. `present()` is asked of the bus before this returns;
// `changed` is called with each later change, on the loop thread.
std::unique_ptr<WatcherWatch> watch_notifier_watcher(std::function<void(bool present)> changed);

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
  struct Icon {
    TraySpec spec;
    std::unique_ptr<TrayForm> item;    // the StatusNotifierItem, from the first time a watcher is seen
    std::unique_ptr<TrayForm> docked;  // the XEmbed icon, while no watcher is there
  };

  bool watcher_present();
  // Puts `icon` into the form that the notification area takes now.
  void place(Icon& icon, bool watcher);
  void watcher_changed(bool present);

  RuntimeHost& host_;
  std::map<std::string, Icon> icons_;
  bool watch_started_ = false;
  std::unique_ptr<WatcherWatch> watch_;
};

// The XEmbed form.
std::unique_ptr<TrayForm> make_status_icon(RuntimeHost& host, const TraySpec& spec);

// The StatusNotifierItem form on its own connection to the session bus, or nothing when no session
// bus is advertised or no StatusNotifierWatcher owns its name there. It registers with every watcher
// that comes later.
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
