#include "os/linux/keep_awake.hpp"

#include "base/entry_guard.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace uvanto::os {

namespace {

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// GLib calls these on the loop's context: an exception escaping them (the answer runs the app's
// code) is the fatal stop, never an unwind through GLib's frames.
template <void (*Callback)(GObject*, GAsyncResult*, gpointer)>
void guarded_reply(GObject* source, GAsyncResult* result, gpointer data) {
  detail::guarded([&] { Callback(source, result, data); });
}

template <gboolean (*Callback)(gpointer)>
gboolean guarded_source(gpointer data) {
  return detail::guarded([&] { return Callback(data); });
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

// Reads the environment (and looks for the session bus socket); never connects.
Result<std::string> bus_address(GBusType type, const std::string& given) {
  if (!given.empty()) return given;
  if (type == G_BUS_TYPE_SESSION && !session_bus_advertised()) return system_error("no session bus is available");
  GError* error = nullptr;
  gchar* found = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  if (found == nullptr) return take_gerror(error);
  std::string address = found;
  g_free(found);
  return address;
}

// Leaves the closing to the connection's own worker thread, so the caller never waits for it.
void hang_up(GDBusConnection* connection) {
  g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  g_object_unref(connection);
}

// Holds the display inhibit (a ScreenSaver cookie on the session bus) and the idle inhibit (a logind
// descriptor on the system bus); dropping ends both without waiting for either service. Every request
// has connections of its own: they live exactly as long as the request (a screen saver also forgets
// the inhibits of a peer that leaves the bus), and unlike the shared bus singletons they never end the
// process when the bus goes away.
class DbusKeepAwake final : public KeepAwakeRequest {
 public:
  explicit DbusKeepAwake(int timeout_ms) : timeout_ms_(timeout_ms) {}

  ~DbusKeepAwake() override {
    if (screensaver_ != nullptr) {
      if (cookie_) {
        // Hanging up at once could drop the queued UnInhibit unsent; the connection is closed when the
        // screen saver has answered it, or has let the time limit pass.
        g_dbus_connection_call(screensaver_, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit",
                               g_variant_new("(u)", *cookie_), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_,
                               nullptr, &guarded_reply<&DbusKeepAwake::uninhibited>, screensaver_);
      } else {
        hang_up(screensaver_);
      }
    }
    if (idle_fd_ >= 0) ::close(idle_fd_);
    if (logind_ != nullptr) hang_up(logind_);
  }

  GDBusConnection* screensaver_ = nullptr;
  std::optional<std::uint32_t> cookie_;
  GDBusConnection* logind_ = nullptr;
  int idle_fd_ = -1;

 private:
  static void uninhibited(GObject* source, GAsyncResult* result, gpointer connection) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    hang_up(static_cast<GDBusConnection*>(connection));
  }

  int timeout_ms_;
};

// One request under way: connects and calls step by step through GLib's asynchronous D-Bus calls,
// whose callbacks run on the main context of the thread that asked. A deadline on that context ends
// the attempt with a refusal however far it got; whatever comes back after that is given back at once.
class Attempt : public std::enable_shared_from_this<Attempt> {
 public:
  Attempt(const KeepAwakeBuses& buses, const KeepAwakeOptions& options, KeepAwakeAnswer answer)
      : buses_(buses),
        options_(options),
        answer_(std::move(answer)),
        context_(g_main_context_ref_thread_default()),
        cancellable_(g_cancellable_new()),
        request_(std::make_unique<DbusKeepAwake>(buses.timeout_ms)) {}

  ~Attempt() {
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  void start() {
    deadline_ = g_timeout_source_new(static_cast<guint>(buses_.timeout_ms > 0 ? buses_.timeout_ms : 0));
    g_source_set_callback(deadline_, &guarded_source<&Attempt::deadline_passed>, hold(), &Attempt::let_go);
    g_source_attach(deadline_, context_);
    next();
  }

 private:
  // Both parts or neither: a half-held request would be reported as refused and tried again later.
  void next() {
    if (options_.display_required && !request_->cookie_) {
      connect(G_BUS_TYPE_SESSION, buses_.session_address, "the session bus");
    } else if (options_.system_required && request_->idle_fd_ < 0) {
      connect(G_BUS_TYPE_SYSTEM, buses_.system_address, "the system bus");
    } else {
      finish(KeepAwakeHandle(std::move(request_)));
    }
  }

  void connect(GBusType type, const std::string& given, const char* what) {
    Result<std::string> address = bus_address(type, given);
    if (!address) return finish(address.error());
    waiting_for_ = what;
    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, &guarded_reply<&Attempt::connected>, hold());
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    std::shared_ptr<Attempt> self = take(data);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (self->done_) {
      if (connection != nullptr) hang_up(connection);
      if (error != nullptr) g_error_free(error);
      return;
    }
    if (connection == nullptr) return self->finish(take_gerror(error));
    if (self->options_.display_required && !self->request_->cookie_) {
      self->request_->screensaver_ = connection;
      self->inhibit_display();
    } else {
      self->request_->logind_ = connection;
      self->inhibit_idle();
    }
  }

