// What the backend reports (the user's and the window system's doings, the pages' requests), each
// handed to the part of the core that owns it.
// Thread: the loop thread, where the backend reports.
#pragma once

#include "backend/runtime.hpp"

namespace uvanto::detail {

class AppCore;

class BackendReports final : public RuntimeHost {
 public:
  explicit BackendReports(AppCore& core) : core_(core) {}

  const AppContext& context() const override;
  void window_close_requested(const std::string& label) override;
  void window_destroyed(const std::string& label) override;
  void window_moved(const std::string& label, PhysicalPosition position) override;
  void window_resized(const std::string& label, PhysicalSize size) override;
  void window_focus_changed(const std::string& label, bool focused) override;
  void menu_item_chosen(const std::string& id) override;
  void quit_item_chosen() override;
  void tray_event(const TrayIconEvent& event) override;
  bool accepts_new_windows(const std::string& opener) const override;
  NewWindowResponse new_window_requested(const std::string& opener, std::string_view uri,
                                         NewWindowFeatures features) override;
  void page_committed(const std::string& label) override;
  void page_request(const std::string& label, ipc::PageRequest request,
                    std::function<void(ipc::PageAnswer)> answer) override;
  void page_message(const std::string& label, const std::string& page_url, std::string message) override;

 private:
  AppCore& core_;
};

}  // namespace uvanto::detail
