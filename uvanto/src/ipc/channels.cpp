/*
 * Carries messages from the host to a callback in a page. Channel::send numbers a message and
 * passes it to ChannelHub::deliver, which writes a small one into a script and holds a large one
 * under a data id until the page asks for it through fetch. A window must be announced with
 * page_changed before open can make a channel for it. Each channel remembers the page number it
 * was opened under, and that number is compared again before a script runs. The hub's mutex guards
 * the page table and both counters.
 */
#include "ipc/channels.hpp"

#include <charconv>
#include <limits>
#include <string_view>

#include "ipc/answer.hpp"

namespace uvanto::ipc {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
constexpr std::string_view kChannelIdHeader = "uvanto-channel-id";

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  // Stops at the first non-digit, so "12x" is caught by the end check, and 4294967296 by the error
  // code.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bytes 1 and 255 become "new Uint8Array([1,255]).buffer". A byte can take four characters here,
// comma included.
std::string byte_array(const std::vector<std::uint8_t>& bytes) {
  std::string out = "new Uint8Array([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(std::to_string(bytes[i]));
  }
  out.append("]).buffer");
  return out;
}

// The message goes in unquoted, so it must already be a JavaScript expression, such as JSON text
// or the result of byte_array.
std::string run_callback(std::uint32_t id, std::uint64_t index, const std::string& message) {
  return "window.__UVANTO_HOST__.runCallback(" + std::to_string(id) + ",{\"index\":" + std::to_string(index) +
         ",\"message\":" + message + "});";
}

Error page_gone() { return Error{"the page that made the channel is gone"}; }

}  // namespace

Result<std::uint32_t> parse_channel_argument(const nlohmann::json& argument) {
  std::optional<std::uint32_t> id;
  if (argument.is_string()) {
    std::string_view text = argument.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) id = parse_u32(text.substr(kChannelPrefix.size()));
  }
  if (!id) return Error{"expected a channel, \"__CHANNEL__:<callback id>\""};
  return *id;
}

ChannelHub::ChannelHub(ToLoop to_loop, Evaluate evaluate)
    : to_loop_(std::move(to_loop)), evaluate_(std::move(evaluate)) {}

void ChannelHub::page_changed(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Replacing the whole entry drops the held data and gives the window a new number, which makes
  // older channels fail is_current.
  windows_[window] = Page{++pages_, {}};
}

void ChannelHub::window_gone(const std::string& window) {
  std::lock_guard lock(mutex_);
  // The page counter is left alone, so a later window with the same label cannot match channels of
  // this one.
  windows_.erase(window);
}

bool ChannelHub::is_current(const std::string& window, std::uint64_t page) const {
  auto found = windows_.find(window);
  return found != windows_.end() && found->second.number == page;
}

Result<Channel> ChannelHub::open(const std::string& window, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  if (found == windows_.end()) return Error{"window not found: " + window};
  // shared_from_this needs the hub to be owned by a shared_ptr; the channel then keeps the hub
  // alive.
  return Channel(shared_from_this(), window, found->second.number, id);
}

std::optional<Error> ChannelHub::deliver(const std::string& window, std::uint64_t page, std::uint32_t id,
                                         std::uint64_t index, InvokeBody message) {
  // Stays empty when the message is too large to inline, which the locked block below takes as the
  // sign to hold it. 1023 raw bytes go into the script, 1024 are held.
  std::string script;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&message)) {
    if (bytes->size() < kDirectBytesLimit) script = run_callback(id, index, byte_array(*bytes));
  } else {
    std::string text = json_text(message);
    if (text.size() < kDirectJsonLimit) script = run_callback(id, index, text);
  }
  {
    // The page check and the insertion share one lock, so data cannot end up in the table of a
    // page that came later.
    std::lock_guard lock(mutex_);
    if (!is_current(window, page)) return page_gone();
    if (script.empty()) {
      std::uint32_t data = data_ids_++;
      windows_[window].held.insert_or_assign(data, std::move(message));
      script = "window.__UVANTO_HOST__.fetchChannelData(" + std::to_string(id) + "," + std::to_string(index) + "," +
               std::to_string(data) + ");";
    }
  }
  // The page may change before the loop gets to the script; a new page never sees an old one's messages.
  auto self = shared_from_this();
  // Called with mutex_ released: the task may run at once on this thread, and it locks the same
  // non-recursive mutex.
  bool taken = to_loop_([self, window, page, script = std::move(script)] {
    bool current = false;
    {
      std::lock_guard lock(self->mutex_);
      current = self->is_current(window, page);
    }
    // Evaluated after the lock is released, so the hub can be entered again from here.
    if (current) self->evaluate_(window, script);
  });
  if (!taken) return Error{"the event loop is no longer running"};
  return std::nullopt;
}

