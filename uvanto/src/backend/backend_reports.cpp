/*
 * Passes backend callbacks on to the core's parts, looked up through the AppCore reference at each
 * report, so nothing is stored or queued here. Moves, resizes and focus changes share one path,
 * wrapped as a WindowEvent for the window registry's deliver, while close requests and destruction
 * have registry calls of their own. Quit goes straight to the runtime.
 */
#include "backend/backend_reports.hpp"

#include "backend/app_core.hpp"

namespace uvanto::detail {

const AppContext& BackendReports::context() const { return core_.context(); }

void BackendReports::window_close_requested(const std::string& label) {
  core_.windows().window_close_requested(label);
}

void BackendReports::window_destroyed(const std::string& label) { core_.windows().window_destroyed(label); }

void BackendReports::window_moved(const std::string& label, PhysicalPosition position) {
  core_.windows().deliver(label, WindowEvent::moved(position));
}

void BackendReports::window_resized(const std::string& label, PhysicalSize size) {
  core_.windows().deliver(label, WindowEvent::resized(size));
}

void BackendReports::window_focus_changed(const std::string& label, bool focused) {
  core_.windows().deliver(label, WindowEvent::focused(focused));
}

void BackendReports::menu_item_chosen(const std::string& id) { core_.menus().menu_item_chosen(id); }

// Bypasses ExitRoads::handle_exit_request, so services get no exit_requested call either; the exit
// tail in AppCore::run_return still follows once run_loop returns.
void BackendReports::quit_item_chosen() {
  // Ends the loop at once: no exit-requested notice.
  core_.runtime().quit_loop(0);
}

void BackendReports::tray_event(const TrayIconEvent& event) { core_.trays().tray_event(event); }

bool BackendReports::accepts_new_windows(const std::string& opener) const {
  return core_.windows().accepts_new_windows(opener);
}

// uri is only a view: whatever must outlast this call needs its own copy.
NewWindowResponse BackendReports::new_window_requested(const std::string& opener, std::string_view uri,
                                                       NewWindowFeatures features) {
  return core_.windows().new_window_requested(opener, uri, std::move(features));
}

void BackendReports::page_committed(const std::string& label) { core_.pages().page_committed(label); }

// The answer callback is moved on, not called here, so replying is left to the page glue.
void BackendReports::page_request(const std::string& label, ipc::PageRequest request,
                                  std::function<void(ipc::PageAnswer)> answer) {
  core_.pages().page_request(label, std::move(request), std::move(answer));
}

void BackendReports::page_message(const std::string& label, const std::string& page_url, std::string message) {
  core_.pages().page_message(label, page_url, std::move(message));
}

}  // namespace uvanto::detail
