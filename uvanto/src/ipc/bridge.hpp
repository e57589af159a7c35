// The host's call handler: the one place where a page's call, whichever transport brought it, is
// checked (invoke key, admission by the permission grant) and handed to the service that answers it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ipc/call_request.hpp"
#include "uvanto/invoke.hpp"
#include "uvanto/permissions.hpp"
#include "uvanto/service.hpp"

namespace uvanto {
class AppHandle;
}

namespace uvanto::ipc {

class Bridge {
 public:
  // The registered service of that name, or null.
  using FindService = std::function<Service*(std::string_view name)>;

  // Serves kChannelFetchCommand for a page of window `window_label`: the call (its request headers carry the channel's data id under
  // kChannelIdHeader) and the responder through which the held data, or the error text, goes back.
  // Runs on the loop thread once the invoke key has matched; the call needs no admission. Until a hook
  // is set, the fetch is answered "plugin __uvanto_channel__ not found", as for any missing service.
  using ChannelFetch = std::function<void(const std::string& window_label, Call call, Responder respond)>;

  Bridge(std::string invoke_key, FindService find_service);

  void set_channel_fetch(ChannelFetch hook) { channel_fetch_ = std::move(hook); }

  // Handles one call from a page of window `window_label`, on the loop thread. A call whose invoke key
  // does not match gets no answer at all: one line on standard error, and `respond` is dropped.
  // Every other call is answered through `respond`, now or later from any thread: with the service's
  // answer, or with the refusal or "not found" text as an error.
  void handle(Call call, const std::string& window_label, const PermissionAuthority& authority, AppHandle& app,
              Responder respond) const;

 private:
  std::string invoke_key_;
  FindService find_service_;
  ChannelFetch channel_fetch_;
};

}  // namespace uvanto::ipc