  // The calls themselves have no time limit of their own: the deadline covers the whole attempt and
  // cancels whatever is still under way.
  void inhibit_display() {
    waiting_for_ = "org.freedesktop.ScreenSaver.Inhibit";
    g_dbus_connection_call(request_->screensaver_, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
                           g_variant_new("(ss)", options_.app_name.c_str(), options_.reason.c_str()),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, cancellable_,
                           &guarded_reply<&Attempt::display_inhibited>, hold());
  }

  static void display_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
    std::shared_ptr<Attempt> self = take(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (self->done_) {
      // Refused already, and its connection hung up: a cookie that comes now ends with that connection.
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) g_error_free(error);
      return;
    }
    if (reply == nullptr) return self->finish(take_gerror(error));
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    self->request_->cookie_ = cookie;
    self->next();
  }

  void inhibit_idle() {
    waiting_for_ = "org.freedesktop.login1.Manager.Inhibit";
    g_dbus_connection_call_with_unix_fd_list(
        request_->logind_, kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "idle", options_.app_name.c_str(), options_.reason.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, cancellable_,
        &guarded_reply<&Attempt::idle_inhibited>, hold());
  }

  static void idle_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
    std::shared_ptr<Attempt> self = take(data);
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    int fd = -1;
    if (reply != nullptr) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      g_variant_unref(reply);
      if (fds != nullptr) fd = g_unix_fd_list_get(fds, index, &error);
    }
    if (fds != nullptr) g_object_unref(fds);
    if (self->done_) {
      if (fd >= 0) ::close(fd);
      if (error != nullptr) g_error_free(error);
      return;
    }
    if (fd < 0) {
      if (error != nullptr) return self->finish(take_gerror(error));
      return self->finish(system_error("logind answered without an inhibitor descriptor"));
    }
    self->request_->idle_fd_ = fd;
    self->next();
  }

  static gboolean deadline_passed(gpointer data) {
    Attempt& self = **static_cast<std::shared_ptr<Attempt>*>(data);
    g_source_unref(self.deadline_);  // the context keeps it until this callback returns
    self.deadline_ = nullptr;
    self.finish(system_error("no answer from " + self.waiting_for_ + " within " +
                             std::to_string(self.buses_.timeout_ms) + " ms"));
    return G_SOURCE_REMOVE;
  }

  void finish(Result<KeepAwakeHandle> outcome) {
    done_ = true;
    g_cancellable_cancel(cancellable_);
    if (deadline_ != nullptr) {
      g_source_destroy(deadline_);
      g_source_unref(deadline_);
      deadline_ = nullptr;
    }
    request_.reset();  // a refusal gives back the part already taken
    // Always a later turn of the loop, so the caller never sees its answer inside its own call.
    auto* delivery = new Delivery{std::move(answer_), std::move(outcome)};
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, &guarded_source<&Attempt::deliver>, delivery, [](gpointer d) { delete static_cast<Delivery*>(d); });
    g_source_attach(idle, context_);
    g_source_unref(idle);
  }

  struct Delivery {
    KeepAwakeAnswer answer;
    Result<KeepAwakeHandle> outcome;
  };

  static gboolean deliver(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    KeepAwakeAnswer answer = std::move(delivery->answer);
    if (answer) answer(std::move(delivery->outcome));
    return G_SOURCE_REMOVE;
  }

  // A reference for one pending GLib callback; the callback takes it back.
  gpointer hold() { return new std::shared_ptr<Attempt>(shared_from_this()); }
  static std::shared_ptr<Attempt> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<Attempt>> box(static_cast<std::shared_ptr<Attempt>*>(data));
    return std::move(*box);
  }
  static void let_go(gpointer data) { delete static_cast<std::shared_ptr<Attempt>*>(data); }

  KeepAwakeBuses buses_;
  KeepAwakeOptions options_;
  KeepAwakeAnswer answer_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
  std::unique_ptr<DbusKeepAwake> request_;
  std::string waiting_for_ = "the keep-awake services";
  bool done_ = false;
};

}  // namespace

void request_keep_awake_on(const KeepAwakeBuses& buses, const KeepAwakeOptions& options, KeepAwakeAnswer answer) {
  std::make_shared<Attempt>(buses, options, std::move(answer))->start();
}

namespace {

DisplayServerHolder& display_server_holder() {
  static DisplayServerHolder holder;
  return holder;
}

}  // namespace

void set_display_server_holder(DisplayServerHolder holder) { display_server_holder() = std::move(holder); }

}  // namespace uvanto::os

namespace uvanto {

void request_keep_awake(const KeepAwakeOptions& options, KeepAwakeAnswer answer) {
  os::request_keep_awake_on(os::KeepAwakeBuses{}, options, std::move(answer));
}

KeepAwakeHandle hold_display_server_awake() {
  const DisplayServerHolder& holder = os::display_server_holder();
  return holder ? holder() : nullptr;
}

}  // namespace uvanto
