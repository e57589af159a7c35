/*
 * Keeps two lists of services, the bridge's own and the registered ones, and passes the run's
 * moments to the registered ones. A service enters the registered list once its initialization has
 * succeeded, from then on takes part in lookups, page scripts and notifications, and leaves when
 * release empties both lists. Adding has to happen on the loop thread, while listing the names is
 * handed to it.
 */
#include "backend/service_registry.hpp"

#include "backend/app_core.hpp"

namespace uvanto::detail {

std::optional<Error> ServiceRegistry::add_service(std::unique_ptr<Service> service) {
  if (!core_.runtime().on_loop_thread()) {
    return Error{plugin_init_error(service->name(), "services are added on the event-loop thread")};
  }
  AppHandle app = core_.handle();
  // A set value is the failure: the service is then dropped with its pointer on return and never
  // reaches the list.
  if (auto error = service->initialize(app)) {
    return Error{plugin_init_error(service->name(), error->message)};
  }
  services_.push_back(std::move(service));
  return std::nullopt;
}

Service* ServiceRegistry::find_service(std::string_view name) {
  // The bridge's own list comes first, so a registered service with the same name as one of them
  // is not found here. The registry still owns what the pointer refers to.
  for (auto* list : {&core_services_, &services_}) {
    for (auto& service : *list) {
      if (service->name() == name) return service.get();
    }
  }
  return nullptr;
}

std::vector<std::string> ServiceRegistry::service_names() const {
  auto names = core_.ask_loop<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& service : services_) out.push_back(service->name());
    return out;
  });
  // A failed request to the loop looks the same to the caller as no services.
  return names.ok() ? std::move(names).value() : std::vector<std::string>{};
}

std::vector<std::string> ServiceRegistry::page_scripts() const {
  std::vector<std::string> service_scripts;
  for (const auto& service : core_services_) service_scripts.push_back(service->page_script());
  for (const auto& service : services_) service_scripts.push_back(service->page_script());
  return service_scripts;
}

void ServiceRegistry::window_created(const Window& window) {
  AppHandle app = core_.handle();
  for (auto& service : services_) service->on_window_created(app, window);
}

void ServiceRegistry::exit_requested(std::optional<int> code) {
  AppHandle app = core_.handle();
  for (auto& service : services_) service->on_exit_requested(app, code);
}

void ServiceRegistry::exiting() {
  AppHandle app = core_.handle();
  for (auto& service : services_) service->on_exit(app);
}

std::shared_ptr<void> ServiceRegistry::release() {
  struct Held {
    std::vector<std::unique_ptr<Service>> services;
    std::vector<std::unique_ptr<Service>> core_services;
  };
  auto held = std::make_shared<Held>();
  held->services = std::move(services_);
  held->core_services = std::move(core_services_);
  // A moved-from vector has no promised content, so clear makes both surely empty.
  services_.clear();
  core_services_.clear();
  return held;
}

}  // namespace uvanto::detail
