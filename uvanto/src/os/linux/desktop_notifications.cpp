/*
 * Translates Windows sound names into freedesktop sound hints and sends notifications over D-Bus
 * from one worker thread. post() fills a bounded queue and starts the worker on first use; run()
 * takes the entries in order and gives each to deliver(), which connects when needed, asks the
 * server about markup and calls Notify. The mutex guards the queue and the stop flag and is
 * released during delivery, while the connection is touched by the worker alone and needs no lock.
 * stop() is final: neither the flag nor the cancellable is ever reset.
 */
#include "os/linux/desktop_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace uvanto::os {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// D-Bus strings must be UTF-8; a page's text that is not is mended rather than refused.
GVariant* utf8_string(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  // Returned with a floating reference, which the builder or g_variant_new that receives it takes
  // over; deliver() therefore frees none of these values.
  return value;
}

bool server_reads_markup(GDBusConnection* connection, int timeout_ms, GCancellable* cancellable) {
  GVariant* reply = g_dbus_connection_call_sync(connection, kName, kPath, kInterface, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                                cancellable, nullptr);
  // A failed call counts as no markup support, so the body then goes out unescaped.
  if (reply == nullptr) return false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

}  // namespace

SoundHint sound_hint(const std::optional<std::string>& windows_sound) {
  if (!windows_sound) return {};
  const std::string& name = *windows_sound;
  if (name == "Default") return {SoundHint::Kind::ServerDefault, {}};
  if (name == "IM" || name == "SMS") return {SoundHint::Kind::Named, "message-new-instant"};
  if (name == "Mail") return {SoundHint::Kind::Named, "message-new-email"};
  if (name == "Reminder") return {SoundHint::Kind::Named, "alarm-clock-elapsed"};
  struct Looping {
    std::string_view base;
    const char* sound;
  };
  constexpr std::array<Looping, 2> kLooping = {{{"Alarm", "alarm-clock-elapsed"}, {"Call", "phone-incoming-call"}}};
  for (const Looping& looping : kLooping) {
    if (name.compare(0, looping.base.size(), looping.base) != 0) continue;
    const std::string_view number = std::string_view(name).substr(looping.base.size());
    // "Alarm" leaves an empty rest, "Alarm2" leaves "2" and "Alarm10" leaves "10"; "Alarm1" and
    // "Alarm11" fit none of the cases and end as silent.
    if (number.empty() || number == "10" || (number.size() == 1 && number[0] >= '2' && number[0] <= '9')) {
      return {SoundHint::Kind::Named, looping.sound};
    }
  }
  return {};
}

// Goes over the input once, so the ampersand that begins an inserted entity is not escaped again.
std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

DesktopNotifier::DesktopNotifier(std::string bus_address, int timeout_ms, std::size_t capacity)
    : bus_address_(std::move(bus_address)), timeout_ms_(timeout_ms), capacity_(capacity),
      cancellable_(g_cancellable_new()) {}

DesktopNotifier::~DesktopNotifier() {
  // The worker uses the cancellable until it is joined, so it can be released only after stop().
  stop();
  g_object_unref(cancellable_);
}

void DesktopNotifier::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  // Outside the lock, as is the join: the worker takes the mutex again after each delivery, and
  // joining it with the mutex held would deadlock. Cancelling ends a call in progress without
  // waiting for its time limit.
  g_cancellable_cancel(cancellable_);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool DesktopNotifier::post(DesktopNotification notification) {
  std::lock_guard lock(mutex_);
  // The entry being delivered has already left the queue, so a capacity of 32 allows 32 waiting
  // besides the one on its way.
  if (stopping_ || queue_.size() >= capacity_) return false;
  queue_.push_back(std::move(notification));
  // The new thread blocks on the mutex until post() returns, then finds the queue filled and does
  // not need the wake-up.
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
  return true;
}

void DesktopNotifier::run() {
  // The connection's own signals go to a context of this thread's, never to the event loop's.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::unique_lock lock(mutex_);
  while (true) {
    // The predicate is tested before sleeping, so an entry queued during a delivery is not missed
    // although its wake-up found nobody waiting.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    DesktopNotification next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    deliver(next);
    lock.lock();
  }
  lock.unlock();
  if (connection_ != nullptr) {
    // No cancellable is passed: cancellable_ has been cancelled by now and would make the close
    // fail at once.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void DesktopNotifier::deliver(const DesktopNotification& notification) {
  // A connection lost since the last notification is replaced here; if connecting fails, this
  // notification is dropped and the next one tries again.
  if (connection_ != nullptr && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_ == nullptr) {
    gchar* address = bus_address_.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable_, nullptr)
                         : g_strdup(bus_address_.c_str());
    if (address == nullptr) return;
    // A connection of our own: unlike the shared session connection, its loss never ends the process.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, nullptr);
    g_free(address);
    if (connection_ == nullptr) return;
  }

  // Asked every time: the server may have been replaced by another since the last notification.
  const bool markup = server_reads_markup(connection_, timeout_ms_, cancellable_);
  // Only the body is escaped; the summary goes out as plain text.
  const std::string body = markup ? escape_body_markup(notification.body) : notification.body;

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", utf8_string(notification.desktop_entry));
  switch (notification.sound.kind) {
    case SoundHint::Kind::Silent:
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
      break;
    case SoundHint::Kind::Named:
      g_variant_builder_add(&hints, "{sv}", "sound-name", utf8_string(notification.sound.name));
      break;
    case SoundHint::Kind::ServerDefault:
      break;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The 0 replaces no earlier notification and the -1 leaves the expiry time to the server. Each
  // "@" takes a finished value, while "a{sv}" takes the builder itself and ends it, so `hints`
  // needs no clearing.
  GVariant* args = g_variant_new("(@su@s@s@s@asa{sv}i)", utf8_string(notification.app_name), 0U,
                                 g_variant_new_string(""), utf8_string(notification.summary), utf8_string(body),
                                 g_variant_builder_end(&actions), &hints, -1);
  GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kInterface, "Notify", args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms_,
                                                cancellable_, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace uvanto::os
