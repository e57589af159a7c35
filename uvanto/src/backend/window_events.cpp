// What the backend reports about the windows, and the new windows their pages ask for.
#include "backend/window_registry.hpp"

#include <algorithm>

#include "backend/app_core.hpp"

namespace uvanto::detail {

void WindowRegistry::deliver(const std::string& label, const WindowEvent& event) {
  WindowEntry* window = entry(label);
  if (window == nullptr) return;
  // A copy: a handler may attach further handlers (or build windows) while it runs.
  auto handlers = window->handlers;
  for (auto& handler : handlers) handler(event);
}

void WindowRegistry::window_close_requested(const std::string& label) {
  if (!has_window(label)) return;
  WindowEvent event = WindowEvent::close_requested();
  deliver(label, event);
  if (!event.close_cancelled()) (void)core_.runtime().destroy_window(label);
}

void WindowRegistry::window_destroyed(const std::string& label) {
  if (!has_window(label)) return;
  deliver(label, WindowEvent::destroyed());
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const WindowEntry& window) { return window.label == label; }),
                 windows_.end());
  // Whatever the window's pages left with the host goes with it.
  core_.pages().window_gone(label);
  // The last window is gone: the loop ends as on an exit request, without a code.
  if (windows_.empty() && !core_.exits().loop_ended()) core_.exits().handle_exit_request(std::nullopt);
}

bool WindowRegistry::accepts_new_windows(const std::string& opener) const {
  const WindowEntry* window = entry(opener);
  return window != nullptr && static_cast<bool>(window->new_window);
}

NewWindowResponse WindowRegistry::new_window_requested(const std::string& opener, std::string_view uri,
                                                NewWindowFeatures features) {
  WindowEntry* window = entry(opener);
  if (window == nullptr || !window->new_window) return NewWindowResponse::deny();
  auto url = WebUrl::parse(uri);
  if (!url) return NewWindowResponse::deny();
  if (!features.opener_environment) features.opener_environment = window->environment;
  NewWindowHandler handler = window->new_window;  // the entry may move while the handler builds
  return handler(*url, std::move(features));
}

}  // namespace uvanto::detail
