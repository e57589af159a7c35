// The host's side of channels: which page each window shows now (a channel lives as long as the page
// that made it), the delivery of a message as a script evaluated in that page, and the data held for
// messages too large to write into a script, which the page fetches with the channel-fetch operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uvanto/channel.hpp"
#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto::ipc {

// Messages below these sizes are written into the evaluated script; larger ones are held and fetched.
inline constexpr std::size_t kDirectJsonLimit = 8192;  // bytes of JSON text
inline constexpr std::size_t kDirectBytesLimit = 1024;  // raw bytes

// "__CHANNEL__:<callback id>" (the page's form of a channel argument) -> the callback id.
Result<std::uint32_t> parse_channel_argument(const nlohmann::json& argument);

class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
 public:
  // Runs a task on the loop thread: at once when called there, else handed to the loop. False when
  // the loop can no longer take it.
  using ToLoop = std::function<bool(std::function<void()>)>;
  // Runs a script in the current page of a window (loop thread).
  using Evaluate = std::function<void(const std::string& window, const std::string& script)>;

  ChannelHub(ToLoop to_loop, Evaluate evaluate);

  // Window `window` shows a new page (the window was built, or a new document committed): the data
  // held for the page before is dropped, and the channels it made send nothing more.
  void page_changed(const std::string& window);
  void window_gone(const std::string& window);

  // A channel towards callback `id` of the page that `window` shows now; an error without a window.
  Result<Channel> open(const std::string& window, std::uint32_t id);

  // Hands message `index` of channel `id` to page `page` of `window` (from any thread); an error when
  // that page is gone. Channel::send calls this with its running index.
  std::optional<Error> deliver(const std::string& window, std::uint64_t page, std::uint32_t id, std::uint64_t index,
                               InvokeBody message);

  // The channel-fetch operation of a page in `window`: the data held under the id in the request's
  // Uvanto-Channel-Id header (name in any letter case) is answered once and let go; "missing channel
  // id header" without the header, "data not found" for an id not held for this window's page.
  void fetch(const std::string& window, const std::vector<std::pair<std::string, std::string>>& headers,
             const Responder& respond);

  // How many messages are held for `window`'s page.
  std::size_t held(const std::string& window) const;

 private:
  struct Page {
    std::uint64_t number = 0;
    std::map<std::uint32_t, InvokeBody> held;
  };

  bool is_current(const std::string& window, std::uint64_t page) const;  // with mutex_ held

  ToLoop to_loop_;
  Evaluate evaluate_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> windows_;
  std::uint64_t pages_ = 0;       // page numbers are never reused in a run, whatever the window
  std::uint32_t data_ids_ = 0;
};

}  // namespace uvanto::ipc
