// A channel: a stream of messages from a service to the page that called it. The page makes the
// channel (a callback of its own) and passes it as an argument of the call; the service keeps it
// and sends as long as it likes, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto {

class AppHandle;

namespace ipc {
class ChannelHub;
}

class Channel {
 public:
  // The channel that `argument` of `call` names (the page writes it as "__CHANNEL__:<callback id>"),
  // towards the page of the calling window. An error names the argument's expected form.
  static Result<Channel> from_argument(const AppHandle& app, const Invocation& call, const nlohmann::json& argument);

  // The page's callback id.
  std::uint32_t id() const;

  // One message, from any thread. The page's callback gets {index, message}, the index counting the
  // channel's messages from 0: a JSON value, or the bytes as an ArrayBuffer. An error when the page
  // that made the channel is gone (a new document, or the window closed); nothing is sent then.
  std::optional<Error> send(const nlohmann::json& message) const;
  // The same, members reaching the page in the order they were put in.
  std::optional<Error> send(const nlohmann::ordered_json& message) const;
  std::optional<Error> send(std::vector<std::uint8_t> bytes) const;

  Channel(std::shared_ptr<ipc::ChannelHub> hub, std::string window, std::uint64_t page, std::uint32_t id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace uvanto
