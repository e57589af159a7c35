// The platform's own services that answer pages about the application, its windows and their web
// views: "app", "window" and "webview". They act on the calling page's window unless the arguments
// name another by its label. The reference page of their arguments and answers is
// services/PAGE_API.md.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/channel.hpp"
#include "uvanto/geometry.hpp"
#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::detail {

// The attribute with which a page marks the areas that move a frameless window.
inline constexpr const char* kDragRegionAttribute = "data-uvanto-drag-region";

// Whether this build lets pages open the web inspector (the build setting TAVOLIX_DEVTOOLS).
bool devtools_in_build();

// The application's own event listeners: pages register a channel for an event name; the
// application sends such events with AppHandle::emit_app_event. A listener whose page is gone is let
// go when its window shows another page or closes, or at the next send. Any thread.
class AppListeners {
 public:
  // An error, and nothing added, when the window holds ipc::kMaxListenersPerWindow listeners already.
  std::optional<Error> add(const std::string& window, std::string event, Channel channel);
  // Removes the listener of `window` with that event and channel id; none is no error.
  void remove(const std::string& window, const std::string& event, std::uint32_t channel_id);
  // Hands {event, payload} to every listener of `event`; the number it reached.
  std::size_t send(const std::string& event, const nlohmann::json& payload);
  // The window's page is gone (a new document, or the window itself): its listeners with it.
  void forget_window(const std::string& window);

 private:
  struct Listener {
    std::string window;
    std::string event;
    Channel channel;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

// The monitor that holds most of the rectangle (its top-left corner and size); for an empty
// rectangle the one that holds its corner. Nothing when it lies on none.
std::optional<Monitor> monitor_of_area(const std::vector<Monitor>& monitors, PhysicalPosition position,
                                       PhysicalSize size);
// The first monitor that holds the point; nothing when none does.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y);
// The monitor the system marks primary; without a mark, the first one.
std::optional<Monitor> primary_monitor(const std::vector<Monitor>& monitors);

std::unique_ptr<Service> make_app_service(std::shared_ptr<AppListeners> listeners);
std::unique_ptr<Service> make_window_service();
// `devtools`: whether the web inspector may be opened (devtools_in_build() for the program).
std::unique_ptr<Service> make_webview_service(bool devtools);

}  // namespace uvanto::detail
