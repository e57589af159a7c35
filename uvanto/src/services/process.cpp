/*
 * Answers the pages' `restart` operation: null is sent first, then the restart is requested, and
 * any other operation returns false as not handled.
 */
#include "services/process.hpp"

#include "uvanto/app.hpp"
#include "uvanto/plugins.hpp"

namespace uvanto {

namespace services {

bool ProcessService::invoke(AppHandle& app, Invocation& call) {
  if (call.operation != "restart") return false;
  call.respond.ok(nullptr);
  app.request_restart();
  return true;
}

}  // namespace services

std::unique_ptr<Service> make_process_service() { return std::make_unique<services::ProcessService>(); }

}  // namespace uvanto
