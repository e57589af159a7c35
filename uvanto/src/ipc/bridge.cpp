#include "ipc/bridge.hpp"

#include <cstdio>
#include <utility>

namespace uvanto::ipc {

namespace {

// Compares every byte whatever the first difference, so the time taken tells nothing of the key.
bool same_key(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

// The services as the permission authority asks about them. Whether a service has an operation is
// known only when it is invoked (Service::invoke answers false), so the authority is told yes and the
// bridge words the "not found" itself; the program's own command table is empty.
class Catalogue final : public OperationCatalogue {
 public:
  explicit Catalogue(const Bridge::FindService& find) : find_(find) {}
  bool has_service(std::string_view service) const override { return find_(service) != nullptr; }
  bool has_operation(std::string_view, std::string_view) const override { return true; }
  bool has_app_command(std::string_view) const override { return false; }

 private:
  const Bridge::FindService& find_;
};

}  // namespace

Bridge::Bridge(std::string invoke_key, FindService find_service)
    : invoke_key_(std::move(invoke_key)), find_service_(std::move(find_service)) {}

void Bridge::handle(Call call, const std::string& window_label, const PermissionAuthority& authority, AppHandle& app,
                    Responder respond) const {
  if (!same_key(call.invoke_key, invoke_key_)) {
    std::fputs("page call dropped: the invoke key did not match\n", stderr);
    return;
  }
  if (call.command == kChannelFetchCommand) {
    if (channel_fetch_) {
      channel_fetch_(window_label, std::move(call), std::move(respond));
    } else {
      respond.error(service_not_found_text(split_host_operation(kChannelFetchCommand)->service));
    }
    return;
  }

  // The window's web view carries the window's label on this platform.
  Catalogue catalogue(find_service_);
  AccessDecision decision = authority.decide(call.command, call.origin, window_label, window_label, &catalogue);
  if (!decision.allowed()) {
    respond.error(decision.message);
    return;
  }
  auto name = split_host_operation(call.command);
  Service* service = name ? find_service_(name->service) : nullptr;
  if (service == nullptr) {
    // Not reached while the program's own table is empty: the authority has said "not found" already.
    respond.error(command_not_found_text(call.command));
    return;
  }
  Invocation invocation{std::string(name->operation), std::move(call.payload), window_label, window_label, respond};
  if (!service->invoke(app, invocation)) respond.error(command_not_found_text(name->operation));
}

}  // namespace uvanto::ipc
