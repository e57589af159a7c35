// Reading the arguments of a page's call for the bridge's own services: every failure is a text that
// names the operation and the argument, so a page's mistake reads as one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto::ipc {

// The call's arguments as a JSON object; raw bytes or any other JSON value are refused.
Result<const nlohmann::json*> argument_object(const Invocation& call);

// A JSON number that is a whole number from 0 to 2^32 - 1 (as a page's JavaScript writes it).
std::optional<std::uint32_t> as_u32(const nlohmann::json& value);

// Member `name` of `args`, which must be present and a string / a 32-bit unsigned number.
Result<std::string> string_argument(const Invocation& call, const nlohmann::json& args, std::string_view name);
Result<std::uint32_t> u32_argument(const Invocation& call, const nlohmann::json& args, std::string_view name);

}  // namespace uvanto::ipc
