// Fake keep-awake services for tests: org.freedesktop.ScreenSaver on the session bus and
// org.freedesktop.login1 on the system bus (or on the buses given by --session-address /
// --system-address). One line per call on standard output, so a test can read what the program asked:
//   SCREENSAVER Inhibit app="..." reason="..." cookie=N
//   SCREENSAVER UnInhibit cookie=N
//   LOGIND Inhibit what="..." who="..." why="..." mode="..." fd
//   LOGIND released                  (the program closed its inhibitor descriptor)
//   SCREENSAVER peer gone            (a caller of Inhibit left the bus: its inhibits end with it)
// --refuse-screensaver / --refuse-logind answer Inhibit with an error instead.
// --hold-screensaver accepts Inhibit and leaves it unanswered ("SCREENSAVER Inhibit ... waiting");
// SIGUSR1 then answers every waiting call ("SCREENSAVER Inhibit answered cookie=N"). Without the
// signal the calls are never answered.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

bool g_refuse_screensaver = false;
bool g_refuse_logind = false;
bool g_hold_screensaver = false;
guint32 g_next_cookie = 41;
std::vector<GDBusMethodInvocation*> g_waiting;
std::set<std::string> g_watched_peers;

void out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kScreenSaverXml = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface></node>)";

const char* kLogindXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  </interface></node>)";

std::string arg(GVariant* params, gsize i) {
  GVariant* v = g_variant_get_child_value(params, i);
  std::string s = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return s;
}

// A screen saver forgets the inhibits of a peer that leaves the bus; say when that happens. The watch
// ends with its peer: the bus allows a connection only so many match rules, and a program that takes
// a connection of its own for every request would use them up in a long run.
struct PeerWatch {
  std::string sender;
  guint id = 0;
};

void watch_peer(GDBusConnection* connection, const char* sender) {
  if (sender == nullptr || !g_watched_peers.insert(sender).second) return;
  auto* watch = new PeerWatch{sender};
  watch->id = g_bus_watch_name_on_connection(
      connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        out("SCREENSAVER peer gone");
        // Ended on the next turn, outside the watcher's own handler.
        g_idle_add(
            [](gpointer gone) -> gboolean {
              auto* ended = static_cast<PeerWatch*>(gone);
              g_watched_peers.erase(ended->sender);
              g_bus_unwatch_name(ended->id);
              delete ended;
              return G_SOURCE_REMOVE;
            },
            data);
      },
      watch, nullptr);
}

gboolean answer_waiting(gpointer) {
  for (GDBusMethodInvocation* invocation : g_waiting) {
    const guint32 cookie = g_next_cookie++;
    out("SCREENSAVER Inhibit answered cookie=" + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  }
  g_waiting.clear();
  return G_SOURCE_CONTINUE;
}

void screensaver_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Inhibit") == 0) {
    watch_peer(connection, sender);
    if (g_hold_screensaver) {
      out("SCREENSAVER Inhibit app=\"" + arg(params, 0) + "\" reason=\"" + arg(params, 1) + "\" waiting");
      g_waiting.push_back(invocation);  // owned until answered
      return;
    }
    if (g_refuse_screensaver) {
      out("SCREENSAVER Inhibit refused");
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "inhibit refused by the test");
      return;
    }
    const guint32 cookie = g_next_cookie++;
    out("SCREENSAVER Inhibit app=\"" + arg(params, 0) + "\" reason=\"" + arg(params, 1) +
        "\" cookie=" + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else {
    guint32 cookie = 0;
    g_variant_get(params, "(u)", &cookie);
    out("SCREENSAVER UnInhibit cookie=" + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void logind_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer) {
  if (g_refuse_logind) {
    out("LOGIND Inhibit refused");
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "inhibit refused by the test");
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
    return;
  }
  out("LOGIND Inhibit what=\"" + arg(params, 0) + "\" who=\"" + arg(params, 1) + "\" why=\"" + arg(params, 2) +
      "\" mode=\"" + arg(params, 3) + "\" fd");
  GUnixFDList* list = g_unix_fd_list_new();
  const gint index = g_unix_fd_list_append(list, fds[1], nullptr);
  ::close(fds[1]);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
  g_object_unref(list);
  g_unix_fd_add(fds[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                [](gint fd, GIOCondition, gpointer) -> gboolean {
                  out("LOGIND released");
                  ::close(fd);
                  return G_SOURCE_REMOVE;
                },
                nullptr);
}

const GDBusInterfaceVTable kScreenSaverVtable = {screensaver_call, nullptr, nullptr, {nullptr}};
const GDBusInterfaceVTable kLogindVtable = {logind_call, nullptr, nullptr, {nullptr}};

GDBusConnection* connect(GBusType type, const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = nullptr;
  if (address.empty()) {
    c = g_bus_get_sync(type, nullptr, &error);
  } else {
    c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (c == nullptr) {
    out(std::string("BUS ERROR ") + (error != nullptr ? error->message : "?"));
    return nullptr;
  }
  return c;
}

bool serve(GDBusConnection* c, const char* xml, const char* path, const char* name, const GDBusInterfaceVTable* vt) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  const guint id = g_dbus_connection_register_object(c, path, info->interfaces[0], vt, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4U),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr || id == 0) {
    out(std::string("NAME ERROR ") + name);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool session = false;
  bool system = false;
  std::string session_address;
  std::string system_address;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--session") session = true;
    else if (a == "--system") system = true;
    else if (a.rfind("--session-address=", 0) == 0) session = true, session_address = a.substr(18);
    else if (a.rfind("--system-address=", 0) == 0) system = true, system_address = a.substr(17);
    else if (a == "--refuse-screensaver") g_refuse_screensaver = true;
    else if (a == "--refuse-logind") g_refuse_logind = true;
    else if (a == "--hold-screensaver") g_hold_screensaver = true;
  }
  if (session) {
    GDBusConnection* c = connect(G_BUS_TYPE_SESSION, session_address);
    if (c == nullptr || !serve(c, kScreenSaverXml, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                               &kScreenSaverVtable)) {
      return 1;
    }
  }
  if (system) {
    GDBusConnection* c = connect(G_BUS_TYPE_SYSTEM, system_address);
    if (c == nullptr ||
        !serve(c, kLogindXml, "/org/freedesktop/login1", "org.freedesktop.login1", &kLogindVtable)) {
      return 1;
    }
  }
  g_unix_signal_add(SIGUSR1, answer_waiting, nullptr);
  out("READY");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
