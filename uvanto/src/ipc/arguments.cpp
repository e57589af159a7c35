/*
 * Turns the payload of a page's call into typed C++ values. The JSON object comes from
 * argument_object, and its members are then read one by one through string_argument or
 * u32_argument, the latter by way of as_u32. Failures travel back as an Error in the Result.
 */
#include "ipc/arguments.hpp"

#include <cmath>
#include <limits>

namespace uvanto::ipc {

namespace {

Error argument_error(const Invocation& call, std::string_view name, std::string_view expected) {
  return Error{"invalid argument `" + std::string(name) + "` of `" + call.operation + "`: expected " +
               std::string(expected)};
}

}  // namespace

// The pointer refers into call.args, so it holds only while the call lives and its arguments stay
// in place.
Result<const nlohmann::json*> argument_object(const Invocation& call) {
  const auto* json = std::get_if<nlohmann::json>(&call.args);
  if (json == nullptr || !json->is_object()) {
    return Error{"invalid arguments of `" + call.operation + "`: expected a JSON object"};
  }
  return json;
}

std::optional<std::uint32_t> as_u32(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
    return std::nullopt;
  }
  // Also true for unsigned values, which the branch above has already taken; what arrives here can
  // be negative.
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
    return std::nullopt;
  }
  // JavaScript has one number type; 7 may arrive as 7.0.
  if (value.is_number_float()) {
    double number = value.get<double>();
    // The range is tested before the cast, which is undefined for a double that does not fit. 7.0
    // gives 7, while 7.5, 4294967296.0 and NaN give nothing.
    if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max() && std::trunc(number) == number) {
      return static_cast<std::uint32_t>(number);
    }
  }
  return std::nullopt;
}

Result<std::string> string_argument(const Invocation& call, const nlohmann::json& args, std::string_view name) {
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return argument_error(call, name, "a string");
  return found->get<std::string>();
}

Result<std::uint32_t> u32_argument(const Invocation& call, const nlohmann::json& args, std::string_view name) {
  auto found = args.find(name);
  std::optional<std::uint32_t> number = found == args.end() ? std::nullopt : as_u32(*found);
  if (!number) return argument_error(call, name, "an unsigned 32-bit number");
  return *number;
}

}  // namespace uvanto::ipc
