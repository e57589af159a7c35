/*
 * Installs the process-wide logger when the application initializes this service, from the
 * settings given to the factory and the identifier and package name in the application's context.
 */
#include "services/log_service.hpp"

#include "uvanto/app.hpp"
#include "uvanto/context.hpp"
#include "uvanto/plugins.hpp"

namespace uvanto {

namespace services {

std::optional<Error> LogService::initialize(AppHandle& app) {
  const AppContext& context = app.context();
  return log::install(settings_, context.config.identifier, context.package.name);
}

}  // namespace services

std::unique_ptr<Service> make_log_service(log::Settings settings) {
  return std::make_unique<services::LogService>(std::move(settings));
}

}  // namespace uvanto
