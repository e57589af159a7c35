// Desktop notifications on the freedesktop notification server (org.freedesktop.Notifications on the
// session bus). The calls go out from one worker thread of the notifier's own, so whoever posts a
// notification never waits on the bus or on the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

namespace uvanto::os {

// What the server is asked to do about sound.
struct SoundHint {
  enum class Kind {
    Silent,         // "suppress-sound" true
    ServerDefault,  // no sound hint: the server's own choice
    Named,          // "sound-name" = name, from the freedesktop sound naming list
  };
  Kind kind = Kind::Silent;
  std::string name;
  bool operator==(const SoundHint&) const = default;
};

// The Windows notification sound names that pages use, on this desktop (case-sensitive, as on Windows):
//
//   absent, or any other text           -> silent
//   "Default"                           -> the server's default sound
//   "IM", "SMS"                         -> "message-new-instant"
//   "Mail"                              -> "message-new-email"
//   "Reminder", "Alarm", "Alarm2".."10" -> "alarm-clock-elapsed"
//   "Call", "Call2".."Call10"           -> "phone-incoming-call"
//
// A sound name plays once: freedesktop servers have no looping sound.
SoundHint sound_hint(const std::optional<std::string>& windows_sound);

// The text for the notification body when the server reads markup ("body-markup" capability): "&",
// "<" and ">" as entities, so that the text shows as written.
std::string escape_body_markup(std::string_view text);

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the "desktop-entry" hint
  SoundHint sound;
};

inline constexpr int kNotifyTimeoutMs = 5000;
inline constexpr std::size_t kNotifyQueueCapacity = 32;

class DesktopNotifier {
 public:
  // `bus_address` empty: the user's session bus. `timeout_ms` bounds each call to the server.
  explicit DesktopNotifier(std::string bus_address = {}, int timeout_ms = kNotifyTimeoutMs,
                           std::size_t capacity = kNotifyQueueCapacity);
  ~DesktopNotifier();  // stops
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Never waits. False: the queue is full and the notification is dropped. A notification that is
  // taken is still dropped without a word when there is no bus or no server, or the server refuses it.
  bool post(DesktopNotification notification);

  // Drops what is still queued, cancels a call in progress and joins the worker; later posts are
  // dropped. For the exit of a process that ends without running destructors.
  void stop();

 private:
  void run();
  void deliver(const DesktopNotification& notification);

  const std::string bus_address_;
  const int timeout_ms_;
  const std::size_t capacity_;
  GCancellable* cancellable_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DesktopNotification> queue_;
  bool stopping_ = false;
  std::thread worker_;  // started with the first notification

  GDBusConnection* connection_ = nullptr;  // the worker's alone
};

}  // namespace uvanto::os
