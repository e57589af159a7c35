// A fake freedesktop notification server (org.freedesktop.Notifications) on a given bus, standing for
// the desktop's. One line per event on standard output, so a test can read what the program sent:
//   READY                  (the name is owned)
//   NOTIFY {json}          (a Notify call: app, replaces, icon, summary, body, actions, hints, timeout)
//   HELD                   (with --hold, after NOTIFY: the call is never answered)
//   REFUSED                (with --refuse-first, after the first NOTIFY: answered with an error)
// Options: --address=ADDR (the bus; default the session bus), --markup (lists "body-markup" among the
// capabilities), --hold (never answers Notify), --refuse-first (refuses the first Notify).
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Answers notification calls on a bus and reports each Notify as one line of JSON. The options are
// read into globals before the connection is made, and from then on GLib's main loop drives
// everything: it delivers each call to one handler, which prints first and then answers, refuses
// or holds. The callbacks run on the main thread, the one that runs the loop, so the globals need
// no lock.
bool g_markup = false;
bool g_hold = false;
bool g_refuse_first = false;
guint32 g_next_id = 1;
// With --hold every Notify invocation is added here and none is taken out, so the callers stay
// without an answer for as long as the process runs.
std::vector<GDBusMethodInvocation*> g_held;

// The flush matters when standard output is a pipe: the line would otherwise sit in the buffer
// while the reading test waits for it.
void out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// GDBus checks a call's arguments against this description before it runs the handler, so the
// Notify arguments here must stay in step with the format string in notify_line.
const char* kServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface></node>)";

// Booleans and strings become plain JSON values; any other type becomes its GVariant text with
// type annotations, so a byte of 2 reads "byte 0x02" and a test can tell it from a number of
// another type.
nlohmann::json hint_value(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  gchar* printed = g_variant_print(value, TRUE);
  nlohmann::json text = printed;
  g_free(printed);
  return text;
}

std::string notify_line(GVariant* params) {
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  GVariantIter *actions = nullptr, *hints = nullptr;
  gint32 timeout = 0;
  // The "&s" strings point into params and must not be freed, while the array and the dictionary
  // come back as new iterators that are freed below.
  g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
  nlohmann::json line = {{"app", app}, {"replaces", replaces}, {"icon", icon}, {"summary", summary},
                         {"body", body}, {"actions", nlohmann::json::array()}, {"hints", nlohmann::json::object()},
                         {"timeout", timeout}};
  const gchar* action = nullptr;
  while (g_variant_iter_loop(actions, "&s", &action)) line["actions"].push_back(action);
  const gchar* key = nullptr;
  // The loop releases the previous value at each step and the last one when it runs out, so
  // leaving it early would need an unref here.
  GVariant* value = nullptr;
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) line["hints"][key] = hint_value(value);
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  return "NOTIFY " + line.dump();
}

void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
          GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    g_variant_builder_add(&caps, "s", "sound");
    if (g_markup) g_variant_builder_add(&caps, "s", "body-markup");
    // Handing the builder to "(as)" ends it and takes its contents, so it needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "Notify") {
    out(notify_line(params));
    // Tested before the refusal, so with both options every call is held and none is refused.
    if (g_hold) {
      g_held.push_back(invocation);  // kept, never answered
      out("HELD");
      return;
    }
    if (g_refuse_first) {
      // Cleared at the first refusal, so the next Notify is accepted. The refused call takes no
      // id, and the first accepted one still gets 1.
      g_refuse_first = false;
      out("REFUSED");
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                 "refused by the test");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tavolix-tests", "1", "1.2"));
  } else {
    // CloseNotification is the one declared method left for this branch; a null value sends an
    // empty reply, which still ends the caller's wait.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The prefix "--address=" is 10 characters long, so substr(10) is the bare address. Unknown
    // arguments are passed over silently.
    if (arg.rfind("--address=", 0) == 0) address = arg.substr(10);
    if (arg == "--markup") g_markup = true;
    if (arg == "--hold") g_hold = true;
    if (arg == "--refuse-first") g_refuse_first = true;
  }
  GError* error = nullptr;
  // A connection made from an address needs the message-bus flag to say hello to the bus and get a
  // unique name, without which it could not own a name; the shared session connection does this
  // itself.
  GDBusConnection* connection =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "notification_fake_server: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
  static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name owned,
  // or a test that has read READY, finds the methods in place.
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  // Without queueing, a name owned by another server is reported at once through the second
  // callback, which ends the program with code 1 instead of waiting for its turn.
  g_bus_own_name_on_connection(
      connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { out("READY"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "notification_fake_server: the name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop, so the server runs until it is killed or a callback exits.
  g_main_loop_run(loop);
  return 0;
}
