// What ties the pages to the host: their calls (checked and dispatched by the bridge), events,
// channels, the windows' resource tables, the listeners of application events and the scripts every
// page runs first.
// Threads: calls, events and scripts on the loop thread; channels, the application's listeners and
// the resource tables from any thread (each behind its own lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/call_intake.hpp"
#include "ipc/answer.hpp"
#include "ipc/bridge.hpp"
#include "ipc/channels.hpp"
#include "ipc/events.hpp"
#include "ipc/page_request.hpp"
#include "uvanto/resources.hpp"

namespace uvanto::detail {

class AppCore;
class AppListeners;
class ServiceRegistry;

class PageGlue {
 public:
  explicit PageGlue(AppCore& core);

  // The bridge's own services that live on what this part holds (events, resources, the app's
  // listeners), in the order pages' calls look for them.
  void add_core_services(ServiceRegistry& services);
  // The scripts that every top-level document of window `label` runs before its own.
  std::string page_script(const std::string& label) const;

  // A window was built: it gets an empty resource table and a fresh page. Loop thread.
  void window_built(const std::string& label);
  // A window is gone: whatever its pages left with the host goes with it. Loop thread.
  void window_gone(const std::string& label);
  // A new top-level document was committed in the window's web view. Loop thread.
  void page_committed(const std::string& label);
  void page_request(const std::string& label, ipc::PageRequest request, std::function<void(ipc::PageAnswer)> answer);
  void page_message(const std::string& label, const std::string& page_url, std::string message);

  // Sends `event` to every page listener it reaches now (checked name; delivered on the loop thread).
  std::optional<Error> emit(const std::string& event, const nlohmann::json& payload);
  // Sends `event` to the pages' listeners of application events (the app service's register_listener).
  std::optional<Error> emit_app_event(const std::string& event, const nlohmann::json& payload);
  const std::shared_ptr<ipc::ChannelHub>& channels() const { return channels_; }
  // The channel-fetch operation of a page in window `label` (see ipc::ChannelHub::fetch).
  void channel_fetch(const std::string& label, const std::vector<std::pair<std::string, std::string>>& headers,
                     const Responder& respond);
  // The resource table of a window that exists; nothing for any other label. Any thread.
  std::shared_ptr<ResourceTable> resources(const std::string& label) const;

  // Takes the resource tables out; they go when the holder does.
  std::shared_ptr<void> release();

 private:
  // Hands answers of page calls to the loop (at once when already there).
  ipc::ToLoop to_loop() const;

  AppCore& core_;
  std::shared_ptr<ipc::Events> events_;                 // loop thread
  std::shared_ptr<ipc::ChannelHub> channels_;           // any thread (locks inside)
  std::shared_ptr<AppListeners> app_listeners_;         // any thread (locks inside)
  mutable std::mutex resources_mutex_;
  std::map<std::string, std::shared_ptr<ResourceTable>> resources_;
  // The pages' calls in the order they came, read on or off the loop (see CallIntake).
  std::shared_ptr<CallIntake> intake_;  // loop thread
  // The pages' calls: checked and dispatched on the loop thread.
  ipc::Bridge bridge_;
};

}  // namespace uvanto::detail
