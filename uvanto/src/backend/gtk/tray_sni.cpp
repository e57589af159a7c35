// The StatusNotifierItem tray icon: an object on a session-bus connection of its own, registered
// with the StatusNotifierWatcher, which hands it to the desktop's notification area. The host asks
// for what to show through the item's properties and tells the pointer's clicks through its methods.
// The connection lives exactly as long as the icon: closing it is what takes the item away.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/gtk/tray.hpp"
#include "base/entry_guard.hpp"

namespace uvanto::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// A bus that does not answer within this time is treated as offering no watcher.
constexpr int kBusTimeoutMs = 5000;

constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// GLib would start a session bus of its own through X11 autolaunch when none is advertised, and leave
// it behind; without an advertised bus there is no watcher to look for.
std::optional<std::string> session_bus_address() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given == nullptr || *given == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    const std::string socket_path = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (found == nullptr) return std::nullopt;
  std::string address = found;
  g_free(found);
  return address;
}

GDBusConnection* connect_session_bus() {
  std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool watcher_present(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The item's image: one pixmap of ARGB32 pixels in network byte order, or none.
GVariant* pixmaps(const Image& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  const std::string argb = argb32_pixels(image);
  if (!argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image.width()), static_cast<gint32>(image.height()),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

class NotifierItem final : public TrayForm {
 public:
  NotifierItem(RuntimeHost& host, const TraySpec& spec, GDBusConnection* bus) : host_(host), spec_(spec), bus_(bus) {
    if (spec_.menu) menu_ = make_tray_menu(host_, *spec_.menu);
  }

  NotifierItem(const NotifierItem&) = delete;
  NotifierItem& operator=(const NotifierItem&) = delete;

  ~NotifierItem() override {
    if (bus_ != nullptr) (void)take_off_bus();
    destroy_tray_menu(menu_);
  }

  // Puts the item on the bus and follows the watcher: registered now if it is there, and again
  // whenever it comes back after it went away (a restarted notification area).
  bool start() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    if (node == nullptr) return false;
    static const GDBusInterfaceVTable vtable{&NotifierItem::on_call, &NotifierItem::on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (object_ == 0) return false;
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &NotifierItem::on_watcher, nullptr, this, nullptr);
    return true;
  }

  void update(const TraySpec& spec) override {
    // Built anew whenever the icon has a menu: its elements may have changed since it was made.
    destroy_tray_menu(menu_);
    spec_ = spec;
    menu_ = spec_.menu ? make_tray_menu(host_, *spec_.menu) : nullptr;
    for (const char* signal : {"NewIcon", "NewTitle", "NewToolTip"}) {
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
    }
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewStatus",
                                  g_variant_new("(s)", status()), nullptr);
  }

  std::optional<Error> remove() override { return take_off_bus(); }

 private:
  std::optional<Error> take_off_bus() {
    std::optional<Error> error;
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    if (object_ != 0 && !g_dbus_connection_unregister_object(bus_, object_)) {
      error = Error{"the tray icon's object was not on the bus"};
    }
    object_ = 0;
    // The watcher forgets an item whose connection has left the bus.
    GError* failure = nullptr;
    if (!g_dbus_connection_close_sync(bus_, nullptr, &failure)) {
      // A connection that the bus has already dropped has taken the item with it.
      if (!g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CLOSED) && !error) error = Error{failure->message};
      g_error_free(failure);
    }
    g_object_unref(bus_);
    bus_ = nullptr;
    return error;
  }

  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
    detail::guarded([&] {
      // A refusal leaves the icon off the notification area until the watcher next comes back.
      g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                             g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs,
                             nullptr, &NotifierItem::on_registered, nullptr);
    });
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    detail::guarded([&] {
      GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    });
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer data) {
    return detail::guarded([&] { return static_cast<NotifierItem*>(data)->property(name); });
  }

  GVariant* property(const std::string& name) const {
    const char* tooltip = spec_.tooltip ? spec_.tooltip->c_str() : "";
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(spec_.title ? spec_.title->c_str() : tooltip);
    if (name == "Status") return g_variant_new_string(status());
    if (name == "IconPixmap") return pixmaps(spec_.icon);
    if (name == "ToolTip") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      return g_variant_new("(s@a(iiay)ss)", "", none, tooltip, "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  // A hidden icon stays on the bus as a passive item, which notification areas leave out.
  const char* status() const { return spec_.visible ? "Active" : "Passive"; }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    detail::guarded([&] {
      gint32 x = 0;
      gint32 y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      // Answered first: the host waits for the reply, not for what the click makes happen.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      const std::string name = method;
      auto* self = static_cast<NotifierItem*>(data);
      if (name == "Activate") self->click(MouseButton::Left, x, y);
      if (name == "SecondaryActivate") self->click(MouseButton::Middle, x, y);
      if (name == "ContextMenu") self->click(MouseButton::Right, x, y);
    });
  }

  // The host reports a whole click at once: the press and the release, then the menu test. The item
  // is not told where it sits, so the icon's rectangle is the point of the click.
  void click(MouseButton button, gint32 x, gint32 y) {
    const PhysicalPosition at{x, y};
    const PhysicalRect rect{at, {0, 0}};
    for (MouseButtonState state : {MouseButtonState::Down, MouseButtonState::Up}) {
      TrayIconEvent event = TrayIconEvent::click(spec_.id, button, state, at, rect);
      host_.tray_event(event);
      if (menu_ != nullptr && spec_.visible && opens_tray_menu(spec_, event)) open_menu(x, y);
    }
  }

  void open_menu(gint32 x, gint32 y) {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return;
    GdkWindow* root = gdk_screen_get_root_window(screen);
    GdkDisplay* display = gdk_window_get_display(root);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    popup_tray_menu(menu_, root, GdkPoint{x / scale, y / scale}, nullptr);
  }

  RuntimeHost& host_;
  TraySpec spec_;
  GDBusConnection* bus_ = nullptr;
  GtkWidget* menu_ = nullptr;
  guint object_ = 0;
  guint watch_ = 0;
};