void ChannelHub::fetch(const std::string& window, const std::vector<std::pair<std::string, std::string>>& headers,
                       const Responder& respond) {
  const std::string* value = nullptr;
  for (const auto& [name, text] : headers) {
    if (same_name(name, kChannelIdHeader)) {
      value = &text;
      break;
    }
  }
  if (value == nullptr) {
    respond.error("missing channel id header");
    return;
  }
  std::optional<InvokeBody> data;
  if (auto id = parse_u32(*value)) {
    std::lock_guard lock(mutex_);
    auto page = windows_.find(window);
    if (page != windows_.end()) {
      auto held = page->second.held.find(*id);
      if (held != page->second.held.end()) {
        // Moved out and erased under the lock, so a second fetch of the same id gets "data not
        // found". The answer is sent once the lock is released.
        data = std::move(held->second);
        page->second.held.erase(held);
      }
    }
  }
  if (!data) {
    respond.error("data not found");
    return;
  }
  respond.answer(InvokeResponse{true, std::move(*data)});
}

std::size_t ChannelHub::held(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? 0 : found->second.held.size();
}

}  // namespace uvanto::ipc

namespace uvanto {

// Reached through a pointer, which lets the const send methods advance next_index.
struct Channel::State {
  std::shared_ptr<ipc::ChannelHub> hub;
  std::string window;
  std::uint64_t page;
  std::uint32_t id;
  // Held while a message takes its index and is handed on, so that one sender's messages reach the
  // loop in index order.
  std::mutex mutex;
  std::uint64_t next_index = 0;
};

Channel::Channel(std::shared_ptr<ipc::ChannelHub> hub, std::string window, std::uint64_t page, std::uint32_t id)
    : state_(std::make_shared<State>()) {
  state_->hub = std::move(hub);
  state_->window = std::move(window);
  state_->page = page;
  state_->id = id;
}

std::uint32_t Channel::id() const { return state_->id; }

// The index advances only on success, so a refused message leaves no gap: if index 3 fails, the
// next message is 3 again. The channel's mutex is taken before the hub's; code holding the hub's
// mutex must not call send.
std::optional<Error> Channel::send(const nlohmann::json& message) const {
  std::lock_guard lock(state_->mutex);
  auto error = state_->hub->deliver(state_->window, state_->page, state_->id, state_->next_index, message);
  if (!error) ++state_->next_index;
  return error;
}

// Same steps for JSON whose object members keep their insertion order.
std::optional<Error> Channel::send(const nlohmann::ordered_json& message) const {
  std::lock_guard lock(state_->mutex);
  auto error = state_->hub->deliver(state_->window, state_->page, state_->id, state_->next_index, message);
  if (!error) ++state_->next_index;
  return error;
}

// The bytes are moved on to the hub, so a large buffer is held without another copy here.
std::optional<Error> Channel::send(std::vector<std::uint8_t> bytes) const {
  std::lock_guard lock(state_->mutex);
  auto error = state_->hub->deliver(state_->window, state_->page, state_->id, state_->next_index, std::move(bytes));
  if (!error) ++state_->next_index;
  return error;
}

}  // namespace uvanto
