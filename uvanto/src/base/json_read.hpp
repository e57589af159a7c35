// The one reader of JSON that comes from outside the program: page calls, event payloads, update
// manifests, the window-state file. Whatever the text holds, reading it ends in a value or an error
// text; it never throws and never nests deeper than the bound, so that copying or writing the value
// out again (which recurses once per level) cannot overflow a thread's stack. It reads in time linear
// in the text: an order-keeping object appends its members instead of looking each one up among the
// earlier ones.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "uvanto/result.hpp"

namespace uvanto::json_read {

// Deep enough for any value a page or an update server has reason to send.
inline constexpr std::size_t kMaxDepth = 64;

struct Options {
  // Arrays and objects nested more than this many levels are refused.
  std::size_t max_depth = kMaxDepth;
  // A member name given a second time in one object: the later value replaces the earlier one, which
  // keeps its place (as the JSON library's own reader does). Told here with the names of the members
  // that lead from the top-level value to that object ("" for an array element).
  std::function<void(std::span<const std::string> path, const std::string& name)> on_duplicate;
};

// The error text for values nested deeper than `max_depth` levels.
std::string too_deep(std::size_t max_depth);

// The text as one JSON value. The error is the JSON library's message for text that is not JSON
// (numbers beyond the range of a double included), an error naming the NUL byte for text that holds
// one, or "values nested deeper than N levels".
Result<nlohmann::json> read(std::string_view text, const Options& options = {});
Result<nlohmann::ordered_json> read_ordered(std::string_view text, const Options& options = {});

// For a reader that takes what it needs straight from the parser's events (and bounds its own
// depth): the same text is refused as by `read`. False when the text is no JSON or `events` stopped
// the reading.
bool read_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events);

}  // namespace uvanto::json_read
