// Services ("plugins"): parts of the platform that an application registers by name. The platform sets
// them up in registration order and gives them the exit event in the same order.
#pragma once

#include <optional>
#include <string>

#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto {

class AppHandle;
class Window;

class Service {
 public:
  virtual ~Service() = default;

  // The registration name ("log", "updater", "window-state", ...), used in error texts.
  virtual std::string name() const = 0;

  // Runs once when the service is added (at build for services on the builder, inside add_plugin for
  // a running application). An error keeps the service out; the caller sees
  // "failed to initialize plugin `<name>`: <error>".
  virtual std::optional<Error> initialize(AppHandle& /*app*/) { return std::nullopt; }

  // A window was built (its web view exists), before the builder returns it.
  virtual void on_window_created(AppHandle& /*app*/, const Window& /*window*/) {}

  // The loop is about to end on an exit request (code given) or because the last window is gone
  // (no code). The loop then ends with code 0.
  virtual void on_exit_requested(AppHandle& /*app*/, std::optional<int> /*code*/) {}

  // Once, after the loop has ended, in registration order, before the windows are hidden.
  virtual void on_exit(AppHandle& /*app*/) {}

  // A page's admitted call of one of this service's operations, on the loop thread. Answer through
  // `call.respond`, now or later from any thread. False: the service has no such operation (the page
  // gets "Command <operation> not found"); the responder is then left alone.
  virtual bool invoke(AppHandle& /*app*/, Invocation& /*call*/) { return false; }
  // Script that every page runs after the bridge's own scripts, before the page's; empty for none.
  virtual std::string page_script() const { return {}; }
};

// The error text of a service that refused to start.
std::string plugin_init_error(const std::string& name, const std::string& error);

}  // namespace uvanto
