// The services that pages' calls go to: the bridge's own and those the application registered, and
// the moments of the run that the registered ones are told of.
// Thread: the loop thread; they are added, found and told there only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::detail {

class AppCore;

class ServiceRegistry {
 public:
  explicit ServiceRegistry(AppCore& core) : core_(core) {}

  // One of the bridge's own services; not among the registered ones that plugin_names lists.
  void add_core_service(std::unique_ptr<Service> service) { core_services_.push_back(std::move(service)); }
  std::optional<Error> add_service(std::unique_ptr<Service> service);
  std::vector<std::string> service_names() const;
  // The service that calls of "plugin:<name>|..." go to: the bridge's own ("event", "resources")
  // first, then the registered ones. Nothing when none has the name. Loop thread.
  Service* find_service(std::string_view name);
  // What each service adds to every page's scripts, the bridge's own first.
  std::vector<std::string> page_scripts() const;

  // The registered services, in registration order, learn of a moment of the run.
  void window_created(const Window& window);
  void exit_requested(std::optional<int> code);
  void exiting();

  // Takes every service out; they go when the holder does.
  std::shared_ptr<void> release();

 private:
  AppCore& core_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<Service>> core_services_;
};

}  // namespace uvanto::detail
