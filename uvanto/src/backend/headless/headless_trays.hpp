// The headless backend's notification area: the tray icons it shows, as records a test reads.
// Thread: the loop thread (the test's steps run there too).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/runtime.hpp"

namespace uvanto::headless {

struct TrayRecord {
  TraySpec spec;  // as created, then as last updated
  bool removed = false;
  int menu_opened = 0;  // times the icon's menu was opened
};

class HeadlessTrays {
 public:
  // `calls` is the backend's record of calls, which the icons' changes are written into.
  explicit HeadlessTrays(std::vector<std::string>& calls) : calls_(calls) {}

  void fail_next(std::string error) { fail_tray_ = std::move(error); }
  void fail_removal(std::string error) { fail_tray_removal_ = std::move(error); }

  std::optional<Error> create(const TraySpec& spec);
  std::optional<Error> update(const TraySpec& spec);
  std::optional<Error> remove(const std::string& id);
  // After the pointer did something on an icon: its menu opens when opens_tray_menu says so.
  void event_reported(const TrayIconEvent& event);

  const TrayRecord* record(const std::string& id) const;
  // The ids of the icons in the notification area, in creation order.
  std::vector<std::string> ids() const;

 private:
  std::vector<std::string>& calls_;
  std::map<std::string, TrayRecord> trays_;
  std::vector<std::string> tray_order_;
  std::optional<std::string> fail_tray_;
  std::optional<std::string> fail_tray_removal_;
};

}  // namespace uvanto::headless
