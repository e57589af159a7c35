// A fake org.kde.StatusNotifierWatcher on the session bus, standing for a desktop's notification
// area. One line per event on standard output, so a test can read what the program did:
//   READY                               (the name is owned)
//   REGISTER sender=:1.N service=S      (a RegisterStatusNotifierItem call; answered with success)
//   GONE sender=:1.N                    (a registered item's connection left the bus)
// It answers the watcher's properties as a watcher with a host registered would.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Holds the unique bus name of each connection that has registered an item, not the service text
// it sent. A connection appears once however many items it registers, and call() uses the result
// of the insert to decide whether to start a watch.
std::set<std::string> g_items;

// The flush matters when standard output is a pipe: stdio would otherwise hold the line in its
// buffer while a test waits for it.
void out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// GDBus checks incoming calls against this description before call() or property() runs, so the
// handlers can unpack arguments without testing their types. A new method or property must be
// declared here as well as handled below.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)";

void call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
          GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // "&s" lends a pointer into params, so nothing is freed and the text must not outlive params.
    g_variant_get(params, "(&s)", &service);
    out(std::string("REGISTER sender=") + sender + " service=" + service);
    // An argument starting with a slash is an object path and means nothing without its owner, so
    // the sender goes in front: ":1.7" and "/StatusNotifierItem" give ":1.7/StatusNotifierItem".
    // Other text is announced as it came.
    const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    // Only a sender's first registration starts a watch, so several items on one connection give a
    // single GONE line when it leaves.
    if (g_items.insert(sender).second) {
      g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                     [](GDBusConnection*, const gchar* gone, gpointer) {
                                       out(std::string("GONE sender=") + gone);
                                     },
                                     nullptr, nullptr);
    }
    // The null destination makes this a broadcast to whoever listens for the signal.
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods end here with an empty reply; registering a host is acknowledged and has no other
  // effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  const std::string which = name;
  if (which == "RegisteredStatusNotifierItems") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& item : g_items) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
  }
  if (which == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  // Only ProtocolVersion is left, as GDBus passes on just the properties declared in the XML.
  return g_variant_new_int32(0);
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static storage lets the handler below name the table without a capture, which a lambda
  // converted to a C callback cannot have.
  static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The first handler runs once the bus is connected and before the name is requested, so the
  // object is already registered when READY appears. The last one also runs if the bus can't be
  // reached or another process holds the name, which ends the program with code 1.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) { out("READY"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        out("NAME LOST");
        std::exit(1);
      },
      node, nullptr);
  g_main_loop_run(loop);
  return 0;
}
