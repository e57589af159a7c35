/*
 * Keeps each tray icon as a record that outlives its removal: remove only sets a flag, after which
 * record still finds the icon while ids, update and event_reported pass over it. Successful
 * changes and planned failures are written into the shared calls_.
 */
#include "backend/headless/headless_trays.hpp"

namespace uvanto::headless {

std::optional<Error> HeadlessTrays::create(const TraySpec& spec) {
  if (fail_tray_) {
    std::string error = std::move(*fail_tray_);
    // Used up by one creation; the removal error below is never cleared.
    fail_tray_.reset();
    calls_.push_back("tray-create-failed " + spec.id);
    return Error{error};
  }
  // Only an icon still shown blocks its id. A removed one may be created again and starts with a
  // new record, its menu count back at 0.
  if (auto found = trays_.find(spec.id); found != trays_.end() && !found->second.removed) {
    return Error{"a tray icon with this id is shown already"};
  }
  calls_.push_back("tray-create " + spec.id);
  trays_[spec.id] = TrayRecord{spec, false, 0};
  tray_order_.push_back(spec.id);
  return std::nullopt;
}

std::optional<Error> HeadlessTrays::update(const TraySpec& spec) {
  auto found = trays_.find(spec.id);
  if (found == trays_.end() || found->second.removed) return Error{"no such tray icon"};
  calls_.push_back("tray-update " + spec.id);
  found->second.spec = spec;
  return std::nullopt;
}

std::optional<Error> HeadlessTrays::remove(const std::string& id) {
  auto found = trays_.find(id);
  if (found == trays_.end() || found->second.removed) return Error{"no such tray icon"};
  // The flag is not set on this path, so the icon stays in ids().
  if (fail_tray_removal_) {
    calls_.push_back("tray-remove-failed " + id);
    return Error{*fail_tray_removal_};
  }
  calls_.push_back("tray-remove " + id);
  found->second.removed = true;
  return std::nullopt;
}

void HeadlessTrays::event_reported(const TrayIconEvent& event) {
  // The handler may have ended the icon's life; a gone icon opens nothing.
  auto found = trays_.find(event.id());
  if (found == trays_.end() || found->second.removed) return;
  if (opens_tray_menu(found->second.spec, event)) {
    calls_.push_back("tray-menu " + event.id());
    ++found->second.menu_opened;
  }
}

const TrayRecord* HeadlessTrays::record(const std::string& id) const {
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : &found->second;
}

std::vector<std::string> HeadlessTrays::ids() const {
  std::vector<std::string> out;
  for (const auto& id : tray_order_) {
    if (!trays_.at(id).removed) out.push_back(id);
  }
  return out;
}

}  // namespace uvanto::headless