// The watch of the watcher's name. Its connection is not an item's: an item's connection lives
// exactly as long as the item, and there may be none.
class BusWatcherWatch final : public WatcherWatch {
 public:
  BusWatcherWatch(GDBusConnection* bus, std::function<void(bool)> changed)
      : bus_(bus), changed_(std::move(changed)), present_(watcher_present(bus)) {
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &BusWatcherWatch::on_appeared, &BusWatcherWatch::on_vanished, this,
                                            nullptr);
  }

  BusWatcherWatch(const BusWatcherWatch&) = delete;
  BusWatcherWatch& operator=(const BusWatcherWatch&) = delete;

  ~BusWatcherWatch() override {
    g_bus_unwatch_name(watch_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  bool present() const override { return present_; }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    detail::guarded([&] { static_cast<BusWatcherWatch*>(data)->seen(true); });
  }

  // Also called when the connection itself is lost: no bus, no watcher.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    detail::guarded([&] { static_cast<BusWatcherWatch*>(data)->seen(false); });
  }

  // The watch first reports the state it finds, which is most often the one already known.
  void seen(bool present) {
    if (present == present_) return;
    present_ = present;
    changed_(present);
  }

  GDBusConnection* bus_;
  std::function<void(bool)> changed_;
  bool present_;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<WatcherWatch> watch_notifier_watcher(std::function<void(bool present)> changed) {
  GDBusConnection* bus = connect_session_bus();
  if (bus == nullptr) return nullptr;
  return std::make_unique<BusWatcherWatch>(bus, std::move(changed));
}

std::unique_ptr<TrayForm> make_notifier_item(RuntimeHost& host, const TraySpec& spec) {
  GDBusConnection* bus = connect_session_bus();
  if (bus == nullptr) return nullptr;
  if (!watcher_present(bus)) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return nullptr;
  }
  auto item = std::make_unique<NotifierItem>(host, spec, bus);
  if (!item->start()) return nullptr;
  return item;
}

}  // namespace uvanto::gtk
