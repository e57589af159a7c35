/*
 * Answers the page's notification calls. A "notify" call has its options checked and turned into
 * what the desktop shows, filled in from the application's configuration, then handed to the
 * deliverer; the permission operations get fixed answers. The service itself knows only two
 * callables, one to deliver and one to stop, and the factory at the end binds both to one shared
 * notifier.
 */
#include "services/notification.hpp"

#include <memory>
#include <utility>

#include "notification_js.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/notifications.hpp"

namespace uvanto::services {

namespace {

constexpr const char* kArgumentError = "invalid argument `options` of command `notify`: ";

// A missing member and a null one both give a success holding no text, so callers must tell that
// empty value from an error.
Result<std::optional<std::string>> text_member(const nlohmann::json& options, const char* key) {
  const auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return Error{std::string(kArgumentError) + "member `" + key + "` must be text, not " + it->type_name()};
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<NotificationOptions> read_notification_options(const InvokeBody& args) {
  const auto* json = std::get_if<nlohmann::json>(&args);
  // Arguments that arrive in another form than JSON leave `json` null and get the same answer as
  // JSON that is not an object.
  if (json == nullptr || !json->is_object()) {
    return Error{"invalid arguments of command `notify`: expected an object with the member `options`"};
  }
  const auto it = json->find("options");
  if (it == json->end()) return Error{"command `notify` is missing its argument `options`"};
  if (!it->is_object()) return Error{std::string(kArgumentError) + "expected an object, not " + it->type_name()};

  NotificationOptions out;
  // Pairing each key with a pointer to its field lets one loop read them all; the first bad member
  // in table order gives the error.
  struct Member {
    const char* key;
    std::optional<std::string> NotificationOptions::*field;
  };
  constexpr Member kMembers[] = {{"title", &NotificationOptions::title},
                                 {"body", &NotificationOptions::body},
                                 {"icon", &NotificationOptions::icon},
                                 {"sound", &NotificationOptions::sound}};
  for (const Member& member : kMembers) {
    auto value = text_member(*it, member.key);
    if (!value.ok()) return value.error();
    out.*member.field = std::move(value.value());
  }
  return out;
}

os::DesktopNotification desktop_notification(const NotificationOptions& options, std::string_view product_name,
                                             std::string_view identifier) {
  os::DesktopNotification out;
  out.app_name = std::string(product_name);
  out.summary = options.title ? *options.title : std::string(product_name);
  out.body = options.body.value_or("");
  out.desktop_entry = std::string(identifier);
  out.sound = os::sound_hint(options.sound);
  return out;
}

NotificationService::NotificationService(std::function<void(os::DesktopNotification)> deliver,
                                         std::function<void()> stop)
    : deliver_(std::move(deliver)), stop_(std::move(stop)) {}

bool NotificationService::invoke(AppHandle& app, Invocation& call) {
  if (call.operation == "notify") {
    auto options = read_notification_options(call.args);
    if (!options.ok()) {
      call.respond.error(options.error().message);
      return true;
    }
    const AppConfig& config = app.context().config;
    // Without a product name the application name is empty, and so is the summary when the page
    // gave no title.
    deliver_(desktop_notification(options.value(), config.product_name.value_or(""), config.identifier));
    call.respond.ok(nullptr);
    return true;
  }
  if (call.operation == "request_permission") {
    call.respond.ok("granted");
    return true;
  }
  if (call.operation == "is_permission_granted") {
    call.respond.ok(true);
    return true;
  }
  // `call.respond` has not been used at this point; false says the operation is not one of these.
  return false;
}

std::string NotificationService::page_script() const { return kNotificationPageScript; }

void NotificationService::on_exit(AppHandle& /*app*/) {
  if (stop_) stop_();
}

}  // namespace uvanto::services

namespace uvanto {

std::unique_ptr<Service> make_notification_service() {
  // Shared because std::function needs copyable callables and both lambdas must reach the same
  // notifier, which lives as long as either of them holds it.
  auto notifier = std::make_shared<os::DesktopNotifier>();
  return std::make_unique<services::NotificationService>(
      [notifier](os::DesktopNotification notification) { (void)notifier->post(std::move(notification)); },
      [notifier] { notifier->stop(); });
}

}  // namespace uvanto
