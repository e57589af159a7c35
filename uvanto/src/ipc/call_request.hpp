// Reading a page's call: the request of the call scheme (primary transport) or the text a page posts
// to the fallback channel. Both give the same Call, which the bridge then checks and dispatches.
// Pure functions of their input, so every refusal text can be tested without an engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/page_request.hpp"
#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto::ipc {

// Header names shared with the injected scripts and the page-side library. The host matches request
// header names without regard to letter case.
inline constexpr std::string_view kCallbackHeader = "Uvanto-Callback";
inline constexpr std::string_view kErrorHeader = "Uvanto-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Uvanto-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Uvanto-Response";
inline constexpr std::string_view kChannelIdHeader = "Uvanto-Channel-Id";

// The most a call may weigh: the body of a call request, or the whole text of a fallback message.
// Reading and holding a call costs the host a multiple of its size (a JSON list of small numbers
// takes up to sixteen times its text once read); this keeps the worst call to a few hundred megabytes, and
// it still carries every picture a page shows in a menu, a tray or a window's frame.
inline constexpr std::size_t kMaxCallBytes = std::size_t{16} << 20;
// The text a page gets for a heavier one.
inline constexpr std::string_view kCallTooLarge = "the call is larger than 16 MiB";

// One call from a page, whichever transport brought it.
struct Call {
  std::string command;      // "plugin:window|close", percent-decoded
  std::uint32_t callback = 0;  // the page's result callback id
  std::uint32_t error = 0;     // the page's error callback id
  // The caller's address: the Origin header (primary) or the sending document's address (fallback).
  std::string origin;
  InvokeBody payload;
  // Every request header as sent (primary transport only; the fallback message carries none).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string invoke_key;
};

// The value of header `name` (any letter case); the first one when it was sent more than once.
std::optional<std::string_view> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view name);

// The first part of a call request's handling: an answer to give at once (OPTIONS, a method other
// than POST, a request that cannot be read), or the call to hand to the bridge. `has_window` says
// whether the backend found the window whose page sent the request.
std::variant<PageAnswer, Call> read_call_request(PageRequest request, bool has_window);

// Reads a fallback message of window page `page_url`; the error text is the reason a page's console
// gets when the message cannot be read.
Result<Call> read_fallback_message(std::string_view message, std::string page_url);

// The essence of a media type ("type/subtype", lower case) as the MIME Sniffing standard parses it;
// nothing when the text is no media type. Parameters never make the parse fail.
std::optional<std::string> media_type_essence(std::string_view text);

}  // namespace uvanto::ipc
