// The desktop notification service, named "notification": the page's Notification interface (its page
// script) and the host operations behind it. A notification is handed to a deliverer and the call is
// answered at once; what becomes of it on the desktop is not reported back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/linux/desktop_notifications.hpp"
#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::services {

// The members of a page's notification options that the desktop uses; the others are ignored.
struct NotificationOptions {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> icon;  // accepted, without effect
  std::optional<std::string> sound;  // a Windows notification sound name
};

// The arguments of "notify": {options: {...}}. A member used here that is not text (null counts as
// absent) fails the call with a text that names it.
Result<NotificationOptions> read_notification_options(const InvokeBody& args);

// What the desktop is asked to show: the page's title when it gave one (an empty one too), else the
// product name; the body or nothing; the identifier as the desktop entry.
os::DesktopNotification desktop_notification(const NotificationOptions& options, std::string_view product_name,
                                             std::string_view identifier);

class NotificationService final : public Service {
 public:
  // `deliver` takes a notification without waiting; it drops what it cannot deliver. `stop` (if any)
  // runs with the exit event: the process ends without destroying its services.
  explicit NotificationService(std::function<void(os::DesktopNotification)> deliver,
                               std::function<void()> stop = {});

  std::string name() const override { return "notification"; }
  bool invoke(AppHandle& app, Invocation& call) override;
  std::string page_script() const override;
  void on_exit(AppHandle& app) override;

 private:
  std::function<void(os::DesktopNotification)> deliver_;
  std::function<void()> stop_;
};

}  // namespace uvanto::services
