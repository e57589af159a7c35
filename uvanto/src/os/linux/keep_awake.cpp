#include "os/linux/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace uvanto::os {

namespace {

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

void close_bus(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

Error system_error(const std::string& message) { return Error{"system: " + message}; }

Error take_gerror(GError* error) {
  Error out = system_error(error != nullptr ? error->message : "unknown D-Bus failure");
  if (error != nullptr) g_error_free(error);
  return out;
}

// GLib would start a session bus of its own through X11 autolaunch when none is advertised; a
// keep-awake request must never leave a stray bus daemon behind, so without an advertised session
// bus the request is refused instead.
bool session_bus_advertised() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  const std::string socket_path = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Every request opens connections of its own: they live exactly as long as the request (a screen
// saver also forgets the inhibits of a peer that disconnects), and unlike the shared bus singletons
// they never end the process when the bus goes away.
Result<GDBusConnection*> open_bus(GBusType type, const std::string& given) {
  GError* error = nullptr;
  std::string address = given;
  if (address.empty()) {
    if (type == G_BUS_TYPE_SESSION && !session_bus_advertised()) {
      return system_error("no session bus is available");
    }
    gchar* found = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (found == nullptr) return take_gerror(error);
    address = found;
    g_free(found);
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return take_gerror(error);
  return connection;
}

// Holds the display inhibit (a ScreenSaver cookie on the session bus) and the idle inhibit (a logind
// descriptor on the system bus); dropping ends both.
class DbusKeepAwake final : public KeepAwakeRequest {
 public:
  DbusKeepAwake() = default;
  ~DbusKeepAwake() override {
    if (screensaver_ != nullptr) {
      GVariant* reply = g_dbus_connection_call_sync(
          screensaver_, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit",
          g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE, kKeepAwakeCallTimeoutMs, nullptr,
          nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      close_bus(screensaver_);
    }
    if (idle_fd_ >= 0) ::close(idle_fd_);
    if (logind_ != nullptr) close_bus(logind_);
  }

  Result<bool> inhibit_display(const std::string& address, const KeepAwakeOptions& options) {
    Result<GDBusConnection*> bus = open_bus(G_BUS_TYPE_SESSION, address);
    if (!bus) return bus.error();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
        g_variant_new("(ss)", options.app_name.c_str(), options.reason.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kKeepAwakeCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      close_bus(*bus);
      return take_gerror(error);
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    screensaver_ = *bus;
    cookie_ = cookie;
    return true;
  }

  Result<bool> inhibit_idle(const std::string& address, const KeepAwakeOptions& options) {
    Result<GDBusConnection*> bus = open_bus(G_BUS_TYPE_SYSTEM, address);
    if (!bus) return bus.error();
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        *bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "idle", options.app_name.c_str(), options.reason.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kKeepAwakeCallTimeoutMs, nullptr, &fds, nullptr,
        &error);
    if (reply == nullptr) {
      close_bus(*bus);
      return take_gerror(error);
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) g_object_unref(fds);
    if (fd < 0) {
      close_bus(*bus);
      if (error != nullptr) return take_gerror(error);
      return system_error("logind answered without an inhibitor descriptor");
    }
    logind_ = *bus;
    idle_fd_ = fd;
    return true;
  }

 private:
  GDBusConnection* screensaver_ = nullptr;
  std::uint32_t cookie_ = 0;
  GDBusConnection* logind_ = nullptr;
  int idle_fd_ = -1;
};

}  // namespace

Result<KeepAwakeHandle> request_keep_awake_on(const KeepAwakeBuses& buses, const KeepAwakeOptions& options) {
  // Both parts or neither: a half-held request would be reported as refused and tried again later.
  auto request = std::make_unique<DbusKeepAwake>();
  if (options.display_required) {
    Result<bool> taken = request->inhibit_display(buses.session_address, options);
    if (!taken) return taken.error();
  }
  if (options.system_required) {
    Result<bool> taken = request->inhibit_idle(buses.system_address, options);
    if (!taken) return taken.error();  // the destructor drops the display part
  }
  return KeepAwakeHandle(std::move(request));
}

}  // namespace uvanto::os

namespace uvanto {

Result<KeepAwakeHandle> request_keep_awake(const KeepAwakeOptions& options) {
  return os::request_keep_awake_on(os::KeepAwakeBuses{}, options);
}

}  // namespace uvanto
